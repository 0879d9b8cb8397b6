#include "controller/ControllerFiles.h"
#include "controller/NRController.h"
#include "controller/SaveQueue.h"

#include "cloud/CloudSync.h"

#include "engine/AudioRecorderSource.h"
#include "engine/DeviceManager.h"
#include "engine/Engine.h"
#include "engine/TakeJournal.h"
#include "engine/UnheardBuild.h"
#include "engine/clips/AudioClip.h"
#include "engine/clips/PeakFile.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/json/JsonReader.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/IProcessorPin.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/DamagedTakes.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <optional>

namespace nr
{

namespace
{

/** How long opening an idea waits for a save of its file that is still being written (a small document). */
constexpr int kLoadWaitForSaveMs = 10000;

std::unique_ptr<NRDocument> MakeDocument()
{
    return std::make_unique<NRDocument>(".nr", "*.nr", "Open Idea", "Save Idea", "Norvane", "1.0.1");
}

/** A file for a path that may be relative or empty (juce::File wants absolute paths). */
/** The empty file named exactly as the idea in folder, unless something of that name is there. Names that are
    not one plain file name get none, so an idea name from a document or the web service never reaches outside
    the folder. */
void MakeNameMarkerFile(const juce::File& folder, const std::string& name)
{
    const auto text = nr::ToJuceString(name);
    if (text.isEmpty() || text == "." || text == ".." || text.containsAnyOf("/\\") || text.containsChar(0))
        return;
    const auto marker = folder.getChildFile(text);
    if (marker.getParentDirectory() != folder || marker.exists())
        return;
    if (!marker.create())
        dbg_message("NRController -- could not create the name marker file " + marker.getFullPathName().toStdString());
}

/** True while the idea's recorder feeds a track. */
bool RecorderConnected(Idea& idea)
{
    IProcessorPin* pin = nullptr;
    auto* recorder = idea.GetRecordingSource();
    return recorder != nullptr && recorder->GetPin(pin, false, 0) == kResult_Success && pin != nullptr &&
           pin->IsAttached();
}

} // namespace

Result NRController::GetIdeaUuid(juce::Uuid& out)
{
    if (OnMessageThread())
    {
        if (!HasIdea())
            return kResult_NotFound;
        out = document->GetIdea()->GetAttributes().GetUUID();
        return kResult_Success;
    }
    const std::lock_guard<std::mutex> lock(openValuesMutex);
    if (!openValues.open)
        return kResult_NotFound;
    out = openValues.uuid;
    return kResult_Success;
}

Result NRController::GetIdeaName(std::string& out)
{
    if (OnMessageThread())
    {
        if (!HasIdea())
            return kResult_NotFound;
        out = document->GetIdea()->GetAttributes().GetName();
        return kResult_Success;
    }
    const std::lock_guard<std::mutex> lock(openValuesMutex);
    if (!openValues.open)
        return kResult_NotFound;
    out = openValues.name;
    return kResult_Success;
}

Result NRController::GetIdeaAttributes(IIdeaAttributes*& out)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return kResult_NotFound;
    out = &document->GetIdea()->GetAttributes();
    return kResult_Success;
}

Result NRController::GetIdeaJson(std::string& out)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return kResult_NotFound;
    return document->GetIdea()->GetAttributes().ToJson(out, true);
}

bool NRController::IsOpenIdea(const juce::Uuid& idea)
{
    juce::Uuid open;
    if (GetIdeaUuid(open) != kResult_Success)
        return false;
    return idea.isNull() || idea == open;
}

bool NRController::IsIdeaSyncPending(const juce::Uuid& idea)
{
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        if (idea.isNull() ? !pendingUploads.empty() : pendingUploads.count(idea) != 0)
            return true;
    }
    auto* client = cloudInterface.load();
    if (client == nullptr)
        return false;
    if (auto* sync = serviceClient.load(); sync != nullptr && !idea.isNull() && sync->isIdeaPending(idea))
        return true;
    return client->IsIdeaSyncing(idea);
}

