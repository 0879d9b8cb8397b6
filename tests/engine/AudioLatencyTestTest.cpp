#include "SoftwareDevice.h"
#include "TestSupport.h"

#include "engine/AudioLatencyTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace nr
{
namespace
{

constexpr int kBlock = 256;

/** A cable from the outputs back to the inputs: what channel 0 played `delay` samples ago comes back on the
    first input at `gain`, with uniform noise of `noise` on both inputs (the second carries only noise). */
class Loopback
{
public:
    Loopback(int delay, float gain, float noise) : delay(delay), gain(gain), noise(noise) {}

    /** One device block through the callback; `delay` must be at least one block. */
    void Run(juce::AudioIODeviceCallback& callback)
    {
        juce::AudioBuffer<float> in(2, kBlock), out(2, kBlock);
        const auto now = static_cast<int>(played.size());
        for (int i = 0; i < kBlock; ++i)
        {
            const int source = now + i - delay;
            const float echo = source >= 0 ? played[static_cast<std::size_t>(source)] * gain : 0.0f;
            in.setSample(0, i, echo + Noise());
            in.setSample(1, i, Noise());
        }
        out.clear();
        callback.audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2,
                                                  kBlock, {});
        for (int i = 0; i < kBlock; ++i)
            played.push_back(out.getSample(0, i));
    }

private:
    float Noise() { return (random.nextFloat() * 2.0f - 1.0f) * noise; }

    int delay;
    float gain;
    float noise;
    juce::Random random{1234};
    std::vector<float> played;
};

/** A device opened at the rate, for audioDeviceAboutToStart. */
struct OpenDevice
{
    explicit OpenDevice(double rate) { device.open(juce::BigInteger(3), juce::BigInteger(3), rate, kBlock); }
    test::SoftwareDevice device{"Software Device"};
};

/** Blocks until the 1.5 s recording at `rate` is surely full. */
int BlocksToFill(double rate)
{
    return static_cast<int>(rate * 1.5) / kBlock + 2;
}

TEST(AudioLatencyTest, TestSignalIsHalfASecondOfQuietNoiseWithClicksEverFurtherApart)
{
    juce::Random random;
    juce::AudioBuffer<float> signal;
    std::vector<int> spikes;
    AudioLatencyTest::buildTestSignal(44100.0, random, signal, spikes);

    ASSERT_EQ(signal.getNumChannels(), 1);
    ASSERT_EQ(signal.getNumSamples(), 22050);
    ASSERT_GE(spikes.size(), 3u);
    EXPECT_EQ(spikes[0], 0);
    EXPECT_EQ(spikes[1], 50);
    EXPECT_GE(spikes[2], 108); // 50 + 50 + 50 / 6 + 0..4
    EXPECT_LE(spikes[2], 112);
    EXPECT_LT(spikes.back(), 22050 - 1);
    for (std::size_t i = 2; i < spikes.size(); ++i)
    {
        const int before = spikes[i - 1] - spikes[i - 2];
        const int gap = spikes[i] - spikes[i - 1];
        EXPECT_GE(gap, before + before / 6);
        EXPECT_LE(gap, before + before / 6 + 4);
    }
    std::vector<bool> click(22050, false);
    for (int p : spikes)
    {
        EXPECT_FLOAT_EQ(signal.getSample(0, p), 0.99f);
        EXPECT_FLOAT_EQ(signal.getSample(0, p + 1), -0.99f);
        click[static_cast<std::size_t>(p)] = click[static_cast<std::size_t>(p) + 1] = true;
    }
    float loudest = 0.0f;
    for (int i = 0; i < 22050; ++i)
        if (!click[static_cast<std::size_t>(i)])
            loudest = std::max(loudest, std::abs(signal.getSample(0, i)));
    EXPECT_GT(loudest, 0.0f);
    EXPECT_LE(loudest, 0.12f); // four uniform values, two added and two taken away, times 0.06
}

TEST(AudioLatencyTest, FindsTheDelayOfALoopbackThroughNoise)
{
    struct Case
    {
        double rate;
        int delay;
        float gain;
        float noise;
    };
    const Case cases[] = {{48000.0, 300, 1.0f, 0.0f},
                          {48000.0, 1234, 0.5f, 0.02f},
                          {44100.0, 7001, 0.3f, 0.03f},
                          {96000.0, 30000, 0.8f, 0.01f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("delay " + std::to_string(c.delay) + " at " + std::to_string(c.rate));
        AudioLatencyTest test(nullptr);
        OpenDevice open(c.rate);
        test.audioDeviceAboutToStart(&open.device);
        Loopback cable(c.delay, c.gain, c.noise);

        test.StartMeasurement();
        EXPECT_TRUE(test.IsRunning());
        EXPECT_EQ(test.GetResult(), -1);
        for (int b = 0; b < BlocksToFill(c.rate); ++b)
            cable.Run(test);
        test.timerCallback();
        EXPECT_FALSE(test.IsRunning());
        EXPECT_EQ(test.GetResult(), c.delay);
    }
}

TEST(AudioLatencyTest, EndsWithoutAResultWhenNoTestSignalComesBack)
{
    // Silence on the inputs.
    {
        AudioLatencyTest test(nullptr);
        OpenDevice open(48000.0);
        test.audioDeviceAboutToStart(&open.device);
        Loopback deaf(kBlock, 0.0f, 0.0f);
        test.StartMeasurement();
        for (int b = 0; b < BlocksToFill(48000.0); ++b)
            deaf.Run(test);
        test.timerCallback();
        EXPECT_FALSE(test.IsRunning());
        EXPECT_EQ(test.GetResult(), -1);
    }
    // The device restarts halfway: the measurement ends at once, and the restarted device plays silence.
    {
        AudioLatencyTest test(nullptr);
        OpenDevice open(48000.0);
        test.audioDeviceAboutToStart(&open.device);
        Loopback cable(500, 1.0f, 0.0f);
        test.StartMeasurement();
        for (int b = 0; b < 100; ++b)
            cable.Run(test);
        test.audioDeviceAboutToStart(&open.device);
        EXPECT_FALSE(test.IsRunning());
        test.timerCallback();
        EXPECT_EQ(test.GetResult(), -1);

        juce::AudioBuffer<float> in(1, kBlock), out(1, kBlock);
        in.clear();
        juce::FloatVectorOperations::fill(out.getWritePointer(0), 0.5f, kBlock);
        test.audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, kBlock,
                                              {});
        EXPECT_EQ(out.getMagnitude(0, kBlock), 0.0f);
    }
    // No device ever started: nothing was recorded, and the next tick says so.
    {
        AudioLatencyTest test(nullptr);
        test.StartMeasurement();
        test.timerCallback();
        EXPECT_FALSE(test.IsRunning());
        EXPECT_EQ(test.GetResult(), -1);
    }
}

TEST(AudioLatencyTest, MeasuresWhileTheDeviceRunsOnItsOwnThread)
{
    AudioLatencyTest test(nullptr);
    OpenDevice open(48000.0);
    test.audioDeviceAboutToStart(&open.device);

    std::atomic<bool> quit{false};
    std::thread device(
        [&]
        {
            Loopback cable(2000, 0.7f, 0.01f);
            while (!quit)
                cable.Run(test);
        });

    // The message thread's side: the start and the timer's ticks, racing the device's blocks.
    test.StartMeasurement();
    const bool finished = test::WaitUntil(
        [&]
        {
            test.timerCallback();
            return !test.IsRunning();
        },
        std::chrono::seconds(60));
    quit = true;
    device.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(test.GetResult(), 2000);
}

} // namespace
} // namespace nr
