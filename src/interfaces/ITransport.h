#pragma once

#include "interfaces/NRTypes.h"

#include <cstdint>

namespace nr
{

class Time;

/** The transport's state, an int. */
using TransportState = int;
constexpr TransportState kTransportState_Stopped = 0;
constexpr TransportState kTransportState_Starting = 1;
constexpr TransportState kTransportState_Waiting = 2; // waiting for the end of a count-in
constexpr TransportState kTransportState_Running = 3;

/** The play/stop machine of one engine: state, start position, seeks and locates, loop range, auto-stop
    and the end of the recorded audio. It keeps no clock of its own: it sets the time manager's clocks, and
    the time manager's Tick reads its state, pending seek and loop range on every block.

    Threads: every call may come from any thread. The positions (start, pending seek, auto-stop, audio end,
    loop range) and the state are read and replaced whole without locks, so the audio thread reads them in
    Tick while the transport bar pauses, seeks or moves the loop, and never sees half of a change. The
    listener list may change from any non-audio thread at any time, also while the audio thread notifies. */
class ITransport
{
public:
    /** Told of the transport's changes; the main view's handlers only post messages, since notifications
        may arrive on the audio thread. They run from the most recently added listener to the first, and the
        two that carry a Time give each listener its own copy of the start position. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The start position was set by a seek. */
        virtual void SetTransportTime(const Time& time) = 0;
        /** The start position was set by a locate. */
        virtual void TransportLocated(const Time& time) = 0;
        /** The count-in ended and the transport runs. */
        virtual void TransportResumed() = 0;
        /** The transport is starting. */
        virtual void TransportStart() = 0;
        /** The transport stopped. */
        virtual void TransportStop() = 0;
    };

    virtual ~ITransport() = default;

    /** Joins the time manager's listeners and seeks to 0 (snapped). */
    virtual Result Initialize() = 0;
    /** Leaves the time manager's listeners. */
    virtual Result Finalize() = 0;
    /** mode 0: started from within the program; 1: following a host's transport (no loop jumps). Plays from
        the start position, whatever the state was. */
    virtual Result Start(std::uint8_t mode) = 0;
    /** Nothing when stopped; else stops and tells the listeners. The start position stays. */
    virtual Result Stop() = 0;
    /** Stopped: Start (0). Else Stop and make the play position the start position. */
    virtual Result Pause() = 0;
    /** Snaps t and makes it the start position at once, in every state. */
    virtual Result Locate(const Time& t) = 0;
    /** Snapped (when snap) t becomes the start position; while running and not forced it waits as the pending
        seek for the next Tick. */
    virtual Result Seek(const Time& t, bool snap, bool force) = 0;
    /** The play position in samples; kResult_Param for a null pointer. */
    virtual Result GetPosition(std::int64_t* position) = 0;
    /** Sets the state with no notification and no check. */
    virtual void SetState(TransportState state) = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsWaiting() = 0;
    /** Waiting becomes running; TransportResumed to the listeners in any state. */
    virtual Result Resume() = 0;
    /** 1 unless starting; else running. */
    virtual Result PrimeComplete() = 0;
    /** Any thread: asks the next block to pause playback and go back to 0 (Pause, then Seek to 0), so that
        the thread asking never holds the engine's mutex a block needs. Every later command (Start, Stop, Pause, Seek,
        Locate) drops the request; a recording or a loop running when a block takes it up drops it too. */
    virtual void RequestPauseAndRewind() = 0;
    /** A pause and rewind was asked for and no block has carried it out yet. */
    virtual bool IsPauseAndRewindRequested() = 0;
    /** Audio thread at the start of a block, or engine mutex held: carries out a requested pause and rewind
        while running; true when it did. Real-time safe. */
    virtual bool ApplyRequestedPauseAndRewind() = 0;
    /** Stops (and seeks back to the start position) once the play position passes the auto-stop time. */
    virtual Result AdvanceClock(const Time& unused) = 0;
    virtual Result SetAudioEnd(const Time& t) = 0;
    virtual Time GetAudioEnd() = 0;
    virtual Time GetLoopStart() = 0;
    /** Moves the loop end one measure past the start when it would not lie after it. */
    virtual Result SetLoopStart(const Time& t) = 0;
    virtual Time GetLoopEnd() = 0;
    /** Moves the loop start one measure before the end when it would not lie before it (to 0 from the
        second measure down). */
    virtual Result SetLoopEnd(const Time& t) = 0;
    /** The loop start and end as one pair: both from the same loop edit. Real-time safe. */
    virtual void GetLoopRange(Time& start, Time& end) = 0;
    virtual bool IsLooping() = 0;
    /** Flips looping; returns the new value. */
    virtual bool ToggleLooping() = 0;
    virtual void SetLooping(bool looping) = 0;
    virtual Result SetAutoStop(const Time& t) = 0;
    virtual Time GetAutoStop() = 0;
    /** Disarms auto-stop; the auto-stop time becomes the audio end. */
    virtual Result ClearAutoStop() = 0;
    /** Stores the return-to-zero flag; no transport operation reads it. */
    virtual void SetRtzOnStop(bool returnToZero) = 0;
    /** The timeline position of a sample-clock time: t plus the start position, folded back into the range
        from the start position to the auto-stop time when one is set. Real-time safe. */
    virtual Time TimelineFromSampleTime(const Time& t) = 0;
    /** The pending seek (samples -1 for none) when pending, else the start position. */
    virtual Time GetLocateTime(bool pending) = 0;
    /** A null or present listener is ignored. Safe from any non-audio thread while the audio thread notifies. */
    virtual Result AddListener(Listener* listener) = 0;
    /** Once this returns, the listener is no longer called (unless it is being called on this very thread). */
    virtual Result RemoveListener(Listener* listener) = 0;
    virtual TransportState GetState() = 0;
    virtual std::uint8_t GetStartMode() = 0;
};

} // namespace nr
