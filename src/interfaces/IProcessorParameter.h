#pragma once

#include "interfaces/NRTypes.h"
#include "interfaces/ParameterID.h"

namespace nr
{

/** A value on the audio path, written on the message thread (or the loading thread) and read on the
    audio thread without either side waiting: the value crosses through lock-free buffers. */
class IProcessorParameter
{
public:
    /** Told on the message thread, from UpdateUI, about a value set with notification. */
    class UIListener
    {
    public:
        virtual ~UIListener() = default;
        virtual void ParameterChanged(const ParameterID& id, double value) = 0;
    };

    /** Told on the audio thread, from UpdateAudioThread, about a value the audio side has taken. */
    class AudioThreadListener
    {
    public:
        virtual ~AudioThreadListener() = default;
        /** Audio thread: no allocation, no blocking lock. */
        virtual void ParameterChangedOnAudioThread(const ParameterID& id, double value) = 0;
    };

    virtual ~IProcessorParameter() = default;

    /** p is clamped to 0..1 and mapped to a value, then set as SetValue does. */
    virtual void SetNormalizedValue(double p, bool notify) = 0;
    /** The UI side's value mapped to 0..1. */
    virtual double GetNormalizedValue() const = 0;
    /** Stores the value by the type's rules and publishes it; with notify the UI listeners are told at
        the next UpdateUI. Any thread that is the parameter's one writer. */
    virtual void SetValue(double value, bool notify) = 0;
    /** The UI side's value (a bool as 1.0 or 0.0). Lock-free, any thread. */
    virtual double GetValue() const = 0;
    /** Audio thread, once per block in the parameter pass: takes a pending value and tells the audio-thread
        listeners. No allocation, no lock. */
    virtual void UpdateAudioThread() = 0;
    /** Whether a published value waits for the next UpdateAudioThread. Lock-free, any thread. A parameter
        that cannot tell says true. */
    virtual bool IsAudioPending() const { return true; }
    /** Message thread: tells the UI listeners about a notified change; true when it did. */
    virtual bool UpdateUI() = 0;
    /** Tells the audio-thread listeners the audio side's current value; always true. */
    virtual bool NotifyAudioThread() = 0;
    virtual ParameterInfo GetInfo() const = 0;
    virtual ParameterID GetID() const = 0;
    /** The listener operations always give 0; a null or already registered listener is ignored. */
    virtual Result AddUIListener(UIListener* listener) = 0;
    virtual Result RemoveUIListener(UIListener* listener) = 0;
    virtual Result AddAudioThreadListener(AudioThreadListener* listener) = 0;
    virtual Result RemoveAudioThreadListener(AudioThreadListener* listener) = 0;
};

} // namespace nr
