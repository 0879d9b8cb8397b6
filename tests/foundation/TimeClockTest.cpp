/*
 * Checks a clock holding one time value: how it advances in each format, and that value and format
 * stay together when one thread sets them while another reads. The threaded tests end through an
 * atomic flag and join their thread before the clock leaves scope.
 */
#include "foundation/time/TimeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nr
{
namespace
{

TEST(TimeClock, AdvancesOnlySamplesAndSeconds)
{
    TimeClock clock(nullptr);
    EXPECT_TRUE(clock.GetTime().IsInSamples());
    EXPECT_EQ(clock.GetTime().int64(), 0);

    clock.SetTime(Time::Samples(1000));
    const Time advanced = clock.AdvanceTime(Time::Samples(256));
    EXPECT_EQ(advanced.int64(), 1256);
    EXPECT_EQ(clock.GetTime().int64(), 1256);

    // A seconds clock adds the raw value, whatever its format.
    clock.SetTime(Time::Seconds(1.5));
    EXPECT_TRUE(clock.GetTime().IsInSeconds());
    EXPECT_EQ(clock.AdvanceTime(Time::Samples(2)).float64(), 3.5);

    // A musical position is left as it is: advancing 3:1:0 by 256 samples returns 3:1:0.
    clock.SetTime(Time(MeasureBeatTick(3, 1, 0)));
    EXPECT_EQ(clock.AdvanceTime(Time::Samples(256)).MeasureBeatTick(), MeasureBeatTick(3, 1, 0));
    EXPECT_EQ(clock.GetTime().MeasureBeatTick(), MeasureBeatTick(3, 1, 0));
}

TEST(TimeClock, ReadersNeverSeeAValueWithAnotherFormat)
{
    // One thread flips the clock between two (value, format) pairs; a reader must only ever see those pairs.
    TimeClock clock(nullptr);
    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 20000; ++i)
                clock.SetTime(i % 2 == 0 ? Time::Samples(44100) : Time::Seconds(2.5));
            stop = true;
        });
    int torn = 0;
    while (!stop)
    {
        const Time t = clock.GetTime();
        // Samples 0 is accepted because the reader may look before the writer's first store.
        // Samples 2.5 or seconds 44100 would be one pair's value with the other's format.
        const bool ok = (t.IsInSamples() && (t.float64() == 44100.0 || t.float64() == 0.0)) ||
                        (t.IsInSeconds() && t.float64() == 2.5);
        torn += ok ? 0 : 1;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST(TimeClock, WaitersWakeOnChange)
{
    TimeClock clock(nullptr);
    EXPECT_FALSE(clock.WaitForChange(1));
    std::atomic<bool> woken{false};
    std::thread mover(
        [&]
        {
            // Advancing goes on until the waiter has returned: a single change could come before
            // the wait begins and leave it to time out.
            while (!woken)
            {
                (void)clock.AdvanceTime(Time::Samples(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    EXPECT_TRUE(clock.WaitForChange(5000));
    woken = true;
    mover.join();
}

} // namespace
} // namespace nr
