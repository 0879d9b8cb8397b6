#include "controller/NRController.h"
#include "controller/ControllerFiles.h"

#include "cloud/CloudSync.h"
#include "cloud/NRJuceThread.h"
#include "controller/TranscodeThread.h"
#include "database/IdeaDatabase.h"
#include "engine/DeviceManager.h"
#include "engine/Engine.h"
#include "engine/UnheardBuild.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/MessageThread.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ViewKinds.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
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

/** The ideas attached in some controller of this process, with the controllers that have each one: a
    controller's close removes only its own entry, so one instance closing an idea never makes it look free
    while another still has it open. */
std::mutex openIdeasMutex;
std::map<juce::Uuid, std::set<const NRController*>>& OpenIdeas()
{
    static std::map<juce::Uuid, std::set<const NRController*>> ideas;
    return ideas;
}

/** How long Shutdown waits for running syncs after it has released everything they might wait for. */
constexpr int kSyncWaitLimitMs = 30000;
/** How long ending the controller waits for its background jobs once their requests were cancelled. */
constexpr int kJobJoinLimitMs = 5000;
/** Threads of the controller's job list, which the cloud client's jobs share: a sync run, the downloads it
    starts, a render it asks for and the controller's own jobs at once, made only when needed. */
constexpr int kJobThreads = 6;
/** How long a preview render asked to stop is waited for: it stops at its next block of a thousand samples
    once bouncing, and loading the idea it renders takes a few seconds at most. */
constexpr int kRenderJoinLimitMs = 10000;

} // namespace

NRController::NRController(int, int, bool enableCloud)
    : NRController(enableCloud ? std::make_unique<CloudSync>() : nullptr)
{
}

