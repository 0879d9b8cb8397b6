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

/** Log-on limits that a stranger cannot turn against a user. Only wrong passwords and "busy" answers count; a
    right one counts nowhere and clears its (account, address) failures.
    - More than maxFailures failures of one account from one address within the window refuse that account
      from that address only, until the oldest of them leaves the window.
    - More than kAddressFailuresPerAccountLimit times maxFailures failures from one address, over all
      accounts, refuse that address.
    - An account with more than maxFailures failures within the window, from all addresses together, is slowed
      down, not shut: it takes one password check per interval, the first interval at first, doubling with
      each further maxFailures failures, at most the longest. The check is never simply given to whoever asks
      first: the addresses that ask wait in line (each keeps its place, the time it first asked, while it comes
      and goes within the window), and when the check opens it goes to the one still asking with the fewest
      wrong passwords for the account in the window; among equals to the one whose last check is longest ago
      (none first), then to the latest to join. It is kept for that address for kHoldSeconds (a refused
      client comes back when told), others being refused meanwhile. So a device that has not guessed gets the
      next check however many addresses keep guessing, and the guessers together still get one check per
      interval.
    - A log-on bringing a device token (LogOnTokens) that this server signed for the account after a right
      password skips all of the above, from any address, until that token has maxFailures failures within the
      window, or the account's log-ons with tokens have had more than kAddressFailuresPerAccountLimit times
      maxFailures "busy" answers (a user's devices are rarely told so; an account that floods the server with
      the tokens it gets is then held to the limits of its addresses); addresses the account logged on from
      recently (in memory) skip the slow-down too.
    Thread-safe. */
class LogOnLimits
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kAddressFailuresPerAccountLimit = 5;
    /** How long an open check is kept for the address it was given to. */
    static constexpr int kHoldSeconds = 3;

    LogOnLimits(int maxFailures, std::int64_t windowSeconds, Clock::duration firstInterval = std::chrono::seconds(1),
                Clock::duration longestInterval = std::chrono::seconds(60));

    /** 0 when a password check for the account may run now from the address (for a slowed account this
        takes its next check); otherwise the seconds to wait. tokenId: the id of a valid device token the
        log-on brings, else empty. */
    std::int64_t Admit(const std::string& account, const std::string& address, Clock::time_point now = Clock::now(),
                       const std::string& tokenId = {});
    void Failed(const std::string& account, const std::string& address, Clock::time_point now = Clock::now(),
                const std::string& tokenId = {});
    void Succeeded(const std::string& account, const std::string& address);
    /** A log-on answered "busy" (no password hash free for it) counts against the account from that address and
        against the address as a wrong password does, so that a flood spends its budget on busy answers too,
        and, when it brought a device token, against the account's tokens; the account itself is not slowed
        down by it. */
    void Busy(const std::string& account, const std::string& address, Clock::time_point now = Clock::now(),
              const std::string& tokenId = {});
    /** Whether the account logged on from the address recently (in memory). */
    bool Knows(const std::string& account, const std::string& address);

private:
    struct Waiting
    {
        Clock::time_point joined, lastAsked;
        Clock::time_point lastChecked; // its latest check; the epoch: none
        Clock::time_point passedOver;  // when a check kept for it went unused
    };
    struct SlowedAccount
    {
        Clock::time_point nextCheck;
        std::map<std::string, Waiting> waiting; // addresses that asked for a check within the window
        std::string heldFor;                    // the address the open check is kept for
        Clock::time_point heldUntil;
    };

    /** The time between password checks of an account with this many failures in the window (zero: not slowed). */
    Clock::duration Interval(size_t accountFailures) const;
    /** Under the lock: the waiting address the account's open check goes to, among those still asking. */
    std::string Choose(const std::string& account, const SlowedAccount& state, Clock::duration interval,
                       Clock::time_point now);

    const size_t maxFailures;
    const Clock::duration firstInterval, longestInterval, window;
    AttemptLimiter pairFailures;    // "account\naddress"
    AttemptLimiter addressFailures; // address
    AttemptLimiter accountFailures; // account; counted only
    AttemptLimiter tokenFailures;   // device token id
    AttemptLimiter tokenBusy;       // account: busy answers to its log-ons with a device token
    std::mutex mutex;
    std::map<std::string, SlowedAccount> slowed;
    std::map<std::string, std::deque<std::string>> knownAddresses; // account: addresses of its latest log-ons
};

} // namespace nrserver
