#include "engine/resample/ResamplingReader.h"

#include "ResampleTestSupport.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(source->requests[0], std::make_pair(juce::int64(1234), 200));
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

    ResamplingReader surround(std::make_shared<FunctionReader>(48000.0, 4, 1000, [](int, juce::int64) { return 1.0f; }));
    juce::AudioBuffer<float> four(4, 8);
    four.clear();
    EXPECT_EQ(surround.Read(44100.0, 0, 8, 0, four), kResult_Success);
    EXPECT_EQ(four.getMagnitude(0, 8), 0.0f);
}

} // namespace
} // namespace nr
