// The one file of test_engine that includes the probe: it replaces the program's allocation functions.
#include "RealtimeProbe.h"

#include "ClipGraphSupport.h"
#include "EngineTestSupport.h"
#include "ProcessorTestSupport.h"
#include "SoftwareDevice.h"
#include "TestSupport.h"

#include "dsp/ProcessorParameter.h"
#include "engine/AudioLatencyTest.h"
#include "engine/AudioRecorderSource.h"
#include "engine/DeviceManager.h"
#include "engine/IdeaSink.h"
#include "engine/ProcessorGraph.h"
#include "engine/ProcessorSink.h"
#include "engine/ProcessorSource.h"
#include "engine/clips/AudioClipVector.h"
#include "engine/clips/ClipProcessorSource.h"
#include "engine/clips/ReadAheadThread.h"
#include "engine/formats/AudioFileWriter.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/time/TimeManager.h"
#include "interfaces/IDeviceManager.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nr
{
namespace
{

using test::Connect;
using test::probe::AudioSection;

struct Findings
{
    int allocations = 0;
    int releases = 0;
    int locks = 0; // blocking locks of mutexes other than the allowed ones
};

/** A thread that stands for the device's or host's audio thread: it runs each job handed to it inside an
    audio section. Hand-over is by spinning on atomics, so the thread itself takes no lock. */
class AudioThread
{
public:
    using Allowed = std::pair<const void*, std::size_t>;

    explicit AudioThread(std::vector<Allowed> allowedLocks) : allowed(std::move(allowedLocks))
    {
        thread = std::thread([this] { Loop(); });
    }
    ~AudioThread()
    {
        quit = true;
        thread.join();
    }

    Findings Run(const std::function<void()>& body)
    {
        job = &body;
        // The body lives on the caller's stack, so the caller cannot leave before the audio thread is done
        // with it: a body that never returns ends the run with a message instead of hanging it.
        if (!test::WaitUntil([this] { return job.load() == nullptr; }, std::chrono::seconds(120)))
        {
            ADD_FAILURE() << "the audio-thread body did not return";
            std::abort();
        }
        return last;
    }

private:
    void Loop()
    {
        while (!quit)
        {
            const auto* body = job.load();
            if (body == nullptr)
            {
                std::this_thread::yield();
                continue;
            }
            Findings found;
            {
                AudioSection section;
                (*body)();
                section.End();
                found.allocations = section.Allocations();
                found.releases = section.Releases();
                found.locks = section.LocksOutside(allowed);
            }
            last = found;
            job = nullptr;
        }
    }

    std::vector<Allowed> allowed;
    std::atomic<const std::function<void()>*> job{nullptr};
    std::atomic<bool> quit{false};
    Findings last;
    std::thread thread;
};

/** Counts what the transport tells it; calls only, so it allocates nothing itself. */
struct CountingTransportListener : ITransport::Listener
{
    void SetTransportTime(const Time&) override { ++seeks; }
    void TransportLocated(const Time&) override {}
    void TransportResumed() override { ++resumes; }
    void TransportStart() override {}
    void TransportStop() override {}
    std::atomic<int> seeks{0}, resumes{0};
};

constexpr int kPrepared = 512;
// The longest block a scenario sends: more than the engine prepared for, as a careless host may.
constexpr int kLongest = 3 * kPrepared;

/** A started engine with an idea sink (its master chain and "Master Gain") fed by two test tones on the track
    pin and one on the metronome pin, so every mixing path of the pins runs. */
class RealtimeEngineTest : public ::testing::Test
{
protected:
    /** Plug-in: the host entry. Standalone: the software device's thread, through JUCE's device manager,
        our device manager and the engine's device entry. */
    void Prepare(bool standalone)
    {
        deviceEntry = standalone;
        SetProgramKind(standalone ? ProgramKind::Standalone : ProgramKind::Plugin);
        if (standalone)
        {
            devices = DeviceManager::GetInstance();
            test::UseSoftwareDevices(devices->GetJuceDeviceManager());
            ASSERT_EQ(devices->Initialize(1), kResult_Success);
            devices->Start();
            ASSERT_NE(test::SoftwareDevice::Current(), nullptr);
        }
        engine.SetController(&controller);
        engine.SetAudioFormat(test::StereoFormat(kPrepared));
        Connect(toneA, idea, 0);
        Connect(toneB, idea, 0);
        Connect(click, idea, 1);
        Connect(recorder, recordingTrack, 0);
        Connect(recordingTrack, idea, 0);
        graph.AddProcessor(0, &idea);
        ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
        if (!standalone)
        {
            ASSERT_EQ(engine.Start(), kResult_Success); // the device starts the standalone engine
        }
        ASSERT_TRUE(engine.IsStarted());
        AudioFormat format;
        engine.GetAudioFormat(format);
        ASSERT_EQ(format.blockSize, kPrepared);
        engine.GetTransport()->AddListener(&transportListener);
        {
            // A take is recorded and the input monitored through every scenario.
            std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
            ASSERT_EQ(recorder.StartRecording(test::TestHome().getChildFile("take.flac")), kResult_Success);
            recorder.SetInputMonitoring(true);
        }

        idea.GetDSPChain(chain);
        chain->GetParameters(effectParameters);
        for (int type : {kBlockType_EQ, kBlockType_Reverb, kBlockType_Limiter})
        {
            std::vector<std::string> names;
            ASSERT_EQ(idea.GetBlockPresets(type, names), kResult_Success);
            for (auto& name : names)
                presets.emplace_back(type, name);
        }
        ASSERT_FALSE(effectParameters.empty());
        ASSERT_FALSE(presets.empty());

        input.setSize(format.inputChannels.countNumberOfSetBits(), kLongest);
        output.setSize(format.outputChannels.countNumberOfSetBits(), kLongest);
        input.clear();
        output.clear();
    }

    void TearDown() override
    {
        EXPECT_GT(recorder.GetRecordedSamples(), 0); // the take really ran through the scenarios
        recorder.StopRecording();
        engine.GetTransport()->RemoveListener(&transportListener);
        if (devices != nullptr)
            devices->Stop();
        engine.Stop();
        if (engine.IsInitialized())
            engine.Finalize();
        graph.RemoveProcessor(0); // the idea sink is the fixture's own
        if (devices != nullptr)
            devices->Finalize();
        SetProgramKind(ProgramKind::Standalone);
    }

    TimeManager& Clock() { return *static_cast<TimeManager*>(engine.GetTimeManager()); }

    /** One block of n samples through the chosen entry, on the calling thread; true when it sounded. */
    bool Block(int n)
    {
        // Views of the prepared buffers, as a host hands them over: they only point at the channels.
        juce::AudioBuffer<float> in(input.getArrayOfWritePointers(), input.getNumChannels(), n);
        juce::AudioBuffer<float> out(output.getArrayOfWritePointers(), output.getNumChannels(), n);
        out.clear();
        if (deviceEntry && n > kPrepared)
        {
            // Straight into our device manager: JUCE's own device manager grows a buffer of its own for a block
            // longer than the device announced, before ours is called.
            juce::AudioIODeviceCallback& callback = *static_cast<DeviceManager*>(devices);
            callback.audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), in.getNumChannels(),
                                                      out.getArrayOfWritePointers(), out.getNumChannels(), n, {});
        }
        else if (deviceEntry)
            test::SoftwareDevice::Current()->PumpPrepared(in.getArrayOfReadPointers(), in.getNumChannels(),
                                                          out.getArrayOfWritePointers(), out.getNumChannels(), n);
        else
            (void)engine.ProcessBlock(in, out);
        return out.getMagnitude(0, n) > 0.0f;
    }

    /** What the message thread changes between two blocks: a master gain, effect parameters and a preset. */
    void ChangeBetweenBlocks()
    {
        ++changes;
        idea.SetParameterValue(static_cast<float>(changes % 10) / 10.0f, {0, 6, 0});
        for (int i = 0; i < 3; ++i)
        {
            auto* parameter = effectParameters[size_t(nextParameter++) % effectParameters.size()];
            parameter->SetNormalizedValue(static_cast<float>((changes * 37 + i * 11) % 100) / 100.0f, true);
        }
        const auto& [type, name] = presets[size_t(changes) % presets.size()];
        (void)idea.SelectBlockPreset(type, name);
    }

    /** Holds the engine mutex on another thread while f runs here, so that what f asks of the audio objects
        stays pending for the audio thread. */
    void WhileEngineBusy(const std::function<void()>& f)
    {
        std::promise<void> held, release;
        std::thread holder(
            [&]
            {
                std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
                held.set_value();
                release.get_future().wait();
            });
        held.get_future().wait();
        f();
        release.set_value();
        holder.join();
    }

    /** Scenarios of the transport and the block sizes, each block run on a fresh audio thread. */
    void ExpectRealtimeSafe()
    {
        auto* transport = engine.GetTransport();
        struct Scenario
        {
            const char* name;
            std::function<void()> prepare;
            std::vector<int> sizes;
            bool sounds;
            bool seeks;  // the transport's listeners hear a seek from the audio thread (loop jump, pending seek)
            int resumes; // ... and the end of a count-in
        };
        const std::vector<Scenario> scenarios = {
            {"stopped", [&] { (void)transport->Stop(); }, {kPrepared, kPrepared}, false, false, 0},
            {"running, prepared size",
             [&] { (void)transport->Start(0); },
             {kPrepared, kPrepared, kPrepared},
             true,
             false,
             0},
            {"sizes varying up to the prepared one", [] {}, {1, 77, kPrepared, 511, 3, 256, kPrepared}, true, false, 0},
            {"longer than prepared: rendered in pieces", [] {}, {2 * kPrepared + 37, kLongest, 100}, true, false, 0},
            {"looping: Tick splits at the loop end",
             [&]
             {
                 (void)transport->SetLoopEnd(Time::Samples(1000));
                 (void)transport->SetLoopStart(Time::Samples(0));
                 transport->SetLooping(true);
                 (void)transport->Locate(Time::Samples(0));
             },
             {300, 300, 300, 300, kPrepared, kPrepared, 1, 511, kPrepared},
             true,
             true,
             0},
            {"pending seek and tempo change reach the audio thread",
             [&]
             {
                 transport->SetLooping(false);
                 (void)transport->Seek(Time::Samples(44100), false, false); // running: left pending
                 WhileEngineBusy([&] { Clock().SetCurrentTempo(120.0); });
                 EXPECT_EQ(Clock().GetPendingTempo(), 120.0);
             },
             {kPrepared, 100},
             true,
             true,
             0},
            {"count-in ends inside a block",
             [&]
             {
                 Clock().SetCountIn(1);
                 const bool plugin = IsPlugin();
                 SetProgramKind(ProgramKind::Standalone); // the plug-in leaves count-ins to the host
                 Clock().UpdateCountIn();
                 if (plugin)
                     SetProgramKind(ProgramKind::Plugin);
                 transport->SetState(kTransportState_Waiting);
                 Clock().SetSampleClockTime(Time::Samples(Clock().GetCountInLength() - 700));
             },
             {kPrepared, kPrepared, 200},
             true,
             false,
             1},
        };

        // Locks the audio thread may wait for: the engine's (the host entry waits for it; the device entry only
        // tries it and then takes it again recursively), and JUCE's device manager's callback lock, which it
        // holds around every device block (outside our code). The clocks take none.
        // The recorder's too: its live envelope's lock (once per peak step) and the writer thread's wake-up,
        // both inside the recorder.
        std::vector<AudioThread::Allowed> allowedLocks = {{&engine.GetMutex(), sizeof(std::recursive_mutex)},
                                                          {&recorder, sizeof(AudioRecorderSource)}};
        if (devices != nullptr)
            allowedLocks.emplace_back(&devices->GetJuceDeviceManager().getAudioCallbackLock(),
                                      sizeof(juce::CriticalSection));

        Block(kPrepared); // warm-up on this thread

        for (const auto& scenario : scenarios)
        {
            SCOPED_TRACE(scenario.name);
            scenario.prepare();
            const int seeksBefore = transportListener.seeks;
            const int resumesBefore = transportListener.resumes;
            bool sounded = false;
            for (int n : scenario.sizes)
            {
                ChangeBetweenBlocks();
                // A fresh thread per block, as a host may call from any thread of its pool.
                AudioThread audio(allowedLocks);
                bool sound = false;
                const Findings found = audio.Run([&] { sound = Block(n); });
                sounded = sounded || sound;
                EXPECT_EQ(found.allocations, 0) << "block of " << n;
                EXPECT_EQ(found.releases, 0) << "block of " << n;
                EXPECT_EQ(found.locks, 0) << "block of " << n;
            }
            EXPECT_EQ(sounded, scenario.sounds);
            EXPECT_EQ(transportListener.seeks > seeksBefore, scenario.seeks);
            EXPECT_EQ(transportListener.resumes, resumesBefore + scenario.resumes);
        }
        EXPECT_EQ(Clock().GetCurrentTempo(), 120.0);

        if (deviceEntry)
        {
            // The message thread holds the engine: the device thread gives up after its tries and stays silent,
            // allocating nothing on that path either.
            WhileEngineBusy(
                [&]
                {
                    AudioThread audio(allowedLocks);
                    bool sound = true;
                    const Findings found = audio.Run([&] { sound = Block(kPrepared); });
                    EXPECT_FALSE(sound);
                    EXPECT_EQ(found.allocations + found.releases + found.locks, 0);
                });
        }
    }

    Engine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
    IdeaSink idea{&engine, 0};
    ProcessorSource toneA{&engine}, toneB{&engine}, click{&engine};
    AudioRecorderSource recorder{&engine};
    test::MixProcessor recordingTrack{1};
    CountingTransportListener transportListener;
    DSPChain* chain = nullptr;
    std::vector<IProcessorParameter*> effectParameters;
    std::vector<std::pair<int, std::string>> presets;
    juce::AudioBuffer<float> input, output;
    IDeviceManager* devices = nullptr;
    bool deviceEntry = false;
    int changes = 0;
    int nextParameter = 0;
};

