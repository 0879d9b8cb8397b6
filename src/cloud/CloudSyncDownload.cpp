// The download pass of a sync run: per idea the decision, the hand-shake with the controller and one
// download per file; each download goes to a temporary file that replaces the target only when complete.

#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/CloudSyncDecide.h"
#include "cloud/CloudSyncFiles.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/IdeaUuid.h"

namespace nr
{

namespace
{

constexpr std::int64_t kMaxDownloadBytes = std::int64_t(2) << 30; // no idea file is near 2 GiB
constexpr int kDownloadTimeoutMs = 30000;
constexpr int kHandshakeTimeoutMs = 30000;
/** A download answered 429 or 503 is sent at most this many times in all. */
constexpr int kDownloadAttempts = 3;

juce::File PartialFile(const juce::File& target)
{
    return target.getSiblingFile(target.getFileName() + ".part");
}

} // namespace

/** One file download, run as a job of the client: the answer body goes to the target's ".part" file, within
    the size cap, and only a complete "200" answer counts as success. The job's cancel flag is read between
    reads, and cancelling the job through the client breaks a connection or read under way. */
class CloudSync::FileDownload
{
public:
    FileDownload(juce::URL u, juce::File part) : url(std::move(u)), partial(std::move(part)) {}

    bool HadError() const { return error.load(); }
    int GetStatusCode() const { return status.load(); }
    /** The status and Retry-After of the latest answer; read on the job's thread. */
    const AnswerHead& GetHead() const { return head; }
    void SetJob(std::shared_ptr<BackgroundJob> j) { job = std::move(j); }
    /** The job that runs it; set once before the job can end. */
    const std::shared_ptr<BackgroundJob>& GetJob() const { return job; }

    /** Downloads into the ".part" file; a cancelled or failed download leaves none. The job's thread. */
    bool Fetch(BackgroundJob& self, OpenRequests& open)
    {
        const bool ok = fetch(self, open);
        if (!ok || self.ShouldStop())
            partial.deleteFile();
        return ok && !self.ShouldStop();
    }

private:
    bool fetch(BackgroundJob& self, OpenRequests& open)
    {
        error = true;
        partial.deleteFile();
        juce::WebInputStream input(url, false);
        input.withConnectionTimeout(kDownloadTimeoutMs).withNumRedirectsToFollow(0);
        if (!open.Add(input, &self))
            return false;
        struct Registration
        {
            OpenRequests& open;
            juce::WebInputStream& stream;
            ~Registration() { open.Remove(stream); }
        } const registration{open, input};
        if (self.ShouldStop() || !input.connect(nullptr))
            return false;
        status = input.getStatusCode();
        head = {status.load(), input.getResponseHeaders().getValue("Retry-After", {}).trim()};
        if (status.load() != 200 || input.getTotalLength() > kMaxDownloadBytes)
            return false;
        const auto expected = input.getTotalLength();
        std::int64_t written = 0;
        {
            juce::FileOutputStream out(partial);
            if (!out.openedOk())
                return false;
            juce::HeapBlock<char> buffer(65536);
            while (!self.ShouldStop())
            {
                const int n = input.read(buffer.get(), 65536);
                if (n <= 0)
                    break;
                written += n;
                if (written > kMaxDownloadBytes || !out.write(buffer.get(), size_t(n)))
                    return false;
                if (expected > 0)
                    self.SetProgress(double(written) / double(expected));
            }
            out.flush();
            if (!out.getStatus().wasOk() || self.ShouldStop())
                return false;
        }
        if (input.isError() || (expected >= 0 && written != expected))
            return false;
        error = false;
        return true;
    }

    juce::URL url;
    juce::File partial;
    std::shared_ptr<BackgroundJob> job;
    std::atomic<bool> error{false};
    std::atomic<int> status{0};
    AnswerHead head;
};

/** On the message thread once a download ended or was abandoned: sets the downloaded file's time to the cloud's
    and, when told to and the client still lives, tells its controller that the idea's download has ended. */
class CloudSync::DownloadTaskCleanupMsg : public juce::CallbackMessage
{
public:
    DownloadTaskCleanupMsg(bool downloaded, DownloadEntry e, bool notify, MessageLink<CloudSync> client)
        : downloaded(downloaded), entry(std::move(e)), notify(notify), client(std::move(client))
    {
    }

