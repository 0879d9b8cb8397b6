#include "DspTestSupport.h"
#include "dsp/EffectParameters.h"

#include "dsp/FbxDist.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nr;
using nr::test::FindParameter;
using nr::test::RunBlock;

namespace
{

namespace DP = DistortionParameter;

void Set(FbxDist& dist, int index, double value)
{
    FindParameter(dist, index)->SetValue(value, false);
    nr::test::TakeParameters(dist);
}

} // namespace

TEST(FbxDist, ParametersAndPresetsAsPublished)
{
    FbxDist dist;
    nr::test::ExpectParameters(dist, 2,
                               {{DP::kActive, "Distortion Active", 0, 1, 0, 0},
                                {DP::kGain, "Distortion Gain", 0, 11, 1, 0},
                                {DP::kFiltering, "Distortion Filtering", 0, 1, 0.5, 0},
                                {DP::kAsymmetry, "Distortion Asymmetry", 0, 1, 0.2, 0},
                                {DP::kMode, "Distortion Mode", 0, 1, 0, 1}});
    std::vector<std::string> presets;
    dist.GetPresets(presets);
    EXPECT_EQ(presets, (std::vector<std::string>{"Off", "Overdrive", "Fuzz"}));

    FindParameter(dist, DP::kGain)->SetValue(3.0, false);
    FindParameter(dist, DP::kFiltering)->SetValue(0.2, false);
    EXPECT_EQ(dist.SelectPreset("Fuzz"), kResult_Success);
    EXPECT_EQ(FindParameter(dist, DP::kMode)->GetValue(), 1.0);
    EXPECT_EQ(FindParameter(dist, DP::kActive)->GetValue(), 1.0);
    EXPECT_EQ(dist.SelectPreset("Overdrive"), kResult_Success);
    EXPECT_EQ(FindParameter(dist, DP::kMode)->GetValue(), 0.0);
    EXPECT_EQ(FindParameter(dist, DP::kGain)->GetValue(), 3.0);
    EXPECT_EQ(FindParameter(dist, DP::kFiltering)->GetValue(), 0.2);
    EXPECT_EQ(dist.SelectPreset("overdrive"), kResult_NotFound);
    std::string name;
    dist.GetPreset(name);
    EXPECT_EQ(name, "Overdrive");

    FindParameter(dist, DP::kMode)->SetValue(1.0, false);
    EXPECT_EQ(dist.ResetToDefaults(), kResult_Success);
    EXPECT_EQ(FindParameter(dist, DP::kGain)->GetValue(), 1.0);
    EXPECT_EQ(FindParameter(dist, DP::kActive)->GetValue(), 0.0);
    EXPECT_EQ(FindParameter(dist, DP::kMode)->GetValue(), 1.0);
    EXPECT_EQ(FindParameter(dist, DP::kFiltering)->GetValue(), 0.2);
    dist.GetPreset(name);
    EXPECT_EQ(name, "Off");

    // By position: the preset name stays; a position below the first is "Off", one past the last is nothing.
    EXPECT_EQ(dist.ApplyPresetIndex(2), kResult_Success);
    EXPECT_EQ(FindParameter(dist, DP::kActive)->GetValue(), 1.0);
    EXPECT_EQ(FindParameter(dist, DP::kMode)->GetValue(), 1.0);
    EXPECT_EQ(dist.ApplyPresetIndex(3), kResult_Success);
    EXPECT_EQ(FindParameter(dist, DP::kActive)->GetValue(), 1.0);
    EXPECT_EQ(dist.ApplyPresetIndex(-1), kResult_Success);
    EXPECT_EQ(FindParameter(dist, DP::kActive)->GetValue(), 0.0);
    dist.GetPreset(name);
    EXPECT_EQ(name, "Off");
}

TEST(FbxDist, ShaperTableShape)
{
    FbxDist dist;
    Set(dist, DP::kAsymmetry, 0.0);
    const float* t = dist.GetShaperTable();
    EXPECT_EQ(t[512], 0.0f);
    EXPECT_FLOAT_EQ(t[0], -1.0f);
    for (int j = 1; j <= 511; ++j)
        ASSERT_FLOAT_EQ(t[512 - j], -t[512 + j]) << j;
    EXPECT_EQ(t[1024], t[1023]);

    Set(dist, DP::kAsymmetry, 1.0);
    Set(dist, DP::kGain, 11.0);
    t = dist.GetShaperTable();
    EXPECT_EQ(t[1023], 1.0f);
    EXPECT_EQ(t[1024], 1.0f);
    EXPECT_GT(t[0], -1.0f);
    // Gain 11 drives the bank input by 48 dB.
    EXPECT_NEAR(dist.GetBankGain(), std::pow(10.0f, 48.0f / 20.0f), 1e-2);
}

