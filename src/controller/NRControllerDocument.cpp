#include "controller/NRController.h"
#include "controller/ControllerFiles.h"

#include "cloud/CloudSync.h"

#include "engine/AudioRecorderSource.h"
#include "engine/DeviceManager.h"
#include "engine/Engine.h"
#include "engine/UnheardBuild.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ViewKinds.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/IProcessorPin.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"
#include "foundation/basics/JuceText.h"

#include <optional>

namespace nr
{

namespace
{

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
    const std::lock_guard<std::recursive_mutex> lock(documentMutex);
    if (!HasIdea())
        return kResult_NotFound;
    out = document->GetIdea()->GetAttributes().GetUUID();
    return kResult_Success;
}

Result NRController::GetIdeaName(std::string& out)
{
    const std::lock_guard<std::recursive_mutex> lock(documentMutex);
    if (!HasIdea())
        return kResult_NotFound;
    out = document->GetIdea()->GetAttributes().GetName();
    return kResult_Success;
}

Result NRController::GetIdeaAttributes(IIdeaAttributes*& out)
{
    if (!HasIdea())
        return kResult_NotFound;
    out = &document->GetIdea()->GetAttributes();
    return kResult_Success;
}

Result NRController::GetIdeaJson(std::string& out)
{
    if (!HasIdea())
        return kResult_NotFound;
    return document->GetIdea()->GetAttributes().ToJson(out, true);
}

bool NRController::IsOpenIdea(const juce::Uuid& idea)
{
    const std::lock_guard<std::recursive_mutex> lock(documentMutex);
    if (!HasIdea())
        return false;
    return idea.isNull() || idea == document->GetIdea()->GetAttributes().GetUUID();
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
    if (auto* sync = dynamic_cast<CloudSync*>(client); sync != nullptr && !idea.isNull() && sync->isIdeaPending(idea))
        return true;
    return client->IsIdeaSyncing(idea);
}

void NRController::MarkModified()
{
    if (HasIdea())
        SetModified(true);
}

Result NRController::CreateOrLoadModel(const std::string& path, bool loading, const juce::Uuid& idea,
                                       bool allowSync)
{
    dbg_message(std::string("NRController::CreateOrLoadModel (loading=") + (loading ? "1" : "0") + ") -- " + path);
    if (loading && path.empty())
        return kResult_Error;
    if (engine != nullptr)
        (void)engine->GetTransport()->Stop();

    const juce::File file = ToFile(path);
    const bool local = loading && file.existsAsFile();
    if (loading && !local && Config().GetApiSessionKey().empty())
    {
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Login Required",
                             "You must log in to your Norvane account in order to load ideas from the cloud.", nullptr);
        RunOnMessageThread([](NRController& c) { c.SetDisplayMode(kDisplayMode_Account); });
    }
    // Two plug-in instances never edit one idea; this controller may reload its own open idea (after a download).
    if (IsPlugin() && loading && IsIdeaOpenElsewhere(idea))
        return kResult_Duplicate;

    // Made and read before the engine hears it: its graph, tracks and clips are edited without the engine's
    // mutex (only the engine's own transport, which the blocks read, is set under it), which SetModel's swap takes.
    std::optional<UnheardBuild> unheard(std::in_place);
    auto newDocument = MakeDocument();
    newDocument->SetController(this);
    newDocument->CreateIdea(path);
    // Naming the new document's file marks it changed; nothing of a new idea was changed by the user yet.
    if (!loading)
        newDocument->setChangedFlag(false);

    bool loadError = false;
    if (loading)
    {
        bool placeholder = false;
        if (local)
        {
            const auto loaded = newDocument->loadFrom(file, false, false);
            if (loaded.failed())
            {
                loadError = true;
                // Answered later on the message thread: nobody waits for it while the engine is locked.
                (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Unable to open idea",
                                     (loaded.getErrorMessage() + "\n" + file.getFullPathName()).toStdString(),
                                     [](int) {});
            }
            else
                MakeNameMarkerFile(file.getParentDirectory(), newDocument->GetIdea()->GetAttributes().GetName());
        }
        else
        {
            // Without a session key the service lists no idea: nothing is asked.
            if (cloud == nullptr || Config().GetApiSessionKey().empty())
            {
                ShowCloudIdeaUnavailable();
                return kResult_Error;
            }
            // A placeholder stands for the idea at once; a job asks the service for it and starts its download,
            // which fills the placeholder (or, failing, closes it).
            RunOnMessageThread([](NRController& c) {
                if (auto* v = c.view.load())
                    v->ShowCloudSyncWait(true);
            });
            placeholder = true;
        }
        auto& attributes = newDocument->GetIdea()->GetAttributes();
        if (placeholder)
        {
            attributes.SetUUID(idea);
            attributes.SetModificationTime(0);
        }
        if (!loadError)
            attributes.SetTimesOpened(attributes.GetTimesOpened() + 1);
    }

