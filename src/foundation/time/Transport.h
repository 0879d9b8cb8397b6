#pragma once

#include "foundation/basics/RealtimeListenerArray.h"
#include "foundation/time/Time.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <atomic>

namespace nr
{

/** The play/stop machine of one engine (see ITransport). States: stopped, starting (within Start), waiting
    for a count-in, running. Start, seeks and locates set the time manager's clocks; the time manager's Tick
    reads the state, the pending seek and the loop range every block and calls Seek (forced) and Resume.

    Threads: the state, start mode and flags are atomics that any thread may poll; the Time fields change
    with the engine's mutex held (the audio thread holds it in Tick). The listener array is the one part that
    changes without that mutex: any non-audio thread may add or remove listeners while the audio thread
    notifies them. */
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
    Result AdvanceClock(const Time& unused) override;
    Result SetAudioEnd(const Time& t) override;
    Time GetAudioEnd() override;
    Time GetLoopStart() override;
    Result SetLoopStart(const Time& t) override;
    Time GetLoopEnd() override;
    Result SetLoopEnd(const Time& t) override;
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
    Time SnappedSamples(const Time& t);
    void NotifySetTransportTime();
    void NotifyLocated();

    ITimeManager* timeManager;
    std::atomic<TransportState> state{kTransportState_Stopped};
    std::atomic<std::uint8_t> startMode{0};
    Time startPosition;
    Time pendingSeek{Time::Samples(-1)};
    Time autoStopTime{Time::Samples(-1)};
    Time audioEnd{Time::Samples(-1)};
    std::atomic<bool> returnToZero{false};
    std::atomic<bool> autoStopArmed{false};
    std::atomic<bool> looping{false};
    Time loopStart;
    Time loopEnd;
    RealtimeListenerArray<ITransport::Listener, kMaxListeners> listeners;
};

} // namespace nr
