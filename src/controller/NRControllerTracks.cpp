#include "controller/ControllerFiles.h"
#include "controller/ImportQueue.h"
#include "controller/NRController.h"

#include "engine/AudioRecorderSource.h"
#include "engine/Engine.h"
#include "engine/IdeaSink.h"
#include "engine/TakeJournal.h"
#include "engine/TrackSource.h"
#include "engine/clips/AudioClip.h"
#include "engine/clips/ClipProcessorSource.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/TakeRecovery.h"
#include "model/Track.h"

namespace nr
{

namespace
{

bool IsClipEmpty(AudioClip& clip)
{
    return clip.IsDeleted() || clip.GetNumRegions() == 0;
}

/** Crops the track that findTrack gives (after the playhead is snapped, which also brings the time manager to the
    idea's snap mode) at the snapped playhead: crop is Track::CropStart or Track::CropEnd. */
template <typename FindTrack>
Result CropAtPlayhead(Engine* engine, INRController& controller, FindTrack&& findTrack,
                      Result (Track::*crop)(const Time&))
{
    if (engine == nullptr || engine->GetTimeManager() == nullptr)
        return kResult_NotFound;
    Time at = engine->GetTimeManager()->GetTimelineClockTime();
    (void)controller.SnapTime(at);
    auto* t = findTrack();
    if (t == nullptr)
        return kResult_NotFound;
    (void)(t->*crop)(at);
    controller.SetModified(true);
    return kResult_Success;
}

} // namespace

// The track getters are read by the components' paint, which the window's OpenGL renderer runs on its own
// thread holding the message manager's lock: that thread has the open idea to itself as the message thread does.
Track* NRController::GoodTrack(int track)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED;
    if (!HasIdea() || track < 0 || track >= document->GetIdea()->GetNumTracks())
        return nullptr;
    return document->GetIdea()->GetTrack(track);
}

int NRController::GetTrackCount()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED;
    return HasIdea() ? document->GetIdea()->GetNumTracks() : 0;
}

std::uint32_t NRController::GetTrackColour(int track, bool looping)
{
    auto* t = GoodTrack(track);
    return t != nullptr ? t->GetColour(looping) : 0u;
}

std::uint32_t NRController::GetTrackColourAlt(int track)
{
    auto* t = GoodTrack(track);
    return t != nullptr ? t->GetColourAlt() : 0u;
}

int NRController::GetSelectedTrack()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED;
    return HasIdea() ? document->GetIdea()->selectedTrack : -1;
}

Result NRController::SelectTrack(int track)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return kResult_NotFound;
    auto* idea = document->GetIdea();
    const int previous = idea->selectedTrack;
    auto tellView = [this](int now, int before)
    { relay.Call([now, before](IMainView& v) { v.SelectedTrackChanged(now, before); }); };
    if (track < 0)
    {
        idea->selectedTrack = track; // the recorder stays on the recording track
        tellView(track, previous);
        return kResult_Success;
    }
    auto* recording = GoodTrack(idea->lastSelectedTrack);
    if (recording == nullptr)
        return kResult_NotFound;
    const bool echo = GetInputEcho();
    (void)recording->DisconnectRecorder();
    if (echo)
        recording->SetInputEcho(false);
    auto* selected = GoodTrack(track);
    if (selected == nullptr)
        return kResult_NotFound; // the recorder stays unconnected until the next good selection
    (void)selected->ConnectRecorder();
    if (echo)
        selected->SetInputEcho(true);
    idea->selectedTrack = track;
    idea->lastSelectedTrack = track;
    tellView(track, previous);
    return kResult_Success;
}

Result NRController::AddTrack(int* outIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return kResult_Error;
    int index = -1;
    if (document->GetIdea()->AddTrack(index) != kResult_Success)
        return kResult_Error;
    SetModified(true);
    if (outIndex != nullptr)
        *outIndex = index;
    return kResult_Success;
}

bool NRController::IsTrackEmpty(int track)
{
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return true;
    auto& clips = t->GetClips();
    for (int i = 0; i < clips.GetNumAudioClips(); ++i)
        if (auto* clip = clips.GetAudioClip(i); clip != nullptr && !IsClipEmpty(*clip))
            return false;
    return true;
}

