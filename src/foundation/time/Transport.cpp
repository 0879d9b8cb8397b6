#include "foundation/time/Transport.h"

#include "foundation/time/TimeMath.h"
#include "interfaces/ResultCodes.h"

#include <cmath>

namespace nr
{

Transport::Transport(ITimeManager* timeManagerIn) : timeManager(timeManagerIn)
{
    const Time nineOneZero(MeasureBeatTick(9, 1, 0));
    StoreLoop(Time::Samples(0), timeManager != nullptr ? timeManager->ToSamples(nineOneZero) : nineOneZero);
}

Result Transport::Initialize()
{
    if (timeManager != nullptr)
        (void)timeManager->AddListener(this);
    return Seek(Time::Samples(0), true, false);
}

Result Transport::Finalize()
{
    if (timeManager != nullptr)
        (void)timeManager->RemoveListener(this);
    return kResult_Success;
}

Time Transport::SnappedSamples(const Time& t)
{
    if (timeManager == nullptr)
        return t;
    Time snapped(t);
    timeManager->Snap(snapped);
    return timeManager->ToSamples(snapped);
}

void Transport::NotifySetTransportTime(const Time& position)
{
    listeners.CallReverse(
        [&position](ITransport::Listener* l)
        {
            const Time copy(position);
            l->SetTransportTime(copy);
        });
}

void Transport::NotifyLocated(const Time& position)
{
    listeners.CallReverse(
        [&position](ITransport::Listener* l)
        {
            const Time copy(position);
            l->TransportLocated(copy);
        });
}

void Transport::StoreLoop(const Time& start, const Time& end)
{
    (void)loop.Store(LoopRange(start, end));
}

Result Transport::Start(std::uint8_t mode)
{
    pauseAndRewindRequested = false;
    startMode = mode;
    if (autoStopArmed && startPosition.Load().value > audioEnd.Load().value)
        (void)Seek(Time::Samples(0), true, false);

    listeners.CallReverse([](ITransport::Listener* l) { l->TransportStart(); });
    state = kTransportState_Starting;
    if (timeManager != nullptr)
    {
        timeManager->SetTimelineClockTime(startPosition.Load().ToTime());
        timeManager->SetSampleClockTime(Time::Samples(0));
    }
    TransportState expected = kTransportState_Starting;
    if (state.compare_exchange_strong(expected, kTransportState_Running) && timeManager != nullptr)
        timeManager->StartEventPump();
    return kResult_Success;
}

Result Transport::Stop()
{
    pauseAndRewindRequested = false;
    if (state == kTransportState_Stopped)
        return kResult_Success;
    state = kTransportState_Stopped;
    listeners.CallReverse([](ITransport::Listener* l) { l->TransportStop(); });
    startMode = 0;
    return kResult_Success;
}

Result Transport::Pause()
{
    if (state == kTransportState_Stopped)
        return Start(0);
    const Result result = Stop();
    if (timeManager != nullptr)
        (void)startPosition.Store(Position(timeManager->GetTimelineClockTime()));
    return result;
}

Result Transport::Locate(const Time& t)
{
    pauseAndRewindRequested = false;
    const Time position = SnappedSamples(t);
    (void)startPosition.Store(Position(position));
    NotifyLocated(position);
    return kResult_Success;
}

Result Transport::Seek(const Time& t, bool snap, bool force)
{
    // A seek made after the end of playback was asked for goes where it was asked to; the blocks that carry
    // out a pending seek or a loop's jump seek too, and the end is asked for again if playback is still past it.
    pauseAndRewindRequested = false;
    const Time target = snap ? SnappedSamples(t) : t;
    if (state != kTransportState_Running || force)
    {
        (void)startPosition.Store(Position(target));
        NotifySetTransportTime(target);
        (void)pendingSeek.Store(Position(Time::Samples(-1)));
    }
    else
    {
        (void)pendingSeek.Store(Position(target));
    }
    return kResult_Success;
}

Result Transport::GetPosition(std::int64_t* position)
{
    if (position == nullptr)
        return kResult_Param;
    *position = timeManager != nullptr ? timeManager->ToSamples(timeManager->GetTimelineClockTime()).int64() : 0;
    return kResult_Success;
}

void Transport::SetState(TransportState newState)
{
    state = newState;
}

bool Transport::IsRunning()
{
    return state == kTransportState_Running;
}

bool Transport::IsWaiting()
{
    return state == kTransportState_Waiting;
}

Result Transport::Resume()
{
    TransportState expected = kTransportState_Waiting;
    state.compare_exchange_strong(expected, kTransportState_Running);
    listeners.CallReverse([](ITransport::Listener* l) { l->TransportResumed(); });
    return kResult_Success;
}

Result Transport::PrimeComplete()
{
    TransportState expected = kTransportState_Starting;
    if (!state.compare_exchange_strong(expected, kTransportState_Running))
        return kResult_Error;
    if (timeManager != nullptr)
        timeManager->StartEventPump();
    return kResult_Success;
}

void Transport::RequestPauseAndRewind()
{
    pauseAndRewindRequested = true;
}

bool Transport::IsPauseAndRewindRequested()
{
    return pauseAndRewindRequested.load();
}

bool Transport::ApplyRequestedPauseAndRewind()
{
    // A recording started since the request (Record while playing touches the transport no other way) or a
    // loop switched on since then runs on: the end of playback is only that of plain playback.
    if (!pauseAndRewindRequested.exchange(false) || state != kTransportState_Running || looping.load() ||
        (timeManager != nullptr && timeManager->IsRecording()))
        return false;
    (void)Pause();
    (void)Seek(Time::Samples(std::int64_t{0}), false, false);
    return true;
}

Result Transport::AdvanceClock(const Time&)
{
    if (timeManager == nullptr || state != kTransportState_Running)
        return kResult_Success;
    const Time autoStop = autoStopTime.Load().ToTime();
    if (timeManager->GetTimelineClockTime() > autoStop && autoStop.int64() > 0)
    {
        const Result result = Stop();
        (void)Seek(startPosition.Load().ToTime(), true, false);
        return result;
    }
    return kResult_Success;
}

Result Transport::SetAudioEnd(const Time& t)
{
    (void)audioEnd.Store(Position(timeManager != nullptr ? timeManager->ToSamples(t) : t));
    return kResult_Success;
}

Time Transport::GetAudioEnd()
{
    return audioEnd.Load().ToTime();
}

Time Transport::GetLoopStart()
{
    return loop.Load().start.ToTime();
}

// The loop edits work out the adjusted pair first and store it as one, so that no reader sees the new start
// with an end that lies before it.
Result Transport::SetLoopStart(const Time& t)
{
    const Time loopEnd = GetLoopEnd();
    if (timeManager == nullptr || timeManager->ToSamples(loopEnd) > timeManager->ToSamples(t))
    {
        StoreLoop(t, loopEnd);
        return kResult_Success;
    }

    // A start in seconds goes through samples: a musical position is only made from samples.
    const Time start = t.IsInSeconds() ? timeManager->ToSamples(t) : t;
    MeasureBeatTick end = timeManager->ToMBT(start).MeasureBeatTick();
    end.SetMeasures(end.GetMeasureField() + 1u);
    StoreLoop(t, Time(end));
    return kResult_Success;
}

Time Transport::GetLoopEnd()
{
    return loop.Load().end.ToTime();
}

Result Transport::SetLoopEnd(const Time& t)
{
    const Time loopStart = GetLoopStart();
    if (timeManager == nullptr || timeManager->ToSamples(t) > timeManager->ToSamples(loopStart))
    {
        StoreLoop(loopStart, t);
        return kResult_Success;
    }

    const Time end = t.IsInSeconds() ? timeManager->ToSamples(t) : t;
    MeasureBeatTick start = timeManager->ToMBT(end).MeasureBeatTick();
    // The end's own measure decides: from measure 1 there is no whole measure before it.
    if (start.GetMeasureField() <= 1u)
    {
        StoreLoop(Time::Samples(0), t);
        return kResult_Success;
    }
    start.SetMeasures(start.GetMeasureField() - 1u);
    StoreLoop(Time(start), t);
    return kResult_Success;
}

void Transport::GetLoopRange(Time& start, Time& end)
{
    const LoopRange range = loop.Load();
    start = range.start.ToTime();
    end = range.end.ToTime();
}

bool Transport::IsLooping()
{
    return looping;
}

bool Transport::ToggleLooping()
{
    const bool now = !looping.load();
    looping = now;
    return now;
}

void Transport::SetLooping(bool on)
{
    looping = on;
}

Result Transport::SetAutoStop(const Time& t)
{
    (void)autoStopTime.Store(Position(timeManager != nullptr ? timeManager->ToSamples(t) : t));
    autoStopArmed = true;
    return kResult_Success;
}

Time Transport::GetAutoStop()
{
    return autoStopTime.Load().ToTime();
}

Result Transport::ClearAutoStop()
{
    autoStopArmed = false;
    (void)autoStopTime.Store(audioEnd.Load());
    return kResult_Success;
}

void Transport::SetRtzOnStop(bool on)
{
    returnToZero = on;
}

Time Transport::TimelineFromSampleTime(const Time& sampleTime)
{
    Time t(sampleTime);
    if (!t.IsInSamples() && !t.IsInSeconds())
        return t; // positions that cannot be added to cannot be folded either
    // One copy of each: the message thread may move either meanwhile.
    const Time start = startPosition.Load().ToTime();
    const Time autoStop = autoStopTime.Load().ToTime();
    t += start;
    if (autoStop.int64() == -1 || !(t > autoStop))
        return t;

    const double stop = autoStop.float64();
    const double span = stop - start.float64();
    if (!(span > 0.0) || !std::isfinite(span) || !std::isfinite(t.float64()))
        return t;

    // Folds t back by whole spans until it is no later than the auto-stop time, in one step so that a far
    // position cannot keep the audio thread looping; the corrections settle rounding of the quotient.
    double value = t.float64() - std::ceil((t.float64() - stop) / span) * span;
    for (int i = 0; i < 4 && value > stop; ++i)
        value -= span;
    for (int i = 0; i < 4 && value + span <= stop; ++i)
        value += span;
    return t.IsInSamples() ? Time::Samples(value) : Time::Seconds(value);
}

Time Transport::GetLocateTime(bool pending)
{
    return (pending ? pendingSeek : startPosition).Load().ToTime();
}

Result Transport::AddListener(ITransport::Listener* listener)
{
    listeners.Add(listener);
    return kResult_Success;
}

Result Transport::RemoveListener(ITransport::Listener* listener)
{
    listeners.Remove(listener);
    return kResult_Success;
}

TransportState Transport::GetState()
{
    return state;
}

std::uint8_t Transport::GetStartMode()
{
    return startMode;
}

} // namespace nr
