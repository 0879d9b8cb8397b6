#include "LogOnLimits.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

// The sync server's log-on slow-down over an hour of guessing, on a simulated clock: how many password checks
// the guessers get, and how soon a device that has not guessed gets its turn.

namespace nr::test
{

namespace
{

using nrserver::LogOnLimits;
namespace chrono = std::chrono;

struct AttackFigures
{
    int attackerChecks = 0;
    double newDeviceWaitSeconds = -1; // until its check was admitted; -1: never
};

/** The time a device takes to send again once its Retry-After is over: it reconnects and sends its log-on. */
constexpr auto kComeBackLatency = chrono::milliseconds(100);

/** One hour of 55 wrong passwords a second for one account, from 50 addresses in turn, none of them honouring
    Retry-After, with the server's default limits. Half an hour in, a new device asks with the right password
    and comes back when told; its wait is measured. */
AttackFigures GuessForAnHour()
{
    LogOnLimits limits(10, 300);
    const auto start = LogOnLimits::Clock::time_point() + chrono::hours(1);
    const auto tick = chrono::microseconds(1000000 / 55);
    const auto deviceArrives = start + chrono::minutes(30);
    auto deviceAsks = deviceArrives;
    AttackFigures figures;
    int request = 0;
    for (auto now = start; now < start + chrono::hours(1); now += tick, ++request)
    {
        if (figures.newDeviceWaitSeconds < 0 && deviceAsks < now)
        {
            const auto wait = limits.Admit("alice", "192.0.2.200", deviceAsks);
            if (wait == 0)
            {
                limits.Succeeded("alice", "192.0.2.200");
                figures.newDeviceWaitSeconds = chrono::duration<double>(deviceAsks - deviceArrives).count();
            }
            else
                deviceAsks += chrono::seconds(wait) + kComeBackLatency;
        }
        const std::string address = "198.51.100." + std::to_string(request % 50 + 1);
        if (limits.Admit("alice", address, now) == 0)
        {
            limits.Failed("alice", address, now);
            ++figures.attackerChecks;
        }
    }
    return figures;
}

} // namespace

TEST(LogOnLimitsTest, AnHourOfGuessingFromFiftyAddressesGetsBoundedChecksAndANewDeviceItsTurnWithinAMinute)
{
    const auto figures = GuessForAnHour();
    std::cout << "[ figures  ] an hour of 55 wrong passwords/s from 50 addresses: " << figures.attackerChecks
              << " password checks; a new device got in after " << figures.newDeviceWaitSeconds << " s\n";
    // Bound by hand: once the window holds more than 50 failures the interval is at least 16 s, so no
    // 5-minute window holds more than 50 + 300 / 16 < 70 checks: 12 windows an hour.
    EXPECT_LE(figures.attackerChecks, 12 * 70);
    // The device that has not guessed is chosen when the check next opens: within the longest interval (60 s)
    // and the whole second its Retry-After rounds to.
    EXPECT_GE(figures.newDeviceWaitSeconds, 0.0) << "the new device never got a password check";
    EXPECT_LE(figures.newDeviceWaitSeconds, 61.0);
}

} // namespace nr::test
