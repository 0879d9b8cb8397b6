/*
 * Exercises named, owned and bulk background jobs by holding one job at a gate while the test
 * thread inspects the rest. The usual path is to start a gated job, wait for its entered flag,
 * check the state of the other jobs, then open the gate or cancel and wait for the end. The job
 * bodies capture test locals by reference, so they have to end before those locals go away. Flags
 * and counters that job and test threads share while jobs run are atomic.
 */
#include "foundation/basics/BackgroundJobs.h"
#include "ThreadClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nr
{
namespace
{

// A job that runs until released, reporting its progress first.
struct Gate
{
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    // Progress is stored before entered is raised, so a test that has seen entered can rely on
    // reading 0.25. The loop also ends on ShouldStop, which lets the cancelling tests finish
    // without ever opening the gate.
    void Wait(BackgroundJob& job)
    {
        job.SetProgress(0.25);
        entered = true;
        while (!open.load() && !job.ShouldStop())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Polls up to 5000 times with a sleep of at least 1 ms, so a job that never starts fails the test
// after some five seconds instead of hanging it. The final load decides the result.
bool WaitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 5000 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

TEST(BackgroundJobsTest, NamedJobsAreListedWithOwnerAndProgressUntilTheyEnd)
{
    BackgroundJobs jobs("test", 1);
    // Owners are told apart by address alone; the values of these ints play no part.
    int ownerA = 0, ownerB = 0;
    Gate gate;
    auto first = jobs.Start("Bounce", &ownerA, [&](BackgroundJob& job) { gate.Wait(job); });
    std::atomic<bool> secondRan{false};
    auto second = jobs.Start("Merge", &ownerB, [&](BackgroundJob&) { secondRan = true; });
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitFor(gate.entered));

    const auto list = jobs.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Bounce");
    EXPECT_EQ(list[0].owner, &ownerA);
    EXPECT_TRUE(list[0].running);
    EXPECT_DOUBLE_EQ(list[0].progress, 0.25);
    EXPECT_EQ(list[1].name, "Merge");
    EXPECT_FALSE(list[1].running);
    EXPECT_LT(list[1].progress, 0.0); // not known before it runs
    EXPECT_EQ(jobs.Count("Bounce"), 1);
    EXPECT_EQ(jobs.Count("Bounce", &ownerB), 0);

    gate.open = true;
    ASSERT_TRUE(jobs.WaitUntilIdle(5000));
    EXPECT_TRUE(secondRan.load());
    EXPECT_TRUE(first->IsFinished());
    EXPECT_TRUE(jobs.List().empty());
}

TEST(BackgroundJobsTest, CancellingAnOwnerDropsItsQueuedJobsAndStopsItsRunningOneOnly)
{
    BackgroundJobs jobs("test", 1);
    int ownerA = 0, ownerB = 0;
    Gate gate;
    auto running = jobs.Start("a", &ownerA, [&](BackgroundJob& job) { gate.Wait(job); });
    // The two queued jobs add different amounts, so the sum tells which ran: 1 is only A's, 10
    // only B's, 11 both.
    std::atomic<int> ran{0};
    auto queuedA = jobs.Start("a", &ownerA, [&](BackgroundJob&) { ++ran; });
    auto queuedB = jobs.Start("b", &ownerB, [&](BackgroundJob&) { ran += 10; });
    ASSERT_TRUE(WaitFor(gate.entered));

    // Cancelled from another thread, as a screen's owner going away would.
    int cancelled = 0;
    std::thread canceller([&] { cancelled = jobs.CancelOwner(&ownerA); });
    canceller.join();
    // Two counts the job held at the gate as well as the queued one.
    EXPECT_EQ(cancelled, 2);
    EXPECT_TRUE(queuedA->IsFinished()); // dropped: never ran
    ASSERT_TRUE(jobs.WaitForOwner(&ownerA, 5000));
    EXPECT_TRUE(running->IsCancelled());
    ASSERT_TRUE(jobs.WaitUntilIdle(5000));
    EXPECT_EQ(ran.load(), 10); // only the other owner's job ran
    EXPECT_FALSE(queuedB->IsCancelled());
}

TEST(BackgroundJobsTest, BulkJobsRunInTurnBelowTheNormalPriorityWithoutHoldingUpTheOthers)
{
    BackgroundJobs jobs("test", 1);
    Gate gate;
    std::atomic<int> firstNice{0}, otherNice{0};
    std::atomic<bool> secondRan{false}, secondAfterFirst{false};
    auto first = jobs.StartBulk("refresh", nullptr,
                                [&](BackgroundJob& job)
                                {
                                    firstNice = test::ThreadNiceness();
                                    gate.Wait(job);
                                });
    auto second = jobs.StartBulk("whole list", nullptr,
                                 [&](BackgroundJob&)
                                 {
                                     // Sampled inside the second job, because after WaitUntilIdle
                                     // the first would be finished whatever the order had been.
                                     secondAfterFirst = first->IsFinished();
                                     secondRan = true;
                                 });
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitFor(gate.entered));
    // A job that is not bulk runs at once beside the held bulk job, at the normal priority.
    auto other = jobs.Start("query", nullptr, [&](BackgroundJob&) { otherNice = test::ThreadNiceness(); });
    ASSERT_NE(other, nullptr);
    // The gate is still closed here, so this returning in time shows that the held bulk job does
    // not use up the one ordinary slot.
    ASSERT_TRUE(jobs.Wait(*other, 5000));
    EXPECT_FALSE(secondRan.load()); // bulk jobs run one after the other
    // The held bulk job and the queued one: Pending includes a job that is already running.
    EXPECT_EQ(jobs.Pending(), 2);
    EXPECT_EQ(otherNice.load(), test::ThreadNiceness());
#if defined(__linux__)
    // Linux niceness ends at 19, so from there a bulk job could not show a greater value.
    if (otherNice.load() < 19) // not already the lowest
        EXPECT_GT(firstNice.load(), otherNice.load());
#endif
    gate.open = true;
    ASSERT_TRUE(jobs.WaitUntilIdle(5000));
    EXPECT_TRUE(secondRan.load());
    EXPECT_TRUE(secondAfterFirst.load());
}

TEST(BackgroundJobsTest, WorkDeepInAJobFindsItsJob)
{
    BackgroundJobs jobs("test", 2);
    EXPECT_EQ(BackgroundJob::Current(), nullptr); // not a job's thread
    Gate gate;
    std::atomic<BackgroundJob*> seen{nullptr};
    auto job = jobs.Start("deep", nullptr,
                          [&](BackgroundJob& self)
                          {
                              // Stored before the gate raises entered, so the test reads the
                              // pointer only once it is set.
                              seen = BackgroundJob::Current();
                              gate.Wait(self);
                          });
    ASSERT_TRUE(WaitFor(gate.entered));
    EXPECT_EQ(seen.load(), job.get());
    gate.open = true;
    ASSERT_TRUE(jobs.Wait(*job, 5000));
    EXPECT_EQ(BackgroundJob::Current(), nullptr);
}

TEST(BackgroundJobsTest, AJobKeptAfterItsJobsAreGoneSaysStopAndStartsNothingNew)
{
    std::shared_ptr<BackgroundJob> kept;
    {
        BackgroundJobs jobs("test", 2);
        Gate gate;
        kept = jobs.Start("long", nullptr, [&](BackgroundJob& job) { gate.Wait(job); });
        ASSERT_TRUE(WaitFor(gate.entered));
        ASSERT_TRUE(jobs.CancelAndJoin(5000)); // the gate sees ShouldStop and returns
        // After CancelAndJoin a refused start shows as null from the named form and as false from
        // the unnamed one.
        EXPECT_EQ(jobs.Start("late", nullptr, [](BackgroundJob&) {}), nullptr);
        EXPECT_FALSE(jobs.Start([] {}));
    }
    EXPECT_TRUE(kept->ShouldStop());
    EXPECT_TRUE(kept->IsFinished());
}

} // namespace
} // namespace nr
