#pragma once

#include "foundation/basics/RealtimeListenerArray.h"
#include "foundation/persist/VLXPersistObject.h"
#include "interfaces/IProcessorParameter.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace nr
{

/** Identity, description, listener lists and persistence shared by every parameter type. The concrete
    classes are saved as one chunk each whose payload is the normalised value as one double. */
class ProcessorParameterBase : public IProcessorParameter, public VLXPersistObject
{
public:
    ProcessorParameterBase(const ParameterID& id, const ParameterInfo& info);
    ~ProcessorParameterBase() override = default;

    ParameterInfo GetInfo() const override;
    ParameterID GetID() const override { return id; }

    Result AddUIListener(UIListener* listener) override;
    Result RemoveUIListener(UIListener* listener) override;
    /** 7 (kResult_Memory) when the list is full. */
    Result AddAudioThreadListener(AudioThreadListener* listener) override;
    Result RemoveAudioThreadListener(AudioThreadListener* listener) override;

    /** Told of every value set with notification, on the thread that set it (the audio thread too): its
        owner's timer, which tells the UI listeners, may rest. */
    class ChangeWatcher
    {
    public:
        virtual ~ChangeWatcher() = default;
        /** Real-time safe: no allocation, no lock on the audio thread. */
        virtual void UIChangePending() noexcept = 0;
    };
    /** Any thread; null for none. */
    void SetChangeWatcher(ChangeWatcher* watcher) { changeWatcher.store(watcher); }

    /** Version 0 only (else 2): the normalised value as one double. A value that cannot be read leaves
        the parameter unchanged and the read's code is returned. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

protected:
    /** Message thread: the last listener first; a listener may add or remove any listener while called. */
    void TellUIListeners(double value);
    /** Audio thread: the last listener first, without lock or allocation, while other threads may add and
        remove listeners. */
    void TellAudioThreadListeners(double value);
    /** The writing thread, for each value set with notification. */
    void TellChangeWatcher() noexcept
    {
        if (ChangeWatcher* watcher = changeWatcher.load())
            watcher->UIChangePending();
    }

    ParameterID id;
    std::string name;
    double min;
    double max;
    double defaultValue;
    double step;

private:
    // A parameter is heard on the audio side by the block or processor that owns it, rarely by more.
    static constexpr int kMaxAudioThreadListeners = 8;

    juce::ListenerList<UIListener> uiListeners;
    RealtimeListenerArray<AudioThreadListener, kMaxAudioThreadListeners> audioThreadListeners;
    std::atomic<ChangeWatcher*> changeWatcher{nullptr};
};

} // namespace nr
