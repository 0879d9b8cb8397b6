#include "PluginTestSupport.h"
#include "plugin/NorvanePluginAudioProcessor.h"
#include "plugin/PluginStateBlock.h"

#include "controller/NRController.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IIdeaAttributes.h"
#include "interfaces/ViewKinds.h"

#include "FakeMainView.h"
#include "MessageLoop.h"
#include "SettingsSyncHold.h"
#include "TestSupport.h"
#include "ThreadClock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace
{
// While set, a rename onto a document (".nr"), the last step of its save, waits (30 s at most): a disk that has
// stopped answering. Documents landed counts the renames done.
std::atomic<bool> holdDocumentRenames{false};
std::atomic<int> documentsLanded{0};
} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const std::size_t length = to != nullptr ? std::strlen(to) : 0;
    const bool document = length > 3 && std::strcmp(to + length - 3, ".nr") == 0;
    if (document)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (holdDocumentRenames.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int result = real(from, to);
    if (document)
        ++documentsLanded;
    return result;
}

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

TEST(PluginAudioThread, AHostThatDeletesThePluginWhileItsIdeasSaveIsHeldUpWaitsForTheTeardownWithinItsBound)
{
    // The host deletes the plug-in on its own thread while the open idea's last save, or a write of the settings,
    // is held up by the disk; the teardown runs on the message thread. The host's thread must not go on (freeing
    // the processor and the host's blocks) while the teardown still runs, and the teardown as a whole must end
    // within its bound (10 s) even when the disk does not answer for longer. Under the address sanitizer a use of
    // the freed processor fails. The last instance's going closes the settings with what they hold, also when its
    // controller is left to its work.
    struct Case
    {
        const char* what;
        int holdMs;         // how long the disk holds the save
        bool landsFirst;    // the save lands before the host's thread goes on
        double mostSeconds; // the deletion's longest time
        bool holdSettings;  // a write of the settings is held up by the disk until the host's thread went on
    };
    using SettingsHold = nr::test::SettingsSyncHold;
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    int sortCode = 3;
    for (const Case& c :
         {Case{"a save held for 2 s", 2000, true, 8.0, false},
          Case{"a save held for longer than the teardown's bound", 30000, false, 13.0, false},
          Case{"a write of the settings held for longer than the teardown's bound", 0, true, 13.0, true}})
    {
        SCOPED_TRACE(c.what);
        PlayingHead head;
        std::atomic<nr::NRController*> made{nullptr};
        std::atomic<bool> ideaModified{false}, deleting{false}, hostDone{false};
        std::atomic<int> landedAtReturn{-1};
        std::atomic<double> deleteSeconds{-1.0};
        // The disk answers again after the hold, or once the host's thread went on (the message thread, busy with
        // the teardown meanwhile, cannot say so).
        std::thread disk(
            [&]
            {
                if (!nr::test::WaitUntil([&] { return deleting.load() || hostDone.load(); }))
                    return;
                const auto release = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.holdMs);
                while (std::chrono::steady_clock::now() < release && !hostDone.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                holdDocumentRenames = false;
            });
        std::thread host(
            [&]
            {
                auto processor = std::make_unique<NorvanePluginAudioProcessor>();
                processor->setPlayHead(&head);
                processor->setRateAndBufferSizeDetails(48000.0, 512);
                processor->prepareToPlay(48000.0, 512);
                made = processor->GetController();
                if (!nr::test::WaitUntil([&] { return ideaModified.load(); }))
                    return;
                const int landedBefore = documentsLanded.load();
                holdDocumentRenames = true;
                deleting = true;
                const auto begin = std::chrono::steady_clock::now();
                processor.reset();
                deleteSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                landedAtReturn = documentsLanded.load() - landedBefore;
                hostDone = true;
            });
        // The host's thread goes on once the idea is open and modified, whatever happened here.
        EXPECT_TRUE(nr::test::PumpUntil([&] { return made.load() != nullptr; }));
        if (nr::NRController* controller = made.load())
        {
            (void)controller->StartupController();
            EXPECT_EQ(controller->NewIdea(false), nr::kResult_Success);
            EXPECT_TRUE(nr::test::PumpUntil([&] { return controller->WaitForSaves(0); }));
            controller->MarkModified();
        }
        // A change of the settings; with the disk holding it, its write is on its way when the host deletes.
        nr::Config().SetIdeaSpaceSort(++sortCode);
        if (c.holdSettings)
        {
            SettingsHold::Held() = true;
            const int waiting = SettingsHold::Waiting().load();
            nr::Config().SaveInBackground();
            EXPECT_TRUE(nr::test::WaitUntil([&] { return SettingsHold::Waiting().load() > waiting; }));
            nr::Config().SetIdeaSpaceSort(++sortCode); // a change after it, for the last write
        }
        ideaModified = true;
        EXPECT_TRUE(nr::test::PumpUntil([&] { return hostDone.load(); }, 40000));
        host.join();
        disk.join();
        SettingsHold::Held() = false;
        EXPECT_FALSE(nr::Config().IsOpen()) << "the settings were not closed when the last instance went";
        EXPECT_EQ(nr::NRController::GetLiveControllerCount(), 0);
        EXPECT_TRUE(nr::test::WaitUntil([] { return !nr::Config().IsWriting(); }));
        EXPECT_TRUE(nr::Config().GetSettingsFile().loadFileAsString().contains("name=\"IdeaSpaceSort\" val=\"" +
                                                                               juce::String(sortCode) + "\""));
        EXPECT_GE(deleteSeconds.load(), 0.0);
        EXPECT_LT(deleteSeconds.load(), c.mostSeconds);
        if (c.landsFirst)
        {
            EXPECT_GE(deleteSeconds.load(), c.holdMs / 1000.0 - 0.1);
            EXPECT_EQ(landedAtReturn.load(), 1) << "the host's thread went on before the idea's save landed";
        }
        else
        {
            EXPECT_EQ(landedAtReturn.load(), 0);
        }
        // A save that lands after the host's thread went on meets a controller that is still there.
        EXPECT_TRUE(nr::test::PumpUntil([&] { return documentsLanded.load() > 0; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    }
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginAudioThread, AnInstanceRestoredWhileAnEndedInstancesSaveIsHeldTakesTheIdeaOnceTheSaveLanded)
{
    // A host deletes the plug-in while the disk holds its idea's last save past the teardown's bound (its
    // controller is left to the save), then restores the project in a new instance (a session reopened, a rate
    // change that makes the plug-in anew): the new instance must not open the idea while the save is still
    // written, and opens it, with what the save wrote, once the save has landed.
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    const nr::PluginStateBlock state = nr::test::SavedIdeaState("Held Sketch");
    const juce::MemoryBlock block = state.Write();
    const int landedBefore = documentsLanded.load();
    {
        auto first = std::make_unique<NorvanePluginAudioProcessor>();
        first->setStateInformation(block.getData(), int(block.getSize()));
        first->setRateAndBufferSizeDetails(48000.0, 512);
        first->prepareToPlay(48000.0, 512);
        nr::NRController* controller = first->GetController();
        ASSERT_TRUE(controller->IsOpenIdea(state.uuid));
        nr::IIdeaAttributes* attributes = nullptr;
        ASSERT_EQ(controller->GetIdeaAttributes(attributes), nr::kResult_Success);
        attributes->SetName("Renamed before the teardown"); // what the held save writes
        controller->MarkModified();
        holdDocumentRenames = true;
        first.reset();
    }
    ASSERT_EQ(documentsLanded.load(), landedBefore) << "the save was not held past the teardown";

    NorvanePluginAudioProcessor second;
    second.setStateInformation(block.getData(), int(block.getSize()));
    second.setRateAndBufferSizeDetails(48000.0, 512);
    second.prepareToPlay(48000.0, 512);
    nr::NRController* controller = second.GetController();
    EXPECT_FALSE(controller->IsOpenIdea(juce::Uuid::null()));

    holdDocumentRenames = false;
    ASSERT_TRUE(nr::test::PumpUntil([&] { return documentsLanded.load() > landedBefore; }));
    EXPECT_TRUE(nr::test::PumpUntil(
        [&]
        {
            second.KeepHostAndUserInformed();
            return controller->IsOpenIdea(state.uuid);
        },
        10000));
    std::string name;
    EXPECT_EQ(controller->GetIdeaName(name), nr::kResult_Success);
    EXPECT_EQ(name, "Renamed before the teardown");
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}
