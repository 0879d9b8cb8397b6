#pragma once

#include "interfaces/IProcessorParameter.h"
#include "interfaces/NRTypes.h"
#include "interfaces/ParameterID.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nr
{

class DSPChain;
class IProcessorPin;
class Time;
struct TimeInfo;

/** A node of an idea's processor graph: pins, an effect chain, its own parameters and listeners. Renders
    on the audio thread under the engine lock; everything else runs on the message or loading thread. */
class IProcessor
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Something of the processor the user can see changed (a parameter or a block). Message thread. */
        virtual void ProcessorChanged() = 0;
    };

    virtual ~IProcessor() = default;

    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;
    virtual Result Start() = 0;
    virtual Result Stop() = 0;
    virtual Result SetID(std::int64_t id) = 0;
    virtual Result GetID(std::int64_t& out) = 0;
    virtual Result SetAudioFormat(const AudioFormat& format) = 0;
    virtual Result GetAudioFormat(AudioFormat& out) = 0;
    virtual Result SetTimeInfo(const TimeInfo& info) = 0;
    virtual Result GetTimeInfo(TimeInfo& out) = 0;
    /** isInput false: one more attachment on output pin myPin; true: input pin myPin attaches the other
        processor's output pin otherPin. */
    virtual Result Attach(IProcessor* other, int otherPin, bool isInput, int myPin) = 0;
    virtual Result Detach(IProcessor* other, int otherPin, bool isInput, int myPin) = 0;
    virtual Result GetBlockPreset(int blockType, std::string& out) = 0;
    virtual Result GetBlockPresets(int blockType, std::vector<std::string>& out) = 0;
    virtual Result SelectBlockPreset(int blockType, const std::string& name) = 0;
    /** 1 and out untouched when index is not below the pin count. */
    virtual Result GetPin(IProcessorPin*& out, bool isInput, int index) = 0;
    virtual int GetNumPins(bool isInput) = 0;
    /** Audio thread, engine lock held: one pass (flags bit 0 parameters, bit 1 render, bit 2 finishing).
        No allocation while sizes stay the same, no blocking lock. */
    virtual Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) = 0;
    virtual Result GetDSPChain(DSPChain*& out) = 0;
    /** 9 when no parameter has that ID. */
    virtual Result GetParameter(IProcessorParameter*& out, const ParameterID& id) = 0;
    /** value is normalised (0..1). */
    virtual Result SetParameterValue(float value, const ParameterID& id) = 0;
    virtual Result AddParameterListener(const ParameterID& id, IProcessorParameter::UIListener* listener) = 0;
    virtual Result RemoveParameterListener(const ParameterID& id, IProcessorParameter::UIListener* listener) = 0;
    virtual Result Reset() = 0;
    virtual Result AddListener(Listener* listener) = 0;
    virtual Result RemoveListener(Listener* listener) = 0;
};

} // namespace nr
