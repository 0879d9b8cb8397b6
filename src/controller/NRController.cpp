#include "controller/NRController.h"
#include "controller/ControllerFiles.h"
#include "controller/ImportQueue.h"
#include "controller/PreviewRenders.h"
#include "controller/SaveQueue.h"

#include "cloud/CloudSync.h"
#include "database/IdeaDatabase.h"
#include "engine/DeviceManager.h"
#include "engine/Engine.h"
#include "engine/UnheardBuild.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/MessageThread.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <algorithm>
#include <map>
#include <thread>

namespace nr
{

namespace
{

std::atomic<int> liveControllers{0};
// Set once a controller of this process opened the audio device, so the last one closes it.
std::atomic<bool> deviceOpened{false};

/** How long Shutdown waits for running syncs after it has released everything they might wait for. */
constexpr int kSyncWaitLimitMs = 30000;
/** How long ending the controller waits for its background jobs once their requests were cancelled. */
constexpr int kJobJoinLimitMs = 5000;
/** Threads of the controller's job list, which the cloud client's jobs share: a sync run, the downloads it
    starts, a render it asks for and the controller's own jobs at once, made only when needed. */
constexpr int kJobThreads = 6;
/** How long the end of the controller (and a load of a file still being written) waits for document writes:
    each is a small document, so only a disk that has stopped answering takes this long. */
constexpr int kSaveWaitLimitMs = 10000;
/** How long the settings' last write is waited for at least, when a bounded ending has used up its bound. */
constexpr int kLeastSettingsWaitMs = 500;

} // namespace

NRController::NRController(int, int, bool enableCloud)
    : NRController(enableCloud ? std::make_unique<CloudSync>() : nullptr)
{
}

NRController::NRController(std::unique_ptr<CloudSync> client) : NRController(nullptr, std::move(client)) {}

NRController::NRController(std::unique_ptr<ICloudSyncController> cloudClient)
    : NRController(std::move(cloudClient), nullptr)
{
}

NRController::NRController(std::unique_ptr<ICloudSyncController> otherClient, std::unique_ptr<CloudSync> client)
    : serviceClient(client.get()),
      cloud(client != nullptr ? std::unique_ptr<ICloudSyncController>(std::move(client)) : std::move(otherClient)),
      link(*this), jobs(std::make_unique<BackgroundJobs>("NRController", kJobThreads)),
      saves(std::make_unique<SaveQueue>([this](PendingSave& save) { RecordWrittenSave(save); },
                                        [this](PendingSave& save) { CompleteSave(save); },
                                        [this] { link.Post([](NRController& c) { c.saves->CompleteFinished(); }); })),
      imports(std::make_unique<ImportQueue>(
          *jobs,
          ImportQueue::Hooks{[this](PendingImport& import) { FinishImport(import); }, [this] { ShowTranscodeWait(); },
                             [this]
                             {
                                 if (auto* attached = relay.View())
                                     attached->HideTranscodeWait();
                             },
                             [this](std::function<void()> call) { link.Post([call](NRController&) { call(); }); }})),
      previews(std::make_unique<PreviewRenders>(*jobs)),
      relay([this](std::function<void()> call) { return link.Post([call](NRController&) { call(); }); })
{
    // The transport's listener callbacks tell the message thread from the audio thread without locking.
    (void)MessageThread::Remember();

    if (liveControllers.fetch_add(1) == 0 && !Config().IsOpen())
        Config().Initialize(); // also applies the stored "EnableDebugLogging"
    liveCounted = true;

    relay.LoadStoredViewData();

    engine = std::make_unique<Engine>();
    engine->SetController(this);
    engine->SetDeviceLostCallback([this] { StopTakeOfLostDevice(); });
    (void)engine->AddBounceProgressListener(this);

    if (auto* client = serviceClient.load())
    {
        client->SetController(this);
        client->UseJobs(*jobs); // one list: the sync button, the bounce progress and the quit wait read it
    }
    cloudInterface = cloud.get();
}

NRController::~NRController()
{
    dbg_message("NRController: Destroying controller ");
    playbackEndWatch.stopTimer();
    EndStartup();
    StopTakeAndTransport();
    SetModel(nullptr);
    ideaLocks.LetGoOfLocks(true);
    DetachViewForGood();
    Shutdown(true);
    EndBackgroundWork();
    link.Cut();
    relay.ReleaseOpenBoxes();
    previews->End(EndingWait(PreviewRenders::kWaitLimitMs)); // a render works on a copy of its own
    LeaveProcess();

    if (auto* client = serviceClient.load())
        client->SetController(nullptr);
    serviceClient = nullptr;
    cloud.reset();
    if (engine != nullptr)
        (void)engine->RemoveBounceProgressListener(this);
    engine.reset();
    document.reset();
    stopTimer();
    dbg_message("NRController: Controller destroyed");
}

void NRController::EndStartup()
{
    if (startupJob == nullptr || startupJob->IsFinished())
        return;
    // Still starting: its requests fail at once, and it ends before anything here is taken down.
    startupJob->Cancel();
    if (auto* client = serviceClient.load())
        client->CancelRequests();
    if (!jobs->Wait(*startupJob, EndingWait(kJobJoinLimitMs)))
        dbg_message("ERROR: NRController -- the start-up is still running after the wait limit");
}

void NRController::StopTakeAndTransport()
{
    if (document != nullptr && document->GetIdea() != nullptr && document->GetIdea()->selectedTrack >= 0 &&
        IsRecording())
        StopRecording(document->GetIdea()->selectedTrack);
    if (engine != nullptr)
    {
        (void)engine->GetTransport()->Stop();
        engine->SetController(nullptr);
    }
}

void NRController::DetachViewForGood()
{
    auto* attached = relay.View();
    if (attached == nullptr)
        return;
    relay.KeepDisplayMode(attached->GetDisplayMode());
    RememberViewBounds();
    attached->SetController(nullptr);
    relay.Attach(nullptr);
}

void NRController::EndBackgroundWork()
{
    WaitForIdleProcessing();
    if (!WaitForSaves(EndingWait(kSaveWaitLimitMs)))
        dbg_message("ERROR: NRController -- document writes still running after the wait limit; waiting on");
    EndJobs();
    // Only a write held up by the disk can be left: it gets one more wait before the queued ones are dropped.
    if (!saves->WaitForWrites(EndingWait(kSaveWaitLimitMs)))
        dbg_message("ERROR: NRController -- the disk does not take the document writes; the last changes may be lost");
    saves->CompleteFinished();
    // The exports are over: the files they held that no saved document names go now.
    clipFiles.LetGoOfAll();
}

void NRController::LeaveProcess()
{
    if (!liveCounted || liveControllers.fetch_sub(1) != 1)
        return;
    // The last controller of the process closes the audio device and the settings.
    if (deviceOpened.exchange(false))
    {
        auto* devices = DeviceManager::GetInstance();
        (void)devices->Stop();
        (void)devices->Finalize(); // saves "NRDeviceConfig.xml"
    }
    // Writes unsaved changes, closes the log file and the settings file. A bounded ending gives the last write
    // what is left of its bound, and at least a moment; a write the disk holds up lands without this thread.
    (void)Config().FinalizeWithin(std::max(EndingWait(AppConfig::kLastWriteWaitMs), kLeastSettingsWaitMs));
    CloudSync::resetAccountStatusCache();
}

bool NRController::DeviceOpened()
{
    return deviceOpened.load();
}

int NRController::GetLiveControllerCount()
{
    return liveControllers.load();
}

const std::vector<std::string>& NRController::IdeaIconNames()
{
    static const std::vector<std::string> names{
        "01-music.png",     "02-sun.png",          "03-bolt.png",         "04-snowflake-o.png",
        "05-beer.png",      "06-glass.png",        "07-coffee.png",       "08-gift.png",
        "09-smile-o.png",   "10-meh-o.png",        "11-frown-o.png",      "12-heart.png",
        "13-thumbs-up.png", "14-hand-peace-o.png", "15-hand-spock-o.png", "16-diamond.png"};
    return names;
}

IEngine* NRController::GetEngine()
{
    return engine.get();
}

IDatabaseController* NRController::GetIdeaDatabase()
{
    return Singleton<IdeaDatabase>::instance();
}

ICloudSyncController* NRController::GetCloudSync()
{
    return cloudInterface.load();
}

bool NRController::IsStarted()
{
    return started.load();
}

/** What the waiting part of the start-up found out, handed to the message thread. */
struct NRController::StartupFindings
{
    Result code = kResult_Success;
    bool reopen = false; // the last idea was read (or could not be)
    juce::Uuid lastIdea;
    std::shared_ptr<LoadedDocument> last;
};

Result NRController::Startup()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (started.load())
        return kResult_Success;
    // With a cloud client the start-up talks to the service and reads the last idea: that part runs as a job,
    // in the plug-in too (there the host's message thread must not wait for it); the rest follows on the
    // message thread.
    if (cloud != nullptr)
    {
        // A start-up still under way is not waited for (it talks to the service): it reports as it ends.
        if (startupJob != nullptr && !startupJob->IsFinished())
            return kResult_Success;
        startupJob =
            jobs->Start("StartupController", this,
                        [this](BackgroundJob& job)
                        {
                            auto findings = std::make_shared<StartupFindings>(FindStartupState(&job));
                            if (!job.ShouldStop())
                                link.Post([findings](NRController& c) { (void)c.FinishStartup(std::move(*findings)); });
                        });
        return kResult_Success;
    }
    return StartupController();
}