    void messageCallback() override
    {
        if (downloaded && entry.target != juce::File() && entry.target.existsAsFile() &&
            !entry.target.setLastModificationTime(juce::Time(entry.modificationMs)))
            dbg_message("ERROR: Cloudsync: Couldn't update file to modification time:  " +
                        std::to_string(entry.modificationMs));
        if (notify)
            client.Call(
                [id = entry.uuid](CloudSync& c)
                {
                    if (INRController* owner = c.GetController())
                        (void)owner->PostIdeaSyncedMessage(UuidFromHex(id), false);
                });
    }

private:
    bool downloaded;
    DownloadEntry entry;
    bool notify;
    MessageLink<CloudSync> client;
};

// ---------------------------------------------------------------------------------------------------------

void CloudSync::abandonDownloads()
{
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    for (const auto& [task, entry] : downloadTasks)
    {
        if (task->GetJob() != nullptr)
            cancelJob(*task->GetJob());
        (new DownloadTaskCleanupMsg(false, entry, true, link))->post();
    }
    downloadTasks.clear();
    downloadRecords.clear();
}

std::shared_ptr<BackgroundJob> CloudSync::unfinishedDownloadJob() const
{
    for (const auto& [task, entry] : downloadTasks)
        if (task->GetJob() != nullptr && !task->GetJob()->IsFinished())
            return task->GetJob();
    return nullptr;
}

void CloudSync::stopDownloads()
{
    std::map<std::shared_ptr<FileDownload>, DownloadEntry> tasks;
    {
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        tasks.swap(downloadTasks);
    }
    // Their jobs end at their next read; the client's end waits for them.
    for (auto& [task, entry] : tasks)
        if (task->GetJob() != nullptr)
            cancelJob(*task->GetJob());
}

bool CloudSync::waitForIdeaReleased(const juce::Uuid& idea)
{
    INRController* const owner = controller.load();
    const std::string id = idea.toString().toStdString();
    std::unique_lock<std::mutex> lock(reloadMutex);
    releasedIdeas.erase(id); // a release of an earlier pass is not this one's
    const int releasesBefore = releasesOfAll;
    lock.unlock();
    if (owner == nullptr || !owner->PostIdeaSyncMessage(idea, false))
        return true; // no controller can hold the idea
    const auto start = juce::Time::getMillisecondCounter();
    lock.lock();
    while (juce::Time::getMillisecondCounter() - start < juce::uint32(kHandshakeTimeoutMs))
    {
        if (reloadChanged.wait_for(lock, std::chrono::milliseconds(50),
                                   [&] { return releasedIdeas.count(id) != 0 || releasesOfAll != releasesBefore; }))
        {
            releasedIdeas.erase(id);
            return true;
        }
        lock.unlock();
        const bool cancelled = IsSyncCancelled(idea);
        lock.lock();
        if (cancelled)
            return false;
    }
    lock.unlock();
    dbg_message("ERROR: downloadIdeaFilesFromCloud: the controller did not release idea " + UuidToHex(idea) +
                "; it is downloaded by a later sync");
    return false;
}

int CloudSync::downloadIdeaFilesFromCloud(const juce::var& response, bool singleIdea, int& ideasStarted,
                                          bool& downloadFailed)
{
    const int result = ReadResult(response);
    if (result != 0)
        return result;
    const auto* ideas = response["Ideas"].getArray();
    if (ideas == nullptr)
        return 0;
    INRController* const owner = controller.load();
    auto ideaDone = [owner](const juce::Uuid& uuid)
    {
        if (owner != nullptr)
            (void)owner->PostIdeaSyncedMessage(uuid, false);
    };
    auto fail = [this, &downloadFailed]
    {
        downloadFailure = true;
        downloadFailed = true;
    };

    for (const auto& entry : *ideas)
    {
        const auto idea = DownloadIdeaPlan::Make(entry, IdeasRoot());
        const auto uuid = UuidFromHex(FromJuce(idea.uuidText));
        if (idea.refusal.isNotEmpty())
        {
            fail();
            dbg_message("downloadIdeaFilesFromCloud: " + FromJuce(idea.refusal));
            ideaDone(uuid);
            continue;
        }
        const auto documentPath = FromJuce(idea.document.getFullPathName());
        const bool present = idea.document.existsAsFile();
        int localRevision = 0;
        bool modified = false;
        const bool hadClientJson =
            GetCloudIdeaRevision(documentPath, false, localRevision, &modified) == kResult_Success;
        if (!hadClientJson)
            localRevision = idea.cloudRevision;
        const int action = getSyncAction(documentPath, localRevision, idea.cloudRevision, modified, true);
        if (action == kSyncAction_None || action == kSyncAction_Upload)
        {
            ideaDone(uuid);
            continue;
        }
        if (action == kSyncAction_Conflict)
        {
            const Result duplicated = owner != nullptr ? duplicateIdea(documentPath) : kResult_Interface;
            if (duplicated != kResult_Success)
            {
                // Without a copy the cloud version would overwrite the local changes: the idea is skipped.
                fail();
                dbg_message("ERROR: downloadIdeaFilesFromCloud: DuplicateIdea failed (possibly corrupt file). Idea '" +
                            FromJuce(idea.name) + "' keeps its local changes and is not downloaded");
                ideaDone(uuid);
                continue;
            }
            (void)SetCloudIdeaRevision(documentPath, false, localRevision, false);
        }
        dbg_message("CloudSync::downloadIdeaFilesFromCloud -- downloading idea: '" + FromJuce(idea.name) +
                    "' nCloudRevision: " + std::to_string(idea.cloudRevision));

        if (!waitForIdeaReleased(uuid))
        {
            fail();
            ideaDone(uuid);
            if (IsSyncCancelled(uuid))
                return 0;
            continue;
        }
        // Held to the idea's end: a download that ends meanwhile reports once the pass is through with it.
        std::unique_lock<std::recursive_mutex> pass(downloadPassLock);
        if (startIdeaDownloads(idea, entry, hadClientJson ? localRevision : -1, singleIdea, present, fail))
            ++ideasStarted;
        else
        {
            ideaDone(uuid);
            const std::lock_guard<std::recursive_mutex> lock(transferLock);
            downloadRecords.erase(idea.uuidText.toStdString());
        }
        if (IsSyncCancelled(uuid))
            return 0;
        if (singleIdea || present)
            copyCachedIdeaJson(FromJuce(idea.uuidText + "_cloud"), FromJuce(idea.uuidText));
    }
    return 0;
}

bool CloudSync::startIdeaDownloads(const DownloadIdeaPlan& idea, const juce::var& entry, int previousRevision,
                                   bool singleIdea, bool present, const std::function<void()>& fail)
{
    const auto uuid = UuidFromHex(FromJuce(idea.uuidText));
    const auto id = idea.uuidText.toStdString();
    const int localRevision = previousRevision < 0 ? idea.cloudRevision : previousRevision;
    {
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        auto& record = downloadRecords[id];
        if (record.name.isEmpty() && record.document == juce::File())
        {
            record.name = idea.name;
            record.document = idea.document;
        }
        record.count = record.failures = record.lastError = record.lastStatus = 0;
        record.previousRevision = previousRevision;
    }

    bool started = false;
    if (const auto* files = entry["Files"].getArray())
        for (const auto& file : *files)
        {
            if (IsSyncCancelled(uuid))
                break;
            const auto plan = DownloadFilePlan::Make(file, idea.document, localRevision, singleIdea, present);
            if (plan.step == DownloadFilePlan::Step::Refuse)
            {
                fail();
                dbg_message("ERROR: downloadIdeaFilesFromCloud: " + FromJuce(plan.refusal));
                continue;
            }
            if (plan.checked)
            {
                // The folders a download of the idea needs, the "Audio" folder of its preview among them.
                (void)createIdeaFolders(idea.document, plan.target.getFileName());
                (void)createIdeaFolders(idea.document, idea.uuidText + ".wav");
            }
            if (plan.step != DownloadFilePlan::Step::Fetch)
                continue;
            dbg_message("CloudSync::downloadIdeaFilesFromCloud nCloudFileRevision: " + std::to_string(plan.revision) +
                        " modTimeCloud: " + std::to_string(plan.modificationMs) + " -- " +
                        LocalTimeText(plan.modificationMs));
            if (downloadFileFromUrl(id, plan.url, plan.target, plan.modificationMs) == kResult_Success)
                started = true;
        }

    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    const auto record = downloadRecords.find(id);
    if (record != downloadRecords.end() && record->second.count < 1)
    {
        (new DownloadTaskCleanupMsg(false, DownloadEntry{id, {}, 0}, true, link))->post();
        downloadRecords.erase(record);
    }
    return started;
}

int CloudSync::downloadFileFromUrl(const std::string& uuid, const juce::URL& url, const juce::File& target,
                                   std::int64_t modificationMs)
{
    dbg_message("CloudSync::downloadFileFromUrl " + FromJuce(target.getFileName()) + " -- Idea: " + uuid);
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    auto task = std::make_shared<FileDownload>(url, PartialFile(target));
    // Registered before its job can report (the report takes this lock), so that the report always finds it.
    downloadTasks[task] = DownloadEntry{uuid, target, modificationMs};
    const auto record = downloadRecords.find(uuid);
    auto job = startJob(kDownloadJobName,
                        [this, task](BackgroundJob& self)
                        {
                            // Sent while the service does not ask to wait; a "come back later" is waited out and sent
                            // again.
                            bool ok = false;
                            for (int attempt = 1; attempt <= kDownloadAttempts && waitForService(true); ++attempt)
                            {
                                ok = task->Fetch(self, openRequests);
                                const int status = task->GetHead().status;
                                if (ok || (status != 429 && status != 503))
                                    break;
                                noteServiceWait(RetryAfterMs(task->GetHead(), now()), status);
                            }
                            // Reported also when cancelled: an abandoned download is no longer listed and its report
                            // does nothing.
                            finished(task, ok);
                        });
    if (job == nullptr)
    {
        downloadTasks.erase(task);
        dbg_message("CloudSync::downloadFileFromUrl Error downloading -- " + FromJuce(target.getFileName()) +
                    " -- Status: 0 -- Idea: " + uuid);
        if (record != downloadRecords.end())
        {
            ++record->second.failures;
            record->second.lastError = 1;
            record->second.lastStatus = 0;
        }
        downloadFailure = true;
        return kResult_Incomplete;
    }
    task->SetJob(std::move(job));
    dbg_message("DEST FILE: " + FromJuce(target.getFileName()));
    if (record != downloadRecords.end())
        ++record->second.count;
    return kResult_Success;
}

void CloudSync::finished(const std::shared_ptr<FileDownload>& task, bool success)
{
    INRController* const owner = controller.load();
    DownloadEntry entry;
    TransferRecord record;
    bool hasRecord = false, last = true, ok = false, convert = false;
    {
        std::unique_lock<std::recursive_mutex> pass(downloadPassLock);
        std::unique_lock<std::recursive_mutex> transfer(transferLock);
        const auto it = downloadTasks.find(task);
        if (it == downloadTasks.end())
            return; // abandoned: its clean-up is posted already
        entry = it->second;
        downloadTasks.erase(it); // this report owns the task now

        ok = success && !task->HadError();
        const auto partial = PartialFile(entry.target);
        if (ok && !partial.moveFileTo(entry.target))
            ok = false;
        if (!ok)
            partial.deleteFile();
        if (ok)
            dbg_message("Cloudsync: Finished downloading file " + FromJuce(entry.target.getFileName()) +
                        " -- Uuid: " + entry.uuid);
        else
        {
            dbg_message("CloudSync: Error downloading file " + FromJuce(entry.target.getFileName()) +
                        " -- Status: " + std::to_string(task->GetStatusCode()) + " -- Idea: " + entry.uuid);
            downloadFailure = true; // the sync time must not pass an idea that still lacks files
        }

        if (const auto found = downloadRecords.find(entry.uuid); found != downloadRecords.end())
        {
            hasRecord = true;
            if (!ok)
            {
                ++found->second.failures;
                found->second.lastError = 1;
                found->second.lastStatus = task->GetStatusCode();
            }
            record = found->second;
            last = --found->second.count < 1;
            if (last)
            {
                downloadRecords.erase(found);
                // The local files stay as they were; the client idea JSON goes back to its old revision so
                // that the next sync fetches what is missing or out of date.
                if (record.failures > 0 && record.previousRevision >= 0)
                    (void)SetCloudIdeaRevision(FromJuce(record.document.getFullPathName()), false,
                                               record.previousRevision, false);
                else if (record.failures > 0)
                    CacheFolder().getChildFile(FileBase(record.document.getFullPathName()) + ".json").deleteFile();
            }
        }

        // Converted once both locks are released: the sync button's and the quit screen's polls take them.
        convert = ok && hasRecord && isPreviewAudioFile(entry.target, record.document) &&
                  !entry.target.hasFileExtension(".wav") && owner != nullptr;

        (void)setIdeaPending(UuidFromHex(entry.uuid), false);

        if (downloadTasks.empty())
        {
            if (lastRunCoveredAll.load() && !downloadFailure.load() && ok && cancelRequests.empty() && last)
            {
                const std::int64_t serverTime = serverTimeMs.load();
                dbg_message("CloudSync::finished: Saving LastSyncTime -- " + std::to_string(serverTime) + " -- " +
                            LocalTimeText(serverTime));
                Config().SetLastSyncTimeMs(serverTime);
            }
            serverTimeMs = 0;
        }
    }

    if (convert)
    {
        (void)owner->Transcode(FromJuce(entry.target.getFullPathName()),
                               FromJuce(entry.target.withFileExtension(".wav").getFullPathName()));
        entry.target.deleteFile();
    }

    // Both locks are released before the user is told, and the box does not hold this thread.
    if (last && hasRecord && record.failures > 0)
    {
        if (owner != nullptr)
            owner->ShowMessageBox(
                kBoxButtons_Ok, kBoxIcon_Warning, "Idea Sync Failed",
                "Idea '" + FromJuce(record.name) +
                    "' failed to download successfully. You may have a bad internet connection. err = " +
                    std::to_string(record.lastError) + "," + std::to_string(record.lastStatus) +
                    "\nPlease retry loading this idea later.",
                [](int) {});
    }
    (new DownloadTaskCleanupMsg(ok, entry, last, link))->post();
}

} // namespace nr
