#include "LogOnLimits.h"

#include <algorithm>
#include <limits>

namespace nrserver
{

namespace
{
/** Addresses remembered per account as ones it logged on from. */
constexpr size_t kKnownAddresses = 16;
constexpr auto kFirstInterval = std::chrono::seconds(1);
constexpr auto kLongestInterval = std::chrono::seconds(60);
/** Slowed accounts whose next check is long past are dropped when the table reaches this size. */
constexpr size_t kPruneAt = 10000;

std::string PairKey(const std::string& account, const std::string& address)
{
    return account + "\n" + address;
}
} // namespace

LogOnLimits::LogOnLimits(int max, std::int64_t windowSeconds)
    : maxFailures(size_t(std::max(1, max))), pairFailures(max, windowSeconds),
      addressFailures(int(std::min<std::int64_t>(std::numeric_limits<int>::max(),
                                                 std::int64_t(kAddressFailuresPerAccountLimit) * std::max(1, max))),
                      windowSeconds),
      accountFailures(std::numeric_limits<int>::max(), windowSeconds)
{
}

LogOnLimits::Clock::duration LogOnLimits::Interval(size_t failures) const
{
    if (failures <= maxFailures)
        return Clock::duration::zero();
    const size_t doublings = (failures - maxFailures - 1) / maxFailures;
    if (doublings >= 6)
        return kLongestInterval;
    return std::min<Clock::duration>(kLongestInterval, kFirstInterval * (1 << doublings));
}

std::int64_t LogOnLimits::Admit(const std::string& account, const std::string& address, Clock::time_point now)
{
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
    if (nextCheck.size() >= kPruneAt)
        for (auto it = nextCheck.begin(); it != nextCheck.end();)
            it = it->second + kLongestInterval < now ? nextCheck.erase(it) : std::next(it);
    auto& next = nextCheck[account];
    if (now < next)
        return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(next - now).count());
    next = now + interval;
    return 0;
}

void LogOnLimits::Failed(const std::string& account, const std::string& address, Clock::time_point now)
{
    pairFailures.Record(PairKey(account, address), now);
    addressFailures.Record(address, now);
    accountFailures.Record(account, now);
}

void LogOnLimits::Succeeded(const std::string& account, const std::string& address)
{
    pairFailures.Forget(PairKey(account, address));
    const std::lock_guard<std::mutex> lock(mutex);
    auto& known = knownAddresses[account];
    known.erase(std::remove(known.begin(), known.end(), address), known.end());
    known.push_back(address);
    if (known.size() > kKnownAddresses)
        known.pop_front();
}

} // namespace nrserver
