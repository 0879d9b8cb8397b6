#include "dsp/StereoReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>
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
    };
    const Case cases[] = {{44100.0, true}, {48000.0, true}, {96000.0, true}, {22050.0, false}, {48000.0, false}};
    const int blockSizes[] = {512, 1, 7, 441, 3000, 64, 2047, 128};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << (c.stereo ? " Hz stereo" : " Hz mono"));
        juce::Reverb reference;
        StereoReverb ours;
        reference.setSampleRate(c.rate);
        ours.SetSampleRate(c.rate);
        juce::Random random(77);
        std::vector<float> left, right, leftRef, rightRef;

        for (int block = 0; block < 64; ++block)
        {
            // New settings now and then, also in the middle of a glide; one stretch frozen; one reset.
            if (block % 8 == 0)
            {
                const auto p = Settings(random.nextFloat(), random.nextFloat(), random.nextFloat(),
                                        random.nextFloat(), random.nextFloat(), block == 24 ? 0.9f : 0.1f);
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
