#include "controller/ControllerFiles.h"
#include "controller/IdeaFileNames.h"
#include "controller/NRController.h"

#include "cloud/CloudSync.h"
#include "engine/Engine.h"
#include "engine/TakeJournal.h"
#include "engine/UnheardBuild.h"
#include "engine/clips/AudioClip.h"
#include "engine/clips/PeakFile.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/json/JsonReader.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/IdeaUuid.h"
#include "model/IdeasCache.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <algorithm>
#include <set>

namespace nr
{

namespace
{

/** How long removing an idea waits for document writes still under way (small documents). */
constexpr int kRemoveWaitForSaveMs = 10000;

/** The ideas cache folder, without creating it. */
juce::File CacheFolder()
{
    return nr::ToJuceFile(Config().GetDataFolder(true)).getChildFile("IdeasCache");
}

juce::File IdeasRoot()
{
    return ToFile(Config().GetIdeasRoot());
}

/** The pending-sync list belongs to the cloud client; a client of another kind (tests) keeps none. */
void SetPendingInList(CloudSync* sync, const juce::Uuid& idea, bool add)
{
    if (sync != nullptr && !idea.isNull())
        (void)sync->setIdeaPending(idea, add);
}

bool IsPendingInList(CloudSync* sync, const juce::Uuid& idea)
{
    return sync != nullptr && sync->isIdeaPending(idea);
}

/** The marker file named exactly as the idea in folder, or an empty File for a name that is not one plain
    file name (a name from a document or the web service must not reach outside the folder). */
juce::File NameMarkerFile(const juce::File& folder, const std::string& name)
{
    const auto text = nr::ToJuceString(name);
    if (text.isEmpty() || text == "." || text == ".." || text.containsAnyOf("/\\") || text.containsChar(0))
        return {};
    const auto marker = folder.getChildFile(text);
    return marker.getParentDirectory() == folder ? marker : juce::File();
}

/** Parses idea metadata JSON text; void when it is not an object. */
juce::var ParseObject(const std::string& text)
{
    auto json = nr::json::ParseOrVoid(text);
    return json.isObject() ? json : juce::var();
}

juce::Uuid UuidOf(const juce::var& json)
{
    return juce::Uuid(json.getProperty("UUID", juce::var()).toString());
}

} // namespace

Result NRController::SetIdeaInfo(const IdeaInfo& info)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    auto* database = GetIdeaDatabase();
    if (database == nullptr)
        return kResult_Interface;
    const Result added = database->AddIdea(info);
    if (added != kResult_Success)
        return added;

    juce::Uuid open;
    if (GetIdeaUuid(open) != kResult_Success || UuidToHex(open) != info.uuid)
        return kResult_Success; // a closed idea changes only in the library

    auto& attributes = document->GetIdea()->GetAttributes();
    attributes.SetColor(info.color);
    const std::string oldName = attributes.GetName();
    if (info.name != oldName)
    {
        const juce::File documentFile = document->getFile();
        const juce::File folder = IdeasRoot().getChildFile(documentFile.getFileNameWithoutExtension());
        if (folder.isDirectory())
        {
            RemoveNameMarker(folder, documentFile, oldName);
            const auto newMarker = NameMarkerFile(folder, info.name);
            if (newMarker != juce::File() && !newMarker.exists())
                (void)newMarker.create();
        }
    }
    attributes.SetName(info.name);
    attributes.SetIconFileName(info.icon);
    attributes.SetNotes(info.notes);
    attributes.SetTags(info.tags);
    SetModified(true);
    // What the user saved is written now, as a save job, rather than by the next idle save: a crash, a quit or
    // a Duplicate meanwhile would lose it. A write that fails tells the user itself.
    (void)SaveModel();
    return kResult_Success;
}

void NRController::RemoveNameMarker(const juce::File& folder, const juce::File& documentFile, const std::string& name)
{
    // Only an empty plain file goes: an idea named like its document or its "Audio" folder keeps them.
    const auto marker = NameMarkerFile(folder, name);
    if (marker.existsAsFile() && marker.getSize() == 0 && marker != documentFile)
        (void)marker.deleteFile();
}

