#pragma once

#include "dsp/Biquad.h"
#include "dsp/BiquadRamp.h"
#include "dsp/EffectBlock.h"
#include "dsp/ProcessorParameter.h"
#include "dsp/ValueRamp.h"

#include <memory>
#include <optional>

namespace nr
{

/** The four-band parametric equaliser (type 4). Each band is one Biquad shared by the channels (their
    states are swapped in and out) whose design changes glide over an eighth of a second; "Postgain" glides
    too. Bands whose shape depends on gain are skipped while their gain is within 0.5 dB of flat. Holds
    filter state for two channels: further channels of a buffer are left untouched. */
class ParamEQ : public EffectBlock
{
public:
    static constexpr int kNumBands = 4;
    static constexpr int kMaxChannels = 2;

    ParamEQ();
    ~ParamEQ() override;

    /** Clears no filter state. */
    Result Reset() override { return kResult_Success; }
    /** A new sample rate redesigns every band at once; the same rate again does nothing. */
    Result SetAudioFormat(const AudioFormat& format) override;
    Result GetAudioFormat(AudioFormat& out) override;
    /** Message thread: applies a known preset; an unknown name changes nothing and still gives 0. */
    Result SelectPreset(std::string name) override;
    Result ResetToDefaults() override;
    /** Audio thread: in every render pass while active. No allocation, no lock. */
    Result ProcessInternal(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;
    /** Audio thread: takes a band field or the postgain and starts the glides. */
    void ParameterChangedOnAudioThread(const ParameterID& id, double value) override;
    /** Audio-thread state, for inspection. */
    const Biquad& GetBandFilter(int band) const { return bands[band].filter; }
    int GetBandType(int band) const { return bands[band].type; }
    float GetPostgain() const { return postgain; }
    /** True for the types whose band is skipped near 0 dB (shelves, peak, and the shapeless type 8). */
    static bool IsGainDependent(int type);

private:
    /** Audio thread: the bands over a stereo block, both channels together. */
    void ProcessStereo(float* left, float* right, int n);

    struct Band
    {
        int type = kBiquad_Peak;
        float gain = 0.0f;
        float frequency = 800.0f;
        float q = 0.70710677f;
        Biquad filter;
        BiquadRamp ramp{filter, 44100.0f * 0.125f};
    };

    /** The bands take their designs and the postgain its value at once. */
    void EndGlides() override;
    void UpdateBand(int b, bool immediate);
    void ApplyPreset(int index);

    std::unique_ptr<ProcessorParameterBool> active;
    std::unique_ptr<ProcessorParameterDouble> postgainParameter;
    std::unique_ptr<ProcessorParameterInt> typeParameters[kNumBands];
    std::unique_ptr<ProcessorParameterDouble> gainParameters[kNumBands];
    std::unique_ptr<ProcessorParameterDouble> qParameters[kNumBands];
    std::unique_ptr<ProcessorParameterDouble> freqParameters[kNumBands];

    AudioFormat format;
    std::optional<double> lastAppliedRate;
    Band bands[kNumBands];
    float state[kMaxChannels][kNumBands][2] = {};
    float postgain = 1.0f;
    ValueRamp postgainRamp{postgain, 44100.0f * 0.5f};
};

} // namespace nr
