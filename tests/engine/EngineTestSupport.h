#pragma once

#include "engine/Engine.h"
#include "interfaces/ResultCodes.h"
#include "StubController.h"
#include "interfaces/IProcessor.h"
#include "interfaces/IProcessorGraph.h"

#include <vector>

namespace nr::test
{

/** A graph of processors owned by the test: initialises them and hands formats to them in order. */
class TestGraph : public IProcessorGraph
{
public:
    void SetEngine(IEngine* e) override { engine = e; }
    IEngine* GetEngine() override { return engine; }
    std::int64_t GetNextId() override { return nextId++; }
    Result CreateTrackSource(std::int64_t, TrackSource**) override { return kResult_NotImpl; }
    Result CreateIdeaSink(std::int64_t, IdeaSink**) override { return kResult_NotImpl; }
    Result CreateAudioRecorderSource(std::int64_t, AudioRecorderSource**) override { return kResult_NotImpl; }
    Result CreateMetronome(std::int64_t, IMetronome**) override { return kResult_NotImpl; }
    Result AddConnection(std::int64_t, std::int64_t, int, int) override { return kResult_NotImpl; }
    Result RemoveConnection(std::int64_t, std::int64_t) override { return kResult_NotImpl; }
    Result GetProcessor(std::int64_t, IProcessor**) override { return kResult_NotImpl; }
    Result AddProcessor(std::int64_t, IProcessor* processor) override
    {
        processors.push_back(processor);
        return kResult_Success;
    }
    Result RemoveProcessor(std::int64_t) override { return kResult_NotImpl; }
    Result SetAudioFormat(const AudioFormat& format) override
    {
        for (auto* p : processors)
            p->SetAudioFormat(format);
        formats.push_back(format);
        return kResult_Success;
    }
    Result Initialize() override
    {
        if (initialised)
            return kResult_Init;
        initialised = true;
        for (auto* p : processors)
            p->Initialize();
        return kResult_Success;
    }
    Result Finalize() override
    {
        if (!initialised)
            return kResult_Init;
        initialised = false;
        for (auto* p : processors)
            p->Finalize();
        return kResult_Success;
    }

    IEngine* engine = nullptr;
    std::int64_t nextId = 0;
    bool initialised = false;
    std::vector<IProcessor*> processors;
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
