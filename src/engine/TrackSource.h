#pragma once

#include "engine/Processor.h"
#include "engine/clips/ClipProcessorSource.h"
#include "interfaces/ITrackSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace nr
{

class IEngine;
class ProcessorParameterBool;
class ProcessorParameterDouble;

/** The processor of one track: an embedded clip source on input pin 0 (joined there by the idea's recording
    source while the track is selected), the track's effect chain (distortion, compressor, equaliser,
    reverb), then mute, pan and gain: "Track Gain" {0, 0, 0}, "Track Pan" {0, 1, 0}, "Track Mute" {0, 2, 0}
    and "Track Solo" {0, 3, 0}. The pan law keeps the sum of the squared channel gains at 2: both gains are 1
    in the centre, and hard right gives 0 and the square root of 2. A change of gain, pan or mute glides over
    kGainRampSeconds, sample by sample, instead of jumping at a block boundary; a setting that stays put is
    applied with one gain per block. Saved in the processor's 'proc' chunk, followed by the clip source's loop
    flag and range. */
class TrackSource : public ITrackSource, public Processor
{
public:
    /** How long a change of gain, pan or mute takes to reach its new value: 10 ms, about one 512-sample
        block at 48 kHz. Long enough to turn a jump (a mute, a full gain step) into a fade without a click,
        short enough that a mute still sounds immediate and a moving control is followed closely. */
    static constexpr double kGainRampSeconds = 0.01;

    TrackSource(IEngine* engine, std::int64_t id);
    ~TrackSource() override;

    void SetAudioClipVector(AudioClipVector* clips) override;
    /** A recording track plays none of its clips. Message thread, engine lock held. */
    void SetRecording(bool recording) override;
    ClipProcessorSource* GetClipSource() override { return clipSource.get(); }
    bool IsRecording() const { return recording.load(); }

    Result Initialize() override;
    Result Finalize() override;
    /** Effects to their defaults, gain 1, pan 0, mute off; solo keeps its value. The chain's failure is
        returned. */
    Result Reset() override;
    /** Also sets the gain ramps' length for the rate; the next block starts at the settings without a ramp. */
    Result SetAudioFormat(const AudioFormat& format) override;
    /** Audio thread: reports solo (flags bit 3), pulls the clips and the monitored input through the chain,
        then, in the render pass, applies mute, pan and gain unless the block is silent, ramping from the
        previous settings while a change is under way (a fading mute is not silent yet). No allocation, no
        lock. */
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;

    /** The processor's parameters and chain, then looping, loop start and loop end. Loading puts a stored
        range that is out of order right, as the loop operations do. The first failing step's code. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

private:
    std::unique_ptr<ClipProcessorSource> clipSource;
    std::int64_t trackId;
    std::unique_ptr<ProcessorParameterDouble> gain;
    std::unique_ptr<ProcessorParameterDouble> pan;
    std::unique_ptr<ProcessorParameterBool> mute;
    std::unique_ptr<ProcessorParameterBool> solo;
    std::atomic<bool> recording{false};
    // Audio thread (and SetAudioFormat under the engine lock): the gains of channels 0 and 1 with mute, pan
    // and gain folded in (a block that is not stereo uses the first for every channel), moving linearly to
    // the current settings. Unprimed, the next block takes the settings at once.
    juce::SmoothedValue<float> firstChannelGain, secondChannelGain;
    bool rampsPrimed = false;
};

} // namespace nr