Result NRController::StartupController()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    return FinishStartup(FindStartupState(nullptr));
}

NRController::StartupFindings NRController::FindStartupState(BackgroundJob* job)
{
    StartupFindings findings;
    if (cloud != nullptr && !IsPlugin())
    {
        auto* devices = DeviceManager::GetInstance();
        // A device that does not open is the device manager's to report; start-up goes on without audio.
        if (devices->Initialize(1) == kResult_Success)
            deviceOpened = true;
        (void)devices->Start();
    }

    if (IsPlugin())
        relay.ForgetViewPosition();
    else
        relay.LoadStoredViewData();

    if (cloud == nullptr || (job != nullptr && job->ShouldStop()))
        return findings;
    std::set<std::string> changed;
    findings.code = cloud->GetCloudIdeaUuids(Config().GetLastSyncTimeMs(), changed);
    if (findings.code == kResult_NotFound)
        findings.code = kResult_Success;

    if (!IsPlugin() && !(job != nullptr && job->ShouldStop()))
    {
        const juce::File last(Config().GetLastIdeaPath());
        if (Config().GetLastIdeaPath().size() > 0 && last.existsAsFile())
        {
            findings.lastIdea = Config().GetLastIdeaUuid();
            if (changed.count(findings.lastIdea.toString().toStdString()) == 0)
            {
                // Read here, off the message thread: the document is nobody's open idea until FinishStartup.
                findings.reopen = true;
                findings.last =
                    std::make_shared<LoadedDocument>(LoadDocumentFile(last.getFullPathName().toStdString()));
            }
        }
    }
    return findings;
}

