#include "controller/ControllerFiles.h"
#include "controller/IdeaFileNames.h"
#include "controller/NRController.h"
#include "controller/OfflineRender.h"
#include "controller/RenderJobs.h"

#include "engine/Engine.h"
#include "engine/clips/AudioClip.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/BoxAnswer.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <set>

namespace nr
{

namespace
{

/** The idea's "Audio" folder, made when missing; an empty File when the idea has none. Message thread. */
juce::File AudioFolderOf(Idea& idea)
{
    const juce::File folder = ToFile(idea.GetAudioFolder());
    if (folder != juce::File())
        (void)folder.createDirectory();
    return folder;
}

std::vector<int> AllTracks(Idea& idea)
{
    std::vector<int> all;
    for (int i = 0; i < idea.GetNumTracks(); ++i)
        all.push_back(i);
    return all;
}

/** What a merge took of one track: its clips that sound (file, regions, bounds) and the track's bounds. A
    track whose content differs when the merge comes back was changed meanwhile (a take, a trim, a clear, a
    reload of the idea), and the merged audio would no longer be what it holds. Files count by name: a saved copy
    of the idea taking its copied folder as its own changes no content. */
std::string TrackContent(Track& track)
{
    auto& clips = track.GetClips();
    std::string text = std::to_string(clips.GetStartSamples()) + ".." + std::to_string(clips.GetEndSamples());
    for (int i = 0; i < clips.GetNumAudioClips(); ++i)
        if (auto* clip = clips.GetAudioClip(i); clip != nullptr && !clip->IsDeleted())
            text += "|" + clip->GetFile().getFileName().toStdString() + " " + std::to_string(clip->GetNumRegions()) +
                    " " + std::to_string(clip->GetGain()) + " " + std::to_string(clip->GetStartTime().float64()) +
                    ".." + std::to_string(clip->GetEndTime().float64());
    return text;
}

} // namespace

/** Posts a job's end to its controller when the job's work goes: after it ran, or when it was dropped
    unstarted (cancelled while queued, or its controller is going). So every job a call started ends in one
    report on the message thread. The report is delivered only once the starting call has armed it, after it
    learnt that the job was queued: a job that could not be queued reports nothing. */
class NRController::JobReport
{
public:
    JobReport(MessageLink<NRController> controller, std::shared_ptr<bool> isArmed,
              std::function<void(NRController&)> reportCall)
        : link(std::move(controller)), armed(std::move(isArmed)), call(std::move(reportCall))
    {
    }
    ~JobReport()
    {
        // armed is written and read on the message thread only: the starting call sets it before this arrives.
        (void)link.Post(
            [flag = armed, report = std::move(call)](NRController& c)
            {
                if (*flag)
                    report(c);
            });
    }

    JobReport(const JobReport&) = delete;
    JobReport& operator=(const JobReport&) = delete;

private:
    MessageLink<NRController> link;
    std::shared_ptr<bool> armed;
    std::function<void(NRController&)> call;
};

Result NRController::ExportTracks(const std::vector<int>& tracks, ExportDone done, std::shared_ptr<BackgroundJob>* job)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (engine == nullptr)
        return kResult_Init;
    if (!HasIdea())
        return kResult_NotFound;
    auto& idea = *document->GetIdea();
    std::string name;
    (void)GetIdeaName(name);
    const std::string extension = Config().GetRenderExtension();
    const juce::File folder = AudioFolderOf(idea);
    // A listed index that is no track gets no file; it is reported with the files that failed.
    std::vector<int> present;
    auto outcome = std::make_shared<RenderJobs::ExportOutcome>();
    for (const int index : tracks)
    {
        if (idea.GetTrack(index) != nullptr)
            present.push_back(index);
        else
            outcome->failed.push_back(ExportFileName(name, index, extension));
    }
    OfflineRender::Source source;
    const Result copied = OfflineRender::Snapshot(*document, *engine, source);
    if (copied != kResult_Success)
        return copied;

