#include "controller/NRController.h"
#include "controller/ControllerFiles.h"

#include "cloud/NRJuceThread.h"
#include "engine/Engine.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ViewKinds.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "foundation/basics/JuceText.h"

#include <cmath>

namespace nr
{

namespace
{

bool PlaysOrCountsIn(IEngine& engine)
{
    const auto state = engine.GetTransport()->GetState();
    return state == kTransportState_Running || state == kTransportState_Waiting;
}

} // namespace

void NRController::timerCallback()
{
    if (idleRuns.load() != 0 || engine == nullptr)
        return;
    if (PlaysOrCountsIn(*engine) || IsRenderingPreview())
        return;
    if (idleThread != nullptr && idleThread->isThreadRunning())
        return;
    auto thread = std::make_unique<NRJuceThread<std::function<int()>>>(
        "idleProcessing", std::function<int()>([this] { return IdleProcessing(); }));
    idleThread = std::move(thread); // the previous run has ended: its object goes
    idleThread->startThread();
}

void NRController::WaitForIdleProcessing()
{
    // Short by construction: a run saves a small document, starts a preview render on a thread of its own
    // (waiting, with a bound, only for an outdated one to stop) and hands a sync to the cloud client, whose
    // requests its owner cancels before waiting here at shut-down.
    StopOwnThread(idleThread.get(), "the idle run");
}

int NRController::IdleProcessing()
{
    idleRuns.fetch_add(1);
    const bool wasModified = IsModified();
    const bool savedNow = AutoSave() == kResult_Success && wasModified;

    // Preview, hint and automatic sync only while the idea space is shown.
    auto* attached = view.load();
    if (attached != nullptr && attached->GetDisplayMode() == kDisplayMode_IdeaSpace)
    {
        std::unique_lock<std::recursive_mutex> documentLock(documentMutex);
        if (HasIdea() && engine != nullptr)
        {
            const juce::File documentFile = document->getFile();
            const juce::File preview =
                nr::ToJuceFile(document->GetIdea()->GetAudioFolder())
                    .getChildFile(documentFile.getFileNameWithoutExtension() +
                                  nr::ToJuceString(Config().GetRenderExtension()));
            const double seconds = engine->GetTimeManager()->ToSeconds(GetIdeaDuration()).float64();
            documentLock.unlock();
            const bool missing = documentFile == juce::File() || !preview.existsAsFile();
            if ((savedNow || missing) && std::trunc(seconds) >= 1.0)
            {
                (void)engine->GetTransport()->GetPosition(&rememberedPosition);
                (void)renderPreview();
            }
        }
        if (documentLock.owns_lock())
            documentLock.unlock();
        if (attached->IsBlurbShown() && attached->GetBlurbKind() == kHint_SyncButton && !updateNoticeShowing.load())
            HideBlurb();
        (void)AutoSync();
    }
    idleRuns.fetch_sub(1);
    return 0;
}

Result NRController::AutoSave()
{
    juce::Uuid open;
    if (GetIdeaUuid(open) != kResult_Success)
        return kResult_NotFound;
    if (savesInProgress.load() != 0)
        return kResult_NotWriteable;
    if (engine != nullptr && PlaysOrCountsIn(*engine))
        return kResult_State;
    if (!IsModified())
        return kResult_State;
    auto* client = cloudInterface.load();
    if (client != nullptr && client->IsIdeaSyncing(open))
        return kResult_NotWriteable;
    // The message thread replaces the document only under the save lock: held here, the idea saved is the one
    // checked, and it stays until it is written (a small document save; nothing here waits for a sync). The
    // save holds the engine's mutex only while it gathers the idea into memory.
    const std::lock_guard<std::recursive_mutex> saveLock(saveMutex);
    if (!IsOpenIdea(open) || !IsModified())
        return kResult_State;
    return SaveModel(GetDocumentPath());
}

Result NRController::AutoSync()
{
    // "CloudSyncMode" 0 and 1 sync automatically; a negative value read as unsigned is above 1 too.
    if (Config().IsOpen() && static_cast<unsigned>(Config().GetCloudSyncMode()) > 1u)
        return kResult_State;
    if (Config().GetApiSessionKey().empty())
        return kResult_State;
    auto* client = cloudInterface.load();
    if (client == nullptr || client->IsIdeaSyncing(juce::Uuid::null()))
        return kResult_State;

    const std::int64_t lastSync = Config().GetLastSyncTimeMs();
    std::set<std::string> changed;
    const Result query = client->GetCloudIdeaUuids(lastSync, changed);
    if (query == kResult_NotReadable || query == kResult_Configuration)
        return query;
    if (query != kResult_Success)
        changed.clear();

    juce::Uuid next = juce::Uuid::null();
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        if (!pendingUploads.empty())
            next = *pendingUploads.begin();
    }
    auto forget = [this](const juce::Uuid& idea) {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        pendingUploads.erase(idea);
    };

    if (!changed.empty())
    {
        juce::Uuid open = juce::Uuid::null();
        (void)GetIdeaUuid(open);
        if (client->IsIdeaSyncing(open))
        {
            forget(next);
            return kResult_Success;
        }
        const Result r = client->SyncIdeasWithCloud(juce::Uuid::null(), true, true, lastSync);
        if (r == kResult_Success)
            forget(next);
        return r;
    }
    if (next.isNull())
        return kResult_Success;
    RunOnMessageThread([next](NRController& c) {
        if (auto* v = c.view.load())
            if (auto* space = v->GetIdeaSpace())
                space->BeginIdeaSync(next);
    });
    const Result r = client->SyncIdeasWithCloud(next, true, true, 0);
    if (r == kResult_Success)
        forget(next);
    return r;
}

} // namespace nr
