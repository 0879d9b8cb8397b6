#include "controller/IdeaFileNames.h"
#include "controller/ControllerFiles.h"
#include "controller/NRController.h"

#include "engine/Engine.h"
#include "engine/clips/AudioClip.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ViewKinds.h"
#include "interfaces/IProcessorGraph.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"
#include "foundation/basics/JuceText.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace nr
{

namespace
{

/** The idea's "Audio" folder, made when missing; an empty File when the idea has none. */
juce::File AudioFolderOf(Idea& idea)
{
    const auto path = nr::ToJuceString(idea.GetAudioFolder());
    if (!juce::File::isAbsolutePath(path))
        return {};
    const juce::File folder(path);
    (void)folder.createDirectory();
    return folder;
}

/** True when file holds audio the engine can read: a bounce that failed or wrote nothing does not. */
bool HoldsAudio(IEngine& engine, const juce::File& file)
{
    if (!file.existsAsFile())
        return false;
    auto* formats = engine.GetAudioFormatManager();
    if (formats == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader(formats->createReaderFor(file));
    return reader != nullptr && reader->lengthInSamples > 0;
}

/** Connects output 0 of every listed track's source to the idea's sink (connect) or removes that connection. */
void Wire(Idea& idea, const std::vector<int>& tracks, bool connect)
{
    auto* graph = idea.GetProcessorGraph();
    if (graph == nullptr)
        return;
    for (const int index : tracks)
        if (auto* track = idea.GetTrack(index))
        {
            if (connect)
                (void)graph->AddConnection(track->GetSourceId(), idea.GetIdeaSinkId(), 0, 0);
            else
                (void)graph->RemoveConnection(track->GetSourceId(), idea.GetIdeaSinkId());
        }
}

std::vector<int> AllTracks(Idea& idea)
{
    std::vector<int> all;
    for (int i = 0; i < idea.GetNumTracks(); ++i)
        all.push_back(i);
    return all;
}

} // namespace

Result NRController::ExportTracks(const std::vector<int>& tracks, std::vector<std::string>& files)
{
    if (engine == nullptr)
        return kResult_Init;
    if (!HasIdea())
        return kResult_NotFound;

    std::vector<std::string> failed;
    {
        // Held for the whole export: the connections changed below must not be heard live.
        const std::lock_guard<std::recursive_mutex> lock(engine->GetMutex());
        auto& idea = *document->GetIdea();
        std::string name;
        (void)GetIdeaName(name);
        const std::string extension = Config().GetRenderExtension();

        // A file is listed only when its bounce succeeded and it holds audio: the user drags listed files out
        // of the window, and a missing or partial one must not be offered.
        auto bounce = [&](int track) {
            const juce::File folder = AudioFolderOf(idea);
            if (folder == juce::File())
            {
                failed.push_back(ExportFileName(name, track, extension));
                return;
            }
            const juce::File file = folder.getChildFile(nr::ToJuceString(ExportFileName(name, track, extension)));
            const Result r = engine->Bounce(file);
            if (r == kResult_Success && HoldsAudio(*engine, file))
                files.push_back(file.getFullPathName().toStdString());
            else
            {
                dbg_message("ERROR: NRController::ExportTracks -- bounce failed (" + std::to_string(r) + "): " +
                            file.getFullPathName().toStdString());
                failed.push_back(file.getFileName().toStdString());
            }
        };

        if (tracks.empty())
            bounce(-1);
        else
        {
            const auto all = AllTracks(idea);
            Wire(idea, all, false);
            for (const int index : tracks)
            {
                if (juce::Thread::currentThreadShouldExit())
                    break;
                if (idea.GetTrack(index) == nullptr)
                {
                    failed.push_back(ExportFileName(name, index, extension)); // no such track
                    continue;
                }
                Wire(idea, {index}, true);
                bounce(index);
                Wire(idea, {index}, false);
            }
            Wire(idea, all, true);
        }
    }

    // A job whose thread is asked to exit (its owner is going) ends without telling the user of files that
    // were never meant to be finished.
    if (juce::Thread::currentThreadShouldExit())
        return kResult_Incomplete;
    if (failed.empty())
        return kResult_Success;
    std::string text = "These files could not be written:";
    for (const auto& name : failed)
        text += "\n" + name;
    // Answered later on the message thread: the bounce thread does not wait for the user.
    (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Export Failed", text, [](int) {});
    return kResult_Error;
}

Result NRController::MergeTracks(const std::vector<int>& tracks, int targetTrack)
{
    if (engine == nullptr || !HasIdea())
        return kResult_Error;
    auto& idea = *document->GetIdea();
    const bool allTracks = tracks.empty();
    std::vector<int> merged = allTracks ? AllTracks(idea) : tracks;
    if (!allTracks)
        merged.push_back(targetTrack);
    // Every track named must exist before anything is bounced or changed.
    if (GoodTrack(targetTrack) == nullptr)
        return kResult_NotFound;
    for (const int index : merged)
        if (GoodTrack(index) == nullptr)
            return kResult_NotFound;

    const juce::File folder = AudioFolderOf(idea);
    if (folder == juce::File())
        return kResult_NotWriteable;
    std::string extension = Config().GetRecordingExtension();
    if (extension.empty())
        extension = ".flac";
    const std::string base = nr::ToJuceFile(GetDocumentPath())
                                 .getFileNameWithoutExtension()
                                 .toStdString();
    const juce::File file =
        FirstFreeNumberedFile(folder, base + "Tracks " + MergeSelector(merged, allTracks), extension);

    Result r;
    if (allTracks)
        r = engine->Bounce(file);
    else
    {
        const auto all = AllTracks(idea);
        Wire(idea, all, false);
        Wire(idea, merged, true);
        r = engine->Bounce(file);
        Wire(idea, merged, false);
        Wire(idea, all, true);
    }

    // The tracks are changed only once the mix is known to be good: a failed bounce leaves the idea as it was.
    if (r != kResult_Success || !HoldsAudio(*engine, file))
    {
        dbg_message("ERROR: NRController::MergeTracks -- bounce failed (" + std::to_string(r) + "): " +
                    file.getFullPathName().toStdString());
        (void)file.deleteFile();
        if (r == kResult_Incomplete && juce::Thread::currentThreadShouldExit())
            return r; // stopped because its owner is going, not failed: nothing to tell
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Merge Failed", "The tracks could not be merged. The idea is unchanged.",
                             [](int) {});
        return r != kResult_Success ? r : kResult_Error;
    }

    // The mix goes onto the target first; only when it is there are the merged tracks' old clips removed.
    auto* target = GoodTrack(targetTrack);
    const int oldClips = target->GetClips().GetNumAudioClips();
    r = ImportAudioFile(targetTrack, file.getFullPathName().toStdString(), false, 0);
    if (r != kResult_Success)
    {
        dbg_message("ERROR: NRController::MergeTracks -- could not place " + file.getFullPathName().toStdString());
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Merge Failed", "The merged audio could not be placed. The idea is unchanged.",
                             [](int) {});
        return r;
    }
    for (const int index : merged)
    {
        if (index != targetTrack)
        {
            r = ClearTrack(index);
            if (r != kResult_Success)
                return r;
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
    SetModified(true);

    // The merged audio carries the effects already: every chain goes back to its defaults.
    if (!HasIdea() || ResetMasterEffects() != kResult_Success)
        return kResult_Error;
    for (int i = 0; i < idea.GetNumTracks(); ++i)
        if (ResetTrackParameters(i) != kResult_Success)
            return kResult_Error;

    if (view.load() == nullptr)
        return kResult_NotFound; // the merge is complete; there is no view to bring up to date
    RunOnMessageThread([](NRController& c) {
        if (auto* v = c.view.load())
            v->ResetEffectPanelPresets();
    });
    return kResult_Success;
}

} // namespace nr