TEST(FbxDist, ShaperCurveAtChosenInputLevels)
{
    // Entry i holds the curve at input x = (i - 512) / 512: atan(x * drive), the negative half's drive cut by
    // 1 / (4 * Asymmetry + 1), scaled so that the largest entry has magnitude 1. Worked out by hand from those
    // rules: Gain 0 (drive 1) makes it atan(x) / atan(1); Gain 11 (drive 158.5) nearly a hard clip.
    struct Case
    {
        double gain, asymmetry;
        float atMinusHalf, atHalf, atThreeQuarters;
    };
    const Case cases[] = {
        {0.0, 0.0, -0.5903348f, 0.5903348f, 0.8193313f},
        {11.0, 0.0, -0.9959674f, 0.9959674f, 0.9986557f},
        {0.0, 1.0, -0.1270603f, 0.5910704f, 0.8203523f},
        {5.5, 0.5, -0.755039f, 0.9476135f, 0.982502f},
    };
    for (const auto& c : cases)
    {
        FbxDist dist;
        Set(dist, DP::kAsymmetry, c.asymmetry);
        Set(dist, DP::kGain, c.gain);
        const float* t = dist.GetShaperTable();
        EXPECT_NEAR(t[256], c.atMinusHalf, 2e-6) << c.gain << " " << c.asymmetry;
        EXPECT_NEAR(t[768], c.atHalf, 2e-6) << c.gain << " " << c.asymmetry;
        EXPECT_NEAR(t[896], c.atThreeQuarters, 2e-6) << c.gain << " " << c.asymmetry;
    }
}

TEST(FbxDist, FilteringSetsToneShelfAndBandFrequencies)
{
    // The tone shelf is a high shelf at 3200 Hz of Filtering x 12 - 6 dB, measured on a copy of each
    // channel's filter: flat low down, the full gain near the top, half of it (in dB) at 3200 Hz.
    struct Case
    {
        double filtering;
        float f0, f1, f2;
        double shelfDb;
    };
    const Case cases[] = {{0.5, 160, 320, 640, 0}, {0.0, 80, 160, 320, -6}, {1.0, 320, 640, 1280, 6}};
    for (const auto& c : cases)
    {
        FbxDist dist;
        Set(dist, DP::kFiltering, 0.3); // away from the case first
        Set(dist, DP::kFiltering, c.filtering);
        EXPECT_FLOAT_EQ(dist.GetBankFrequency(0), c.f0);
        EXPECT_FLOAT_EQ(dist.GetBankFrequency(1), c.f1);
        EXPECT_FLOAT_EQ(dist.GetBankFrequency(2), c.f2);
        for (int channel : {0, 1})
            for (double f : {100.0, 3200.0, 16000.0})
            {
                Biquad shelf = dist.GetToneShelf(channel);
                shelf.z1 = shelf.z2 = 0.0f;
                auto signal = nr::test::Sine(1, 44100, 0.25f, f, 44100.0);
                shelf.Process(signal.getWritePointer(0), 44100);
                const double measured =
                    nr::test::MeasuredAmplitude(signal.getReadPointer(0, 44100 - 4410), 4410, f, 44100.0) / 0.25;
                const double expected =
                    nr::test::AnalyticMagnitude(kBiquad_HighShelf, c.shelfDb, 3200.0, 0.70710677, 44100.0, f);
                EXPECT_NEAR(measured, expected, 2e-3 * expected) << c.filtering << " at " << f;
                if (f == 3200.0)
                {
                    EXPECT_NEAR(20.0 * std::log10(measured), c.shelfDb / 2.0, 0.02) << c.filtering;
                }
            }
    }
}

