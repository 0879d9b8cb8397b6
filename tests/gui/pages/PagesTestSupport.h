#pragma once

#include "../workspace/WorkspaceTestSupport.h"
#include "foundation/settings/AppConfig.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nr::test
{

/** A cloud client that records what the account screens ask of it. Reachability is answered through the
    message loop like the real client, or held back (holdReachability) for the test to answer. */
class PagesCloud : public NullCloudSync
{
public:
    struct Creation
    {
        std::string firstName, lastName, email, userName, password, country;
        int languageId = 0;
        bool newsletter = false;
    };

    bool IsIdeaSyncing(const juce::Uuid&) override { return syncing; }
    bool IsCloudReachable() override { return reachable; }
    bool CheckCloudReachable(std::function<void(bool)> done) override
    {
        ++reachabilityChecks;
        if (!holdReachability)
            return NullCloudSync::CheckCloudReachable(std::move(done));
        heldAnswer = std::move(done);
        return true;
    }
    Result LogIn(const std::string& user, const std::string& password, bool checkStatus) override
    {
        logIns.push_back({user, password});
        lastCheckStatus = checkStatus;
        return kResult_Success;
    }
    Result RequestLanguagesAndCountries() override
    {
        ++listRequests;
        return kResult_Success;
    }
    Result CreateAccount(const std::string& firstName, const std::string& lastName, const std::string& email,
                         const std::string& userName, const std::string& password, const std::string& country,
                         int languageId, bool newsletter) override
    {
        creations.push_back({firstName, lastName, email, userName, password, country, languageId, newsletter});
        return kResult_Success;
    }

    bool syncing = false;
    bool reachable = true;
    bool holdReachability = false;
    std::function<void(bool)> heldAnswer;
    int reachabilityChecks = 0;
    int listRequests = 0;
    std::vector<std::pair<std::string, std::string>> logIns;
    bool lastCheckStatus = false;
    std::vector<Creation> creations;
};

/** The workspace controller as the settings and account screens see it: started or not, with or without
    the cloud client above; it also records input-echo changes. */
class PagesController : public WorkspaceController
{
public:
    PagesController() { withCloud = true; }
    ICloudSyncController* GetCloudSync() override
    {
        return Record("GetCloudSync"), withCloud ? &accountCloud : nullptr;
    }
    void SetInputEcho(bool on) override
    {
        Record("SetInputEcho");
        inputEcho.push_back(on);
    }

    PagesCloud accountCloud;
    std::vector<bool> inputEcho;
};

/** The settings store opened in the test HOME for the test's life, closed again afterwards. */
class OpenSettings
{
public:
    OpenSettings() { Config().Initialize(); }
    ~OpenSettings() { Config().Finalize(); }
    AppConfig& operator*() const { return Config(); }
    AppConfig* operator->() const { return &Config(); }
};

} // namespace nr::test