/** A Save As whose audio a job copies: the copy's document, what the open document was before, and the two
    audio folders. */
struct NRController::PendingCopy
{
    juce::File copy;
    NRDocument::CopyOrigin origin;
    juce::File from;
    juce::File to;
    std::set<juce::File> before; // the files of the idea's clips when it became the copy (ClipFilesOf)
    // Where the files made in the copy wait once it was left before its audio was complete ("Audio.made").
    juce::File aside;
    // The names of the files the copy's saves left out meanwhile: the copy does not keep them.
    std::set<juce::String> dropped;
};

namespace
{
/** The files of the open idea's clips (those marked deleted too), with their peak files and journals. */
std::set<juce::File> ClipFilesOf(Idea& idea)
{
    std::set<juce::File> files;
    for (int t = 0; t < idea.GetNumTracks(); ++t)
    {
        auto& clips = idea.GetTrack(t)->GetClips();
        for (int i = 0; i < clips.GetNumAudioClips(); ++i)
            if (const auto file = clips.GetAudioClip(i)->GetFile(); file != juce::File())
                files.insert({file, GetPeakFile(file), TakeJournal::For(file)});
    }
    return files;
}

/** The files of the copy's clips that it made since it became the copy: not among before. */
std::set<juce::File> FilesMadeInCopy(Idea& idea, const std::set<juce::File>& before)
{
    std::set<juce::File> own;
    for (const auto& file : ClipFilesOf(idea))
        if (before.count(file) == 0)
            own.insert(file);
    return own;
}

/** Moves every file of from (and its subfolders) into to, over what to holds of the same name, and removes
    from once it is empty: a file that could not be moved stays where it is. */
void MoveFilesInto(const juce::File& from, const juce::File& to)
{
    if (!from.isDirectory())
        return;
    bool allMoved = true;
    for (const auto& entry : juce::RangedDirectoryIterator(from, true, "*", juce::File::findFiles))
    {
        const juce::File source = entry.getFile();
        const juce::File target = to.getChildFile(source.getRelativePathFrom(from));
        if (!target.getParentDirectory().createDirectory().wasOk() || !source.moveFileTo(target))
        {
            allMoved = false;
            dbg_message("ERROR: NRController::SaveIdeaAs -- could not move " + source.getFullPathName().toStdString() +
                        " into " + to.getFullPathName().toStdString() + "; it stays where it is");
        }
    }
    if (allMoved && !from.deleteRecursively())
        dbg_message("ERROR: NRController::SaveIdeaAs -- could not remove " + from.getFullPathName().toStdString());
}

/** Brings into to what the original's folder from got while it was copied. The files of own (the copy's clips
    made since it became the copy: takes recorded and merges made into the original's folder meanwhile, with
    their peak files and journals) move, over the part of a take the copy caught while it was being recorded; the
    original's document never named them. Other files to lacks are copied. */
void CopyMissingFiles(const juce::File& from, const juce::File& to, const std::set<juce::File>& own)
{
    for (const auto& entry : juce::RangedDirectoryIterator(from, true, "*", juce::File::findFiles))
    {
        const juce::File source = entry.getFile();
        const juce::File target = to.getChildFile(source.getRelativePathFrom(from));
        const bool ours = own.count(source) != 0;
        if (target.exists() && !ours)
            continue;
        const bool made = target.getParentDirectory().createDirectory().wasOk();
        const bool moved = made && ours && source.moveFileTo(target);
        if (!moved && (!made || !source.copyFileTo(target)))
            dbg_message("ERROR: NRController::SaveIdeaAs -- could not copy " + source.getFullPathName().toStdString());
    }
}
} // namespace

Result NRController::SaveIdeaAs(std::string& path)
{
    // On the message thread the audio is copied by a job, so that the screens stay responsive however much
    // audio the idea holds; other threads (sync, start-up, idle) copy it themselves and return with it done.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return SaveIdeaCopy(path, manager != nullptr && manager->isThisTheMessageThread());
}