Result NRController::FinishStartup(StartupFindings findings)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    const Result code = findings.code;
    if (cloud != nullptr)
    {
        // An idea the user opened while the start-up was still under way stays open.
        if (findings.reopen && findings.last != nullptr && !HasIdea())
        {
            dbg_message("NRController::CreateOrLoadModel (loading=1) -- " + Config().GetLastIdeaPath());
            // Another process (a plug-in in a host) that has the idea open keeps it; the library shows.
            if (ideaLocks.Claim(findings.lastIdea))
                (void)OpenLoadedDocument(std::move(*findings.last), findings.lastIdea, true);
            else
            {
                dbg_message("NRController::StartupController -- the last idea is open in another Norvane "
                            "process: not opened here");
                Idea* last = findings.last->document != nullptr ? findings.last->document->GetIdea() : nullptr;
                const std::string name = last != nullptr ? last->GetAttributes().GetName() : std::string();
                (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea In Use",
                                     "Cannot open idea '" + name +
                                         "' because it is already in use by another Norvane instance.",
                                     [](int) {});
            }
            ideaLocks.LetGoOfClaim();
        }
        findings.last.reset();

        if (code == kResult_Success)
            (void)cloud->SyncIdeasWithCloud(juce::Uuid::null(), cloud->IsAutoSyncEnabled(), true,
                                            Config().GetLastSyncTimeMs());
        else
        {
            if (code == kResult_Configuration)
            {
                dbg_message("NRController::StartupController -- Credentials expired. Login required...");
                Config().SetApiSessionKey("");
                relay.KeepDisplayMode(kDisplayMode_Account);
            }
            else if (code == kResult_State)
            {
                dbg_message("NRController::StartupController -- Login required for sync...");
                if (!HasIdea())
                    relay.KeepDisplayMode(kDisplayMode_Account);
            }
            (void)RefreshIdeaListFromCache();
        }
    }

    // The screen the user chose once the window was there stays; the start-up's choice (the stored screen, or
    // the account screen to sign in) applies only when the user chose none.
    auto* attached = relay.View();
    const bool chosen = attached != nullptr && screenChosenWhileStarting.load();
    if (chosen)
        relay.KeepDisplayMode(attached->GetDisplayMode());
    else if (relay.KeptDisplayMode() == kDisplayMode_Idea && !HasIdea())
        relay.KeepDisplayMode(kDisplayMode_IdeaSpace);

    if (attached != nullptr)
    {
        if (!chosen)
            ShowDisplayMode(relay.KeptDisplayMode());
        RememberViewBounds();
    }

    started = true;

    if (cloud != nullptr && relay.View() != nullptr)
    {
        startTimer(Config().GetIdleTimerFrequencyMs());
        Config().SetIsInitialLaunch(false);
        Config().SaveInBackground(); // the message thread never waits for the disk
    }
    dbg_message("NRController::StartupController -- start-up finished with result " + std::to_string(int(code)) +
                "; the view shows screen " + std::to_string(GetDisplayMode()) +
                (chosen ? ", the one the user chose" : ""));
    return code;
}

