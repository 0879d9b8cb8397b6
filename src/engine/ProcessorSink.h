#pragma once

#include "engine/Processor.h"
#include "interfaces/ITimeManager.h"

namespace nr
{

class IEngine;

/** The node the time manager drives once per part of every audio block: it pulls its input pin 0 in three
    passes (parameters, render, finishing) into the engine's current output block, or, for a part of a
    block, into the part buffer and then adds that at the part's offset. */
class ProcessorSink : public ITimeManager::Listener, public Processor
{
public:
    explicit ProcessorSink(IEngine* engine);

    /** 1 without an engine; else takes the engine's format and joins the time manager's listeners. */
    Result Initialize() override;
    Result Finalize() override;
    /** Takes the engine's format (a rate of 0 or less is logged and used anyway), then starts upstream. */
    Result Start() override;
    /** Also prepares the part buffer for the format's block size and output channels. */
    Result SetAudioFormat(const AudioFormat& format) override;
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;

    void TimeManagerStarting() override;
    void TimeManagerStopped() override;
    void TimeInfoChanged(const TimeInfo& info) override;
    /** Audio thread, engine lock held. No allocation while parts fit the prepared block, no lock. */
    void OnTick(const Time& time, const Time& offset, const Time& length) override;

private:
    void TakeEngineFormat();

    IEngine* engine = nullptr;
    juce::AudioBuffer<float> blockBuffer; // refers to the engine's current output block
    juce::AudioBuffer<float> partBuffer;
};

} // namespace nr