TEST_F(RealtimeEngineTest, HostBlocksAllocateNothingAndWaitOnlyForTheEngineMutex)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(false));
    ExpectRealtimeSafe();
}

TEST_F(RealtimeEngineTest, DeviceBlocksAllocateNothingAndWaitForNoLockOfOurs)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(true));
    ExpectRealtimeSafe();
}

TEST(RealtimeLatencyTest, MeasuringAndIdleBlocksAllocateNothingAndTakeNoLock)
{
    test::SoftwareDevice device("Software Device");
    device.open(juce::BigInteger(3), juce::BigInteger(3), 48000.0, 256);
    AudioLatencyTest latency(nullptr);
    latency.audioDeviceAboutToStart(&device);
    juce::AudioBuffer<float> input(2, 256), output(2, 256);
    input.clear();

    const auto runBlocks = [&](int count)
    {
        AudioSection section;
        for (int b = 0; b < count; ++b)
            latency.audioDeviceIOCallbackWithContext(input.getArrayOfReadPointers(), 2,
                                                     output.getArrayOfWritePointers(), 2, 256, {});
        section.End();
        EXPECT_EQ(section.Allocations(), 0);
        EXPECT_EQ(section.Releases(), 0);
        EXPECT_EQ(section.Locks(), 0);
    };
    runBlocks(4); // idle: silence
    latency.StartMeasurement();
    ASSERT_TRUE(latency.IsRunning());
    runBlocks(400); // the whole signal and recording, and past the end
    EXPECT_EQ(output.getMagnitude(0, 256), 0.0f);
}