    // The copy's clips read their files by name: held from now to the job's end, no save deletes them meanwhile.
    const std::set<std::string> held = PlayedClipFiles();
    const bool mix = tracks.empty();
    auto armed = std::make_shared<bool>(false);
    auto report = std::make_shared<JobReport>(link, armed,
                                              [outcome, held, done = std::move(done)](NRController& c)
                                              {
                                                  c.clipFiles.LetGo(held);
                                                  c.FinishExport(*outcome, done);
                                              });
    auto started = jobs->Start(
        "Bounce", this,
        [source = std::move(source), present, mix, folder, name, extension, outcome, report](BackgroundJob& job)
        { RenderJobs::Export(source, present, mix, folder, name, extension, *outcome, job); });
    report.reset(); // the job's work holds it now, and reports as it goes
    if (started == nullptr)
        return kResult_State;
    *armed = true;
    clipFiles.Hold(held);
    if (job != nullptr)
        *job = started;
    return kResult_Success;
}

void NRController::FinishExport(const RenderJobs::ExportOutcome& outcome, const ExportDone& done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A stopped export was stopped on purpose (its screen or the controller is going): nothing to tell.
    if (outcome.result != kResult_Incomplete && (!outcome.failed.empty() || !outcome.notMade.empty()))
    {
        std::string text;
        if (!outcome.notMade.empty())
        {
            text = outcome.unreadable.empty() ? "The idea's audio could not be read,"
                                              : "The idea's audio could not be read from:";
            for (const auto& name : outcome.unreadable)
                text += "\n" + name;
            text += outcome.unreadable.empty() ? " so these files were not made:" : "\nso these files were not made:";
            for (const auto& name : outcome.notMade)
                text += "\n" + name;
        }
        if (!outcome.failed.empty())
        {
            text += text.empty() ? "These files could not be written:" : "\n\nThese files could not be written:";
            for (const auto& name : outcome.failed)
                text += "\n" + name;
        }
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Export Failed", text, [](int) {});
    }
    if (done)
        done(outcome.result, outcome.result == kResult_Incomplete ? std::vector<std::string>{} : outcome.files);
}

Result NRController::MergeTracks(const std::vector<int>& tracks, int targetTrack, MergeDone done,
                                 std::shared_ptr<BackgroundJob>* job)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (engine == nullptr || !HasIdea())
        return kResult_Error;
    auto& idea = *document->GetIdea();
    const bool allTracks = tracks.empty();
    std::vector<int> merged = allTracks ? AllTracks(idea) : tracks;
    if (!allTracks)
        merged.push_back(targetTrack);
    // Every track named must exist before anything is rendered or changed.
    if (GoodTrack(targetTrack) == nullptr)
        return kResult_NotFound;
    for (const int index : merged)
        if (GoodTrack(index) == nullptr)
            return kResult_NotFound;
    // One merge at a time: a second would pick the same free file name and merge tracks the first replaces.
    if (merging)
        return kResult_State;

    const juce::File folder = AudioFolderOf(idea);
    if (folder == juce::File())
        return kResult_NotWriteable;
    std::string extension = Config().GetRecordingExtension();
    if (extension.empty())
        extension = ".flac";
    const std::string prefix = ToFile(GetDocumentPath()).getFileNameWithoutExtension().toStdString() + "Tracks " +
                               MergeSelector(merged, allTracks);

    OfflineRender::Source source;
    const Result copied = OfflineRender::Snapshot(*document, *engine, source);
    if (copied != kResult_Success)
        return copied;
    auto outcome = std::make_shared<RenderJobs::MergeOutcome>();
    outcome->idea = idea.GetAttributes().GetUUID();
    outcome->merged = merged;
    outcome->target = targetTrack;
    for (const int index : merged)
        outcome->content.push_back(TrackContent(*GoodTrack(index)));

    auto armed = std::make_shared<bool>(false);
    auto report = std::make_shared<JobReport>(
        link, armed, [outcome, done = std::move(done)](NRController& c) { c.FinishMerge(*outcome, done); });
    auto started = jobs->Start(
        "Merge", this,
        [source = std::move(source), outcome, allTracks, folder, prefix, extension, report](BackgroundJob& job)
        { RenderJobs::Merge(source, allTracks, folder, prefix, extension, *outcome, job); });
    report.reset(); // the job's work holds it now, and reports as it goes
    if (started == nullptr)
        return kResult_State;
    *armed = true;
    merging = true;
    if (job != nullptr)
        *job = started;
    return kResult_Success;
}