void NRController::MarkModified()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (HasIdea())
        SetModified(true);
}

NRController::LoadedDocument NRController::LoadDocumentFile(const std::string& path)
{
    LoadedDocument loaded;
    loaded.file = ToFile(path);
    // Nobody hears this document, and it is nobody's open idea until OpenLoadedDocument: its graph, tracks and
    // clips are built without the engine's mutex, on whatever thread reads it.
    const UnheardBuild unheard;
    auto newDocument = MakeDocument();
    newDocument->SetController(this);
    newDocument->CreateIdea(path);
    const auto read = newDocument->loadFrom(loaded.file, false, false);
    if (read.failed())
    {
        loaded.error = read.getErrorMessage().toStdString();
        // Read but not a whole document (cut short, overwritten): damaged, rather than out of reach.
        loaded.damaged = juce::FileInputStream(loaded.file).openedOk();
        return loaded;
    }
    auto& attributes = newDocument->GetIdea()->GetAttributes();
    MakeNameMarkerFile(loaded.file.getParentDirectory(), attributes.GetName());
    attributes.SetTimesOpened(attributes.GetTimesOpened() + 1);
    loaded.document = std::move(newDocument);
    return loaded;
}

Result NRController::OpenLoadedDocument(LoadedDocument loaded, const juce::Uuid& idea, bool allowSync)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (loaded.document == nullptr)
    {
        std::string text = loaded.error + "\n" + loaded.file.getFullPathName().toStdString();
        // A damaged document is set aside, as a damaged library is, so that it is not met again at every start;
        // the idea's audio files stay where they are.
        const juce::File kept =
            loaded.file.getSiblingFile(loaded.file.getFileName() + ".damaged").getNonexistentSibling(false);
        if (loaded.damaged && loaded.file.moveFileTo(kept))
        {
            dbg_message("ERROR: NRController -- the idea document " + loaded.file.getFullPathName().toStdString() +
                        " is damaged; set aside as " + kept.getFileName().toStdString());
            text = "The idea's document is damaged and could not be read. It was kept as " +
                   kept.getFullPathName().toStdString() + "; the idea's recordings stay in " +
                   loaded.file.getSiblingFile("Audio").getFullPathName().toStdString() + ".";
            ForgetIdeaOfDamagedDocument(loaded.file);
        }
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Unable to open idea", text, [](int) {});
        SetModel(nullptr);
        ShowDisplayMode(kDisplayMode_IdeaSpace); // the start-up's reopening comes here too: no choice of the user
        return kResult_Error;
    }
    // A save killed before its rename left its temporary file. The opening holds the idea's lock, so no other
    // process saves it; a save of this process that still writes it keeps its file, which it renames.
    const juce::Uuid opened = loaded.document->GetIdea()->GetAttributes().GetUUID();
    if (!IdeaLocks::IsBeingWritten(opened) && !IdeaLocks::IsBeingWritten(idea))
        NRDocument::RemoveStaleSaveFiles(loaded.file);
    if (engine != nullptr)
        (void)engine->GetTransport()->Stop();
    // Before anyone hears it: a take that does not read whole is set aside, and what of it decodes kept.
    const auto damagedTakes =
        engine != nullptr ? SetAsideDamagedTakes(*loaded.document->GetIdea(), *engine) : std::vector<DamagedTake>{};
    const juce::File audioFolder = ToFile(loaded.document->GetIdea()->GetAudioFolder());
    SetModel(std::move(loaded.document));
    if (!damagedTakes.empty())
        TellDamagedTakes(damagedTakes, audioFolder);
    const Result attached = AttachModel();
    // Takes left by a crash are recovered now: the audio keeps playing while their files are read.
    RecoverOrphanedTakesOfOpenIdea();
    RemoveUnfinishedConversionsOfOpenIdea();
    RemoveUnnamedFilesOfOpenIdea();
    if (allowSync && cloud != nullptr && cloud->IsAutoSyncEnabled())
        StartCloudVersionCheck(idea);
    return attached;
}

