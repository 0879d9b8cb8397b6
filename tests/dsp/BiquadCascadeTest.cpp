/*
 * Compares ProcessBiquadCascade, which filters two channels through several stages in one call,
 * with separate Biquad objects run one after another. Both sides get the same coefficients and the
 * same noise, and after each block the samples and the filter states must agree.
 */
#include "dsp/BiquadCascade.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace nr;

// Both channels together through a cascade must give, to the bit, what running each stage over each channel
// in turn gives, for every stage count, over blocks of odd lengths with the states carried between blocks.
TEST(BiquadCascade, EqualsEachStageOverEachChannelInTurn)
{
    struct Design
    {
        int type;
        float gain, frequency, q;
    };
    // Stage s uses row s, so there must be at least kMaxCascadeStages rows.
    const Design designs[] = {{kBiquad_Peak, 2.17f, 92.0f, 0.70710677f},
                              {kBiquad_LowPass, 0.0f, 5000.0f, 1.1667262f},
                              {kBiquad_HighShelf, -6.0f, 3200.0f, 0.70710677f},
                              {kBiquad_HighPass, 0.0f, 31.11f, 0.70710677f}};
    // One round is 623 samples; the 20 blocks below make four rounds, 2492 samples for each stage
    // count.
    const int blockSizes[] = {512, 1, 3, 100, 7};

    for (int stageCount = 1; stageCount <= kMaxCascadeStages; ++stageCount)
    {
        SCOPED_TRACE(stageCount);
        // Each stage needs one filter per channel, since a Biquad keeps its own z1 and z2 between
        // calls.
        Biquad reference[kMaxCascadeStages][2];
        BiquadCoefficients stages[kMaxCascadeStages];
        BiquadState leftStates[kMaxCascadeStages], rightStates[kMaxCascadeStages];
        for (int s = 0; s < stageCount; ++s)
        {
            Biquad design;
            design.DesignQ(designs[s].type, designs[s].gain, designs[s].frequency, designs[s].q, 48000.0f);
            stages[s] = design.GetCoefficients();
            reference[s][0].SetCoefficients(stages[s]);
            reference[s][1].SetCoefficients(stages[s]);
        }
        // The fixed seed gives every stage count and every run the same noise.
        juce::Random random(5);
        for (int block = 0; block < 20; ++block)
        {
            const int n = blockSizes[block % 5];
            std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
            {
                // The channels get different samples and ranges, so mixing them up would show.
                left[std::size_t(i)] = random.nextFloat() * 2.0f - 1.0f;
                right[std::size_t(i)] = random.nextFloat() - 0.5f;
            }
            auto expectedLeft = left, expectedRight = right;
            for (int s = 0; s < stageCount; ++s)
            {
                reference[s][0].Process(expectedLeft.data(), n);
                reference[s][1].Process(expectedRight.data(), n);
            }
            ProcessBiquadCascade(stages, leftStates, rightStates, stageCount, left.data(), right.data(), n);
            // Comparing bytes is stricter than comparing floats: it also tells 0.0 from -0.0.
            ASSERT_EQ(0, std::memcmp(left.data(), expectedLeft.data(), sizeof(float) * std::size_t(n))) << block;
            ASSERT_EQ(0, std::memcmp(right.data(), expectedRight.data(), sizeof(float) * std::size_t(n))) << block;
            for (int s = 0; s < stageCount; ++s)
            {
                // A state that drifted here would only reach the samples of the next block.
                ASSERT_EQ(leftStates[s].z1, reference[s][0].z1);
                ASSERT_EQ(leftStates[s].z2, reference[s][0].z2);
                ASSERT_EQ(rightStates[s].z1, reference[s][1].z1);
                ASSERT_EQ(rightStates[s].z2, reference[s][1].z2);
            }
        }
    }
}
