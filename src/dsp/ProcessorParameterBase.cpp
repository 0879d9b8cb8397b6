#include "dsp/ProcessorParameterBase.h"

#include "foundation/VLXPersistDDX.h"

#include <algorithm>

namespace nr
{

namespace
{

template <typename Listener> void AddUnique(std::vector<Listener*>& list, Listener* listener)
{
    if (listener == nullptr || std::find(list.begin(), list.end(), listener) != list.end())
        return;
    list.push_back(listener);
}

template <typename Listener> void RemoveFirst(std::vector<Listener*>& list, Listener* listener)
{
    auto it = std::find(list.begin(), list.end(), listener);
    if (it != list.end())
        list.erase(it);
}

template <typename Listener, typename Call> void TellFromLast(std::vector<Listener*>& list, Call&& call)
{
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
    {
        // A listener may have removed itself (or others) from inside its callback.
        if (i >= static_cast<int>(list.size()))
            i = static_cast<int>(list.size()) - 1;
        if (i < 0)
            break;
        call(list[static_cast<size_t>(i)]);
    }
}

} // namespace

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
    AddUnique(uiListeners, listener);
    return kResult_Success;
}

Result ProcessorParameterBase::RemoveUIListener(UIListener* listener)
{
    RemoveFirst(uiListeners, listener);
    return kResult_Success;
}

Result ProcessorParameterBase::AddAudioThreadListener(AudioThreadListener* listener)
{
    AddUnique(audioThreadListeners, listener);
    return kResult_Success;
}

Result ProcessorParameterBase::RemoveAudioThreadListener(AudioThreadListener* listener)
{
    RemoveFirst(audioThreadListeners, listener);
    return kResult_Success;
}

void ProcessorParameterBase::TellUIListeners(double value)
{
    TellFromLast(uiListeners, [this, value](UIListener* l) { l->ParameterChanged(id, value); });
}

void ProcessorParameterBase::TellAudioThreadListeners(double value)
{
    TellFromLast(audioThreadListeners,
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
