// The save queue: writes run on its job, one at a time, and saves complete on the message thread in the order
// they were made, with a bounded wait.
#include "controller/SaveQueue.h"
#include "MessageLoop.h"
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nr::test
{
namespace
{

std::shared_ptr<PendingSave> MakeSave(const juce::File& file, const std::string& text, std::vector<std::string>& log,
                                      const std::string& tag)
{
    auto save = std::make_shared<PendingSave>();
    save->file = file;
    save->write = !text.empty();
    save->snapshot.file = file;
    save->snapshot.bytes.assign(text.begin(), text.end());
    save->after = [&log, tag](bool written) { log.push_back(tag + (written ? " written" : " not written")); };
    return save;
}

/** A queue whose completions are posted to the message thread, as the controller's are (and dropped once the
    fixture is gone). */
struct PostedSaveQueue
{
    ~PostedSaveQueue() { *alive = false; }
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::string> completed;
    std::atomic<int> writtenCalls{0};
    std::thread::id writerThread;
    std::function<void()> holdWrite; // runs in onWritten on the write job's thread
    SaveQueue queue{[this](PendingSave&)
                    {
                        writerThread = std::this_thread::get_id();
                        if (holdWrite)
                            holdWrite();
                        ++writtenCalls;
                    },
                    [this](PendingSave& save) { completed.push_back(save.file.getFileName().toStdString()); },
                    [this]
                    {
                        juce::MessageManager::callAsync(
                            [this, a = alive]
                            {
                                if (a->load())
                                    queue.CompleteFinished();
                            });
                    }};
};

TEST(SaveQueue, SavesCompleteOnTheMessageThreadInTheOrderMadeAndTheLastWriteOfAFileWins)
{
    TempFolder folder;
    const juce::File a = folder / "a.nr";
    const juce::File b = folder / "b.nr";
    const juce::File journal = folder / "take.journal";
    ASSERT_TRUE(journal.replaceWithText("recovering"));

    std::vector<std::string> log;
    PostedSaveQueue q;
    auto first = MakeSave(a, "first", log, "1");
    first->journals.push_back(journal);
    q.queue.Add(first);
    q.queue.Add(MakeSave(b, "", log, "2")); // writes nothing: completes behind the first, not before it
    q.queue.Add(MakeSave(a, "third", log, "3"));
    EXPECT_TRUE(q.queue.IsSaving());

    // Through the posted completions alone, without a wait.
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"1 written", "2 not written", "3 written"}));
    EXPECT_EQ(q.completed, (std::vector<std::string>{"a.nr", "b.nr", "a.nr"}));
    EXPECT_EQ(a.loadFileAsString(), "third");
    EXPECT_FALSE(b.exists());
    EXPECT_FALSE(journal.exists()); // its document is on the disk
    EXPECT_EQ(q.writtenCalls.load(), 2);
    EXPECT_NE(q.writerThread, std::this_thread::get_id()); // the writes ran off the message thread
    EXPECT_FALSE(q.queue.IsSaving());
    EXPECT_TRUE(q.queue.Wait(0));
}

TEST(SaveQueue, AFailedWriteIsReportedAndKeepsItsJournalAndTheNextSaveStillLands)
{
    TempFolder folder;
    const juce::File notAFolder = folder / "plain";
    ASSERT_TRUE(notAFolder.replaceWithText("x"));
    const juce::File journal = folder / "take.journal";
    ASSERT_TRUE(journal.replaceWithText("recovering"));

    std::vector<std::string> log;
    PostedSaveQueue q;
    auto failing = MakeSave(notAFolder.getChildFile("idea.nr"), "lost", log, "1");
    failing->journals.push_back(journal);
    q.queue.Add(failing);
    q.queue.Add(MakeSave(folder / "ok.nr", "kept", log, "2"));

    ASSERT_TRUE(q.queue.Wait(20000));
    EXPECT_EQ(log, (std::vector<std::string>{"1 not written", "2 written"}));
    EXPECT_TRUE(failing->written.failed());
    EXPECT_TRUE(journal.exists()); // the take still needs recovering
    EXPECT_EQ(q.writtenCalls.load(), 1);
    EXPECT_EQ((folder / "ok.nr").loadFileAsString(), "kept");
}

TEST(SaveQueue, WaitIsBoundedWhileAWriteIsHeldAndCompletesItOnceItEnds)
{
    TempFolder folder;
    std::vector<std::string> log;
    PostedSaveQueue q;
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    q.holdWrite = [&]
    {
        holding = true;
        (void)WaitUntil([&] { return release.load(); });
    };
    q.queue.Add(MakeSave(folder / "held.nr", "held", log, "1"));
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));

    EXPECT_FALSE(q.queue.Wait(50));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(q.queue.IsSaving());

    release = true;
    EXPECT_TRUE(q.queue.Wait(20000));
    EXPECT_EQ(log, (std::vector<std::string>{"1 written"}));
    EXPECT_FALSE(q.queue.IsSaving());
    (void)PumpUntil([] { return false; }, 20); // the posted completion finds nothing left
    EXPECT_EQ(log.size(), 1u);
}

} // namespace
} // namespace nr::test
