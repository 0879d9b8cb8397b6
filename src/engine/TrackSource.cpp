/*
 * Runs one track's audio: the embedded clip source feeds the processor's input, the base class
 * renders the block through the effect chain, and Process then shapes the result with mute, pan
 * and gain. The parameters are folded into one gain target per channel. While a target is being
 * approached, two smoothed values scale the block sample by sample; once they have settled, plain
 * block gains take over. SetAudioFormat has to run before Process, because it gives the ramps
 * their length.
 */
#include "engine/TrackSource.h"

#include "dsp/FbxDist.h"
#include "dsp/ParamEQ.h"
#include "dsp/ProcessorParameter.h"
#include "dsp/Sustainer.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/time/Time.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/ResultCodes.h"

#include <cmath>

namespace nr
{

namespace
{
// Scales pan from -1..1 to an angle of -45 to 45 degrees.
constexpr float kQuarterPi = 3.1415927f * 0.25f;
} // namespace

TrackSource::TrackSource(IEngine* engine, std::int64_t id)
    : clipSource(std::make_unique<ClipProcessorSource>(engine)), trackId(id),
      gain(std::make_unique<ProcessorParameterDouble>(ParameterID{0, 0, 0},
                                                      ParameterInfo{"Track Gain", 0.0, 2.0, 1.0, 0.0})),
      pan(std::make_unique<ProcessorParameterDouble>(ParameterID{0, 1, 0},
                                                     ParameterInfo{"Track Pan", -1.0, 1.0, 0.0, 0.0})),
      mute(std::make_unique<ProcessorParameterBool>(ParameterID{0, 2, 0},
                                                    ParameterInfo{"Track Mute", 0.0, 1.0, 0.0, 1.0})),
      solo(std::make_unique<ProcessorParameterBool>(ParameterID{0, 3, 0},
                                                    ParameterInfo{"Track Solo", 0.0, 1.0, 0.0, 1.0}))
{
    SetID(id);
    AddInputPin();
    AddOutputPin();

    // The connection is made on both processors; the destructor undoes the two halves in reverse
    // order while both still exist.
    clipSource->Attach(this, 0, false, 0);
    Attach(clipSource.get(), 0, true, 0);

    // An array rather than a braced list in the loop, because a unique_ptr cannot be moved out of
    // an initializer list.
    std::unique_ptr<DSPBlock> blocks[] = {
        std::make_unique<FbxDist>(), std::make_unique<Sustainer>(kBlockType_Compressor), std::make_unique<ParamEQ>()};
    for (auto& block : blocks)
    {
        block->SetInstanceId(0);
        AddBlock(std::move(block));
    }
    CreateBlock(kBlockType_Reverb, 0);

    // The base class gets plain pointers; the members of this class keep ownership.
    AddParameter(gain.get());
    AddParameter(pan.get());
    AddParameter(mute.get());
    AddParameter(solo.get());
}

TrackSource::~TrackSource()
{
    Detach(clipSource.get(), 0, true, 0);
    clipSource->Detach(this, 0, false, 0);
    solo.reset();
    mute.reset();
    pan.reset();
    gain.reset();
    clipSource.reset();
}

void TrackSource::SetAudioClipVector(AudioClipVector* clips)
{
    clipSource->SetClipList(clips);
}

void TrackSource::SetRecording(bool isRecording)
{
    clipSource->SetRecording(isRecording);
    recording.store(isRecording);
}

Result TrackSource::Initialize()
{
    Processor::Initialize();
    return clipSource->Initialize();
}

Result TrackSource::Finalize()
{
    Processor::Finalize();
    return clipSource->Finalize();
}

Result TrackSource::Reset()
{
    DSPChain* chain = nullptr;
    GetDSPChain(chain);
    // A failure here returns before gain, pan and mute are touched.
    if (const auto result = chain->ResetToDefaults(); result != kResult_Success)
        return result;
    gain->SetValue(1.0, true);
    pan->SetValue(0.0, true);
    mute->SetValue(0.0, true);
    return kResult_Success;
}

Result TrackSource::SetAudioFormat(const AudioFormat& format)
{
    // At 48 kHz this is 480 samples. A rate of 0 gives length 0, with which a new target is taken
    // at once.
    const int rampSamples = format.sampleRate > 0.0 ? static_cast<int>(format.sampleRate * kGainRampSeconds) : 0;
    firstChannelGain.reset(rampSamples);
    secondChannelGain.reset(rampSamples);
    rampsPrimed = false;
    return Processor::SetAudioFormat(format);
}

Result TrackSource::Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    // Read before this block's values reach the audio side: the mixing pin decides in the parameter pass.
    if (solo->GetAudioThreadValue())
        *flags |= kPassFlag_Solo;

