#include "engine/Processor.h"

#include "dsp/BlockFactory.h"
#include "dsp/ProcessorParameter.h"
#include "foundation/basics/MessageThread.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace nr
{

namespace
{
/** How long the first chain must have had silence in and out before it rests: longer than any block's memory
    that cannot show at its output (a compressor's gain recovering, which says it never settles while on, is
    left out; the reverb's lines show in its output within their length, a few hundredths of a second). */
constexpr double kChainRestSeconds = 1.0;
/** The chain's output counts as silent below this: the recursive filters can keep circling at the smallest
    normal values (about 1e-38) for good, with denormals flushed. Values this small vanish in every sum with a
    sample anyone could hear, and the next gain flushes them to zero. */
constexpr float kSilenceFloor = 1e-30f;

/** Every sample of every channel is below the silence floor in magnitude. */
bool BelowSilenceFloor(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (buffer.getMagnitude(c, 0, buffer.getNumSamples()) >= kSilenceFloor)
            return false;
    return true;
}

/** Every sample of every channel is zero (either sign); a denormal counts as sound. */
bool HoldsOnlyZeros(const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer(c);
        std::uint32_t bits = 0;
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t word;
            std::memcpy(&word, x + i, sizeof(word));
            bits |= word & 0x7fffffffu;
        }
        if (bits != 0)
            return false;
    }
    return true;
}

constexpr int kFirstTimerIntervalMs = 100;
constexpr int kBusyTimerIntervalMs = 20;
constexpr int kTimerStepMs = 20;
constexpr int kMinIdleTimerIntervalMs = 50;
constexpr int kMaxTimerIntervalMs = 500;
} // namespace

Processor::Processor()
{
    chain.AddListener(this);
}

Processor::~Processor()
{
    stopTimer();
}

Result Processor::Initialize()
{
    Result result = kResult_Success;
    for (auto& pin : inputPins)
        result = pin.Initialize();
    for (auto& pin : outputPins)
        result = pin.Initialize();
    result = chain.Initialize();
    // The timer brings parameter values to their controls, on the message thread. A processor initialised on
    // another thread (an offline render's own copy of the idea, in a job) has no controls, and that thread also
    // finalizes and deletes it: a timer would run its callback on the message thread meanwhile.
    if (MessageThread::Remember())
    {
        watching = true;
        WatchParameters();
        startTimer(kFirstTimerIntervalMs);
    }
    return result;
}

Result Processor::Finalize()
{
    Result result = kResult_Success;
    for (auto& pin : inputPins)
        result = pin.Finalize();
    for (auto& pin : outputPins)
        result = pin.Finalize();
    result = chain.Finalize();
    watching = false;
    stopTimer();
    return result;
}

Result Processor::Start()
{
    Result result = kResult_Success;
    for (auto& pin : inputPins)
        result = pin.Start();
    return result;
}

Result Processor::Stop()
{
    Result result = kResult_Success;
    for (auto& pin : inputPins)
        result = pin.Stop();
    return result;
}

Result Processor::SetID(std::int64_t newId)
{
    id = newId;
    return kResult_Success;
}

Result Processor::GetID(std::int64_t& out)
{
    out = id;
    return kResult_Success;
}

Result Processor::SetAudioFormat(const AudioFormat& newFormat)
{
    format = newFormat;
    const int channels = format.outputChannels.countNumberOfSetBits();
    const int length = std::max(0, format.blockSize);
    if (mixBuffer.getNumChannels() != channels || mixBuffer.getNumSamples() != length)
        mixBuffer.setSize(channels, length);
    mixBuffer.clear();
    for (auto& pin : inputPins)
        pin.SetAudioFormat(format);
    chain.SetAudioFormat(format);
    chainRestSamples.store(format.sampleRate > 0.0 ? static_cast<int>(format.sampleRate * kChainRestSeconds) : 0);
    chainSilentSamples.store(0);
    return kResult_Success;
}

Result Processor::GetAudioFormat(AudioFormat& out)
{
    out = format;
    return kResult_Success;
}

Result Processor::SetTimeInfo(const TimeInfo& info)
{
    timeInfo = info;
    for (auto& pin : inputPins)
        pin.SetTimeInfo(info);
    chain.SetTimeInfo(info);
    return kResult_Success;
}