NRController::NRController(std::unique_ptr<ICloudSyncController> cloudClient)
    : cloud(std::move(cloudClient)), link(*this), jobs(std::make_unique<BackgroundJobs>("NRController", kJobThreads))
{
    // The transport's listener callbacks tell the message thread from the audio thread without locking.
    (void)MessageThread::Remember();
    transcodeThread = std::make_unique<TranscodeThread>(*this);

    if (liveControllers.fetch_add(1) == 0 && !Config().IsOpen())
        Config().Initialize(); // also applies the stored "EnableDebugLogging"
    liveCounted = true;

    int mode = displayMode.load();
    juce::Rectangle<int> bounds;
    Config().GetViewData(bounds, mode);
    displayMode = mode;
    viewBounds = bounds;

    engine = std::make_unique<Engine>();
    engine->SetController(this);
    engine->SetDeviceLostCallback([this] { StopTakeOfLostDevice(); });
    (void)engine->AddBounceProgressListener(this);

    if (auto* client = dynamic_cast<CloudSync*>(cloud.get()))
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
    if (startupThread != nullptr && startupThread->isThreadRunning())
    {
        // Still starting: its requests fail at once, and it ends before anything here is taken down.
        if (auto* client = dynamic_cast<CloudSync*>(cloud.get()))
            client->CancelRequests();
        StopOwnThread(startupThread.get(), "the start-up");
        startupThread.reset();
    }
    if (document != nullptr && document->GetIdea() != nullptr && document->GetIdea()->selectedTrack >= 0 &&
        IsRecording())
        StopRecording(document->GetIdea()->selectedTrack);
    if (engine != nullptr)
    {
        (void)engine->GetTransport()->Stop();
        engine->SetController(nullptr);
    }
    SetModel(nullptr);

    if (auto* attached = view.load())
    {
        displayMode = attached->GetDisplayMode();
        RememberViewBounds();
        attached->SetController(nullptr);
        view = nullptr;
    }
    Shutdown(true);
    EndJobs();

    link.Cut();
    ReleaseOpenBoxes();

    if (transcodeThread != nullptr)
        transcodeThread->Stop();
    startupThread.reset();
    // The idle run may start a preview render: it ends first, so that no render begins after the one ended here.
    StopOwnThread(idleThread.get(), "the idle run");
    idleThread.reset();
    EndPreviewRender();

    if (liveCounted && liveControllers.fetch_sub(1) == 1)
    {
        if (deviceOpened.exchange(false))
        {
            auto* devices = DeviceManager::GetInstance();
            (void)devices->Stop();
            (void)devices->Finalize(); // saves "NRDeviceConfig.xml"
        }
        Config().Finalize(); // saves unsaved changes, closes the log file and the settings file
        CloudSync::resetAccountStatusCache();
    }

    if (auto* client = dynamic_cast<CloudSync*>(cloud.get()))
        client->SetController(nullptr);
    cloud.reset();
    if (engine != nullptr)
        (void)engine->RemoveBounceProgressListener(this);
    engine.reset();
    document.reset();
    stopTimer();
    dbg_message("NRController: Controller destroyed");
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
        "01-music.png",     "02-sun.png",         "03-bolt.png",         "04-snowflake-o.png",
        "05-beer.png",      "06-glass.png",       "07-coffee.png",       "08-gift.png",
        "09-smile-o.png",   "10-meh-o.png",       "11-frown-o.png",      "12-heart.png",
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

Result NRController::Startup()
{
    if (started.load())
        return kResult_Success;
    // With a cloud client the start-up talks to the service: it runs on a thread of its own, in the plug-in too
    // (there the host's message thread must not wait for it).
    if (cloud != nullptr)
    {
        // A start-up still under way is not waited for (it talks to the service): it reports as it ends.
        if (startupThread != nullptr && startupThread->isThreadRunning())
            return kResult_Success;
        startupThread.reset(); // a previous start-up that has ended: its object goes
        auto thread = std::make_unique<NRJuceThread<std::function<int()>>>(
            "StartupController", std::function<int()>([this] { return int(StartupController()); }));
        thread->startThread();
        startupThread = std::move(thread);
        return kResult_Success;
    }
    return StartupController();
}

Result NRController::StartupController()
{
    Result code = kResult_Success;
    if (cloud != nullptr && !IsPlugin())
    {
        auto* devices = DeviceManager::GetInstance();
        // A device that does not open is the device manager's to report; start-up goes on without audio.
        if (devices->Initialize(1) == kResult_Success)
            deviceOpened = true;
        (void)devices->Start();
    }

    {
        const std::lock_guard<std::mutex> lock(boundsMutex);
        if (IsPlugin())
            viewBounds.setPosition(0, 0);
        else
        {
            int mode = displayMode.load();
            Config().GetViewData(viewBounds, mode);
            displayMode = mode;
        }
    }

    if (cloud != nullptr)
    {
        std::set<std::string> changed;
        code = cloud->GetCloudIdeaUuids(Config().GetLastSyncTimeMs(), changed);
        if (code == kResult_NotFound)
            code = kResult_Success;

        if (!IsPlugin())
        {
            const juce::File last(Config().GetLastIdeaPath());
            if (Config().GetLastIdeaPath().size() > 0 && last.existsAsFile())
            {
                const juce::Uuid lastUuid = Config().GetLastIdeaUuid();
                const std::string hex = lastUuid.toString().toStdString();
                if (changed.count(hex) == 0)
                    (void)CreateOrLoadModel(last.getFullPathName().toStdString(), true, lastUuid, true);
            }
        }

        if (code == kResult_Success)
            (void)cloud->SyncIdeasWithCloud(juce::Uuid::null(), cloud->IsAutoSyncEnabled(), true,
                                            Config().GetLastSyncTimeMs());
        else
        {
            if (code == kResult_Configuration)
            {
                dbg_message("NRController::StartupController -- Credentials expired. Login required...");
                Config().SetApiSessionKey("");
                displayMode = kDisplayMode_Account;
            }
            else if (code == kResult_State)
            {
                dbg_message("NRController::StartupController -- Login required for sync...");
                if (!HasIdea())
                    displayMode = kDisplayMode_Account;
            }
            (void)RefreshIdeaList(cloud->GetCachedCloudIdeas());
        }
    }

    if (displayMode.load() == kDisplayMode_Idea && !HasIdea())
        displayMode = kDisplayMode_IdeaSpace;

    if (view.load() != nullptr)
        RunOnMessageThread([](NRController& c) {
            if (c.view.load() == nullptr)
                return;
            c.SetDisplayMode(c.displayMode.load());
            c.RememberViewBounds();
        });

    started = true;

    if (cloud != nullptr && view.load() != nullptr)
    {
        const int period = Config().GetIdleTimerFrequencyMs();
        RunOnMessageThread([period](NRController& c) { c.startTimer(period); });
        Config().SetIsInitialLaunch(false);
        Config().Save();
    }
    RunOnMessageThread([code](NRController&) { dbg_message("NRController::StartupController -- start-up finished with result " + std::to_string(int(code)) + "; the view shows its screen"); });
    return code;
}

void NRController::SetMainComponent(IMainView* newView)
{
    IMainView* old = view.load();
    if (old == newView)
        return;
    if (old != nullptr)
    {
        displayMode = old->GetDisplayMode();
        RememberViewBounds();
        ReleaseOpenBoxes(); // a box shown by the old view can no longer be answered through it
        old->SetController(nullptr);
        if (newView == nullptr && document != nullptr)
            old->ModelClosed();
    }
    view = newView;
    if (newView == nullptr)
    {
        PublishIdea();
        return;
    }

    newView->SetController(this);
    if (document != nullptr)
        newView->ModelLoaded();
    bool hasStoredBounds;
    {
        const std::lock_guard<std::mutex> lock(boundsMutex);
        hasStoredBounds = viewBounds.getWidth() > 0 && viewBounds.getHeight() > 0;
    }
    if (hasStoredBounds)
    {
        if (displayMode.load() == kDisplayMode_Idea && !HasIdea())
            displayMode = kDisplayMode_IdeaSpace;
        SetDisplayMode(displayMode.load());
    }
    displayMode = newView->GetDisplayMode();
    RememberViewBounds();
    PublishIdea();
}

bool PublishedIdea::IsOpen() const
{
    return std::any_of(std::begin(uuid), std::end(uuid), [](std::uint8_t b) { return b != 0; });
}

void NRController::PublishIdea()
{
    PublishedIdea published;
    {
        const std::lock_guard<std::recursive_mutex> lock(documentMutex);
        juce::Uuid open = juce::Uuid::null();
        if (GetIdeaUuid(open) == kResult_Success)
            std::copy(open.getRawData(), open.getRawData() + 16, published.uuid);
        const Time length = GetIdeaDuration();
        auto* time = engine != nullptr ? engine->GetTimeManager() : nullptr;
        published.seconds = (time != nullptr ? time->ToSeconds(length) : length).float64();
    }
    published.displayMode = GetDisplayMode();
    (void)publishedIdea.Store(published);
}

void NRController::WhileHoldingAllLocks(const std::function<void()>& fn)
{
    // In the order the controller takes them: the save lock before the document lock.
    const std::lock_guard<std::recursive_mutex> save(saveMutex);
    const std::lock_guard<std::recursive_mutex> documentLock(documentMutex);
    const std::lock_guard<std::mutex> openIdeas(openIdeasMutex);
    const std::lock_guard<std::mutex> reconcile(reconcileMutex);
    const std::lock_guard<std::mutex> pending(pendingMutex);
    const std::lock_guard<std::mutex> listeners(listenersMutex);
    const std::lock_guard<std::mutex> bounds(boundsMutex);
    const std::lock_guard<std::mutex> boxes(boxesMutex);
    const std::lock_guard<std::mutex> render(renderMutex);
    fn();
}

void NRController::RememberViewBounds()
{
    if (auto* attached = view.load())
    {
        const auto bounds = attached->GetWindowBounds();
        const std::lock_guard<std::mutex> lock(boundsMutex);
        viewBounds = bounds;
    }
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

void NRController::TrackOpenIdea(const juce::Uuid& idea, bool open)
{
    if (!tracksOpenIdeas || idea.isNull())
        return;
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    auto& ideas = OpenIdeas();
    if (open)
        ideas[idea].insert(this);
    else if (auto found = ideas.find(idea); found != ideas.end())
    {
        found->second.erase(this);
        if (found->second.empty())
            ideas.erase(found);
    }
}

void NRController::ClearOpenIdeas()
{
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    OpenIdeas().clear();
}

bool NRController::IsIdeaTracked(const juce::Uuid& idea)
{
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    return OpenIdeas().count(idea) != 0;
}

bool NRController::IsIdeaOpenElsewhere(const juce::Uuid& idea)
{
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    const auto found = OpenIdeas().find(idea);
    if (found == OpenIdeas().end())
        return false;
    return found->second.size() > (found->second.count(this) != 0 ? 1u : 0u);
}

void NRController::SetModel(std::unique_ptr<NRDocument> newDocument)
{
    if (newDocument != nullptr && newDocument.get() == document.get())
        return;

    // No save runs while the documents change places (an idle run's save included).
    const std::lock_guard<std::recursive_mutex> saveLock(saveMutex);
    if (document != nullptr)
        (void)SaveModel(document->getFile().getFullPathName().toStdString());

    // The new graph takes the engine's format before it is heard, so that its processors size their buffers
    // outside the engine's mutex; wiring it in below finds them prepared.
    if (newDocument != nullptr && engine != nullptr)
    {
        AudioFormat format;
        if (engine->GetAudioFormat(format) == kResult_Success && format.sampleRate > 0.0)
            (void)newDocument->GetProcessorGraph()->SetAudioFormat(format);
    }

    // What the swap needs to know of both ideas is read first: finding the ideas folder touches the disk.
    juce::Uuid closing = juce::Uuid::null();
    bool closingInFolder = false;
    if (document != nullptr)
    {
        (void)GetIdeaUuid(closing);
        closingInFolder = !closing.isNull() && LiesInIdeaFolder(*document);
    }
    juce::Uuid opening = juce::Uuid::null();
    bool openingInFolder = false;
    if (newDocument != nullptr && newDocument->GetIdea() != nullptr)
    {
        opening = newDocument->GetIdea()->GetAttributes().GetUUID();
        openingInFolder = !opening.isNull() && LiesInIdeaFolder(*newDocument);
    }

    // A new idea is handed to the engine without its mutex: the blocks stop reaching the old graph, the new one
    // is prepared, positioned and wired while nothing reaches either, then the blocks play it (see ReplaceGraph).
    // Closing only takes the old graph out of the blocks (Finalize). Either way the documents change places
    // while the blocks reach neither idea.
    if (document != nullptr && newDocument == nullptr && closing == rememberedIdea && engine != nullptr)
        (void)engine->GetTransport()->GetPosition(&rememberedPosition);
    if (engine != nullptr)
    {
        (void)engine->GetTransport()->RemoveListener(this);
        if (newDocument == nullptr)
            (void)engine->Finalize();
    }
    if (document != nullptr)
        document->SetController(nullptr);
    std::unique_ptr<NRDocument> previous;
    {
        const std::lock_guard<std::recursive_mutex> documentLock(documentMutex);
        previous = std::move(document);
        document = std::move(newDocument);
    }
    PublishIdea();
    Idea* closingIdea = previous != nullptr ? previous->GetIdea() : nullptr;
    if (document != nullptr)
    {
        if (!opening.isNull() && opening != rememberedIdea)
        {
            rememberedPosition = 0;
            rememberedIdea = opening;
        }
        if (engine != nullptr)
        {
            auto* idea = document->GetIdea();
            // Run while the blocks reach neither idea: the closing one keeps its loop before the opening one puts
            // its own on the transport, which is positioned, and the recorder is wired to the selected track.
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
        document->SetController(this);
    }
    else if (closingIdea != nullptr)
        closingIdea->SetHeard(false);
    if (previous != nullptr)
    {
        if (closingInFolder)
            TrackOpenIdea(closing, false);
        RunOnMessageThread([](NRController& c) {
            if (auto* attached = c.view.load())
                attached->ModelClosed();
        });
    }
    if (document != nullptr && openingInFolder)
        TrackOpenIdea(opening, true);
    {
        // The old idea's processors, clips and open audio files go without the engine's mutex: nothing plays them.
        const UnheardBuild unheard;
        previous.reset();
    }

    if (cloud != nullptr && cloud->IsAutoSyncEnabled())
    {
        juce::Uuid first;
        bool any = false;
        {
            const std::lock_guard<std::mutex> lock(pendingMutex);
            if (!pendingUploads.empty())
            {
                first = *pendingUploads.begin();
                any = true;
            }
        }
        if (any && cloud->SyncIdeasWithCloud(first, true, true, 0) == kResult_Success)
        {
            const std::lock_guard<std::mutex> lock(pendingMutex);
            pendingUploads.erase(first);
        }
    }
}

void NRController::Shutdown(bool waitForSync)
{
    if (!started.load())
        return;
    stopTimer();
    if (cloud != nullptr)
    {
        // The syncs stop at their next step, and a request in flight fails at once: nothing below, the idle
        // run included, waits for the service's answer.
        (void)cloud->CancelIdeaSync(juce::Uuid::null());
        if (auto* client = dynamic_cast<CloudSync*>(cloud.get()))
            client->CancelRequests();
    }
    WaitForIdleProcessing(); // the idle run uses the document, the engine and the cloud client
    SetModel(nullptr);

    if (cloud != nullptr)
    {
        if (waitForSync)
        {
            // Syncs may be waiting for an answer to a posted box or for this controller to let go of an idea;
            // release both before every wait, and wait with a bound rather than forever.
            const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32(kSyncWaitLimitMs);
            for (;;)
            {
                ReleaseOpenBoxes();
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
        if (auto* client = dynamic_cast<CloudSync*>(cloud.get()))
            client->SetController(nullptr);
    }
    EndJobs(); // they use the cloud client

    if (auto* attached = view.load())
        attached->SetController(nullptr);

    cloudInterface = nullptr;
    cloud.reset();

    if (transcodeThread != nullptr)
        transcodeThread->Stop();
    if (engine != nullptr)
    {
        (void)engine->RemoveBounceProgressListener(this);
        (void)engine->Finalize();
        engine.reset();
    }

    if (liveControllers.load() <= 1)
        ClearOpenIdeas();
    started = false;

    if (auto* attached = view.load(); attached != nullptr && !IsPlugin())
    {
        RememberViewBounds();
        Config().SetViewData(GetViewBounds(), attached->GetDisplayMode());
    }
}

void NRController::EndJobs()
{
    // A job waiting for the service is released at once: its request fails and the job ends.
    if (auto* client = dynamic_cast<CloudSync*>(cloud.get()))
        client->CancelRequests();
    if (!jobs->CancelAndJoin(kJobJoinLimitMs))
    {
        dbg_message("ERROR: NRController -- background jobs still running after the wait limit; waiting on");
        (void)jobs->CancelAndJoin(-1);
    }
}

void NRController::StopOwnThread(juce::Thread* thread, const char* what)
{
    if (thread == nullptr)
        return;
    thread->signalThreadShouldExit();
    thread->notify();
    if (thread->waitForThreadToExit(kJobJoinLimitMs))
        return;
    dbg_message(std::string("ERROR: NRController -- ") + what + " still running after the wait limit; waiting on");
    // Short by construction: both threads passed here (the start-up and the idle run) use this controller, so
    // neither can be left running; their owner has cancelled the cloud client's requests first, which makes
    // every request they wait on fail at once, and the rest of their work is a small document save.
    (void)thread->stopThread(-1);
}

void NRController::EndPreviewRender()
{
    std::unique_ptr<juce::Thread> ending;
    {
        const std::lock_guard<std::mutex> lock(renderMutex);
        ending = std::move(renderThread);
    }
    if (ending == nullptr)
        return;
    ending->signalThreadShouldExit();
    if (ending->waitForThreadToExit(kRenderJoinLimitMs))
        return;
    dbg_message("ERROR: NRController -- the preview render has not stopped within the wait limit; it ends on its own");
    (void)ending.release(); // the thread object must outlive its thread, which never uses this controller
}

void NRController::RequestQuit()
{
    if (HasIdea() && document->GetIdea()->selectedTrack >= 0 && IsRecording())
    {
        StopRecording(document->GetIdea()->selectedTrack);
        if (engine != nullptr)
            (void)engine->GetTransport()->Pause();
    }
    SetModel(nullptr);

    if (cloud != nullptr && cloud->IsIdeaSyncing(juce::Uuid::null()))
    {
        auto* attached = view.load();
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
    const std::lock_guard<std::recursive_mutex> lock(documentMutex);
    if (document == nullptr)
        return {};
    return document->getFile().getFullPathName().toStdString();
}

bool NRController::IsModified()
{
    const std::lock_guard<std::recursive_mutex> lock(documentMutex);
    return document != nullptr && document->hasChangedSinceSaved();
}

void NRController::AddModelChangedListener(ModelChangedListener* listener)
{
    if (listener == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(listenersMutex);
    if (std::find(modelChangedListeners.begin(), modelChangedListeners.end(), listener) ==
        modelChangedListeners.end())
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
