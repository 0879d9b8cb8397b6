#include "dsp/ProcessorParameterBase.h"

#include "dsp/ListenerVector.h"
#include "foundation/persist/VLXPersistDDX.h"

namespace nr
{

ProcessorParameterBase::ProcessorParameterBase(const ParameterID& idIn, const ParameterInfo& info)
    : id(idIn), name(info.name), min(info.min), max(info.max), defaultValue(info.defaultValue), step(info.step)
{
}

ParameterInfo ProcessorParameterBase::GetInfo() const
{
    return ParameterInfo{name, min, max, defaultValue, step};
}

Result ProcessorParameterBase::AddUIListener(UIListener* listener)
{
    AddListenerOnce(uiListeners, listener);
    return kResult_Success;
}

Result ProcessorParameterBase::RemoveUIListener(UIListener* listener)
{
    EraseListener(uiListeners, listener);
    return kResult_Success;
}

Result ProcessorParameterBase::AddAudioThreadListener(AudioThreadListener* listener)
{
    AddListenerOnce(audioThreadListeners, listener);
    return kResult_Success;
}

Result ProcessorParameterBase::RemoveAudioThreadListener(AudioThreadListener* listener)
{
    EraseListener(audioThreadListeners, listener);
    return kResult_Success;
}

void ProcessorParameterBase::TellUIListeners(double value)
{
    CallListenersReverse(uiListeners, [this, value](UIListener* l) { l->ParameterChanged(id, value); });
}

void ProcessorParameterBase::TellAudioThreadListeners(double value)
{
    CallListenersReverse(audioThreadListeners,
                         [this, value](AudioThreadListener* l) { l->ParameterChangedOnAudioThread(id, value); });
}

Result ProcessorParameterBase::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_NotImpl;

    double normalized = ddx.IsStoring() ? GetNormalizedValue() : 0.0;
    NR_PERSIST(ddx.PersistDouble(&normalized));
    if (!ddx.IsStoring())
        SetNormalizedValue(normalized, false);
    return kResult_Success;
}

} // namespace nr