void NRController::SetMainComponent(IMainView* newView)
{
    // The view is used on the message thread only (every call from elsewhere is posted and finds the view then
    // attached), so a view detached here is never reached again, also when its owner deletes it at once.
    JUCE_ASSERT_MESSAGE_THREAD;
    IMainView* old = relay.View();
    if (old == newView)
        return;
    if (old != nullptr)
    {
        relay.KeepDisplayMode(old->GetDisplayMode());
        RememberViewBounds();
        relay.ReleaseOpenBoxes(); // a box shown by the old view can no longer be answered through it
        old->SetController(nullptr);
        if (newView == nullptr && document != nullptr)
            old->ModelClosed();
    }
    relay.Attach(newView);
    if (newView == nullptr)
    {
        PublishIdea();
        return;
    }

    newView->SetController(this);
    if (document != nullptr)
        newView->ModelLoaded();
    if (!relay.GetBounds().isEmpty())
    {
        if (relay.KeptDisplayMode() == kDisplayMode_Idea && !HasIdea())
            relay.KeepDisplayMode(kDisplayMode_IdeaSpace);
        ShowDisplayMode(relay.KeptDisplayMode());
    }
    relay.KeepDisplayMode(newView->GetDisplayMode());
    RememberViewBounds();
    PublishIdea();
}

bool PublishedIdea::IsOpen() const
{
    return std::any_of(std::begin(uuid), std::end(uuid), [](std::uint8_t b) { return b != 0; });
}

