/*
 * Supplies fixed answers for the whole cloud interface, so code that needs a cloud client runs in
 * tests without one. The answers describe an idle, unreachable cloud with nothing stored. Only
 * CheckCloudReachable does deferred work, and it needs a running message loop to deliver its
 * answer.
 */
#pragma once

#include "interfaces/ICloudSyncController.h"
#include "interfaces/ResultCodes.h"

#include <juce_events/juce_events.h>

namespace nr::test
{

/** A cloud client that does nothing: no sync runs, no revision is stored, every request is refused. Test
    doubles derive from it and override only what their test looks at. */
class NullCloudSync : public ICloudSyncController
{
public:
    bool IsIdeaSyncing(const juce::Uuid&) override { return false; }
    bool IsCloudReachable() override { return false; }
    /** Answers IsCloudReachable's value through the message loop, as the real client does. */
    bool CheckCloudReachable(std::function<void(bool)> done) override
    {
        // A virtual call, so a derived double that overrides IsCloudReachable changes this answer
        // too. The value is taken now, not when the callback runs.
        const bool reachable = IsCloudReachable();
        // The returned bool says whether the message was posted, not whether the cloud is
        // reachable.
        return juce::MessageManager::callAsync([reachable, done = std::move(done)] { done(reachable); });
    }
    bool IsAutoSyncEnabled() override { return false; }
    // The key is emptied, so a value the caller passed in does not survive the call.
    void UpdateApiSessionKey(std::string& key, const std::string&, const std::string&) override { key.clear(); }
    Result SyncIdeasWithChecks(const juce::Uuid&, bool, std::int64_t, bool) override { return kResult_NotImpl; }
    Result SyncIdeasWithCloud(const juce::Uuid&, bool, bool, std::int64_t) override { return kResult_NotImpl; }
    // No sync ever runs here, so the wait is over at once.
    bool WaitForSyncCompletion(const juce::Uuid&, int) override { return true; }
    void SignalIdeaReloaded(const juce::Uuid&) override {}
    // Neither output is written; the caller's values stay as they were.
    Result GetCloudIdeaRevision(const std::string&, bool, int&, bool*) override { return kResult_NotFound; }
    // The map is left as passed in, not cleared.
    void GetCountries(std::map<std::string, std::string>&) override {}
    void GetLanguages(std::map<int, std::string>&) override {}
    Result RequestLanguagesAndCountries() override { return kResult_NotImpl; }
    Result CreateAccount(const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&, const std::string&, int, bool) override
    {
        return kResult_NotImpl;
    }
    Result LogIn(const std::string&, const std::string&, bool) override { return kResult_NotImpl; }
    std::int64_t GetLogOnWaitMs() override { return 0; }
    Result GetAccountStatus(juce::var&, bool) override { return kResult_NotImpl; }
    Result GetProductUpdate(std::string&, std::string&) override { return kResult_NotFound; }
    Result OnSyncThreadFinished(const juce::Uuid&) override { return kResult_Success; }
    void RunAsync(const juce::Uuid&) override {}
    // Reports success, yet IsSyncCancelled still answers false afterwards; a double that tests
    // cancelling overrides both.
    Result CancelIdeaSync(const juce::Uuid&) override { return kResult_Success; }
    bool IsSyncCancelled(const juce::Uuid&) override { return false; }
    Result DeleteIdeaOnCloud(const juce::Uuid&, bool) override { return kResult_State; }
    bool GetCloudIdeaState(const juce::Uuid&, bool* notListed) override
    {
        // The pointer is optional; when given, it reports the idea as not listed.
        if (notListed != nullptr)
            *notListed = true;
        return false;
    }
    Result SetCloudIdeaRevision(const std::string&, bool, int, bool) override { return kResult_NotFound; }
    int GetSyncActionForIdea(const std::string&, const juce::var*, bool, bool) override { return 0; }
    Result GetCloudIdeaUuids(std::int64_t, std::set<std::string>&) override { return kResult_State; }
    void ClearCloudStateFiles() override {}
    // Returns a present but default-made list, which callers can tell apart from an empty
    // optional.
    std::optional<PathList> GetCachedCloudIdeas() override { return PathList(); }
};

} // namespace nr::test