bool NRController::AreAllTracksEmpty()
{
    for (int i = 0; i < GetTrackCount(); ++i)
        if (!IsTrackEmpty(i))
            return false;
    return true;
}

Result NRController::GetTrackStart(int track, std::int64_t& out)
{
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return kResult_Error;
    out = t->GetClips().GetStartSamples();
    return kResult_Success;
}

Result NRController::GetTrackEnd(int track, std::int64_t& out)
{
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return kResult_Error;
    out = t->GetClips().GetEndSamples();
    return kResult_Success;
}

Result NRController::GetWaveform(int track, bool fromRecorder, int start, int count, std::vector<float>& out)
{
    out.assign(static_cast<size_t>(std::max(count, 0)), 0.0f);
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return kResult_Error;
    auto* source = t->GetTrackSource();
    auto* player = source != nullptr ? source->GetClipSource() : nullptr;
    if (player != nullptr && player->IsLooping())
        t->GetLoopedWaveform(fromRecorder, start, count, out);
    else
        t->GetWaveform(fromRecorder, start, count, 0, out, 0);
    return kResult_Success;
}

Result NRController::GetTrackParameter(int track, const ParameterID& id, IProcessorParameter*& out)
{
    out = nullptr;
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return kResult_Error;
    return t->GetParameter(id, out);
}

Result NRController::GetTrackPresetNames(int track, int blockKind, std::vector<std::string>& names)
{
    auto* t = GoodTrack(track);
    return t != nullptr ? t->GetPresetNames(blockKind, names) : kResult_Success;
}

Result NRController::GetTrackPreset(int track, int blockKind, std::string& name)
{
    auto* t = GoodTrack(track);
    return t != nullptr ? t->GetPreset(blockKind, name) : kResult_Success;
}

Result NRController::SetTrackPreset(int track, int blockKind, const std::string& name)
{
    auto* t = GoodTrack(track);
    return t != nullptr ? t->SetPreset(blockKind, name) : kResult_Success;
}

Result NRController::ResetTrackParameters(int track)
{
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return kResult_Error;
    (void)t->ResetParameters(); // the track source resets its chain, then gain 1, pan 0, mute 0
    return kResult_Success;
}

Result NRController::ClearTrack(int track)
{
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return kResult_NotFound;
    t->Clear();
    SetModified(true);
    return kResult_Success;
}

Result NRController::TrimTrackStart(int track)
{
    return CropAtPlayhead(
        engine.get(), *this, [&] { return GoodTrack(track); }, &Track::CropStart);
}

Result NRController::TrimTrackEnd(int track)
{
    return CropAtPlayhead(
        engine.get(), *this, [&] { return GoodTrack(track); }, &Track::CropEnd);
}

