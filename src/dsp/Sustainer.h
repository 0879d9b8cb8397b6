#pragma once

#include "dsp/AudioThreadLog.h"
#include "dsp/Biquad.h"
#include "dsp/EffectBlock.h"
#include "dsp/LiteLimiter.h"
#include "dsp/ProcessorParameter.h"

#include <atomic>
#include <memory>
#include <vector>

namespace nr
{

/** The dynamics block: the compressor (type 3) of every track and the limiter (type 5) at the end of the
    master chain. One gain curve, derived every 16 samples from the louder of the first two channels and
    smoothed by a 25 Hz low-pass, is applied to both; an optional look-ahead soft clipper and an output gain
    follow. The gain change is reported in "Sustainer Attenuation", which only the audio thread writes. */
class Sustainer : public EffectBlock
{
public:
    /** type: kBlockType_Compressor or kBlockType_Limiter (chooses presets, defaults and the first preset). */
    explicit Sustainer(int type);
    ~Sustainer() override;

    /** Re-applies every parameter, restarts the smoothing, the gain filter design and the clippers. Runs on
        the audio thread when a reset is pending, or on the owner's thread while audio does not run through
        the block. No allocation. */
    Result Reset() override;
    /** A new rate or block size sizes the work buffers (here, not on the audio thread) and resets. */
    Result SetAudioFormat(const AudioFormat& format) override;
    /** Message thread: exact name lookup; 9 for an unknown name. */
    Result SelectPreset(std::string name) override;
    Result ResetToDefaults() override;
    /** Message thread: also writes out the log lines the audio thread handed over. */
    bool NeedsUIUpdate() override;
    /** Audio thread: a pending reset first, then the dynamics in every render pass while active. No
        allocation, no lock, no I/O (log lines go to the deferred log). */
    Result ProcessInternal(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;
    /** Audio thread: turns parameter values into ramp targets and factors. */
    void ParameterChangedOnAudioThread(const ParameterID& id, double value) override;
    /** Only while off: at work, the gain keeps moving about its resting value in silence (attack and release
        take turns), so a stretch left out would change how the next sound starts. */
    bool SettlesInSilence() override;

    /** Sets the clip ceiling back to 0.999. */
    virtual void ResetCeiling();
    /** Message thread: applies preset n of the list (0 switches the block off and asks for a reset). */
    void ApplyPreset(int n);
    /** Non-audio thread: writes the log lines handed over by the audio thread; the number written. */
    int FlushDeferredLog() { return deferredLog.Drain(); }

    /** Audio-thread state, for inspection. */
    float GetControlGain() const { return controlGain; }
    float GetAttackFactor() const { return attackFactor; }
    float GetReleaseFactor() const { return releaseFactor; }
    int GetPresetIndex() const { return presetIndex.load(); }

private:
    /** A value that moves linearly to its target over a fixed number of steps, one step per call of Next. */
    struct LinearRamp
    {
        float target = 0.0f;
        float current = 0.0f;
        float step = 0.0f;
        int countdown = 0;
        int rampSteps = 0;

        void Reset(double seconds, double rate);
        void SetTarget(float t);
        float Next();
        /** Ends a running ramp at its target; the target. */
        float Finish();
    };

    /** The ramps end at their targets, and the gain curve and the clippers start where a new block rests after a
        second of silence, whatever came before: a fresh block would otherwise fade its output in over about
        20 ms (the 25 Hz filter's rise from a state of 0). */
    void EndGlides() override;

    void DoReset();
    /** After a block in which nothing played (the silent pass flag and only zeros), with the gain computer
        resting about its quiet gain: the gain, its filter and the clippers are put where a block with these
        settings rests after a second of silence. At rest the gain never stops moving (attack and release steps
        alternate and drift slowly against each other), so without this a pause would leave a different
        resting state each time, and what follows it would differ by that. The output of the silent block is 0
        either way. */
    void SettleAfterSilence(const juce::AudioBuffer<float>& buffer, int n);
    /** Puts the gain and its filter at the resting state for the current settings (worked out from a new block's
        gain and filter, not from this block's). */
    void RestAtQuietGain();
    void ProcessChannels(juce::AudioBuffer<float>& buffer, int n);
    /** The side chain of n samples (n <= capacity) and the gain of each group of 16 into groupGains, the
        meter; the number of groups. */
    int ComputeGroupGains(juce::AudioBuffer<float>& buffer, int offset, int n);
    /** ComputeGroupGains, then the smoothed gain curve into the side-chain buffer. */
    void ProcessSamples(juce::AudioBuffer<float>& buffer, int offset, int n);
    /** After ComputeGroupGains: the curve filtered and applied to both channels in one pass. */
    void ApplyCurveStereo(float* left, float* right, int n, int groups);
#if defined(__SSE2__)
    /** After ComputeGroupGains: the curve applied to both channels and both clippers, in one pass. */
    void ApplyCurveAndClipStereo(float* left, float* right, int n, int groups);
    /** Two channels without the clippers: the side chain, the gains and the curve in one loop over the groups
        of n samples, the meter after it. */
    void ProcessStereoInOnePass(float* left, float* right, int n);
#endif
    /** The meter reading of the gain g at the current meter reference. */
    void UpdateMeter(float g);
    void SizeWorkBuffers(int blockSize);

    bool isLimiter;
    AudioFormat format;
    std::atomic<int> presetIndex{0};
    std::atomic<bool> resetPending{true};

    float controlGain = 1.0f;
    float workQuietGain = 0.0f;
    float workMeterReference = 0.0f;
    float workThresholdGain = 0.0f;
    float workInverseRatio = 0.0f;
    float workPostgainGain = 0.0f;
    float attackFactor = 1.0f;
    float releaseFactor = 1.0f;
    float clipCeiling = 0.999f;
    float meterFloor = 0.025118865f;

    /** Work buffers, sized off the audio thread to a multiple of 16 samples. */
    std::vector<float> sideChain;
    std::vector<float> groupGains;
    int capacity = 0;
    bool reportedTooSmall = false;

    Biquad gainFilter;
    LiteLimiter limiters[2];

    /** The resting state SettleAfterSilence restores, and the settings it was worked out for. */
    struct RestState
    {
        float gain = 0.0f, z1 = 0.0f, z2 = 0.0f;
        float quietGain = -1.0f, threshold = 0.0f, attack = 0.0f, release = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    RestState rest;

    LinearRamp quietGain;
    LinearRamp meterReference;
    LinearRamp thresholdGain;
    LinearRamp inverseRatio;
    LinearRamp postgainGain;

    // Requests from the message thread, taken by the audio thread at the start of a block.
    std::atomic<bool> meterReferencePending{false};
    std::atomic<float> meterReferenceTarget{1.0f};
    std::atomic<bool> attenuationZeroPending{false};

    AudioThreadLog deferredLog;

    std::unique_ptr<ProcessorParameterBool> active;
    std::unique_ptr<ProcessorParameterDouble> pregain;
    std::unique_ptr<ProcessorParameterDouble> threshold;
    std::unique_ptr<ProcessorParameterDouble> ratio;
    std::unique_ptr<ProcessorParameterDouble> attack;
    std::unique_ptr<ProcessorParameterDouble> release;
    std::unique_ptr<ProcessorParameterDouble> postgain;
    std::unique_ptr<ProcessorParameterDouble> attenuation;
    std::unique_ptr<ProcessorParameterInt> clip;
};

} // namespace nr
