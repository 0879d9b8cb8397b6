#include "foundation/time/TimeClock.h"

#include <chrono>

namespace nr
{

TimeClock::TimeClock(ITimeManager* ownerIn) : owner(ownerIn) {}

Time TimeClock::GetTime() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return time;
}

void TimeClock::SetTime(const Time& t)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        time = t;
        ++changeCount;
    }
    changed.notify_all();
}

Time TimeClock::AdvanceTime(const Time& t)
{
    Time result;
    {
        std::lock_guard<std::mutex> lock(mutex);
        time += t;
        ++changeCount;
        result = time;
    }
    changed.notify_all();
    return result;
}

bool TimeClock::WaitForChange(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto seen = changeCount;
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return changeCount != seen; });
}

} // namespace nr