Result NRController::StartRecording(int track)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return kResult_Error;
    auto* idea = document->GetIdea();
    if (track == -1)
        track = idea->lastSelectedTrack;
    auto* t = GoodTrack(track);
    if (t == nullptr || engine == nullptr)
        return kResult_Error;
    SetModified(true);
    if (t->IsRecording())
        return kResult_Success;

    auto* transport = engine->GetTransport();
    auto* timeManager = engine->GetTimeManager();
    const bool running = transport->GetState() == kTransportState_Running;
    // The take file and its writer are made before the engine lock, so the audio keeps playing meanwhile. A
    // take that cannot be written (no input, no writer) is reported, and the transport is not started for a
    // recording that does not happen.
    if (t->PrepareRecording(track) != kResult_Success)
        return kResult_Error;
    if (auto* recorder = idea->GetRecordingSource())
        recorder->SetTakeFailedCallback(
            [this, track]
            {
                // Writer thread: the take stops on the message thread, which tells the user.
                RunOnMessageThread(
                    [track](NRController& c)
                    {
                        if (c.IsRecording())
                            c.StopRecording(track);
                    });
            });
    // Its writer thread is started before the lock too: under it the take is only handed to the audio thread.
    if (t->ReadyRecording() != kResult_Success)
        return kResult_Error;
    const bool followsHost = IsPlugin() && Config().GetFollowHostTimeline();
    const bool countIn =
        !running && !followsHost && timeManager->ToSamples(Time(timeManager->GetCountInEnd())).float64() > 0.0;
    if (countIn)
    {
        // The transport starts waiting for the count-in, the metronome sounding: the blocks must see all of it
        // at once.
        const std::lock_guard<std::recursive_mutex> lock(engine->GetMutex());
        if (t->StartRecording() != kResult_Success)
            return kResult_Error;
        timeManager->SetRecording(true);
        (void)transport->Pause(); // starts the stopped transport with mode 0
        idea->SaveMetronomeAndEnable();
        timeManager->UpdateCountIn();
        transport->SetState(kTransportState_Waiting);
    }
    else
    {
        // Without a count-in nothing needs the engine's mutex: the transport runs first (started as playback
        // is), the loop stops jumping, and the audio thread takes up the ready take at its next render pass,
        // placing it from that block's position on.
        if (!running)
            (void)transport->Pause(); // starts the stopped transport with mode 0
        timeManager->SetRecording(true);
        if (t->StartRecording() != kResult_Success)
        {
            timeManager->SetRecording(false);
            return kResult_Error;
        }
    }
    // Logged after the engine lock: the audio thread never waits for the log file.
    dbg_message("NRController::StartRecording -- take started: track " + std::to_string(track) + ", file " +
                t->GetTakeFile().getFullPathName().toStdString());
    if (IsPlugin())
    {
        relay.ForgetUpdateNotice();
        HideBlurb();
        ShowBlurbText("Start playback in the host to begin recording", 1);
    }
    return kResult_Success;
}

void NRController::StopRecording(int track)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea() || engine == nullptr || engine->GetTimeManager() == nullptr)
        return;
    auto* timeManager = engine->GetTimeManager();
    auto* recorder = document->GetIdea()->GetRecordingSource();
    auto* t = GoodTrack(track);
    std::string takePath;
    std::int64_t takeStart = -1;
    // Without the engine mutex: the flags are atomic, and the recorder hands the take back once a block still
    // writing it has ended.
    timeManager->SetRecording(false);
    timeManager->SetClickEnabled(true);
    if (t != nullptr)
    {
        takePath = t->EndRecording();
        if (recorder != nullptr)
            takeStart = recorder->GetRecordStart();
    }
    // The take is completed and closed afterwards: the audio thread never waits for the disk.
    const bool writeFailed = !takePath.empty() && t->FinishRecording() != kResult_Success;

    const juce::File take = ToFile(takePath);
    juce::File transcodeDestination;
    bool placed = false;
    if (take.existsAsFile())
    {
        if (NeedsTranscode(takePath))
            transcodeDestination = imports->ReserveConvertedFileName(take.getParentDirectory(), take);
        else
        {
            // Says itself when the take cannot be read; a take that holds nothing is deleted. A placed take
            // marked the idea modified and measured it.
            placed = ImportAudioFile(track, takePath, false, takeStart) == kResult_Success;
            if (!placed)
                ClipsChanged();
        }
    }
    const bool kept = placed || transcodeDestination != juce::File();
    // Nothing of the take is left to recover after a crash: its journal goes with it.
    if (!takePath.empty() && !kept)
        (void)TakeJournal::For(take).deleteFile();
    if (placed)
        MarkTakeStopped(take);
    if (!takePath.empty())
        dbg_message(
            "NRController::StopRecording -- take stopped: track " + std::to_string(track) + ", file " + takePath +
            ", " + std::to_string(recorder != nullptr ? std::int64_t(recorder->GetWrittenSamples()) : -1) + " samples");
    // The conversion runs on its own thread and never waits for this one.
    if (transcodeDestination != juce::File())
        (void)StartTranscode(takePath, transcodeDestination.getFullPathName().toStdString(), track, takeStart);
    RunOnMessageThread([](NRController& c) { c.HandleRecordStopped(); });

    const auto name = take.getFileName().toStdString();
    if (writeFailed || takeDeviceLost)
        (void)ShowMessageBox(
            kBoxButtons_Ok, kBoxIcon_Warning, "Recording Stopped",
            (writeFailed ? "Writing the take \"" + name + "\" failed (the disk may be full)"
                         : "The audio device stopped while the take \"" + name + "\" was recorded") +
                ", so the recording was stopped. " +
                (kept ? "What was recorded until then is kept on the track." : "Nothing of it could be kept."),
            [](int) {});
}

