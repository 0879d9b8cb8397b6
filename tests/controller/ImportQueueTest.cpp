// The import and conversion queue: file work in jobs, results handed back on the message thread in the order
// asked for, the files they make reserved until they end, and one wait screen for all of them.
#include "controller/ImportQueue.h"
#include "ControllerTestSupport.h"
#include "controller/IdeaLocks.h"
#include "engine/TakeJournal.h"
#include "engine/clips/PeakFile.h"

namespace nr::test
{
namespace
{

/** A queue on its own job list whose owner records what it was asked; posted calls are dropped once the
    fixture is gone. */
struct Queue
{
    ~Queue()
    {
        *alive = false;
        (void)jobs.CancelAndJoin(20000);
    }

    SettingsOpenForTest settings;
    BackgroundJobs jobs{"ImportQueueTest", 2};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::string> placed; // destination file names, in the order placed
    std::vector<Result> codes;
    int shown = 0;
    int hidden = 0;
    ImportQueue queue{jobs, ImportQueue::Hooks{[this](PendingImport& import)
                                               {
                                                   placed.push_back(import.destination.getFileName().toStdString());
                                                   codes.push_back(import.converted);
                                               },
                                               [this] { ++shown; }, [this] { ++hidden; },
                                               [this](std::function<void()> call)
                                               {
                                                   juce::MessageManager::callAsync(
                                                       [a = alive, call]
                                                       {
                                                           if (a->load())
                                                               call();
                                                       });
                                               }}};
};

TEST(ImportQueue, ImportsOfOneNameGetDistinctReservedFilesAndArePlacedInTheOrderAsked)
{
    TempFolder sources, folder;
    ASSERT_TRUE((folder / "take.flac").replaceWithText("on the disk already"));
    const auto longer = WriteSineWav(sources / "take.wav", 2.0);
    ASSERT_TRUE(sources.Get().getChildFile("b").createDirectory());
    const juce::File shorter = WriteSineWav(sources.Get().getChildFile("b").getChildFile("take.wav"), 0.1);
    Engine engine;
    Queue q;
    const juce::Uuid idea;

    ASSERT_EQ(q.queue.StartImport(engine, idea, 0, 0, longer, folder.Get()), kResult_Success);
    ASSERT_EQ(q.queue.StartImport(engine, idea, 1, 0, shorter, folder.Get()), kResult_Success);
    const auto& reserved = q.queue.GetReservedFiles();
    EXPECT_EQ(reserved, (std::set<juce::String>{(folder / "take (2).flac").getFullPathName(),
                                                (folder / "take (3).flac").getFullPathName()}));
    // A conversion asked for meanwhile gets neither of their names.
    EXPECT_EQ(q.queue.ReserveConvertedFileName(folder.Get(), longer), folder / "take (4).flac");
    EXPECT_TRUE(IdeaLocks::IsBeingWritten(idea)); // nothing opens the idea anew while they write into it

    ASSERT_TRUE(q.queue.Wait(20000));
    EXPECT_FALSE(IdeaLocks::IsBeingWritten(idea));
    for (const char* name : {"take (2).flac", "take (3).flac"})
    {
        // Marked as imports that ended: an opening that finds them unnamed may remove them.
        TakeJournal journal;
        ASSERT_TRUE(TakeJournal::Read(TakeJournal::For(folder / name), journal)) << name;
        EXPECT_TRUE(journal.imported && journal.importEnded) << name;
    }
    EXPECT_EQ(q.placed, (std::vector<std::string>{"take (2).flac", "take (3).flac"}));
    EXPECT_EQ(q.codes, (std::vector<Result>{kResult_Success, kResult_Success}));
    EXPECT_TRUE(GetPeakFile(folder / "take (2).flac").existsAsFile()); // placing reads nothing of the audio
    EXPECT_EQ(reserved, (std::set<juce::String>{(folder / "take (4).flac").getFullPathName()}));
    PumpPending(); // the jobs' posted completions find nothing left to place
    EXPECT_EQ(q.placed.size(), 2u);
}

TEST(ImportQueue, OneWaitScreenShowsWhileConversionsRunAndHidesAfterTheLast)
{
    TempFolder folder;
    Queue q;
    std::atomic<int> released{0}; // conversions let finish, in the order started
    std::atomic<int> started{0};
    std::vector<Result> done;
    const auto work = [&](BackgroundJob&)
    {
        const int mine = started++;
        (void)WaitUntil([&] { return released.load() > mine; });
        return kResult_Success;
    };
    const juce::File takeA = folder / "a.wav", takeB = folder / "b.wav";
    const juce::File outA = folder / "a.flac", outB = folder / "b.flac";
    q.queue.StartConversion(takeA, outA, work,
                            [&](Result r)
                            {
                                done.push_back(r);
                                q.queue.ConversionFinished(takeA, outA);
                            });
    q.queue.StartConversion(takeB, outB, work,
                            [&](Result r)
                            {
                                done.push_back(r);
                                q.queue.ConversionFinished(takeB, outB);
                            });
    EXPECT_EQ(q.shown, 1); // at once, and once
    EXPECT_EQ(q.queue.GetTakesConverting(), (std::set<juce::String>{takeA.getFullPathName(), takeB.getFullPathName()}));
    EXPECT_EQ(q.queue.GetReservedFiles().count(outB.getFullPathName()), 1u);

    ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; }));
    released = 1;
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 1; }));
    EXPECT_EQ(q.hidden, 0); // the other still runs
    released = 2;
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 2; }));
    EXPECT_EQ(done, (std::vector<Result>{kResult_Success, kResult_Success}));
    EXPECT_EQ(q.hidden, 1);
    EXPECT_TRUE(q.queue.GetTakesConverting().empty());
    EXPECT_TRUE(q.queue.GetReservedFiles().empty());
    EXPECT_EQ(q.shown, 1);
}

