#pragma once

#include "foundation/basics/RealtimeListenerArray.h"
#include "foundation/basics/SnapshotCell.h"
#include "foundation/time/Time.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <atomic>

namespace nr
{

/** The play/stop machine of one engine (see ITransport). States: stopped, starting (within Start), waiting
    for a count-in, running. Start, seeks and locates set the time manager's clocks; the time manager's Tick
    reads the state, the pending seek and the loop range every block and calls Seek (forced) and Resume.

    Threads: the state, start mode and flags are atomics; each position (and the loop's start and end as one
    pair) is a snapshot cell that any thread reads and replaces whole without waiting, so the message
    thread's pause, seek, locate and loop edits never tear what the audio thread reads in the same moment.
    Changes that read a position and store another (a loop edit adjusting the other end) come from one
    thread at a time. Any non-audio thread may add or remove listeners while the audio thread notifies. */
class Transport : public ITransport, public ITimeManager::Listener
{
public:
    /** Room for the program's listeners (time manager, controller, main view and a few more). */
    static constexpr int kMaxListeners = 16;

    /** Bound to the time manager (not owned); the loop end starts at 9:1:000 converted by it. */
    explicit Transport(ITimeManager* timeManager);
    ~Transport() override = default;

    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // ITransport
    Result Initialize() override;
    Result Finalize() override;
    Result Start(std::uint8_t mode) override;
    Result Stop() override;
    Result Pause() override;
    Result Locate(const Time& t) override;
    /** Audio thread (forced, from Tick) or engine mutex held. Real-time safe. */
    Result Seek(const Time& t, bool snap, bool force) override;
    Result GetPosition(std::int64_t* position) override;
    void SetState(TransportState state) override;
    bool IsRunning() override;
    bool IsWaiting() override;
    /** Audio thread at the count-in end. Real-time safe. */
    Result Resume() override;
    Result PrimeComplete() override;
    void RequestPauseAndRewind() override;
    bool IsPauseAndRewindRequested() override;
    /** Real-time safe. */
    bool ApplyRequestedPauseAndRewind() override;
    Result AdvanceClock(const Time& unused) override;
    Result SetAudioEnd(const Time& t) override;
    Time GetAudioEnd() override;
    Time GetLoopStart() override;
    Result SetLoopStart(const Time& t) override;
    Time GetLoopEnd() override;
    Result SetLoopEnd(const Time& t) override;
    /** Real-time safe. */
    void GetLoopRange(Time& start, Time& end) override;
    bool IsLooping() override;
    bool ToggleLooping() override;
    void SetLooping(bool looping) override;
    Result SetAutoStop(const Time& t) override;
    Time GetAutoStop() override;
    Result ClearAutoStop() override;
    void SetRtzOnStop(bool returnToZero) override;
    /** Audio thread, for every part of a block. Real-time safe. */
    Time TimelineFromSampleTime(const Time& t) override;
    Time GetLocateTime(bool pending) override;
    Result AddListener(ITransport::Listener* listener) override;
    Result RemoveListener(ITransport::Listener* listener) override;
    TransportState GetState() override;
    std::uint8_t GetStartMode() override;

    // ITimeManager::Listener: the transport needs none of these.
    void TimeManagerStarting() override {}
    void TimeManagerStopped() override {}
    void OnTick(const Time&, const Time&, const Time&) override {}
    void TimeInfoChanged(const TimeInfo&) override {}

    bool GetRtzOnStop() const { return returnToZero.load(); }
    bool IsAutoStopArmed() const { return autoStopArmed.load(); }

private:
    /** A Time as two plain words, so that it fits a snapshot cell. */
    struct Position
    {
        double value;
        std::uint64_t format;

        Position() : value(0.0), format(kTimeFormat_None) {}
        explicit Position(const Time& t) : value(t.float64()), format(t.GetFormat()) {}
        Time ToTime() const { return Time::FromValue(value, TimeFormat(format)); }
    };
    struct LoopRange
    {
        LoopRange() = default;
        LoopRange(const Time& s, const Time& e) : start(s), end(e) {}
        Position start;
        Position end;
    };

    Time SnappedSamples(const Time& t);
    void NotifySetTransportTime(const Time& position);
    void NotifyLocated(const Time& position);
    void StoreLoop(const Time& start, const Time& end);

    ITimeManager* timeManager;
    std::atomic<TransportState> state{kTransportState_Stopped};
    std::atomic<std::uint8_t> startMode{0};
    SnapshotCell<Position> startPosition{Position(Time::Samples(0))};
    SnapshotCell<Position> pendingSeek{Position(Time::Samples(-1))};
    SnapshotCell<Position> autoStopTime{Position(Time::Samples(-1))};
    SnapshotCell<Position> audioEnd{Position(Time::Samples(-1))};
    std::atomic<bool> returnToZero{false};
    std::atomic<bool> autoStopArmed{false};
    std::atomic<bool> looping{false};
    std::atomic<bool> pauseAndRewindRequested{false};
    SnapshotCell<LoopRange> loop;
    RealtimeListenerArray<ITransport::Listener, kMaxListeners> listeners;
};

} // namespace nr