void NRController::StopTakeOfLostDevice()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!IsRecording())
        return;
    // The track whose take the recorder writes (every track with the recorder says it records).
    const auto take = document->GetIdea()->GetRecordingSource()->GetFileName();
    int track = GetTrackCount();
    while (--track >= 0)
        if (auto* t = GoodTrack(track); t != nullptr && t->GetTakeFile().getFullPathName() == take)
            break;
    if (track < 0)
        return;
    takeDeviceLost = true; // StopRecording's message then names the device
    StopRecording(track);
    takeDeviceLost = false;
    if (engine != nullptr && engine->GetTransport()->GetState() != kTransportState_Stopped)
        (void)engine->GetTransport()->Pause(); // stops where it stood
}

void NRController::MarkTakeStopped(const juce::File& take)
{
    // From now on the take is whole: should its idea never be saved with it, the next opening says so rather
    // than that it was cut off while recording.
    TakeJournal journal;
    if (!TakeJournal::Read(TakeJournal::For(take), journal) || journal.stopped)
        return;
    journal.stopped = true;
    if (!journal.Write(TakeJournal::For(take)))
        dbg_message("ERROR: NRController -- could not mark the take " + take.getFileName().toStdString() +
                    " as stopped");
}

void NRController::TellUnreadableTakes(const std::vector<juce::String>& takes)
{
    juce::StringArray quoted;
    for (const auto& name : takes)
        quoted.add("\"" + name + "\"");
    const bool one = takes.size() == 1;
    (void)ShowMessageBox(
        kBoxButtons_Ok, kBoxIcon_Warning, "Take Not Recovered",
        (juce::String(one ? "The take " : "The takes ") + quoted.joinIntoString(", ") + " of a recording that " +
         (one ? "was" : "were") +
         " not placed could not be read (the file may be damaged, or the disk answered with an error). " +
         (one ? "It was" : "They were") + " kept as " + (one ? "it is" : "they are") + " in " +
         ToFile(document->GetIdea()->GetAudioFolder()).getFullPathName() + " and " + (one ? "is" : "are") +
         " placed when the idea opens and can read " + (one ? "it." : "them."))
            .toStdString(),
        [](int) {});
}

void NRController::RecoverOrphanedTakesOfOpenIdea()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return;
    // A take whose conversion still runs is placed by it; one converted after its idea was closed is placed
    // now, as the user expected when the recording stopped.
    std::vector<juce::String> converted, stopped, unreadable;
    const auto names =
        RecoverOrphanedTakes(*document->GetIdea(), imports->GetTakesConverting(), &converted, &stopped, &unreadable);
    if (!unreadable.empty())
        TellUnreadableTakes(unreadable);
    for (const auto& name : converted)
        dbg_message("NRController -- placed the take " + name.toStdString() + ", converted after its idea was closed");
    if (names.empty() && stopped.empty())
    {
        if (!converted.empty())
        {
            SetModified(true);
            (void)UpdateIdeaDuration();
        }
        return;
    }
    SetModified(true);
    (void)UpdateIdeaDuration();
    const auto listed = [](const std::vector<juce::String>& takes)
    {
        juce::StringArray quoted;
        for (const auto& name : takes)
            quoted.add("\"" + name + "\"");
        return juce::String(takes.size() == 1 ? "The take " : "The takes ") + quoted.joinIntoString(", ") +
               (takes.size() == 1 ? " was" : " were");
    };
    juce::StringArray paragraphs;
    if (!names.empty())
        paragraphs.add(listed(names) +
                       " still being recorded when Norvane stopped. What reached the disk was recovered and placed "
                       "where the recording started.");
    if (!stopped.empty())
        paragraphs.add(listed(stopped) + " recorded whole, but the idea was not saved with " +
                       (stopped.size() == 1 ? "it" : "them") +
                       " (its last save failed, or Norvane stopped before it). " +
                       (stopped.size() == 1 ? "It was" : "They were") + " placed where the recording started.");
    (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Information, "Take Recovered",
                         paragraphs.joinIntoString("\n").toStdString(), [](int) {});
}