void NRController::PublishIdea()
{
    // Read on the message thread, which owns the open idea; GetIdeaUuid reads the values PublishOpenIdea
    // published just before.
    PublishedIdea now;
    juce::Uuid open = juce::Uuid::null();
    if (GetIdeaUuid(open) == kResult_Success)
        std::copy(open.getRawData(), open.getRawData() + 16, now.uuid);
    const Time length = GetIdeaDuration();
    auto* time = engine != nullptr ? engine->GetTimeManager() : nullptr;
    now.seconds = (time != nullptr ? time->ToSeconds(length) : length).float64();
    now.displayMode = GetDisplayMode();
    (void)publishedIdea.Store(now);
}

void NRController::WhileHoldingAllLocks(const std::function<void()>& fn)
{
    const std::lock_guard<std::mutex> values(openValuesMutex);
    const std::lock_guard<std::mutex> reconcile(reconcileMutex);
    const std::lock_guard<std::mutex> pending(pendingMutex);
    const std::lock_guard<std::mutex> listeners(listenersMutex);
    relay.WhileHoldingLocks([&fn] { IdeaLocks::WhileHoldingOpenIdeas(fn); });
}

bool NRController::LiesInIdeaFolder(const NRDocument& document)
{
    const juce::File file = const_cast<NRDocument&>(document).getFile();
    if (file == juce::File())
        return false;
    const juce::File canonical = juce::File(Config().GetIdeasRoot()).getChildFile(file.getFileNameWithoutExtension());
    return file.getParentDirectory().getFullPathName() == canonical.getFullPathName();
}

bool NRController::HasIdea()
{
    return document != nullptr && document->GetIdea() != nullptr;
}

bool NRController::IsIdeaTracked(const juce::Uuid& idea)
{
    return IdeaLocks::IsTracked(idea);
}

/** What a document swap needs to know of the closing and the opening idea, read before the swap: finding the
    ideas folder touches the disk. */
struct NRController::IdeaSwap
{
    juce::Uuid closing = juce::Uuid::null();
    bool closingInFolder = false;
    juce::Uuid opening = juce::Uuid::null();
    bool openingInFolder = false;
};

void NRController::SetModel(std::unique_ptr<NRDocument> newDocument)
{
    jassert(juce::MessageManager::existsAndIsLockedByCurrentThread());
    if (newDocument != nullptr && newDocument.get() == document.get())
        return;

    // The closing idea's state is gathered now; its write follows as a job.
    if (document != nullptr)
    {
        (void)SaveModel(document->getFile().getFullPathName().toStdString());
        SetAsideFilesOfCopy();
    }
    if (newDocument != nullptr)
        PrepareGraph(*newDocument);
    const IdeaSwap swap = ReadIdeaSwap(newDocument.get());
    std::unique_ptr<NRDocument> previous = SwapDocument(std::move(newDocument), swap);
    PublishOpenIdea();
    TrackSwappedIdeas(swap, previous != nullptr);
    {
        // The old idea's processors, clips and open audio files go without the engine's mutex: nothing plays them.
        const UnheardBuild unheard;
        previous.reset();
    }
    SyncFirstPendingUpload();
}

void NRController::PrepareGraph(NRDocument& opening)
{
    // The new graph takes the engine's format before it is heard, so that its processors size their buffers
    // outside the engine's mutex; wiring it in finds them prepared.
    AudioFormat format;
    if (engine != nullptr && engine->GetAudioFormat(format) == kResult_Success && format.sampleRate > 0.0)
        (void)opening.GetProcessorGraph()->SetAudioFormat(format);
}

NRController::IdeaSwap NRController::ReadIdeaSwap(NRDocument* opening)
{
    IdeaSwap swap;
    if (document != nullptr)
    {
        (void)GetIdeaUuid(swap.closing);
        swap.closingInFolder = !swap.closing.isNull() && LiesInIdeaFolder(*document);
        imports->CancelImportsOf(swap.closing); // nothing of them is placed on another idea
    }
    if (opening != nullptr && opening->GetIdea() != nullptr)
    {
        swap.opening = opening->GetIdea()->GetAttributes().GetUUID();
        swap.openingInFolder = !swap.opening.isNull() && LiesInIdeaFolder(*opening);
    }
    return swap;
}

