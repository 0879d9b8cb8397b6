#include "engine/resample/ResamplingReader.h"

#include "ResampleTestSupport.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace nr
{
namespace
{

using test::FunctionReader;

std::shared_ptr<FunctionReader> Ramp(double rate, int channels = 1)
{
    return std::make_shared<FunctionReader>(rate, channels, 1 << 20,
                                            [](int c, juce::int64 i) { return float(i % 1000) / 1000.0f - float(c); });
}

TEST(ResamplingReader, RatesWithinOnePercentReadStraightFromTheFile)
{
    for (double target : {44100.0, 44500.0, 43700.0})
    {
        SCOPED_TRACE(target);
        auto source = Ramp(44100.0, 2);
        ResamplingReader reader(source);
        juce::AudioBuffer<float> destination(2, 300);
        destination.clear();
        EXPECT_EQ(reader.Read(target, 1234, 200, 100, destination), kResult_Success);
        EXPECT_TRUE(reader.IsPassThrough());
        ASSERT_EQ(source->requests.size(), 1u);
        EXPECT_EQ(source->requests[0].first, juce::int64(1234));
        EXPECT_GE(source->requests[0].second, 200);
        EXPECT_EQ(destination.getSample(0, 99), 0.0f); // before the offset: untouched
        EXPECT_EQ(destination.getSample(0, 100), 0.234f);
        EXPECT_EQ(destination.getSample(1, 299), 0.433f - 1.0f);
    }
    // 2 % apart is converted.
    ResamplingReader converted(Ramp(44100.0));
    juce::AudioBuffer<float> destination(1, 64);
    converted.Read(45000.0, 0, 64, 0, destination);
    EXPECT_FALSE(converted.IsPassThrough());
}

TEST(ResamplingReader, PassingThroughInBlocksAsksTheFileOncePerStretch)
{
    // A clip plays in blocks; the file is asked for a stretch at a time, and every frame is the file's own.
    const auto value = [](int c, juce::int64 i) { return float(i % 977) / 977.0f - float(c); };
    auto source = std::make_shared<FunctionReader>(48000.0, 2, 100000, value);
    ResamplingReader reader(source);
    const int block = 512, blocks = 40; // 20480 frames from frame 100: three stretches of 8192
    juce::AudioBuffer<float> out(2, block);
    for (int b = 0; b < blocks; ++b)
    {
        out.clear();
        reader.Read(48000.0, 100 + b * block, block, 0, out);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; i += 97)
                ASSERT_EQ(out.getSample(c, i), value(c, 100 + b * block + i)) << b << ", " << c << ", " << i;
    }
    ASSERT_EQ(source->requests.size(), 3u);
    EXPECT_EQ(source->requests[1].first, juce::int64(100 + ResamplingReader::kReadAheadFrames));

    // Back to the start (a loop), a range past the file's end (silence), a stereo read of a mono file.
    reader.Read(48000.0, 100, block, 0, out);
    EXPECT_EQ(source->requests.back().first, juce::int64(100));
    EXPECT_EQ(out.getSample(1, 5), value(1, 105));
    reader.Read(48000.0, 99900, block, 0, out);
    EXPECT_EQ(out.getSample(0, 99), value(0, 99999));
    EXPECT_EQ(out.getMagnitude(0, 100, block - 100), 0.0f);
    auto mono = std::make_shared<FunctionReader>(48000.0, 1, 100000, value);
    reader.SetReader(mono);
    reader.Read(48000.0, 100, block, 0, out);
    EXPECT_EQ(out.getSample(0, 7), value(0, 107));
    EXPECT_EQ(out.getSample(1, 7), value(0, 107));

    // A read longer than a stretch goes to the file as it is.
    juce::AudioBuffer<float> longer(2, ResamplingReader::kReadAheadFrames + 1);
    const auto before = mono->requests.size();
    reader.Read(48000.0, 5000, longer.getNumSamples(), 0, longer);
    ASSERT_EQ(mono->requests.size(), before + 1);
    EXPECT_EQ(mono->requests.back(), std::make_pair(juce::int64(5000), longer.getNumSamples()));
}

TEST(ResamplingReader, ShortReadsReproduceOneLongRead)
{
    for (double sourceRate : {48000.0, 22050.0})
    {
        SCOPED_TRACE(sourceRate);
        const auto sine = test::Sine(1000.0, sourceRate);
        ResamplingReader longReader(std::make_shared<FunctionReader>(sourceRate, 2, 100000, sine));
        ResamplingReader shortReader(std::make_shared<FunctionReader>(sourceRate, 2, 100000, sine));
        const int total = 3000;
        juce::AudioBuffer<float> whole(2, total), pieces(2, total), one(2, 1);
        whole.clear();
        pieces.clear();
        longReader.Read(44100.0, 500, total, 0, whole);
        // First a few single frames, then uneven runs, all continuing one stream.
        int done = 0;
        for (; done < 50; ++done)
        {
            shortReader.Read(44100.0, 500 + done, 1, 0, one);
            for (int c = 0; c < 2; ++c)
                pieces.setSample(c, done, one.getSample(c, 0));
        }
        for (int run = 7; done < total; run = run * 3 % 500 + 1)
        {
            const int n = std::min(run, total - done);
            shortReader.Read(44100.0, 500 + done, n, done, pieces);
            done += n;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < total; ++i)
                ASSERT_EQ(whole.getSample(c, i), pieces.getSample(c, i)) << c << ", " << i;
        EXPECT_GT(whole.getMagnitude(0, total), 0.4f);
    }
}

TEST(ResamplingReader, ConversionKeepsLevelAndTiming)
{
    // A converter should neither change the level of what lies well inside both bands nor shift it in time:
    // a constant comes out as the same constant, and a 1 kHz sine keeps its amplitude and its phase (output
    // frame k stands for source time k x source rate / target rate). Integer ratios matter as much as 44.1
    // against 48 kHz: 96 and 88.2 kHz recordings are converted to 48 and 44.1 kHz ideas.
    constexpr double kPi = juce::MathConstants<double>::pi;
    const std::pair<double, double> pairs[] = {
        {96000.0, 48000.0}, {48000.0, 96000.0}, {44100.0, 48000.0}, {48000.0, 44100.0}, {88200.0, 44100.0}};
    for (const auto& [sourceRate, targetRate] : pairs)
    {
        SCOPED_TRACE(testing::Message() << sourceRate << " -> " << targetRate);
        const int total = 4096, skip = 100; // past the run-in from the silence before frame 0
        ResamplingReader constant(
            std::make_shared<FunctionReader>(sourceRate, 2, 1 << 20, [](int, juce::int64) { return 0.5f; }));
        juce::AudioBuffer<float> out(2, total);
        out.clear();
        constant.Read(targetRate, 0, total, 0, out);
        for (int c = 0; c < 2; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax(out.getReadPointer(c, skip), total - skip);
            EXPECT_NEAR(range.getStart(), 0.5f, 0.0025f);
            EXPECT_NEAR(range.getEnd(), 0.5f, 0.0025f);
        }

        ResamplingReader sine(std::make_shared<FunctionReader>(sourceRate, 2, 1 << 20, test::Sine(1000.0, sourceRate)));
        out.clear();
        sine.Read(targetRate, 0, total, 0, out);
        // Least-squares fit of a sin + b cos at 1 kHz over whole cycles of the output.
        const int cycles = int((total - skip) * 1000.0 / targetRate);
        const int end = skip + int(cycles * targetRate / 1000.0);
        double ss = 0, sc = 0, ys = 0, yc = 0, cc = 0;
        for (int k = skip; k < end; ++k)
        {
            const double phase = 2.0 * kPi * 1000.0 * k / targetRate;
            const double s = std::sin(phase), co = std::cos(phase), y = out.getSample(1, k);
            ss += s * s;
            sc += s * co;
            cc += co * co;
            ys += y * s;
            yc += y * co;
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        EXPECT_NEAR(std::hypot(a, b), 0.5, 0.0025);
        // The fitted phase as a time offset, in source frames (a lag shows as a negative phase).
        const double offset = std::atan2(b, a) / (2.0 * kPi * 1000.0) * sourceRate;
        EXPECT_NEAR(offset, 0.0, 0.1);
    }
}

TEST(ResamplingReader, EachReadAsksTheFileForTheNeededFramesPlusTen)
{
    // 48 kHz to 44.1 kHz in blocks of 441: floor(441 x 1.08844 + 10.5) = 490 source frames per read.
    auto source = Ramp(48000.0);
    ResamplingReader reader(source);
    juce::AudioBuffer<float> block(1, 441);
    for (int b = 0; b < 3; ++b)
        reader.Read(44100.0, b * 441, 441, 0, block);
    ASSERT_GE(source->requests.size(), 3u);
    EXPECT_EQ(source->requests[0], std::make_pair(juce::int64(0), 490));
    // Later reads ask only for what the surplus of the earlier ones does not cover, and continue the stream.
    for (size_t i = 1; i < source->requests.size(); ++i)
        EXPECT_EQ(source->requests[i].first, source->requests[i - 1].first + source->requests[i - 1].second);
}

TEST(ResamplingReader, AJumpRestartsTheSourceAtTheMatchingFrame)
{
    auto source = Ramp(48000.0);
    ResamplingReader reader(source);
    juce::AudioBuffer<float> block(1, 441);
    reader.Read(44100.0, 0, 441, 0, block);
    reader.Read(44100.0, 442, 441, 0, block); // one frame off: still the same stream
    const auto before = source->requests.size();
    EXPECT_NE(source->requests.back().first, juce::int64(std::floor(442 * 48000.0 / 44100.0 + 0.5)));
    reader.Read(44100.0, 10000, 441, 0, block);
    ASSERT_GT(source->requests.size(), before);
    EXPECT_EQ(source->requests[before].first, juce::int64(std::floor(10000 * 48000.0 / 44100.0 + 0.5))); // 10884
}

TEST(ResamplingReader, WithoutAReaderOrWithTooManyChannelsTheDestinationStays)
{
    juce::AudioBuffer<float> destination(2, 8);
    destination.clear();
    destination.setSample(0, 3, 7.0f);
    ResamplingReader empty;
    EXPECT_EQ(empty.Read(44100.0, 0, 8, 0, destination), kResult_Success);
    EXPECT_EQ(destination.getSample(0, 3), 7.0f);

    ResamplingReader surround(
        std::make_shared<FunctionReader>(48000.0, 4, 1000, [](int, juce::int64) { return 1.0f; }));
    juce::AudioBuffer<float> four(4, 8);
    four.clear();
    EXPECT_EQ(surround.Read(44100.0, 0, 8, 0, four), kResult_Success);
    EXPECT_EQ(four.getMagnitude(0, 8), 0.0f);
}

} // namespace
} // namespace nr
