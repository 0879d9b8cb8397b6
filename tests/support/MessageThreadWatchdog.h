#pragma once

#include "DiskSleepMeter.h"
#include "ThreadClock.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <memory>

namespace nr::test
{

/** Measures how long the message thread goes without turning its loop: a timer on the message thread records
    the longest gap between two of its calls. Made, read and destroyed on the message thread; a test runs its
    step on the message thread and pumps the loop between steps, so a step that blocks shows as one gap.

    A gap counts the time the thread worked or waited (for a lock, the disk, the network), not the time it was
    ready to run but found no free CPU: on a machine whose cores are all busy with other processes that wait is
    the machine's, not the program's. The kernel counts it per thread (the run-queue delay of
    /proc/thread-self/schedstat); where that file is missing the gap is the whole wall-clock time.

    A test whose fault is work, not a wait for the disk, can leave out the disk's waits too (kWithoutDiskSleeps):
    then a sync of a small file that waits behind other processes' writes does not count either. */
class MessageThreadWatchdog : private juce::Timer
{
public:
    enum DiskSleeps
    {
        kWithDiskSleeps,
        kWithoutDiskSleeps
    };

    explicit MessageThreadWatchdog(int periodMs = 2, DiskSleeps diskSleeps = kWithDiskSleeps)
    {
        if (diskSleeps == kWithoutDiskSleeps)
            disk = std::make_unique<DiskSleepMeter>();
        Reset();
        startTimer(periodMs);
    }
    ~MessageThreadWatchdog() override { stopTimer(); }

    /** Forgets the gaps so far; the next gap is counted from now. */
    void Reset()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        lastQueued = NotCounted();
        longest = 0.0;
        longestWall = 0.0;
    }

    /** The longest gap in milliseconds since the last Reset, the one running now included, without the time the
        thread waited for a CPU (and for the disk, with kWithoutDiskSleeps). */
    double LongestGapMs() const
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        return std::max(longest, now - last - (NotCounted() - lastQueued));
    }
    /** The same in wall-clock time, the waits for a CPU included (a figure for reports). */
    double LongestWallGapMs() const { return std::max(longestWall, juce::Time::getMillisecondCounterHiRes() - last); }

private:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double queued = NotCounted();
        longest = std::max(longest, now - last - (queued - lastQueued));
        longestWall = std::max(longestWall, now - last);
        last = now;
        lastQueued = queued;
    }

    /** The time, so far, that gaps leave out. */
    double NotCounted() const { return QueuedForCpuMs() + (disk != nullptr ? disk->SleptMs() : 0.0); }

    std::unique_ptr<DiskSleepMeter> disk;
    double last = 0.0;
    double lastQueued = 0.0;
    double longest = 0.0;
    double longestWall = 0.0;
};

} // namespace nr::test
