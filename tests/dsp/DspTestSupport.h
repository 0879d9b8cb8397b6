#pragma once

#include "interfaces/ResultCodes.h"
#include "foundation/time/Time.h"
#include "MemoryStream.h"
#include "interfaces/IDSPBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace nr::test
{

constexpr int kParameterPass = kPassFlag_Parameters;
constexpr int kRenderPass = kPassFlag_Render | kPassFlag_Silent;
/** A render pass in which a source has put audio into the buffer (the silence mark cleared). */
constexpr int kRenderPassWithAudio = kPassFlag_Render;

/** One engine tick as the sink runs it: the parameter pass, then the render pass over the buffer. */
inline void RunBlock(IDSPBlock& block, juce::AudioBuffer<float>& buffer, int renderFlags = kRenderPassWithAudio)
{
    Time start;
    int flags = kParameterPass;
    (void)block.Process(start, &flags, &buffer);
    flags = renderFlags;
    (void)block.Process(start, &flags, &buffer);
}

/** A parameter pass alone, as the sink runs one before every render: the block takes pending values. */
inline void TakeParameters(IDSPBlock& block)
{
    juce::AudioBuffer<float> none(2, 0);
    Time start;
    int flags = kParameterPass;
    (void)block.Process(start, &flags, &none);
}

/** A buffer of channels x samples holding a sine of the given amplitude, frequency and rate. */
inline juce::AudioBuffer<float> Sine(int channels, int samples, float amplitude, double frequency, double rate,
                                     int phaseStart = 0)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i,
                             amplitude * float(std::sin(2.0 * juce::MathConstants<double>::pi * frequency *
                                                        double(phaseStart + i) / rate)));
    return buffer;
}

inline bool AllFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}

inline bool SameChannel(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample(channel, i) != b.getSample(channel, i))
            return false;
    return true;
}

/** One row of a block's published parameter list. */
struct ExpectedParameter
{
    int index;
    const char* name;
    double min, max, def, step;
};

/** The block publishes exactly these parameters, in this order, under its block type. */
inline void ExpectParameters(IDSPBlock& block, int blockType, const std::vector<ExpectedParameter>& expected)
{
    std::vector<IProcessorParameter*> list;
    (void)block.GetParameters(list);
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto info = list[i]->GetInfo();
        EXPECT_EQ(list[i]->GetID(), (ParameterID{blockType, expected[i].index, 0})) << expected[i].name;
        EXPECT_EQ(info.name, expected[i].name);
        EXPECT_EQ(info.min, expected[i].min) << expected[i].name;
        EXPECT_EQ(info.max, expected[i].max) << expected[i].name;
        EXPECT_EQ(info.defaultValue, expected[i].def) << expected[i].name;
        EXPECT_EQ(info.step, expected[i].step) << expected[i].name;
    }
}

/** The parameter of a block with that index and sub-index, or null. */
inline IProcessorParameter* FindParameter(IDSPBlock& block, int index, int subIndex = 0)
{
    std::vector<IProcessorParameter*> list;
    (void)block.GetParameters(list);
    for (auto* p : list)
        if (p->GetID().index == index && p->GetID().subIndex == subIndex)
            return p;
    return nullptr;
}

} // namespace nr::test
