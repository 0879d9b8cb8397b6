/*
 * Hands text pointers from one posting thread to one draining thread: Post publishes a filled slot
 * by storing head, and Drain frees it by storing tail.
 */
#include "dsp/AudioThreadLog.h"

#include "foundation/basics/Debug.h"

#include <string>

namespace nr
{

void AudioThreadLog::Post(const char* text)
{
    const std::uint32_t h = head.load(std::memory_order_relaxed);
    // Both counters run on and wrap; unsigned subtraction still gives the fill level, and 64
    // divides 2^32, so slots stay in sequence.
    if (h - tail.load(std::memory_order_acquire) >= kCapacity)
    {
        dropped.fetch_add(1);
        return;
    }
    ring[h % kCapacity] = text;
    head.store(h + 1, std::memory_order_release);
}

int AudioThreadLog::Drain()
{
    int written = 0;
    std::uint32_t t = tail.load(std::memory_order_relaxed);
    const std::uint32_t h = head.load(std::memory_order_acquire);
    while (t != h)
    {
        dbg_message(std::string(ring[t % kCapacity]));
        ++t;
        tail.store(t, std::memory_order_release);
        ++written;
    }
    return written;
}

} // namespace nr
