#include "controller/NRController.h"

#include "engine/Engine.h"
#include "engine/TrackSource.h"
#include "engine/clips/ClipProcessorSource.h"
#include "foundation/basics/MessageThread.h"
#include "interfaces/IProcessorParameter.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <mutex>

namespace nr
{

namespace
{

constexpr ParameterID kTempoParameter = kMetronomeTempoParameter;

/** Measure m, beat 1, tick 0. */
Time MeasureStart(int measure)
{
    return Time(MeasureBeatTick(std::uint32_t(measure), 1, 0));
}

ClipProcessorSource* ClipPlayer(Track* track)
{
    auto* source = track != nullptr ? track->GetTrackSource() : nullptr;
    return source != nullptr ? source->GetClipSource() : nullptr;
}

/** How often running playback is looked at for the idea's end. */
constexpr int kPlaybackEndCheckMs = 20;

} // namespace

void NRController::SetTransportTime(const Time&) {}

void NRController::WatchPlaybackEnd()
{
    // Plain playback starts on the message thread; a start on the audio thread (a host's, the end of a
    // count-in) is never one that ends at the idea's end. The watch stops itself once playback has stopped,
    // so nothing ticks while nothing plays.
    if (!MessageThread::IsCurrent() || playbackEndWatch.isTimerRunning())
        return;
    ITimeManager* timeManager = engine != nullptr ? engine->GetTimeManager() : nullptr;
    playbackEndRate = timeManager != nullptr ? timeManager->GetSampleRate() : 0.0;
    playbackEndWatch.startTimer(kPlaybackEndCheckMs);
}

void NRController::EndPlaybackAtIdeasEnd()
{
    // A count-in that ended on the audio thread: the metronome goes back to the user's choice here.
    if (countInEnded.exchange(false))
        CountInEnded();

    // Plain playback ends at the idea's end and goes back to its start, so that Play plays the idea again
    // instead of running on past it; here, so that it holds without a view too (a plug-in whose editor is
    // closed). A recording (from StartRecording on, so a take is never cut at the end of what the idea held
    // before it), a loop, a bounce and playback that follows a host's transport run on; an idea without audio
    // has no end to stop at. The audio thread tells nothing: the position is looked at here. The watch goes on
    // through a count-in, whose end it has to see.
    ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (transport == nullptr || transport->GetState() == kTransportState_Stopped)
    {
        playbackEndWatch.stopTimer();
        return;
    }
    if (!transport->IsRunning())
        return;
    if (engine->IsBouncing())
        return;
    ITimeManager* timeManager = engine->GetTimeManager();
    if (transport == nullptr || timeManager == nullptr || !transport->IsRunning() || transport->IsLooping() ||
        transport->GetStartMode() != 0)
        return;
    if (!HasIdea() || IsRecording())
        return;

    // A look takes no engine lock (a block that found the lock taken would be missed): the
    // idea's length in seconds is converted with the rate playback started at, the position is the clock's.
    const Time length = GetIdeaDuration();
    if (playbackEndRate > 0.0 && (length.IsInSamples() || length.GetFormat() == kTimeFormat_Seconds))
    {
        const double endSamples =
            length.IsInSamples() ? static_cast<double>(length.int64()) : length.float64() * playbackEndRate;
        std::int64_t now = 0;
        (void)transport->GetPosition(&now);
        if (endSamples <= 0.0 || static_cast<double>(now) < endSamples)
            return;
        EndPlayback(*transport);
        return;
    }

    // Otherwise the exact conversion reads the engine's format under the engine's mutex; it is only tried, so
    // the message thread never waits for a block (the next look tries again).
    {
        const std::unique_lock<std::recursive_mutex> lock(engine->GetMutex(), std::try_to_lock);
        if (!lock.owns_lock() || !transport->IsRunning())
            return;
        const std::int64_t end = timeManager->ToSamples(GetIdeaDuration()).int64();
        std::int64_t position = 0;
        (void)transport->GetPosition(&position);
        if (end <= 0 || position < end)
            return;
    }
    EndPlayback(*transport);
}

void NRController::EndPlayback(ITransport& transport)
{
    // The pause and the rewind write the positions the blocks read, so a block carries them out, at its start:
    // the message thread holds no lock a block could find taken. Only when blocks have stopped coming (a
    // device that closed) are they made here, under the engine's mutex, which no block then needs; it is only
    // tried, so the message thread never waits (the next look tries again).
    if (!transport.IsPauseAndRewindRequested())
    {
        transport.RequestPauseAndRewind();
        return;
    }
    if (IsHostStreaming())
        return;
    const std::unique_lock<std::recursive_mutex> lock(engine->GetMutex(), std::try_to_lock);
    if (lock.owns_lock())
        (void)transport.ApplyRequestedPauseAndRewind();
}

void NRController::TransportLocated(const Time&) {}
void NRController::TransportStart()
{
    WatchPlaybackEnd();
}
void NRController::TransportStop() {}

void NRController::TransportResumed()
{
    // The end of a count-in comes from the audio thread, which must neither touch the idea nor write a
    // parameter the message thread writes too: it only raises a flag, which the playback watch (running since
    // the count-in started) takes on the message thread within its period.
    if (!MessageThread::IsCurrent())
    {
        countInEnded.store(true);
        return;
    }
    CountInEnded();
}

void NRController::CountInEnded()
{
    WatchPlaybackEnd();
    // The count-in is over: the metronome returns to the user's choice.
    if (HasIdea())
        document->GetIdea()->RestoreMetronome();
    // Where a recording's take begins to hold audio (the program test waits for this, not for a fixed time).
    dbg_message("NRController::CountInEnded -- the count-in is over");
}

Result NRController::PrepareCountIn()
{
    if (HasIdea())
        document->GetIdea()->SaveMetronomeAndEnable();
    if (engine != nullptr)
        engine->GetTimeManager()->UpdateCountIn();
    return kResult_Success;
}

Result NRController::SetTempo(double bpm, bool persist)
{
    if (engine != nullptr)
        engine->GetTimeManager()->SetCurrentTempo(bpm);
    if (persist)
    {
        if (!HasIdea())
            return kResult_Error;
        IProcessorParameter* tempo = nullptr;
        if (document->GetIdea()->GetMetronomeParameter(kTempoParameter, tempo) == kResult_Success && tempo != nullptr)
            tempo->SetValue(bpm, true);
    }
    return kResult_Success;
}

Result NRController::GetSecondsPerBeat(double& out)
{
    if (engine == nullptr)
        return kResult_Error;
    return engine->GetTimeManager()->GetSecondsPerBeat(&out);
}

TimeSignature NRController::GetTimeSignature()
{
    return engine != nullptr ? engine->GetTimeManager()->GetCurrentTimeSignature() : TimeSignature();
}

Result NRController::SetTimeSignature(const TimeSignature& signature)
{
    if (engine != nullptr)
        engine->GetTimeManager()->SetCurrentTimeSignature(signature);
    return kResult_Success;
}

Result NRController::SetCountInMeasures(int measures)
{
    if (engine != nullptr)
        engine->GetTimeManager()->SetCountIn(static_cast<std::int16_t>(measures));
    return kResult_Success;
}

void NRController::SetSnapMode(int mode, bool markModified)
{
    if (HasIdea())
    {
        document->GetIdea()->GetAttributes().SetSnapMode(mode);
        if (markModified)
            SetModified(true);
    }
    if (engine != nullptr)
        engine->GetTimeManager()->SetSnapMode(mode);
}

int NRController::GetSnapMode()
{
    return HasIdea() ? document->GetIdea()->GetAttributes().GetSnapMode() : 0;
}

Result NRController::SnapTime(Time& t)
{
    if (!HasIdea() || engine == nullptr || engine->GetTimeManager() == nullptr)
        return kResult_Error;
    auto* timeManager = engine->GetTimeManager();
    const int ideaMode = document->GetIdea()->GetAttributes().GetSnapMode();
    if (timeManager->GetSnapMode() != ideaMode)
        timeManager->SetSnapMode(ideaMode);
    timeManager->Snap(t);
    return kResult_Success;
}

Result NRController::SetTimeRulerMode(int mode)
{
    if (HasIdea())
    {
        auto& attributes = document->GetIdea()->GetAttributes();
        if (attributes.GetTimelineMode() != mode)
            SetModified(true);
        attributes.SetTimelineMode(mode);
    }
    return kResult_Success;
}

int NRController::GetTimeRulerMode()
{
    return HasIdea() ? document->GetIdea()->GetAttributes().GetTimelineMode() : 1;
}

bool NRController::IsHostStreaming()
{
    if (document == nullptr || document->GetProcessorGraph() == nullptr)
        return false;
    auto* graphEngine = document->GetProcessorGraph()->GetEngine();
    if (graphEngine == nullptr || graphEngine->GetTimeManager() == nullptr)
        return false;
    const std::int64_t now = juce::Time::currentTimeMillis();
    return now < graphEngine->GetTimeManager()->GetLastTickTimeMs() + 300;
}

Result NRController::ToggleLooping()
{
    if (engine != nullptr)
        (void)engine->GetTransport()->ToggleLooping();
    SetModified(true);
    return kResult_Success;
}

void NRController::SetLoopStartMeasure(std::int16_t measure)
{
    if (engine == nullptr)
        return;
    auto* transport = engine->GetTransport();
    const int endMeasure =
        static_cast<int>(engine->GetTimeManager()->ToMBT(transport->GetLoopEnd()).MeasureBeatTick().GetMeasureField());
    const int start = measure > 0 && measure < endMeasure ? measure : 1;
    (void)transport->SetLoopStart(MeasureStart(start));
    SetModified(true);
}

void NRController::SetLoopEndMeasure(std::int16_t measure)
{
    if (engine == nullptr)
        return;
    auto* transport = engine->GetTransport();
    const int startMeasure = static_cast<int>(
        engine->GetTimeManager()->ToMBT(transport->GetLoopStart()).MeasureBeatTick().GetMeasureField());
    const int end = measure > startMeasure ? measure : 2048;
    (void)transport->SetLoopEnd(MeasureStart(end));
    SetModified(true);
}

void NRController::SetLoopStartTime(const Time& t)
{
    if (engine == nullptr)
        return;
    Time snapped(t);
    if (SnapTime(snapped) != kResult_Success)
        return;
    (void)engine->GetTransport()->SetLoopStart(snapped);
    SetModified(true);
}

void NRController::SetLoopEndTime(const Time& t)
{
    if (engine == nullptr)
        return;
    Time snapped(t);
    if (SnapTime(snapped) != kResult_Success)
        return;
    (void)engine->GetTransport()->SetLoopEnd(snapped);
    SetModified(true);
}

Result NRController::ToggleTrackLooping(int track)
{
    auto* player = ClipPlayer(GoodTrack(track));
    if (player == nullptr)
        return kResult_Error;
    player->ToggleLooping();
    // Applying start and end again keeps them valid for the new state.
    player->SetLoopStart(player->GetLoopStart());
    player->SetLoopEnd(player->GetLoopEnd());
    SetModified(true);
    return kResult_Success;
}

Result NRController::SetTrackLoopStart(int track, const Time& t)
{
    Time snapped(t);
    (void)SnapTime(snapped);
    auto* player = ClipPlayer(GoodTrack(track));
    if (player == nullptr)
        return kResult_Error;
    player->SetLoopStart(snapped);
    SetModified(true);
    return kResult_Success;
}

Result NRController::SetTrackLoopEnd(int track, const Time& t)
{
    Time snapped(t);
    (void)SnapTime(snapped);
    auto* player = ClipPlayer(GoodTrack(track));
    if (player == nullptr)
        return kResult_Error;
    player->SetLoopEnd(snapped);
    SetModified(true);
    return kResult_Success;
}

Time NRController::GetTrackLoopStart(int track)
{
    auto* player = ClipPlayer(GoodTrack(track));
    return player != nullptr ? player->GetLoopStart() : Time(std::int64_t{-1});
}

Time NRController::GetTrackLoopEnd(int track)
{
    auto* player = ClipPlayer(GoodTrack(track));
    return player != nullptr ? player->GetLoopEnd() : Time(std::int64_t{-1});
}

bool NRController::IsTrackLooping(int track)
{
    auto* player = ClipPlayer(GoodTrack(track));
    return player != nullptr && player->IsLooping();
}

} // namespace nr
