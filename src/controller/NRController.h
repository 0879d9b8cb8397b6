#pragma once

#include "controller/ClipFileHolds.h"
#include "controller/IdeaLocks.h"
#include "controller/RenderJobs.h"
#include "controller/ViewRelay.h"
#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/MessageLink.h"
#include "foundation/basics/SnapshotCell.h"
#include "foundation/time/Time.h"
#include "foundation/time/TimeSignature.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/IEngine.h"
#include "interfaces/IMainView.h"
#include "interfaces/INRController.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nr
{

class CloudSync;
class Engine;
class Idea;
class ImportQueue;
class NRDocument;
class PreviewRenders;
class SaveQueue;
class Track;
struct AudioFileReport;
struct DamagedTake;
struct PendingImport;
struct PendingSave;

/** What an audio thread may know of the controller's open idea and screen: a copy, never the document. */
struct PublishedIdea
{
    std::uint8_t uuid[16] = {}; // the open idea's, all zero when none is open
    double seconds = 0.0;       // the open idea's length in seconds (GetIdeaDuration's)
    int displayMode = 0;        // GetDisplayMode's
    bool IsOpen() const;
};

/** The controller: owns the engine, the open idea document, the cloud client and its worker threads, and is
    the INRController every screen, the cloud client and the shells hold.

    Threads. The message thread owns the open idea: the document, the idea, its tracks and clip lists are read
    and edited there only (debug builds assert it in every method that uses them). Other threads (jobs, sync
    threads, the host's) get plain values: the open idea's identity, path, name, modified flag and duration
    are published for them whenever they change. A save gathers the document into bytes on the message thread
    and a job writes them (a temporary file synced and renamed), one write at a time in the order of the saves;
    what follows a write (the last-idea settings, the library row, the pending upload) runs on the message
    thread once it is done. The view is only ever touched on the message thread: calls made elsewhere are
    posted there through the controller's link (they run later, and not at all once the controller is gone).
    Work that waits for the service or the disk runs as the controller's background jobs ("StartupController",
    "idleProcessing", "Transcode" conversions, "ImportAudioFile"), which report back through the link and are
   cancelled and joined, with a bound, before the cloud client and the controller go.

    Parts it owns: SaveQueue (the document writes), ImportQueue (imports and take conversions), IdeaLocks (the
    ideas it holds open), RenderJobs (the export and merge jobs' work), ClipFileHolds (the clip files running
    exports read), PreviewRenders (the preview jobs) and ViewRelay (the view, its message boxes, hint bubble,
    display mode and bounds); its methods hand the work to them. */
class NRController : public INRController, public IEngine::BounceProgressListener, public juce::Timer
{
public:
    /** The two leading arguments are reserved (callers pass 0). enableCloud makes the cloud client; the preview
        renderer's short-lived controller passes false. Touches no device and contacts no service. */
    NRController(int reserved1, int reserved2, bool enableCloud);
    /** A controller with the service's cloud client (null: none). */
    explicit NRController(std::unique_ptr<CloudSync> client);
    /** A controller with a cloud client of another kind (null: none), for shells and tests that make their own:
        it keeps no pending-sync list and shares no jobs. */
    explicit NRController(std::unique_ptr<ICloudSyncController> cloudClient);
    ~NRController() override;

    NRController(const NRController&) = delete;
    NRController& operator=(const NRController&) = delete;

    /** The start-up sequence on the calling thread; the code of the cloud idea-id query (0 when none was made).
        On the message thread the cloud client refuses that query (it never waits there), so the library is
        listed from the cache files. Startup runs its waiting part as a job instead. */
    Result StartupController();
    /** Attaches, replaces or (null) detaches the main view. Message thread. */
    void SetMainComponent(IMainView* view);
    /** Makes document the open one (taking ownership; null closes), saving and detaching the previous one.
        Message thread. */
    void SetModel(std::unique_ptr<NRDocument> document);
    /** The standalone program's answer to a quit request. Message thread. */
    void RequestQuit();
    /** True once the program's quit found background jobs or document writes still running after their wait
        limits (a read that never returns): the controller is left as it is for them, and the program ends its
        process once StoreForProcessEnd has stored what it keeps, rather than wait for them without a bound. */
    bool IsWorkOverdue() const { return workOverdue; }
    /** After a quit that left work overdue, or a teardown that leaves the controller to its work: stores the device
        setup and the settings as the end of the process would (the last controller of the process closes them),
        taking down nothing that work may still use, and no longer counts as a live controller. Message thread. */
    void StoreForProcessEnd();
    /** Copies the view's window bounds into the kept view bounds. Message thread. */
    void RememberViewBounds();
    /** The open document, or null. Message thread. */
    NRDocument* GetDocument() { return document.get(); }
    /** Message thread: waits up to timeoutMs for the document writes under way and completes what follows
        them (settings, library row, pending upload); true when none is left. */
    bool WaitForSaves(int timeoutMs);
    /** Bounds the controller's ending: from now on every wait of Shutdown and of the destruction ends once totalMs
        have passed, so that the ending as a whole takes about that long at most (a plug-in's host waits for it).
        Work still running then is logged, not waited for: see IsWorkRunning. Message thread. */
    void LimitEnding(int totalMs);
    /** True while a background job or a document write of this controller is queued or running: destroying the
        controller then would wait for it. Message thread. */
    bool IsWorkRunning() const;

    /** True once a controller of this process opened the audio device (until the last one closed it). */
    static bool DeviceOpened();
    /** Live controllers in this process. */
    static int GetLiveControllerCount();
    /** The names of the idea icon library, in its order. */
    static const std::vector<std::string>& IdeaIconNames();

    // ITransport::Listener
    void SetTransportTime(const Time& time) override;
    void TransportLocated(const Time& time) override;
    void TransportResumed() override;
    void TransportStart() override;
    void TransportStop() override;

    // IEngine::BounceProgressListener: nothing to follow.
    void BounceStarted() override {}
    void BounceFinished() override {}
    void BounceProgress(float) override {}

    // INRController
    IEngine* GetEngine() override;
    IDatabaseController* GetIdeaDatabase() override;
    ICloudSyncController* GetCloudSync() override;
    Result Startup() override;
    bool IsStarted() override;
    void Shutdown(bool waitForSync) override;
    void ShowUpdateNotice() override;
    void MarkModified() override;
    void SetMetronomeStyle(int style) override;
    Result GetMetronomeParameter(const ParameterID& id, IProcessorParameter*& out) override;
    int GetMetronomeStyle() override;
    Result GetIdeaName(std::string& out) override;
    Result GetIdeaUuid(juce::Uuid& out) override;
    Result GetIdeaAttributes(IIdeaAttributes*& out) override;
    Result GetIdeaJson(std::string& out) override;
    Result SetIdeaInfo(const IdeaInfo& info) override;
    Result GetMasterParameter(const ParameterID& id, IProcessorParameter*& out) override;
    Result GetMasterPresetNames(int blockKind, std::vector<std::string>& names) override;
    Result GetMasterPreset(int blockKind, std::string& name) override;
    Result SetMasterPreset(int blockKind, const std::string& name) override;
    Result DeleteIdeaWithPrompt(const juce::Uuid& idea, bool deviceOnly, bool async) override;
    Result SaveIdeaAs(std::string& path) override;
    Result DuplicateIdea(const std::string& sourcePath, std::string& targetPath) override;
    Time GetIdeaDuration() override;
    Result UpdateIdeaDuration() override;
    bool IsIdeaTracked(const juce::Uuid& idea) override;
    bool AreAllTracksEmpty() override;
    bool IsOpenIdea(const juce::Uuid& idea) override;
    Result ResetMasterEffects() override;
    int GetTrackCount() override;
    std::uint32_t GetTrackColour(int track, bool looping) override;
    std::uint32_t GetTrackColourAlt(int track) override;
    Result AddTrack(int* outIndex) override;
    Result ImportAudioFile(int track, const std::string& path, bool convert, std::int64_t time) override;
    int GetSelectedTrack() override;
    Result SelectTrack(int track) override;
    Result GetTrackStart(int track, std::int64_t& out) override;
    Result GetTrackEnd(int track, std::int64_t& out) override;
    Result GetWaveform(int track, bool fromRecorder, int start, int count, std::vector<float>& out) override;
    Result GetTrackParameter(int track, const ParameterID& id, IProcessorParameter*& out) override;
    Result GetTrackPresetNames(int track, int blockKind, std::vector<std::string>& names) override;
    Result GetTrackPreset(int track, int blockKind, std::string& name) override;
    Result SetTrackPreset(int track, int blockKind, const std::string& name) override;
    Result ClearTrack(int track) override;
    Result TrimTrackStart(int track) override;
    Result TrimTrackEnd(int track) override;
    bool IsTrackEmpty(int track) override;
    Result ResetTrackParameters(int track) override;
    Result StartRecording(int track) override;
    void StopRecording(int track) override;
    void SetInputEcho(bool on) override;
    bool GetInputEcho() override;
    Result GetRecordBuffer(std::int64_t* start, std::int64_t* end) override;
    std::int64_t GetRecordedLength() override;
    bool IsRecording() override;
    Result PrepareCountIn() override;
    int GetAudioLatency() override;
    void SetAudioLatency(int samples) override;
    Result ExportTracks(const std::vector<int>& tracks, ExportDone done, std::shared_ptr<BackgroundJob>* job) override;
    Result MergeTracks(const std::vector<int>& tracks, int targetTrack, MergeDone done,
                       std::shared_ptr<BackgroundJob>* job) override;
    Result Transcode(const std::string& source, const std::string& destination) override;
    Result StartTranscode(const std::string& source, const std::string& destination, int track,
                          std::int64_t time) override;
    bool NeedsTranscode(const std::string& path) override;
    void ShowTranscodeWait() override;
    void CancelConversions() override;
    void FinishTranscode(const juce::Uuid& idea, const std::string& destination, int track, std::int64_t time) override;
    Result renderPreview() override;
    bool IsRenderingPreview() override;
    void WaitForPreviewRender() override;
    Result RenderPreviewForIdea(const std::string& documentPath) override;
    std::string GetDocumentPath() override;
    Result NewIdea(bool addTracks) override;
    Result OpenAudioPreview(const std::string& audioPath, const std::string& name) override;
    Result CreateModelFromAudio(const std::string& documentPath, const std::string& audioPath,
                                const std::string& name) override;
    Result CloseModel() override;
    Result SaveModel() override;
    Result SaveModel(const std::string& path) override;
    Result CreateOrLoadModel(const std::string& path, bool loading, const juce::Uuid& idea, bool allowSync) override;
    Result AttachModel() override;
    void SetModified(bool modified) override;
    bool IsModified() override;
    void AddModelChangedListener(ModelChangedListener* listener) override;
    void RemoveModelChangedListener(ModelChangedListener* listener) override;
    void SetDisplayMode(int mode) override;
    int GetDisplayMode() override;
    bool IsWideLayout() override;
    void SetViewBounds(int x, int y, int width, int height) override;
    juce::Rectangle<int> GetViewBounds() override;
    std::vector<std::string> GetIdeaIconNames() override;
    std::vector<std::uint32_t> GetIdeaColours() override;
    void timerCallback() override;
    Result SetTimeRulerMode(int mode) override;
    int GetTimeRulerMode() override;
    TimeSignature GetTimeSignature() override;
    Result SetTimeSignature(const TimeSignature& signature) override;
    Result SetTempo(double bpm, bool persist) override;
    Result GetSecondsPerBeat(double& out) override;
    Result SetCountInMeasures(int measures) override;
    bool IsHostStreaming() override;
    void SetSnapMode(int mode, bool markModified) override;
    int GetSnapMode() override;
    Result SnapTime(Time& t) override;
    Result ToggleLooping() override;
    void SetLoopStartMeasure(std::int16_t measure) override;
    void SetLoopStartTime(const Time& t) override;
    void SetLoopEndMeasure(std::int16_t measure) override;
    void SetLoopEndTime(const Time& t) override;
    Result ToggleTrackLooping(int track) override;
    Result SetTrackLoopStart(int track, const Time& t) override;
    Result SetTrackLoopEnd(int track, const Time& t) override;
    Time GetTrackLoopStart(int track) override;
    Time GetTrackLoopEnd(int track) override;
    bool IsTrackLooping(int track) override;
    bool IsIdeaSyncPending(const juce::Uuid& idea) override;
    bool PostIdeaSyncMessage(const juce::Uuid& idea, bool upload) override;
    bool PostIdeaSyncedMessage(const juce::Uuid& idea, bool upload) override;
    bool CallOnMessageThread(std::function<void(INRController&)> call) override;
    bool RequestPreviewRender(const std::string& documentPath, std::function<void(Result)> done) override;
    bool RefreshIdeaList(PathList jsonPaths) override;
    bool RefreshIdeaListFromCache() override;
    void OnAccountCreated(int status) override;
    void OnLoginResult(int result) override;
    bool Login(const std::string& user, const std::string& password, bool checkStatus) override;
    void OnLanguagesAndCountries(const std::map<int, std::string>& languages,
                                 const std::map<std::string, std::string>& countries) override;
    void SetTransportDisplayTime(const Time& time) override;
    bool ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                        std::function<void(int)> callback) override;
    void ShowBlurb(const std::string& text, const std::string& linkText, int kind) override;
    void ShowBlurbWithLink(const std::string& text, const std::string& linkText, const std::string& linkAddress,
                           int kind) override;
    void ShowBlurbText(const std::string& text, int kind) override;
    void HideBlurb() override;
    int GetBlurbKind() override;
    void RefreshIdeaViewPanel() override;
    void SetVisibleTimeSpan(int spanSamples) override;
    IMainView* GetMainComponent() override;

    /** Runs fn with this controller on the message thread: at once when called there, else posted. A posted
        call is dropped when the controller is gone by the time it would run. */
    void RunOnMessageThread(std::function<void(NRController&)> fn);
    /** What RecordStoppedMessage does: the view's lanes leave recording mode, its record button goes off. */
    void HandleRecordStopped();
    /** The audio device stopped for good while a take was recorded: the take stops with what was written, the
        transport stops and the user is told. Message thread. */
    void StopTakeOfLostDevice();
    /** Places the takes of the open idea that an earlier run recorded but never placed (it died while
        recording) and tells the user once. Message thread, without the engine lock. */
    void RecoverOrphanedTakesOfOpenIdea();
    /** Tells the user of the takes a recovery could not read: they stay with their journals. */
    void TellUnreadableTakes(const std::vector<juce::String>& takes);
    /** The idea whose document was set aside as damaged is listed no longer (as a cloud idea, when the cloud
        holds it). */
    void ForgetIdeaOfDamagedDocument(const juce::File& document);
    /** Tells the user, once, of the damaged files of the idea being opened that were set aside. */
    void TellDamagedTakes(const std::vector<DamagedTake>& takes, const juce::File& folder);
    /** A take's recording ended normally and the take was placed: its journal says so from now on. */
    void MarkTakeStopped(const juce::File& take);
    /** Deletes what conversions into the open idea's audio folder left when a run died while they ran (their
        temporary files), but not those of conversions still running. Message thread. */
    void RemoveUnfinishedConversionsOfOpenIdea();
    /** Deletes the files of the open idea's own naming that its saved document does not name (what a kill
        between a save and its deletion step left, imports it was never saved with), never one it did not make
        (see FindUnnamedIdeaFiles); nothing while a sync of the idea runs. Message thread, after the recovery. */
    void RemoveUnnamedFilesOfOpenIdea();

    /** Asks nothing: closes the idea when it is open, deletes it in the cloud unless deviceOnly (a job: the
        rest follows on the message thread once the service answered; nothing local goes when that fails, other
        than for a missing session key), then removes each row's files and, unless it stays listed as a cloud
        idea, its library row. Message thread. */
    Result DeleteIdea(const juce::Uuid& idea, bool deviceOnly, bool async, const std::vector<IdeaInfo>& rows);
    /** DeleteIdea's second half, on the message thread once the cloud deletion (unless deviceOnly) answered
        deleted: the local files and rows go, or, when the cloud refused, nothing goes and the user is told. */
    Result FinishDeleteIdea(const juce::Uuid& idea, bool deviceOnly, Result deleted, const std::vector<IdeaInfo>& rows);
    /** Saves and closes the open idea, then deletes the idea's folder and client idea JSON; the library row,
        the cloud state file and the cloud copy stay. Refuses a record whose file name is not "<uuid>.nr"; 12
        when the folder cannot be deleted; kResult_Busy, nothing deleted, when a save of the idea is still being
        written after a bounded wait. */
    Result RemoveLocalIdea(const juce::Uuid& idea);
    /** SaveIdeaAs with the audio copy either on the calling thread (inBackground false: the copy is complete
        on return) or, on the message thread, in a job: the copy's document is written at once while the idea
        keeps playing from the original's audio, and FinishSaveIdeaAsCopy completes it. */
    Result SaveIdeaCopy(std::string& path, bool inBackground);
    /** What a Save As whose audio is copied in a job needs to complete or undo it. */
    struct PendingCopy;
    /** Message thread, once the job copied the audio (copied) or failed (error says why): the copy gets its
        audio folder, pending upload, preview and library row; a failed copy gives the open document back its
        original identity, removes the half-made copy and tells the user. */
    void FinishSaveIdeaAsCopy(const std::shared_ptr<PendingCopy>& pending, bool copied, const std::string& error);
    /** The open idea is being left: when it is a copy whose audio is still being copied, the files made in it
        (in the original's folder until then) go aside into the copy's own folder, to join its audio when the
        copy is complete. Message thread. */
    void SetAsideFilesOfCopy();
    /** A save of document left out files (full paths): when document is a copy whose audio is being copied,
        those its copy must not get are noted, and those made in the copy are deleted from the original's
        folder. Message thread. */
    void NoteFilesLeftOutOfCopy(const juce::File& document, const std::set<std::string>& files);
    /** Deletes the marker file of name in the idea's folder when it is an empty plain file (not the document). */
    static void RemoveNameMarker(const juce::File& folder, const juce::File& documentFile, const std::string& name);
    /** True while the audio of the copy whose document is file is still being copied. Message thread. */
    bool IsCopyUnderWay(const juce::File& file) const;
    /** Steps of SaveIdeaAs after the copy is complete: pending upload, preview and library row, with the
        metadata JSON of the open idea (or, when json is given, of that text). */
    Result AnnounceIdeaCopy(const std::string* json);
    /** What an idle run needs of the open idea and the view, taken on the message thread when the run starts. */
    struct IdleValues
    {
        bool savedNow = false;    // the run's automatic save wrote a modified idea
        bool inIdeaSpace = false; // the view shows the idea space
        juce::Uuid idea;          // the open idea; null without one
        juce::File documentFile;  // its document
        juce::File preview;       // its preview render
        double seconds = 0.0;     // its duration
    };
    /** The "idleProcessing" job's run, after the tick saved on the message thread: while the idea space
        shows, the preview (asked for on the message thread once the save's write is done) and the automatic
        sync. Returns 0. */
    int IdleProcessing(const IdleValues& values);
    /** Saves a modified idea unless it plays, counts in, saves or syncs: 9 no idea; 12 saving (a write still
        under way) or syncing; 10 playing, counting in or not modified; else SaveModel's code. Message thread. */
    Result AutoSave();
    /** Hands one pending idea, or the whole library when the cloud reports changes, to the cloud client:
        10 when automatic sync is off, no session key is stored or a sync runs; 11 or 15 from the cloud's
        idea query; else the sync request's code (0 when none was made). */
    Result AutoSync();
    /** Waits until a running idle run has ended (bounded; logged when it has not). */
    void WaitForIdleProcessing();
    /** Message thread: starts the idle timer again once it rested, if the controller runs it (started, with a
        view and a cloud client). A tick that finds nothing to do (the open idea unchanged, the idea space not
        shown) stops it; an edit and a change of screen start it. */
    void WakeIdleTimer();
    /** What the queued sync messages do on the message thread. */
    void HandleIdeaSyncMessage(int kind, const juce::Uuid& idea);
    /** Reconciles the library with the cached cloud ideas (a job), then posts FinishDatabaseSync. */
    void HandleDatabaseSync(const PathList& jsonPaths);
    /** Closes the open idea when it left both the library and the disk; hides the hint. Message thread. */
    void FinishDatabaseSync();

    /** Message thread: waits up to timeoutMs for the imports under way and places what they made; true when
        none is left. */
    bool WaitForImports(int timeoutMs);
    /** Message thread, when a conversion started for idea ended (converted: its code; kResult_Incomplete when it
        was stopped): the result is placed on idea when it is the open one; otherwise it waits in the idea's
        folder with a journal that the idea's next opening places. Never touches another idea's take. */
    void FinishConversion(const juce::Uuid& idea, const std::string& source, const std::string& destination,
                          Result converted, int track, std::int64_t time);

    /** The controller's background jobs (cloud queries, cloud deletion, library reconciliation), which the cloud
        client's jobs share. */
    BackgroundJobs& GetJobs() { return *jobs; }

    /** The last published state. Any thread, lock-free and wait-free: the plug-in's audio thread reads only
        this of the controller. */
    PublishedIdea GetPublishedIdea() const { return publishedIdea.Load(); }
    /** Publishes the open idea's uuid and length and the display mode. The controller calls it when it swaps
        the document, measures the idea or changes the mode; a shell whose view changes its mode by itself
        calls it too. Message thread (or the thread that swaps the document). */
    void PublishIdea();
    /** Runs fn while holding every lock of this controller (not the engine's), for tests that show a path
        never waits for them. */
    void WhileHoldingAllLocks(const std::function<void()>& fn);

private:
    /** Holds whichever client is given (one of the two is null). */
    NRController(std::unique_ptr<ICloudSyncController> otherClient, std::unique_ptr<CloudSync> client);
    /** A document read by LoadDocumentFile: the document, or why it could not be read. */
    struct LoadedDocument
    {
        std::unique_ptr<NRDocument> document; // null when the file could not be read
        juce::File file;
        std::string error;    // why it could not be read
        bool damaged = false; // the file was read but is no whole document: set aside when it is opened
    };
    /** What the waiting part of the start-up found out. */
    struct StartupFindings;

    /** The document lies in its idea folder: its folder is the ideas root joined with its file's base name. */
    static bool LiesInIdeaFolder(const NRDocument& document);
    bool HasIdea();
    Track* GoodTrack(int track);
    /** Cancels the cloud client's requests and joins the background jobs (bounded, then logged); false when
        the program's quit or a bounded ending (LimitEnding) leaves them running past the bound (they are waited
        for otherwise). */
    bool EndJobs();
    /** The wait of an ending step: limitMs, or less once the ending is bounded (LimitEnding); 0 past its end. */
    int EndingWait(int limitMs) const;
    // The destructor's steps, in its order.
    /** Cancels a start-up still under way and waits for it (bounded). */
    void EndStartup();
    /** Ends a take, stops the transport and detaches the engine from this controller. */
    void StopTakeAndTransport();
    /** Keeps the view's mode and bounds and detaches it for good. */
    void DetachViewForGood();
    /** Waits (bounded) for the idle run and the document writes, ends the jobs, and deletes the clip files that
        only the exports still held. */
    void EndBackgroundWork();
    /** Leaves the process's live count; the last controller closes the audio device and the settings. */
    void LeaveProcess();
    // SetModel's steps, in its order.
    /** What a document swap needs to know of both ideas. */
    struct IdeaSwap;
    /** Gives the opening document's graph the engine's format before it is heard. */
    void PrepareGraph(NRDocument& opening);
    /** Reads the closing and the opening idea's identity and whether each lies in its idea folder; stops the
        closing idea's imports. */
    IdeaSwap ReadIdeaSwap(NRDocument* opening);
    /** Makes newDocument the open one while the audio blocks reach neither idea; returns the previous one. */
    std::unique_ptr<NRDocument> SwapDocument(std::unique_ptr<NRDocument> newDocument, const IdeaSwap& swap);
    /** Hands the opening idea's graph to the engine, positioned and with the recorder wired. */
    void WireOpeningIdea(Idea* closingIdea);
    /** The open-ideas set and the view learn which idea closed and which opened. */
    void TrackSwappedIdeas(const IdeaSwap& swap, bool closedOne);
    /** With automatic sync on, hands the first idea waiting for upload to the cloud client. */
    void SyncFirstPendingUpload();
    /** Copies the open idea's identity, path, name, modified flag and duration where other threads read them.
        Message thread, after every change of these. */
    void PublishOpenIdea();
    /** True on the thread that owns the open idea. */
    static bool OnMessageThread();
    /** SaveModel's body: gathers the document and hands it to the write job; then (message thread, once written
        or failed) runs after with the outcome. Without countAsSave the document is written as it is and
        nothing else follows (no count, library row or upload): a copy's first write. */
    Result SaveDocumentTo(const juce::File& file, bool countAsSave, std::function<void(NRController&, bool)> after);
    /** The write job's part of a save once its file is written: for a modified idea its library row and its
        pending upload. Reaches nothing of the open idea. */
    void RecordWrittenSave(PendingSave& save);
    /** A finished save's part on the message thread: the open idea learns what became of it. */
    void CompleteSave(PendingSave& save);
    /** After a save's document is on the disk: the clips it left out leave the open idea (when it is still the
        one saved), and their files in that document's "Audio" folder that no clip of the open idea plays are
        deleted, each once no export reads it any more. Message thread. */
    void DeleteUnnamedClipFiles(const PendingSave& save, bool stillOpen);
    /** The files (full paths) of the open idea's clips that are not marked deleted. Message thread. */
    std::set<std::string> PlayedClipFiles();
    /** Builds a document and reads the file at path into it, without this controller's open idea: any thread.
        A failed read leaves the document null and the reason. */
    LoadedDocument LoadDocumentFile(const std::string& path);
    /** Makes a loaded document the open idea and attaches it: recovers takes left by a crash and, with
        allowSync, asks the cloud whether it changed there. A failed read tells the user and closes the idea.
        Message thread. */
    Result OpenLoadedDocument(LoadedDocument loaded, const juce::Uuid& idea, bool allowSync);
    /** The waiting part of the start-up: the audio device, the cloud's changed ideas and reading the last idea.
        Any thread (the "StartupController" job, or the message thread in StartupController). */
    StartupFindings FindStartupState(BackgroundJob* job);
    /** The rest of the start-up on the message thread: opens what was read, starts the sync, sets the screen,
        the started flag and the idle timer. The cloud query's code. */
    Result FinishStartup(StartupFindings findings);
    /** SetDisplayMode without taking the mode as the user's choice: the screens the controller itself shows
        when a view comes and when the start-up ends. Message thread. */
    void ShowDisplayMode(int mode);
    void CallModelChangedListeners();
    /** Places an import whose job is done on the open idea, when it is still the idea it was asked for. */
    void FinishImport(PendingImport& import);
    /** Puts file (source's copy or source itself) on track at time; tells the user when it cannot be read, or
        when report says that what was placed differs from what source claims or could not all be decoded. */
    Result PlaceImportedFile(int track, const juce::File& source, const juce::File& file, bool copied,
                             std::int64_t time, const AudioFileReport& report);
    /** The message for an import placed as report says: none when source read as it claims. */
    void TellWhereTheImportDiffers(const juce::File& source, const AudioFileReport& report);
    /** Tells the user that source was not imported because it is no regular file. */
    void TellNotAFile(const juce::File& source);
    /** After the open idea's clips changed: marks it modified, which measures it again (a document outside its
        idea folder is never marked: it is only measured). Message thread. */
    void ClipsChanged();
    /** Places a converted (or, when it could not be converted, the recorded) take on idea when it is the open
        one; true when it was placed. */
    bool PlaceTake(const juce::Uuid& idea, const std::string& file, int track, std::int64_t time);
    /** True when the idea has nothing the cloud lacks: not waiting for upload, not syncing, not the modified
        open idea, and its cloud state file reports a kept state. */
    bool IsIdeaSafeInCloud(const juce::Uuid& idea, const IdeaInfo& info);
    /** "Cloud Sync": the idea cannot be had from the cloud. */
    void ShowCloudIdeaUnavailable();
    /** A job: asks the service for an idea that is not on this device and starts its download; when that
        fails, the idea's placeholder is closed on the message thread. */
    void StartCloudIdeaFetch(const juce::Uuid& idea);
    /** A job: asks the service whether the opened idea changed there; if so the idea gives way to a
        placeholder on the message thread and its download starts. */
    void StartCloudVersionCheck(const juce::Uuid& idea);
    void AwaitCloudVersion(const juce::Uuid& idea);
    void DropCloudPlaceholder(const juce::Uuid& idea);
    /** Kind 0: lets go of the idea before its download replaces its files. */
    void HandleDownloadStarting(const juce::Uuid& idea);
    /** Posts a render job's end to the controller, also for a job dropped before it ran. */
    class JobReport;
    /** An export job's end, on the message thread: the user hears of the files that failed, then done. */
    void FinishExport(const RenderJobs::ExportOutcome& outcome, const ExportDone& done);
    /** A merge job's end, on the message thread: the mix is applied if the idea still holds what was mixed. */
    void FinishMerge(RenderJobs::MergeOutcome& outcome, const MergeDone& done);
    /** Puts the mix on its target, empties the merged tracks and resets the effects. Message thread. */
    Result ApplyMerge(RenderJobs::MergeOutcome& outcome);
    /** Pauses plain playback that has reached the idea's end and goes back to its start. Message thread. */
    void EndPlaybackAtIdeasEnd();
    /** Has playback paused and rewound to 0 by the next block (or here, when no block comes any more). */
    void EndPlayback(ITransport& transport);
    /** Starts looking at running playback for the idea's end (message thread only). */
    void WatchPlaybackEnd();
    /** After a count-in: the metronome back to the user's choice, playback watched. Message thread. */
    void CountInEnded();

    /** Looks at the play position on the message thread while the controller lives, so that the audio thread
        has nothing to tell for playback to end at the idea's end. */
    class PlaybackEndWatch : public juce::Timer
    {
    public:
        explicit PlaybackEndWatch(NRController& owner) : controller(owner) {}
        ~PlaybackEndWatch() override { stopTimer(); }
        void timerCallback() override { controller.EndPlaybackAtIdeasEnd(); }

    private:
        NRController& controller;
    };

    // The open idea: the message thread's alone.
    std::unique_ptr<NRDocument> document;
    SnapshotCell<PublishedIdea> publishedIdea;
    /** The open idea as other threads see it: plain copies, published by the message thread. */
    struct OpenIdeaValues
    {
        bool open = false;
        juce::Uuid uuid;
        std::string path;
        std::string name;
        bool modified = false;
    };
    mutable std::mutex openValuesMutex; // guards openValues (plain values only; held for a copy)
    OpenIdeaValues openValues;
    std::atomic<double> publishedSeconds{60.0}; // the open idea's duration, 60 s without one
    // The clip files the running exports read, and those no saved document names that wait for them.
    ClipFileHolds clipFiles{[this] { return PlayedClipFiles(); }};
    std::unique_ptr<Engine> engine;
    // The cloud client when it is the service's own, for what only it does (the controller it reports to, the
    // shared jobs, cancelling its requests, the pending-sync list); null for a client of another kind and once
    // Shutdown deleted it. Read through an atomic pointer, as cloudInterface.
    std::atomic<CloudSync*> serviceClient{nullptr};
    std::unique_ptr<ICloudSyncController> cloud;
    // Also reached through GetCloudSync after Shutdown deleted it: read through this atomic pointer.
    std::atomic<ICloudSyncController*> cloudInterface{nullptr};

    std::mutex reconcileMutex; // one library reconciliation at a time
    std::mutex pendingMutex;   // guards pendingUploads
    std::set<juce::Uuid> pendingUploads;
    juce::Uuid rememberedIdea;
    std::int64_t rememberedPosition = 0;

    std::mutex listenersMutex; // guards modelChangedListeners
    std::vector<ModelChangedListener*> modelChangedListeners;

    std::atomic<bool> started{false};
    // A screen was chosen (SetDisplayMode) after the view came and before the start-up ended: the start-up then
    // leaves that screen shown rather than the one it would choose.
    std::atomic<bool> screenChosenWhileStarting{false};
    std::atomic<bool> updateNoticePending{true};
    std::atomic<int> idleRuns{0};

    // The ideas this controller holds against other processes and other controllers of this one.
    IdeaLocks ideaLocks;
    bool liveCounted = false;
    // The millisecond counter at which the ending's waits end (LimitEnding); 0 while unbounded.
    juce::uint32 endingDeadlineMs = 0;
    bool quitting = false;       // the program's quit request has begun: no wait without a bound (message thread)
    bool workOverdue = false;    // see IsWorkOverdue
    bool takeDeviceLost = false; // set by StopTakeOfLostDevice around its StopRecording (message thread)

    MessageLink<NRController> link;
    PlaybackEndWatch playbackEndWatch{*this};
    // The device's sample rate when playback started: the watch converts the idea's length with it, so its
    // looks take no engine lock until the end is reached.
    double playbackEndRate = 0.0;
    // Raised by the audio thread when a count-in ends, taken by the playback watch on the message thread.
    std::atomic<bool> countInEnded{false};
    std::unique_ptr<BackgroundJobs> jobs;
    // The document writes and what follows them.
    std::unique_ptr<SaveQueue> saves;
    std::shared_ptr<BackgroundJob> startupJob;
    std::shared_ptr<BackgroundJob> idleJob;
    // Conversions and imports (message thread).
    std::unique_ptr<ImportQueue> imports;
    // The preview renders, cancelled and waited for apart from the other jobs.
    std::unique_ptr<PreviewRenders> previews;
    // The main view, the message boxes open on it, its hint bubble, display mode and bounds.
    ViewRelay relay;
    bool merging = false; // from a merge's start to its report (message thread)
    // The Save As copies whose audio a job copies, until their end (message thread).
    std::vector<std::shared_ptr<PendingCopy>> copiesUnderWay;
};

} // namespace nr
