#include "PluginTestSupport.h"
#include "plugin/NorvanePluginAudioProcessor.h"
#include "plugin/PluginStateBlock.h"

#include "controller/NRController.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ViewKinds.h"

#include "FakeMainView.h"
#include "MessageLoop.h"
#include "TestSupport.h"
#include "ThreadClock.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace
{

/** A playing host at another tempo than the idea's, reporting every block: the block takes every path that
    asks about the open idea (following, the tempo question). */
class PlayingHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(position.load());
        info.setIsPlaying(true);
        info.setBpm(97.0);
        info.setTimeSignature(TimeSignature{3, 4});
        return info;
    }
    std::atomic<std::int64_t> position{0};
};

/** A host's audio thread as JACK's client library runs it: cancellable at any instruction, playing blocks until
    it is cancelled. */
struct CancellableAudioThread
{
    NorvanePluginAudioProcessor* processor = nullptr;
    juce::AudioBuffer<float>* buffer = nullptr;
    juce::MidiBuffer* midi = nullptr;
    std::atomic<bool> playing{false};
};

void* PlayBlocksUntilCancelled(void* argument)
{
    auto& audio = *static_cast<CancellableAudioThread*>(argument);
    int type = 0;
    (void)pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &type);
    audio.playing = true;
    for (;;)
        audio.processor->processBlock(*audio.buffer, *audio.midi);
}

/** Plays an open idea on audio threads that are cancelled mid-block, one after another, and ends the process:
    0 when every thread ended by its cancel; another code when one could not be started or was not ended by
    its cancel within 10 s. Run in a child process, since an unwind that may not happen aborts it. */
[[noreturn]] void CancelAudioThreadsWhilePlaying(int threads)
{
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    int cancelled = 0;
    {
        NorvanePluginAudioProcessor processor;
        processor.setRateAndBufferSizeDetails(48000.0, 512);
        processor.prepareToPlay(48000.0, 512);
        nr::NRController* controller = processor.GetController();
        if (controller == nullptr)
            std::_Exit(3);
        (void)controller->StartupController(); // without a log-in it says so, and goes on
        if (controller->NewIdea(false) != nr::kResult_Success)
            std::_Exit(3);
        // Allocated here: a thread cancelled at any instruction must not be cancelled inside the allocator.
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        juce::Random random;
        for (int i = 0; i < threads; ++i)
        {
            CancellableAudioThread audio;
            audio.processor = &processor;
            audio.buffer = &buffer;
            audio.midi = &midi;
            pthread_t thread{};
            if (pthread_create(&thread, nullptr, PlayBlocksUntilCancelled, &audio) != 0)
                std::_Exit(4);
            if (!nr::test::WaitUntil([&] { return audio.playing.load(); }))
                std::_Exit(5);
            std::this_thread::sleep_for(std::chrono::microseconds(random.nextInt(2000)));
            (void)pthread_cancel(thread);
            timespec deadline{};
            (void)clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 10;
            // The thread only ends by its cancel (the sanitizer's run-time does not pass on its exit value).
            if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0)
                std::_Exit(6); // the thread could no longer be cancelled: left running, the process ends
            ++cancelled;
        }
    }
    nr::test::TestHome().deleteRecursively(); // this child's own HOME
    std::fprintf(stderr, "%d of %d audio threads cancelled\n", cancelled, threads);
    std::_Exit(0);
}

} // namespace

TEST(PluginAudioThreadDeathTest, AHostThatCancelsItsAudioThreadMidBlockEndsItBetweenBlocksAndLives)
{
    // JACK's client library cancels its process thread (made asynchronously cancellable) when jalv closes its
    // client: mid-block, the unwind met a function that may not throw and the host aborted. A child process
    // (this program run again for this test only) plays through 300 such cancels.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CancelAudioThreadsWhilePlaying(300), ::testing::ExitedWithCode(0), "300 of 300 audio threads");
}