std::unique_ptr<NRDocument> NRController::SwapDocument(std::unique_ptr<NRDocument> newDocument, const IdeaSwap& swap)
{
    // A new idea is handed to the engine without its mutex: the blocks stop reaching the old graph, the new one
    // is prepared, positioned and wired while nothing reaches either, then the blocks play it (see ReplaceGraph).
    // Closing only takes the old graph out of the blocks (Finalize). Either way the documents change places
    // while the blocks reach neither idea.
    if (document != nullptr && newDocument == nullptr && swap.closing == rememberedIdea && engine != nullptr)
        (void)engine->GetTransport()->GetPosition(&rememberedPosition);
    if (engine != nullptr)
    {
        (void)engine->GetTransport()->RemoveListener(this);
        if (newDocument == nullptr)
            (void)engine->Finalize();
    }
    if (document != nullptr)
        document->SetController(nullptr);
    std::unique_ptr<NRDocument> previous = std::move(document);
    document = std::move(newDocument);
    Idea* closingIdea = previous != nullptr ? previous->GetIdea() : nullptr;
    // From here on the message thread owns the opening idea.
    if (document != nullptr && document->GetIdea() != nullptr)
        document->GetIdea()->SetOwnedByMessageThread(true);
    if (document != nullptr)
    {
        if (!swap.opening.isNull() && swap.opening != rememberedIdea)
        {
            rememberedPosition = 0;
            rememberedIdea = swap.opening;
        }
        if (engine != nullptr)
            WireOpeningIdea(closingIdea);
        document->SetController(this);
    }
    else if (closingIdea != nullptr)
        closingIdea->SetHeard(false);
    if (closingIdea != nullptr)
        closingIdea->SetOwnedByMessageThread(false);
    return previous;
}

void NRController::WireOpeningIdea(Idea* closingIdea)
{
    auto* idea = document->GetIdea();
    // Run while the blocks reach neither idea: the closing one keeps its loop before the opening one puts its own
    // on the transport, which is positioned, and the recorder is wired to the selected track.
    const auto wire = [&]
    {
        if (closingIdea != nullptr)
            closingIdea->SetHeard(false);
        auto* transport = engine->GetTransport();
        (void)transport->Seek(Time::Samples(rememberedPosition), true, false);
        if (idea == nullptr)
            return;
        const Time duration = idea->GetAttributes().GetDuration();
        (void)transport->SetAudioEnd(engine->GetTimeManager()->ToSamples(duration));
        idea->SetHeard(true);
        if (auto* track = GoodTrack(idea->lastSelectedTrack))
            (void)track->ConnectRecorder();
    };
    (void)engine->ReplaceGraph(document->GetProcessorGraph(), wire);
}

void NRController::TrackSwappedIdeas(const IdeaSwap& swap, bool closedOne)
{
    if (closedOne)
    {
        if (swap.closingInFolder)
            ideaLocks.Track(swap.closing, false);
        if (auto* attached = relay.View())
            attached->ModelClosed();
    }
    if (document != nullptr && swap.openingInFolder)
        ideaLocks.Track(swap.opening, true);
}

void NRController::SyncFirstPendingUpload()
{
    if (cloud == nullptr || !cloud->IsAutoSyncEnabled())
        return;
    juce::Uuid first;
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        if (pendingUploads.empty())
            return;
        first = *pendingUploads.begin();
    }
    if (cloud->SyncIdeasWithCloud(first, true, true, 0) == kResult_Success)
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        pendingUploads.erase(first);
    }
}

bool NRController::OnMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