Result Processor::GetTimeInfo(TimeInfo& out)
{
    out = timeInfo;
    return kResult_Success;
}

Result Processor::Attach(IProcessor* other, int otherPin, bool isInput, int myPin)
{
    IProcessorPin* pin = nullptr;
    const auto found = GetPin(pin, isInput, myPin);
    if (found != kResult_Success)
        return found;
    return pin->Attach(other, otherPin); // an output pin counts, an input pin attaches the other's output
}

Result Processor::Detach(IProcessor* other, int otherPin, bool isInput, int myPin)
{
    IProcessorPin* pin = nullptr;
    const auto found = GetPin(pin, isInput, myPin);
    if (found != kResult_Success)
        return found;
    return pin->Detach(other, otherPin);
}

Result Processor::GetBlockPreset(int blockType, std::string& out)
{
    if (blockType == 0)
        return kResult_NotImpl;
    DSPBlock* block = nullptr;
    if (chain.FindBlock(blockType, block) != kResult_Success)
    {
        out.clear();
        return kResult_NotFound;
    }
    return block->GetPreset(out);
}

Result Processor::GetBlockPresets(int blockType, std::vector<std::string>& out)
{
    out.clear();
    if (blockType == 0)
        return kResult_NotImpl;
    DSPBlock* block = nullptr;
    if (chain.FindBlock(blockType, block) != kResult_Success)
        return kResult_NotFound;
    return block->GetPresets(out);
}

Result Processor::SelectBlockPreset(int blockType, const std::string& name)
{
    if (blockType == 0)
        return kResult_NotImpl;
    DSPBlock* block = nullptr;
    if (chain.FindBlock(blockType, block) != kResult_Success)
        return kResult_NotFound;
    return block->SelectPreset(name);
}

Result Processor::GetPin(IProcessorPin*& out, bool isInput, int index)
{
    if (isInput)
    {
        if (!juce::isPositiveAndBelow(index, static_cast<int>(inputPins.size())))
            return kResult_Error;
        out = &inputPins[static_cast<size_t>(index)];
    }
    else
    {
        if (!juce::isPositiveAndBelow(index, static_cast<int>(outputPins.size())))
            return kResult_Error;
        out = &outputPins[static_cast<size_t>(index)];
    }
    return kResult_Success;
}

int Processor::GetNumPins(bool isInput)
{
    return static_cast<int>(isInput ? inputPins.size() : outputPins.size());
}

Result Processor::Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    if ((*flags & kPassFlag_Parameters) != 0)
        for (auto* parameter : parameters)
            parameter->UpdateAudioThread();

    if (inputPins.empty())
        return kResult_Success;

    Result result = inputPins[0].Render(blockStart, flags, buffer);
    ProcessFirstChain(blockStart, flags, buffer);

    // The mix buffer was sized when the format was set, so the resize below only re-points it: the engine's
    // host entry and the device split every block into pieces of at most the format's block size.
    jassert(buffer->getNumChannels() <= format.outputChannels.countNumberOfSetBits() &&
            buffer->getNumSamples() <= std::max(0, format.blockSize));
    for (size_t i = 1; i < inputPins.size(); ++i)
    {
        if (mixBuffer.getNumSamples() != buffer->getNumSamples() ||
            mixBuffer.getNumChannels() != buffer->getNumChannels())
            mixBuffer.setSize(buffer->getNumChannels(), buffer->getNumSamples(), false, false, true); // re-points
        mixBuffer.clear();

        result = inputPins[i].Render(blockStart, flags, &mixBuffer);
        chain.ProcessInstance(blockStart, flags, &mixBuffer, static_cast<int>(i));

        if (!mixBuffer.hasBeenCleared())
        {
            const int channels = std::min(buffer->getNumChannels(), mixBuffer.getNumChannels());
            for (int c = 0; c < channels; ++c)
                buffer->addFrom(c, 0, mixBuffer, c, 0, buffer->getNumSamples());
        }
    }

    chain.ProcessInstance(blockStart, flags, buffer, -1);
    return result;
}

