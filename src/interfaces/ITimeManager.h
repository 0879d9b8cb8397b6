#pragma once

#include "interfaces/NRTypes.h"

#include <cstdint>

namespace nr
{

class INRController;
class MeasureBeatTick;
class Time;
class TimeClock;
class TimeSignature;
struct TimeInfo;

/** The musical clock of one engine: tempo, time signature, snap mode and count-in, the conversions between
    samples, seconds and musical positions, and two clocks (the timeline clock, which is the play position,
    and the sample clock, which counts samples rendered since the position was last set). Once per audio
    block the engine ticks it; it cuts the block at the count-in end or the loop end and hands the parts to
    its listeners.

    Listeners change only under the engine's mutex, which Tick holds: the engine's initialisation,
    finalisation and graph changes and the transport's Initialize and Finalize add and remove them. */
class ITimeManager
{
public:
    /** Told of device start and stop, of every part of every audio block and of tempo and signature changes.
        Notifications run from the most recently added listener to the first. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The engine's device (or the host's processing) started. */
        virtual void TimeManagerStarting() {}
        /** The engine's device stopped. */
        virtual void TimeManagerStopped() {}
        /** Render one part of the current block: time is the sample clock at the part's start, offset the
            part's first sample within the block, length its sample count (offset and length in samples).
            Called on the audio thread with the engine's mutex held. */
        virtual void OnTick(const Time& time, const Time& offset, const Time& length) = 0;
        /** Tempo or signature changed. */
        virtual void TimeInfoChanged(const TimeInfo& info) { (void)info; }
    };

    virtual ~ITimeManager() = default;

    /** Keeps the controller and registers with its engine and the engine's transport; kResult_Error for null. */
    virtual Result Initialize(INRController* controller) = 0;
    /** Leaves the engine's and the transport's listener lists; 0. */
    virtual Result Finalize() = 0;

    virtual TimeClock* GetTimelineClock() = 0;
    virtual Time GetTimelineClockTime() = 0;
    /** Converts t to samples, then sets the timeline clock. */
    virtual void SetTimelineClockTime(const Time& t) = 0;
    virtual TimeClock* GetSampleClock() = 0;
    virtual Time GetSampleClockTime() = 0;
    /** Stores t unchanged. */
    virtual void SetSampleClockTime(const Time& t) = 0;

    /** Wall-clock milliseconds since 1970 stamped at the start of the last Tick. */
    virtual std::int64_t GetLastTickTimeMs() = 0;

    /** Quarter notes per minute. */
    virtual double GetCurrentTempo() = 0;
    /** Makes bpm the pending tempo and applies it at once when the tempo lock is free; otherwise the next
        Tick applies it. Never waits. */
    virtual void SetCurrentTempo(double bpm) = 0;
    virtual TimeSignature GetCurrentTimeSignature() = 0;
    /** Stores the signature and tells every listener; no check of the beat note. */
    virtual void SetCurrentTimeSignature(const TimeSignature& signature) = 0;
    /** Ticks per quarter note: always 960. */
    virtual int GetCurrentPPQ() = 0;
    /** The engine format's rate; 44100 without an engine or when the rate is 0. */
    virtual double GetSampleRate() = 0;
    virtual int GetSessionSampleRate() = 0;

    virtual MeasureBeatTick GetCountInEnd() = 0;
    /** Count in n whole measures: the count-in end becomes (n + 1):1:000; 0 means none. */
    virtual void SetCountIn(std::int16_t measures) = 0;
    virtual bool GetClickEnabled() = 0;
    virtual void SetClickEnabled(bool enabled) = 0;
    /** Set by the controller around a recording (engine mutex held); suppresses the loop jump. */
    virtual void SetRecording(bool recording) = 0;
    /** What SetRecording last set: set before a take starts and cleared before it ends. Any thread, lock-free. */
    virtual bool IsRecording() const = 0;
    /** Audio thread, by the recorder in the first block it writes of a take. Real-time safe. */
    virtual void NoteTakeBegun() = 0;
    /** Whether the take of the recording SetRecording announced has begun writing (NoteTakeBegun since the last
        SetRecording). Any thread, lock-free. */
    virtual bool HasTakeBegun() const = 0;
    /** Audio thread, by a plug-in before each block it renders: while held, a take that has not begun writing
        does not begin (the host stands, and the take waits for it to play), however late in the block the take
        was started. Real-time safe. */
    virtual void HoldTakeStart(bool held) = 0;
    virtual bool IsTakeStartHeld() const = 0;
    /** Prepares a count-in from the current play position (engine mutex held); nothing in the plug-ins. */
    virtual void UpdateCountIn() = 0;
    virtual void StartEventPump() = 0;
    virtual void StopEventPump() = 0;

    /** Conversions at the current tempo, signature and rate. The two-argument forms convert both and add
        them with the conversion of b as the left operand. Real-time safe. */
    virtual Time ToSamples(const Time& a, const Time& b) = 0;
    virtual Time ToSamples(const Time& t) = 0;
    virtual Time ToSeconds(const Time& a, const Time& b) = 0;
    virtual Time ToSeconds(const Time& t) = 0;
    virtual Time ToMBT(const Time& a, const Time& b) = 0;
    virtual Time ToMBT(const Time& t) = 0;
    /** Tick counts are not a Time format: these return b and t unchanged. */
    virtual Time ToTicks(const Time& a, const Time& b) = 0;
    virtual Time ToTicks(const Time& t) = 0;

    /** a when it is later than b in seconds, else b (b on a tie), in its own format. */
    virtual Time Max(const Time& a, const Time& b) = 0;
    /** a when b is later than a in seconds, else b (b on a tie). */
    virtual Time Min(const Time& a, const Time& b) = 0;
    /** Equal values once both are in samples. */
    virtual bool IsEqual(const Time& a, const Time& b) = 0;

    /** Applies the pending tempo when the tempo lock is free and it differs from the tempo. */
    virtual void UpdateTempo() = 0;

    /** 1 snaps to the beat, 2 to the measure, anything else leaves positions alone. */
    virtual void SetSnapMode(int mode) = 0;
    virtual int GetSnapMode() = 0;
    /** The snap operations change t in place and leave it a musical position (Snap in mode 0 aside). */
    virtual void Snap(Time& t) = 0;
    virtual void SnapToMeasureStart(Time& t) = 0;
    virtual void SnapToMeasure(Time& t) = 0;
    virtual void SnapToBeat(Time& t) = 0;

    /** A null or present listener is ignored; while the device runs a new one first gets
        TimeManagerStarting. Call with the engine's mutex held. */
    virtual Result AddListener(Listener* listener) = 0;
    /** Call with the engine's mutex held (a listener may also remove itself or others during a notification). */
    virtual Result RemoveListener(Listener* listener) = 0;

    /** The stored seconds per beat; kResult_Param for a null pointer. */
    virtual Result GetSecondsPerBeat(double* secondsPerBeat) = 0;
};

} // namespace nr
