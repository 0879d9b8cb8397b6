#pragma once

#include "AttemptLimiter.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace nrserver
{

/** Log-on limits that a stranger cannot turn against a user. Only wrong passwords count; a right one counts
    nowhere and clears its (account, address) failures.
    - More than maxFailures failures of one account from one address within the window refuse that account
      from that address only, until the oldest of them leaves the window.
    - More than kAddressFailuresPerAccountLimit times maxFailures failures from one address, over all
      accounts, refuse that address.
    - An account with more than maxFailures failures within the window, from all addresses together, is slowed
      down, not shut: it takes one password check per interval, 1 s at first, doubling with each further
      maxFailures failures, at most 60 s. Addresses it logged on from before are not slowed.
    Thread-safe. */
class LogOnLimits
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kAddressFailuresPerAccountLimit = 5;

    LogOnLimits(int maxFailures, std::int64_t windowSeconds);

    /** 0 when a password check for the account may run now from the address (for a slowed account this
        takes its next check); otherwise the seconds to wait. */
    std::int64_t Admit(const std::string& account, const std::string& address, Clock::time_point now = Clock::now());
    void Failed(const std::string& account, const std::string& address, Clock::time_point now = Clock::now());
    void Succeeded(const std::string& account, const std::string& address);

private:
    /** The time between password checks of an account with this many failures in the window (zero: not slowed). */
    Clock::duration Interval(size_t accountFailures) const;

    const size_t maxFailures;
    AttemptLimiter pairFailures;    // "account\naddress"
    AttemptLimiter addressFailures; // address
    AttemptLimiter accountFailures; // account; counted only
    std::mutex mutex;
    std::map<std::string, Clock::time_point> nextCheck;            // slowed accounts
    std::map<std::string, std::deque<std::string>> knownAddresses; // account: addresses of its latest log-ons
};

} // namespace nrserver
