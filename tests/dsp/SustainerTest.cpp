#include "DspTestSupport.h"
#include "dsp/EffectParameters.h"

#include "dsp/LiteLimiter.h"
#include "dsp/Sustainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace nr;
using nr::test::FindParameter;
using nr::test::RunBlock;

namespace
{

namespace SP = SustainerParameter;

std::unique_ptr<Sustainer> MakeSustainer(int type, double rate = 44100.0, int blockSize = 512)
{
    auto s = std::make_unique<Sustainer>(type);
    AudioFormat format;
    format.sampleRate = rate;
    format.blockSize = blockSize;
    s->SetAudioFormat(format);
    return s;
}

double Attenuation(Sustainer& s)
{
    return FindParameter(s, SP::kAttenuation)->GetValue();
}

} // namespace

TEST(Sustainer, ParametersDefaultsAndPresetsPerType)
{
    struct Expected
    {
        int index;
        const char* name;
        double min, max, step, compressorDefault, limiterDefault;
    };
    const Expected expected[] = {
        {SP::kActive, "Sustainer Active", 0, 1, 1, 0, 1},
        {SP::kPregain, "Sustainer Pregain", 0, 48, 0, 0, 0},
        {SP::kThreshold, "Sustainer Threshold", -48, 6, 0, 0, -0.009999999776482582},
        {SP::kRatio, "Sustainer Ratio", 1, 50, 0, 2, 50},
        {SP::kAttack, "Sustainer Attack", 1, 2000, 0, 30, 5},
        {SP::kRelease, "Sustainer Release", 1, 5000, 0, 130, 25},
        {SP::kPostgain, "Sustainer Postgain", -24, 24, 0, 0, 0},
        {SP::kAttenuation, "Sustainer Attenuation", -32, 0, 0, 0, 0},
        {SP::kClip, "Sustainer Clip", 1, 2, 1, 1, 2},
    };
    for (int type : {kBlockType_Compressor, kBlockType_Limiter})
    {
        Sustainer s(type);
        std::vector<nr::test::ExpectedParameter> rows;
        for (const auto& e : expected)
            rows.push_back({e.index, e.name, e.min, e.max,
                            type == kBlockType_Limiter ? e.limiterDefault : e.compressorDefault, e.step});
        nr::test::ExpectParameters(s, type, rows);
        std::string preset;
        s.GetPreset(preset);
        EXPECT_EQ(preset, type == kBlockType_Limiter ? "Soft" : "Off");
    }

    Sustainer compressor(kBlockType_Compressor);
    std::vector<std::string> names;
    compressor.GetPresets(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Working Joe", "Normalizer", "Hot Tubes", "Sustainer"}));
    Sustainer limiter(kBlockType_Limiter);
    limiter.GetPresets(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Soft", "Hard"}));
    EXPECT_EQ(limiter.SelectPreset("Hot Tubes"), kResult_NotFound);
}

TEST(Sustainer, PresetValuesAreSinglePrecisionConstants)
{
    struct Case
    {
        int type;
        const char* name;
        float threshold, ratio, attack, release;
        int clip;
    };
    const Case cases[] = {
        {kBlockType_Limiter, "Soft", -0.01f, 50, 5, 25, 2},
        {kBlockType_Limiter, "Hard", -0.01f, 50, 2, 10, 2},
        {kBlockType_Compressor, "Working Joe", -6, 3, 30, 185, 1},
        {kBlockType_Compressor, "Normalizer", 0, 48.25f, 466.85f, 5000, 1},
        {kBlockType_Compressor, "Hot Tubes", 6, 1, 29.92f, 42.69f, 1},
        {kBlockType_Compressor, "Sustainer", -0.6f, 36.4f, 27.05f, 200.29f, 1},
    };
    for (const auto& c : cases)
    {
        Sustainer s(c.type);
        FindParameter(s, SP::kPostgain)->SetValue(5.0, false);
        FindParameter(s, SP::kPregain)->SetValue(7.0, false);
        FindParameter(s, SP::kClip)->SetValue(c.clip == 1 ? 2 : 1, false);
        ASSERT_EQ(s.SelectPreset(c.name), kResult_Success) << c.name;
        EXPECT_EQ(FindParameter(s, SP::kActive)->GetValue(), 1.0);
        EXPECT_EQ(FindParameter(s, SP::kThreshold)->GetValue(), double(c.threshold)) << c.name;
        EXPECT_EQ(FindParameter(s, SP::kRatio)->GetValue(), double(c.ratio)) << c.name;
        EXPECT_EQ(FindParameter(s, SP::kAttack)->GetValue(), double(c.attack)) << c.name;
        EXPECT_EQ(FindParameter(s, SP::kRelease)->GetValue(), double(c.release)) << c.name;
        EXPECT_EQ(FindParameter(s, SP::kClip)->GetValue(), double(c.clip)) << c.name;
        EXPECT_EQ(FindParameter(s, SP::kPostgain)->GetValue(), 0.0);
        EXPECT_EQ(FindParameter(s, SP::kPregain)->GetValue(), 7.0);
    }

    Sustainer s(kBlockType_Compressor);
    s.SelectPreset("Working Joe");
    EXPECT_EQ(s.SelectPreset("Off"), kResult_Success);
    EXPECT_EQ(FindParameter(s, SP::kActive)->GetValue(), 0.0);
    EXPECT_EQ(FindParameter(s, SP::kRatio)->GetValue(), 3.0);
    EXPECT_EQ(s.ResetToDefaults(), kResult_Success);
    EXPECT_EQ(FindParameter(s, SP::kPregain)->GetValue(), 1.0);
    Sustainer l(kBlockType_Limiter);
    l.SelectPreset("Hard");
    EXPECT_EQ(l.ResetToDefaults(), kResult_Success);
    EXPECT_EQ(FindParameter(l, SP::kAttack)->GetValue(), 5.0);
    EXPECT_EQ(l.GetPresetIndex(), 1);
}

TEST(Sustainer, ResetAndTimeConstants)
{
    auto s = MakeSustainer(kBlockType_Compressor, 48000.0);
    FindParameter(*s, SP::kPregain)->SetValue(12.0, false);
    s->Reset();
    EXPECT_NEAR(s->GetControlGain(), std::pow(10.0, 12.0 / 20), 1e-5);          // 3.98
    EXPECT_FLOAT_EQ(s->GetAttackFactor(), std::pow(0.31622699f, 1.0f / 90.0f)); // 30 ms of 16-sample groups
    EXPECT_FLOAT_EQ(s->GetReleaseFactor(), std::pow(3.1622701f, 1.0f / (3000.0f * 0.13f)));
}

TEST(Sustainer, QuietInputSettlesAroundUnityAndTheMeterStaysInRange)
{
    auto s = MakeSustainer(kBlockType_Compressor);
    s->SelectPreset("Working Joe");
    FindParameter(*s, SP::kThreshold)->SetValue(0.0, false);
    for (int k = 0; k < 200; ++k)
    {
        auto buffer = nr::test::Sine(2, 512, 0.01f, 200.0, 44100.0, k * 512);
        RunBlock(*s, buffer);
    }
    EXPECT_NEAR(s->GetControlGain(), 1.0, 0.05);
    EXPECT_LE(Attenuation(*s), 0.0);
    EXPECT_GT(Attenuation(*s), -0.5);

    // Loud input drives the gain down; the meter never leaves -32..0.
    FindParameter(*s, SP::kThreshold)->SetValue(-48.0, false);
    FindParameter(*s, SP::kRatio)->SetValue(50.0, false);
    for (int k = 0; k < 200; ++k)
    {
        auto buffer = nr::test::Sine(2, 512, 1.0f, 200.0, 44100.0, k * 512);
        RunBlock(*s, buffer);
        ASSERT_GE(Attenuation(*s), -32.0);
        ASSERT_LE(Attenuation(*s), 0.0);
    }
    EXPECT_LT(Attenuation(*s), -1.0);
}

TEST(Sustainer, ALevelStepAboveTheThresholdIsPulledDownToTheThreshold)
{
    // Threshold -20 dB (0.1), ratio 4, 5 ms attack, 50 ms release, no pregain, no clipping, at 48 kHz. A 1 kHz
    // sine of peak 0.05 lies below the threshold: the gain stays at 1. Stepped up to 0.5, every group whose
    // peak times the gain reaches 0.1 aims below the present gain ((0.5 - 0.1) / 4 = 0.1 < 0.2), so the gain
    // falls until 0.5 x gain drops under 0.1 and then recovers: it settles about 0.2 (-14 dB), and the output
    // peak about the threshold.
    auto s = MakeSustainer(kBlockType_Compressor, 48000.0);
    FindParameter(*s, SP::kActive)->SetValue(1.0, false);
    FindParameter(*s, SP::kThreshold)->SetValue(-20.0, false);
    FindParameter(*s, SP::kRatio)->SetValue(4.0, false);
    FindParameter(*s, SP::kAttack)->SetValue(5.0, false);
    FindParameter(*s, SP::kRelease)->SetValue(50.0, false);
    FindParameter(*s, SP::kClip)->SetValue(1.0, false);
    s->Reset();

    const int quiet = 24000, loud = 48000;
    std::vector<float> out;
    for (int start = 0; start < quiet + loud; start += 480)
    {
        auto buffer = nr::test::Sine(2, 480, 1.0f, 1000.0, 48000.0, start);
        buffer.applyGain(start < quiet ? 0.05f : 0.5f);
        RunBlock(*s, buffer);
        for (int i = 0; i < 480; ++i)
            out.push_back(buffer.getSample(0, i));
    }
    auto peakDb = [&out](int from, int to)
    {
        float peak = 0.0f;
        for (int i = from; i < to; ++i)
            peak = std::max(peak, std::fabs(out[size_t(i)]));
        return 20.0 * std::log10(peak);
    };
    EXPECT_NEAR(peakDb(quiet / 2, quiet), 20.0 * std::log10(0.05), 0.5);
    EXPECT_NEAR(peakDb(quiet + loud / 2, quiet + loud), -20.0, 1.0);
    EXPECT_NEAR(Attenuation(*s), 20.0 * std::log10(0.2), 1.5);
}

TEST(Sustainer, ClipStageKeepsAFullScaleSineBelowTheCubicsMaximum)
{
    auto s = MakeSustainer(kBlockType_Limiter);
    float peak = 0.0f;
    for (int k = 0; k < 100; ++k)
    {
        auto buffer = nr::test::Sine(2, 512, 1.0f, 1000.0, 44100.0, k * 512);
        RunBlock(*s, buffer);
        ASSERT_TRUE(nr::test::AllFinite(buffer));
        if (k >= 50)
            peak = std::max(peak, buffer.getMagnitude(0, 512));
    }
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 0.95f);

    // The clipper itself: an input comes out 8 samples later; a loud one is bounded by the cubic's top.
    LiteLimiter limiter;
    limiter.setSampleRate(44100.0, 2.0);
    EXPECT_NEAR(limiter.getAttack(), 0.43765867f, 1e-7);
    EXPECT_FLOAT_EQ(limiter.getRelease(), std::pow(2.0f, 1.0f / 88.2f));
    std::vector<float> out;
    for (int i = 0; i < 20; ++i)
        out.push_back(limiter.processSample(i == 0 ? 0.5f : 0.0f));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(out[size_t(i)] != 0.0f, i == 8) << i;
    EXPECT_FLOAT_EQ(out[8], 0.5f - 0.125f * 0.16666667f);
    for (int i = 0; i < 50; ++i)
        EXPECT_LE(limiter.processSample(10.0f), 0.9429f);
}

TEST(Sustainer, WideBuffersProcessTwoChannelsAndLogFromANonAudioThread)
{
    auto s = MakeSustainer(kBlockType_Compressor);
    s->SelectPreset("Hot Tubes");
    FindParameter(*s, SP::kPostgain)->SetValue(6.0, false);
    auto input = nr::test::Sine(4, 256, 0.5f, 440.0, 44100.0);
    auto buffer = input;
    RunBlock(*s, buffer);
    EXPECT_FALSE(nr::test::SameChannel(buffer, input, 0));
    EXPECT_FALSE(nr::test::SameChannel(buffer, input, 1));
    EXPECT_TRUE(nr::test::SameChannel(buffer, input, 2));
    EXPECT_TRUE(nr::test::SameChannel(buffer, input, 3));
    // The two lines are only handed over on the audio thread and written by the UI poll.
    EXPECT_EQ(s->FlushDeferredLog(), 2);
    EXPECT_EQ(s->FlushDeferredLog(), 0);

    // A mono block of 441 samples: 28 groups, the last one 9 samples long.
    auto mono = MakeSustainer(kBlockType_Compressor, 44100.0, 441);
    mono->SelectPreset("Hot Tubes");
    for (int k = 0; k < 4; ++k)
    {
        auto one = nr::test::Sine(1, 441, 0.5f, 440.0, 44100.0, k * 441);
        RunBlock(*mono, one);
        EXPECT_TRUE(nr::test::AllFinite(one));
    }
    EXPECT_EQ(mono->FlushDeferredLog(), 0);
    juce::AudioBuffer<float> noChannels(0, 64);
    RunBlock(*mono, noChannels);
}

TEST(Sustainer, BlocksLongerThanTheWorkBuffersGiveTheSameResult)
{
    auto small = MakeSustainer(kBlockType_Limiter, 44100.0, 64);
    auto large = MakeSustainer(kBlockType_Limiter, 44100.0, 4096);
    for (auto* s : {small.get(), large.get()})
    {
        FindParameter(*s, SP::kPostgain)->SetValue(-3.0, false);
        FindParameter(*s, SP::kThreshold)->SetValue(-12.0, false);
    }
    for (int k = 0; k < 3; ++k)
    {
        auto a = nr::test::Sine(2, 3000, 0.9f, 300.0, 44100.0, k * 3000);
        auto b = a;
        RunBlock(*small, a);
        RunBlock(*large, b);
        ASSERT_TRUE(nr::test::SameChannel(a, b, 0)) << k;
        ASSERT_TRUE(nr::test::SameChannel(a, b, 1)) << k;
    }
    EXPECT_EQ(Attenuation(*small), Attenuation(*large));
    EXPECT_EQ(small->FlushDeferredLog(), 1); // "buffers too small" once
    EXPECT_EQ(large->FlushDeferredLog(), 0);
}

TEST(Sustainer, OffLeavesAudioUntouchedAndOnlyTheAudioThreadWritesTheMeter)
{
    auto s = MakeSustainer(kBlockType_Compressor);
    s->SelectPreset("Normalizer");
    FindParameter(*s, SP::kThreshold)->SetValue(-40.0, false);
    for (int k = 0; k < 50; ++k)
    {
        auto buffer = nr::test::Sine(2, 512, 1.0f, 200.0, 44100.0, k * 512);
        RunBlock(*s, buffer);
    }
    const double meter = Attenuation(*s);
    ASSERT_LT(meter, 0.0);

    // A preset asks for a zero reading; the message thread does not write it itself.
    s->SelectPreset("Working Joe");
    EXPECT_EQ(Attenuation(*s), meter);
    juce::AudioBuffer<float> empty(2, 0);
    RunBlock(*s, empty);
    EXPECT_EQ(Attenuation(*s), 0.0);

    s->SelectPreset("Off");
    auto input = nr::test::Sine(2, 512, 1.0f, 200.0, 44100.0);
    auto buffer = input;
    RunBlock(*s, buffer);
    EXPECT_TRUE(nr::test::SameChannel(buffer, input, 0));
    EXPECT_EQ(Attenuation(*s), 0.0); // an inactive block does not meter
}

TEST(Sustainer, AfterSilenceOrASettleTheLimiterRestsTheSameWhateverCameBefore)
{
    // At rest the gain steps about the quiet gain in a cycle of attack and release steps that drifts slowly, so
    // two limiters that heard different audio stand at different points of it. After a block in which nothing
    // played they must rest alike: the same audio afterwards gives the same output, to the bit. A loud passage
    // before the pause (the gain pulled far down) rests alike too, once its release has run. Settling the block
    // (what a render or a plug-in does before the first block it plays) puts it at that same rest, whether it is
    // new, has played, or was settled before.
    const auto noise = [](int seed, int blocks, float level)
    {
        std::vector<juce::AudioBuffer<float>> out;
        juce::Random random(seed);
        for (int k = 0; k < blocks; ++k)
        {
            juce::AudioBuffer<float> buffer(2, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(c, i, (random.nextFloat() * 2.0f - 1.0f) * level);
            out.push_back(buffer);
        }
        return out;
    };
    const auto play = [&](const std::vector<juce::AudioBuffer<float>>& before, int pauseFlags, int settles = 0)
    {
        auto s = MakeSustainer(kBlockType_Limiter, 48000.0, 512);
        for (auto buffer : before)
            RunBlock(*s, buffer);
        for (int k = 0; k < (settles > 0 ? 0 : 6); ++k)
        {
            juce::AudioBuffer<float> silence(2, 512);
            silence.clear();
            RunBlock(*s, silence, pauseFlags);
        }
        for (int k = 0; k < settles; ++k)
            s->SettleParameters();
        std::vector<float> after;
        for (auto buffer : noise(7, 40, 0.2f))
        {
            RunBlock(*s, buffer);
            after.insert(after.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
            after.insert(after.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + 512);
        }
        return after;
    };
    auto loud = noise(2, 17, 0.2f);
    for (auto& buffer : noise(3, 5, 4.0f))
        loud.push_back(buffer);
    const std::vector<float> reference = play(noise(1, 40, 0.2f), nr::test::kRenderPass);
    EXPECT_EQ(play(noise(2, 57, 0.2f), nr::test::kRenderPass), reference);
    EXPECT_EQ(play(loud, nr::test::kRenderPass), reference);
    EXPECT_EQ(play({}, nr::test::kRenderPass), reference);
    // The same pause marked as carrying audio (a source played zeros) is no pause: the gain runs on.
    EXPECT_NE(play(noise(2, 57, 0.2f), nr::test::kRenderPassWithAudio), reference);
    // Settled without a pause: new, twice, after quiet audio, after loud audio.
    EXPECT_EQ(play({}, 0, 1), reference);
    EXPECT_EQ(play({}, 0, 2), reference);
    EXPECT_EQ(play(noise(2, 57, 0.2f), 0, 1), reference);
    EXPECT_EQ(play(loud, 0, 1), reference);
}
