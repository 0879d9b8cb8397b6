#pragma once

#include "engine/Processor.h"

namespace nr
{

class IEngine;

/** The base of everything that produces audio: one output pin and the engine. Its own Process writes a
    440 Hz test tone of amplitude 1 while the transport runs (every real source replaces it). */
class ProcessorSource : public Processor
{
public:
    explicit ProcessorSource(IEngine* engine);

    /** Resets the test tone's phase and increment for the new rate. */
    Result SetAudioFormat(const AudioFormat& format) override;
    /** Audio thread: only the render pass writes. No allocation, no lock. */
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;

protected:
    IEngine* engine = nullptr;

private:
    double frequency = 440.0;
    double phaseIncrement = 0.0;
    double phase = 0.0;
};

} // namespace nr
