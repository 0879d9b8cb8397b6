#include "controller/ControllerFiles.h"
#include "controller/NRController.h"
#include "controller/SaveQueue.h"

#include "engine/Engine.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/IdeaUuid.h"
#include "model/NRDocument.h"

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace nr
{

namespace
{

/** More cached ideas than this make the library reconciliation slow enough to tell the user. */
constexpr std::size_t kQuietRefreshLimit = 25;

/** The message for cache files that could not be read and were set aside: where they were kept, by name (the
    first few of a longer list, then a count). */
std::string DamagedCacheText(const std::vector<std::string>& asidePaths)
{
    constexpr std::size_t kNamed = 5;
    std::string names;
    for (std::size_t i = 0; i < asidePaths.size() && i < kNamed; ++i)
        names += (i == 0 ? "" : ", ") + ToFile(asidePaths[i]).getFileName().toStdString();
    if (asidePaths.size() > kNamed)
        names += " and " + std::to_string(asidePaths.size() - kNamed) + " more";
    return "Some of the idea list's saved files could not be read, so your ideas were listed from their own "
           "files.\nThe damaged files were kept in " +
           ToFile(asidePaths.front()).getParentDirectory().getFullPathName().toStdString() + ": " + names + ".";
}

} // namespace

void NRController::ShowUpdateNotice()
{
    relay.ForgetUpdateNotice();
    if (!updateNoticePending.load() || GetDisplayMode() != kDisplayMode_IdeaSpace)
        return;
    auto* client = cloudInterface.load();
    std::string address, version;
    if (client == nullptr || client->GetProductUpdate(address, version) != kResult_Success || address.empty() ||
        version.empty())
        return;
    relay.ShowUpdateNotice(version, address);
    // Offered once in the controller's life, also when another hint was on screen and this one was dropped.
    updateNoticePending = false;
}

bool NRController::PostIdeaSyncMessage(const juce::Uuid& idea, bool upload)
{
    const int kind = upload ? kIdeaSync_UploadStarting : kIdeaSync_DownloadStarting;
    return link.Post([kind, idea](NRController& c) { c.HandleIdeaSyncMessage(kind, idea); });
}

bool NRController::PostIdeaSyncedMessage(const juce::Uuid& idea, bool upload)
{
    const int kind = upload ? kIdeaSync_Uploaded : kIdeaSync_Downloaded;
    return link.Post([kind, idea](NRController& c) { c.HandleIdeaSyncMessage(kind, idea); });
}

void NRController::HandleIdeaSyncMessage(int kind, const juce::Uuid& idea)
{
    auto* attached = relay.View();
    switch (kind)
    {
    case kIdeaSync_DownloadStarting:
        HandleDownloadStarting(idea);
        break;
    case kIdeaSync_Downloaded:
    {
        if (attached == nullptr)
            break;
        if (document == nullptr)
        {
            if (auto* space = attached->GetIdeaSpace())
                space->EndIdeaSync(idea);
            break;
        }
        auto closeIfEmpty = [this]
        {
            if (auto* v = relay.View())
                v->ShowCloudSyncWait(false);
            if (GetTrackCount() == 0)
            {
                SetDisplayMode(kDisplayMode_IdeaSpace);
                (void)CloseModel();
            }
        };
        if (!idea.isNull() && IsOpenIdea(idea) && !IsModified())
        {
            const std::string path = GetDocumentPath();
            const juce::File file = ToFile(path);
            const std::int64_t written = file.existsAsFile() ? file.getLastModificationTime().toMilliseconds() : 0;
            const std::int64_t loaded = document->GetIdea()->GetAttributes().GetModificationTime();
            if (written > loaded)
            {
                dbg_message("NRController: Sync complete, re-loading idea: " + path);
                const int mode = attached->GetDisplayMode();
                if (CreateOrLoadModel(path, true, idea, false) != kResult_Success)
                    dbg_message("Failed to re-load idea: " + GetDocumentPath());
                if (mode == kDisplayMode_Idea)
                    SetDisplayMode(kDisplayMode_Idea);
            }
            closeIfEmpty();
        }
        else if (idea.isNull())
            closeIfEmpty();
        if (auto* v = relay.View())
            if (auto* space = v->GetIdeaSpace())
                space->EndIdeaSync(idea);
        break;
    }
    case kIdeaSync_Uploaded:
        if (attached != nullptr)
            if (auto* space = attached->GetIdeaSpace())
                (void)space->ClearIdeaTileBusy(idea);
        break;
    default:
        break; // an upload starting: nothing to do
    }
}

void NRController::HandleDownloadStarting(const juce::Uuid& idea)
{
    auto* client = cloudInterface.load();
    auto* attached = relay.View();
    juce::Uuid open;
    const bool isOpen = !idea.isNull() && GetIdeaUuid(open) == kResult_Success && open == idea;
    double seconds = 60.0;
    if (isOpen && engine != nullptr && engine->GetTimeManager() != nullptr)
        seconds = engine->GetTimeManager()->ToSeconds(GetIdeaDuration()).float64();
    const bool closes = attached != nullptr && isOpen && std::trunc(seconds) > 0.0;
    const bool conflict = closes && IsModified();

    // The download pass waits for this signal, and a save of the open idea would wait for that very sync:
    // the pass is released before anything is saved, on every path.
    if (client != nullptr && (attached == nullptr || conflict || !closes))
        client->SignalIdeaReloaded(idea);
    if (attached == nullptr)
        return;

    if (conflict)
    {
        // Unsaved changes meet a newer cloud version: the changes are kept as a copy under a new identity, which
        // stays open, and the download replaces the original.
        std::string name, copyPath;
        (void)GetIdeaName(name);
        if (SaveIdeaAs(copyPath) == kResult_Success)
        {
            juce::Uuid copy;
            if (GetIdeaUuid(copy) == kResult_Success)
                attached->IdeaSaved(copy);
        }
        else
            dbg_message("ERROR: NRController -- could not keep the unsaved changes of the downloading idea as a copy");
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea Sync Conflict",
                             "A sync conflict was detected between '" + name +
                                 "' and the same idea stored in the cloud.\nSaving a copy of your local idea to "
                                 "avoid overwriting it.",
                             [](int) {});
    }
    else if (closes)
    {
        SetModel(nullptr); // not modified: closing writes nothing and waits for no sync
    }
    if (auto* space = attached->GetIdeaSpace())
        space->BeginIdeaSync(idea);
    if (client != nullptr && closes && !conflict)
        client->SignalIdeaReloaded(idea);
}

