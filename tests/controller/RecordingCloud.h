#pragma once

#include "FakeMainView.h"
#include "NullCloudSync.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nr::test
{

/** A cloud client that answers from set values and records what the controller asked of it. The controller
    calls it from the message thread and from its idle thread. */
class RecordingCloud : public NullCloudSync
{
public:
    bool IsIdeaSyncing(const juce::Uuid& idea) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return idea.isNull() ? !syncing.empty() : syncing.count(idea) != 0;
    }
    Result SyncIdeasWithCloud(const juce::Uuid& idea, bool, bool, std::int64_t) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        syncRequests.push_back(idea);
        return syncResult;
    }
    /** Waits while the idea (nil: any) is in the syncing set, as a real sync would; never longer than 3 s
        for an unlimited wait, so a controller that waits for a sync it holds up fails its test instead of
        hanging it. */
    bool WaitForSyncCompletion(const juce::Uuid& idea, int timeoutMs) override
    {
        const auto limit = juce::uint32(timeoutMs < 0 ? 3000 : timeoutMs);
        const auto start = juce::Time::getMillisecondCounter();
        while (IsIdeaSyncing(idea))
        {
            if (juce::Time::getMillisecondCounter() - start > limit)
                return false;
            juce::Thread::sleep(1);
        }
        return true;
    }
    void SignalIdeaReloaded(const juce::Uuid&) override { ++signals; }
    Result GetCloudIdeaUuids(std::int64_t, std::set<std::string>& ids) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++idQueries;
        ids = changed;
        return idsCode;
    }
    Result DeleteIdeaOnCloud(const juce::Uuid& idea, bool) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        deletions.push_back(idea);
        return deleteCode;
    }
    Result GetProductUpdate(std::string& address, std::string& version) override
    {
        if (updateVersion.empty())
            return kResult_NotFound;
        address = "https://example.invalid/update";
        version = updateVersion;
        return kResult_Success;
    }
    void UpdateApiSessionKey(std::string& key, const std::string& user, const std::string&) override
    {
        key = user.empty() ? std::string() : "key-for-" + user;
    }
    Result SyncIdeasWithChecks(const juce::Uuid& idea, bool, std::int64_t, bool) override
    {
        return SyncIdeasWithCloud(idea, true, true, 0);
    }

    std::vector<juce::Uuid> SyncRequests()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return syncRequests;
    }

    std::mutex mutex;
    std::set<juce::Uuid> syncing;
    std::vector<juce::Uuid> syncRequests;
    Result syncResult = kResult_Success;
    std::set<std::string> changed;
    Result idsCode = kResult_Success;
    int idQueries = 0;
    std::vector<juce::Uuid> deletions;
    Result deleteCode = kResult_Success;
    std::string updateVersion;
    std::atomic<int> signals{0};
};

/** An idea space that records the sync calls it gets. */
class RecordingIdeaSpace : public IIdeaSpaceView
{
public:
    void BeginIdeaSync(const juce::Uuid& idea) override { begun.push_back(idea); }
    void EndIdeaSync(const juce::Uuid& idea) override { ended.push_back(idea); }
    void RefreshIdeas(int reason) override { refreshes.push_back(reason); }
    bool ClearIdeaTileBusy(const juce::Uuid& idea) override
    {
        cleared.push_back(idea);
        return true;
    }

    std::vector<juce::Uuid> begun, ended, cleared;
    std::vector<int> refreshes;
};

/** The fake main view with an idea space. */
class ViewWithIdeaSpace : public FakeMainView
{
public:
    IIdeaSpaceView* GetIdeaSpace() override { return &space; }
    RecordingIdeaSpace space;
};

} // namespace nr::test
