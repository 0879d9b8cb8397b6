#pragma once

#include <chrono>
#include <thread>

namespace nr
{

/** Waits until done() holds, for at most limitMs; true when it did. For waits on another thread that is short by
    construction (one notification, one delivery, one render pass): it yields first, then sleeps 200 µs between
    looks so that a waiter never spins a processor, and the limit makes a stuck peer a logged error, not a hang. */
template <typename Done> bool WaitBriefly(Done done, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (int round = 0; !done(); ++round)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        if (round < 1000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // bounded by the deadline above
    }
    return true;
}

} // namespace nr
