/*
 * Holds a deque of attempt times per key, in the order recorded. Current drops the times that have
 * left the window whenever a key is looked up, and Wait derives the remaining delay from what is
 * left. Current, Wait and Prune expect the caller to hold the mutex, which is not recursive.
 */
#include "AttemptLimiter.h"

#include <algorithm>

namespace nrserver
{

namespace
{
/** Keys whose attempts have all left the window are dropped every this many calls, so that a stream of
    made-up names cannot grow the table without end. */
constexpr size_t kPruneEvery = 1000;

/** A wait in whole seconds, rounded up: 0 only for none. */
std::int64_t SecondsOf(AttemptLimiter::Clock::duration wait)
{
    if (wait <= AttemptLimiter::Clock::duration::zero())
        return 0;
    // Rounding up means 1.2 s is told as 2, so a client returning then is not early.
    return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
}
} // namespace

// Both values are raised to at least 1; with a limit of 0, Wait would index past the deque's end.
AttemptLimiter::AttemptLimiter(int max, std::int64_t windowSeconds)
    : maxAttempts(size_t(std::max(1, max))), window(std::chrono::seconds(std::max<std::int64_t>(1, windowSeconds)))
{
}

std::deque<AttemptLimiter::Clock::time_point>& AttemptLimiter::Current(const std::string& key, Clock::time_point now)
{
    // Prunes before the reference below is taken, since pruning may erase this very key's entry.
    if (++callsSincePrune >= kPruneEvery)
        Prune(now);
    auto& times = attempts[key];
    while (!times.empty() && now - times.front() >= window)
        times.pop_front();
    return times;
}

AttemptLimiter::Clock::duration AttemptLimiter::Wait(const std::string& key, Clock::time_point now)
{
    const auto& times = Current(key, now);
    if (times.size() < maxAttempts)
        return Clock::duration::zero();
    // Record can exceed the limit: with a limit of 3 and 5 times, index 2 must expire to leave
    // two.
    return times[times.size() - maxAttempts] + window - now;
}

std::int64_t AttemptLimiter::TryAttempt(const std::vector<std::string>& keys, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex);
    Clock::duration wait{0};
    // The longest wait decides, and nothing is recorded until all keys pass.
    for (const auto& key : keys)
        wait = std::max(wait, Wait(key, now));
    if (wait > Clock::duration::zero())
        return SecondsOf(wait);
    for (const auto& key : keys)
        attempts[key].push_back(now);
    return 0;
}

std::int64_t AttemptLimiter::WaitFor(const std::string& key, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return SecondsOf(Wait(key, now));
}

void AttemptLimiter::Record(const std::string& key, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex);
    Current(key, now).push_back(now);
}

size_t AttemptLimiter::Count(const std::string& key, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return Current(key, now).size();
}

void AttemptLimiter::Withdraw(const std::string& key, Clock::time_point at)
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = attempts.find(key);
    if (it == attempts.end())
        return;
    auto& times = it->second;
    // Searches from the newest and removes one match only, so an equal time stays counted.
    const auto found = std::find(times.rbegin(), times.rend(), at);
    if (found != times.rend())
        times.erase(std::next(found).base());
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
        // The last time is the newest, so its expiry covers the rest; empty deques come from
        // look-ups that recorded nothing.
        if (it->second.empty() || now - it->second.back() >= window)
            it = attempts.erase(it);
        else
            ++it;
    }
}

} // namespace nrserver
