#pragma once

#include "DiskSleepMeter.h"
#include "ThreadClock.h"

#include <juce_events/juce_events.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nr::test
{

/** Measures how long the message thread goes without turning its loop: how long a message posted to it waits
    until the thread handles it. A thread of the watchdog posts one every period while none waits, and Reset posts
    one from the message thread itself; the longest wait is the longest gap. Made, read and destroyed on the
    message thread; a test runs its step on the message thread and pumps the loop between steps, so a step that
    blocks shows as one gap.

    A gap runs from a message's posting (or from the last Reset, if that came later), not from the handling of the
    message before it: when the posting thread itself finds no free CPU for a while, the message thread, idle
    meanwhile with nothing to handle, is not charged for that. (The time between two calls of a framework timer
    counted it: on a machine whose cores were all busy, the timer's own thread was seen to wait 100-200 ms for a
    CPU while the message thread slept in its loop.) The Reset's own message is answered by the thread's next turn
    whatever the posting thread does, so a step run right after a Reset is measured in full.

    A gap counts the time the thread worked or waited (for a lock, the disk, the network), not the time it was
    ready to run but found no free CPU: on a machine whose cores are all busy with other processes that wait is
    the machine's, not the program's. The kernel counts it per thread (the run-queue delay of the thread's
    schedstat file under /proc); where that file is missing the gap is the whole wall-clock time.

    A test whose fault is work, not a wait for the disk, can leave out the disk's waits too (kWithoutDiskSleeps):
    then a sync of a small file that waits behind other processes' writes does not count either. */
class MessageThreadWatchdog
{
public:
    enum DiskSleeps
    {
        kWithDiskSleeps,
        kWithoutDiskSleeps
    };

    explicit MessageThreadWatchdog(int periodMs = 2, DiskSleeps diskSleeps = kWithDiskSleeps)
        : state(std::make_shared<State>(diskSleeps))
    {
        Reset();
        poster = std::thread([watched = state, periodMs] { watched->PostEvery(periodMs); });
    }
    ~MessageThreadWatchdog()
    {
        state->Stop();
        poster.join();
    }
    MessageThreadWatchdog(const MessageThreadWatchdog&) = delete;
    MessageThreadWatchdog& operator=(const MessageThreadWatchdog&) = delete;

    /** Forgets the gaps so far; the next gap is counted from now. */
    void Reset() { state->Reset(); }

    /** The longest gap in milliseconds since the last Reset, the one running now included, without the time the
        thread waited for a CPU (and for the disk, with kWithoutDiskSleeps). */
    double LongestGapMs() const { return state->Longest(false); }
    /** The same in wall-clock time, the waits for a CPU included (a figure for reports). */
    double LongestWallGapMs() const { return state->Longest(true); }

private:
    /** Shared with the messages in flight, which may be handled after the watchdog has gone. */
    class State : public std::enable_shared_from_this<State>
    {
    public:
        explicit State(DiskSleeps diskSleeps)
            : schedstat("/proc/self/task/" + std::to_string(long(::syscall(SYS_gettid))) + "/schedstat")
        {
            if (diskSleeps == kWithoutDiskSleeps)
                disk = std::make_unique<DiskSleepMeter>(); // measures the thread that makes it: the message thread
        }

        void Reset()
        {
            std::lock_guard<std::mutex> lock(mutex);
            resetAt = Now();
            resetNotCounted = NotCounted();
            longest = 0.0;
            longestWall = 0.0;
            SendLocked();
        }

        /** The posting thread's loop: a message every period while none waits, until Stop. */
        void PostEvery(int periodMs)
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopped)
            {
                wake.wait_for(lock, std::chrono::milliseconds(periodMs));
                if (!stopped && waiting.empty())
                    SendLocked();
            }
        }

        void Stop()
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
            disk.reset();
            wake.notify_all();
        }

        double Longest(bool wall) const
        {
            std::lock_guard<std::mutex> lock(mutex);
            const Gap running = waiting.empty() ? Gap{} : GapOf(waiting.front(), Now(), NotCounted());
            return wall ? std::max(longestWall, running.wall) : std::max(longest, running.counted);
        }

    private:
        struct Sent
        {
            std::uint64_t number;
            double at;
            double notCounted;
        };
        struct Gap
        {
            double counted = 0.0;
            double wall = 0.0;
        };

        static double Now() { return juce::Time::getMillisecondCounterHiRes(); }

        /** The time, so far, that gaps leave out. */
        double NotCounted() const
        {
            return QueuedForCpuMs(schedstat.c_str()) + (disk != nullptr ? disk->SleptMs() : 0.0);
        }

        Gap GapOf(const Sent& sent, double now, double notCounted) const
        {
            const bool sinceReset = sent.at < resetAt;
            const double from = sinceReset ? resetAt : sent.at;
            const double notCountedFrom = sinceReset ? resetNotCounted : sent.notCounted;
            return {now - from - (notCounted - notCountedFrom), now - from};
        }

        void SendLocked()
        {
            const std::uint64_t number = ++lastNumber;
            waiting.push_back({number, Now(), NotCounted()});
            const bool posted =
                juce::MessageManager::callAsync([self = shared_from_this(), number] { self->Answer(number); });
            if (!posted)
                waiting.pop_back();
        }

        /** On the message thread: the message numbered so was handled, and with it every one sent before. */
        void Answer(std::uint64_t number)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped || waiting.empty() || waiting.front().number > number)
                return;
            const Gap gap = GapOf(waiting.front(), Now(), NotCounted());
            longest = std::max(longest, gap.counted);
            longestWall = std::max(longestWall, gap.wall);
            while (!waiting.empty() && waiting.front().number <= number)
                waiting.pop_front();
        }

        const std::string schedstat; // the message thread's
        std::unique_ptr<DiskSleepMeter> disk;
        mutable std::mutex mutex;
        std::condition_variable wake;
        bool stopped = false;
        std::deque<Sent> waiting;
        std::uint64_t lastNumber = 0;
        double resetAt = 0.0;
        double resetNotCounted = 0.0;
        double longest = 0.0;
        double longestWall = 0.0;
    };

    std::shared_ptr<State> state;
    std::thread poster;
};

} // namespace nr::test
