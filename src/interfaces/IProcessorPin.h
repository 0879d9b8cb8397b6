#pragma once

#include "interfaces/NRTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace nr
{

class IProcessor;
class Time;
struct TimeInfo;

/** One end of a connection between processors. Input pins pull the output pins attached to them and mix
    the results with the solo rule; an output pin renders by running its own processor. */
class IProcessorPin
{
public:
    virtual ~IProcessorPin() = default;

    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;
    virtual Result Reset() = 0;
    virtual Result Start() = 0;
    virtual Result Stop() = 0;
    virtual Result Attach(IProcessor* other, int otherPin) = 0;
    virtual Result Detach(IProcessor* other, int otherPin) = 0;
    virtual bool IsAttached() = 0;
    virtual Result SetAudioFormat(const AudioFormat& format) = 0;
    virtual Result GetAudioFormat(AudioFormat& out) = 0;
    virtual Result SetTimeInfo(const TimeInfo& info) = 0;
    virtual Result GetTimeInfo(TimeInfo& out) = 0;
    virtual Result GetProcessor(IProcessor*& out) = 0;
    virtual Result SetProcessor(IProcessor* processor) = 0;
    /** Audio thread, engine lock held: renders one pass into buffer. No blocking lock. */
    virtual Result Render(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) = 0;
};

} // namespace nr