    Processor::Process(blockStart, flags, buffer);
    // Mute, pan and gain shape the rendered block once: the other passes run over the same buffer, and a
    // second pass of gain would scale the block twice.
    if ((*flags & kPassFlag_Render) == 0)
        return kResult_Success;

    const bool stereo = buffer->getNumChannels() == 2;
    const bool muted = mute->GetAudioThreadValue();
    const auto trackGain = static_cast<float>(gain->GetAudioThreadValue());
    float panFirst = 1.0f, panSecond = 1.0f;
    if (stereo)
    {
        // Pan 0.5 gives an angle of 0.393, c = 0.924 and s = 0.383, so the gains are 0.541 and
        // 1.307; their squares, 0.293 and 1.707, add up to 2.
        const float angle = static_cast<float>(pan->GetAudioThreadValue()) * kQuarterPi;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        panFirst = c - s;
        panSecond = c + s;
    }

    // Mute is just a target of 0, so it fades in and out along the same ramp as gain and pan.
    const float firstTarget = muted ? 0.0f : panFirst * trackGain;
    const float secondTarget = muted ? 0.0f : panSecond * trackGain;
    if (!rampsPrimed)
    {
        firstChannelGain.setCurrentAndTargetValue(firstTarget);
        secondChannelGain.setCurrentAndTargetValue(secondTarget);
        rampsPrimed = true;
    }
    else
    {
        // Setting an unchanged target does not restart a ramp, so this can run on every block. A
        // target that changes midway starts a full-length ramp from the value reached so far.
        firstChannelGain.setTargetValue(firstTarget);
        secondChannelGain.setTargetValue(secondTarget);
    }

    const int n = buffer->getNumSamples();
    if (firstChannelGain.isSmoothing() || secondChannelGain.isSmoothing())
    {
        if ((*flags & kPassFlag_Silent) != 0)
        {
            // Nothing to shape, but the ramp runs on in time.
            firstChannelGain.skip(n);
            secondChannelGain.skip(n);
            return kResult_Success;
        }
        if (stereo)
        {
            // A ramp that ends inside the block holds its target for the rest: with 480 steps and
            // 512 samples, the last 32 get the final gain.
            firstChannelGain.applyGain(buffer->getWritePointer(0), n);
            secondChannelGain.applyGain(buffer->getWritePointer(1), n);
            return kResult_Success;
        }
        auto* const* channels = buffer->getArrayOfWritePointers();
        for (int i = 0; i < n; ++i)
        {
            // Taken once per sample, outside the channel loop; taken per channel, the ramp would
            // run too fast and the channels would differ.
            const float g = firstChannelGain.getNextValue();
            for (int c = 0; c < buffer->getNumChannels(); ++c)
                channels[c][i] *= g;
        }
        // Keeps the unused ramp in step, should a later block be stereo.
        secondChannelGain.skip(n);
        return kResult_Success;
    }

    // Settled: the settings are applied as whole-block gains, in this order, so a steady setting gives the
    // same samples as it always did (a gain of exactly 1 leaves a channel untouched, 0 clears it).
    if (muted)
    {
        *flags |= kPassFlag_Silent;
        // Cleared as well as flagged, so the samples agree with the flag. This is reached only
        // after the fade to 0 has ended.
        buffer->clear();
        return kResult_Success;
    }
    if ((*flags & kPassFlag_Silent) != 0)
        return kResult_Success;

    if (stereo)
    {
        buffer->applyGain(0, 0, n, panFirst);
        buffer->applyGain(1, 0, n, panSecond);
    }
    // Together with the pan gains this equals the ramp targets up to rounding, so the change from
    // ramp to block gain makes no step.
    buffer->applyGain(trackGain);
    return kResult_Success;
}

Result TrackSource::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    NR_PERSIST(Processor::Persist(version, ddx));

    // The same calls save and load: the locals start with the current values, which are written
    // when storing and overwritten when loading. Their order is the stored layout.
    bool looping = clipSource->IsLooping();
    Time start = clipSource->GetLoopStart();
    Time end = clipSource->GetLoopEnd();
    NR_PERSIST(ddx.PersistBool(&looping));
    NR_PERSIST(ddx.PersistObject(&start));
    NR_PERSIST(ddx.PersistObject(&end));
    // The clip source is changed only after all three values have been read.
    if (!ddx.IsStoring())
    {
        clipSource->SetLooping(looping);
        clipSource->SetLoopStart(start);
        clipSource->SetLoopEnd(end);
    }
    return kResult_Success;
}

} // namespace nr