void Processor::ProcessFirstChain(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    const int rest = chainRestSamples.load(std::memory_order_relaxed);
    int silent = chainSilentSamples.load(std::memory_order_relaxed);
    // At rest: the chain has had silence in (zeros) and out (below the floor) for the rest time, every block of
    // it settles in silence and no value has reached it since. Run over silence it would give silence (at most
    // a trace below the floor, left out) and stay as it is.
    const bool resting = rest > 0 && silent >= rest;
    if ((*flags & kPassFlag_Render) == 0)
    {
        // A value about to reach a block in this parameter pass wakes the chain for this very block (and a
        // glide it starts must end before it may rest again). The other passes change nothing at rest.
        if ((*flags & kPassFlag_Parameters) != 0 && chain.HasPendingParameters(0))
            chainSilentSamples.store(0, std::memory_order_relaxed);
        else if (resting)
            return;
        chain.ProcessInstance(blockStart, flags, buffer, 0);
        return;
    }
    const bool silentIn = HoldsOnlyZeros(*buffer);
    if (silentIn && resting)
        return;
    chain.ProcessInstance(blockStart, flags, buffer, 0);
    // An effect's tail (a reverb, a filter ringing on) sounds in a block whose input was silence: the block now
    // carries audio, and what follows (the track's gain and pan, the master gain) must shape it as it did the
    // sound. A block marked silent whose input held anything else is left as its source marked it.
    if (silentIn && (*flags & kPassFlag_Silent) != 0 && !HoldsOnlyZeros(*buffer))
        *flags &= ~kPassFlag_Silent;
    if (silentIn && chain.SettlesInSilence(0) && BelowSilenceFloor(*buffer))
        silent = std::min(rest, silent + buffer->getNumSamples());
    else
        silent = 0;
    chainSilentSamples.store(silent, std::memory_order_relaxed);
}

void Processor::SettleParameters()
{
    for (auto* parameter : parameters)
        parameter->UpdateAudioThread();
    chain.SettleParameters();
}

Result Processor::GetDSPChain(DSPChain*& out)
{
    out = &chain;
    return kResult_Success;
}

Result Processor::GetParameter(IProcessorParameter*& out, const ParameterID& wanted)
{
    if (wanted.blockKind == 0)
    {
        const ParameterID own{0, wanted.index, wanted.subIndex};
        for (auto* parameter : parameters)
            if (parameter->GetID() == own)
            {
                out = parameter;
                return kResult_Success;
            }
        return kResult_NotFound;
    }
    std::vector<IProcessorParameter*> all;
    chain.GetParameters(all);
    for (auto* parameter : all)
        if (parameter->GetID() == wanted)
        {
            out = parameter;
            return kResult_Success;
        }
    return kResult_NotFound;
}

Result Processor::SetParameterValue(float value, const ParameterID& wanted)
{
    IProcessorParameter* parameter = nullptr;
    const auto result = GetParameter(parameter, wanted);
    if (result == kResult_Success)
        parameter->SetNormalizedValue(value, true);
    return result;
}

Result Processor::AddParameterListener(const ParameterID& wanted, IProcessorParameter::UIListener* listener)
{
    IProcessorParameter* parameter = nullptr;
    const auto result = GetParameter(parameter, wanted);
    if (result == kResult_Success)
        parameter->AddUIListener(listener);
    return result;
}

Result Processor::RemoveParameterListener(const ParameterID& wanted, IProcessorParameter::UIListener* listener)
{
    if (wanted.blockKind == 0)
    {
        const ParameterID own{0, wanted.index, wanted.subIndex};
        for (auto* parameter : parameters)
            if (parameter->GetID() == own)
                parameter->RemoveUIListener(listener);
        return kResult_Success;
    }
    std::vector<IProcessorParameter*> all;
    chain.GetParameters(all);
    for (auto* parameter : all)
        if (parameter->GetID() == wanted)
            parameter->RemoveUIListener(listener);
    return kResult_Success;
}

Result Processor::AddListener(IProcessor::Listener* listener)
{
    if (listener != nullptr)
        listeners.add(listener);
    return kResult_Success;
}

Result Processor::RemoveListener(IProcessor::Listener* listener)
{
    if (listener != nullptr)
        listeners.remove(listener);
    return kResult_Success;
}

Result Processor::AddBlock(std::unique_ptr<DSPBlock> block)
{
    chain.AddBlock(std::move(block));
    if (watching.load())
        WatchParameters();
    return kResult_Success;
}

