// The sync run: accepting requests, the sync threads, cancelling, and waiting for the runs to end.

#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/CloudSyncFiles.h"
#include "cloud/NRJuceThread.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "model/IdeaUuid.h"

namespace nr
{

namespace
{

const char* const kAllIdeas = "00000000000000000000000000000000";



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
    dbg_message("CloudSync::SyncIdeasWithCloud -- syncing "
                + (idea.isNull() ? std::string(withFiles ? "all files" : "all JSON")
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

    auto body = [this, idea, threaded, withFiles, sinceMs] {
        return syncThreadBody(idea, threaded, withFiles, sinceMs);
    };
    if (!threaded)
    {
        ++threadsStarted;
        // The run's own code: a failure is reported to the caller, not turned into success.
        return Result(MakeJuceThread("syncIdeasWithCloud", body).RunAndWait());
    }

    auto thread = std::make_unique<NRJuceThread<decltype(body)>>("syncIdeasWithCloud", body);
    auto* started = thread.get();
    {
        const std::lock_guard<std::mutex> lock(threadTableLock);
        ++threadsStarted;
        syncThreads[id] = std::move(thread);
        if (!started->startThread())
        {
            syncThreads.erase(id);
            threadTableChanged.notify_all();
            dbg_message("ERROR: SyncIdeasWithCloud: no sync thread could be started for idea " + id);
            return kResult_Error;
        }
    }
    return kResult_Success; // the thread is in the table: it counts as syncing from now on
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
    dbg_message(std::string(result == kResult_Success ? "" : "ERROR: ") + "CloudSync::syncThreadBody -- sync run of " + (idea.isNull() ? std::string("all ideas") : UuidToHex(idea)) + (result == kResult_Success ? std::string(" succeeded") : " failed with result " + std::to_string(result)));
    if (threaded)
        RunAsync(idea);
    return result;
}

void CloudSync::refreshIdeaList()
{
    if (INRController* const owner = controller.load())
        (void)owner->RefreshIdeaList(GetCachedCloudIdeas());
}

Result CloudSync::syncIdeasWithCloud(const juce::Uuid& idea, bool withFiles, std::int64_t sinceMs)
{
    const RunCounter counter(runsInProgress);
    lastRunCoveredAll = true;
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
                dbg_message("syncIdeasWithCloud: Saving LastSyncTime -- " + std::to_string(serverTime) + " -- "
                            + LocalTimeText(serverTime));
                Config().SetLastSyncTimeMs(serverTime);
            }
        }
        outcome = int(uploadIdeaFilesToCloud(response, idea));
    }
    return outcome == 0 || outcome == 4 ? kResult_Success : kResult_Error;
}

Result CloudSync::finishSyncThread(const std::string& id, juce::Thread* thread)
{
    const std::lock_guard<std::mutex> lock(threadTableLock);
    const auto it = syncThreads.find(id);
    if (it == syncThreads.end() || it->second.get() != thread)
        return kResult_Success;
    it->second->waitForThreadToExit(-1); // short: the thread asked for this as its last act and is returning
    dbg_message(std::string("CloudSync thread completed"));
    syncThreads.erase(it);
    threadTableChanged.notify_all();
    return kResult_Success;
}

Result CloudSync::CancelIdeaSync(const juce::Uuid& idea)
{
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    dbg_message(idea.isNull() ? std::string("CloudSync::CancelIdeaSync -- All ideas")
                              : "CloudSync::CancelIdeaSync -- " + UuidToHex(idea));
    cancelRequests[UuidToHex(idea)] = true;
    abandonDownloads();
    return kResult_Success;
}

bool CloudSync::IsSyncCancelled(const juce::Uuid& idea)
{
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    return cancelRequests.count(kAllIdeas) != 0 || cancelRequests.count(UuidToHex(idea)) != 0;
}

bool CloudSync::IsIdeaSyncing(const juce::Uuid& idea)
{
    if (idea.isNull())
    {
        // The download pass holds its lock for a whole idea: taken elsewhere means a sync runs. Never waits,
        // so the message thread can ask at any time.
        std::unique_lock<std::recursive_mutex> pass(downloadPassLock, std::try_to_lock);
        if (!pass.owns_lock())
            return true;
        {
            const std::lock_guard<std::mutex> lock(threadTableLock);
            for (const auto& [id, thread] : syncThreads)
                if (thread->isThreadRunning())
                    return true;
        }
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        return runsInProgress.load() > 0 || !downloadRecords.empty() || !uploadRecords.empty();
    }
    const auto id = UuidToHex(idea);
    const std::lock_guard<std::recursive_mutex> transfer(transferLock);
    {
        const std::lock_guard<std::mutex> lock(threadTableLock);
        for (const auto* key : {id.c_str(), kAllIdeas})
            if (const auto it = syncThreads.find(key); it != syncThreads.end() && it->second->isThreadRunning())
                return true;
    }
    return downloadRecords.count(id) != 0 || uploadRecords.count(id) != 0;
}

bool CloudSync::WaitForSyncCompletion(const juce::Uuid& idea, int timeoutMs)
{
    // Waits on the thread table whether or not a session key is stored: a log-off during a sync must not
    // let the client be deleted under its running threads.
    const auto id = UuidToHex(idea);
    dbg_message("CloudSync::WaitForSyncCompletion " + id);
    if (threadsStarted.load() == 0)
        return true;
    return waitForThreadTable(id, idea.isNull(), timeoutMs);
}

} // namespace nr
