#include "dsp/StereoReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using nr::StereoReverb;

namespace
{

juce::Reverb::Parameters Settings(float room, float damping, float wet, float dry, float width, float freeze)
{
    juce::Reverb::Parameters p;
    p.roomSize = room;
    p.damping = damping;
    p.wetLevel = wet;
    p.dryLevel = dry;
    p.width = width;
    p.freezeMode = freeze;
    return p;
}

/** Noise with an impulse now and then, so the tails ring through every line and wrap many times. */
void Fill(std::vector<float>& samples, juce::Random& random)
{
    for (auto& s : samples)
        s = random.nextInt(200) == 0 ? 0.9f : (random.nextFloat() * 2.0f - 1.0f) * 0.3f;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

// Our reverb must give juce::Reverb's output to the bit: blocks shorter and longer than the delay lines, settings
// that glide while a block runs, freezing, a reset, a new rate, and both channel layouts at several rates.
TEST(StereoReverb, EveryOutputSampleEqualsJuceReverb)
{
    struct Case
    {
        double rate;
        bool stereo;
        bool wide; // 256-bit registers allowed (used where the processor has them)
    };
    const Case cases[] = {{44100.0, true, true},  {48000.0, true, true},  {96000.0, true, true},
                          {8000.0, true, true},   {48000.0, true, false}, {8000.0, true, false},
                          {22050.0, false, true}, {48000.0, false, true}};
    const int blockSizes[] = {512, 1, 7, 441, 3000, 64, 2047, 128};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << (c.stereo ? " Hz stereo" : " Hz mono")
                                        << (c.wide ? "" : ", 128-bit registers"));
        juce::Reverb reference;
        StereoReverb ours;
        ours.AllowWideLanes(c.wide);
        reference.setSampleRate(c.rate);
        ours.SetSampleRate(c.rate);
        juce::Random random(77);
        std::vector<float> left, right, leftRef, rightRef;

        for (int block = 0; block < 64; ++block)
        {
            // New settings now and then, also in the middle of a glide; one stretch frozen; one reset.
            if (block % 8 == 0)
            {
                const auto p = Settings(random.nextFloat(), random.nextFloat(), random.nextFloat(), random.nextFloat(),
                                        random.nextFloat(), block == 24 ? 0.9f : 0.1f);
                reference.setParameters(p);
                ours.SetParameters(p);
            }
            if (block == 40)
            {
                reference.reset();
                ours.Reset();
            }
            if (block == 52)
            {
                reference.setSampleRate(c.rate * 2.0);
                ours.SetSampleRate(c.rate * 2.0);
            }
            const int n = blockSizes[block % 8];
            left.resize(std::size_t(n));
            right.resize(std::size_t(n));
            Fill(left, random);
            Fill(right, random);
            leftRef = left;
            rightRef = right;
            if (c.stereo)
            {
                reference.processStereo(leftRef.data(), rightRef.data(), n);
                ours.ProcessStereo(left.data(), right.data(), n);
            }
            else
            {
                reference.processMono(leftRef.data(), n);
                ours.ProcessMono(left.data(), n);
            }
            ASSERT_TRUE(SameBits(left, leftRef)) << "block " << block;
            ASSERT_TRUE(SameBits(right, rightRef)) << "block " << block;
        }
    }
}

// Left open at rest, a reverb sees long silence. juce::Reverb's tail never reaches zero (its flush of tiny values
// leaves a cycle of about 1e-6 that rings for ever); ours is cut once it has stayed below 1e-5 without input,
// and from then on silence is not worked through. Every block must be juce::Reverb's to the bit, except the
// block after a cut, where ours is silent while the reference still rings a trace; once the reference is
// cleared too, both must agree again: silence written as -0, tiny input, settings changed while silent, a burst.
TEST(StereoReverb, ATailThatOnlyCyclesBelowTheFloorIsCut)
{
    for (const bool stereo : {true, false})
    {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        const double rate = 48000.0;
        juce::Reverb reference;
        StereoReverb ours;
        reference.setSampleRate(rate);
        ours.SetSampleRate(rate);
        const auto room = Settings(0.5f, 0.5f, 0.33f, 0.4f, 1.0f, 0.0f);
        reference.setParameters(room);
        ours.SetParameters(room);
        juce::Random random(5);
        std::vector<float> left(512), right(512), leftRef, rightRef;
        const std::vector<float> silence(512, 0.0f);

        // Per block: 'n' noise, 's' silence, 'm' silence as -0, 't' a trace far below hearing (what a filter
        // ringing down to the smallest floats leaves), 'p' silence after new settings.
        const std::string plan = "nnnn" + std::string(600, 's') + "mmtp" + std::string(60, 's') + "nn" +
                                 std::string(300, 's') + std::string(300, 't');
        int block = 0, cuts = 0, silentBlocks = 0, exactTraceBlocks = 0;
        for (const char kind : plan)
        {
            if (kind == 'n')
            {
                Fill(left, random);
                Fill(right, random);
            }
            else if (kind == 't')
            {
                for (auto* channel : {&left, &right})
                    for (auto& x : *channel)
                        x = (random.nextFloat() - 0.5f) * (random.nextBool() ? 1.0e-37f : 1.0e-11f);
            }
            else
            {
                const float zero = kind == 'm' ? -0.0f : 0.0f;
                std::fill(left.begin(), left.end(), zero);
                std::fill(right.begin(), right.end(), zero);
            }
            if (kind == 'p')
            {
                const auto hall = Settings(0.9f, 0.2f, 0.5f, 0.3f, 0.5f, 0.0f);
                reference.setParameters(hall);
                ours.SetParameters(hall);
            }
            leftRef = left;
            rightRef = right;
            if (stereo)
            {
                reference.processStereo(leftRef.data(), rightRef.data(), 512);
                ours.ProcessStereo(left.data(), right.data(), 512);
            }
            else
            {
                reference.processMono(leftRef.data(), 512);
                ours.ProcessMono(left.data(), 512);
            }
            if (!SameBits(left, leftRef) || !SameBits(right, rightRef))
            {
                ASSERT_TRUE(kind == 's' || kind == 't') << "block " << block;
                for (const auto* channel : {&left, &right})
                    for (const float x : *channel)
                        ASSERT_LT(std::fabs(x), 1.0e-11f) << "block " << block; // silence or the dry trace
                // What the reference still rings there is the tail's last trace, under -90 dBFS.
                for (const auto* channel : {&leftRef, &rightRef})
                    for (const float x : *channel)
                        ASSERT_LT(std::fabs(x), 3.0e-5f) << "block " << block;
                reference.reset();
                ++cuts;
            }
            if (SameBits(left, silence) && SameBits(right, silence))
                ++silentBlocks;
            if (kind == 't' && SameBits(left, leftRef))
                ++exactTraceBlocks;
            ++block;
        }
        // Each long silence ends in a cut: the room's tail falls below the floor within about 2 s, and silence
        // then holds to the next burst.
        EXPECT_EQ(cuts, 2);
        EXPECT_GT(silentBlocks, 250);
        EXPECT_GT(exactTraceBlocks, 250); // a trace after the cut passes as the reference passes it
    }
}
