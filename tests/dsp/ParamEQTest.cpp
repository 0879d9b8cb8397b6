/*
 * Tests the four-band equaliser from its parameter list and presets down to filter coefficients
 * and measured gain. Most audio tests start from ActiveEq, set one band, run silence until the
 * coefficient and gain ramps have ended, and then send a sine through the block. Order matters
 * there: parameter changes take effect while blocks run, and a measurement made too early would
 * catch the filter on its way. The glide tests do the reverse and stop at chosen sample counts to
 * look at the state in mid-ramp.
 */
#include "DspTestSupport.h"
#include "dsp/EffectParameters.h"

#include "dsp/ParamEQ.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nr;
using nr::test::FindParameter;
using nr::test::RunBlock;

namespace
{

namespace EP = EQParameter;

// Widened from float on purpose: the parameter holds the float's value, and the double literal
// 0.70710677 would fail the exact comparisons.
const double kQDefault = double(0.70710677f);

void Set(ParamEQ& eq, int index, int band, double value)
{
    FindParameter(eq, index, band)->SetValue(value, false);
}

/** Runs silent render blocks of the given size until count samples have passed. */
void RunSamples(ParamEQ& eq, int count, int blockSize = 512)
{
    while (count > 0)
    {
        // The last block is shortened so that exactly count samples pass: 12000 runs as 23 blocks
        // of 512 and one of 224. The glide tests rely on this.
        juce::AudioBuffer<float> buffer(2, std::min(blockSize, count));
        buffer.clear();
        RunBlock(eq, buffer, nr::test::kRenderPass);
        count -= buffer.getNumSamples();
    }
}

// Sets the rate before anything is rendered and changes no parameter but Active. The bands
// therefore keep their default type 4 at gain 0, which is skipped as flat, so a test hears just
// the band it sets up.
std::unique_ptr<ParamEQ> ActiveEq(double rate = 44100.0)
{
    auto eq = std::make_unique<ParamEQ>();
    AudioFormat format;
    format.sampleRate = rate;
    eq->SetAudioFormat(format);
    Set(*eq, EP::kActive, 0, 1.0);
    return eq;
}

/** Runs a sine of frequency f through the active block for a second at rate fs in 512-sample blocks and
    gives the gain measured over the last tenth of a second (whole cycles for any multiple of 10 Hz). */
double MeasuredGain(ParamEQ& eq, double f, double fs)
{
    // At 48 kHz this is 48000 samples with a tail of 4800. The first nine tenths give the filter
    // time to settle; a 100 Hz tone then fits the tail with exactly 10 cycles.
    const int total = int(fs), tail = int(fs / 10);
    auto signal = nr::test::Sine(2, total, 0.25f, f, fs);
    for (int i = 0; i < total; i += 512)
    {
        const int n = std::min(512, total - i);
        juce::AudioBuffer<float> piece(2, n);
        for (int c = 0; c < 2; ++c)
            piece.copyFrom(c, 0, signal, c, i, n);
        // The block works in place on the piece, and its filter state carries over to the next
        // one, so the joined pieces form one continuous output.
        RunBlock(eq, piece);
        for (int c = 0; c < 2; ++c)
            signal.copyFrom(c, i, piece, c, 0, n);
    }
    // Dividing by 0.25, the amplitude of the input sine, turns the measured amplitude into a gain
    // factor.
    return nr::test::MeasuredAmplitude(signal.getReadPointer(0, total - tail), tail, f, fs) / 0.25;
}

} // namespace