bool NRController::IsRecording()
{
    if (!HasIdea())
        return false;
    auto* recorder = document->GetIdea()->GetRecordingSource();
    return recorder != nullptr && recorder->IsRecording();
}

std::int64_t NRController::GetRecordedLength()
{
    if (GoodTrack(GetSelectedTrack()) == nullptr)
        return -1;
    auto* recorder = document->GetIdea()->GetRecordingSource();
    return recorder != nullptr ? recorder->GetRecordedSamples() : -1;
}

Result NRController::GetRecordBuffer(std::int64_t* start, std::int64_t* end)
{
    if (!HasIdea())
        return kResult_Error;
    auto* recorder = document->GetIdea()->GetRecordingSource();
    if (start == nullptr || end == nullptr || recorder == nullptr)
        return kResult_Success;
    *start = recorder->GetRecordStart();
    *end = *start + recorder->GetRecordedSamples();
    return kResult_Success;
}

bool NRController::GetInputEcho()
{
    return Config().GetInputEcho();
}

void NRController::SetInputEcho(bool on)
{
    (void)Config().SetInputEcho(on);
    // The device's flag can turn echo off from the device's thread: the view and the track hear it on the
    // message thread, which owns them.
    RunOnMessageThread(
        [on](NRController& c)
        {
            JUCE_ASSERT_MESSAGE_THREAD;
            if (auto* v = c.relay.View())
                v->SetInputEchoButton(on);
            if (!c.HasIdea() || c.GetTrackCount() == 0)
                return;
            auto* idea = c.document->GetIdea();
            const int index = idea->selectedTrack >= 0 ? idea->selectedTrack : idea->lastSelectedTrack;
            if (auto* t = c.GoodTrack(index))
                t->SetInputEcho(on);
        });
}

int NRController::GetAudioLatency()
{
    if (IsPlugin())
        return 0;
    if (engine != nullptr)
        return engine->GetTotalLatency();
    return std::max(Config().GetAudioLatency(), 0);
}

void NRController::SetAudioLatency(int samples)
{
    Config().SetAudioLatency(samples);
}

Result NRController::GetMetronomeParameter(const ParameterID& id, IProcessorParameter*& out)
{
    out = nullptr;
    if (!HasIdea())
        return kResult_Error;
    return document->GetIdea()->GetMetronomeParameter(id, out);
}

int NRController::GetMetronomeStyle()
{
    return HasIdea() ? document->GetIdea()->GetMetronomeStyle() : 0;
}

void NRController::SetMetronomeStyle(int style)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (HasIdea())
        document->GetIdea()->SetMetronomeStyle(style);
}

Result NRController::GetMasterParameter(const ParameterID& id, IProcessorParameter*& out)
{
    out = nullptr;
    if (!HasIdea())
        return kResult_NotFound;
    return document->GetIdea()->GetMasterParameter(id, out);
}

Result NRController::GetMasterPresetNames(int blockKind, std::vector<std::string>& names)
{
    if (HasIdea())
        (void)document->GetIdea()->GetMasterPresetNames(blockKind, names);
    return kResult_Success;
}

Result NRController::GetMasterPreset(int blockKind, std::string& name)
{
    if (HasIdea())
        (void)document->GetIdea()->GetMasterPreset(blockKind, name);
    return kResult_Success;
}

Result NRController::SetMasterPreset(int blockKind, const std::string& name)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    return HasIdea() ? document->GetIdea()->SetMasterPreset(blockKind, name) : kResult_Success;
}

Result NRController::ResetMasterEffects()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea() || document->GetIdea()->GetIdeaSink() == nullptr)
        return kResult_Error;
    return document->GetIdea()->GetIdeaSink()->Reset();
}

} // namespace nr
