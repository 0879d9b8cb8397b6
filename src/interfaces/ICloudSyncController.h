#pragma once

#include "interfaces/NRTypes.h"
#include "interfaces/PathList.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nr
{

/** The web-service client as the controller, the screens and the idea model see it. Every request runs
    off the message thread, and the message thread never waits for one: a call that needs the service's answer
    is made from a job (a call on the message thread asserts and fails as if the service were unreachable), or
    through the calls that answer later (CheckCloudReachable, LogIn, SyncIdeasWithChecks). */
class ICloudSyncController
{
public:
    virtual ~ICloudSyncController() = default;

    /** True while a sync of the idea runs; the all-zero UUID asks whether any sync or download runs, read from
        the job list alone, without waiting. Message thread (the sync button and the quit's wait screen poll it)
        or the controller's jobs. */
    virtual bool IsIdeaSyncing(const juce::Uuid& uuid) = 0;

    /** True when the service answers an idea-id query at all (an error answer counts). */
    virtual bool IsCloudReachable() = 0;
    /** The same question without waiting: asked on a thread of this client, the answer goes to done on the
        message thread, and only while this client lives. False (and done is never called) when the check
        could not be started. Any thread. */
    virtual bool CheckCloudReachable(std::function<void(bool reachable)> done) = 0;
    /** True when "CloudSyncMode" allows automatic sync (0 or 1), or no settings file is open. */
    virtual bool IsAutoSyncEnabled() = 0;
    /** Logs on again and waits (off the message thread); key receives the new session key (empty on any
        failure). With an empty user name it hands out the stored key without a request. */
    virtual void UpdateApiSessionKey(std::string& key, const std::string& user, const std::string& password) = 0;
    /** The user-started sync: checks the account, the log-on and the service, with a message box for each
        failure; 15 when logged off or the service is unreachable, else what SyncIdeasWithCloud returns. On the
        message thread (the sync button) the checks that ask the service run in a job of the client: the call
        returns 0 once it started (15 at once when logged off), and the message boxes and the sync follow on the
        message thread, in the same order. */
    virtual Result SyncIdeasWithChecks(const juce::Uuid& idea, bool includeFiles, std::int64_t sinceMs,
                                       bool checkStatus) = 0;
    /** Starts a sync of one idea, or of all for the nil UUID. */
    virtual Result SyncIdeasWithCloud(const juce::Uuid& idea, bool withFiles, bool threaded, std::int64_t sinceMs) = 0;
    /** Waits for the sync job of one idea, or for every sync and download of this client for the nil UUID, at
        most timeoutMs (a negative time-out stands for the client's longest wait, a minute); true when they ended. */
    virtual bool WaitForSyncCompletion(const juce::Uuid& idea, int timeoutMs) = 0;
    /** Releases the download pass waiting for the controller to let go of the idea (the nil UUID: every
        pass waiting now). */
    virtual void SignalIdeaReloaded(const juce::Uuid& idea) = 0;
    /** Reads "<base name of documentFile>[_cloud].json" in the ideas cache folder: revision = its "Revision"
        (0 when absent) and, when modified is given, *modified = its "Modified". kResult_NotFound when the file does not
        exist. */
    virtual Result GetCloudIdeaRevision(const std::string& documentFile, bool cloudState, int& revision,
                                        bool* modified) = 0;
    /** Country name to abbreviation; empty on any failure. */
    virtual void GetCountries(std::map<std::string, std::string>& countries) = 0;
    /** Language id to the name shown; empty on any failure. */
    virtual void GetLanguages(std::map<int, std::string>& languages) = 0;
    /** Fetches both lists on a thread; the controller receives them on the message thread. Returns 0. */
    virtual Result RequestLanguagesAndCountries() = 0;
    /** Sends an account-creation request on a thread; the controller receives the status (-1 on failure)
        on the message thread. Returns 0. */
    virtual Result CreateAccount(const std::string& firstName, const std::string& lastName, const std::string& email,
                                 const std::string& userName, const std::string& password, const std::string& country,
                                 int languageId, bool newsletter) = 0;
    /** Logs on through the controller on a thread; the controller receives the result on the message
        thread. Returns 0. */
    virtual Result LogIn(const std::string& user, const std::string& password, bool checkStatus) = 0;
    /** Milliseconds until the service takes another log-on (0: now): a log-on answered "too many attempts"
        or "busy" waits for the time the service gave, and one tried before then is answered at once. */
    virtual std::int64_t GetLogOnWaitMs() = 0;
    /** The account status object (cached process-wide unless force): 0, or 10 without a session key or
        (with force) when unreachable, 11 when unreachable, 1 when refused. */
    virtual Result GetAccountStatus(juce::var& status, bool force) = 0;
    /** The newer version's address and display text found by the last update check; 9 when there is
        none. */
    virtual Result GetProductUpdate(std::string& address, std::string& versionText) = 0;
    /** Drops the idea's sync job from the client's sync table once it has ended (a running one stays). */
    virtual Result OnSyncThreadFinished(const juce::Uuid& idea) = 0;
    /** Called at the end of a sync job: drops its table entry (OnSyncThreadFinished); never waits. */
    virtual void RunAsync(const juce::Uuid& idea) = 0;

    /** Asks the running sync of the idea (nil UUID: every sync) to stop and abandons every outstanding
        download. Returns 0. */
    virtual Result CancelIdeaSync(const juce::Uuid& idea) = 0;
    /** True when a cancel was asked for the idea or for all ideas since the last accepted sync request. */
    virtual bool IsSyncCancelled(const juce::Uuid& idea) = 0;
    /** Deletes the idea (nil UUID: every idea of the account) on the service and waits for the answer;
        kResult_State without a session key, kResult_NotReadable when the service could not be reached,
        kResult_Error when it refused. The idea leaves the pending-sync list only on success. */
    virtual Result DeleteIdeaOnCloud(const juce::Uuid& idea, bool async) = 0;
    /** True when the service lists the idea in state 0, 4 or 6; *notListed (when given) is set when the
        service does not list it at all. */
    virtual bool GetCloudIdeaState(const juce::Uuid& idea, bool* notListed) = 0;
    /** Sets "Revision" and "Modified" in the idea's cloud state file or client idea JSON; kResult_NotFound
        when the file does not exist (it is never created), kResult_NotWriteable when it holds no object. */
    virtual Result SetCloudIdeaRevision(const std::string& path, bool cloudState, int revision, bool modified) = 0;
    /** What the idea needs: 0 nothing, 1 download, 2 upload, 3 conflict (the user is told when showAlert). */
    virtual int GetSyncActionForIdea(const std::string& documentPath, const juce::var* ideaJson, bool showAlert,
                                     bool forceModified) = 0;
    /** The ids of the account's ideas changed since sinceMs (0: all): 0 with the ids, 10 without a session
        key, 11 unreachable, 15 session rejected, 9 not found, 1 any other refusal. */
    virtual Result GetCloudIdeaUuids(std::int64_t sinceMs, std::set<std::string>& ids) = 0;
    /** Deletes every cloud state file. */
    virtual void ClearCloudStateFiles() = 0;
    /** Full paths of the cached idea JSON files of the current account, one per idea, in order of path. None
        when called from a job that was asked to stop before every file was looked at: a part of the list must
        never be taken for the whole (a reconciliation would delete the rows of the ideas left out). */
    virtual std::optional<PathList> GetCachedCloudIdeas() = 0;
    /** Where GetCachedCloudIdeas moved the cache files it could not read (full paths), once: each is handed out
        by one call only. Any thread. */
    virtual std::vector<std::string> TakeSetAsideCacheFiles() { return {}; }
};

} // namespace nr