TEST(ParamEQ, ParametersAndPresetsAsPublished)
{
    ParamEQ eq;
    std::vector<IProcessorParameter*> list;
    eq.GetParameters(list);
    // Two block-wide parameters come first, followed by four for each of the four bands: 2 + 4 * 4
    // = 18.
    ASSERT_EQ(list.size(), 18u);
    EXPECT_EQ(list[0]->GetInfo().name, "Active");
    EXPECT_EQ(list[0]->GetInfo().step, 1.0);
    EXPECT_EQ(list[1]->GetID(), (ParameterID{4, 6, 0}));
    EXPECT_EQ(list[1]->GetInfo().min, -36.0);
    const char* stems[] = {"Type", "Gain", "Q", "Freq"};
    const int indices[] = {EP::kType, EP::kGain, EP::kQ, EP::kFreq};
    for (int b = 0; b < 4; ++b)
        for (int f = 0; f < 4; ++f)
        {
            // The list runs band by band, so the Q of band 3 sits at 2 + 4 * 3 + 2 = 16. The fixed
            // indices used further down depend on this order.
            auto* p = list[size_t(2 + 4 * b + f)];
            EXPECT_EQ(p->GetID(), (ParameterID{4, indices[f], b}));
            EXPECT_EQ(p->GetInfo().name, std::string(stems[f]) + char('0' + b));
        }
    const auto q = list[4]->GetInfo();
    EXPECT_EQ(q.min, double(0.02f));
    EXPECT_EQ(q.max, 100.0);
    EXPECT_EQ(q.defaultValue, kQDefault);
    const auto type = list[2]->GetInfo();
    EXPECT_EQ(type.max, 8.0);
    EXPECT_EQ(type.defaultValue, 4.0);
    EXPECT_EQ(list[5]->GetInfo().defaultValue, 800.0);
    EXPECT_EQ(list[5]->GetInfo().max, 20000.0);

    // min, max, default and step of every parameter of band 3 and of the two block-wide ones.
    const double ranges[][4] = {
        {0, 1, 0, 1}, {-36, 36, 0, 0}, {0, 8, 4, 1}, {-36, 36, 0, 0}, {0.02f, 100, kQDefault, 0}, {20, 20000, 800, 0}};
    // Rows 0 and 1 are the block-wide parameters; 14 to 17 are type, gain, Q and frequency of band
    // 3, in the same order as the ranges above.
    const size_t rows[] = {0, 1, 14, 15, 16, 17};
    for (size_t r = 0; r < 6; ++r)
    {
        const auto info = list[rows[r]]->GetInfo();
        EXPECT_EQ(info.min, ranges[r][0]) << info.name;
        EXPECT_EQ(info.max, ranges[r][1]) << info.name;
        EXPECT_EQ(info.defaultValue, ranges[r][2]) << info.name;
        EXPECT_EQ(info.step, ranges[r][3]) << info.name;
    }

    std::vector<std::string> presets;
    eq.GetPresets(presets);
    EXPECT_EQ(presets, (std::vector<std::string>{"Off", "Jazz Guitar", "Scooped", "Bright and Loud", "Bass Tilt",
                                                 "Airy Vocals"}));
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(eq.GetBandType(b), 4);
    EXPECT_EQ(eq.GetPostgain(), 1.0f);
}