Result NRController::SaveIdeaCopy(std::string& path, bool inBackground)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (document == nullptr)
        return kResult_NotWriteable;
    juce::Uuid open;
    if (GetIdeaUuid(open) == kResult_Success && open == rememberedIdea && engine != nullptr)
        (void)engine->GetTransport()->GetPosition(&rememberedPosition);

    juce::File copy;
    Result saved;
    auto pending = std::make_shared<PendingCopy>();
    // In the background the copy's document is written by the write job and its audio copied by a job;
    // otherwise both on this thread.
    if (inBackground)
    {
        if (HasIdea())
            pending->before = ClipFilesOf(*document->GetIdea());
        saved = document->BecomeCopyLeavingAudio(copy, pending->origin);
        if (saved == kResult_Success && SaveDocumentTo(copy, false, nullptr) != kResult_Success)
            saved = kResult_NotWriteable;
    }
    else
        saved = document->SaveAsCopy(copy);
    PublishOpenIdea();
    if (saved != kResult_Success)
        return saved;
    path = copy.getFullPathName().toStdString();
    if (!inBackground)
        return AnnounceIdeaCopy(nullptr);

    pending->copy = copy;
    pending->from = pending->origin.file.getSiblingFile("Audio");
    pending->to = copy.getSiblingFile("Audio");
    pending->aside = copy.getSiblingFile("Audio.made");
    if (pending->origin.file == juce::File() || !pending->from.isDirectory())
    {
        // Nothing to copy: the copy starts with an empty audio folder.
        (void)pending->to.createDirectory();
        FinishSaveIdeaAsCopy(pending, true, {});
        return kResult_Success;
    }
    copiesUnderWay.push_back(pending);
    const bool started = jobs->Start(
        [this, pending]
        {
            juce::String error;
            const bool copied = NRDocument::CopyAudioFolder(
                pending->from, pending->to, [this] { return jobs->ShouldStop(); }, error);
            link.Post([pending, copied, e = error.toStdString()](NRController& c)
                      { c.FinishSaveIdeaAsCopy(pending, copied, e); });
        });
    if (!started)
        FinishSaveIdeaAsCopy(pending, false, "the program is closing");
    return kResult_Success;
}