TEST(FbxDist, ProcessesOnlyActiveBlocksThatCarryAudio)
{
    FbxDist dist;
    auto input = nr::test::Sine(2, 256, 0.5f, 440.0, 44100.0);

    auto buffer = input;
    RunBlock(dist, buffer); // inactive
    EXPECT_TRUE(nr::test::SameChannel(buffer, input, 0));

    dist.SelectPreset("Overdrive");
    buffer = input;
    RunBlock(dist, buffer, nr::test::kRenderPass); // silent: no source cleared bit 6
    EXPECT_TRUE(nr::test::SameChannel(buffer, input, 0));

    buffer = input;
    RunBlock(dist, buffer);
    EXPECT_FALSE(nr::test::SameChannel(buffer, input, 0));
    EXPECT_TRUE(nr::test::AllFinite(buffer));

    // Silence in: the table is read at index 512 (0), so silence stays silence.
    FbxDist quiet;
    quiet.SelectPreset("Overdrive");
    juce::AudioBuffer<float> zeros(2, 64);
    zeros.clear();
    RunBlock(quiet, zeros);
    EXPECT_EQ(zeros.getMagnitude(0, 64), 0.0f);
}

TEST(FbxDist, BothModesKeepFurtherChannelsUntouched)
{
    for (const char* preset : {"Overdrive", "Fuzz"})
    {
        FbxDist dist;
        AudioFormat format;
        format.outputChannels.setRange(0, 4, true); // an output set larger than the state
        dist.SetAudioFormat(format);
        Set(dist, DP::kFiltering, 0.9);
        dist.SelectPreset(preset);
        auto input = nr::test::Sine(4, 300, 0.8f, 220.0, 44100.0);
        auto buffer = input;
        RunBlock(dist, buffer);
        EXPECT_FALSE(nr::test::SameChannel(buffer, input, 1)) << preset;
        EXPECT_TRUE(nr::test::SameChannel(buffer, input, 2)) << preset;
        EXPECT_TRUE(nr::test::SameChannel(buffer, input, 3)) << preset;
        EXPECT_TRUE(nr::test::AllFinite(buffer));
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(buffer.getSample(0, i), buffer.getSample(1, i));
    }
}

TEST(FbxDist, ResetDiscardsAPendingBankClearing)
{
    // Two Fuzz blocks with the same history; one gets a preset re-selection (banks cleared before the
    // next block), the other the same selection followed by Reset (the clearing is discarded).
    auto make = []
    {
        auto d = std::make_unique<FbxDist>();
        d->SelectPreset("Fuzz");
        auto warm = nr::test::Sine(2, 512, 0.7f, 150.0, 44100.0);
        RunBlock(*d, warm);
        return d;
    };
    auto cleared = make();
    auto kept = make();
    auto reference = make();
    cleared->SelectPreset("Fuzz");
    kept->SelectPreset("Fuzz");
    kept->Reset();

    auto next = nr::test::Sine(2, 64, 0.7f, 150.0, 44100.0, 512);
    auto a = next, b = next, c = next;
    RunBlock(*cleared, a);
    RunBlock(*kept, b);
    RunBlock(*reference, c);
    EXPECT_TRUE(nr::test::SameChannel(b, c, 0));
    EXPECT_FALSE(nr::test::SameChannel(a, c, 0));
}

TEST(FbxDist, OverdriveStereoMatchesEachChannelAloneInAnyBlockSize)
{
    // Both channels processed together must give, to the bit, what each channel gives through a block of its
    // own, whatever the block sizes (the short ones included) and across block boundaries. The channels
    // differ so that a swap of left and right shows.
    FbxDist stereo, leftAlone, rightAlone;
    for (FbxDist* d : {&stereo, &leftAlone, &rightAlone})
    {
        Set(*d, DP::kGain, 7.0);
        Set(*d, DP::kFiltering, 0.8);
        d->SelectPreset("Overdrive");
    }
    const int total = 1 + 2 + 3 + 4 + 64 + 1 + 1 + 131;
    const auto input = nr::test::Sine(2, total, 0.9f, 330.0, 44100.0);
    const auto other = nr::test::Sine(1, total, 0.6f, 1234.0, 44100.0);
    int start = 0;
    for (int size : {1, 2, 3, 4, 64, 1, 1, 131})
    {
        juce::AudioBuffer<float> both(2, size), left(1, size), right(1, size);
        both.copyFrom(0, 0, input, 0, start, size);
        both.copyFrom(1, 0, other, 0, start, size);
        left.copyFrom(0, 0, input, 0, start, size);
        right.copyFrom(0, 0, other, 0, start, size);
        RunBlock(stereo, both);
        RunBlock(leftAlone, left);
        RunBlock(rightAlone, right);
        for (int i = 0; i < size; ++i)
        {
            ASSERT_EQ(both.getSample(0, i), left.getSample(0, i)) << "block of " << size << ", sample " << i;
            ASSERT_EQ(both.getSample(1, i), right.getSample(0, i)) << "block of " << size << ", sample " << i;
        }
        start += size;
    }
}
