#include "controller/RenderJobs.h"

#include "controller/IdeaFileNames.h"

#include "engine/clips/AudioClip.h"
#include "engine/clips/ClipFile.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/Track.h"

#include <algorithm>

namespace nr
{

namespace
{

/** The file names of the clips of track (every track's for -1) that play in the idea, whose audio could not be
    read when the render loaded its copy (a file missing or refused). */
std::vector<std::string> UnreadableClips(Idea& idea, int track)
{
    std::vector<std::string> names;
    for (int t = 0; t < idea.GetNumTracks(); ++t)
    {
        auto& clips = idea.GetTrack(t)->GetClips();
        for (int i = 0; (track < 0 || t == track) && i < clips.GetNumAudioClips(); ++i)
            if (auto* clip = clips.GetAudioClip(i);
                !clip->IsDeleted() && clip->GetNumRegions() > 0 && !clip->HasAudio())
                names.push_back(clip->GetFile().getFileName().toStdString());
    }
    return names;
}

/** The job's progress while it renders part (counted from 0) of parts, each an equal share. */
std::function<void(float)> ProgressOf(BackgroundJob& job, int part, int parts)
{
    return [&job, part, parts](float fraction)
    { job.SetProgress((double(part) + double(fraction)) / double(parts > 0 ? parts : 1)); };
}

} // namespace

RenderJobs::MergeOutcome::~MergeOutcome()
{
    DiscardRender();
}

void RenderJobs::MergeOutcome::DiscardRender()
{
    if (!placed && file != juce::File())
        (void)ClipFile::Delete(file, file.getParentDirectory()); // the merge's own render
    if (!placed)
        file = juce::File();
}

void RenderJobs::Export(const OfflineRender::Source& source, const std::vector<int>& tracks, bool mix,
                        const juce::File& folder, const std::string& name, const std::string& extension,
                        ExportOutcome& outcome, BackgroundJob& job)
{
    const auto stop = [&job] { return job.ShouldStop(); };
    OfflineRender render;
    const Result loaded = folder.isDirectory() ? render.Load(source) : kResult_NotWriteable;
    // The mix alone, or each track alone: a file is listed only when its render succeeded and holds
    // audio, since the user drags listed files out of the window.
    const std::vector<int> parts = mix ? std::vector<int>{-1} : tracks;
    for (size_t i = 0; i < parts.size() && !job.ShouldStop(); ++i)
    {
        const int track = parts[i];
        const juce::File file = folder.getChildFile(ToJuceString(ExportFileName(name, track, extension)));
        Result rendered = loaded;
        // A clip that plays in the idea but whose file the copy could not read would render as silence.
        const auto unreadable =
            loaded == kResult_Success ? UnreadableClips(*render.GetIdea(), track) : std::vector<std::string>{};
        if (!unreadable.empty())
            rendered = kResult_NotReadable;
        if (rendered == kResult_Success)
            rendered = render.Render(file, track < 0 ? std::vector<int>{} : std::vector<int>{track}, stop,
                                     ProgressOf(job, int(i), int(parts.size())));
        if (rendered == kResult_Success && render.HoldsAudio(file))
            outcome.files.push_back(file.getFullPathName().toStdString());
        else if (!job.ShouldStop())
        {
            dbg_message("ERROR: NRController::ExportTracks -- render failed (" + std::to_string(rendered) +
                        "): " + file.getFullPathName().toStdString());
            // What failed is what the user can act on: a take that cannot be read, or a file that cannot be
            // written where it goes.
            (rendered == kResult_NotReadable ? outcome.notMade : outcome.failed)
                .push_back(file.getFileName().toStdString());
            for (const auto& clip : unreadable)
                if (std::find(outcome.unreadable.begin(), outcome.unreadable.end(), clip) == outcome.unreadable.end())
                    outcome.unreadable.push_back(clip);
        }
    }
    if (job.ShouldStop())
        outcome.result = kResult_Incomplete;
    else
        outcome.result = outcome.failed.empty() && outcome.notMade.empty() ? kResult_Success : kResult_Error;
}

void RenderJobs::Merge(const OfflineRender::Source& source, bool allTracks, const juce::File& folder,
                       const std::string& prefix, const std::string& extension, MergeOutcome& outcome,
                       BackgroundJob& job)
{
    // The mix of the copy; the open idea is changed only on the message thread, once the mix is good.
    OfflineRender render;
    outcome.file = FirstFreeNumberedFile(folder, prefix, extension);
    Result r = folder.isDirectory() ? render.Load(source) : kResult_NotWriteable;
    if (r == kResult_Success)
        r = render.LeaveOutMasterChain();
    if (r == kResult_Success)
        r = render.RenderMerge(
            outcome.file, allTracks ? std::vector<int>{} : outcome.merged, [&job] { return job.ShouldStop(); },
            ProgressOf(job, 0, 1), outcome.gain);
    if (job.ShouldStop())
        r = kResult_Incomplete;
    else if (r == kResult_Success && !render.HoldsAudio(outcome.file))
        r = kResult_Error;
    if (r != kResult_Success && r != kResult_Incomplete)
        dbg_message("ERROR: NRController::MergeTracks -- render failed (" + std::to_string(r) +
                    "): " + outcome.file.getFullPathName().toStdString());
    outcome.result = r;
}

} // namespace nr
