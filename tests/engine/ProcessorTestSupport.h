#pragma once

#include "MemoryStream.h"
#include "dsp/DSPBlock.h"
#include "engine/Processor.h"
#include "foundation/time/Time.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace nr::test
{

/** A source with one output pin: in the render pass it writes a constant into every channel and clears
    the silent bit (unless muted); it reports solo (bit 3) and always-audible (bit 4) as configured, in
    every pass, as the track source and the metronome do. */
class ConstantSource : public Processor
{
public:
    explicit ConstantSource(float value) : value(value) { AddOutputPin(); }

    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override
    {
        Processor::Process(blockStart, flags, buffer);
        passes.push_back(*flags);
        if (soloed)
            *flags |= kPassFlag_Solo;
        if (alwaysAudible)
            *flags |= kPassFlag_AlwaysAudible;
        if ((*flags & kPassFlag_Render) != 0)
        {
            if (muted)
                return kResult_Success;
            for (int c = 0; c < buffer->getNumChannels(); ++c)
                juce::FloatVectorOperations::fill(buffer->getWritePointer(c), value, buffer->getNumSamples());
            *flags &= ~kPassFlag_Silent;
        }
        return kResult_Success;
    }

    float value;
    bool soloed = false, alwaysAudible = false, muted = false;
    std::vector<int> passes;
};

/** A processor with `inputs` input pins and one output pin, rendering only its pins and chain. */
class MixProcessor : public Processor
{
public:
    explicit MixProcessor(int inputs)
    {
        for (int i = 0; i < inputs; ++i)
            AddInputPin();
        AddOutputPin();
    }
    using Processor::AddParameter;
};

/** An effect block that multiplies the buffer by a factor in the render pass. */
class ScaleBlock : public DSPBlock
{
public:
    ScaleBlock(float factor, int instance) : DSPBlock(7), factor(factor) { SetInstanceId(instance); }
    Result ProcessInternal(const Time&, int* flags, juce::AudioBuffer<float>* buffer) override
    {
        if ((*flags & kPassFlag_Render) != 0)
            buffer->applyGain(factor);
        ++calls;
        return kResult_Success;
    }
    float factor;
    int calls = 0;
};

inline AudioFormat StereoFormat(int blockSize, double rate = 44100.0)
{
    AudioFormat format;
    format.sampleRate = rate;
    format.blockSize = blockSize;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    return format;
}

/** Joins source's output pin 0 to destination's input pin destinationPin, from both sides. */
inline void Connect(IProcessor& source, IProcessor& destination, int destinationPin)
{
    ASSERT_EQ(source.Attach(&destination, destinationPin, false, 0), kResult_Success);
    ASSERT_EQ(destination.Attach(&source, 0, true, destinationPin), kResult_Success);
}

/** Runs the three passes of one block into buffer as a sink does; returns the render pass's flags. */
inline int RunPasses(IProcessor& processor, juce::AudioBuffer<float>& buffer, int base = 0)
{
    const Time start = Time::Samples(0);
    int flags = base | kPassFlag_Parameters;
    processor.Process(start, &flags, &buffer);
    flags = base | kPassFlag_Render | kPassFlag_Silent;
    processor.Process(start, &flags, &buffer);
    const int rendered = flags;
    flags = base | kPassFlag_Finish;
    processor.Process(start, &flags, &buffer);
    return rendered;
}

} // namespace nr::test