TEST(ParamEQ, PresetValues)
{
    ParamEQ eq;
    // Values that differ from the defaults are planted first, so that a preset leaving a parameter
    // alone can be told from one that writes its default. Band 2 gets them too, and there the
    // preset must overwrite them.
    FindParameter(eq, EP::kType, 3)->SetValue(5, false);
    FindParameter(eq, EP::kFreq, 3)->SetValue(3000, false);
    FindParameter(eq, EP::kType, 2)->SetValue(6, false);
    FindParameter(eq, EP::kFreq, 2)->SetValue(9000, false);

    ASSERT_EQ(eq.SelectPreset("Jazz Guitar"), kResult_Success);
    struct Band
    {
        double type, freq, gain, q;
    };
    const Band jazz[] = {
        {4, 92, 2.17, kQDefault}, {4, 283.44, 4.59, 0.43840619683265686}, {0, 5000, 2.17, 1.1667261689901351}};
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ(FindParameter(eq, EP::kType, b)->GetValue(), jazz[b].type);
        EXPECT_EQ(FindParameter(eq, EP::kFreq, b)->GetValue(), jazz[b].freq);
        EXPECT_EQ(FindParameter(eq, EP::kGain, b)->GetValue(), jazz[b].gain);
        EXPECT_EQ(FindParameter(eq, EP::kQ, b)->GetValue(), jazz[b].q);
    }
    EXPECT_EQ(FindParameter(eq, EP::kActive)->GetValue(), 1.0);
    EXPECT_EQ(FindParameter(eq, EP::kType, 3)->GetValue(), 5.0); // band 3's type and frequency are never set
    EXPECT_EQ(FindParameter(eq, EP::kFreq, 3)->GetValue(), 3000.0);

    eq.SelectPreset("Bright and Loud");
    EXPECT_EQ(FindParameter(eq, EP::kPostgain)->GetValue(), -3.0);
    // This type must be in place before "Bass Tilt" is chosen, since the later check looks for it
    // as a leftover.
    EXPECT_EQ(FindParameter(eq, EP::kType, 2)->GetValue(), 3.0);

    eq.SelectPreset("Bass Tilt");
    EXPECT_EQ(FindParameter(eq, EP::kType, 0)->GetValue(), 2.0);
    EXPECT_EQ(FindParameter(eq, EP::kQ, 0)->GetValue(), 0.24041630148887635);
    EXPECT_EQ(FindParameter(eq, EP::kGain, 1)->GetValue(), -3.0);
    EXPECT_EQ(FindParameter(eq, EP::kQ, 1)->GetValue(), 0.26162950456142425);
    EXPECT_EQ(FindParameter(eq, EP::kType, 2)->GetValue(), 3.0); // left from "Bright and Loud"
    EXPECT_EQ(FindParameter(eq, EP::kFreq, 2)->GetValue(), 5000.0);
    EXPECT_EQ(FindParameter(eq, EP::kGain, 2)->GetValue(), 0.0);

    eq.SelectPreset("Airy Vocals");
    EXPECT_EQ(FindParameter(eq, EP::kGain, 2)->GetValue(), -5.75);
    EXPECT_EQ(FindParameter(eq, EP::kFreq, 1)->GetValue(), 226.0);

    // An unknown name still returns success here, but the current preset and its name stay as they
    // were.
    EXPECT_EQ(eq.SelectPreset("Not There"), kResult_Success);
    std::string name;
    eq.GetPreset(name);
    EXPECT_EQ(name, "Airy Vocals");

    EXPECT_EQ(eq.ResetToDefaults(), kResult_Success);
    EXPECT_EQ(FindParameter(eq, EP::kActive)->GetValue(), 0.0);
    // The reset switches the block off and renames the preset to "Off", while the band settings
    // survive.
    EXPECT_EQ(FindParameter(eq, EP::kGain, 2)->GetValue(), -5.75);
    eq.GetPreset(name);
    EXPECT_EQ(name, "Off");
}

TEST(ParamEQ, ScoopedTopBandFollowsTheSampleRate)
{
    // At 48 kHz the result is 17640, which is 0.4 * 44100 and not 0.4 * 48000 = 19200; at 22050 Hz
    // it is about 8820, following the lower rate. The factor is written as a float widened to
    // double to meet the exact comparison.
    for (auto [rate, expected] : {std::pair{48000.0, 17640.0}, std::pair{22050.0, double(0.4f) * 22050.0}})
    {
        ParamEQ eq;
        AudioFormat format;
        format.sampleRate = rate;
        // The rate has to be set before the preset is chosen, because the preset works out the
        // frequency from it.
        eq.SetAudioFormat(format);
        eq.SelectPreset("Scooped");
        EXPECT_EQ(FindParameter(eq, EP::kFreq, 2)->GetValue(), expected) << rate;
    }
}

TEST(ParamEQ, GainDependentBandsAreSkippedNearFlat)
{
    struct Case
    {
        int type;
        double gain;
        bool filtered;
    };
    // Types 2, 3 and 4 depend on gain: 0.4 and -0.49 leave the signal alone, whereas 0.5 and 0.6
    // filter it, so the sign does not matter and 0.5 itself counts as filtered. Types 0 and 5
    // filter even at gain 0.
    const Case cases[] = {{4, 0.4, false}, {4, 0.5, true}, {2, -0.49, false}, {3, 0.6, true},
                          {0, 0.0, true},  {5, 0.0, true}, {8, 0.3, false}};
    for (const auto& c : cases)
    {
        auto eq = ActiveEq();
        Set(*eq, EP::kType, 1, c.type);
        Set(*eq, EP::kGain, 1, c.gain);
        Set(*eq, EP::kFreq, 1, 1000.0);
        RunSamples(*eq, 12000); // both ramps done
        auto input = nr::test::Sine(2, 256, 0.5f, 1000.0, 44100.0);
        auto buffer = input;
        RunBlock(*eq, buffer);
        EXPECT_EQ(!nr::test::SameChannel(buffer, input, 0), c.filtered) << c.type << " " << c.gain;
    }
}