void NRController::FinishSaveIdeaAsCopy(const std::shared_ptr<PendingCopy>& pending, bool copied,
                                        const std::string& error)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    // The copy as it was made, still open: it plays from the original's folder.
    const bool stillOpen = HasIdea() && document->getFile() == pending->copy &&
                           ToFile(document->GetIdea()->GetAudioFolder()) == pending->from;
    if (stillOpen && copied && IsRecording())
    {
        // A take being written into the original's folder follows once it is complete.
        juce::Timer::callAfterDelay(
            250,
            [l = link, pending] { l.Call([pending](NRController& c) { c.FinishSaveIdeaAsCopy(pending, true, {}); }); });
        return;
    }
    copiesUnderWay.erase(std::remove(copiesUnderWay.begin(), copiesUnderWay.end(), pending), copiesUnderWay.end());
    if (!copied && !stillOpen && pending->copy.existsAsFile())
    {
        // The copy was left: what was made in it is all the audio it gets.
        (void)pending->to.createDirectory();
        MoveFilesInto(pending->aside, pending->to);
    }
    if (!copied)
    {
        dbg_message("ERROR: NRController::SaveIdeaAs -- could not copy " +
                    pending->from.getFullPathName().toStdString() + ": " + error);
        bool leftFolder = false;
        if (stillOpen)
        {
            document->RevertCopy(pending->origin);
            SetModified(true);
            // The half-made copy (a document without its audio) goes, once its document's write has landed; the
            // original's files were never touched. A write the disk still holds would land in a deleted folder:
            // the folder stays, and the user is told.
            const juce::File folder = pending->copy.getParentDirectory();
            leftFolder =
                saves->IsSaving(pending->copy) && !WaitForSaves(kRemoveWaitForSaveMs) && saves->IsSaving(pending->copy);
            if (leftFolder)
                dbg_message("ERROR: NRController::SaveIdeaAs -- the copy's document is still being written; " +
                            folder.getFullPathName().toStdString() + " is left");
            else if (folder.getParentDirectory() == IdeasRoot() &&
                     folder.getFileName() == pending->copy.getFileNameWithoutExtension())
                (void)folder.deleteRecursively();
        }
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Unable to save a copy",
                             !stillOpen ? "The idea's audio could not be copied (" + error +
                                              "): the copy has only the audio made in it. The original idea is "
                                              "unchanged."
                             : leftFolder
                                 ? "The idea's audio could not be copied (" + error +
                                       "), so no copy was made. The idea is unchanged and still open. The copy's "
                                       "document is still being written to the disk, which is slow to answer: "
                                       "delete the copy from the library once that has ended."
                                 : "The idea's audio could not be copied (" + error +
                                       "), so no copy was made. The idea is unchanged and still open.",
                             [](int) {});
        return;
    }

    if (stillOpen && pending->from.isDirectory())
        CopyMissingFiles(pending->from, pending->to, FilesMadeInCopy(*document->GetIdea(), pending->before));
    // What the copy made before it was left joins its audio, over what the copy caught of it.
    MoveFilesInto(pending->aside, pending->to);
    if (stillOpen)
    {
        // From here on the clips name the copy's files: its saves delete its own, never the original's.
        document->GetIdea()->SetAudioFolder(pending->to.getFullPathName().toStdString());
    }
    // The files of clips the copy's saves left out meanwhile are not the copy's (a merge's tracks).
    std::set<std::string> dropped;
    for (const auto& name : pending->dropped)
        if (const juce::File file = pending->to.getChildFile(name); file.existsAsFile())
            dropped.insert(file.getFullPathName().toStdString());
    clipFiles.Delete(dropped, pending->to);
    for (const auto& path : dropped)
        if (!ToFile(path).exists())
            (void)TakeJournal::For(ToFile(path)).deleteFile();

    if (stillOpen)
    {
        (void)AnnounceIdeaCopy(nullptr);
        return;
    }
    // The copy was left meanwhile (and saved in its folder): its row and upload follow from its file.
    std::string json;
    if (NRDocument::ReadIdeaJson(this, pending->copy.getFullPathName().toStdString(), json) == kResult_Success)
        (void)AnnounceIdeaCopy(&json);
}

void NRController::SetAsideFilesOfCopy()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return;
    Idea& idea = *document->GetIdea();
    for (const auto& pending : copiesUnderWay)
    {
        if (document->getFile() != pending->copy || ToFile(idea.GetAudioFolder()) != pending->from)
            continue;
        // Moved, not copied: the original's folder never keeps what the copy made, and whoever opens the
        // original next finds nothing of it to recover or remove.
        for (const auto& file : FilesMadeInCopy(idea, pending->before))
        {
            if (!file.existsAsFile() || file.getParentDirectory() != pending->from)
                continue;
            const juce::File target = pending->aside.getChildFile(file.getFileName());
            if (!pending->aside.createDirectory().wasOk() || !file.moveFileTo(target))
                dbg_message("ERROR: NRController::SaveIdeaAs -- could not move " +
                            file.getFullPathName().toStdString() + " to the copy");
        }
    }
}

void NRController::NoteFilesLeftOutOfCopy(const juce::File& copy, const std::set<std::string>& files)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    for (const auto& pending : copiesUnderWay)
    {
        if (pending->copy != copy)
            continue;
        std::set<std::string> made;
        for (const auto& path : files)
        {
            const juce::File file = ToFile(path);
            pending->dropped.insert(file.getFileName());
            if (file.existsAsFile() && file.getParentDirectory() == pending->from && pending->before.count(file) == 0)
                made.insert(path);
        }
        // Made in the copy, in the original's folder, and named by neither document: they go now.
        clipFiles.Delete(made, pending->from);
        for (const auto& path : made)
            if (!ToFile(path).exists())
                (void)TakeJournal::For(ToFile(path)).deleteFile();
    }
}

bool NRController::IsCopyUnderWay(const juce::File& file) const
{
    return std::any_of(copiesUnderWay.begin(), copiesUnderWay.end(),
                       [&file](const std::shared_ptr<PendingCopy>& pending) { return pending->copy == file; });
}

