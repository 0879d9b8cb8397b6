/*
 * Turns the time manager's callbacks into work for the processor chain: starting, stopping and
 * tempo changes go to the Processor base, and every tick pulls audio through Process. The engine's
 * format is taken on Initialize and again before each start. That format sizes the part buffer,
 * which OnTick uses when a tick covers less than the whole block.
 */
#include "engine/ProcessorSink.h"

#include "foundation/basics/Debug.h"
#include "foundation/time/Time.h"
#include "interfaces/IEngine.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>

namespace nr
{

ProcessorSink::ProcessorSink(IEngine* engineIn) : engine(engineIn)
{
    AddInputPin();
}

Result ProcessorSink::Initialize()
{
    Processor::Initialize();
    if (engine == nullptr)
        return kResult_Error;
    AudioFormat engineFormat;
    engine->GetAudioFormat(engineFormat);
    // The buffers are sized before the sink joins the listeners, so the first tick finds them
    // ready.
    SetAudioFormat(engineFormat);
    if (auto* timeManager = engine->GetTimeManager())
        timeManager->AddListener(this);
    return kResult_Success;
}

Result ProcessorSink::Finalize()
{
    const auto result = Processor::Finalize();
    if (engine != nullptr)
        if (auto* timeManager = engine->GetTimeManager())
            timeManager->RemoveListener(this);
    return result;
}

void ProcessorSink::TakeEngineFormat()
{
    if (engine == nullptr)
        return;
    AudioFormat engineFormat;
    engine->GetAudioFormat(engineFormat);
    if (engineFormat.sampleRate <= 0.0)
        dbg_message(std::string("Bad Samplerate in engine."));
    SetAudioFormat(engineFormat);
}

Result ProcessorSink::Start()
{
    TakeEngineFormat();
    return Processor::Start();
}

Result ProcessorSink::SetAudioFormat(const AudioFormat& newFormat)
{
    const int channels = newFormat.outputChannels.countNumberOfSetBits();
    const int length = std::max(0, newFormat.blockSize);
    // Sizing for a full block here lets OnTick shrink the buffer for shorter parts without
    // allocating.
    if (partBuffer.getNumChannels() != channels || partBuffer.getNumSamples() != length)
        partBuffer.setSize(channels, length);
    partBuffer.clear();
    return Processor::SetAudioFormat(newFormat);
}

Result ProcessorSink::Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    Processor::Process(blockStart, flags, buffer);
    return kResult_Success;
}

void ProcessorSink::TimeManagerStarting()
{
    // The engine's format may have changed while stopped. The base class Start follows, since this
    // class's own Start would take the format a second time.
    TakeEngineFormat();
    Processor::Start();
}

void ProcessorSink::TimeManagerStopped()
{
    Processor::Stop();
}

void ProcessorSink::TimeInfoChanged(const TimeInfo& info)
{
    SetTimeInfo(info);
}

void ProcessorSink::OnTick(const Time& time, const Time& offset, const Time& length)
{
    if (engine == nullptr)
        return;
    auto* timeManager = engine->GetTimeManager();
    if (timeManager == nullptr)
        return;

    engine->GetAudioBuffer(blockBuffer, false);
    const int n = static_cast<int>(timeManager->ToSamples(length).float64());
    const int o = static_cast<int>(timeManager->ToSamples(offset).float64());
    const int base = engine->IsBouncing() ? kPassFlag_Bouncing : 0;

    // The order matters: the parameter pass settles the solo latch that the render pass reads.
    // Flags are rebuilt for each pass, so bits set by sources in one do not leak into the next.
    // Silent starts out set in the render pass and is cleared by sources that produce audio.
    auto runPasses = [&](juce::AudioBuffer<float>& target)
    {
        int flags = base | kPassFlag_Parameters;
        Process(time, &flags, &target);
        flags = base | kPassFlag_Render | kPassFlag_Silent;
        Process(time, &flags, &target);
        flags = base | kPassFlag_Finish;
        Process(time, &flags, &target);
    };

    if (n == blockBuffer.getNumSamples())
    {
        runPasses(blockBuffer);
        return;
    }
    // In a block of 512, a part of 128 at offset 384 just fits; one of 129 would end at 513 and is
    // dropped.
    if (n <= 0 || o < 0 || o + n > blockBuffer.getNumSamples())
        return; // a part outside the block: nothing sensible to render

    // Within the prepared size this only re-points the channels: no allocation.
    if (partBuffer.getNumChannels() != blockBuffer.getNumChannels() || partBuffer.getNumSamples() != n)
        partBuffer.setSize(blockBuffer.getNumChannels(), n, false, false, true);
    partBuffer.clear();
    runPasses(partBuffer);
    // Adding keeps what the block already holds. With offset 128 and a length of 256, part samples
    // 0 to 255 land on block samples 128 to 383.
    for (int c = 0; c < blockBuffer.getNumChannels(); ++c)
        blockBuffer.addFrom(c, o, partBuffer, c, 0, n);
    partBuffer.clear();
}

} // namespace nr
