// The one file of test_gui that includes the probe: it replaces the program's allocation functions.
#include "RealtimeProbe.h"

#include "TestSupport.h"
#include "WorkspaceTestSupport.h"

#include "controller/NRController.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITransport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <thread>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kRealtimeBlock = 512;

/** Counts the jumps the audio thread reports (loop ends, applied seeks); calls only. */
struct JumpCounter : nr::ITransport::Listener
{
    void SetTransportTime(const nr::Time&) override { ++jumps; }
    void TransportLocated(const nr::Time&) override {}
    void TransportResumed() override {}
    void TransportStart() override {}
    void TransportStop() override {}
    std::atomic<int> jumps{0};
};

juce::File WriteSine(const juce::File& file, double seconds)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
    if (writer == nullptr)
        return {};
    (void)stream.release();
    const int n = int(seconds * kRate);
    juce::AudioBuffer<float> data(2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            data.setSample(c, i, float(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / kRate)));
    writer->writeFromAudioSampleBuffer(data, 0, n);
    return file;
}

/** The real controller and engine with the real main view attached, showing an idea with audio on the idea
    screen, while a host's audio thread plays a one-second loop for 30 s of audio time, faster than real time,
    and the message thread runs the view's timers and moves the play position now and then. Nothing the view
    or the controller answers on the audio thread may allocate, free or take a blocking lock. */
TEST(MainViewRealtime, LoopedPlaybackWithTheViewAttachedAllocatesAndLocksNothingOnTheAudioThread)
{
    nr::test::Look();
    nr::SetProgramKind(nr::ProgramKind::Plugin); // the host's entry: no audio device
    const juce::File root = nr::test::TestHome().getChildFile("realtime-ideas");
    (void)nr::Config().SetIdeasRoot(root.getFullPathName().toStdString());
    {
        auto controller = std::make_unique<nr::NRController>(std::make_unique<nr::test::NullCloudSync>());
        ASSERT_EQ(controller->Startup(), nr::kResult_Success);
        ASSERT_TRUE(nr::test::PumpUntil([&] { return controller->IsStarted(); }));
        nr::IEngine* engine = controller->GetEngine();
        nr::AudioFormat format;
        format.sampleRate = kRate;
        format.blockSize = kRealtimeBlock;
        format.inputChannels.setRange(0, 2, true);
        format.outputChannels.setRange(0, 2, true);
        ASSERT_EQ(engine->SetAudioFormat(format), nr::kResult_Success);
        ASSERT_EQ(engine->Start(), nr::kResult_Success);
        ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
        const juce::File sine = WriteSine(nr::test::TestHome().getChildFile("realtime-sine.wav"), 2.0);
        ASSERT_EQ(controller->ImportAudioFile(0, sine.getFullPathName().toStdString(), true, 0), nr::kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000)); // a copied import is placed once its job has ended
        ASSERT_EQ(controller->SaveModel(), nr::kResult_Success);

        auto view = std::make_unique<MainContentComponent>();
        view->setSize(800, 600);
        controller->SetMainComponent(view.get());
        controller->SetDisplayMode(MainContentComponent::kDisplayMode_Idea);
        ASSERT_EQ(view->GetDisplayMode(), MainContentComponent::kDisplayMode_Idea);

        nr::ITransport* transport = engine->GetTransport();
        JumpCounter jumps;
        (void)transport->AddListener(&jumps);
        (void)transport->SetLoopStart(nr::Time::Samples(std::int64_t{0}));
        (void)transport->SetLoopEnd(nr::Time::Samples(std::int64_t(kRate)));
        transport->SetLooping(true);
        view->PlayClicked(); // as the user starts playback
        ASSERT_TRUE(transport->IsRunning());
        EXPECT_TRUE(view->GetTransportBar().GetPlayButton().getToggleState());

        constexpr int kBlocks = int(30.0 * kRate / kRealtimeBlock) + 1;
        std::atomic<bool> finished{false};
        std::atomic<int> allocations{-1}, releases{-1}, locks{-1}, blocks{0};
        std::atomic<float> loudest{0.0f};
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> input(2, kRealtimeBlock), output(2, kRealtimeBlock);
                input.clear();
                for (int b = 0; b < 8; ++b) // the thread's first blocks, as a host warms up
                    (void)engine->ProcessBlock(input, output);
                nr::test::probe::AudioSection section;
                for (int b = 0; b < kBlocks; ++b)
                {
                    output.clear();
                    (void)engine->ProcessBlock(input, output);
                    loudest = std::max(loudest.load(), output.getMagnitude(0, kRealtimeBlock));
                    ++blocks;
                    // Faster than real time, yet slowly enough for the view's timers to run many times.
                    std::this_thread::sleep_for(std::chrono::microseconds(1500));
                }
                section.End();
                allocations = section.Allocations();
                releases = section.Releases();
                locks = section.Locks();
                finished = true;
            });

        // The message thread meanwhile: the view's timers, and now and then a seek back with the arrow key
        // (staying inside the loop), which the audio thread applies at its next block.
        int seeks = 0;
        while (!finished.load())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
            if (++seeks % 5 == 0)
                (void)view->keyPressed(juce::KeyPress(juce::KeyPress::leftKey));
        }
        audio.join();
        nr::test::PumpPending();

        std::cout << "[ figures  ] " << blocks.load() << " blocks of " << kRealtimeBlock << " at " << kRate << " Hz ("
                  << blocks.load() * kRealtimeBlock / kRate << " s of looped audio), " << jumps.jumps.load()
                  << " loop jumps, " << seeks / 5 << " seeks; on the audio thread " << allocations.load()
                  << " allocations, " << releases.load() << " releases, " << locks.load() << " blocking locks\n";
        EXPECT_EQ(blocks.load(), kBlocks);
        EXPECT_GT(loudest.load(), 0.1f) << "the loop sounded";
        // The loop end is passed about every second of audio, less the second or two that the seeks (2000 samples
        // back each) took back over the run.
        EXPECT_GE(jumps.jumps.load(), 25) << "the loop end was passed about every second of audio";
        EXPECT_EQ(allocations.load(), 0);
        EXPECT_EQ(releases.load(), 0);
        EXPECT_EQ(locks.load(), 0);
        EXPECT_TRUE(view->GetTransportBar().GetPlayButton().getToggleState()) << "still playing";

        (void)transport->RemoveListener(&jumps);
        (void)transport->Stop();
        controller->SetMainComponent(nullptr);
        view.reset();
        controller->Shutdown(false);
        controller.reset();
    }
    nr::test::PumpPending();
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

} // namespace