void NRController::ForgetIdeaOfDamagedDocument(const juce::File& document)
{
    // Listed from its cache file, which stands for a document that is gone: the file goes, and so does the
    // library row, unless the cloud holds the idea, whose tile then offers the cloud's.
    const juce::String hex = document.getFileNameWithoutExtension();
    if (hex.length() != 32 || !hex.containsOnly("0123456789abcdef"))
        return;
    const juce::File cache = ToFile(Config().GetIdeasCacheFolder());
    (void)cache.getChildFile(hex + ".json").deleteFile();
    if (cache.getChildFile(hex + "_cloud.json").existsAsFile())
        relay.Call([idea = juce::Uuid(hex)](IMainView& v) { v.IdeaSaved(idea); });
    else if (auto* database = GetIdeaDatabase())
        (void)database->DeleteIdeaByUuid(hex.toStdString());
}

void NRController::TellDamagedTakes(const std::vector<DamagedTake>& takes, const juce::File& folder)
{
    std::string text =
        takes.size() == 1 ? "A recording of this idea is damaged:" : "Recordings of this idea are damaged:";
    for (const auto& take : takes)
    {
        text += "\n\"" + take.name.toStdString() + "\" ";
        if (take.keptSamples <= 0)
            text += "could not be read at all, so its clip plays nothing.";
        else
            text += "ends early: the " +
                    juce::String(double(take.keptSamples) / std::max(1.0, take.sampleRate), 1).toStdString() +
                    " s that could be read were kept.";
    }
    text += "\nThe damaged " + std::string(takes.size() == 1 ? "file was" : "files were") + " kept in " +
            folder.getFullPathName().toStdString() + " as ";
    for (size_t i = 0; i < takes.size(); ++i)
        text += (i == 0 ? "\"" : ", \"") + takes[i].keptAs.getFileName().toStdString() + "\"";
    text += ".";
    (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Recording Damaged", text, [](int) {});
}

Result NRController::CreateOrLoadModel(const std::string& path, bool loading, const juce::Uuid& idea, bool allowSync)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    dbg_message(std::string("NRController::CreateOrLoadModel (loading=") + (loading ? "1" : "0") + ") -- " + path);
    if (loading && path.empty())
        return kResult_Error;
    if (engine != nullptr)
        (void)engine->GetTransport()->Stop();

    // A save of this very idea still being written lands first: the read must see it (a new idea's first
    // write makes the file). The saves of other ideas write other files: a disk that holds one of them up does
    // not hold up the opening of another idea.
    if (loading && (idea.isNull() || saves->IsSaving(idea)) && !WaitForSaves(kLoadWaitForSaveMs))
        dbg_message("ERROR: NRController::CreateOrLoadModel -- a save is still being written; " + path + " may be old");
    // This controller's own save of the idea (made as it was closed) still being written: its file is old, and
    // what the save names (an import, a take) would look left over. The user opens it again once it has ended.
    if (loading && !idea.isNull() && !IsOpenIdea(idea) && saves->IsSaving(idea))
    {
        dbg_message("ERROR: NRController::CreateOrLoadModel -- the last save of " + path +
                    " is still being written: not opened");
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea Still Saving",
                             "The idea cannot be opened yet: its last save is still being written to the disk, which "
                             "is slow to answer. Nothing of the idea was removed; open it again once the save has "
                             "ended.",
                             [](int) {});
        return kResult_Busy;
    }
    const juce::File file = ToFile(path);
    const bool local = loading && file.existsAsFile();
    if (loading && !local && Config().GetApiSessionKey().empty())
    {
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Login Required",
                             "You must log in to your Norvane account in order to load ideas from the cloud.", nullptr);
        RunOnMessageThread([](NRController& c) { c.SetDisplayMode(kDisplayMode_Account); });
    }
    // Two plug-in instances never edit one idea; this controller may reload its own open idea (after a download).
    if (IsPlugin() && loading && ideaLocks.IsOpenElsewhere(idea))
        return kResult_Duplicate;
    // Nor do two processes, program or plug-in: the idea's lock between processes is taken before the file is
    // read, SetModel keeps it for the idea it opens, and an opening that ends otherwise lets go of it.
    if (loading && !ideaLocks.Claim(idea))
    {
        dbg_message("NRController::CreateOrLoadModel -- the idea " + idea.toDashedString().toStdString() +
                    " is open in another Norvane process, or a save or job of another instance still writes it: "
                    "not opened here");
        return kResult_Duplicate;
    }
    struct ClaimEnd
    {
        NRController& controller;
        ~ClaimEnd() { controller.ideaLocks.LetGoOfClaim(); }
    } claimEnd{*this};

    if (local && IsCopyUnderWay(file))
    {
        // A copy left before its audio was in place: it opens once its audio is all there.
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Information, "Copy Not Ready",
                             "The audio of this copy is still being copied. Please open it again in a moment.",
                             [](int) {});
        return kResult_State;
    }
    if (local)
        return OpenLoadedDocument(LoadDocumentFile(path), idea, allowSync);

    // Made before the engine hears it: its graph, tracks and clips are edited without the engine's mutex (only
    // the engine's own transport, which the blocks read, is set under it), which SetModel's swap takes.
    std::optional<UnheardBuild> unheard(std::in_place);
    auto newDocument = MakeDocument();
    newDocument->SetController(this);
    newDocument->CreateIdea(path);
    // Naming the new document's file marks it changed; nothing of a new idea was changed by the user yet.
    if (!loading)
        newDocument->setChangedFlag(false);
    if (loading)
    {
        // Without a session key the service lists no idea: nothing is asked.
        if (cloud == nullptr || Config().GetApiSessionKey().empty())
        {
            ShowCloudIdeaUnavailable();
            return kResult_Error;
        }
        // A placeholder stands for the idea at once; a job asks the service for it and starts its download,
        // which fills the placeholder (or, failing, closes it).
        if (auto* v = relay.View())
            v->ShowCloudSyncWait(true);
        auto& attributes = newDocument->GetIdea()->GetAttributes();
        attributes.SetUUID(idea);
        attributes.SetModificationTime(0);
        attributes.SetTimesOpened(attributes.GetTimesOpened() + 1);
    }
    unheard.reset();

    SetModel(std::move(newDocument));
    if (!loading)
        return kResult_Success;
    ideaLocks.Track(idea, false);
    const Result attached = AttachModel();
    StartCloudIdeaFetch(idea);
    return attached;
}

