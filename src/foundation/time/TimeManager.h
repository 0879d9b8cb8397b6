#pragma once

#include "foundation/basics/RealtimeListenerArray.h"
#include "foundation/time/Time.h"
#include "foundation/time/TimeClock.h"
#include "foundation/time/TimeSignature.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace nr
{

/** The musical clock of one engine (see ITimeManager): tempo, signature, snap mode, count-in, the
    conversions of musical time and the timeline and sample clocks. The engine ticks it once per block.

    Threads: Tick runs on the audio thread with the engine's mutex held. The listeners are in the lock-free
    array the audio thread may walk while others add and remove (the engine's initialisation, finalisation and
    graph changes, the transport's Initialize and Finalize also hold the engine's mutex). The tempo is written only
   under the tempo mutex, which is only ever tried; readers take no lock. */
class TimeManager : public ITimeManager, public IEngine::Listener, public ITransport::Listener
{
public:
    /** Room for the engine's sinks and the transport. */
    static constexpr int kMaxListeners = 32;

    /** 95 BPM, 4/4, snap to the beat, no count-in, clocks at samples 0, no engine. */
    TimeManager();
    ~TimeManager() override = default;

    TimeManager(const TimeManager&) = delete;
    TimeManager& operator=(const TimeManager&) = delete;

    // ITimeManager
    Result Initialize(INRController* controller) override;
    /** As Initialize for an engine that has no controller (an offline render's): the time manager reaches
        that engine directly. 1 for a null engine. */
    Result InitializeForEngine(IEngine* engine);
    Result Finalize() override;
    TimeClock* GetTimelineClock() override { return &timelineClock; }
    Time GetTimelineClockTime() override;
    void SetTimelineClockTime(const Time& t) override;
    TimeClock* GetSampleClock() override { return &sampleClock; }
    Time GetSampleClockTime() override;
    void SetSampleClockTime(const Time& t) override;
    std::int64_t GetLastTickTimeMs() override { return lastTickTimeMs.load(); }
    double GetCurrentTempo() override { return tempo.load(); }
    /** Never waits: the tempo stays pending when the tempo lock is busy, and the next Tick applies it. While
        blocks are being ticked, a call from any other thread only leaves the tempo pending: the audio thread
        applies it within a block, and the caller never holds the engine's mutex while the listeners hear it. */
    void SetCurrentTempo(double bpm) override;
    TimeSignature GetCurrentTimeSignature() override { return signature.load(); }
    /** Notifies on the calling thread: the audio thread, or a thread holding the engine's mutex. */
    void SetCurrentTimeSignature(const TimeSignature& newSignature) override;
    int GetCurrentPPQ() override { return kTicksPerQuarterNote; }
    double GetSampleRate() override;
    int GetSessionSampleRate() override;
    MeasureBeatTick GetCountInEnd() override;
    void SetCountIn(std::int16_t measures) override;
    bool GetClickEnabled() override { return clickEnabled.load(); }
    void SetClickEnabled(bool enabled) override { clickEnabled = enabled; }
    /** Also forgets the last take's begin: a new recording has not begun writing yet. */
    void SetRecording(bool isRecording) override
    {
        takeBegun = false;
        recording = isRecording;
    }
    void NoteTakeBegun() override { takeBegun = true; }
    bool HasTakeBegun() const override { return recording.load() && takeBegun.load(); }
    void HoldTakeStart(bool held) override { takeStartHeld = held; }
    bool IsTakeStartHeld() const override { return takeStartHeld.load(); }
    void UpdateCountIn() override;
    void StartEventPump() override {}
    void StopEventPump() override {}
    Time ToSamples(const Time& a, const Time& b) override;
    Time ToSamples(const Time& t) override;
    Time ToSeconds(const Time& a, const Time& b) override;
    Time ToSeconds(const Time& t) override;
    Time ToMBT(const Time& a, const Time& b) override;
    Time ToMBT(const Time& t) override;
    Time ToTicks(const Time& a, const Time& b) override;
    Time ToTicks(const Time& t) override;
    Time Max(const Time& a, const Time& b) override;
    Time Min(const Time& a, const Time& b) override;
    bool IsEqual(const Time& a, const Time& b) override;
    /** Tries the tempo lock and, off the audio thread, the engine's mutex (so that listeners are told only
        where they may be walked); when either is busy, or blocks are being ticked on another thread, the tempo
        stays pending. Never waits. */
    void UpdateTempo() override;
    void SetSnapMode(int mode) override { snapMode = mode; }
    int GetSnapMode() override { return snapMode.load(); }
    void Snap(Time& t) override;
    void SnapToMeasureStart(Time& t) override;
    void SnapToMeasure(Time& t) override;
    void SnapToBeat(Time& t) override;
    Result AddListener(ITimeManager::Listener* listener) override;
    Result RemoveListener(ITimeManager::Listener* listener) override;
    Result GetSecondsPerBeat(double* secondsPerBeat) override;

    // IEngine::Listener
    /** Applies the pending tempo and seek, splits the block at most once (count-in end or loop end), hands
        the parts to the listeners and advances the clocks. Audio thread, engine mutex held. Real-time safe:
        no allocation, no I/O, only tried locks. */
    void Tick(int numSamples) override;
    void DeviceManagerStarting() override;
    void DeviceManagerStopped() override;

    // ITransport::Listener
    void SetTransportTime(const Time& t) override;
    void TransportLocated(const Time& t) override;
    void TransportResumed() override {}
    void TransportStart() override {}
    void TransportStop() override {}

    std::int64_t GetCountInLength() const { return countInLength; }
    bool IsRecording() const { return recording.load(); }
    /** The tempo waiting to be applied (equal to the tempo when none waits). */
    double GetPendingTempo() const { return pendingTempo.load(); }

private:
    IEngine* GetEngine() const;
    /** Joins the engine's and the transport's listeners once the engine is known. */
    Result JoinEngine();
    ITransport* GetTransport() const;
    void ApplyPendingTempo(bool engineMutexHeld);
    /** True when another thread ticked within the last kTickingWindowMs: its next block applies a pending
        tempo, so this thread need not take the engine's mutex for it. */
    bool TickedElsewhereRecently() const;
    void RecomputeSecondsPerBeat();
    void AdvanceSampleClock(const Time& length);
    void AdvanceTimelineClock(const Time& length);
    std::int64_t SamplesOfTicks(std::int64_t ticks);
    template <class F> void CallListeners(F&& f);

    INRController* controller = nullptr;
    IEngine* directEngine = nullptr; // set instead of controller by InitializeForEngine
    std::atomic<bool> running{false};
    // Walked on the audio thread (each tick), changed on the message thread.
    RealtimeListenerArray<ITimeManager::Listener, kMaxListeners> listeners;
    TimeClock timelineClock{this};
    TimeClock sampleClock{this};
    std::atomic<TimeSignature> signature{TimeSignature()};
    std::atomic<double> tempo{95.0};
    std::atomic<double> pendingTempo{95.0};
    std::mutex tempoMutex;
    std::atomic<double> secondsPerBeat{0.0};
    std::atomic<std::uint64_t> countInEnd{MeasureBeatTick().GetRaw()};
    std::int64_t countInLength = 0;
    std::atomic<bool> clickEnabled{true};
    std::atomic<bool> recording{false};
    std::atomic<bool> takeBegun{false};     // the recorder wrote the take's first block
    std::atomic<bool> takeStartHeld{false}; // a plug-in's host stands: no take begins
    std::atomic<int> snapMode{1};
    std::atomic<std::int64_t> lastTickTimeMs{0};
    // The thread of the latest Tick (the device's or host's audio thread).
    std::atomic<std::thread::id> tickThread{};
    // The play position (samples) and rate when the device last stopped; none once it started again.
    std::optional<Time> stoppedPosition;
    double stoppedRate = 0.0;
};

} // namespace nr