TEST(ImportQueue, OnceTheJobsEndNothingStartsAndNothingStaysReserved)
{
    TempFolder folder;
    const auto source = WriteSineWav(folder / "take.wav", 0.1);
    Engine engine;
    Queue q;
    ASSERT_TRUE(q.jobs.CancelAndJoin(20000));

    EXPECT_EQ(q.queue.StartImport(engine, juce::Uuid(), 0, 0, source, folder.Get()), kResult_State);
    std::vector<Result> done;
    q.queue.StartConversion(
        source, folder / "converted.flac", [](BackgroundJob&) { return kResult_Success; },
        [&](Result r)
        {
            done.push_back(r);
            q.queue.ConversionFinished(source, folder / "converted.flac");
        });
    EXPECT_EQ(done, (std::vector<Result>{kResult_Incomplete})); // here, before the call returned
    EXPECT_TRUE(q.queue.GetReservedFiles().empty());
    EXPECT_TRUE(q.queue.GetTakesConverting().empty());
    EXPECT_EQ(q.shown, q.hidden);
    EXPECT_TRUE(q.queue.Wait(0));
    EXPECT_TRUE(q.placed.empty());
}

TEST(ImportQueue, APipeIsNeverOpenedAndItsImportEndsAtOnceWithNothingMade)
{
    // The check runs in the job too: a path that named a file when the import was asked for may name a pipe
    // by the time the job reads it.
    TempFolder sources, folder;
    Engine engine;
    Queue q;
    NamedPipe pipe(sources / "x.wav"); // after the queue: a reader stuck in it is let go before the jobs end
    ASSERT_TRUE(pipe.Made());

    ASSERT_EQ(q.queue.StartImport(engine, juce::Uuid(), 0, 0, sources / "x.wav", folder.Get()), kResult_Success);
    EXPECT_TRUE(q.queue.Wait(5000)); // not held in an open that waits for a writer
    ASSERT_EQ(q.codes.size(), 1u);
    EXPECT_NE(q.codes[0], kResult_Success);
    EXPECT_TRUE(folder.Get().findChildFiles(juce::File::findFilesAndDirectories, false, "*").isEmpty());
    EXPECT_TRUE(q.queue.GetReservedFiles().empty());
}

TEST(ImportQueue, CancellingHidesTheWaitScreenAtOnceAndPlacesNothingOfWhatWasUnderWay)
{
    TempFolder sources, folder;
    const auto source = WriteSineWav(sources / "song.wav", 0.5);
    Engine engine;
    Queue q;
    // A conversion that runs until it sees its cancel (or a bound), then reports as a stopped one does.
    std::atomic<bool> converting{false};
    const auto work = [&](BackgroundJob& job)
    {
        converting = true;
        (void)WaitUntil([&] { return job.ShouldStop(); }, std::chrono::seconds(20));
        return job.ShouldStop() ? kResult_Incomplete : kResult_Success;
    };
    const juce::File take = folder / "take.wav", converted = folder / "take.flac";
    std::vector<std::pair<Result, bool>> done; // the code, and whether the user stopped it
    q.queue.StartConversion(take, converted, work,
                            [&](Result r)
                            {
                                done.emplace_back(r, q.queue.WasCancelled(take));
                                q.queue.ConversionFinished(take, converted);
                            });
    ASSERT_EQ(q.queue.StartImport(engine, juce::Uuid(), 1, 0, source, folder.Get()), kResult_Success);
    ASSERT_TRUE(WaitUntil([&] { return converting.load(); }));
    EXPECT_EQ(q.shown, 1);

    q.queue.CancelAll();
    EXPECT_EQ(q.hidden, 1); // at once, before any job has returned
    ASSERT_TRUE(q.queue.Wait(20000));
    ASSERT_TRUE(PumpUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, (std::vector<std::pair<Result, bool>>{{kResult_Incomplete, true}}));
    EXPECT_TRUE(q.placed.empty());
    EXPECT_TRUE(q.queue.GetReservedFiles().empty());
    EXPECT_TRUE(q.queue.GetTakesConverting().empty());
    // Nothing of the import is left: no file, no peaks, no mark.
    EXPECT_TRUE(folder.Get().findChildFiles(juce::File::findFiles, false, "*").isEmpty());
    EXPECT_EQ(q.hidden, 1);
    EXPECT_EQ(q.shown, 1);

    // The queue goes on: a later import is placed and shows the wait screen again only if it runs long.
    ASSERT_EQ(q.queue.StartImport(engine, juce::Uuid(), 1, 0, source, folder.Get()), kResult_Success);
    ASSERT_TRUE(q.queue.Wait(20000));
    EXPECT_EQ(q.placed, (std::vector<std::string>{"song.flac"}));
}

} // namespace
} // namespace nr::test
