// The sync run: accepting requests, the sync jobs, cancelling, and waiting for the runs to end.

#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/CloudSyncFiles.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "model/IdeaUuid.h"

namespace nr
{

namespace
{

const char* const kAllIdeas = "00000000000000000000000000000000";
/** How long a caller without a message manager waits for a sync run it asked to wait for (a JSON-only run of one
    idea: a few requests). */
constexpr int kWaitedSyncLimitMs = 120000;
/** What a negative time-out of WaitForSyncCompletion stands for. */
constexpr int kLongestSyncWaitMs = 60000;

/** Counts a run while it executes. */
class RunCounter
{
public:
    explicit RunCounter(std::atomic<int>& c) : count(c) { ++count; }
    ~RunCounter() { --count; }

private:
    std::atomic<int>& count;
};

} // namespace

Result CloudSync::SyncIdeasWithCloud(const juce::Uuid& idea, bool withFiles, bool threaded, std::int64_t sinceMs)
{
    if (getApiSessionKey({}, {}).empty())
        return kResult_Configuration;
    const std::lock_guard<std::recursive_mutex> requestLock(syncRequestLock);
    const auto id = UuidToHex(idea);
    dbg_message("CloudSync::SyncIdeasWithCloud -- syncing " + (idea.isNull()
                                                                   ? std::string(withFiles ? "all files" : "all JSON")
                                                                   : (withFiles ? "idea: " : "idea JSON: ") + id));
    if (IsIdeaSyncing(idea))
    {
        dbg_message("ERROR: SyncIdeasWithCloud: Idea " + id + " is already being synced, skipping sync request!");
        return kResult_Duplicate;
    }
    {
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        cancelRequests.clear();
    }
    if (withFiles && !idea.isNull())
        (void)setIdeaPending(idea, true);

    ++threadsStarted;
    if (!threaded)
    {
        // The run's own code: a failure is reported to the caller, not turned into success.
        return Result(runWaited(
            kSyncJobName, [this, idea, withFiles, sinceMs] { return syncThreadBody(idea, false, withFiles, sinceMs); },
            kWaitedSyncLimitMs));
    }

    // Entered in the table before the job can end (its end takes the same lock): it counts as syncing from now on.
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    auto job = startJob(kSyncJobName,
                        [this, idea, withFiles, sinceMs, id](BackgroundJob& self)
                        {
                            (void)syncThreadBody(idea, true, withFiles, sinceMs);
                            finishSyncJob(id, &self);
                        });
    if (job == nullptr)
    {
        dbg_message("ERROR: SyncIdeasWithCloud: no sync job could be started for idea " + id);
        return kResult_Error;
    }
    syncJobs[id] = std::move(job);
    return kResult_Success;
}

int CloudSync::syncThreadBody(const juce::Uuid& idea, bool threaded, bool withFiles, std::int64_t sinceMs)
{
    int result = kResult_Success;
    if (threaded && promptSlowNetwork())
    {
        // Automatic syncing is now off; the idea stays on the pending-sync list, so that the next sync the
        // user starts still uploads it.
        refreshIdeaList();
    }
    else
        result = int(syncIdeasWithCloud(idea, withFiles, sinceMs));
    dbg_message(
        std::string(result == kResult_Success ? "" : "ERROR: ") + "CloudSync::syncThreadBody -- sync run of " +
        (idea.isNull() ? std::string("all ideas") : UuidToHex(idea)) +
        (result == kResult_Success ? std::string(" succeeded") : " failed with result " + std::to_string(result)));
    return result;
}

void CloudSync::refreshIdeaList()
{
    if (INRController* const owner = controller.load())
        if (auto paths = GetCachedCloudIdeas())
            (void)owner->RefreshIdeaList(std::move(*paths));
}

Result CloudSync::syncIdeasWithCloud(const juce::Uuid& idea, bool withFiles, std::int64_t sinceMs)
{
    const RunCounter counter(runsInProgress);
    lastRunCoveredAll = true;
    if (serviceHoldsOff())
    {
        dbg_message("CloudSync::syncIdeasWithCloud -- not run: the service asked to wait " +
                    std::to_string((GetServiceWaitMs() + 999) / 1000) + " s more");
        return kResult_NotReadable;
    }
    if (!IsCloudReachable())
        return kResult_NotReadable;
    const auto key = getApiSessionKey({}, {});
    if (key.empty())
        return kResult_Configuration;

    if (idea.isNull())
    {
        if (!updateChecked.load())
            checkProductUpdates();
        (void)reconcileCloudDeletions();
        removeStaleCacheFiles();
    }

    juce::String answer;
    if (idea.isNull())
    {
        bool anyCloudState = false;
        for (const auto& entry :
             juce::RangedDirectoryIterator(CacheFolder(), false, "*_cloud.json", juce::File::findFiles))
        {
            (void)entry;
            anyCloudState = true;
            break;
        }
        answer = getCloudIdeasResponse(key, anyCloudState ? sinceMs : 0);
    }
    else
        answer = getCloudIdeaResponse(key, idea);
    const auto response = ParseServiceAnswer(answer);
    const int result = ReadResult(response);
    if (result == 2)
        return kResult_Configuration;
    if (result == 0)
        (void)saveCloudIdeasJson(response);

    int outcome = result;
    INRController* const owner = controller.load();
    if (!withFiles)
    {
        if (!IsAutoSyncEnabled() && owner != nullptr)
            refreshIdeaList();
    }
    else
    {
        lastRunCoveredAll = idea.isNull();
        if (owner != nullptr)
            refreshIdeaList();
        if (result != 0)
        {
            if (!idea.isNull() && owner != nullptr)
                (void)owner->PostIdeaSyncedMessage(idea, false);
        }
        else
        {
            serverTimeMs = Int64Member(response, "CurrentUtcTimeMS", juce::Time::currentTimeMillis());
            downloadFailure = false;
            int started = 0;
            bool failed = false;
            (void)downloadIdeaFilesFromCloud(response, !idea.isNull(), started, failed);
            dbg_message("syncIdeasWithCloud: " + std::to_string(started) + " ideas downloaded");
            if (lastRunCoveredAll.load() && !downloadFailure.load() && started == 0 && !IsSyncCancelled(idea))
            {
                const std::int64_t serverTime = serverTimeMs.load();
                dbg_message("syncIdeasWithCloud: Saving LastSyncTime -- " + std::to_string(serverTime) + " -- " +
                            LocalTimeText(serverTime));
                Config().SetLastSyncTimeMs(serverTime);
            }
        }
        outcome = int(uploadIdeaFilesToCloud(response, idea));
    }
    return outcome == 0 || outcome == 4 ? kResult_Success : kResult_Error;
}

void CloudSync::finishSyncJob(const std::string& id, const BackgroundJob* job)
{
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    const auto it = syncJobs.find(id);
    if (it == syncJobs.end() || it->second.get() != job)
        return;
    dbg_message(std::string("CloudSync thread completed"));
    syncJobs.erase(it);
}

Result CloudSync::CancelIdeaSync(const juce::Uuid& idea)
{
    std::vector<std::shared_ptr<BackgroundJob>> cancelled;
    {
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        dbg_message(idea.isNull() ? std::string("CloudSync::CancelIdeaSync -- All ideas")
                                  : "CloudSync::CancelIdeaSync -- " + UuidToHex(idea));
        cancelRequests[UuidToHex(idea)] = true;
        for (const auto& [id, job] : syncJobs)
            if (idea.isNull() || id == UuidToHex(idea))
                cancelled.push_back(job);
        abandonDownloads();
    }
    // The runs stop at their next step; a request they wait for is broken now.
    for (const auto& job : cancelled)
        cancelJob(*job);
    return kResult_Success;
}

bool CloudSync::IsSyncCancelled(const juce::Uuid& idea)
{
    if (currentJobStopping())
        return true; // this sync's own job was cancelled, or the client ends
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    return cancelRequests.count(kAllIdeas) != 0 || cancelRequests.count(UuidToHex(idea)) != 0;
}

bool CloudSync::IsIdeaSyncing(const juce::Uuid& idea)
{
    if (idea.isNull())
    {
        // The job list alone: no lock of this client, so the sync button and the quit screen never wait.
        const BackgroundJobs& list = GetJobs();
        return runsInProgress.load() > 0 || list.Count(kSyncJobName, this) > 0 ||
               list.Count(kDownloadJobName, this) > 0;
    }
    const auto id = UuidToHex(idea);
    const std::lock_guard<std::recursive_mutex> transfer(transferLock);
    for (const auto* key : {id.c_str(), kAllIdeas})
        if (const auto it = syncJobs.find(key); it != syncJobs.end() && !it->second->IsFinished())
            return true;
    return downloadRecords.count(id) != 0 || uploadRecords.count(id) != 0;
}

bool CloudSync::WaitForSyncCompletion(const juce::Uuid& idea, int timeoutMs)
{
    // Waits on the jobs whether or not a session key is stored: a log-off during a sync must not let the
    // client be deleted under its running jobs.
    const auto id = UuidToHex(idea);
    dbg_message("CloudSync::WaitForSyncCompletion " + id);
    if (threadsStarted.load() == 0)
        return true;
    const int limitMs = timeoutMs < 0 ? kLongestSyncWaitMs : timeoutMs;
    const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32(limitMs);
    auto remaining = [deadline]
    { return int(std::max<std::int64_t>(0, std::int64_t(deadline) - juce::Time::getMillisecondCounter())); };
    BackgroundJobs& list = GetJobs();
    if (idea.isNull())
    {
        // Every run and every download it started; each one found is waited for in turn.
        for (;;)
        {
            std::shared_ptr<BackgroundJob> next;
            {
                const std::lock_guard<std::recursive_mutex> lock(transferLock);
                for (const auto& [key, job] : syncJobs)
                    if (!job->IsFinished())
                        next = job;
                if (next == nullptr)
                    next = unfinishedDownloadJob();
            }
            if (next == nullptr)
                return list.Count(kDownloadJobName, this) == 0 || list.WaitForOwner(this, remaining());
            if (!list.Wait(*next, remaining()))
                return false;
        }
    }
    std::shared_ptr<BackgroundJob> job;
    {
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        if (const auto it = syncJobs.find(id); it != syncJobs.end())
            job = it->second;
    }
    return job == nullptr || list.Wait(*job, remaining());
}

} // namespace nr