void NRController::ShowCloudIdeaUnavailable()
{
    (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Cloud Sync",
                         "Unable to access this idea from the cloud. Device may be offline or idea is not "
                         "completely uploaded yet.",
                         [](int) {});
}

void NRController::StartCloudIdeaFetch(const juce::Uuid& idea)
{
    auto* client = cloud.get();
    (void)jobs->Start(
        [this, client, idea]
        {
            Result r = kResult_NotReadable;
            if (!client->GetCloudIdeaState(idea, nullptr))
                ShowCloudIdeaUnavailable();
            else if (!jobs->ShouldStop())
                r = client->SyncIdeasWithChecks(idea, true, 0, true);
            if (r == kResult_Success || r == kResult_Duplicate)
                return;
            dbg_message("NRController: Could not load missing idea!");
            link.Post([idea](NRController& c) { c.DropCloudPlaceholder(idea); });
        });
}

void NRController::StartCloudVersionCheck(const juce::Uuid& idea)
{
    auto* client = cloud.get();
    const std::int64_t since = Config().GetLastSyncTimeMs();
    (void)jobs->Start(
        [this, client, idea, since]
        {
            std::set<std::string> changed;
            (void)client->GetCloudIdeaUuids(since, changed);
            if (changed.count(idea.toString().toStdString()) == 0 || jobs->ShouldStop() ||
                !client->GetCloudIdeaState(idea, nullptr) || jobs->ShouldStop())
                return;
            // Posted before the sync starts, so the placeholder is in place before the download's first message.
            link.Post([idea](NRController& c) { c.AwaitCloudVersion(idea); });
            (void)client->SyncIdeasWithCloud(idea, true, true, since);
        });
}