TEST(PluginAudioThread, NeverWaitsWhileAnotherThreadHoldsEveryLockOfTheController)
{
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    nr::Config().SetFollowHostTimeline(true);
    PlayingHead head;
    {
        NorvanePluginAudioProcessor processor;
        processor.setPlayHead(&head);
        processor.setRateAndBufferSizeDetails(48000.0, 512);
        processor.prepareToPlay(48000.0, 512);
        nr::NRController* controller = processor.GetController();
        ASSERT_NE(controller, nullptr);
        (void)controller->StartupController();
        ASSERT_EQ(controller->NewIdea(false), nr::kResult_Success);
        controller->SetDisplayMode(nr::kDisplayMode_Idea);

        // The host's audio thread plays 1.5 s of blocks (as fast as they come) while another thread holds every
        // lock of the controller for 1 s from the start.
        std::atomic<bool> held{false};
        std::thread holder(
            [&]
            {
                controller->WhileHoldingAllLocks(
                    [&]
                    {
                        held = true;
                        std::this_thread::sleep_for(std::chrono::seconds(1));
                    });
            });
        EXPECT_TRUE(nr::test::WaitUntil([&] { return held.load(); })); // the holder is joined below either way

        double longestMs = 0.0;
        int blocks = 0;
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, 512);
                juce::MidiBuffer midi;
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
                while (std::chrono::steady_clock::now() < end)
                {
                    buffer.clear();
                    // Without the time this thread waited for a CPU that other processes held.
                    const nr::test::ThreadClock clock;
                    processor.processBlock(buffer, midi);
                    longestMs = std::max(longestMs, clock.ElapsedMs());
                    head.position += 512;
                    ++blocks;
                }
            });
        audio.join();
        holder.join();

        // A block of 512 samples lasts 10.7 ms; one that waited for the locks would last about a second.
        EXPECT_LT(longestMs, 250.0) << "over " << blocks << " blocks";
        EXPECT_GT(blocks, 10);
    }
    nr::Config().SetFollowHostTimeline(false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginAudioThread, AHostThatCallsFromAThreadOfItsOwnMeetsTheControllerOnlyOnTheMessageThread)
{
    // jalv and Ardour without an editor make, restore, prepare, save and delete the plug-in on their main thread
    // while JUCE's message thread (here the test's) runs the plug-in's timers and the controller's messages.
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    const nr::PluginStateBlock state = nr::test::SavedIdeaState("Quit");
    const juce::MemoryBlock block = state.Write();

    PlayingHead head; // follow is off: the playing host does not move the idea
    nr::test::FakeMainView view;
    std::atomic<nr::NRController*> made{nullptr};
    std::atomic<bool> viewAttached{false}, hostDone{false}, ideaOpened{false};
    std::thread host(
        [&]
        {
            {
                NorvanePluginAudioProcessor processor;
                processor.setPlayHead(&head);
                processor.setRateAndBufferSizeDetails(48000.0, 512);
                processor.prepareToPlay(48000.0, 512);
                made = processor.GetController();
                if (!nr::test::WaitUntil([&] { return viewAttached.load(); }))
                    return;
                processor.setStateInformation(block.getData(), int(block.getSize()));
                ideaOpened = processor.GetController()->IsOpenIdea(state.uuid);
                // A few tenths of a second of blocks: the plug-in's timer runs meanwhile.
                juce::AudioBuffer<float> buffer(2, 512);
                juce::MidiBuffer midi;
                for (int i = 0; i < 30; ++i)
                {
                    processor.processBlock(buffer, midi);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                juce::MemoryBlock saved;
                processor.getStateInformation(saved);
            }
            hostDone = true;
        });
    ASSERT_TRUE(nr::test::PumpUntil([&] { return made.load() != nullptr; }));
    made.load()->SetMainComponent(&view);
    viewAttached = true;
    EXPECT_TRUE(nr::test::PumpUntil([&] { return hostDone.load(); }));
    host.join();

    EXPECT_TRUE(ideaOpened.load());
    EXPECT_EQ(view.CallCount("ModelLoaded"), 1);
    EXPECT_EQ(view.CallCount("ModelClosed"), 1);
    EXPECT_EQ(view.CallsOffMessageThread(), 0) << "the controller worked on the host's thread";
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginAudioThread, AHostThatDeletesThePluginUnderTheMessageManagersLockIsNotHeldUp)
{
    // JUCE's VST3 wrapper on Linux deletes the processor on the host's thread while holding the message manager's
    // lock, which stops the message thread: work handed to it there would wait for a thread that cannot run.
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    PlayingHead head;
    std::atomic<bool> hostDone{false};
    std::atomic<bool> controllerMade{false};
    std::atomic<double> deleteSeconds{-1.0};
    std::thread host(
        [&]
        {
            auto processor = std::make_unique<NorvanePluginAudioProcessor>();
            processor->setPlayHead(&head);
            processor->setRateAndBufferSizeDetails(48000.0, 512);
            processor->prepareToPlay(48000.0, 512);
            controllerMade = processor->GetController() != nullptr;
            {
                const juce::MessageManagerLock locked;
                const auto begin = std::chrono::steady_clock::now();
                processor.reset();
                deleteSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            }
            hostDone = true;
        });
    EXPECT_TRUE(nr::test::PumpUntil([&] { return hostDone.load(); }, 30000));
    host.join();

    EXPECT_TRUE(controllerMade.load());
    // The idea-less controller's teardown takes a fraction of a second; handed to the stopped message thread it
    // took the 5 s the host's thread waits before doing it itself.
    EXPECT_GE(deleteSeconds.load(), 0.0);
    EXPECT_LT(deleteSeconds.load(), 3.0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}
