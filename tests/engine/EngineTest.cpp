#include "EngineTestSupport.h"
#include "ProcessorTestSupport.h"
#include "SoftwareDevice.h"
#include "TestSupport.h"

#include "engine/DeviceManager.h"
#include "engine/UnheardBuild.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/basics/Singleton.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace nr
{
namespace
{

using test::Filled;
using test::FillingListener;

/** True when a thread other than the caller can take the mutex now (the caller may hold it recursively
    without noticing). */
bool FreeForOtherThreads(std::recursive_mutex& mutex)
{
    return std::async(std::launch::async,
                      [&mutex]
                      {
                          if (!mutex.try_lock())
                              return false;
                          mutex.unlock();
                          return true;
                      })
        .get();
}

/** Holds a mutex on another thread until released. */
class MutexHolder
{
public:
    explicit MutexHolder(std::recursive_mutex& mutex)
        : thread(
              [this, &mutex]
              {
                  std::lock_guard<std::recursive_mutex> lock(mutex);
                  taken.set_value();
                  release.get_future().wait();
              })
    {
        taken.get_future().wait();
    }
    ~MutexHolder() { Release(); }
    void Release()
    {
        if (thread.joinable())
        {
            release.set_value();
            thread.join();
        }
    }

private:
    std::promise<void> taken, release;
    std::thread thread;
};

/** A device thread: calls tick(n) for its blocks n = 0, 1, 2, ... until stopped. */
class DeviceLoop
{
public:
    explicit DeviceLoop(std::function<void(int)> tick)
        : thread(
              [this, tick = std::move(tick)]
              {
                  while (!done)
                  {
                      tick(blocks.load());
                      ++blocks;
                  }
              })
    {
    }
    ~DeviceLoop() { Stop(); }
    /** Blocks the thread has finished. */
    int Blocks() const { return blocks.load(); }
    void Stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread thread;
};

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override { SetProgramKind(ProgramKind::Plugin); }
    void TearDown() override { SetProgramKind(ProgramKind::Standalone); }

    /** A format with stereo output and stereo input at 44100 Hz. */
    void SetStereoFormat(int blockSize = 441) { engine.SetAudioFormat(test::StereoFormat(blockSize)); }

    Engine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
};

TEST_F(EngineTest, InitializeAndFinalizeCodesLeaveTheMutexFree)
{
    EXPECT_EQ(engine.Initialize(nullptr), kResult_Incomplete);
    EXPECT_FALSE(engine.IsInitialized());
    EXPECT_TRUE(FreeForOtherThreads(engine.GetMutex()));

    // Without a controller the time manager refuses; the engine stays initialised.
    EXPECT_EQ(engine.Initialize(&graph), kResult_Error);
    EXPECT_TRUE(engine.IsInitialized());
    EXPECT_TRUE(FreeForOtherThreads(engine.GetMutex()));

    EXPECT_EQ(engine.Initialize(&graph), kResult_Init);
    EXPECT_TRUE(FreeForOtherThreads(engine.GetMutex()));

    EXPECT_EQ(engine.Finalize(), kResult_Success);
    EXPECT_FALSE(graph.IsInitialized());
    EXPECT_EQ(engine.Finalize(), kResult_Init);
    EXPECT_TRUE(FreeForOtherThreads(engine.GetMutex()));

    engine.SetController(&controller);
    EXPECT_EQ(engine.Initialize(&graph), kResult_Success);
    EXPECT_TRUE(graph.IsInitialized());
    EXPECT_TRUE(FreeForOtherThreads(engine.GetMutex()));

    // A graph that refuses to initialise: its code comes back and the mutex is free.
    engine.Finalize();
    ASSERT_EQ(graph.Initialize(), kResult_Success);
    EXPECT_EQ(engine.Initialize(&graph), kResult_Init);
    EXPECT_TRUE(FreeForOtherThreads(engine.GetMutex()));
}

TEST_F(EngineTest, AGraphIsHandedOverWithoutTheMutexAndBlocksTickAgainAfterwards)
{
    SetStereoFormat();
    engine.SetController(&controller);
    ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
    auto* timeManager = engine.GetTimeManager();
    auto input = Filled(2, 441, 0.0f);
    auto output = Filled(2, 441, 0.0f);

    // Another thread holds the engine mutex all through the hand-over: it completes all the same, with the
    // wiring step run where nothing reaches either graph.
    ProcessorGraph next;
    bool unheardWhileWiring = false;
    auto holder = std::make_unique<MutexHolder>(engine.GetMutex());
    auto handOver =
        std::async(std::launch::async,
                   [&] { return engine.ReplaceGraph(&next, [&] { unheardWhileWiring = UnheardBuild::IsActive(); }); });
    const bool finished = handOver.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    holder.reset();
    ASSERT_TRUE(finished) << "the hand-over waited for the engine mutex";
    EXPECT_EQ(handOver.get(), kResult_Success);
    EXPECT_TRUE(unheardWhileWiring);
    EXPECT_FALSE(graph.IsInitialized());
    EXPECT_TRUE(next.IsInitialized());

    // The time manager is back among the listeners: a block advances its sample clock.
    const auto before = timeManager->ToSamples(timeManager->GetSampleClockTime()).int64();
    ASSERT_EQ(engine.ProcessBlock(input, output), kResult_Success);
    EXPECT_EQ(timeManager->ToSamples(timeManager->GetSampleClockTime()).int64() - before, 441);
    EXPECT_EQ(engine.ReplaceGraph(nullptr, {}), kResult_Incomplete);
    EXPECT_EQ(engine.Finalize(), kResult_Success);
    EXPECT_FALSE(next.IsInitialized());
}

TEST_F(EngineTest, DeviceBlockWhileMutexIsHeldIsSilentThenNextBlockIsNormal)
{
    SetStereoFormat();
    FillingListener listener(engine);
    engine.AddListener(&listener);

    auto input = Filled(2, 441, 0.3f);
    auto output = Filled(2, 441, 0.3f);
    {
        MutexHolder holder(engine.GetMutex());
        engine.AudioDeviceIOCallback(input, output);
    }
    EXPECT_TRUE(listener.ticks.empty());
    EXPECT_EQ(output.getMagnitude(0, 441), 0.0f);
    EXPECT_EQ(input.getMagnitude(0, 441), 0.0f);

    engine.AudioDeviceIOCallback(input, output);
    EXPECT_EQ(listener.ticks, std::vector<int>{441});
    EXPECT_EQ(output.getSample(1, 440), 0.5f);
    EXPECT_TRUE(FreeForOtherThreads(engine.GetMutex()));
    engine.RemoveListener(&listener);
}

TEST_F(EngineTest, DeviceBlockDuringBounceIsUntouched)
{
    SetStereoFormat();
    FillingListener listener(engine);
    engine.AddListener(&listener);
    engine.SetBouncing(true);
    EXPECT_TRUE(engine.IsBouncing());

    auto input = Filled(2, 441, 0.3f);
    auto output = Filled(2, 441, 0.3f);
    {
        MutexHolder holder(engine.GetMutex()); // a bounce holds the mutex: not even tried
        engine.AudioDeviceIOCallback(input, output);
    }
    EXPECT_TRUE(listener.ticks.empty());
    EXPECT_EQ(output.getSample(0, 0), 0.3f);
    EXPECT_EQ(input.getSample(0, 0), 0.3f);

    // While bouncing the sinks are handed the bounce block, not the device's output.
    juce::AudioBuffer<float> view;
    engine.GetAudioBuffer(view, false);
    EXPECT_EQ(view.getNumSamples(), 0);
    engine.SetBouncing(false);
    engine.RemoveListener(&listener);
}

TEST_F(EngineTest, DeviceBlocksFollowChannelChanges)
{
    engine.SetController(&controller);
    FillingListener listener(engine);
    engine.AddListener(&listener);

    // No engine format yet: nothing is ticked.
    auto input = Filled(2, 441, 0.0f);
    auto output = Filled(2, 441, 0.0f);
    engine.AudioDeviceIOCallback(input, output);
    EXPECT_TRUE(listener.ticks.empty());

    auto* probe = new test::FormatProbe();
    graph.AddProcessor(graph.GetNextId(), probe);
    ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
    SetStereoFormat();
    const auto formatsBefore = probe->formats.size();

    // Stereo to mono output: the graph gets output mask {0} before the block is ticked.
    auto mono = Filled(1, 441, 0.0f);
    engine.AudioDeviceIOCallback(input, mono);
    ASSERT_EQ(probe->formats.size(), formatsBefore + 1);
    EXPECT_EQ(probe->formats.back().outputChannels.countNumberOfSetBits(), 1);
    EXPECT_TRUE(probe->formats.back().outputChannels[0]);
    EXPECT_EQ(listener.ticks.size(), 1u);
    EXPECT_EQ(mono.getSample(0, 0), 0.5f);

    // An input count change while the input mask is empty changes nothing.
    AudioFormat outputsOnly = test::StereoFormat(441);
    outputsOnly.inputChannels.clear();
    engine.SetAudioFormat(outputsOnly);
    auto oneInput = Filled(1, 441, 0.0f);
    engine.AudioDeviceIOCallback(oneInput, output);
    EXPECT_EQ(probe->formats.size(), formatsBefore + 1);
    EXPECT_EQ(listener.ticks.size(), 2u);
    engine.RemoveListener(&listener);
    engine.Finalize();
}

TEST_F(EngineTest, HostBlockWaitsForTheMutex)
{
    SetStereoFormat();
    FillingListener listener(engine);
    engine.AddListener(&listener);
    auto input = Filled(2, 256, 0.0f);
    auto output = Filled(2, 256, 0.0f);

    // The block arrives while another thread holds the mutex; a host block that gave up instead of
    // waiting would never tick.
    auto holder = std::make_unique<MutexHolder>(engine.GetMutex());
    std::promise<void> calling;
    auto host = std::async(std::launch::async,
                           [&]
                           {
                               calling.set_value();
                               return engine.ProcessBlock(input, output);
                           });
    calling.get_future().wait();
    EXPECT_TRUE(listener.ticks.empty()); // the holder still has the mutex, so no tick can have happened
    holder.reset();
    ASSERT_EQ(host.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(host.get(), kResult_Success);
    EXPECT_EQ(listener.ticks, std::vector<int>{256});
    EXPECT_EQ(output.getSample(0, 255), 0.5f);
    engine.RemoveListener(&listener);
}

TEST_F(EngineTest, MissedBlocksCountBusyAndLateBlocksOfBothEntriesAndAreLoggedByTheMessageThreadWhileStarted)
{
    test::TempFolder folder;
    const auto log = folder / "engine.log";
    SetLogFile(log.getFullPathName().toStdString(), "engine log");
    const auto fileText = [&] { return log.loadFileAsString(); };

    SetStereoFormat();
    FillingListener listener(engine);
    engine.AddListener(&listener);
    auto input = Filled(2, 441, 0.0f);
    auto output = Filled(2, 441, 0.0f);

    // The device entry gives a block up when the mutex stays busy; the host entry counts it, then waits.
    {
        MutexHolder holder(engine.GetMutex());
        engine.AudioDeviceIOCallback(input, output);
        EXPECT_EQ(engine.GetMissedBlocks().busy, 1u);
        auto host = std::async(std::launch::async, [&] { return engine.ProcessBlock(input, output); });
        EXPECT_TRUE(test::WaitUntil([&] { return engine.GetMissedBlocks().busy == 2; }));
        holder.Release();
        ASSERT_EQ(host.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    EXPECT_EQ(listener.ticks, std::vector<int>{441}); // the host block still ran
    EXPECT_EQ(engine.GetMissedBlocks().overran, 0u);  // ... and counts once

    // A block whose listeners take longer than its 10 ms is late, through either entry.
    struct SlowListener : IEngine::Listener
    {
        void Tick(int) override { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
        void DeviceManagerStarting() override {}
        void DeviceManagerStopped() override {}
    } slow;
    engine.AddListener(&slow);
    engine.AudioDeviceIOCallback(input, output);
    engine.ProcessBlock(input, output);
    engine.RemoveListener(&slow);
    EXPECT_EQ(engine.GetMissedBlocks().overran, 2u);
    EXPECT_EQ(engine.GetMissedBlocks().Total(), 4u);

    // A block done within its time (a whole second here, so a loaded machine cannot make it late) counts nothing.
    SetStereoFormat(44100);
    auto second = Filled(2, 44100, 0.0f);
    auto secondIn = Filled(2, 44100, 0.0f);
    engine.AudioDeviceIOCallback(secondIn, second);
    engine.ProcessBlock(secondIn, second);
    EXPECT_EQ(engine.GetMissedBlocks().Total(), 4u);

    // The audio threads wrote nothing to the log, and an engine that was never started runs no report.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1300);
    EXPECT_FALSE(fileText().contains("missed"));
    // Once started, the message thread reports what they counted.
    ASSERT_EQ(engine.Start(), kResult_Success);
    EXPECT_TRUE(test::WaitUntil(
        [&]
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
            return fileText().contains("missed");
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(fileText().contains("Engine: 4 audio block(s) missed since the last report (2 with the engine busy, "
                                    "2 over their time); 4 since the count was reset"))
        << fileText();

    // A stopped engine reports no more.
    ASSERT_EQ(engine.Stop(), kResult_Success);
    {
        MutexHolder holder(engine.GetMutex());
        engine.AudioDeviceIOCallback(input, output);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1300);
    EXPECT_FALSE(fileText().contains("Engine: 1 audio block(s) missed")) << fileText();

    engine.ResetMissedBlocks();
    EXPECT_EQ(engine.GetMissedBlocks().Total(), 0u);
    engine.RemoveListener(&listener);
    SetLogFile("", "");
}

TEST_F(EngineTest, BlocksLongerThanTheFormatAreTickedInPiecesOfTheBlockSize)
{
    // Every processor prepared its buffers for the format's block size; a host that sends more gets its block
    // rendered piece by piece, each listener seeing the matching stretch of the input and output.
    struct Doubler : IEngine::Listener
    {
        explicit Doubler(IEngine& e) : engine(e) {}
        void Tick(int numSamples) override
        {
            ticks.push_back(numSamples);
            juce::AudioBuffer<float> in, out;
            engine.GetAudioBuffer(in, true);
            engine.GetAudioBuffer(out, false);
            for (int c = 0; c < out.getNumChannels(); ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    out.setSample(c, i, 2.0f * in.getSample(c, i));
        }
        void DeviceManagerStarting() override {}
        void DeviceManagerStopped() override {}
        IEngine& engine;
        std::vector<int> ticks;
    } doubler(engine);
    engine.AddListener(&doubler);
    SetStereoFormat(441);

    for (const bool device : {false, true})
    {
        SCOPED_TRACE(device ? "device entry" : "host entry");
        doubler.ticks.clear();
        juce::AudioBuffer<float> input(2, 1000), output(2, 1000);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
                input.setSample(c, i, float(i + c));
        output.clear();
        if (device)
            engine.AudioDeviceIOCallback(input, output);
        else
            engine.ProcessBlock(input, output);
        EXPECT_EQ(doubler.ticks, (std::vector<int>{441, 441, 118}));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ(output.getSample(c, i), 2.0f * float(i + c)) << c << ", " << i;
    }

    // A block within the size is one tick, as always.
    doubler.ticks.clear();
    auto input = Filled(2, 300, 0.0f);
    auto output = Filled(2, 300, 0.0f);
    engine.ProcessBlock(input, output);
    EXPECT_EQ(doubler.ticks, std::vector<int>{300});
    engine.RemoveListener(&doubler);
}

TEST_F(EngineTest, ListenersHearStartBeforeTicksLastAddedFirst)
{
    std::vector<std::string> events;
    FillingListener first(engine, 0.25f), second(engine, 0.75f);
    first.events = &events;
    engine.Start();
    EXPECT_TRUE(engine.IsStarted());
    engine.AddListener(&first);
    engine.AddListener(&first);
    EXPECT_EQ(first.starts, 2);
    engine.AddListener(&second);
    engine.AddListener(nullptr);

    SetStereoFormat();
    auto input = Filled(2, 64, 0.0f);
    auto output = Filled(2, 64, 0.0f);
    engine.ProcessBlock(input, output);
    EXPECT_EQ(events, (std::vector<std::string>{"starting", "starting", "tick"}));
    EXPECT_EQ(output.getSample(0, 0), 0.25f); // the first added is ticked last
    EXPECT_EQ(first.ticks.size(), 1u);

    engine.RemoveListener(&first);
    engine.ProcessBlock(input, output);
    EXPECT_EQ(output.getSample(0, 0), 0.75f);

    engine.Stop();
    engine.Stop();
    EXPECT_EQ(second.stops, 1);
    engine.RemoveListener(&second);
}

TEST_F(EngineTest, ListenersChangeWhileTheDeviceTicks)
{
    // The device thread ticks while this thread adds, removes and destroys listeners: a removed listener
    // is never ticked again (ASan reports a call into a destroyed one), and the device thread never waits
    // (a busy mutex gives a silent block instead).
    SetStereoFormat(64);
    DeviceLoop device([this, input = Filled(2, 64, 0.0f), output = Filled(2, 64, 0.0f)](int) mutable
                      { engine.AudioDeviceIOCallback(input, output); });
    for (int i = 0; i < 500; ++i)
    {
        auto listener = std::make_unique<FillingListener>(engine);
        engine.AddListener(listener.get());
        std::this_thread::yield();
        engine.RemoveListener(listener.get());
        const auto ticks = listener->ticks.size();
        // Two whole device blocks after the removal: a late tick would have come in one of them.
        const int seen = device.Blocks();
        EXPECT_TRUE(test::WaitUntil([&] { return device.Blocks() >= seen + 2; }));
        EXPECT_EQ(listener->ticks.size(), ticks);
    }
    device.Stop();
}

TEST_F(EngineTest, FormatStateAndGraphChangeSafelyWhileTheDeviceTicks)
{
    // The device thread rewrites the format when its channel count changes and hands it to the graph, while
    // the message thread reads and sets the format, the graph and the started state. Every field they share
    // is guarded or atomic: the ThreadSanitizer pass of the suite reports any that is not.
    SetStereoFormat(64);
    DeviceLoop device([this, input = Filled(2, 64, 0.0f), stereo = Filled(2, 64, 0.0f), mono = Filled(1, 64, 0.0f)](
                          int block) mutable { engine.AudioDeviceIOCallback(input, block % 2 == 0 ? stereo : mono); });
    for (int i = 0; i < 200; ++i)
    {
        AudioFormat format;
        engine.GetAudioFormat(format);
        EXPECT_EQ(format.sampleRate, 44100.0);
        engine.SetAudioFormat(test::StereoFormat(64));
        engine.SetProcessorGraph(i % 2 == 0 ? &graph : nullptr);
        engine.Start();
        EXPECT_TRUE(engine.IsStarted());
        engine.Stop();
        EXPECT_FALSE(engine.IsStarted());
    }
    EXPECT_TRUE(test::WaitUntil([&] { return device.Blocks() >= 10; }));
    device.Stop();
    engine.SetProcessorGraph(nullptr);
}

TEST_F(EngineTest, FormatIsReadWhileAnotherThreadHoldsTheMutex)
{
    // Time conversions on the message thread read the rate: they must not wait for a thread holding the mutex
    // (that wait is what makes the audio thread find the engine busy).
    SetStereoFormat(256);
    AudioFormat set = test::StereoFormat(256);
    set.sampleRate = 48000.0;
    set.outputChannels.setBit(63); // the highest channel the lock-free copy keeps
    engine.SetAudioFormat(set);
    MutexHolder holder(engine.GetMutex());
    auto read = std::async(std::launch::async,
                           [this]
                           {
                               AudioFormat format;
                               engine.GetAudioFormat(format);
                               return format;
                           });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const AudioFormat format = read.get();
    EXPECT_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.blockSize, 256);
    EXPECT_EQ(format.inputChannels, set.inputChannels);
    EXPECT_EQ(format.outputChannels, set.outputChannels);
}

TEST_F(EngineTest, FormatWithChannelsBeyond63IsReadUnderTheMutex)
{
    AudioFormat wide = test::StereoFormat(128);
    wide.inputChannels.setBit(70);
    engine.SetAudioFormat(wide);
    AudioFormat format;
    engine.GetAudioFormat(format);
    EXPECT_EQ(format.inputChannels, wide.inputChannels);
    EXPECT_EQ(format.blockSize, 128);
}

TEST_F(EngineTest, BothAudioEntriesTickWithDenormalsOffAndRestoreTheThread)
{
    // The effects' recursive filters and the reverb tail rely on denormals being flushed to zero.
    struct DenormalProbe : IEngine::Listener
    {
        void Tick(int) override
        {
            volatile float smallest = std::numeric_limits<float>::min();
            flushed.push_back(smallest * 0.5f == 0.0f);
        }
        void DeviceManagerStarting() override {}
        void DeviceManagerStopped() override {}
        std::vector<bool> flushed;
    } probe;
    SetStereoFormat(64);
    engine.AddListener(&probe);
    auto input = Filled(2, 64, 0.0f);
    auto output = Filled(2, 64, 0.0f);
    ASSERT_FALSE(juce::FloatVectorOperations::areDenormalsDisabled());

    engine.ProcessBlock(input, output);
    engine.AudioDeviceIOCallback(input, output);
    EXPECT_EQ(probe.flushed, (std::vector<bool>{true, true}));
    EXPECT_FALSE(juce::FloatVectorOperations::areDenormalsDisabled());
    engine.RemoveListener(&probe);
}

TEST_F(EngineTest, FileFormatsForReadingAndWriting)
{
    auto* lame = engine.GetFileFormat(".MP3", true);
    ASSERT_NE(lame, nullptr);
    EXPECT_NE(dynamic_cast<LinkedLameEncoderFormat*>(lame), nullptr);

    auto* reader = engine.GetFileFormat(".mp3", false);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(dynamic_cast<LinkedLameEncoderFormat*>(reader), nullptr);
    EXPECT_EQ(reader, engine.GetAudioFormatManager()->findFormatForFileExtension(".mp3"));
    EXPECT_EQ(engine.GetFileFormat("mp3", true), reader); // the writer answers to ".mp3" only

    for (const char* extension : {".wav", ".flac", ".ogg", ".aiff"})
    {
        auto* format = engine.GetFileFormat(extension, true);
        ASSERT_NE(format, nullptr) << extension;
        EXPECT_TRUE(format->getFileExtensions().contains(extension, true)) << extension;
    }
    EXPECT_EQ(engine.GetFileFormat(".xyz", true), nullptr);
}

TEST_F(EngineTest, DeviceFlagTurningFalseSwitchesInputEchoOff)
{
    engine.SetController(&controller);
    controller.inputEcho = true;
    engine.DeviceFlagChanged(true);
    EXPECT_EQ(controller.inputEchoChanges, 0);
    engine.DeviceFlagChanged(false);
    EXPECT_FALSE(controller.inputEcho);
    EXPECT_EQ(controller.inputEchoChanges, 1);
    engine.DeviceFlagChanged(false); // echo already off
    EXPECT_EQ(controller.inputEchoChanges, 1);
}

TEST(EngineLatency, StandaloneUsesDeviceOrSettingPluginIsZero)
{
    SetProgramKind(ProgramKind::Standalone);
    auto* devices = DeviceManager::GetInstance();
    test::UseSoftwareDevices(devices->GetJuceDeviceManager());
    ASSERT_EQ(devices->Initialize(1), kResult_Success);
    devices->Start();
    auto* config = &Config();
    config->Initialize();

    {
        Engine engine;
        EXPECT_EQ(engine.GetInputLatency(), test::SoftwareDevice::kInputLatency);
        EXPECT_EQ(engine.GetOutputLatency(), test::SoftwareDevice::kOutputLatency);
        for (int setting : {-1, 0, 256})
        {
            config->SetAudioLatency(setting);
            const int expected =
                setting > 0 ? setting : test::SoftwareDevice::kInputLatency + test::SoftwareDevice::kOutputLatency;
            EXPECT_EQ(engine.GetTotalLatency(), expected) << setting;
        }

        SetProgramKind(ProgramKind::Plugin);
        EXPECT_EQ(engine.GetInputLatency(), 0);
        EXPECT_EQ(engine.GetOutputLatency(), 0);
        EXPECT_EQ(engine.GetTotalLatency(), 0);
        SetProgramKind(ProgramKind::Standalone);
    }
    config->SetAudioLatency(-1);
    config->Finalize();
    devices->Finalize();
}

TEST(EngineDevice, StandaloneEngineFollowsTheDevice)
{
    // Initialize registers with the device manager: a running device starts the engine at once and its
    // format becomes the engine's; the device's blocks then tick the engine's listeners.
    SetProgramKind(ProgramKind::Standalone);
    auto* devices = DeviceManager::GetInstance();
    test::UseSoftwareDevices(devices->GetJuceDeviceManager());
    ASSERT_EQ(devices->Initialize(1), kResult_Success);
    devices->Start();

    Engine engine;
    test::StubController controller(&engine);
    ProcessorGraph graph;
    engine.SetController(&controller);
    ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
    EXPECT_TRUE(engine.IsStarted());
    AudioFormat format;
    engine.GetAudioFormat(format);
    EXPECT_EQ(format.sampleRate, 44100.0);
    EXPECT_EQ(format.blockSize, 512);
    EXPECT_EQ(format.outputChannels.countNumberOfSetBits(), 2);

    FillingListener listener(engine);
    engine.AddListener(&listener);
    juce::AudioBuffer<float> out;
    test::SoftwareDevice::Current()->Pump(512, 0.0f, out);
    EXPECT_EQ(out.getSample(1, 511), 0.5f);

    devices->Stop();
    EXPECT_FALSE(engine.IsStarted());
    engine.RemoveListener(&listener);
    engine.Finalize();
    devices->Finalize();
}

} // namespace
} // namespace nr
