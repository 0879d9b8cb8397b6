#include "LogOnLimits.h"

#include <algorithm>
#include <limits>

namespace nrserver
{

namespace
{
/** Addresses remembered per account as ones it logged on from. */
constexpr size_t kKnownAddresses = 16;
/** Addresses kept in a slowed account's line; past it the one that asked least recently leaves. */
constexpr size_t kMostWaiting = 1024;
/** Slowed accounts whose next check is long past are dropped when the table reaches this size. */
constexpr size_t kPruneAt = 10000;

std::string PairKey(const std::string& account, const std::string& address)
{
    return account + "\n" + address;
}

/** A wait in whole seconds, rounded up: at least 1. */
std::int64_t WholeSeconds(LogOnLimits::Clock::duration wait)
{
    return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
}
} // namespace

LogOnLimits::LogOnLimits(int max, std::int64_t windowSeconds, Clock::duration first, Clock::duration longest)
    : maxFailures(size_t(std::max(1, max))),
      firstInterval(std::max<Clock::duration>(first, std::chrono::milliseconds(1))),
      longestInterval(std::max(longest, firstInterval)),
      window(std::chrono::seconds(std::max<std::int64_t>(1, windowSeconds))), pairFailures(max, windowSeconds),
      addressFailures(int(std::min<std::int64_t>(std::numeric_limits<int>::max(),
                                                 std::int64_t(kAddressFailuresPerAccountLimit) * std::max(1, max))),
                      windowSeconds),
      accountFailures(std::numeric_limits<int>::max(), windowSeconds), tokenFailures(max, windowSeconds),
      tokenBusy(int(std::min<std::int64_t>(std::numeric_limits<int>::max(),
                                           std::int64_t(kAddressFailuresPerAccountLimit) * std::max(1, max))),
                windowSeconds)
{
}

LogOnLimits::Clock::duration LogOnLimits::Interval(size_t failures) const
{
    if (failures <= maxFailures)
        return Clock::duration::zero();
    const size_t doublings = (failures - maxFailures - 1) / maxFailures;
    auto interval = firstInterval;
    for (size_t i = 0; i < doublings && interval < longestInterval; ++i)
        interval *= 2;
    return std::min(interval, longestInterval);
}

std::string LogOnLimits::Choose(const std::string& account, const SlowedAccount& state, Clock::duration interval,
                                Clock::time_point now)
{
    // The fewest wrong passwords for this account in the window first: a device that has not guessed goes
    // before every guesser. Among equals the one whose last check is longest ago (none: first), whatever the
    // outcome of that check (its failure is counted only once its password hash is done); then the latest
    // to join, so that guessers that were waiting already cannot keep a newcomer behind them.
    const std::string* best = nullptr;
    size_t bestFailures = 0;
    const Waiting* bestWaiting = nullptr;
    const auto live = interval + 2 * std::chrono::seconds(kHoldSeconds);
    for (const auto& [address, waiting] : state.waiting)
    {
        if (now - waiting.lastAsked > live || waiting.lastAsked <= waiting.passedOver)
            continue; // stopped asking, or did not come for the check kept for it and has not asked since
        const size_t failures = pairFailures.Count(PairKey(account, address), now);
        const bool better =
            best == nullptr || failures < bestFailures ||
            (failures == bestFailures &&
             (waiting.lastChecked < bestWaiting->lastChecked ||
              (waiting.lastChecked == bestWaiting->lastChecked && waiting.joined > bestWaiting->joined)));
        if (better)
        {
            best = &address;
            bestFailures = failures;
            bestWaiting = &waiting;
        }
    }
    return best != nullptr ? *best : std::string();
}

std::int64_t LogOnLimits::Admit(const std::string& account, const std::string& address, Clock::time_point now,
                                const std::string& tokenId)
{
    // A device token of this account is taken from anywhere until the token itself has too many failures, or
    // the account's tokens too many busy answers.
    if (!tokenId.empty() && tokenFailures.WaitFor(tokenId, now) == 0 && tokenBusy.WaitFor(account, now) == 0)
        return 0;
    const auto refused =
        std::max(pairFailures.WaitFor(PairKey(account, address), now), addressFailures.WaitFor(address, now));
    if (refused > 0)
        return refused;
    const auto interval = Interval(accountFailures.Count(account, now));
    const std::lock_guard<std::mutex> lock(mutex);
    if (interval == Clock::duration::zero())
        return 0;
    if (const auto known = knownAddresses.find(account);
        known != knownAddresses.end() &&
        std::find(known->second.begin(), known->second.end(), address) != known->second.end())
        return 0;
    if (slowed.size() >= kPruneAt)
        for (auto it = slowed.begin(); it != slowed.end();)
            it = it->second.nextCheck + longestInterval < now && it->second.heldUntil < now ? slowed.erase(it)
                                                                                            : std::next(it);

    auto& state = slowed[account];
    // An address keeps its place in line (when it joined) while it comes and goes; one that has not asked
    // within the window is forgotten. This one joins, or asks again.
    for (auto it = state.waiting.begin(); it != state.waiting.end();)
        it = now - it->second.lastAsked > window ? state.waiting.erase(it) : std::next(it);
    auto [entry, joined] = state.waiting.try_emplace(address, Waiting{now, now, {}, {}});
    entry->second.lastAsked = now;
    if (joined && state.waiting.size() > kMostWaiting)
    {
        auto oldest = state.waiting.end();
        for (auto it = state.waiting.begin(); it != state.waiting.end(); ++it)
            if (it->first != address &&
                (oldest == state.waiting.end() || it->second.lastAsked < oldest->second.lastAsked))
                oldest = it;
        state.waiting.erase(oldest);
    }

    if (now < state.nextCheck)
        return WholeSeconds(state.nextCheck - now);
    // The check is open: kept for the address it is given to, until it comes back or its time is up.
    if (!state.heldFor.empty() && (now >= state.heldUntil || state.waiting.count(state.heldFor) == 0))
    {
        // It did not come in time: passed over until it asks again (this one, late, is asking now).
        if (const auto held = state.waiting.find(state.heldFor); held != state.waiting.end() && held != entry)
            held->second.passedOver = now;
        state.heldFor.clear();
    }
    if (state.heldFor.empty())
    {
        state.heldFor = Choose(account, state, interval, now);
        state.heldUntil = now + std::chrono::seconds(kHoldSeconds);
    }
    if (state.heldFor != address)
        return WholeSeconds(state.heldUntil - now);
    state.nextCheck = now + interval;
    entry->second.lastChecked = now;
    state.heldFor.clear();
    return 0;
}

void LogOnLimits::Failed(const std::string& account, const std::string& address, Clock::time_point now,
                         const std::string& tokenId)
{
    pairFailures.Record(PairKey(account, address), now);
    addressFailures.Record(address, now);
    accountFailures.Record(account, now);
    if (!tokenId.empty())
        tokenFailures.Record(tokenId, now);
}

void LogOnLimits::Busy(const std::string& account, const std::string& address, Clock::time_point now,
                       const std::string& tokenId)
{
    pairFailures.Record(PairKey(account, address), now);
    addressFailures.Record(address, now);
    if (!tokenId.empty())
        tokenBusy.Record(account, now);
}

bool LogOnLimits::Knows(const std::string& account, const std::string& address)
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto known = knownAddresses.find(account);
    return known != knownAddresses.end() &&
           std::find(known->second.begin(), known->second.end(), address) != known->second.end();
}

void LogOnLimits::Succeeded(const std::string& account, const std::string& address)
{
    pairFailures.Forget(PairKey(account, address));
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = slowed.find(account); it != slowed.end())
        it->second.waiting.erase(address);
    auto& known = knownAddresses[account];
    known.erase(std::remove(known.begin(), known.end(), address), known.end());
    known.push_back(address);
    if (known.size() > kKnownAddresses)
        known.pop_front();
}

} // namespace nrserver