void NRController::AwaitCloudVersion(const juce::Uuid& idea)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    // Modified meanwhile: the idea stays open, and the download keeps the changes as a copy.
    if (!IsOpenIdea(idea) || idea.isNull() || IsModified())
        return;
    const std::string path = GetDocumentPath();
    auto placeholder = MakeDocument();
    placeholder->SetController(this);
    placeholder->CreateIdea(path);
    placeholder->setChangedFlag(false);
    auto& attributes = placeholder->GetIdea()->GetAttributes();
    attributes.SetUUID(idea);
    attributes.SetModificationTime(0); // older than any download: the finished sync reloads it
    SetModel(std::move(placeholder));
    (void)AttachModel();
    if (auto* v = relay.View())
        v->ShowCloudSyncWait(true);
}

void NRController::DropCloudPlaceholder(const juce::Uuid& idea)
{
    if (auto* v = relay.View())
        v->ShowCloudSyncWait(false);
    if (!IsOpenIdea(idea) || idea.isNull() || GetTrackCount() != 0)
        return;
    (void)CloseModel();
    SetDisplayMode(kDisplayMode_IdeaSpace);
}

Result NRController::NewIdea(bool addTracks)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!started.load())
        return kResult_State;
    const Result created = CreateOrLoadModel("", false, juce::Uuid::null(), true);
    if (created != kResult_Success)
        return created;
    if (addTracks)
    {
        if (!HasIdea())
            return kResult_Error;
        for (int i = 0; i < Idea::kMaxTracks; ++i)
        {
            int index = -1;
            if (document->GetIdea()->AddTrack(index) == kResult_Success)
                SetModified(true);
        }
    }
    juce::Uuid uuid = juce::Uuid::null();
    (void)GetIdeaUuid(uuid);
    // The upload starts once the document is on the disk.
    (void)SaveDocumentTo(ToFile(GetDocumentPath()), true,
                         [uuid](NRController& c, bool written)
                         {
                             bool pending;
                             {
                                 const std::lock_guard<std::mutex> lock(c.pendingMutex);
                                 pending = c.pendingUploads.count(uuid) != 0;
                             }
                             if (written && pending && c.cloud != nullptr && c.cloud->IsAutoSyncEnabled() &&
                                 c.cloud->SyncIdeasWithCloud(uuid, true, true, 0) == kResult_Success)
                             {
                                 const std::lock_guard<std::mutex> lock(c.pendingMutex);
                                 c.pendingUploads.erase(uuid);
                             }
                         });
    return AttachModel();
}

Result NRController::AttachModel()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (auto* v = relay.View())
        v->ModelLoaded();
    if (engine != nullptr)
        (void)engine->GetTransport()->AddListener(this);
    // Opening connects the recorder before the idea is heard; an idea given tracks after that connects it here.
    if (HasIdea() && !RecorderConnected(*document->GetIdea()))
    {
        const int recordingTrack = document->GetIdea()->lastSelectedTrack;
        if (auto* track = GoodTrack(recordingTrack))
            (void)track->ConnectRecorder();
    }
    (void)UpdateIdeaDuration();
    SetInputEcho(Config().GetInputEcho());
    if (document != nullptr)
        SetModified(false);
    return kResult_Success;
}

Result NRController::CloseModel()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (auto* v = relay.View())
        v->ModelClosed();
    SetModel(nullptr);
    return kResult_Success;
}

