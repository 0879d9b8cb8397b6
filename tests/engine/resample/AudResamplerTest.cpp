#include "engine/resample/AudResampler.h"

#include "ResampleTestSupport.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace nr
{
namespace
{

constexpr double kPi = juce::MathConstants<double>::pi;

TEST(AudResampler, DesignNumbersFollowTheRatePair)
{
    struct Case
    {
        std::uint32_t in, out;
        int taps, phases, tableSize;
        double scale;
    };
    const Case cases[] = {
        {48000, 44100, 24, 147, 3552, 1.15177}, // down: cut-off lowered, taps widened
        {44100, 48000, 16, 160, 2576, 1.0},
        {96000, 48000, 42, 1, 84, 2.1164},
        {22050, 44100, 16, 2, 48, 1.0},
        {44100, 44100, 16, 1, 32, 1.0},
        {44100, 44101, 16, 1024, 16 * 1025, 1.0}, // coprime rates
        {192000, 8000, 508, 1, 1016, 25.397},
        {768000, 8000, 1024, 1, 2048, 101.587}, // 2032 would be too many: at most 1024 taps
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        AudResampler resampler;
        ASSERT_EQ(resampler.Configure(MakeFloatFormat(2, c.in), c.out), kResult_Success);
        EXPECT_EQ(resampler.GetTaps(), c.taps);
        EXPECT_EQ(resampler.GetPhases(), c.phases);
        EXPECT_EQ(resampler.GetTableSize(), c.tableSize);
        EXPECT_NEAR(resampler.GetCutoffScale(), c.scale, 1e-3);
        // The table is normalised so that every phase sums to about 1.
        double sum = 0.0;
        for (int i = 0; i < resampler.GetTableSize(); ++i)
            sum += resampler.GetCoefficient(i);
        EXPECT_NEAR(sum, c.phases, 1e-3 * c.phases);
        EXPECT_EQ(resampler.GetOutputFormat().formatTag, kWaveFormatTag_IeeeFloat);
        EXPECT_EQ(resampler.GetOutputFormat().samplesPerSec, c.out);
        EXPECT_EQ(resampler.GetOutputFormat().blockAlign, 8);
    }
}

TEST(AudResampler, EveryResamplerOfARatePairGetsTheSameDesign)
{
    // Designs are kept by rate pair for the next resampler: whichever way one is reached (first, again,
    // after many other pairs, for another channel count), it is the one the pair asks for.
    const auto coefficients = [](const AudResampler& r)
    {
        std::vector<float> all;
        for (int i = 0; i < r.GetTableSize(); ++i)
            all.push_back(r.GetCoefficient(i));
        return all;
    };
    AudResampler first;
    ASSERT_EQ(first.Configure(MakeFloatFormat(2, 48000), 44100), kResult_Success);
    const auto design = coefficients(first);
    ASSERT_EQ(design.size(), 3552u);

    AudResampler again;
    ASSERT_EQ(again.Configure(MakeFloatFormat(1, 48000), 44100), kResult_Success);
    EXPECT_EQ(coefficients(again), design);
    AudResampler reverse;
    ASSERT_EQ(reverse.Configure(MakeFloatFormat(2, 44100), 48000), kResult_Success);
    EXPECT_EQ(reverse.GetTableSize(), 2576);
    EXPECT_EQ(reverse.GetPhases(), 160);

    for (std::uint32_t rate = 8000; rate < 8020; ++rate)
    {
        AudResampler other;
        ASSERT_EQ(other.Configure(MakeFloatFormat(2, rate), 44100), kResult_Success);
    }
    AudResampler later;
    ASSERT_EQ(later.Configure(MakeFloatFormat(2, 48000), 44100), kResult_Success);
    EXPECT_EQ(later.GetTaps(), 24);
    EXPECT_EQ(coefficients(later), design);

    // A mono block through the reached design and through the first gives the same frames (the stereo path
    // sums in another order, so to within rounding).
    juce::AudioBuffer<float> in(1, 64), outFirst, outLater;
    for (int i = 0; i < 64; ++i)
        in.setSample(0, i, std::sin(0.3f * float(i)));
    AudResampler mono;
    ASSERT_EQ(mono.Configure(MakeFloatFormat(1, 48000), 44100), kResult_Success);
    juce::AudioBuffer<float> stereoIn(2, 64);
    stereoIn.copyFrom(0, 0, in, 0, 0, 64);
    stereoIn.copyFrom(1, 0, in, 0, 0, 64);
    ASSERT_EQ(first.Process(&stereoIn, outFirst), kResult_Success);
    ASSERT_EQ(mono.Process(&in, outLater), kResult_Success);
    ASSERT_EQ(outLater.getNumSamples(), outFirst.getNumSamples());
    for (int i = 0; i < outFirst.getNumSamples(); ++i)
        EXPECT_NEAR(outLater.getSample(0, i), outFirst.getSample(0, i), 1e-6f) << i;
}

TEST(AudResampler, ConfigureAndProcessResults)
{
    AudResampler resampler;
    juce::AudioBuffer<float> in(1, 16), out;
    in.clear();
    EXPECT_EQ(resampler.Process(&in, out), kResult_NotFound);

    auto twelveBit = MakeFloatFormat(1, 44100);
    twelveBit.bitsPerSample = 12;
    EXPECT_EQ(resampler.Configure(twelveBit, 48000), kResult_Param);
    EXPECT_EQ(resampler.Configure(MakeFloatFormat(1, 44100), 0), kResult_Param);
    EXPECT_EQ(resampler.Configure(MakeFloatFormat(1, 0), 48000), kResult_Param);

    EXPECT_EQ(resampler.Configure(MakeFloatFormat(1, 44100), 48000), kResult_Success);
    EXPECT_EQ(resampler.Configure(MakeFloatFormat(1, 44100), 48000), kResult_Error); // unchanged
    resampler.Clear();
    EXPECT_EQ(resampler.Configure(MakeFloatFormat(1, 44100), 48000), kResult_Success);

    AudResampler threeChannels;
    ASSERT_EQ(threeChannels.Configure(MakeFloatFormat(3, 44100), 48000), kResult_Success);
    juce::AudioBuffer<float> in3(3, 16);
    in3.clear();
    EXPECT_EQ(threeChannels.Process(&in3, out), kResult_Error);
}

TEST(AudResampler, EqualRatesCopyTheBlock)
{
    AudResampler resampler;
    ASSERT_EQ(resampler.Configure(MakeFloatFormat(2, 44100), 44100), kResult_Success);
    juce::AudioBuffer<float> in(2, 100), out;
    for (int i = 0; i < 100; ++i)
    {
        in.setSample(0, i, float(i));
        in.setSample(1, i, -float(i));
    }
    ASSERT_EQ(resampler.Process(&in, out), kResult_Success);
    ASSERT_EQ(out.getNumSamples(), 100);
    ASSERT_EQ(out.getNumChannels(), 2);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(out.getSample(0, i), float(i));
        EXPECT_EQ(out.getSample(1, i), -float(i));
    }
}

TEST(AudResampler, BesselI0MatchesTabulatedValues)
{
    // Abramowitz and Stegun, table 9.8 and 9.1: I0 at 0, 1, 3.75 (both formulas meet there), 5, 12 and 32.
    const std::pair<double, double> values[] = {{0.0, 1.0},         {1.0, 1.266065878},  {3.75, 9.118945},
                                                {5.0, 27.23987182}, {12.0, 18948.92534}, {32.0, 5.590908e12}};
    for (const auto& [x, expected] : values)
        EXPECT_NEAR(AudResampler::BesselI0(x) / expected, 1.0, 2e-7) << x;
}

/** Converts a sine in blocks of the given size; returns the largest error against the ideal output sine,
    ignoring the first and last 64 output frames (the filter's run-in and tail). */
double SineError(std::uint32_t in, std::uint32_t out, double frequency, int blockSize, std::vector<float>* output)
{
    AudResampler resampler;
    EXPECT_EQ(resampler.Configure(MakeFloatFormat(1, in), out), kResult_Success);
    const int length = 8192;
    const auto sine = test::Sine(frequency, in);
    std::vector<float> produced;
    juce::AudioBuffer<float> block, converted;
    for (int done = 0; done < length; done += blockSize)
    {
        const int n = std::min(blockSize, length - done);
        block.setSize(1, n);
        for (int i = 0; i < n; ++i)
            block.setSample(0, i, sine(0, done + i));
        EXPECT_EQ(resampler.Process(&block, converted), kResult_Success);
        produced.insert(produced.end(), converted.getReadPointer(0),
                        converted.getReadPointer(0) + converted.getNumSamples());
    }
    if (output != nullptr)
        *output = produced;
    // The output frame k stands for input time k * in / out (the filter adds no delay beyond a constant
    // fraction of a sample, measured here by fitting the best delay).
    double best = 1e9;
    for (double delay = -1.0; delay <= 1.0; delay += 1.0 / 256)
    {
        double worst = 0.0;
        for (size_t k = 64; k + 64 < produced.size(); ++k)
        {
            const double t = double(k) * in / out + delay;
            const double ideal = 0.5 * std::sin(2.0 * kPi * frequency * t / in);
            worst = std::max(worst, std::abs(produced[k] - ideal));
        }
        best = std::min(best, worst);
    }
    return best;
}

TEST(AudResampler, SineSurvivesConversionInBothDirections)
{
    // A 1 kHz sine keeps its shape within -70 dB of full scale either way.
    EXPECT_LT(SineError(44100, 48000, 1000.0, 512, nullptr), 3e-4);
    EXPECT_LT(SineError(48000, 44100, 1000.0, 512, nullptr), 3e-4);
}

TEST(AudResampler, OutputDoesNotDependOnTheBlockSize)
{
    for (auto rates : {std::pair<std::uint32_t, std::uint32_t>{44100, 48000}, {48000, 44100}})
    {
        std::vector<float> whole, pieces, single;
        SineError(rates.first, rates.second, 997.0, 8192, &whole);
        SineError(rates.first, rates.second, 997.0, 37, &pieces);
        SineError(rates.first, rates.second, 997.0, 1, &single);
        const size_t common = std::min({whole.size(), pieces.size(), single.size()});
        ASSERT_GT(common, 7000u);
        for (size_t k = 0; k < common; ++k)
        {
            ASSERT_EQ(whole[k], pieces[k]) << k;
            ASSERT_EQ(whole[k], single[k]) << k;
        }
    }
}

TEST(AudResampler, DrainingWithoutABlockDeliversTheTail)
{
    AudResampler resampler;
    ASSERT_EQ(resampler.Configure(MakeFloatFormat(1, 48000), 44100), kResult_Success);
    juce::AudioBuffer<float> block(1, 480), converted;
    for (int i = 0; i < 480; ++i)
        block.setSample(0, i, 0.25f);
    ASSERT_EQ(resampler.Process(&block, converted), kResult_Success);
    const int first = converted.getNumSamples();
    ASSERT_EQ(resampler.Process(nullptr, converted), kResult_Success);
    // 480 input frames give exactly 441 output frames once the tail is drained.
    EXPECT_GT(converted.getNumSamples(), 0);
    EXPECT_EQ(first + converted.getNumSamples(), 441);
}

} // namespace
} // namespace nr