/** A started plug-in style engine at 48 kHz playing one clip list through a clip source, with the recorder
    beside it: the clip path of the audio thread, from a clip's first block on. */
class RealtimeClipTest : public ::testing::Test
{
protected:
    static constexpr double kRate = 48000.0;

    void SetUp() override
    {
        SetProgramKind(ProgramKind::Plugin);
        engine.SetController(&controller);
        engine.SetAudioFormat(test::StereoFormat(kPrepared));
        ASSERT_NO_FATAL_FAILURE(test::BuildClipGraph(engine, graph, list, source, recorder));
        ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
        ASSERT_EQ(engine.Start(), kResult_Success);
        input.clear();
    }

    void TearDown() override
    {
        engine.Stop();
        engine.Finalize();
        SetProgramKind(ProgramKind::Standalone);
    }

    /** A 16-bit WAV take (stereo, or channels) of 2.5 s of a 441 Hz tone at rate, placed at timeline 0: short
        enough for the take reader to keep it whole, so that every block finds its audio in memory, after a seek
        too. */
    void AddTake(double rate, int channels = 2)
    {
        const auto file = folder / ("take" + juce::String(int(rate)) + "x" + juce::String(channels) + ".wav");
        {
            auto writer = MakeAudioFileWriter(*engine.GetFileFormat(".wav", true), file, rate, channels, 16);
            ASSERT_NE(writer, nullptr);
            juce::AudioBuffer<float> data(channels, int(2.5 * rate));
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < data.getNumSamples(); ++i)
                    data.setSample(c, i, 0.5f * float(std::sin(2.0 * 3.14159265358979 * 441.0 * i / rate)));
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples()));
        }
        std::shared_ptr<juce::AudioFormatReader> reader(engine.GetAudioFormatManager()->createReaderFor(file));
        ASSERT_NE(reader, nullptr);
        AudioClip clip(&engine);
        clip.SetFileName(file.getFullPathName().toStdString());
        clip.SetAudioReader(reader, false);
        ASSERT_EQ(clip.AddRegion(Time::Samples(0), Time::Samples(0), Time(std::int64_t(-1))), 0);
        list.AddAudioClip(clip, false);
    }

    /** Lets the take reader fill what the lanes want, after one block that tells it (outside any section). */
    void ReadAheadSettles()
    {
        Block(kPrepared);
        ASSERT_TRUE(test::WaitUntil([] { return ReadAheadThread::Get()->IsIdle(); }));
    }

    bool Block(int n)
    {
        juce::AudioBuffer<float> in(input.getArrayOfWritePointers(), 2, n);
        juce::AudioBuffer<float> out(output.getArrayOfWritePointers(), 2, n);
        out.clear();
        (void)engine.ProcessBlock(in, out);
        return out.getMagnitude(0, n) > 0.0f;
    }

    /** Scenarios of the clip path, each block on a fresh audio thread; every one must sound. */
    void ExpectClipsPlayRealtimeSafe()
    {
        auto* transport = engine.GetTransport();
        struct Scenario
        {
            const char* name;
            std::function<void()> prepare;
            std::vector<int> sizes;
        };
        const std::vector<Scenario> scenarios = {
            {"a clip's first block", [&] { ASSERT_EQ(transport->Start(0), kResult_Success); }, {kPrepared}},
            {"playing on, sizes varying", [] {}, {kPrepared, 77, 1, kPrepared, 300}},
            {"a loop jumps back",
             [&]
             {
                 (void)transport->SetLoopStart(Time::Samples(1000));
                 (void)transport->SetLoopEnd(Time::Samples(1000 + 3 * kPrepared + 100));
                 transport->SetLooping(true);
                 (void)transport->Seek(Time::Samples(1000), false, true);
             },
             {kPrepared, kPrepared, kPrepared, kPrepared, kPrepared}},
            {"a seek while playing",
             [&]
             {
                 transport->SetLooping(false);
                 (void)transport->Seek(Time::Samples(std::int64_t(1.5 * kRate)), false, true);
             },
             {kPrepared, kPrepared}},
            {"playing while recording",
             [&]
             {
                 std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
                 ASSERT_EQ(recorder->StartRecording(folder / "overdub.wav"), kResult_Success);
             },
             {kPrepared, kPrepared, kPrepared}},
        };
        // The engine's mutex (the host entry waits for it) and the recorder's own locks inside it.
        const std::vector<AudioThread::Allowed> allowedLocks = {{&engine.GetMutex(), sizeof(std::recursive_mutex)},
                                                                {recorder, sizeof(AudioRecorderSource)}};
        for (const auto& scenario : scenarios)
        {
            SCOPED_TRACE(scenario.name);
            ReadAheadSettles();
            scenario.prepare();
            Findings total;
            bool silent = false;
            for (int n : scenario.sizes)
            {
                AudioThread audio(allowedLocks);
                bool sound = false;
                const Findings found = audio.Run([&] { sound = Block(n); });
                silent = silent || !sound;
                total.allocations += found.allocations;
                total.releases += found.releases;
                total.locks += found.locks;
            }
            EXPECT_FALSE(silent); // the clip really played in every block
            EXPECT_EQ(total.allocations, 0);
            EXPECT_EQ(total.releases, 0);
            EXPECT_EQ(total.locks, 0);
        }
        recorder->StopRecording();
        (void)transport->Stop();
    }

    test::TempFolder folder;
    Engine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
    AudioClipVector list{&engine};
    ClipProcessorSource* source = nullptr;
    AudioRecorderSource* recorder = nullptr;
    juce::AudioBuffer<float> input{2, kPrepared}, output{2, kPrepared};
};

TEST_F(RealtimeClipTest, ATakeAtTheEngineRatePlaysWithoutAllocationOrLock)
{
    ASSERT_NO_FATAL_FAILURE(AddTake(kRate));
    ExpectClipsPlayRealtimeSafe();
}

TEST_F(RealtimeClipTest, ATakeAtAnotherRateIsConvertedWithoutAllocationOrLock)
{
    ASSERT_NO_FATAL_FAILURE(AddTake(44100.0));
    ExpectClipsPlayRealtimeSafe();
}

TEST_F(RealtimeClipTest, AFileOfSixChannelsPlaysMixedDownWithoutAllocationOrLock)
{
    // At the engine's rate and at another one: the file's six channels are read, converted and mixed down.
    ASSERT_NO_FATAL_FAILURE(AddTake(kRate, 6));
    ASSERT_NO_FATAL_FAILURE(AddTake(44100.0, 6));
    ExpectClipsPlayRealtimeSafe();
}

} // namespace
} // namespace nr