    unheard.reset();

    if (loadError)
    {
        SetModel(nullptr);
        RunOnMessageThread([](NRController& c) { c.SetDisplayMode(kDisplayMode_IdeaSpace); });
        return kResult_Error;
    }

    SetModel(std::move(newDocument));
    if (!loading)
        return kResult_Success;
    if (!local)
        TrackOpenIdea(idea, false);
    const Result attached = AttachModel();
    if (!local)
        StartCloudIdeaFetch(idea);
    else
    {
        // Takes left by a crash are recovered now: the audio keeps playing while their files are read.
        RecoverOrphanedTakesOfOpenIdea();
        if (allowSync && cloud != nullptr && cloud->IsAutoSyncEnabled())
            StartCloudVersionCheck(idea);
    }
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
    (void)jobs->Start([this, client, idea] {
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
    (void)jobs->Start([this, client, idea, since] {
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
    if (auto* v = view.load())
        v->ShowCloudSyncWait(true);
}

void NRController::DropCloudPlaceholder(const juce::Uuid& idea)
{
    if (auto* v = view.load())
        v->ShowCloudSyncWait(false);
    if (!IsOpenIdea(idea) || idea.isNull() || GetTrackCount() != 0)
        return;
    (void)CloseModel();
    SetDisplayMode(kDisplayMode_IdeaSpace);
}

Result NRController::NewIdea(bool addTracks)
{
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
    (void)SaveModel(GetDocumentPath());

    juce::Uuid uuid = juce::Uuid::null();
    (void)GetIdeaUuid(uuid);
    bool pending;
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        pending = pendingUploads.count(uuid) != 0;
    }
    if (pending && cloud != nullptr && cloud->IsAutoSyncEnabled() &&
        cloud->SyncIdeasWithCloud(uuid, true, true, 0) == kResult_Success)
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        pendingUploads.erase(uuid);
    }
    return AttachModel();
}

Result NRController::AttachModel()
{
    RunOnMessageThread([](NRController& c) {
        if (auto* v = c.view.load())
            v->ModelLoaded();
    });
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
    RunOnMessageThread([](NRController& c) {
        if (auto* v = c.view.load())
            v->ModelClosed();
    });
    SetModel(nullptr);
    return kResult_Success;
}

Result NRController::SaveModel()
{
    if (document == nullptr)
        return kResult_Error;
    return SaveModel(GetDocumentPath());
}

Result NRController::SaveModel(const std::string& path)
{
    savesInProgress.fetch_add(1);
    struct Lower
    {
        std::atomic<int>& counter;
        ~Lower() { counter.fetch_sub(1); }
    } lower{savesInProgress};

    // One save at a time; the document is not swapped while it is being saved.
    const std::lock_guard<std::recursive_mutex> saveLock(saveMutex);
    if (document == nullptr || !HasIdea())
        return kResult_Error;
    const juce::File file = ToFile(path);
    if (file == juce::File())
        return kResult_Error;

    auto& attributes = document->GetIdea()->GetAttributes();
    const juce::Uuid uuid = attributes.GetUUID();
    const std::string uuidText = uuid.toString().toStdString();
    const bool modified = document->hasChangedSinceSaved();
    const juce::File canonical = juce::File(Config().GetIdeasRoot()).getChildFile(file.getFileNameWithoutExtension());
    const bool inFolder = file.getParentDirectory().getFullPathName() == canonical.getFullPathName();

    if (modified)
    {
        dbg_message("NRController::SaveModel " + path + " ----- Idea UUID: " + uuidText);
        attributes.SetTimesSaved(attributes.GetTimesSaved() + 1);
        if (!IsPlugin() && DeviceOpened())
        {
            auto* devices = DeviceManager::GetInstance();
            attributes.SetRecordDevice(devices->GetSelectedAudioDevice(true));
            attributes.SetPlaybackDevice(devices->GetSelectedAudioDevice(false));
        }
        const juce::File audioFolder = file.getSiblingFile("Audio");
        (void)audioFolder.createDirectory();
        const juce::File preview = audioFolder.getChildFile(file.getFileNameWithoutExtension() +
                                                            juce::String(Config().GetRenderExtension()));
        if (preview.existsAsFile())
            (void)preview.deleteFile();

        // Saving waits for no sync and asks the service nothing: the idea goes on the pending-sync list, and
        // the next sync uploads it. Should the cloud have a newer version by then, that sync keeps these
        // changes as a copy under a new identity before the cloud's version comes down.
        if (inFolder)
            if (auto* client = dynamic_cast<CloudSync*>(cloud.get()))
                (void)client->setIdeaPending(uuid, true);
    }

    // The document writes only what it considers changed; an unmodified idea in its idea folder that is not
    // on disk yet (a new idea) is written all the same, so the last idea always names a file.
    const bool forceWrite = !modified && inFolder && !file.existsAsFile();
    if (forceWrite)
        document->setChangedFlag(true);
    // The audio thread only reads the idea, and the message thread is where it is edited: a save there needs
    // no engine mutex (the clip lists take it themselves for the moment they change). Another thread (the idle
    // run, the start-up) holds it while the idea is gathered into memory, so that no edit lands half-way; the
    // file is written, synced and renamed after it either way.
    const bool onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    std::recursive_mutex* walkLock = engine != nullptr && !onMessageThread ? &engine->GetMutex() : nullptr;
    const auto saved = document->SaveDocument(file, walkLock);
    if (saved.failed())
    {
        if (forceWrite)
            document->setChangedFlag(false);
        dbg_message("ERROR: NRController::SaveModel -- " + saved.getErrorMessage().toStdString() + " " + path);
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Unable to save idea",
                             (saved.getErrorMessage() + "\n" + file.getFullPathName()).toStdString(), [](int) {});
        return kResult_Error;
    }
    if (document->getFile() != file)
        document->setFile(file);
    SetModified(false);

    if (inFolder)
    {
        // The preview renderer's controller only borrows a copy of the idea: it is not what the user opened.
        if (Config().IsOpen() && tracksOpenIdeas)
        {
            Config().SetLastIdeaPath(file.getFullPathName().toStdString());
            Config().SetLastIdeaUuid(uuid);
            Config().Save();
        }
        if (modified)
        {
            {
                const std::lock_guard<std::mutex> lock(pendingMutex);
                pendingUploads.insert(uuid);
            }
            std::string json;
            if (attributes.ToJson(json, true) == kResult_Success)
            {
                const auto parsed = juce::JSON::parse(nr::ToJuceString(json));
                if (auto* database = GetIdeaDatabase(); database != nullptr && parsed.isObject())
                    (void)database->AddOrUpdateFromJson(parsed);
            }
        }
    }
    return kResult_Success;
}

void NRController::SetModified(bool modified)
{
    if (document == nullptr)
        return;
    if (modified && !LiesInIdeaFolder(*document))
        return;
    document->setChangedFlag(modified);
    (void)UpdateIdeaDuration();
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        CallModelChangedListeners();
    else
        RunOnMessageThread([](NRController& c) { c.CallModelChangedListeners(); });
}

Result NRController::UpdateIdeaDuration()
{
    if (!HasIdea() || engine == nullptr || engine->GetTimeManager() == nullptr)
        return kResult_NotFound;
    auto* idea = document->GetIdea();
    std::int64_t end = 0;
    for (int i = 0; i < idea->GetNumTracks(); ++i)
        if (auto* track = idea->GetTrack(i))
            end = std::max(end, track->GetClips().GetEndSamples());
    const Time duration = engine->GetTimeManager()->ToSeconds(Time(end));
    idea->GetAttributes().SetDuration(duration);
    PublishIdea();

    if (view.load() != nullptr)
    {
        const double seconds = duration.float64();
        RunOnMessageThread([seconds](NRController& c) {
            if (auto* v = c.view.load(); v != nullptr && v->HasController())
                v->UpdateTransportRange(seconds);
        });
    }
    return kResult_Success;
}

Time NRController::GetIdeaDuration()
{
    if (!HasIdea())
        return Time::Seconds(60.0);
    return document->GetIdea()->GetAttributes().GetDuration();
}

Result NRController::CreateModelFromAudio(const std::string& documentPath, const std::string& audioPath,
                                          const std::string& name)
{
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
