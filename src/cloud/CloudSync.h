#pragma once

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/MessageLink.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/INRController.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nr
{

struct CloudIdeaIndex;
struct DownloadIdeaPlan;

/** The client of the web service: log-on and account, languages and countries, account status, the update
    check, and the request frame the sync stands on. One per controller; the controller stores itself with
    SetController right after construction.

    Background work: every request that does not wait on its caller's thread, every sync run and every file
    download is a job of one BackgroundJobs list (the controller's, handed over with UseJobs, else one of the
    client's own), owned by this client and named as the screens show it ("syncIdeasWithCloud", "AccountCreation",
    "LanguageAndCountry", "CloudIdeaUuidsResponse", ...). The sync button and the quit wait read that list.
    Cancelling one of the client's jobs through it (CancelIdeaSync, CancelRequests) also breaks its request in
    flight. Sync runs get plain values (the idea's id, paths, JSON) and ask the controller for anything about the
    open idea on the message thread (CallOnMessageThread, RequestPreviewRender), waiting for the answer with a
    bound.

    Requests: JSON answers are read through the foundation's strict JSON reader; a missing or non-integer
    "Result", or an answer that is not an object, counts as 1. The service address must be https, or http
    on a loopback address; redirects are followed only within the service's own scheme, host and port; URLs
    are logged without their query, so the session key never reaches the log. */
class CloudSync : public ICloudSyncController
{
public:
    /** Wall-clock milliseconds; replaceable for tests of the request timing. */
    using Clock = std::function<std::int64_t()>;

    CloudSync();
    /** Cancels the requests in flight and every job of this client, then waits for them (bounded, then
        logged: they use this object). */
    ~CloudSync() override;

    /** Runs this client's jobs in shared, which must outlive the client; before any request is made. */
    void UseJobs(BackgroundJobs& shared);
    /** The list this client's jobs run in (its owner is this client). */
    BackgroundJobs& GetJobs() const { return *jobs.load(); }

    /** Stores the controller (null detaches it). The sync jobs hold no reference to it beyond each call. */
    void SetController(INRController* controller);
    INRController* GetController() const { return controller.load(); }

    // ICloudSyncController
    bool IsCloudReachable() override;
    bool CheckCloudReachable(std::function<void(bool reachable)> done) override;
    bool IsAutoSyncEnabled() override;
    void UpdateApiSessionKey(std::string& key, const std::string& user, const std::string& password) override;
    Result SyncIdeasWithChecks(const juce::Uuid& idea, bool includeFiles, std::int64_t sinceMs,
                               bool checkStatus) override;
    Result SyncIdeasWithCloud(const juce::Uuid& idea, bool withFiles, bool threaded, std::int64_t sinceMs) override;
    bool IsIdeaSyncing(const juce::Uuid& idea) override;
    bool WaitForSyncCompletion(const juce::Uuid& idea, int timeoutMs) override;
    void SignalIdeaReloaded(const juce::Uuid& idea) override;
    Result GetCloudIdeaRevision(const std::string& documentFile, bool cloudState, int& revision,
                                bool* modified) override;
    void GetCountries(std::map<std::string, std::string>& countries) override;
    void GetLanguages(std::map<int, std::string>& languages) override;
    Result RequestLanguagesAndCountries() override;
    Result CreateAccount(const std::string& firstName, const std::string& lastName, const std::string& email,
                         const std::string& userName, const std::string& password, const std::string& country,
                         int languageId, bool newsletter) override;
    Result LogIn(const std::string& user, const std::string& password, bool checkStatus) override;
    std::int64_t GetLogOnWaitMs() override;
    Result GetAccountStatus(juce::var& status, bool force) override;
    Result GetProductUpdate(std::string& address, std::string& versionText) override;
    Result OnSyncThreadFinished(const juce::Uuid& idea) override;
    void RunAsync(const juce::Uuid& idea) override;
    Result CancelIdeaSync(const juce::Uuid& idea) override;
    bool IsSyncCancelled(const juce::Uuid& idea) override;
    Result DeleteIdeaOnCloud(const juce::Uuid& idea, bool async) override;
    bool GetCloudIdeaState(const juce::Uuid& idea, bool* notListed) override;
    Result SetCloudIdeaRevision(const std::string& path, bool cloudState, int revision, bool modified) override;
    int GetSyncActionForIdea(const std::string& documentPath, const juce::var* ideaJson, bool showAlert,
                             bool forceModified) override;
    Result GetCloudIdeaUuids(std::int64_t sinceMs, std::set<std::string>& ids) override;
    void ClearCloudStateFiles() override;
    std::optional<PathList> GetCachedCloudIdeas() override;
    std::vector<std::string> TakeSetAsideCacheFiles() override;

    // Cache files in the data folder's "IdeasCache" and the pending-sync list beside it. Every file is
    // UTF-8 JSON text followed by one zero byte and is replaced whole through a temporary file.

    /** Writes jsonText (plus one zero byte) to the cache file fileName, or to fileName itself when it is an
        absolute path. Empty text writes nothing (0); 4 for a name that is not one plain file name; 12 when
        the file cannot be written (the old file is then kept). */
    static Result writeJsonFile(const std::string& fileName, const std::string& jsonText);
    /** Parses the client idea JSON at path, first regenerating it from the idea document when missing;
        9 when it cannot be had (the cloud state file is then copied over it). */
    Result loadClientIdeaJson(const juce::File& path, juce::var& json);
    /** Writes the client idea JSON at path from the idea document of its base name when the file is
        missing; true when written. */
    bool regenerateClientIdeaJson(const juce::File& path);
    /** Stores a cloud state file for every idea of an ideas or idea answer in a kept state (0, 1, 4, 6);
        the answer's "Result" when it is not 0. */
    Result saveCloudIdeasJson(const juce::var& response);
    /** Deletes client idea JSONs whose idea document is gone; cloud state files stay. */
    void removeStaleCacheFiles();
    /** Moves a cache file that is not an idea's JSON object aside ("<name>.damaged") and, for an idea's own
        entry, writes it anew from the idea's document: the JSON written then, else void. */
    juce::var setAsideDamagedCacheFile(const juce::File& file);
    /** True when the idea is on the pending-sync list; index receives its position (else -1), list the
        parsed file. */
    bool isIdeaPending(const juce::Uuid& idea, juce::var* list = nullptr, int* index = nullptr);
    /** Adds or removes the idea on the pending-sync list; 4 for the nil UUID, 12 when the list cannot be
        written or locked. Safe between processes: the standalone program and the plug-ins share the list. */
    Result setIdeaPending(const juce::Uuid& idea, bool add);
    /** In the cache folder, replaces "<toBase>.json" by a copy of "<fromBase>.json" when that exists. */
    static void copyCachedIdeaJson(const std::string& fromBase, const std::string& toBase);

    /** Sync actions of getSyncAction. */
    enum SyncAction
    {
        kSyncAction_None = 0,
        kSyncAction_Download = 1,
        kSyncAction_Upload = 2,
        kSyncAction_Conflict = 3
    };
    /** What one idea needs, from its revisions, its modified flag and its cloud state file; a conflict with
        showAlert set tells the user through the controller. */
    int getSyncAction(const std::string& documentPath, int clientRevision, int cloudRevision, bool modified,
                      bool showAlert);
    /** The idea and ideas queries; the answer text, empty on failure. The URL is logged without its query. */
    juce::String getCloudIdeasResponse(const std::string& sessionKey, std::int64_t sinceMs);
    juce::String getCloudIdeaResponse(const std::string& sessionKey, const juce::Uuid& idea);

    /** With an empty user name: the stored session key, no request. Otherwise logs on and stores the new
        key and user id; any failure leaves the key empty. The password is never stored. */
    std::string getApiSessionKey(const std::string& user, const std::string& password);
    /** Empties the process-wide account status cache. */
    static void resetAccountStatusCache();

    /** What an answer said besides its body. */
    struct AnswerHead
    {
        int status = 0;          // the HTTP status
        juce::String retryAfter; // its "Retry-After" header
    };
    /** The one reader of "come back later": for a 429 or 503 answer, the milliseconds to wait from nowMs (ms
        since 1970) as its Retry-After gives them, in seconds (0 included) or as an HTTP date (a past date: 0),
        the longest of them when the header came repeated (joined with commas); 60 s for a 429 and 5 s for a 503
        without a readable one; at most an hour. -1 for any other answer. */
    static std::int64_t RetryAfterMs(const AnswerHead& head, std::int64_t nowMs);
    /** An HTTP date (the IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", or the obsolete RFC 850 and asctime
        forms) as ms since 1970; -1 when the text is none. */
    static std::int64_t ParseHttpDate(const juce::String& text);
    /** How long, in ms, the service asked this client to send nothing more (a 429 or 503 answer to one of its
        idea, file, list or status requests); 0 when it did not or the time has passed. */
    std::int64_t GetServiceWaitMs();
    /** POSTs body as JSON to url; the answer text, empty on failure. head, when given, receives the status
        and the headers the caller reads. */
    juce::String postToCloud(const juce::URL& url, const juce::var& body, AnswerHead* head = nullptr);
    /** GETs url (query attached) with the time-out in ms (0: the default); the answer text, empty on
        failure. */
    juce::String getFromCloud(const juce::URL& url, int timeoutMs);
    /** The idea-id query ("lastSyncTime" only when sinceMs > 0), timed for the "Slow Network" question. */
    juce::String getCloudIdeaUuidsResponse(const std::string& sessionKey, std::int64_t sinceMs, int timeoutMs);

    /** Runs the update check once a session exists (called by a whole-library sync). */
    void checkProductUpdates();

    /** Asks the "Slow Network" question when a request took longer than 15000 ms since the last answer;
        true when the user has just switched automatic sync off. With no view to ask, the answer is No. */
    bool promptSlowNetwork();

    /** The base address of the service followed by the path segments, joined with single slashes. */
    static juce::URL ApiUrl(std::initializer_list<const char*> segments);
    /** True for https, or http to a loopback address: the only addresses a request is sent to. */
    static bool IsAllowedServiceUrl(const juce::URL& url);
    /** Compares dotted version texts number by number ("1.0.10.0" > "1.0.9.0"); false when either is not
        a dotted list of numbers. */
    static bool IsNewerVersion(const juce::String& candidate, const juce::String& own);
    /** The program's own version as four dotted numbers. */
    static juce::String GetOwnVersion();
    /** "Norvane-1.0.1" or "NorvanePlugin-1.0.0". */
    static juce::String GetClientName();
    /** A moment (ms since 1970) as local date and time, for log lines. */
    static std::string LocalTimeText(std::int64_t ms);

    void SetClock(Clock clock);
    std::int64_t GetLongestRequestMs() const { return longestRequestMs.load(); }

    /** Measures one request for the "Slow Network" question: raises the longest-request time when the
        scope lasted longer than any before it. */
    class RequestTimer
    {
    public:
        explicit RequestTimer(CloudSync& owner);
        ~RequestTimer();

    private:
        CloudSync& owner;
        std::int64_t startMs;
    };

    class OpenRequests;

    /** One HTTP request as the client sends it. */
    struct Request
    {
        // Built around its URL: assigning an empty juce::URL copies an empty block through memcpy(null).
        explicit Request(juce::URL address) : url(std::move(address)) {}

        juce::URL url;
        juce::String command = "GET"; // GET, POST or DELETE
        juce::String extraHeaders;
        int timeoutMs = 0;
        bool hasBody = false;                 // POST data or a file attached to url
        OpenRequests* openRequests = nullptr; // when given, the request can be cancelled through it
        AnswerHead* answerHead = nullptr;     // when given, receives the answer's status and Retry-After
        /** Through fetch: waits while the service asked to, and waits out a 429 or 503 answer and sends again
            (see sendToService). Off for the log-on, which keeps its own wait. */
        bool honoursServiceWait = true;
    };
    /** Sends the request, following up to 5 redirects within the service's origin. False when no answer
        could be had (refused address, no connection, a redirect elsewhere); answer holds the body text.
        Made from one of the client's jobs, the request fails at once when that job is cancelled. */
    static bool SendRequest(const Request& request, juce::String& answer);

    /** A parsed answer's "Result": its integer value, 1 when missing, not an integer or not an object. */
    static int ReadResult(const juce::var& answer);

    /** Cancels every request in flight and refuses later ones (they fail as an unreachable service would);
        cancels every job of this client. For the end of the client's life: nothing is sent after it. */
    void CancelRequests();

    /** The requests in flight of one client with the job each is made from, so that cancelling a job or the
        client's end breaks them. */
    class OpenRequests
    {
    public:
        /** Registers a stream about to connect, made from job (null: the caller's own thread); false once
            everything or that job was cancelled (the request is then not sent). */
        bool Add(juce::WebInputStream& stream, const BackgroundJob* job);
        void Remove(juce::WebInputStream& stream);
        /** Cancels every open stream and refuses later ones. */
        void CancelAll();
        /** Cancels the open streams of one job. */
        void CancelJob(const BackgroundJob* job);
        bool IsCancelled() const;

    private:
        mutable std::mutex mutex;
        std::map<juce::WebInputStream*, const BackgroundJob*> streams;
        bool cancelled = false;
    };

    /** Job names as the screens list them. */
    static constexpr const char* kSyncJobName = "syncIdeasWithCloud";
    static constexpr const char* kDownloadJobName = "downloadFileFromUrl";

private:
    juce::String fetch(const Request& request, const char* jobName, const char* failure);
    /** Sends a request as the service asks: nothing while it asked this client to wait longer than a request
        waits, or when the caller must not wait (the message thread, or a job it waits for); otherwise waits
        (cancellable) until then. A 429 or 503 answer sets the time to wait and, where the caller may wait, is
        waited out and sent again, up to kServiceAttempts sends. False, with no answer, when none was had. */
    bool sendToService(const Request& request, juce::String& answer);
    /** Waits until the service's time to wait has passed; false at once when it is longer than a request
        waits or mayWait is false, and false when the job is cancelled meanwhile. */
    bool waitForService(bool mayWait);
    /** Records a wait the service asked for (the later of it and one recorded before). */
    void noteServiceWait(std::int64_t waitMs, int status);
    /** True while the service asked for a wait longer than a request waits: a sync run stops (its ideas stay
        pending) and the next run after the time resumes. */
    bool serviceHoldsOff();
    std::int64_t now() const;
    void noteRequestDuration(std::int64_t ms);

    /** Starts a job of this client in its list; null once the list no longer takes jobs. */
    std::shared_ptr<BackgroundJob> startJob(std::string name, std::function<void(BackgroundJob&)> work);
    /** Cancels one job of this client and breaks its request in flight. */
    void cancelJob(BackgroundJob& job);
    /** Cancels every job of this client and breaks their requests. */
    void cancelAllJobs();
    /** Runs work for a caller that waits for it: on the caller's thread when that is a worker; with no message
        manager as a job named jobName, waited for at most limitMs, and on the caller's thread after all when no
        job thread took it up at once. The work shares nothing with the caller's stack: a caller that gave up
        leaves it to end on its own. Returns its code, or kResult_Incomplete when the limit passed. The message
        thread never waits for the service: called there it asserts, logs and returns kResult_Incomplete without
        running work. */
    int runWaited(const char* jobName, std::function<int()> work, int limitMs);
    /** Runs ask with the controller on the message thread and waits until it ran, at most limitMs and while the
        current job is not cancelled; false without controller or when it did not run in time. ask keeps its
        answer in state it shares with the caller (never the caller's stack): a caller that gave up reads
        nothing. The only way a sync reads the open idea's state or has the controller change it. */
    bool askController(std::function<void(INRController&)> ask, int limitMs);
    /** What the user-started sync's checks found. */
    struct SyncChecks
    {
        bool unapproved = false; // the account status (asked for) says the account is not approved yet
        bool loggedOn = false;   // a session key is stored
        bool reachable = false;  // logged on, and the service answers
    };
    /** The user-started sync's checks that ask the service: the account status when checkStatus, the log-on and
        the service's reachability. Off the message thread. */
    SyncChecks runSyncChecks(bool checkStatus);
    /** Tells the user what the checks found, in order, each with its message box; 15 when logged off or the
        service is unreachable, else starts the sync and returns what SyncIdeasWithCloud returns. */
    Result finishSyncChecks(const SyncChecks& found, const juce::Uuid& idea, bool includeFiles, std::int64_t sinceMs);
    /** Has the controller make sure the preview of the idea at documentPath is complete before its upload;
        the render's code, kResult_Duplicate when none was needed, kResult_Incomplete without an answer. */
    Result requestPreview(const std::string& documentPath);
    /** Has the controller keep the local changes of the idea at documentPath as a new idea (a sync conflict);
        its code, kResult_Incomplete without an answer. */
    Result duplicateIdea(const std::string& documentPath);
    /** True when the current job of this client (if any) was cancelled, or the client ends. */
    bool currentJobStopping() const;

    /** Progress of one idea's uploads or downloads. */
    struct TransferRecord
    {
        juce::String name;
        juce::File document;
        int count = 0; // uploads: files sent; downloads: downloads registered and not finished
        int failures = 0;
        int lastError = 0;
        int lastStatus = 0;
        int previousRevision = 0; // downloads: the client idea JSON's revision before them, or -1 for none
    };
    class FileDownload;
    class DownloadTaskCleanupMsg;
    struct DownloadEntry
    {
        std::string uuid;
        juce::File target; // where the file ends; the download itself goes to a temporary file beside it
        std::int64_t modificationMs = 0;
    };

    /** Drops the idea's entry of the sync job table when it is job's own (a newer request may have replaced it). */
    void finishSyncJob(const std::string& id, const BackgroundJob* job);
    /** The job of an outstanding download that has not ended, or null. Under the transfer lock. */
    std::shared_ptr<BackgroundJob> unfinishedDownloadJob() const;
    /** Cancels every outstanding download and forgets them (the client's end). */
    void stopDownloads();
    /** Posts a clean-up for every outstanding download and forgets them all; under the transfer lock. */
    void abandonDownloads();
    Result queryCloudIdeaUuids(std::int64_t sinceMs, std::set<std::string>& ids, bool* listed);
    Result syncIdeasWithCloud(const juce::Uuid& idea, bool withFiles, std::int64_t sinceMs);
    int syncThreadBody(const juce::Uuid& idea, bool threaded, bool withFiles, std::int64_t sinceMs);
    void refreshIdeaList();

    Result uploadIdeaFilesToCloud(const juce::var& cloudIdeas, const juce::Uuid& idea);
    /** A sync conflict in the upload pass: the local changes become a copy (the next download replaces the
        source) and the client idea JSON takes the cloud's revision; without a copy nothing changes. */
    void keepConflictAsCopy(const juce::File& document, const juce::File& clientFile, const juce::String& name);
    enum class IdeaUpload
    {
        Skipped, // not sent, or sent in part: the idea stays pending
        Done,
        Stopped, // cancelled, or the service asked to wait: the pass ends
    };
    /** Uploads one idea whose action is an upload: its preview asked for, its JSON posted, its files sent,
        its client JSON written back. */
    IdeaUpload uploadIdea(const juce::File& document, const juce::File& clientFile, juce::var& json,
                          const CloudIdeaIndex& cloud);
    /** A 507 answer to an idea post or a file upload: the account is over a storage bound. Holds uploads back
        (see quotaHoldsUploads) and tells the user, once until a deletion or a log-on, which bound it is and
        what frees it. */
    void noteQuotaRefused(const juce::var& answer, const juce::String& ideaName);
    /** True while uploads wait for the account to store less: for an hour after a 507 answer (another device
        or the operator may free room meanwhile), or until this client deletes on the service or logs on. */
    bool quotaHoldsUploads();
    /** Something that may give the account room happened: uploads go again, and a refusal is told again. */
    void releaseQuotaHold();
    /** Sends the files the idea's JSON lists as their plans say; true when one failed. */
    bool uploadListedFiles(const juce::File& document, const juce::var& json,
                           const std::map<juce::String, std::int64_t>* cloudTimes, const juce::String& renderName);
    Result postIdeaJson(juce::var& clientJson, const juce::File& document, bool flush);
    bool uploadFileToCloud(const juce::String& ideaId, std::int64_t modificationMs, int revision,
                           const juce::File& file);

    /** The target of a cloud file of the idea: the document's own folder, its "Audio" folder for audio;
        folders on the way are created. */
    static juce::File createIdeaFolders(const juce::File& document, const juce::String& fileName);
    /** The idea's preview: named by the document's base name, with an audio extension. */
    static bool isPreviewAudioFile(const juce::File& file, const juce::File& document);
    static bool filesRemovedLocally(const juce::var& clientJson, const juce::var& cloudJson);

    int downloadIdeaFilesFromCloud(const juce::var& response, bool singleIdea, int& ideasStarted, bool& downloadFailed);
    /** Under the download pass lock: registers the idea's downloads and starts one per file its plan fetches
        (fail is called for each refused file); true when one started. previousRevision: the client idea
        JSON's revision before the pass, -1 without one. */
    bool startIdeaDownloads(const DownloadIdeaPlan& idea, const juce::var& entry, int previousRevision, bool singleIdea,
                            bool present, const std::function<void()>& fail);
    int downloadFileFromUrl(const std::string& uuid, const juce::URL& url, const juce::File& target,
                            std::int64_t modificationMs);
    void finished(const std::shared_ptr<FileDownload>& task, bool success);
    bool waitForIdeaReleased(const juce::Uuid& idea);

    Result deleteIdeaFromCloud(const juce::Uuid& idea, bool async);
    Result reconcileCloudDeletions();

    std::atomic<INRController*> controller{nullptr};
    // The ideas the controller let go of since their download pass asked, and a count of releases of all.
    std::mutex reloadMutex;
    std::condition_variable reloadChanged;
    std::set<std::string> releasedIdeas; // guarded by reloadMutex
    int releasesOfAll = 0;               // guarded by reloadMutex
    std::mutex setAsideMutex;
    std::vector<std::string> setAsideCacheFiles; // guarded by setAsideMutex; told once by TakeSetAsideCacheFiles
    // Idea id text to the job of its sync request; guarded by transferLock. An entry goes when its job ends.
    std::map<std::string, std::shared_ptr<BackgroundJob>> syncJobs;
    std::atomic<int> threadsStarted{0};     // sync runs started since construction
    std::atomic<bool> updateChecked{false}; // set only after both update texts are written
    juce::String updateAddress, updateVersion;
    std::atomic<std::int64_t> longestRequestMs{0};
    Clock clock;
    // A log-on answered 429 or 503: none is sent before this time (now()'s clock; 0: none), and why.
    std::atomic<std::int64_t> logOnWaitUntilMs{0};
    std::atomic<bool> logOnWaitBusy{false};
    // The last log-on asked for was refused for what the user gave: no user name, or the service's answer
    // turned the user name or password down. Anything else that brought no key is the service's failure.
    std::atomic<bool> logOnRefused{false};
    // The service answered 429 or 503 to another request: nothing is sent before this time (now()'s clock).
    std::atomic<std::int64_t> serviceWaitUntilMs{0};
    // The service refused an upload for the account's storage bound: no idea is posted or uploaded before this
    // time (now()'s clock; 0: none), and whether the user was told since the last deletion or log-on.
    std::atomic<std::int64_t> quotaHoldUntilMs{0};
    std::atomic<bool> quotaTold{false};

    std::atomic<int> runsInProgress{0};
    std::atomic<bool> lastRunCoveredAll{true};
    std::map<std::string, TransferRecord> uploadRecords;                  // guarded by transferLock
    std::map<std::string, TransferRecord> downloadRecords;                // guarded by transferLock
    std::map<std::string, bool> cancelRequests;                           // guarded by transferLock
    std::map<std::shared_ptr<FileDownload>, DownloadEntry> downloadTasks; // guarded by transferLock
    // Lock order: syncRequestLock, downloadPassLock, transferLock.
    std::recursive_mutex syncRequestLock;
    std::recursive_mutex downloadPassLock;
    std::recursive_mutex transferLock;
    std::atomic<std::int64_t> serverTimeMs{0};
    std::atomic<bool> downloadFailure{false};
    OpenRequests openRequests;
    // Results posted to the message thread reach this client only while it lives.
    MessageLink<CloudSync> link{*this};
    // The list of a client that was handed none; its jobs end in the destructor before any member goes.
    std::unique_ptr<BackgroundJobs> ownJobs;
    std::atomic<BackgroundJobs*> jobs{nullptr};
};

} // namespace nr