bool NRController::RequestPreviewRender(const std::string& documentPath, std::function<void(Result)> done)
{
    if (!done)
        return false;
    return link.Post(
        [documentPath, done](NRController& c)
        {
            // Here, where the open idea lives: whether the idea is the open one, whose own render may be running.
            const juce::File document = ToFile(documentPath);
            const juce::Uuid idea = UuidFromHex(document.getFileNameWithoutExtension().toStdString());
            const bool letRunningEnd = !idea.isNull() && c.IsOpenIdea(idea) && c.IsRenderingPreview();
            const juce::File preview = document.getSiblingFile("Audio").getChildFile(
                document.getFileNameWithoutExtension() + juce::String(Config().GetRenderExtension()));
            auto render = [&c, documentPath, preview, letRunningEnd, done](BackgroundJob& self)
            {
                if (letRunningEnd)
                    c.WaitForPreviewRender();
                if (self.ShouldStop())
                    done(kResult_Incomplete);
                else if (preview.existsAsFile())
                    done(kResult_Duplicate);
                else
                    done(c.RenderPreviewForIdea(documentPath)); // from the saved file, on an engine of its own
            };
            const auto job = c.jobs->Start("renderPreview", &c, std::move(render));
            if (job == nullptr)
                done(kResult_State);
        });
}

bool NRController::RefreshIdeaList(PathList jsonPaths)
{
    // The hint stays up until the reconciliation ended; nothing waits for it to be seen.
    if (GetDisplayMode() == kDisplayMode_IdeaSpace && jsonPaths.Size() > kQuietRefreshLimit)
        ShowBlurbText("Updating Ideas\nPlease wait...", kHint_SyncButton);
    return jobs->Start("RefreshIdeaList", this,
                       [this, paths = std::move(jsonPaths)](BackgroundJob&) { HandleDatabaseSync(paths); }) != nullptr;
}

bool NRController::RefreshIdeaListFromCache()
{
    auto* client = cloud.get();
    if (client == nullptr)
        return false;
    // Bulk work, below the normal priority: the library already lists the stored rows, which the idea space
    // shows at once, and a start over a large cache reads its files here for seconds while the user clicks
    // about. The scan and the reconciliation stop when asked (a quit does not wait for them).
    return jobs->StartBulk("RefreshIdeaList", this,
                           [this, client](BackgroundJob& job)
                           {
                               const auto jsonPaths = client->GetCachedCloudIdeas();
                               if (!jsonPaths || job.ShouldStop())
                                   return;
                               // The hint stays up until the reconciliation ended (FinishDatabaseSync, posted
                               // after this).
                               if (jsonPaths->Size() > kQuietRefreshLimit)
                                   link.Post(
                                       [](NRController& c)
                                       {
                                           if (c.GetDisplayMode() == kDisplayMode_IdeaSpace)
                                               c.ShowBlurbText("Updating Ideas\nPlease wait...", kHint_SyncButton);
                                       });
                               HandleDatabaseSync(*jsonPaths);
                           }) != nullptr;
}

