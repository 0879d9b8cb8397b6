#pragma once

#include "foundation/time/Time.h"

#include <condition_variable>
#include <mutex>

namespace nr
{

class ITimeManager;

/** One Time that one thread moves (the audio thread) and other threads read (screens drawing the play
    head). Every read and write is a whole copy under the clock's own mutex, so no reader sees the value of
    one format with the format byte of another. The mutex is held only for the copy and nothing is called
    under it; waiters on the condition variable are woken after it is released. */
class TimeClock
{
public:
    /** owner: the time manager that made the clock; kept for reference only. */
    explicit TimeClock(ITimeManager* owner);

    TimeClock(const TimeClock&) = delete;
    TimeClock& operator=(const TimeClock&) = delete;

    /** A copy of the time. Real-time safe apart from the short copy mutex. */
    Time GetTime() const;
    /** Takes t's value and format. Real-time safe apart from the short copy mutex. */
    void SetTime(const Time& t);
    /** Adds t's value when the clock holds samples or seconds (t's format is not consulted); a clock
        holding a musical position or no time does not move. Returns a copy of the result. Real-time safe
        apart from the short copy mutex. */
    Time AdvanceTime(const Time& t);

    /** Waits until the clock changes or the timeout (ms) passes; true when it changed. No part of the
        system has to wait on a clock; this serves tools and tests. */
    bool WaitForChange(int timeoutMs);

    ITimeManager* GetOwner() const { return owner; }

private:
    ITimeManager* owner;
    Time time;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t changeCount = 0;
};

} // namespace nr