Result NRController::AnnounceIdeaCopy(const std::string* json)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    std::string text;
    if (json != nullptr)
        text = *json;
    else
    {
        if (!HasIdea())
            return kResult_NotFound;
        const Result exported = document->GetIdea()->GetAttributes().ToJson(text, true);
        if (exported != kResult_Success)
            return exported;
    }
    const juce::var parsed = ParseObject(text);
    const juce::Uuid uuid = UuidOf(parsed);
    SetPendingInList(serviceClient.load(), uuid, true);
    if (!uuid.isNull())
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        pendingUploads.insert(uuid);
    }
    if (json == nullptr)
        (void)renderPreview();
    auto* database = GetIdeaDatabase();
    return database != nullptr ? database->AddOrUpdateFromJson(parsed) : kResult_Interface;
}

Result NRController::DuplicateIdea(const std::string& sourcePath, std::string& targetPath)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    // The copy is made from the files: a write of this idea's document under way (and the cache file that
    // follows it, which tells the open idea from the others) lands first. The saves of other ideas write other
    // files: a disk that holds one of them up does not hold up this copy.
    if (saves->IsSaving(ToFile(sourcePath)) && !WaitForSaves(kRemoveWaitForSaveMs) &&
        saves->IsSaving(ToFile(sourcePath)))
    {
        dbg_message("ERROR: NRController::DuplicateIdea -- the last save of " + sourcePath +
                    " is still being written: no copy made");
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea Still Saving",
                             "No copy of the idea could be made yet: its last save is still being written to the "
                             "disk, which is slow to answer. Nothing was copied and the idea is unchanged; try again "
                             "once the save has ended.",
                             [](int) {});
        return kResult_Busy;
    }
    juce::Uuid open;
    if (GetIdeaUuid(open) == kResult_Success)
    {
        juce::var cached;
        const std::string jsonName = IdeaFileBaseName(sourcePath) + ".json";
        if (ReadIdeasCacheJson(jsonName, cached) == kResult_Success && cached.isObject() && UuidOf(cached) == open)
        {
            // The open idea is the one to copy: the copy replaces it as the open idea, reloaded from disk, so
            // its audio is copied before that on this thread. Its changes are written to it first (a save job):
            // the original keeps them, and the copy has them too.
            if (IsModified())
                (void)SaveModel();
            const Result saved = SaveIdeaCopy(targetPath, false);
            if (saved != kResult_Success)
                return saved;
            ideaLocks.Track(open, false);
            juce::Uuid copy;
            (void)GetIdeaUuid(copy);
            (void)CloseModel();
            return CreateOrLoadModel(targetPath, true, copy, false);
        }
    }

    juce::File copy;
    Result duplicated;
    {
        // The copy is read into a document of its own that nothing plays, and its files are copied: no engine
        // mutex is held meanwhile, so playback never waits for the disk.
        const UnheardBuild unheard;
        duplicated = NRDocument::DuplicateIdeaFile(this, sourcePath, copy);
    }
    if (duplicated != kResult_Success)
        return duplicated;
    targetPath = copy.getFullPathName().toStdString();

    juce::var json;
    const std::string copyJsonName = copy.getFileNameWithoutExtension().toStdString() + ".json";
    if (ReadIdeasCacheJson(copyJsonName, json) == kResult_Success && json.isObject())
    {
        const juce::Uuid uuid = UuidOf(json);
        SetPendingInList(serviceClient.load(), uuid, true);
        if (!uuid.isNull())
        {
            const std::lock_guard<std::mutex> lock(pendingMutex);
            pendingUploads.insert(uuid);
        }
        if (auto* database = GetIdeaDatabase())
            (void)database->AddOrUpdateFromJson(json);
    }
    return kResult_Success;
}

