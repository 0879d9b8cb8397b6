#pragma once

#include "dsp/EffectBlock.h"
#include "dsp/ProcessorParameter.h"
#include "dsp/StereoReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace nr
{

/** The reverb block (type 1) over JUCE's reverb algorithm (our own loop of it, StereoReverb, with the same
    output). Of its seven parameters only "Reverb Active", "Wet",
    "Room Size" and "Room Echo" reach the sound; "Dry", "Low Freq" and "High Freq" are kept and saved. */
class FbxReverb : public EffectBlock
{
public:
    FbxReverb();
    ~FbxReverb() override;

    /** Clears the reverb's delay lines and a pending reset. */
    Result Reset() override;
    /** Gives the reverb the rate (allocates its delay lines: not on the audio thread). */
    Result SetAudioFormat(const AudioFormat& format) override;
    /** The construction values, always. */
    Result GetAudioFormat(AudioFormat& out) override;
    /** Message thread: "Off", "Hall", "Plate" or "Room"; 9 for any other name. */
    Result SelectPreset(std::string name) override;
    Result ResetToDefaults() override;
    /** Audio thread: in every render pass while active (the tail runs on). No allocation, no lock. */
    Result ProcessInternal(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;
    /** Audio thread: maps the parameters onto the reverb's settings. */
    void ParameterChangedOnAudioThread(const ParameterID& id, double value) override;

    /** The settings last handed to the reverb. */
    juce::Reverb::Parameters GetReverbParameters() const { return reverb.GetParameters(); }

private:
    /** The reverb takes its settings at once. */
    void EndGlides() override { reverb.EndGlides(); }

    std::unique_ptr<ProcessorParameterBool> active;
    std::unique_ptr<ProcessorParameterDouble> dry;
    std::unique_ptr<ProcessorParameterDouble> wet;
    std::unique_ptr<ProcessorParameterDouble> lowFreq;
    std::unique_ptr<ProcessorParameterDouble> highFreq;
    std::unique_ptr<ProcessorParameterDouble> roomSize;
    std::unique_ptr<ProcessorParameterDouble> roomEcho;

    StereoReverb reverb;
    std::atomic<bool> resetPending{true};
    AudioFormat format;
};

} // namespace nr
