#pragma once

#include "StubController.h"
#include "engine/Engine.h"
#include "engine/Processor.h"
#include "engine/ProcessorGraph.h"
#include "interfaces/IProcessor.h"
#include "interfaces/ResultCodes.h"

#include <vector>

namespace nr::test
{

/** A processor that notes every format it is given: shows what reaches the processors of a graph. */
class FormatProbe : public Processor
{
public:
    Result SetAudioFormat(const AudioFormat& format) override
    {
        formats.push_back(format);
        return Processor::SetAudioFormat(format);
    }
    std::vector<AudioFormat> formats;
};

/** An engine listener that fills the engine's output block with a value on every tick. */
class FillingListener : public IEngine::Listener
{
public:
    explicit FillingListener(IEngine& engine, float value = 0.5f) : engine(engine), value(value) {}
    void Tick(int numSamples) override
    {
        ticks.push_back(numSamples);
        juce::AudioBuffer<float> out;
        engine.GetAudioBuffer(out, false);
        for (int c = 0; c < out.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(out.getWritePointer(c), value, out.getNumSamples());
        if (events != nullptr)
            events->push_back("tick");
    }
    void DeviceManagerStarting() override
    {
        ++starts;
        if (events != nullptr)
            events->push_back("starting");
    }
    void DeviceManagerStopped() override { ++stops; }

    IEngine& engine;
    float value;
    std::vector<int> ticks;
    int starts = 0, stops = 0;
    std::vector<std::string>* events = nullptr;
};

inline juce::AudioBuffer<float> Filled(int channels, int n, float value)
{
    juce::AudioBuffer<float> buffer(channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, n);
    return buffer;
}

} // namespace nr::test
