/*
 * Holds what effect blocks have in common: the parameter list, the listeners and the stored form.
 * A new value waits in its parameter until Process, called with the parameter flag, hands it over
 * on the audio thread, just before the effect's own ProcessInternal. News for the screens takes
 * another way: NeedsUIUpdate polls the parameters, and ParameterChanged passes a parameter's
 * notice on to the block's listeners. The list holds plain pointers, so the parameters must stay
 * alive while the block uses them.
 */
#include "dsp/DSPBlock.h"

#include "dsp/ProcessorParameter.h"
#include "foundation/persist/VLXPersistDDX.h"

#include <algorithm>
#include <memory>

namespace nr
{

DSPBlock::DSPBlock(int blockTypeIn) : blockType(blockTypeIn) {}

Result DSPBlock::GetParameters(std::vector<IProcessorParameter*>& out)
{
    out.clear();
    out.insert(out.end(), parameters.begin(), parameters.end());
    return kResult_Success;
}

Result DSPBlock::Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    if (flags == nullptr)
        return kResult_Param;
    // The parameters go first so that the effect runs this stretch of audio with the new values.
    // Without the flag they keep waiting, which HasPendingParameters reports.
    if ((*flags & kPassFlag_Parameters) != 0)
    {
        for (auto* p : parameters)
            p->UpdateAudioThread();
    }
    return ProcessInternal(blockStart, flags, buffer);
}

bool DSPBlock::HasPendingParameters() const
{
    for (const auto* p : parameters)
        if (p->IsAudioPending())
            return true;
    return false;
}

bool DSPBlock::NeedsUIUpdate()
{
    bool any = false;
    // UpdateUI stands left of the || so that it runs for every parameter; the other way round, the
    // first change would keep the rest from updating.
    for (auto* p : parameters)
        any = p->UpdateUI() || any;
    return any;
}

Result DSPBlock::AddListener(IDSPBlock::Listener* listener)
{
    if (listener != nullptr)
        listeners.add(listener);
    return kResult_Success;
}

Result DSPBlock::AddParameter(IProcessorParameter* parameter)
{
    if (parameter == nullptr)
        return kResult_Param;
    parameter->AddUIListener(this);
    parameters.push_back(parameter);
    return kResult_Success;
}

Result DSPBlock::SetInstanceId(int id)
{
    instanceId = id;
    return kResult_Success;
}

int DSPBlock::GetInstanceId()
{
    return instanceId;
}

void DSPBlock::SettleParameters()
{
    for (auto* p : parameters)
        p->UpdateAudioThread();
    EndGlides();
}

void DSPBlock::ParameterChanged(const ParameterID&, double)
{
    TellListeners();
}

void DSPBlock::TellListeners()
{
    listeners.call([](IDSPBlock::Listener& l) { l.BlockChanged(); });
}

void DSPBlock::ListenToParametersOnAudioThread()
{
    // Covers just the parameters in the list at this moment, so one added later is not listened to
    // on the audio thread until this is called again.
    for (auto* p : parameters)
        p->AddAudioThreadListener(this);
}

void DSPBlock::StopListeningOnAudioThread()
{
    for (auto* p : parameters)
        p->RemoveAudioThreadListener(this);
}

Result DSPBlock::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version == 1)
    {
        NR_PERSIST(ddx.PersistInt32(&instanceId));
        return kResult_Success;
    }
    if (version != 0)
        return kResult_NotImpl;

    if (ddx.IsStoring())
    {
        std::int32_t count = static_cast<std::int32_t>(parameters.size());
        NR_PERSIST(ddx.PersistInt32(&count));
        for (auto* p : parameters)
        {
            ParameterID id = p->GetID();
            NR_PERSIST(ddx.PersistInt32(&id.index));
            NR_PERSIST(ddx.PersistInt32(&id.subIndex));
            NR_PERSIST(ddx.PersistObject(dynamic_cast<VLXPersistStream*>(p)));
        }
        NR_PERSIST(ddx.PersistString(&currentPreset));
        return kResult_Success;
    }

    std::int32_t count = 0;
    NR_PERSIST(ddx.PersistInt32(&count));
    for (std::int32_t n = 0; n < count; ++n)
    {
        // The block type is not stored, so the search fills in this block's own. A parameter that
        // the stream does not mention is not touched and keeps its value.
        ParameterID id{blockType, 0, 0};
        NR_PERSIST(ddx.PersistInt32(&id.index));
        NR_PERSIST(ddx.PersistInt32(&id.subIndex));
        auto found = std::find_if(parameters.begin(), parameters.end(),
                                  [&id](IProcessorParameter* p) { return p->GetID() == id; });
        if (found != parameters.end())
        {
            NR_PERSIST(ddx.PersistObject(dynamic_cast<VLXPersistStream*>(*found)));
            continue;
        }
        // A parameter this build does not know: read its chunk into a throw-away parameter and drop the
        // value. Its chunk may be of another parameter class; a failed load has already moved the stream
        // past it, and a stream that really ended fails the next read.
        ProcessorParameterDouble dummy(id, ParameterInfo{"dummy", 0.0, 100.0, 0.0, 0.0});
        (void)ddx.PersistObject(&dummy);
    }
    NR_PERSIST(ddx.PersistString(&currentPreset));
    return kResult_Success;
}

} // namespace nr
