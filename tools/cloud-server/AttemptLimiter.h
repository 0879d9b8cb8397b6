#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nrserver
{

/** Counts attempts per key (an address, an account name) in a sliding window and refuses more than the
    allowed number in it. Thread-safe. */
class AttemptLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    AttemptLimiter(int maxAttempts, std::int64_t windowSeconds);

    /** When every key is below its limit, records one attempt for each and returns 0; otherwise records
        nothing and returns the seconds until all of them allow one again (at least 1). */
    std::int64_t TryAttempt(const std::vector<std::string>& keys, Clock::time_point now = Clock::now());
    /** Forgets the attempts of a key (an account that logged on successfully). */
    void Forget(const std::string& key);

private:
    void Prune(Clock::time_point now);

    const size_t maxAttempts;
    const Clock::duration window;
    std::mutex mutex;
    std::map<std::string, std::deque<Clock::time_point>> attempts;
    size_t callsSincePrune = 0;
};

} // namespace nrserver
