#include "foundation/time/TimeManager.h"

#include "foundation/basics/ProgramKind.h"
#include "foundation/time/TimeMath.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"

#include <cmath>

namespace nr
{

namespace
{
constexpr double kDefaultSampleRate = 44100.0;
// Longer than the longest block a device or host hands over (8192 samples at 22050 Hz last 372 ms), so a
// running audio thread counts as ticking between two of its blocks.
constexpr std::int64_t kTickingWindowMs = 400;

bool SameTempo(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
} // namespace

TimeManager::TimeManager()
{
    RecomputeSecondsPerBeat();
}

IEngine* TimeManager::GetEngine() const
{
    if (directEngine != nullptr)
        return directEngine;
    return controller != nullptr ? controller->GetEngine() : nullptr;
}

ITransport* TimeManager::GetTransport() const
{
    auto* engine = GetEngine();
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

template <class F> void TimeManager::CallListeners(F&& f)
{
    listeners.CallReverse(std::forward<F>(f));
}

Result TimeManager::Initialize(INRController* newController)
{
    if (newController == nullptr)
        return kResult_Error;
    controller = newController;
    directEngine = nullptr;
    return JoinEngine();
}

Result TimeManager::InitializeForEngine(IEngine* engine)
{
    if (engine == nullptr)
        return kResult_Error;
    controller = nullptr;
    directEngine = engine;
    return JoinEngine();
}

Result TimeManager::JoinEngine()
{
    if (auto* engine = GetEngine())
    {
        (void)engine->AddListener(this);
        if (auto* transport = engine->GetTransport())
            (void)transport->AddListener(this);
    }
    RecomputeSecondsPerBeat();
    return kResult_Success;
}

Result TimeManager::Finalize()
{
    if (auto* engine = GetEngine())
    {
        (void)engine->RemoveListener(this);
        if (auto* transport = engine->GetTransport())
            (void)transport->RemoveListener(this);
    }
    return kResult_Success;
}

Time TimeManager::GetTimelineClockTime()
{
    return timelineClock.GetTime();
}

void TimeManager::SetTimelineClockTime(const Time& t)
{
    timelineClock.SetTime(ToSamples(t));
}

Time TimeManager::GetSampleClockTime()
{
    return sampleClock.GetTime();
}

void TimeManager::SetSampleClockTime(const Time& t)
{
    sampleClock.SetTime(t);
}

void TimeManager::AdvanceSampleClock(const Time& length)
{
    (void)sampleClock.AdvanceTime(length);
}

void TimeManager::AdvanceTimelineClock(const Time& length)
{
    (void)timelineClock.AdvanceTime(length);
}

// ---- tempo and signature ----

void TimeManager::RecomputeSecondsPerBeat()
{
    const double ticksPerBeat = signature.load().GetTicksPerBeat(kTicksPerQuarterNote);
    secondsPerBeat = ticksPerBeat / ((tempo.load() * kTicksPerQuarterNote) / 60.0);
}

void TimeManager::SetCurrentTempo(double bpm)
{
    // The pending tempo is an atomic of its own, so the request survives a busy tempo lock.
    pendingTempo = bpm;
    ApplyPendingTempo(false);
}

void TimeManager::UpdateTempo()
{
    ApplyPendingTempo(false);
}

bool TimeManager::TickedElsewhereRecently() const
{
    const auto last = lastTickTimeMs.load();
    return last != 0 && juce::Time::currentTimeMillis() - last < kTickingWindowMs &&
           tickThread.load() != std::this_thread::get_id();
}

void TimeManager::ApplyPendingTempo(bool engineMutexHeld)
{
    // Listeners may be walked only under the engine's mutex; off the audio thread it is tried, never awaited.
    // While blocks are being ticked the audio thread applies the tempo at its next block: a message thread
    // that walked the listeners under the mutex would make that block find the engine busy.
    std::unique_lock<std::recursive_mutex> engineLock;
    if (!engineMutexHeld)
    {
        if (TickedElsewhereRecently())
            return;
        if (auto* engine = GetEngine())
        {
            engineLock = std::unique_lock<std::recursive_mutex>(engine->GetMutex(), std::try_to_lock);
            if (!engineLock.owns_lock())
                return;
        }
    }

    if (!tempoMutex.try_lock())
        return;
    const double pending = pendingTempo.load();
    if (SameTempo(pending, tempo.load()))
    {
        tempoMutex.unlock();
        return;
    }
    tempo = pending;
    tempoMutex.unlock();

    RecomputeSecondsPerBeat();
    const TimeInfo info{signature.load(), pending};
    CallListeners([&info](ITimeManager::Listener* l) { l->TimeInfoChanged(info); });
}

void TimeManager::SetCurrentTimeSignature(const TimeSignature& newSignature)
{
    signature = newSignature;
    RecomputeSecondsPerBeat();
    const TimeInfo info{newSignature, tempo.load()};
    CallListeners([&info](ITimeManager::Listener* l) { l->TimeInfoChanged(info); });
}

Result TimeManager::GetSecondsPerBeat(double* out)
{
    if (out == nullptr)
        return kResult_Param;
    *out = secondsPerBeat.load();
    return kResult_Success;
}

double TimeManager::GetSampleRate()
{
    auto* engine = GetEngine();
    if (engine == nullptr)
        return kDefaultSampleRate;
    AudioFormat format;
    (void)engine->GetAudioFormat(format);
    return format.sampleRate == 0.0 ? kDefaultSampleRate : format.sampleRate;
}

int TimeManager::GetSessionSampleRate()
{
    return static_cast<int>(TruncToInt64(GetSampleRate()));
}

// ---- count-in ----

MeasureBeatTick TimeManager::GetCountInEnd()
{
    return MeasureBeatTick(countInEnd.load());
}

void TimeManager::SetCountIn(std::int16_t measures)
{
    MeasureBeatTick end;
    end.SetMeasures(static_cast<std::uint32_t>(static_cast<int>(measures) + 1));
    countInEnd = end.GetRaw();
}

void TimeManager::UpdateCountIn()
{
    // The host's transport drives playback in the plug-ins.
    if (IsPlugin())
        return;

    Time s = sampleClock.GetTime();
    const Time t = timelineClock.GetTime();

    Time measureStart = t;
    SnapToMeasureStart(measureStart);
    const std::int64_t intoMeasure = ToSamples(t).int64() - ToSamples(measureStart).int64();
    s -= Time::Samples(intoMeasure);

    Time nearestMeasure = t;
    SnapToMeasure(nearestMeasure);
    const std::int64_t end = ToSamples(Time(GetCountInEnd())).int64();
    if (t.int64() >= ToSamples(nearestMeasure).int64())
        countInLength = end;
    else
        countInLength = end - ToSamples(Time(MeasureBeatTick(2, 1, 0))).int64();

    sampleClock.SetTime(s);
}

// ---- conversions ----

std::int64_t TimeManager::SamplesOfTicks(std::int64_t ticks)
{
    const double factor = (GetSampleRate() * 60.0) / (tempo.load() * kTicksPerQuarterNote);
    return RoundHalfEvenToInt64(factor * static_cast<double>(ticks));
}

Time TimeManager::ToSamples(const Time& t)
{
    switch (t.GetFormat())
    {
    case kTimeFormat_Samples:
        return t;
    case kTimeFormat_Seconds:
    {
        const double rate = GetSampleRate();
        if (rate == 0.0)
            return Time::Samples(0);
        return Time::Samples(RoundHalfEvenToInt64(t.float64() * rate));
    }
    case kTimeFormat_MeasureBeatTick:
        return Time::Samples(
            SamplesOfTicks(t.MeasureBeatTick().GetCombinedTickCount(signature.load(), kTicksPerQuarterNote)));
    default:
        return Time::Samples(0);
    }
}

Time TimeManager::ToSeconds(const Time& t)
{
    switch (t.GetFormat())
    {
    case kTimeFormat_Samples:
    {
        const double rate = GetSampleRate();
        if (rate == 0.0)
            return Time::Samples(0);
        return Time::Seconds(static_cast<double>(t.int64()) / rate);
    }
    case kTimeFormat_Seconds:
        return t;
    case kTimeFormat_MeasureBeatTick:
        return Time::Seconds(static_cast<double>(ToSamples(t).int64()) / GetSampleRate());
    default:
        return Time::Samples(0);
    }
}

Time TimeManager::ToMBT(const Time& t)
{
    switch (t.GetFormat())
    {
    case kTimeFormat_Samples:
    {
        const double factor = (tempo.load() * kTicksPerQuarterNote) / (GetSampleRate() * 60.0);
        const std::int64_t ticks = RoundHalfEvenToInt64(static_cast<double>(t.int64()) * factor);
        MeasureBeatTick position;
        position.SetCombinedTickCount(ticks, signature.load(), kTicksPerQuarterNote);
        return Time(position);
    }
    case kTimeFormat_MeasureBeatTick:
        return t;
    default:
        return Time::Samples(0);
    }
}

Time TimeManager::ToSamples(const Time& a, const Time& b)
{
    return ToSamples(b) + ToSamples(a);
}

Time TimeManager::ToSeconds(const Time& a, const Time& b)
{
    return ToSeconds(b) + ToSeconds(a);
}

Time TimeManager::ToMBT(const Time& a, const Time& b)
{
    return ToMBT(b) + ToMBT(a);
}

Time TimeManager::ToTicks(const Time&, const Time& b)
{
    return b;
}

Time TimeManager::ToTicks(const Time& t)
{
    return t;
}

Time TimeManager::Max(const Time& a, const Time& b)
{
    return ToSeconds(a) > ToSeconds(b) ? a : b;
}

Time TimeManager::Min(const Time& a, const Time& b)
{
    return ToSeconds(b) > ToSeconds(a) ? a : b;
}

bool TimeManager::IsEqual(const Time& a, const Time& b)
{
    return ToSamples(a) == ToSamples(b);
}

// ---- snapping ----

void TimeManager::Snap(Time& t)
{
    switch (snapMode.load())
    {
    case 1:
        SnapToBeat(t);
        break;
    case 2:
        SnapToMeasure(t);
        break;
    default:
        break;
    }
}

void TimeManager::SnapToBeat(Time& t)
{
    const TimeSignature sig = signature.load();
    const auto ticksPerBeat = static_cast<std::uint64_t>(std::uint32_t(sig.GetTicksPerBeat(kTicksPerQuarterNote)));
    const std::uint64_t beatsPerMeasure = std::uint32_t(sig.GetBeatsPerMeasure());

    MeasureBeatTick p = ToMBT(t).MeasureBeatTick();
    std::uint64_t beat = p.GetBeats();
    // A tick exactly at half the beat stays down.
    if (p.GetTicks() > (ticksPerBeat >> 1))
        ++beat;
    p.SetTicks(0);
    if (beat > beatsPerMeasure)
    {
        p.SetMeasures(p.GetMeasureField() + 1u);
        beat = 1;
    }
    p.SetBeats(beat);
    t.SetMeasureBeatTick(p);
}

void TimeManager::SnapToMeasure(Time& t)
{
    const TimeSignature sig = signature.load();
    const std::int64_t ticksPerBeat = sig.GetTicksPerBeat(kTicksPerQuarterNote);
    const std::uint32_t beatsPerMeasure = std::uint32_t(sig.GetBeatsPerMeasure());

    MeasureBeatTick p = ToMBT(t).MeasureBeatTick();
    std::int64_t intoMeasure =
        (static_cast<std::int64_t>(p.GetBeats()) - 1) * ticksPerBeat + static_cast<std::int64_t>(p.GetTicks());
    if (p.IsNegative())
        intoMeasure = -intoMeasure;
    // Compared in single precision; exactly half a measure rounds up, unlike the beat.
    const auto halfMeasure = static_cast<float>(double(beatsPerMeasure) * double(ticksPerBeat) * 0.5);
    if (static_cast<float>(intoMeasure) >= halfMeasure)
        p.SetMeasures(p.GetMeasureField() + 1u);
    p.SetBeats(1);
    p.SetTicks(0);
    t.SetMeasureBeatTick(p);
}

void TimeManager::SnapToMeasureStart(Time& t)
{
    MeasureBeatTick p = ToMBT(t).MeasureBeatTick();
    p.SetBeats(1);
    p.SetTicks(0);
    t.SetMeasureBeatTick(p);
}

// ---- listeners ----

Result TimeManager::AddListener(ITimeManager::Listener* listener)
{
    if (listener == nullptr)
        return kResult_Success;
    if (listeners.Contains(listener))
        return kResult_Success;
    if (listeners.Size() >= kMaxListeners)
        return kResult_Memory;
    if (running)
        listener->TimeManagerStarting();
    return listeners.Add(listener) ? kResult_Success : kResult_Memory;
}

Result TimeManager::RemoveListener(ITimeManager::Listener* listener)
{
    listeners.Remove(listener);
    return kResult_Success;
}

// ---- engine ----

void TimeManager::DeviceManagerStarting()
{
    auto* transport = GetTransport();
    const bool moving = transport != nullptr && transport->GetState() != kTransportState_Stopped;
    if (moving && stoppedPosition.has_value() && GetSampleRate() == stoppedRate)
    {
        // The device came back at the same rate under a playing (or recording) transport, as JACK restarts it
        // when its connections change: both clocks go on where they stood. A snapped seek would move the play
        // position away from the take being recorded and end it.
        timelineClock.SetTime(*stoppedPosition);
    }
    else
    {
        const Time now = ToSamples(timelineClock.GetTime());
        timelineClock.SetTime(now);
        if (transport != nullptr)
            (void)transport->Seek(now, true, false);
    }
    stoppedPosition.reset();
    running = true;
    CallListeners([](ITimeManager::Listener* l) { l->TimeManagerStarting(); });
}

void TimeManager::DeviceManagerStopped()
{
    // Seconds while stopped, so that a change of sample rate keeps the position in time; the exact position
    // and rate are kept for a device that comes back unchanged.
    const Time now = timelineClock.GetTime();
    if (now.IsInSamples())
    {
        stoppedPosition = now;
        stoppedRate = GetSampleRate();
    }
    timelineClock.SetTime(ToSeconds(now));
    running = false;
    CallListeners([](ITimeManager::Listener* l) { l->TimeManagerStopped(); });
}

void TimeManager::SetTransportTime(const Time& t)
{
    timelineClock.SetTime(ToSamples(t));
    sampleClock.SetTime(Time::Samples(0));
}

void TimeManager::TransportLocated(const Time& t)
{
    SetTransportTime(t);
}

void TimeManager::Tick(int numSamples)
{
    const juce::int64 nowMs = juce::Time::currentTimeMillis();
    lastTickTimeMs = static_cast<std::int64_t>(nowMs);
    tickThread = std::this_thread::get_id();

    ApplyPendingTempo(true);

    ITransport* transport = GetTransport();
    // The end of plain playback, asked for by the message thread, is carried out here, before the block reads
    // the clocks: the block then plays as stopped, from 0.
    if (transport != nullptr)
        (void)transport->ApplyRequestedPauseAndRewind();
    if (transport != nullptr && transport->IsRunning())
    {
        const Time pending = transport->GetLocateTime(true);
        if (pending.float64() >= 0.0)
            (void)transport->Seek(pending, false, true);
    }

    Time s = sampleClock.GetTime();
    Time t = timelineClock.GetTime();
    Time offset = Time::Samples(0);
    Time length = Time::Samples(numSamples);

    const std::int64_t countIn = countInLength;
    // The loop's start and end as one pair: the transport bar may be moving the loop meanwhile.
    Time loopStart;
    Time loopEndTime;
    if (transport != nullptr)
        transport->GetLoopRange(loopStart, loopEndTime);
    const std::int64_t loopEnd = transport != nullptr ? ToSamples(loopEndTime).int64() : 0;

    if (transport != nullptr && transport->IsWaiting() && TruncToInt64(s.float64() + numSamples) >= countIn)
    {
        // The count-in ends inside (or exactly at the end of) this block. A sample clock already past the
        // count-in length gives no first part instead of a negative one.
        std::int64_t first = countIn - s.int64();
        if (first < 0)
            first = 0;
        length = Time::Samples(first);
        if (first > 0)
            CallListeners([&](ITimeManager::Listener* l) { l->OnTick(s, offset, length); });
        SetTransportTime(t);
        (void)transport->Resume();
        s = sampleClock.GetTime();
        offset = Time::Samples(first);
        length = Time::Samples(numSamples - first);
    }
    else if (transport != nullptr && !recording && transport->IsRunning() && loopEnd > 1 && transport->IsLooping() &&
             transport->GetStartMode() == 0 && TruncToInt64(t.float64() + numSamples) > loopEnd && t.int64() <= loopEnd)
    {
        // The block crosses the loop end: play up to it, jump to the loop start, play the rest from there.
        // A block that starts exactly on the loop end (the previous block ended there) jumps at once;
        // otherwise block sizes that divide the loop length would play straight past the loop.
        const std::int64_t first = loopEnd - t.int64();
        length = Time::Samples(first);
        if (first > 0)
            CallListeners([&](ITimeManager::Listener* l) { l->OnTick(s, offset, length); });
        SetTimelineClockTime(loopStart);
        t = timelineClock.GetTime();
        (void)transport->Seek(t, false, true);
        s = sampleClock.GetTime();
        offset = Time::Samples(first);
        length = Time::Samples(numSamples - first);
    }

    if (length.float64() > 0.0)
        CallListeners([&](ITimeManager::Listener* l) { l->OnTick(s, offset, length); });

    AdvanceSampleClock(length);
    if (transport != nullptr && transport->IsRunning())
        AdvanceTimelineClock(length);
}

} // namespace nr
