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
    /** The seconds until the key is below its limit again; 0 when it is now. Records nothing. */
    std::int64_t WaitFor(const std::string& key, Clock::time_point now = Clock::now());
    /** Records one attempt for the key, whatever its count. */
    void Record(const std::string& key, Clock::time_point now = Clock::now());
    /** The attempts of the key within the window. */
    size_t Count(const std::string& key, Clock::time_point now = Clock::now());
    /** Takes back the attempt of the key recorded at that time (by TryAttempt or Record), when it is still
        counted. */
    void Withdraw(const std::string& key, Clock::time_point at);
    /** Forgets the attempts of a key. */
    void Forget(const std::string& key);

private:
    void Prune(Clock::time_point now);
    /** The key's attempts within the window; under the lock. */
    std::deque<Clock::time_point>& Current(const std::string& key, Clock::time_point now);
    /** Under the lock: the time until the key is below its limit. */
    Clock::duration Wait(const std::string& key, Clock::time_point now);

    const size_t maxAttempts;
    const Clock::duration window;
    std::mutex mutex;
    std::map<std::string, std::deque<Clock::time_point>> attempts;
    size_t callsSincePrune = 0;
};

} // namespace nrserver
