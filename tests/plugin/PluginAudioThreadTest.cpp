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

#include <algorithm>
#include <atomic>
#include <chrono>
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

} // namespace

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
