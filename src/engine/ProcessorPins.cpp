/*
 * Forms the pull chain between processors: an input pin calls Render on its attached output pins,
 * and an output pin runs its processor's Process. Start, Stop, format and tempo travel the same
 * way, from an input pin to its sources. Input pins keep the last format and tempo, so that a
 * source attached later can be brought up to date. With several sources the parameter pass must
 * come before the render pass, since it sets the solo latch that decides what is mixed.
 */
#include "engine/ProcessorPins.h"

#include "interfaces/IDSPBlock.h"
#include "interfaces/IProcessor.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>

namespace nr
{

namespace
{
/** Adds source into destination channel by channel over source's length; a destination marked clear
    receives a copy. Nothing happens while source is marked clear. */
void MixInto(juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source)
{
    // JUCE keeps this mark until something asks for write access, so a source that wrote nothing
    // costs no mixing.
    if (source.hasBeenCleared())
        return;
    // The smaller size wins on both axes: a mono source mixed into a stereo destination reaches
    // channel 0 only.
    const int channels = std::min(destination.getNumChannels(), source.getNumChannels());
    const int n = std::min(destination.getNumSamples(), source.getNumSamples());
    for (int c = 0; c < channels; ++c)
        destination.addFrom(c, 0, source, c, 0, n);
}
} // namespace

ProcessorInputPin::ProcessorInputPin(IProcessor* owner) : processor(owner) {}

namespace
{
// One flag per thread, so a marker on the thread that connects pins does not change an Attach
// running on another. It is a flag and not a count: the first marker to end clears it, so markers
// must not be nested.
thread_local bool sourceJoined = false;
} // namespace

ProcessorInputPin::JoinedSource::JoinedSource() noexcept
{
    sourceJoined = true;
}

ProcessorInputPin::JoinedSource::~JoinedSource()
{
    sourceJoined = false;
}

Result ProcessorInputPin::Initialize()
{
    enabled = true;
    return kResult_Success;
}

Result ProcessorInputPin::Finalize()
{
    enabled = false;
    return kResult_Success;
}

Result ProcessorInputPin::Reset()
{
    return kResult_Success;
}

Result ProcessorInputPin::Start()
{
    // From here on a source that is attached joins at once, see Attach.
    enabled = true;
    for (auto* pin : attached)
        pin->Start();
    return kResult_Success;
}

Result ProcessorInputPin::Stop()
{
    enabled = false;
    for (auto* pin : attached)
        pin->Stop();
    return kResult_Success;
}

Result ProcessorInputPin::Attach(IProcessor* other, int otherPin)
{
    if (other == nullptr)
        return kResult_Param;
    IProcessorPin* pin = nullptr;
    const auto found = other->GetPin(pin, false, otherPin);
    // A failed GetPin that leaves pin null gives a null output as well, so the cast is harmless
    // before the result is tested.
    auto* output = dynamic_cast<ProcessorOutputPin*>(pin);
    if (found != kResult_Success || output == nullptr)
        return kResult_Error;
    // A disabled pin only links. The source then gets its values with the next SetTimeInfo and
    // SetAudioFormat on this pin.
    if (enabled && !sourceJoined)
    {
        // A source attached to a pin that is already in use joins at once: it takes this pin's tempo and
        // format (through its output pin, which passes them on to it) and is initialised.
        output->SetTimeInfo(timeInfo);
        output->SetAudioFormat(format);
        other->Initialize();
    }
    // The link comes last, so a source is pulled only once it has been prepared.
    attached.push_back(output);
    return kResult_Success;
}

Result ProcessorInputPin::Detach(IProcessor* other, int otherPin)
{
    if (other == nullptr)
        return kResult_Param;
    IProcessorPin* pin = nullptr;
    // A pin that cannot be found cannot be linked here, so this counts as detached.
    if (other->GetPin(pin, false, otherPin) != kResult_Success)
        return kResult_Success;
    attached.erase(std::remove(attached.begin(), attached.end(), pin), attached.end());
    return kResult_Success;
}

bool ProcessorInputPin::IsAttached()
{
    return !attached.empty();
}

Result ProcessorInputPin::SetAudioFormat(const AudioFormat& newFormat)
{
    format = newFormat;
    // The channel set is a bit mask: two bits set give two channels, whichever positions they
    // have.
    const int channels = format.outputChannels.countNumberOfSetBits();
    if (pinBuffer.getNumChannels() != channels || pinBuffer.getNumSamples() != format.blockSize)
        pinBuffer.setSize(channels, std::max(0, format.blockSize));
    pinBuffer.clear();
    for (auto* pin : attached)
        pin->SetAudioFormat(format);
    return kResult_Success;
}

Result ProcessorInputPin::GetAudioFormat(AudioFormat& out)
{
    out = format;
    return kResult_Success;
}

Result ProcessorInputPin::SetTimeInfo(const TimeInfo& info)
{
    timeInfo = info;
    for (auto* pin : attached)
        pin->SetTimeInfo(info);
    return kResult_Success;
}

Result ProcessorInputPin::GetTimeInfo(TimeInfo& out)
{
    out = timeInfo;
    return kResult_Success;
}

Result ProcessorInputPin::GetProcessor(IProcessor*& out)
{
    out = processor;
    return kResult_Success;
}

Result ProcessorInputPin::SetProcessor(IProcessor* owner)
{
    processor = owner;
    return kResult_Success;
}

Result ProcessorInputPin::Render(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    // The parameter pass opens a new block, so the solo decision of the previous block is dropped.
    // The later passes keep what this pass finds.
    if ((*flags & kPassFlag_Parameters) != 0)
        soloLatch = false;
    // Sources change the flags they are given, so the incoming value is kept and handed afresh to
    // each of them.
    const int saved = *flags;
    bool keepSilent = (saved & kPassFlag_Silent) != 0;

    if (attached.empty())
        return kResult_Success;

    // A single source renders straight into the caller's buffer with the caller's flags. No mixing
    // takes place, and the solo latch is neither set nor consulted.
    if (attached.size() == 1)
        return attached.front()->Render(blockStart, flags, buffer);

    // The engine's host entry and the device split every block into pieces of at most the format's block
    // size, which SetAudioFormat sized the pin buffer for: the resize below never allocates.
    jassert(buffer->getNumSamples() <= std::max(0, format.blockSize) &&
            buffer->getNumChannels() <= format.outputChannels.countNumberOfSetBits());
    if (pinBuffer.getNumSamples() != buffer->getNumSamples() || pinBuffer.getNumChannels() != buffer->getNumChannels())
    {
        // Within the size the format prepared this only re-points the channels: no allocation. The pin
        // buffer is cleared before every source renders into it, so its content need not survive.
        pinBuffer.setSize(buffer->getNumChannels(), buffer->getNumSamples(), false, false, true);
        pinBuffer.clear();
    }

    Result result = kResult_Success;
    for (auto* pin : attached)
    {
        *flags = saved;
        // With the bits cleared beforehand, a solo or always-audible bit found after Render is
        // that source's own answer.
        if (soloLatch)
            *flags &= ~(kPassFlag_Solo | kPassFlag_AlwaysAudible);
        pinBuffer.clear();
        result = pin->Render(blockStart, flags, &pinBuffer);

        if ((*flags & kPassFlag_Render) != 0)
        {
            // Say the second of three sources reports solo. The latch is set in the parameter
            // pass; in the render pass all three still run, but only the second one's buffer is
            // mixed. Without a latch all three are.
            const bool audible = !soloLatch || (*flags & (kPassFlag_Solo | kPassFlag_AlwaysAudible)) != 0;
            if (audible)
                MixInto(*buffer, pinBuffer);
        }
        // If solo was already set on entry, the bit says nothing about this source, so it does not
        // set the latch.
        if ((*flags & kPassFlag_Parameters) != 0 && (*flags & kPassFlag_Solo) != 0 && (saved & kPassFlag_Solo) == 0)
            soloLatch = true;
        if ((*flags & kPassFlag_Silent) == 0)
            keepSilent = false;
    }
    // Passing solo on lets an input pin further down treat this whole branch as a soloed source.
    if (soloLatch)
        *flags |= kPassFlag_Solo;
    // The flags now hold the last source's bits only. If the first source cleared Silent and the
    // second left it set, keepSilent is false and the bit is cleared here for the whole mix.
    if (!keepSilent)
        *flags &= ~kPassFlag_Silent;
    return result;
}

//==============================================================================
ProcessorOutputPin::ProcessorOutputPin(IProcessor* owner) : processor(owner) {}

Result ProcessorOutputPin::Start()
{
    return processor != nullptr ? processor->Start() : kResult_Success;
}

Result ProcessorOutputPin::Stop()
{
    return processor != nullptr ? processor->Stop() : kResult_Success;
}

Result ProcessorOutputPin::Attach(IProcessor*, int)
{
    // Only the number of links is kept on this side; the input pin holds the pointer.
    // AddConnection relies on this count to tell whether the source is already in use.
    ++attachCount;
    return kResult_Success;
}

Result ProcessorOutputPin::Detach(IProcessor*, int)
{
    // The count never drops below zero, so a surplus Detach cannot hide a later Attach.
    if (attachCount <= 0)
        return kResult_State;
    --attachCount;
    return kResult_Success;
}

Result ProcessorOutputPin::SetAudioFormat(const AudioFormat& newFormat)
{
    format = newFormat;
    return processor != nullptr ? processor->SetAudioFormat(format) : kResult_Success;
}

Result ProcessorOutputPin::GetAudioFormat(AudioFormat& out)
{
    out = format;
    return kResult_Success;
}

Result ProcessorOutputPin::SetTimeInfo(const TimeInfo& info)
{
    timeInfo = info;
    return processor != nullptr ? processor->SetTimeInfo(info) : kResult_Success;
}

Result ProcessorOutputPin::GetTimeInfo(TimeInfo& out)
{
    out = timeInfo;
    return kResult_Success;
}

Result ProcessorOutputPin::GetProcessor(IProcessor*& out)
{
    out = processor;
    return kResult_Success;
}

Result ProcessorOutputPin::SetProcessor(IProcessor* owner)
{
    processor = owner;
    return kResult_Success;
}

Result ProcessorOutputPin::Render(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    if (processor == nullptr)
        return kResult_Success;
    // Flags and buffer go through unaltered, so whatever bits the processor changes are seen by
    // the input pin that is mixing.
    processor->Process(blockStart, flags, buffer);
    return kResult_Success;
}

} // namespace nr