void NRController::FinishMerge(RenderJobs::MergeOutcome& outcome, const MergeDone& done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    merging = false;
    Result result = outcome.result;
    if (result == kResult_Success)
    {
        // The mix replaces tracks only if they still hold what was mixed: the same idea is open, and none of
        // the merged tracks changed since the copy was taken. Otherwise nothing of the idea changes.
        bool same = HasIdea() && document->GetIdea()->GetAttributes().GetUUID() == outcome.idea;
        for (size_t i = 0; same && i < outcome.merged.size(); ++i)
        {
            auto* track = GoodTrack(outcome.merged[i]);
            same = track != nullptr && TrackContent(*track) == outcome.content[i];
        }
        if (!same)
        {
            dbg_message("NRController::MergeTracks -- the idea changed or closed while its tracks were merged; "
                        "the merge is dropped");
            (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Merge Failed",
                                 "The idea changed or was closed while its tracks were merged. It is unchanged.",
                                 [](int) {});
            result = kResult_State;
        }
        else
            result = ApplyMerge(outcome);
    }
    else if (result != kResult_Incomplete)
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Merge Failed",
                             "The tracks could not be merged. The idea is unchanged.", [](int) {});
    // A merge that placed nothing leaves nothing behind by the time it says so (the job may hold its outcome a
    // little longer).
    if (result != kResult_Success)
        outcome.DiscardRender();
    if (done)
        done(result);
}

Result NRController::ApplyMerge(RenderJobs::MergeOutcome& outcome)
{
    // The mix goes onto the target first; only when it is there are the merged tracks' old clips removed.
    auto* target = GoodTrack(outcome.target);
    const int oldClips = target->GetClips().GetNumAudioClips();
    // The take lies in the track's own folder: one rendered while the idea's folder was another (a saved copy
    // whose audio was being copied) moves there, or the copy would name a file its folder lacks.
    const juce::File folder = ToFile(target->GetAudioFolder());
    if (folder != juce::File() && outcome.file.getParentDirectory() != folder)
    {
        juce::File moved = folder.getChildFile(outcome.file.getFileName());
        if (moved.exists())
            moved = folder.getNonexistentChildFile(outcome.file.getFileNameWithoutExtension(),
                                                   outcome.file.getFileExtension(), true);
        if (folder.createDirectory().wasOk() && outcome.file.moveFileTo(moved))
            outcome.file = moved;
    }
    // The mix holds its tracks' fades: the merged take is not faded at its edges again.
    if (target->AddAudioClip(outcome.file.getFullPathName().toStdString(), true, 0, outcome.gain, true) < 0)
    {
        dbg_message("ERROR: NRController::MergeTracks -- could not place " +
                    outcome.file.getFullPathName().toStdString());
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Merge Failed",
                             "The merged audio could not be placed. The idea is unchanged.", [](int) {});
        return kResult_Error;
    }
    // Placed where it lies, or copied into the folder (a move that failed): then the render itself goes.
    outcome.placed = folder == juce::File() || outcome.file.getParentDirectory() == folder;
    for (const int index : outcome.merged)
    {
        if (index != outcome.target)
        {
            GoodTrack(index)->Clear();
            continue;
        }
        auto& clips = target->GetClips();
        for (int i = 0; i < oldClips && i < clips.GetNumAudioClips(); ++i)
            if (auto* clip = clips.GetAudioClip(i))
            {
                clip->SetDeleted(true);
                clip->ClearRegions();
            }
        clips.UpdateBounds();
    }

    // The merged audio carries the merged tracks' effects, volumes and pans: those go back to their defaults. It
    // holds their mix as it reached the master chain, below full scale by the clip's gain, which brings it back:
    // the master chain and "Master Gain" stay as they are and act on it as they did on the tracks, so the idea
    // sounds as it did, and the faders read what they read for any new track.
    for (const int index : outcome.merged)
        (void)ResetTrackParameters(index);
    // Marked modified last: the model's listeners (the screens) hear of the merge once it is complete, and the
    // views lay out their tracks again.
    SetModified(true);
    (void)UpdateIdeaDuration();
    // The merge is complete whether or not a view is attached to be brought up to date.
    if (auto* attached = relay.View())
    {
        attached->ResetEffectPanelPresets();
        attached->RefreshIdeaViewPanel();
    }
    return kResult_Success;
}

} // namespace nr
