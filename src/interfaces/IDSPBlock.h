#pragma once

#include "interfaces/IProcessorParameter.h"
#include "interfaces/NRTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace nr
{

class Time;
struct TimeInfo;

/** The kind of an effect block: also the first field of every parameter ID the block owns and the
    number the block factory builds from. */
enum DSPBlockType : int
{
    kBlockType_Reverb = 1,
    kBlockType_Distortion = 2,
    kBlockType_Compressor = 3,
    kBlockType_EQ = 4,
    kBlockType_Limiter = 5,
    kBlockType_Chain = 6,
};

/** Bits of the pass flags handed by pointer through every Process of a pass. */
enum PassFlags : int
{
    kPassFlag_Parameters = 1,
    kPassFlag_Render = 2,
    kPassFlag_Finish = 4,
    kPassFlag_Solo = 8,
    kPassFlag_AlwaysAudible = 16,
    kPassFlag_Bouncing = 32,
    kPassFlag_Silent = 64,
};

/** One signal-processing stage of a processor's effect chain; shapes the buffer in place on the audio
    thread. Preset and parameter operations run on the message thread. */
class IDSPBlock
{
public:
    /** Told on the message thread that a parameter of a watched block changed. */
    class Listener
    {
    public:
        virtual void BlockChanged() = 0;

    protected:
        ~Listener() = default;
    };

    virtual ~IDSPBlock() = default;

    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;
    virtual Result Reset() = 0;
    virtual Result SetAudioFormat(const AudioFormat& format) = 0;
    virtual Result GetAudioFormat(AudioFormat& out) = 0;
    virtual Result SetTimeInfo(const TimeInfo& info) = 0;
    virtual Result GetTimeInfo(TimeInfo& out) = 0;
    virtual Result GetParameters(std::vector<IProcessorParameter*>& out) = 0;
    virtual Result GetPresets(std::vector<std::string>& out) = 0;
    /** Preset names compare exactly, case included. */
    virtual Result SelectPreset(std::string name) = 0;
    virtual Result GetPreset(std::string& out) = 0;
    virtual Result ResetToDefaults() = 0;
    virtual int GetBlockType() = 0;
    /** Audio thread: parameter pass when bit 0 of *flags is set, then ProcessInternal. No allocation, no
        blocking lock. blockStart is the timeline position of the block; no effect reads it. */
    virtual Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) = 0;
    /** Message thread: polls UpdateUI of every parameter; true when any told its listeners. */
    virtual bool NeedsUIUpdate() = 0;
    virtual Result AddListener(Listener* listener) = 0;
    /** Audio thread: the effect itself, in place. No allocation, no blocking lock. */
    virtual Result ProcessInternal(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) = 0;
    virtual Result AddParameter(IProcessorParameter* parameter) = 0;
};

} // namespace nr