void NRController::HandleDatabaseSync(const PathList& jsonPaths)
{
    // A job: the cached files are read and the library reconciled off the message thread; what follows for
    // the open idea and the hint is posted there.
    if (auto* database = GetIdeaDatabase())
    {
        // One reconciliation at a time: two refreshes in quick succession run on two job threads.
        const std::lock_guard<std::mutex> lock(reconcileMutex);
        // The library reads the files itself, and only those it has not read unchanged before.
        const Result reconciled = database->ReconcileWithJsonFiles(jsonPaths);
        if (reconciled != kResult_Success && BackgroundJob::CurrentShouldStop())
            dbg_message("NRController -- the library's reconciliation with the cloud idea list was stopped; the "
                        "rows it had not written stay as they were");
        else if (reconciled == kResult_Incomplete)
            dbg_message("NRController -- the library was reconciled with the cloud idea list except for the ideas "
                        "named above");
        else if (reconciled != kResult_Success)
            dbg_message("ERROR: NRController -- the library could not be reconciled with the cloud idea list");
    }
    link.Post([](NRController& c) { c.FinishDatabaseSync(); });
}

void NRController::FinishDatabaseSync()
{
    if (auto* database = GetIdeaDatabase())
    {
        juce::Uuid open = juce::Uuid::null();
        (void)GetIdeaUuid(open);
        IdeaInfo info;
        const std::string path = GetDocumentPath();
        // An idea that left both the library and the disk is closed. One whose save is still being written (a
        // new idea's first save: neither row nor file yet) is not gone: it stays open.
        if (database->GetIdeaByUuid(UuidToHex(open), info) != kResult_Success &&
            (path.empty() || !ToFile(path).existsAsFile()) && !saves->IsSaving(open))
            (void)CloseModel();
        // Told once, after the reconciliation has refilled the new library from the ideas' own files: one box
        // for a damaged library and for any number of damaged cache files.
        const std::string aside = database->TakeSetAsideLibrary();
        const std::string newer = database->TakeNewerLibrary();
        auto* client = cloudInterface.load();
        const auto cacheAside = client != nullptr ? client->TakeSetAsideCacheFiles() : std::vector<std::string>{};
        const std::string cacheText = cacheAside.empty() ? "" : DamagedCacheText(cacheAside);
        if (!newer.empty())
            (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea Library Not Opened",
                                 "The idea library was written by a newer version of Norvane and cannot be opened by "
                                 "this one, so your ideas are not listed. It was left as it is:\n" +
                                     newer +
                                     "\nOpen it with the newer version, or quit and move the file away to have this "
                                     "version build a new library from your ideas." +
                                     (cacheText.empty() ? "" : "\n" + cacheText),
                                 [](int) {});
        else if (!aside.empty())
            (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea Library Rebuilt",
                                 "The idea library could not be read, so it was rebuilt from your ideas.\n"
                                 "The damaged library file was kept as " +
                                     aside + "." + (cacheText.empty() ? "" : "\n" + cacheText),
                                 [](int) {});
        else if (!cacheText.empty())
            (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea List Repaired", cacheText, [](int) {});
    }
    // A settings file that could not be read was set aside when the settings opened: told here, once.
    if (const std::string settingsAside = Config().TakeSetAsideSettings(); !settingsAside.empty())
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Settings Repaired",
                             "Norvane's settings file could not be read, so the settings it still held were kept "
                             "and the others set back to their defaults.\nThe damaged file was kept as " +
                                 settingsAside + ".",
                             [](int) {});
    if (GetBlurbKind() == kHint_SyncButton)
        HideBlurb();
    ShowUpdateNotice();
}

bool NRController::Login(const std::string& user, const std::string& password, bool checkStatus)
{
    auto* client = cloudInterface.load();
    if (client == nullptr)
        return false;
    std::string key;
    client->UpdateApiSessionKey(key, user, password);
    if (key.empty())
        return false;
    (void)client->SyncIdeasWithChecks(juce::Uuid::null(), true, 0, checkStatus);
    return true;
}

void NRController::OnLoginResult(int result)
{
    relay.Call([result](IMainView& v) { v.LoginCompleted(result); });
}

void NRController::OnAccountCreated(int status)
{
    relay.Call([status](IMainView& v) { (void)v.HandleAccountCreationResult(status); });
}

void NRController::OnLanguagesAndCountries(const std::map<int, std::string>& languages,
                                           const std::map<std::string, std::string>& countries)
{
    relay.Call([languages, countries](IMainView& v) { (void)v.SetLanguagesAndCountries(languages, countries); });
}

} // namespace nr