bool NRController::IsIdeaSafeInCloud(const juce::Uuid& idea, const IdeaInfo& info)
{
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        if (pendingUploads.count(idea) != 0)
            return false;
    }
    if (IsPendingInList(serviceClient.load(), idea))
        return false;
    if (cloud != nullptr && cloud->IsIdeaSyncing(idea))
        return false;
    if (IsOpenIdea(idea) && IsModified())
        return false;
    if (!CacheFolder().isDirectory())
        return true;
    // A record whose file name is not its own uuid's document is treated as unsynced: it gets the warning.
    if (!IsSafeIdeaRecord(info))
        return false;
    juce::var state;
    if (ReadIdeasCacheJson(info.uuid + "_cloud.json", state) != kResult_Success)
        return false;
    const int webState = int(state.getProperty("WebApiIdeaState", 0));
    return webState == 0 || webState == 4;
}

Result NRController::DeleteIdeaWithPrompt(const juce::Uuid& idea, bool deviceOnly, bool async)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    auto* database = GetIdeaDatabase();
    if (database == nullptr)
        return kResult_Interface;

    std::vector<IdeaInfo> rows;
    DeletePrompt prompt;
    if (idea.isNull())
    {
        const Result listed = database->GetIdeas(rows, kSortOrder_ModifiedDescending, "");
        if (listed != kResult_Success)
            return listed;
        prompt = DeleteAllIdeasPrompt(deviceOnly);
    }
    else
    {
        IdeaInfo info;
        const Result found = database->GetIdeaByUuid(UuidToHex(idea), info);
        if (found != kResult_Success)
            return found;
        prompt = DeleteIdeaPrompt(deviceOnly, IsIdeaSafeInCloud(idea, info));
        rows.push_back(info);
    }

    // The answer comes on the message thread; a controller destroyed meanwhile deletes nothing.
    (void)ShowMessageBox(kBoxButtons_YesNo, kBoxIcon_Warning, prompt.title, prompt.text,
                         [l = link, idea, deviceOnly, async, rows](int answer)
                         {
                             if (answer != 0)
                                 l.Call([idea, deviceOnly, async, rows](NRController& c)
                                        { (void)c.DeleteIdea(idea, deviceOnly, async, rows); });
                         });
    return kResult_Success;
}

Result NRController::DeleteIdea(const juce::Uuid& idea, bool deviceOnly, bool async, const std::vector<IdeaInfo>& rows)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (idea.isNull())
        Config().SetLastSyncTimeMs(0); // the next sync asks the cloud for everything

    if (IsOpenIdea(idea))
    {
        // Not modified any more: the save on closing skips what a modified idea would trigger.
        if (document != nullptr)
            document->setChangedFlag(false);
        if (auto* v = relay.View())
            v->ModelClosed();
        SetModel(nullptr);
    }
    ideaLocks.Track(idea, false);

    if (deviceOnly)
        return FinishDeleteIdea(idea, true, kResult_Success, rows);
    if (cloud == nullptr)
        return kResult_Error;
    // The service is asked by a job; the files go on the message thread once it answered.
    auto* client = cloud.get();
    const bool started = jobs->Start(
        [this, client, idea, async, rows]
        {
            const Result deleted = client->DeleteIdeaOnCloud(idea, async);
            link.Post([idea, deleted, rows](NRController& c) { (void)c.FinishDeleteIdea(idea, false, deleted, rows); });
        });
    return started ? kResult_Success : kResult_State;
}

