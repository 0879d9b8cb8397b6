/*
 * Checks what happens when listeners are removed while a notification walk over them is running.
 * The first two tests hand add, remove and walk callables to one shared check, with probes that
 * report their index to a log; one covers the array itself, the other the time manager. The last
 * test blocks a walk on a second thread and removes a listener from the test thread.
 */
#include "ListenerWalkCheck.h"

#include "foundation/basics/RealtimeListenerArray.h"
#include "foundation/time/TimeManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nr
{
namespace
{

using test::ExpectRemovalDuringWalkIsSafe;
using test::ListenerWalkLog;

struct PlainProbe
{
    PlainProbe(ListenerWalkLog* l, int i) : log(l), index(i) {}
    void Notify() { log->Called(index); }
    ListenerWalkLog* log;
    int index;
};

TEST(ListenerWalk, RealtimeArrayCallsEachRemainingListenerOnce)
{
    RealtimeListenerArray<PlainProbe, 8> list;
    ExpectRemovalDuringWalkIsSafe<PlainProbe>([&](PlainProbe* p) { list.Add(p); },
                                              [&](PlainProbe* p) { list.Remove(p); },
                                              [&] { list.CallReverse([](PlainProbe* p) { p->Notify(); }); });
}

struct TimeProbe : ITimeManager::Listener
{
    TimeProbe(ListenerWalkLog* l, int i) : log(l), index(i) {}
    void TimeInfoChanged(const TimeInfo&) override { log->Called(index); }
    void OnTick(const Time&, const Time&, const Time&) override {}
    ListenerWalkLog* log;
    int index;
};

TEST(ListenerWalk, TimeManagerCallsEachRemainingListenerOnce)
{
    TimeManager timeManager;
    ExpectRemovalDuringWalkIsSafe<TimeProbe>([&](TimeProbe* p) { (void)timeManager.AddListener(p); },
                                             [&](TimeProbe* p) { (void)timeManager.RemoveListener(p); },
                                             [&] { timeManager.SetCurrentTimeSignature(TimeSignature()); });
}

struct BlockingProbe
{
    void Notify()
    {
        calls.fetch_add(1);
        if (block)
        {
            entered = true;
            (void)test::WaitUntil([this] { return release.load(); }, std::chrono::seconds(20));
        }
    }
    // Set before the walker thread starts and not written after that, so unlike the other fields
    // it needs no atomic.
    bool block = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
};

TEST(ListenerWalk, RemoveGivesUpOnAWalkThatNeverEndsAfterItsLimit)
{
    // A listener that blocks holds its walk open. Removing another listener meanwhile returns false after the
    // limit (it must not hang), and the removed listener is not called when the walk goes on.
    RealtimeListenerArray<BlockingProbe, 4> list;
    BlockingProbe stuck;
    stuck.block = true;
    BlockingProbe other;
    ASSERT_TRUE(list.Add(&other));
    ASSERT_TRUE(list.Add(&stuck)); // walked first
    std::thread walker([&] { list.CallReverse([](BlockingProbe* p) { p->Notify(); }); });
    // The walker must be inside stuck before the removal starts; otherwise Remove could find no
    // walk open and return true.
    ASSERT_TRUE(test::WaitUntil([&] { return stuck.entered.load(); }));

    using Clock = std::chrono::steady_clock;
    const auto before = Clock::now();
    EXPECT_FALSE(list.Remove(&other));
    const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    EXPECT_GE(waitedMs, list.kRemoveWaitLimitMs);
    // The 4000 ms on top leave room for a slow or busy machine.
    EXPECT_LT(waitedMs, list.kRemoveWaitLimitMs + 4000);
    // False means only that the wait ran out: the listener is already out of the list.
    EXPECT_FALSE(list.Contains(&other));

    // Has to come before the join, or the walker would stay in Notify until its own 20-second wait
    // ends.
    stuck.release = true;
    walker.join();
    EXPECT_EQ(other.calls.load(), 0);
    // With no walk running, a removal returns at once.
    EXPECT_TRUE(list.Remove(&stuck));
    EXPECT_EQ(list.Size(), 0);
}

} // namespace
} // namespace nr