Result NRController::SaveModel()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (document == nullptr)
        return kResult_Error;
    return SaveModel(GetDocumentPath());
}

Result NRController::SaveModel(const std::string& path)
{
    return SaveDocumentTo(ToFile(path), true, nullptr);
}

Result NRController::SaveDocumentTo(const juce::File& file, bool countAsSave,
                                    std::function<void(NRController&, bool)> after)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (document == nullptr || !HasIdea() || file == juce::File())
        return kResult_Error;

    auto& attributes = document->GetIdea()->GetAttributes();
    auto save = std::make_shared<PendingSave>();
    save->uuid = attributes.GetUUID();
    save->file = file;
    if (after)
        save->after = [this, after = std::move(after)](bool written) { after(*this, written); };
    // A copy's first write only puts the copy on the disk: the caller announces it.
    save->modified = countAsSave && document->hasChangedSinceSaved();
    const juce::File canonical = juce::File(Config().GetIdeasRoot()).getChildFile(file.getFileNameWithoutExtension());
    save->inFolder = file.getParentDirectory().getFullPathName() == canonical.getFullPathName();
    const std::string uuidText = save->uuid.toString().toStdString();

    if (save->modified)
    {
        dbg_message("NRController::SaveModel " + file.getFullPathName().toStdString() +
                    " ----- Idea UUID: " + uuidText);
        attributes.SetTimesSaved(attributes.GetTimesSaved() + 1);
        if (!IsPlugin() && DeviceOpened())
        {
            auto* devices = DeviceManager::GetInstance();
            attributes.SetRecordDevice(devices->GetSelectedAudioDevice(true));
            attributes.SetPlaybackDevice(devices->GetSelectedAudioDevice(false));
        }
        const juce::File audioFolder = file.getSiblingFile("Audio");
        (void)audioFolder.createDirectory();
        const juce::File preview =
            audioFolder.getChildFile(file.getFileNameWithoutExtension() + juce::String(Config().GetRenderExtension()));
        if (preview.existsAsFile())
            (void)preview.deleteFile();

        // Saving waits for no sync and asks the service nothing: the idea goes on the pending-sync list, and
        // the next sync uploads it. Should the cloud have a newer version by then, that sync keeps these
        // changes as a copy under a new identity before the cloud's version comes down.
        if (save->inFolder)
            if (auto* client = serviceClient.load())
                (void)client->setIdeaPending(save->uuid, true);
    }

    // Only a changed document is written; an unchanged idea in its idea folder that is not on disk yet (a new
    // idea) is written all the same, so the last idea always names a file. The idea is gathered here, on the
    // thread that owns it, and the write job gets the bytes.
    save->write = !countAsSave || save->modified || (save->inFolder && !file.existsAsFile());
    if (save->write)
    {
        if (document->TakeSnapshot(file, save->snapshot) != kResult_Success)
        {
            dbg_message("ERROR: NRController::SaveModel -- the idea could not be gathered for " +
                        file.getFullPathName().toStdString());
            (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Unable to save idea",
                                 "Error: Unable to save idea!\n" + file.getFullPathName().toStdString(), [](int) {});
            return kResult_Error;
        }
        if (save->inFolder && save->modified)
            (void)attributes.ToJson(save->rowJson, true);
        // A take the written document names needs no recovery: its journal goes once the document is in place.
        if (save->inFolder)
        {
            const juce::File audio = file.getSiblingFile("Audio");
            Idea* idea = document->GetIdea();
            for (int t = 0; t < idea->GetNumTracks(); ++t)
                if (Track* track = idea->GetTrack(t))
                    for (const auto& name : track->GetClipFileNames())
                        save->journals.push_back(TakeJournal::For(audio.getChildFile(ToJuceString(name))));
        }
    }
    if (document->getFile() != file)
        document->setFile(file);
    // What was gathered is what the file gets: from now on only later changes make the idea modified. A write
    // that fails marks it modified again.
    SetModified(false);

    saves->Add(save);
    return kResult_Success;
}