TEST(ParamEQ, ShapelessBandWithGainPassesTheSignalThrough)
{
    auto eq = ActiveEq();
    Set(*eq, EP::kType, 0, 8);
    // A gain of 12 is far from flat, so the band is not passed over for its gain; the signal must
    // still come out the same.
    Set(*eq, EP::kGain, 0, 12.0);
    RunSamples(*eq, 12000);
    auto input = nr::test::Sine(2, 256, 0.5f, 1000.0, 44100.0);
    auto buffer = input;
    RunBlock(*eq, buffer);
    EXPECT_TRUE(nr::test::AllFinite(buffer));
    EXPECT_TRUE(nr::test::SameChannel(buffer, input, 0));
}

TEST(ParamEQ, MeasuredResponseOfEveryShapeFollowsTheAnalyticCurve)
{
    // Band 0 at 1 kHz, Q 1, +9 dB (the gain shapes only the shelves and the peak) at 48 kHz. At its centre
    // the peak lifts by exactly 9 dB, a factor of 2.818.
    const double fs = 48000.0;
    // Stepping by number relies on the type constants being consecutive from low pass to all pass.
    for (int type = kBiquad_LowPass; type <= kBiquad_AllPass; ++type)
    {
        // Each type gets a new block, but the five frequencies share it; the long lead-in of
        // MeasuredGain lets the previous tone die away.
        auto eq = ActiveEq(fs);
        Set(*eq, EP::kType, 0, type);
        Set(*eq, EP::kGain, 0, 9.0);
        Set(*eq, EP::kFreq, 0, 1000.0);
        Set(*eq, EP::kQ, 0, 1.0);
        RunSamples(*eq, 12000); // the glide is over
        for (double f : {100.0, 500.0, 1000.0, 2000.0, 8000.0})
        {
            const double expected = nr::test::AnalyticMagnitude(type, 9.0, 1000.0, 1.0, fs, f);
            // The tolerance is 0.2 percent of the expected gain plus a small fixed part. Without
            // the fixed part, a notch measured at its own centre, where the expected gain is about
            // zero, would leave no room for error.
            EXPECT_NEAR(MeasuredGain(*eq, f, fs), expected, 2e-3 * expected + 2e-4) << type << " at " << f;
        }
    }
    auto peak = ActiveEq(fs);
    Set(*peak, EP::kGain, 0, 9.0);
    Set(*peak, EP::kFreq, 0, 1000.0);
    RunSamples(*peak, 12000);
    // 9 dB is 10^(9 / 20) = 2.8184. Type and Q stay at their defaults, as the Q of a peak does not
    // alter the gain at its centre.
    EXPECT_NEAR(MeasuredGain(*peak, 1000.0, fs), 2.8184, 0.006);
}

TEST(ParamEQ, FrequencyChangeGlidesLinearlyOver5512Samples)
{
    auto eq = ActiveEq(48000.0); // the glide length stays that of the construction rate
    const float from = eq->GetBandFilter(0).a1;
    Set(*eq, EP::kFreq, 0, 1600.0);
    RunSamples(*eq, 64, 64);
    const float after64 = eq->GetBandFilter(0).a1;
    // Together with the first 64 samples this reaches 5440 in steps of 64; the next block of 72
    // then ends exactly on sample 5512.
    RunSamples(*eq, 5440 - 64, 64);
    const float after5440 = eq->GetBandFilter(0).a1;
    RunSamples(*eq, 72, 72);
    const float to = eq->GetBandFilter(0).a1;
    RunSamples(*eq, 512);
    EXPECT_EQ(eq->GetBandFilter(0).a1, to); // at rest from sample 5512 on
    EXPECT_NE(to, from);
    EXPECT_NE(after5440, to);
    // After 64 samples the coefficient has covered 64 / 5512, about 1.2 percent of the way. It is
    // the coefficient that moves in a straight line, not the frequency.
    EXPECT_NEAR(after64, from + (to - from) * 64.0f / 5512.0f, 1e-6);
    EXPECT_NEAR(after5440, from + (to - from) * 5440.0f / 5512.0f, 1e-5);
}