Result Processor::CreateBlock(int blockType, int instanceId)
{
    std::unique_ptr<DSPBlock> block;
    if (BlockFactory(blockType, block) != kResult_Success || block == nullptr)
        return kResult_Success;
    block->SetInstanceId(instanceId);
    AddBlock(std::move(block));
    return kResult_Success;
}

void Processor::BlockChanged()
{
    listeners.call([](IProcessor::Listener& l) { l.ProcessorChanged(); });
}

void Processor::ParameterChanged(const ParameterID&, double)
{
    BlockChanged();
}

int Processor::AddInputPin()
{
    inputPins.emplace_back(this);
    return static_cast<int>(inputPins.size()) - 1;
}

int Processor::AddOutputPin()
{
    outputPins.emplace_back(this);
    return static_cast<int>(outputPins.size()) - 1;
}

void Processor::AddParameter(IProcessorParameter* parameter)
{
    if (parameter == nullptr)
        return;
    parameters.push_back(parameter);
    parameter->AddUIListener(this);
}

void Processor::timerCallback()
{
    bool changed = false;
    for (auto* parameter : parameters)
        changed = parameter->UpdateUI() || changed;
    changed = chain.NeedsUIUpdate() || changed;

    // Rests once the longest interval passed without a change: a notified value wakes it (UIChangePending).
    if (!changed && getTimerInterval() >= kMaxTimerIntervalMs)
    {
        stopTimer();
        return;
    }
    const int next =
        changed ? kBusyTimerIntervalMs
                : juce::jlimit(kMinIdleTimerIntervalMs, kMaxTimerIntervalMs, getTimerInterval() + kTimerStepMs);
    if (next != getTimerInterval())
        startTimer(next);
}

void Processor::UIChangePending() noexcept
{
    // Only the message thread starts the timer (it locks the timer list): a value set elsewhere waits for the
    // timer to run. An uninitialised processor (a render's copy) has no timer to start.
    if (watching.load() && MessageThread::IsCurrent() && !isTimerRunning())
        startTimer(kBusyTimerIntervalMs);
}

void Processor::WatchParameters()
{
    std::vector<IProcessorParameter*> all;
    chain.GetParameters(all);
    all.insert(all.end(), parameters.begin(), parameters.end());
    for (auto* parameter : all)
        if (auto* watched = dynamic_cast<ProcessorParameterBase*>(parameter))
            watched->SetChangeWatcher(this);
}

Result Processor::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_NotImpl;

    std::int32_t count = ddx.IsStoring() ? static_cast<std::int32_t>(parameters.size()) : 0;
    NR_PERSIST(ddx.PersistInt32(&count));
    if (count < 0)
        return kResult_Error;

    for (std::int32_t i = 0; i < count; ++i)
    {
        if (ddx.IsStoring())
        {
            auto* parameter = parameters[static_cast<size_t>(i)];
            auto parameterId = parameter->GetID();
            NR_PERSIST(ddx.PersistInt32(&parameterId.index));
            NR_PERSIST(ddx.PersistInt32(&parameterId.subIndex));
            auto* stream = dynamic_cast<VLXPersistStream*>(parameter);
            if (stream == nullptr)
                return kResult_Interface;
            NR_PERSIST(ddx.PersistObject(stream));
        }
        else
        {
            std::int32_t index = 0, subIndex = 0;
            NR_PERSIST(ddx.PersistInt32(&index));
            NR_PERSIST(ddx.PersistInt32(&subIndex));
            const ParameterID wanted{0, index, subIndex};
            VLXPersistStream* target = nullptr;
            for (auto* parameter : parameters)
                if (parameter->GetID() == wanted)
                    target = dynamic_cast<VLXPersistStream*>(parameter);
            if (target != nullptr)
            {
                NR_PERSIST(ddx.PersistObject(target));
            }
            else
            {
                // An entry that matches no parameter of this processor is read and dropped.
                ProcessorParameterDouble dummy(wanted, ParameterInfo{"dummy", 0.0, 100.0, 0.0, 0.0});
                NR_PERSIST(ddx.PersistObject(&dummy));
            }
        }
    }

    NR_PERSIST(ddx.PersistObject(&chain));
    return kResult_Success;
}

Result Processor::OnPersistEnd(VLXPersistDDX& ddx)
{
    if (!ddx.IsStoring())
        for (auto* parameter : parameters)
            parameter->NotifyAudioThread();
    return kResult_Success;
}

} // namespace nr