void NRController::RecordWrittenSave(PendingSave& save)
{
    if (save.inFolder && save.modified)
    {
        // The library's row is written here too, with the file's time: its commit syncs the library file,
        // which the message thread must not wait for. The library tells its listeners on their threads.
        auto parsed = json::ParseOrVoid(save.rowJson);
        if (auto* object = parsed.getDynamicObject())
        {
            object->setProperty("ModificationTimeMs", static_cast<juce::int64>(save.modificationTime));
            if (auto* database = GetIdeaDatabase())
                (void)database->AddOrUpdateFromJson(parsed);
        }
        // Waiting for upload from the moment it is on the disk: the next sync (an idle run's, which waits for
        // the writes) finds it there.
        const std::lock_guard<std::mutex> lock(pendingMutex);
        pendingUploads.insert(save.uuid);
    }
}

void NRController::CompleteSave(PendingSave& save)
{
    // Still the open idea under the same file: the idea learns what became of its save.
    const bool stillOpen =
        HasIdea() && document->GetIdea()->GetAttributes().GetUUID() == save.uuid && document->getFile() == save.file;
    if (save.write && save.written.failed())
    {
        const std::string path = save.file.getFullPathName().toStdString();
        dbg_message("ERROR: NRController::SaveModel -- " + save.written.getErrorMessage().toStdString() + " " + path);
        if (stillOpen)
            SetModified(true);
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Unable to save idea",
                             save.written.getErrorMessage().toStdString() + "\n" + path, [](int) {});
        return;
    }
    if (save.write)
        DeleteUnnamedClipFiles(save, stillOpen);
    if (save.write && save.inFolder && stillOpen)
    {
        auto& attributes = document->GetIdea()->GetAttributes();
        attributes.SetModificationTime(save.modificationTime);
        // Renamed while this save was written: the write put back the marker of the name it saved.
        if (save.snapshot.ideaName != attributes.GetName())
            RemoveNameMarker(save.file.getParentDirectory(), save.file, save.snapshot.ideaName);
    }
    if (!save.inFolder)
        return;
    if (Config().IsOpen())
    {
        Config().SetLastIdeaPath(save.file.getFullPathName().toStdString());
        Config().SetLastIdeaUuid(save.uuid);
        Config().Save();
    }
}

void NRController::DeleteUnnamedClipFiles(const PendingSave& save, bool stillOpen)
{
    const auto& unnamed = save.snapshot.unnamedClipFiles;
    if (unnamed.empty())
        return;
    const std::set<std::string> files(unnamed.begin(), unnamed.end());
    if (stillOpen)
    {
        auto* idea = document->GetIdea();
        for (int t = 0; t < idea->GetNumTracks(); ++t)
            (void)idea->GetTrack(t)->GetClips().DropDeletedClips(files); // freed here: their readers let go
    }
    // Only the saved document's own audio: a copy's first save leaves the original's files to the original. A
    // copy whose audio is still being copied plays the original's files: what it left out goes from its own
    // folder by name, now or once its audio is in place.
    const juce::File audio = save.file.getSiblingFile("Audio");
    std::set<std::string> own;
    for (const auto& path : files)
        if (const juce::File file = audio.getChildFile(ToFile(path).getFileName()); file.existsAsFile())
            own.insert(file.getFullPathName().toStdString());
    clipFiles.Delete(own, audio);
    NoteFilesLeftOutOfCopy(save.file, files);
}

std::set<std::string> NRController::PlayedClipFiles()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    std::set<std::string> files;
    if (!HasIdea())
        return files;
    auto* idea = document->GetIdea();
    for (int t = 0; t < idea->GetNumTracks(); ++t)
    {
        auto& clips = idea->GetTrack(t)->GetClips();
        for (int i = 0; i < clips.GetNumAudioClips(); ++i)
            if (auto* clip = clips.GetAudioClip(i); !clip->IsDeleted())
                files.insert(clip->GetFile().getFullPathName().toStdString());
    }
    return files;
}

