/*
 * Holds what the parameter types share: identity, range, listeners and the saved form. Changes go
 * out through two separate lists, one for UI listeners and one for the audio thread, each called
 * with the id and the value.
 */
#include "dsp/ProcessorParameterBase.h"

#include "foundation/persist/VLXPersistDDX.h"
#include "interfaces/ResultCodes.h"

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
    if (listener != nullptr)
        uiListeners.add(listener);
    return kResult_Success;
}

Result ProcessorParameterBase::RemoveUIListener(UIListener* listener)
{
    if (listener != nullptr)
        uiListeners.remove(listener);
    return kResult_Success;
}

Result ProcessorParameterBase::AddAudioThreadListener(AudioThreadListener* listener)
{
    // Null and an already listed listener count as success without being added; only a failed Add
    // falls through to the error.
    if (listener == nullptr || audioThreadListeners.Contains(listener) || audioThreadListeners.Add(listener))
        return kResult_Success;
    return kResult_Memory;
}

Result ProcessorParameterBase::RemoveAudioThreadListener(AudioThreadListener* listener)
{
    audioThreadListeners.Remove(listener);
    return kResult_Success;
}

void ProcessorParameterBase::TellUIListeners(double value)
{
    // The callback form of call: its walk is told about removals during the call.
    uiListeners.call([this, value](UIListener& l) { l.ParameterChanged(id, value); });
}

void ProcessorParameterBase::TellAudioThreadListeners(double value)
{
    audioThreadListeners.CallReverse([this, value](AudioThreadListener* l)
                                     { l->ParameterChangedOnAudioThread(id, value); });
}

Result ProcessorParameterBase::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    // Checked before the stream is touched, so an unknown version consumes nothing.
    if (version != 0)
        return kResult_NotImpl;

    // The normalised form ties saved data to the range: a stored 0.5 means 0 over -36 to 36, but
    // 50 over 0 to 100.
    double normalized = ddx.IsStoring() ? GetNormalizedValue() : 0.0;
    NR_PERSIST(ddx.PersistDouble(&normalized));
    // The concrete type's setter clamps the loaded number or ignores NaN.
    if (!ddx.IsStoring())
        SetNormalizedValue(normalized, false);
    return kResult_Success;
}

} // namespace nr