TEST(ParamEQ, SampleRateChangeRedesignsAtOnceOnlyWhenNew)
{
    auto eq = ActiveEq(44100.0);
    Set(*eq, EP::kFreq, 0, 2000.0);
    RunSamples(*eq, 64);
    // Only 64 samples into the glide, so a needless redesign at the same rate would show as a jump
    // in this value.
    const float midRamp = eq->GetBandFilter(0).a1;
    AudioFormat format;
    format.sampleRate = 44100.0;
    eq->SetAudioFormat(format); // same rate: nothing
    EXPECT_EQ(eq->GetBandFilter(0).a1, midRamp);
    format.sampleRate = 96000.0;
    eq->SetAudioFormat(format);
    // The glide is cut short: the band is at once what a block at 96 kHz all along settles on.
    auto settled = ActiveEq(96000.0);
    Set(*settled, EP::kFreq, 0, 2000.0);
    RunSamples(*settled, 12000);
    // The comparison is exact, so a finished glide has to end on the designed coefficient itself
    // and not merely close to it.
    EXPECT_EQ(eq->GetBandFilter(0).a1, settled->GetBandFilter(0).a1);
    EXPECT_EQ(eq->GetBandFilter(0).b0, settled->GetBandFilter(0).b0);
    EXPECT_EQ(eq->GetBandFilter(0).b2, settled->GetBandFilter(0).b2);
}

TEST(ParamEQ, PostgainGlidesInBlockSteps)
{
    auto eq = ActiveEq();
    Set(*eq, EP::kPostgain, 0, -6.0);
    RunSamples(*eq, 512);
    EXPECT_LT(eq->GetPostgain(), 1.0f);
    // A straight line from 1 to 0.501187 over 10998 samples stands at about 0.977 after 512,
    // inside these bounds.
    EXPECT_GT(eq->GetPostgain(), 0.97f);
    RunSamples(*eq, 10998 - 512 - 6, 512);
    // Six samples before the end the line is at about 0.50146, still above this bound; the final
    // value is 10^(-6 / 20) = 0.501187.
    EXPECT_GT(eq->GetPostgain(), 0.50125f); // six samples short of the end
    RunSamples(*eq, 6, 6);
    EXPECT_NEAR(eq->GetPostgain(), 0.501187f, 1e-4);

    auto input = nr::test::Sine(2, 128, 0.5f, 100.0, 44100.0);
    auto buffer = input;
    RunBlock(*eq, buffer);
    // All bands are flat and skipped, so the output is just the input times the post gain.
    EXPECT_NEAR(buffer.getSample(0, 10), input.getSample(0, 10) * eq->GetPostgain(), 1e-7);
}

TEST(ParamEQ, ShortBlocksAndWideBuffers)
{
    // Band 0 is skipped (a flat peak) while single samples pass; switching it on afterwards must find the
    // same state as after two-sample blocks of the same signal.
    auto render = [](int blockSize)
    {
        auto eq = ActiveEq();
        Set(*eq, EP::kGain, 0, 0.2);
        Set(*eq, EP::kFreq, 0, 300.0);
        RunSamples(*eq, 12000);
        const auto signal = nr::test::Sine(2, 64, 0.5f, 440.0, 44100.0);
        for (int i = 0; i < 64; i += blockSize)
        {
            juce::AudioBuffer<float> piece(2, blockSize);
            for (int c = 0; c < 2; ++c)
                piece.copyFrom(c, 0, signal, c, i, blockSize);
            RunBlock(*eq, piece);
        }
        // A block without samples must pass without disturbing the filter state that the next
        // block continues from.
        juce::AudioBuffer<float> empty(2, 0);
        RunBlock(*eq, empty);
        Set(*eq, EP::kGain, 0, 9.0);
        Set(*eq, EP::kType, 0, 5); // a notch: not gain dependent, filtered at once
        auto next = nr::test::Sine(2, 64, 0.5f, 440.0, 44100.0, 64);
        RunBlock(*eq, next);
        return next;
    };
    const auto ones = render(1);
    const auto twos = render(2);
    EXPECT_TRUE(nr::test::AllFinite(ones));
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(ones.getSample(0, i), twos.getSample(0, i), 1e-6) << i;

    auto eq = ActiveEq();
    eq->SelectPreset("Bright and Loud");
    auto input = nr::test::Sine(5, 512, 0.5f, 440.0, 44100.0);
    auto buffer = input;
    RunBlock(*eq, buffer);
    EXPECT_FALSE(nr::test::SameChannel(buffer, input, 1));
    // Just the first two channels are equalised, whatever the width of the buffer.
    for (int c = 2; c < 5; ++c)
        EXPECT_TRUE(nr::test::SameChannel(buffer, input, c)) << c;
}
