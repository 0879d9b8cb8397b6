#include "controller/ControllerFiles.h"
#include "controller/NRController.h"
#include "controller/SaveQueue.h"

#include "engine/Engine.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"

#include <cmath>

namespace nr
{

namespace
{

/** How long the end of the controller waits for a running idle run, and a run for the write of its save. */
constexpr int kIdleWaitLimitMs = 5000;

bool PlaysOrCountsIn(IEngine& engine)
{
    const auto state = engine.GetTransport()->GetState();
    return state == kTransportState_Running || state == kTransportState_Waiting;
}

} // namespace

void NRController::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (idleRuns.load() != 0 || engine == nullptr)
        return;
    if (PlaysOrCountsIn(*engine) || IsRenderingPreview())
        return;
    if (idleJob != nullptr && !idleJob->IsFinished())
        return;
    // Nothing to save and no idea space to sync for: the timer rests until an edit or a screen change.
    if (auto* shown = relay.View();
        !IsModified() && (shown == nullptr || shown->GetDisplayMode() != kDisplayMode_IdeaSpace))
    {
        stopTimer();
        return;
    }

    // The run's save and everything it needs of the open idea and the view are taken here, on the thread that
    // owns them; the job gets plain values.
    IdleValues values;
    const bool wasModified = IsModified();
    values.savedNow = AutoSave() == kResult_Success && wasModified;
    auto* attached = relay.View();
    values.inIdeaSpace = attached != nullptr && attached->GetDisplayMode() == kDisplayMode_IdeaSpace;
    if (values.inIdeaSpace)
    {
        if (HasIdea())
        {
            values.idea = document->GetIdea()->GetAttributes().GetUUID();
            values.documentFile = document->getFile();
            values.preview = nr::ToJuceFile(document->GetIdea()->GetAudioFolder())
                                 .getChildFile(values.documentFile.getFileNameWithoutExtension() +
                                               nr::ToJuceString(Config().GetRenderExtension()));
            values.seconds = engine->GetTimeManager()->ToSeconds(GetIdeaDuration()).float64();
        }
        if (attached->IsBlurbShown() && attached->GetBlurbKind() == kHint_SyncButton && !relay.IsUpdateNoticeShowing())
            HideBlurb();
    }

    idleRuns.fetch_add(1);
    idleJob = jobs->Start("idleProcessing", this,
                          [this, values](BackgroundJob&)
                          {
                              (void)IdleProcessing(values);
                              idleRuns.fetch_sub(1);
                          });
    if (idleJob == nullptr)
        idleRuns.fetch_sub(1);
}

void NRController::WakeIdleTimer()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (started.load() && cloud != nullptr && relay.View() != nullptr && !isTimerRunning())
        startTimer(Config().GetIdleTimerFrequencyMs());
}

void NRController::WaitForIdleProcessing()
{
    // Short by construction: a run checks one file, waits (bounded) for a small document write and hands a
    // sync to the cloud client, whose requests its owner cancels before waiting here at shut-down.
    if (idleJob != nullptr && !jobs->Wait(*idleJob, EndingWait(kIdleWaitLimitMs)))
        dbg_message("ERROR: NRController -- the idle run is still running after the wait limit");
}

int NRController::IdleProcessing(const IdleValues& values)
{
    // Preview and automatic sync only while the idea space is shown.
    if (!values.inIdeaSpace)
        return 0;
    // The render reads the document and the sync uploads it: the writes under way (the run's save, or one the
    // user's Save started) land first.
    const bool written = saves->WaitForWrites(kIdleWaitLimitMs);
    if (!written)
        dbg_message("ERROR: NRController::IdleProcessing -- the save is still being written; no preview now");
    if (!values.idea.isNull() && written)
    {
        const bool missing = values.documentFile == juce::File() || !values.preview.existsAsFile();
        if ((values.savedNow || missing) && std::trunc(values.seconds) >= 1.0)
        {
            link.Post(
                [idea = values.idea](NRController& c)
                {
                    if (!c.IsOpenIdea(idea) || c.engine == nullptr)
                        return;
                    (void)c.engine->GetTransport()->GetPosition(&c.rememberedPosition);
                    (void)c.renderPreview();
                });
        }
    }
    (void)AutoSync();
    return 0;
}

Result NRController::AutoSave()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    juce::Uuid open;
    if (GetIdeaUuid(open) != kResult_Success)
        return kResult_NotFound;
    if (saves->IsSaving())
        return kResult_NotWriteable;
    if (engine != nullptr && PlaysOrCountsIn(*engine))
        return kResult_State;
    if (!IsModified())
        return kResult_State;
    auto* client = cloudInterface.load();
    if (client != nullptr && client->IsIdeaSyncing(open))
        return kResult_NotWriteable;
    // Gathered here, on the message thread, where the idea is edited: no edit can land half-way. The file is
    // written by a job.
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
    auto forget = [this](const juce::Uuid& idea)
    {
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
    relay.CallIdeaSpace([next](IIdeaSpaceView& space) { space.BeginIdeaSync(next); });
    const Result r = client->SyncIdeasWithCloud(next, true, true, 0);
    if (r == kResult_Success)
        forget(next);
    return r;
}

} // namespace nr
