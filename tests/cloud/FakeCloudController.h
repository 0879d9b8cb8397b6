#pragma once

#include "FakeController.h"
#include "MessageLoop.h"
#include "cloud/CloudSync.h"
#include "foundation/settings/AppConfig.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace nr::test
{

/** The controller as the cloud client sees it: records message boxes and answers them at once with a set
    reply (or drops them, as a controller without a view does), logs on through its client and records
    what the response messages deliver. */
class FakeCloudController : public FakeController
{
public:
    struct Box
    {
        int kind = 0, icon = 0;
        std::string title, text;
    };

    IEngine* GetEngine() override { return nullptr; }
    IDatabaseController* GetIdeaDatabase() override { return nullptr; }
    ICloudSyncController* GetCloudSync() override { return cloud; }
    void SetModified(bool) override {}
    std::vector<std::string> GetIdeaIconNames() override { return {"icon"}; }
    std::vector<std::uint32_t> GetIdeaColours() override { return {}; }
    std::uint32_t GetTrackColour(int, bool) override { return 0; }
    std::uint32_t GetTrackColourAlt(int) override { return 0; }
    bool GetInputEcho() override { return false; }
    void SetInputEcho(bool) override {}
    int GetAudioLatency() override { return 0; }

    bool ShowMessageBox(int kind, int icon, const std::string& title, const std::string& text,
                        std::function<void(int)> callback) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            boxes.push_back({kind, icon, title, text});
        }
        if (!hasView)
            return false;
        if (callback)
            callback(reply);
        return true;
    }
    bool Login(const std::string& user, const std::string& password, bool) override
    {
        std::string key;
        cloud->UpdateApiSessionKey(key, user, password);
        return !key.empty();
    }
    void OnLoginResult(int result) override { loginResult = result; }
    void OnAccountCreated(int status) override { accountStatus = status; }
    void OnLanguagesAndCountries(const std::map<int, std::string>& l,
                                 const std::map<std::string, std::string>& c) override
    {
        languages = l;
        countries = c;
        listsDelivered = true;
    }

    std::vector<std::string> Titles()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> titles;
        for (const auto& box : boxes)
            titles.push_back(box.title);
        return titles;
    }

    /** Runs the message loop until done() or the bounded time-out; true when done. */
    static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 15000)
    {
        return nr::test::PumpUntil(done, timeoutMs);
    }

    CloudSync* cloud = nullptr;
    bool hasView = true;
    int reply = 0;
    std::mutex mutex;
    std::vector<Box> boxes;
    std::optional<int> loginResult, accountStatus;
    std::map<int, std::string> languages;
    std::map<std::string, std::string> countries;
    bool listsDelivered = false;
};

/** Runs work on a worker thread, as the program's jobs make their requests (the message thread never waits for
    the service), while the message thread turns its loop: a request may ask the controller there. Waits at most
    timeoutMs for it (a test failure after that), then joins it; work's value. Called off the message thread, runs
    work there. */
template <typename Work> auto OnWorker(Work&& work, int timeoutMs = 60000) -> decltype(work())
{
    using Value = decltype(work());
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return work();
    std::atomic<bool> finished{false};
    std::conditional_t<std::is_void_v<Value>, bool, Value> value{};
    std::thread worker(
        [&]
        {
            if constexpr (std::is_void_v<Value>)
                work();
            else
                value = work();
            finished = true;
        });
    EXPECT_TRUE(PumpUntil([&] { return finished.load(); }, timeoutMs)) << "the worker's requests took too long";
    worker.join();
    if constexpr (!std::is_void_v<Value>)
        return value;
}

/** The cloud client's cache folder. */
inline juce::File Cache()
{
    return juce::File(juce::String(Config().GetIdeasCacheFolder()));
}

/** A cache file's JSON (the text up to its zero byte). */
inline juce::var ReadCache(const juce::String& name)
{
    juce::MemoryBlock bytes;
    Cache().getChildFile(name).loadFileAsData(bytes);
    return juce::JSON::parse(bytes.toString());
}

} // namespace nr::test
