#include "engine/IdeaSink.h"

#include "dsp/ProcessorParameter.h"
#include "interfaces/ResultCodes.h"

namespace nr
{

IdeaSink::IdeaSink(IEngine* engine, std::int64_t id)
    : sink(std::make_unique<ProcessorSink>(engine)),
      masterGain(std::make_unique<ProcessorParameterDouble>(ParameterID{0, 6, 0},
                                                            ParameterInfo{"Master Gain", 0.0, 1.0, 0.75, 0.0}))
{
    SetID(id);
    AddInputPin(); // 0: the tracks
    AddInputPin(); // 1: the metronome
    AddOutputPin();

    sink->Attach(this, 0, true, 0);
    Attach(sink.get(), 0, false, 0);

    CreateBlock(kBlockType_EQ, 0);
    CreateBlock(kBlockType_Reverb, 0);
    CreateBlock(kBlockType_Limiter, -1);

    AddParameter(masterGain.get());
}

IdeaSink::~IdeaSink()
{
    sink->Detach(this, 0, true, 0);
    Detach(sink.get(), 0, false, 0);
    masterGain.reset();
    sink.reset();
}

Result IdeaSink::Initialize()
{
    Processor::Initialize();
    return sink->Initialize();
}

Result IdeaSink::Finalize()
{
    Processor::Finalize();
    return sink->Finalize();
}

Result IdeaSink::Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    Processor::Process(blockStart, flags, buffer);
    // Only the render pass carries the mix; scaling the other passes' (same) buffer would apply the gain
    // more than once per block.
    if ((*flags & kPassFlag_Render) != 0 && (*flags & kPassFlag_Silent) == 0)
        buffer->applyGain(static_cast<float>(masterGain->GetAudioThreadValue()));
    return kResult_Success;
}

Result IdeaSink::Reset()
{
    DSPChain* chain = nullptr;
    GetDSPChain(chain);
    return chain->ResetToDefaults();
}

Result IdeaSink::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_Error;
    // A failing step (a chunk cut short, say) is reported rather than taken for a complete load.
    return Processor::Persist(version, ddx);
}

} // namespace nr
