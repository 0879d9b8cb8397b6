#pragma once

#include "foundation/basics/SnapshotCell.h"
#include "foundation/time/Time.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nr
{

class ITimeManager;

/** One Time that one thread moves (the audio thread) and other threads read (screens drawing the play
    head) or set (a locate). Every read and write is a whole copy, so no reader sees the value of one format
    with the format byte of another, and none of them locks or waits: the time lives in a snapshot cell,
    and an advance is one read-change-store that a concurrent set is never lost in (the advance is then made
    on the set time). */
class TimeClock
{
public:
    /** owner: the time manager that made the clock; kept for reference only. */
    explicit TimeClock(ITimeManager* owner);

    TimeClock(const TimeClock&) = delete;
    TimeClock& operator=(const TimeClock&) = delete;

    /** A copy of the time. Any thread; real-time safe. */
    Time GetTime() const;
    /** Takes t's value and format. Any thread; real-time safe. */
    void SetTime(const Time& t);
    /** Adds t's value when the clock holds samples or seconds (t's format is not consulted); a clock
        holding a musical position or no time does not move. Returns a copy of the result. Any thread;
        real-time safe. */
    Time AdvanceTime(const Time& t);

    /** Waits until the clock changes or the timeout (ms) passes; true when it changed. No part of the
        system has to wait on a clock; this serves tools and tests. A change wakes a waiter through a mutex
        that is touched only while somebody waits. */
    bool WaitForChange(int timeoutMs);

    ITimeManager* GetOwner() const { return owner; }

private:
    /** A Time as two plain words, so that it fits a snapshot cell. */
    struct Value
    {
        double value;
        std::uint64_t format;

        // No member initialisers: the cell needs the type default-constructible inside the unfinished class.
        Value() : value(0.0), format(kTimeFormat_Samples) {}
        explicit Value(const Time& t) : value(t.float64()), format(t.GetFormat()) {}
        Time ToTime() const { return Time::FromValue(value, TimeFormat(format)); }
    };

    void Changed();

    ITimeManager* owner;
    SnapshotCell<Value> time;
    std::atomic<std::uint64_t> changeCount{0};
    std::atomic<int> waiters{0};
    std::mutex waitMutex;
    std::condition_variable changed;
};

} // namespace nr