void NRController::PublishOpenIdea()
{
    jassert(juce::MessageManager::existsAndIsLockedByCurrentThread());
    OpenIdeaValues now;
    double seconds = 60.0;
    if (HasIdea())
    {
        auto& attributes = document->GetIdea()->GetAttributes();
        now.open = true;
        now.uuid = attributes.GetUUID();
        now.path = document->getFile().getFullPathName().toStdString();
        now.name = attributes.GetName();
        now.modified = document->hasChangedSinceSaved();
        seconds = attributes.GetDuration().float64();
    }
    else if (document != nullptr)
    {
        now.path = document->getFile().getFullPathName().toStdString();
        now.modified = document->hasChangedSinceSaved();
    }
    publishedSeconds = seconds;
    {
        const std::lock_guard<std::mutex> lock(openValuesMutex);
        openValues = std::move(now);
    }
    PublishIdea(); // and what the plug-in's audio thread reads, lock-free
}

void NRController::Shutdown(bool waitForSync)
{
    jassert(juce::MessageManager::existsAndIsLockedByCurrentThread());
    if (!started.load())
        return;
    stopTimer();
    if (cloud != nullptr)
    {
        // The syncs stop at their next step, and a request in flight fails at once: nothing below, the idle
        // run included, waits for the service's answer.
        (void)cloud->CancelIdeaSync(juce::Uuid::null());
        if (auto* client = serviceClient.load())
            client->CancelRequests();
    }
    WaitForIdleProcessing(); // the idle run uses the engine and the cloud client
    SetModel(nullptr);
    ideaLocks.LetGoOfLocks(true);
    // The last saves land, and what follows them (settings, library row) is done, before anything goes.
    if (!WaitForSaves(EndingWait(kSaveWaitLimitMs)))
    {
        dbg_message("ERROR: NRController::Shutdown -- document writes still running after the wait limit");
        workOverdue = quitting;
    }

    if (cloud != nullptr)
    {
        if (waitForSync)
        {
            // Syncs may be waiting for an answer to a posted box or for this controller to let go of an idea;
            // release both before every wait, and wait with a bound rather than forever.
            const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32(EndingWait(kSyncWaitLimitMs));
            for (;;)
            {
                relay.ReleaseOpenBoxes();
                cloud->SignalIdeaReloaded(juce::Uuid::null());
                if (cloud->WaitForSyncCompletion(juce::Uuid::null(), 50))
                    break;
                if (juce::Time::getMillisecondCounter() > deadline)
                {
                    dbg_message("ERROR: NRController::Shutdown -- syncs still running after the wait limit");
                    break;
                }
                if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            }
        }
        if (auto* client = serviceClient.load())
            client->SetController(nullptr);
    }
    if (!EndJobs()) // they use the cloud client
        workOverdue = true;

    if (auto* attached = relay.View())
        attached->SetController(nullptr);

    // Work still running keeps what it uses: the program's process ends around it (a plug-in keeps the
    // controller).
    if (!workOverdue || !IsWorkRunning())
    {
        cloudInterface = nullptr;
        serviceClient = nullptr;
        cloud.reset();

        if (engine != nullptr)
        {
            (void)engine->RemoveBounceProgressListener(this);
            (void)engine->Finalize();
            engine.reset();
        }
    }

    if (liveControllers.load() <= 1)
        IdeaLocks::ClearOpenIdeas();
    started = false;

    if (auto* attached = relay.View(); attached != nullptr && !IsPlugin())
    {
        RememberViewBounds();
        Config().SetViewData(GetViewBounds(), attached->GetDisplayMode());
    }
}

bool NRController::WaitForSaves(int timeoutMs)
{
    jassert(juce::MessageManager::existsAndIsLockedByCurrentThread());
    return saves->Wait(timeoutMs);
}

