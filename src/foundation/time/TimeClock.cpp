#include "foundation/time/TimeClock.h"

#include <chrono>

namespace nr
{

TimeClock::TimeClock(ITimeManager* ownerIn) : owner(ownerIn) {}

Time TimeClock::GetTime() const
{
    return time.Load().ToTime();
}

void TimeClock::SetTime(const Time& t)
{
    (void)time.Store(Value(t));
    Changed();
}

Time TimeClock::AdvanceTime(const Time& t)
{
    Time result;
    const bool advanced = time.Update(
        [&](const Value& now)
        {
            result = now.ToTime();
            result += t;
            return Value(result);
        });
    if (!advanced)
        result = GetTime();
    Changed();
    return result;
}

void TimeClock::Changed()
{
    changeCount.fetch_add(1, std::memory_order_seq_cst);
    // Sequentially consistent with WaitForChange: either this sees the waiter, or the waiter sees the change.
    if (waiters.load(std::memory_order_seq_cst) == 0)
        return;
    {
        // Taken and left only so that a waiter between its check and its sleep cannot miss the wake-up.
        const std::lock_guard<std::mutex> lock(waitMutex);
    }
    changed.notify_all();
}

bool TimeClock::WaitForChange(int timeoutMs)
{
    waiters.fetch_add(1, std::memory_order_seq_cst);
    bool moved = false;
    {
        std::unique_lock<std::mutex> lock(waitMutex);
        const std::uint64_t seen = changeCount.load(std::memory_order_seq_cst);
        moved = changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return changeCount.load(std::memory_order_seq_cst) != seen; });
    }
    waiters.fetch_sub(1, std::memory_order_seq_cst);
    return moved;
}

} // namespace nr
