#pragma once

#include "dsp/Biquad.h"
#include "dsp/EffectBlock.h"
#include "dsp/ProcessorParameter.h"

#include <atomic>
#include <memory>

namespace nr
{

/** The distortion block (type 2). Mode 0 "Overdrive" drives the upper spectrum through a tabulated,
    normalised arctangent with a gentler negative half (asymmetry), mixes it half and half with the dry
    signal and tone-shapes it; mode 1 "Fuzz" runs four bands through slew-limiting saturators. Holds
    processing state for two channels: further channels of a buffer are left untouched. */
class FbxDist : public EffectBlock
{
public:
    static constexpr int kTableSize = 1024;

    FbxDist();
    ~FbxDist() override;

    /** Discards a pending bank clearing; clears no state. */
    Result Reset() override;
    Result SetAudioFormat(const AudioFormat& format) override;
    /** Message thread: "Off", "Overdrive" or "Fuzz"; 9 for any other name. */
    Result SelectPreset(std::string name) override;
    Result ResetToDefaults() override;
    /** Audio thread: only in the render pass, only for a block that carries audio. No allocation, no lock. */
    Result ProcessInternal(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;
    /** Audio thread: the parameter handler (rebuilds the shaper table on Gain and Asymmetry). */
    void ParameterChangedOnAudioThread(const ParameterID& id, double value) override;

    /** Message thread: as SelectPreset for the preset at position index, without changing the preset name. */
    virtual Result ApplyPresetIndex(int index);

    /** The shaper table, 1025 entries (the last repeats the one before for interpolation). */
    const float* GetShaperTable() const { return table; }
    /** Input gain of the saturator banks. */
    float GetBankGain() const { return bankGain; }
    /** Low-pass frequency of a splitting section (0..2) of the banks, in Hz. */
    float GetBankFrequency(int section) const { return banks[0].sections[section].frequency; }
    /** The tone shelf of a channel unit (0 or 1). */
    const Biquad& GetToneShelf(int channel) const { return units[channel].toneShelf; }

private:
    struct ChannelUnit
    {
        float a1 = 0.0f;
        float a2 = 0.0f;
        float lp1 = 0.0f;
        float lp2 = 0.0f;
        Biquad toneShelf;
        Biquad topCut;
    };

    struct Section
    {
        Biquad filter;
        float state = 0.0f; // the saturator's S
        float k = 1.0f;
        float inverseK = 1.0f;
        float frequency = 0.0f;

        float Saturate(float c);
    };

    struct SaturatorBank
    {
        float sampleRate = 44100.0f;
        Section sections[4];
        Biquad outputHighPass;

        void SetSampleRate(float fs);
        void SetSectionFrequency(int i, float f);
        void ClearState();
        void Process(float* x, int n, float g);
    };

    /** Audio thread: mode 0 over a stereo block, both channels together. */
    void OverdriveStereo(float* left, float* right, int n);
    void ApplyPreset(int index);
    void BuildTable();
    void ApplyGain(double gain);
    void ApplyFiltering(double filtering);

    std::unique_ptr<ProcessorParameterBool> active;
    std::unique_ptr<ProcessorParameterDouble> gain;
    std::unique_ptr<ProcessorParameterDouble> filtering;
    std::unique_ptr<ProcessorParameterDouble> asymmetry;
    std::unique_ptr<ProcessorParameterInt> mode;

    AudioFormat format;
    int channelCount = 2;
    std::atomic<bool> resetPending{false};
    int currentMode = 0;
    ChannelUnit units[2];
    float table[kTableSize + 1] = {};
    /** Per table index i: table[i] and table[i + 1] - table[i], side by side (one load per look-up). */
    alignas(16) float shaperSteps[2 * kTableSize] = {};
    SaturatorBank banks[2];
    float bankGain = 1.0f;
};

} // namespace nr