bool NRController::EndJobs()
{
    // A job waiting for the service is released at once: its request fails and the job ends.
    if (auto* client = serviceClient.load())
        client->CancelRequests();
    if (jobs->CancelAndJoin(EndingWait(kJobJoinLimitMs)))
        return true;
    std::string late;
    for (const auto& job : jobs->List())
        late += (late.empty() ? "" : ", ") + job.name;
    // The program's quit does not wait for a job stuck in a read that never returns (its process ends without
    // it), and a bounded ending (a plug-in's teardown) goes on without it, keeping what it uses.
    if (quitting || endingDeadlineMs != 0)
    {
        dbg_message("ERROR: NRController -- background jobs still running after the wait limit (" + late +
                    (quitting ? "); the program ends without them" : "); the ending goes on without them"));
        return false;
    }
    dbg_message("ERROR: NRController -- background jobs still running after the wait limit (" + late + "); waiting on");
    (void)jobs->CancelAndJoin(-1);
    return true;
}

void NRController::StoreForProcessEnd()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    LeaveProcess(); // the device setup and the settings
    liveCounted = false;
}

void NRController::LimitEnding(int totalMs)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    endingDeadlineMs = juce::Time::getMillisecondCounter() + juce::uint32(std::max(0, totalMs));
    if (endingDeadlineMs == 0)
        endingDeadlineMs = 1;
}

int NRController::EndingWait(int limitMs) const
{
    if (endingDeadlineMs == 0)
        return limitMs;
    // The counter wraps after 49 days: the difference, taken as signed, is what is left.
    const auto left = std::int32_t(endingDeadlineMs - juce::Time::getMillisecondCounter());
    return std::clamp(int(left), 0, limitMs);
}

bool NRController::IsWorkRunning() const
{
    return jobs->Pending() > 0 || !saves->WaitForWrites(0);
}

void NRController::RequestQuit()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    quitting = true;
    if (HasIdea() && document->GetIdea()->selectedTrack >= 0 && IsRecording())
    {
        StopRecording(document->GetIdea()->selectedTrack);
        if (engine != nullptr)
            (void)engine->GetTransport()->Pause();
    }
    SetModel(nullptr);

    if (cloud != nullptr && cloud->IsIdeaSyncing(juce::Uuid::null()))
    {
        auto* attached = relay.View();
        if (attached == nullptr)
            return;
        if (attached->HasController())
            attached->ShowQuitSyncWait();
        else
            attached->DeleteQuitSyncWait();
        return;
    }
    Shutdown(false);
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

std::string NRController::GetDocumentPath()
{
    if (OnMessageThread())
        return document != nullptr ? document->getFile().getFullPathName().toStdString() : std::string();
    const std::lock_guard<std::mutex> lock(openValuesMutex);
    return openValues.path;
}

bool NRController::IsModified()
{
    if (OnMessageThread())
        return document != nullptr && document->hasChangedSinceSaved();
    const std::lock_guard<std::mutex> lock(openValuesMutex);
    return openValues.modified;
}

void NRController::AddModelChangedListener(ModelChangedListener* listener)
{
    if (listener == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(listenersMutex);
    if (std::find(modelChangedListeners.begin(), modelChangedListeners.end(), listener) == modelChangedListeners.end())
        modelChangedListeners.push_back(listener);
}

void NRController::RemoveModelChangedListener(ModelChangedListener* listener)
{
    const std::lock_guard<std::mutex> lock(listenersMutex);
    modelChangedListeners.erase(std::remove(modelChangedListeners.begin(), modelChangedListeners.end(), listener),
                                modelChangedListeners.end());
}

void NRController::CallModelChangedListeners()
{
    // Last registered first; a listener may unregister itself (or others) during its call, so the index is
    // checked against the current count before every call.
    std::unique_lock<std::mutex> lock(listenersMutex);
    for (size_t i = modelChangedListeners.size(); i > 0; --i)
    {
        if (i > modelChangedListeners.size())
            continue;
        auto* listener = modelChangedListeners[i - 1];
        lock.unlock();
        listener->ModelChanged();
        lock.lock();
    }
}

std::vector<std::string> NRController::GetIdeaIconNames()
{
    return IdeaIconNames();
}

} // namespace nr
