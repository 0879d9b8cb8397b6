#include "AttemptLimiter.h"

#include <algorithm>

namespace nrserver
{

namespace
{
/** Keys whose attempts have all left the window are dropped every this many calls, so that a stream of
    made-up names cannot grow the table without end. */
constexpr size_t kPruneEvery = 1000;
} // namespace

AttemptLimiter::AttemptLimiter(int max, std::int64_t windowSeconds)
    : maxAttempts(size_t(std::max(1, max))), window(std::chrono::seconds(std::max<std::int64_t>(1, windowSeconds)))
{
}

std::int64_t AttemptLimiter::TryAttempt(const std::vector<std::string>& keys, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (++callsSincePrune >= kPruneEvery)
        Prune(now);
    Clock::duration wait{0};
    for (const auto& key : keys)
    {
        auto& times = attempts[key];
        while (!times.empty() && now - times.front() >= window)
            times.pop_front();
        if (times.size() >= maxAttempts)
            wait = std::max(wait, times[times.size() - maxAttempts] + window - now);
    }
    if (wait > Clock::duration::zero())
        return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
    for (const auto& key : keys)
        attempts[key].push_back(now);
    return 0;
}

void AttemptLimiter::Forget(const std::string& key)
{
    const std::lock_guard<std::mutex> lock(mutex);
    attempts.erase(key);
}

void AttemptLimiter::Prune(Clock::time_point now)
{
    callsSincePrune = 0;
    for (auto it = attempts.begin(); it != attempts.end();)
    {
        if (it->second.empty() || now - it->second.back() >= window)
            it = attempts.erase(it);
        else
            ++it;
    }
}

} // namespace nrserver