Result NRController::FinishDeleteIdea(const juce::Uuid& idea, bool deviceOnly, Result deleted,
                                      const std::vector<IdeaInfo>& rows)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    const juce::File cache = CacheFolder();
    if (!deviceOnly)
    {
        if (deleted != kResult_Success && deleted != kResult_State)
        {
            // The cloud copy remains, so the local one stays too: nothing is lost, and the user knows why.
            dbg_message("ERROR: NRController::DeleteIdea -- cloud deletion failed (" + std::to_string(deleted) +
                        "), nothing deleted on this device");
            (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Unable to delete idea",
                                 idea.isNull() ? "The ideas could not be deleted from the cloud. They have been kept "
                                                 "on this device; please try again later."
                                               : "The idea could not be deleted from the cloud. It has been kept on "
                                                 "this device; please try again later.",
                                 [](int) {});
            return deleted;
        }
        if (cache.isDirectory())
            for (const auto& row : rows)
                if (IsSafeIdeaRecord(row))
                    (void)cache.getChildFile(juce::String(row.uuid) + "_cloud.json").deleteFile();
    }

    auto* database = GetIdeaDatabase();
    int stillSaving = 0;
    for (const auto& row : rows)
    {
        const juce::Uuid rowUuid(juce::String(row.uuid));
        const Result removed = RemoveLocalIdea(rowUuid);
        stillSaving += removed == kResult_Busy ? 1 : 0;
        if (removed != kResult_Success)
            continue; // the library row stays with whatever could not be deleted
        const bool inCloud =
            IsSafeIdeaRecord(row) && cache.getChildFile(juce::String(row.uuid) + "_cloud.json").existsAsFile();
        const bool rowGoes = !deviceOnly || (cache.isDirectory() && !inCloud);
        if (rowGoes && database != nullptr)
            (void)database->DeleteIdeaByUuid(row.uuid);
        if (deviceOnly && inCloud)
            relay.Call([rowUuid](IMainView& v) { v.IdeaSaved(rowUuid); }); // the tile shows a cloud idea now
    }
    if (stillSaving > 0)
        (void)ShowMessageBox(
            kBoxButtons_Ok, kBoxIcon_Warning, "Idea Still Saving",
            std::string(stillSaving == 1 ? "An idea was" : std::to_string(stillSaving) + " ideas were") +
                " not deleted from this device: " + (stillSaving == 1 ? "its" : "their") +
                " last save is still being written to the disk, which is slow to answer. Delete " +
                (stillSaving == 1 ? "it" : "them") + " again once the save has ended.",
            [](int) {});

    RunOnMessageThread(
        [](NRController& c)
        {
            auto* v = c.relay.View();
            if (v == nullptr)
                return;
            if (auto* space = v->GetIdeaSpace())
                space->RefreshIdeas(1);
            if (v->GetDisplayMode() == kDisplayMode_Idea)
                c.SetDisplayMode(kDisplayMode_IdeaSpace);
        });
    return kResult_Success;
}

Result NRController::RemoveLocalIdea(const juce::Uuid& idea)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    // Whatever idea is open is saved and closed first, also when it is not the one removed, and no write of a
    // document is left under way in a folder about to go.
    SetModel(nullptr);
    // A write of this idea's document under way lands before its folder goes; one the disk still holds after the
    // wait keeps the idea (the user is told by the caller). The saves of other ideas write other folders: a disk
    // that holds one of them up does not hold up this removal.
    if (saves->IsSaving(idea) && !WaitForSaves(kRemoveWaitForSaveMs) && saves->IsSaving(idea))
    {
        dbg_message("ERROR: NRController::RemoveLocalIdea -- the last save of idea " +
                    idea.toDashedString().toStdString() + " is still being written: not deleted");
        return kResult_Busy;
    }
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        pendingUploads.erase(idea);
    }
    SetPendingInList(serviceClient.load(), idea, false);

    auto* database = GetIdeaDatabase();
    if (database == nullptr)
        return kResult_Interface;
    IdeaInfo info;
    const Result found = database->GetIdeaByUuid(UuidToHex(idea), info);
    if (found != kResult_Success)
        return found;

    // The folder to delete comes from the library record: only "<uuid>.nr" of the record's own uuid names
    // a folder, and that folder lies directly in the ideas root.
    const juce::File folder = IdeaFolderOfRecord(info, IdeasRoot());
    if (folder == juce::File())
    {
        dbg_message("ERROR: NRController::RemoveLocalIdea -- refusing the file name \"" + info.filename +
                    "\" of idea " + info.uuid);
        return kResult_Param;
    }
    if (folder.exists() && !folder.deleteRecursively(false))
    {
        dbg_message("ERROR: NRController::RemoveLocalIdea -- could not delete " +
                    folder.getFullPathName().toStdString());
        return kResult_NotWriteable;
    }
    const juce::File cache = CacheFolder();
    if (cache.isDirectory())
    {
        const auto json = cache.getChildFile(juce::String(info.uuid) + ".json");
        if (json.existsAsFile())
            (void)json.deleteFile();
    }
    return kResult_Success;
}

} // namespace nr