void NRController::SetModified(bool modified)
{
    // A change reported elsewhere (a parameter set off the message thread) is taken up there.
    if (!OnMessageThread())
    {
        link.Post([modified](NRController& c) { c.SetModified(modified); });
        return;
    }
    if (document == nullptr)
        return;
    if (modified && !LiesInIdeaFolder(*document))
        return;
    document->setChangedFlag(modified);
    (void)UpdateIdeaDuration();
    PublishOpenIdea();
    if (modified)
        WakeIdleTimer(); // the autosave's tick
    CallModelChangedListeners();
}

void NRController::ClipsChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (document != nullptr && LiesInIdeaFolder(*document))
        SetModified(true);
    else
        (void)UpdateIdeaDuration();
}

Result NRController::UpdateIdeaDuration()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea() || engine == nullptr || engine->GetTimeManager() == nullptr)
        return kResult_NotFound;
    auto* idea = document->GetIdea();
    std::int64_t end = 0;
    for (int i = 0; i < idea->GetNumTracks(); ++i)
        if (auto* track = idea->GetTrack(i))
            end = std::max(end, track->GetClips().GetEndSamples());
    const Time duration = engine->GetTimeManager()->ToSeconds(Time(end));
    idea->GetAttributes().SetDuration(duration);
    publishedSeconds = duration.float64();
    PublishIdea();

    if (auto* v = relay.View(); v != nullptr && v->HasController())
        v->UpdateTransportRange(duration.float64());
    return kResult_Success;
}

Time NRController::GetIdeaDuration()
{
    // Elsewhere (the plug-in's host synchronisation) the published copy: the idea is the message thread's.
    if (!OnMessageThread())
        return Time::Seconds(publishedSeconds.load());
    if (!HasIdea())
        return Time::Seconds(60.0);
    return document->GetIdea()->GetAttributes().GetDuration();
}

Result NRController::CreateModelFromAudio(const std::string& documentPath, const std::string& audioPath,
                                          const std::string& name)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    const Result created = CreateOrLoadModel(documentPath, false, juce::Uuid::null(), true);
    if (created != kResult_Success)
    {
        SetModel(nullptr);
        return created;
    }
    auto* idea = document->GetIdea();
    idea->GetAttributes().SetName(name);
    (void)idea->SetMasterPreset(kBlockType_Limiter, "Off");

    int index = -1;
    if (idea->AddTrack(index) == kResult_Success)
        SetModified(true);
    auto* track = idea->GetTrack(index);
    const int clip = track != nullptr ? track->AddAudioClip(audioPath, false, track->GetClips().GetEndSamples()) : -1;
    if (clip < 0)
    {
        SetModel(nullptr);
        return kResult_Error;
    }
    SetModified(true);
    (void)UpdateIdeaDuration();
    return AttachModel();
}

Result NRController::OpenAudioPreview(const std::string& audioPath, const std::string& name)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    const juce::File audio = ToFile(audioPath);
    if (!audio.existsAsFile())
        return kResult_NotFound;
    auto base = audio.getFileNameWithoutExtension();
    if (base.isEmpty() || base == "." || base == "..")
        base = "Preview";
    const juce::File folder = juce::File(Config().GetDataFolder(true)).getChildFile("Preview").getChildFile(base);
    const juce::File previewDocument = folder.getChildFile(base + ".nr");

    if (engine != nullptr)
        (void)engine->Finalize();
    SetModel(nullptr);
    if (folder.exists())
        (void)folder.deleteRecursively();
    const Result r = CreateModelFromAudio(previewDocument.getFullPathName().toStdString(), audioPath, name);
    SetModified(false);
    // The preview document is never written: its one clip plays the audio file where it lies.
    (void)folder.deleteRecursively();
    return r;
}

} // namespace nr
