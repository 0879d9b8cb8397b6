#pragma once

#include "foundation/basics/Singleton.h"
#include "interfaces/IAppConfig.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace nr
{
class BackgroundJobs;

/** The settings store: one XML settings file per user ("Norvane.settings" in the data folder), shared by
    the standalone program and the plug-ins; made by Singleton<AppConfig>::instance() and reached everywhere
    through Config() below. The first controller of the process opens it with Initialize and the last one
    closes it with Finalize.

    The session key is the one secret: it lives in its own file in the data folder, readable by the
    user only, never in the XML file and never in the log.

    Called from the message thread and from worker threads; Initialize and Finalize run on the message
    thread. Not for the audio thread (reads may lock and touch files). A change is written to the file a few
    seconds later by a job of the store's own, never on the thread that made it; no read or change waits for a
    write to the disk, and a write waits a bounded time for another process's hold on the file and for a write
    of this process under way. Closing the store waits a bounded time too: a write the disk holds up goes on
    without the caller. */
class AppConfig : public IAppConfig, public Singleton<AppConfig>
{
    friend class Singleton<AppConfig>;

public:
    ~AppConfig() override;

    void Initialize() override;
    /** FinalizeWithin(kLastWriteWaitMs). */
    void Finalize() override;
    /** Closes the store: what is not written yet is copied now and written by the store's job after the writes
        queued or under way, and the caller waits for them at most waitMs. True when every write had ended by
        then; false (logged) when the disk held one up: it lands when the disk answers, without the caller. */
    bool FinalizeWithin(int waitMs);
    /** Writes what is not written yet, now, on this thread. It waits at most kLockWaitMs for a write of this
        process under way and as long for another process's hold on the file; the changes stay unwritten when
        either wait, or the write, fails (logged), and go with the next write. */
    void Save() override;
    /** Save in the store's job: the caller never waits for the disk (the message thread's way to save). */
    void SaveInBackground();

    /** How long a write waits for another process (a plug-in, another program) to let go of the file. */
    static constexpr int kLockWaitMs = 2000;
    /** How long after a change the job writes it, so that changes in quick succession make one write. */
    static constexpr int kSaveDelayMs = 3000;
    /** How long Finalize waits for the writes under way and the last one. */
    static constexpr int kLastWriteWaitMs = kLockWaitMs + 3000;

    std::string GetApiUrl() override;
    std::string GetHostPlatform() override;
    juce::Uuid GetProductId() override;

    bool GetEnableDebugLogging() override;
    void SetEnableDebugLogging(bool enable) override;
    std::string GetLogFilePath() override;
    bool GetEnableLowFramerate() override;
    void SetEnableLowFramerate(bool enable) override;
    int GetCloudSyncMode() override;
    void SetCloudSyncMode(int mode) override;

    std::string GetIdeasRoot() override;
    bool SetIdeasRoot(const std::string& path) override;
    std::string GetIdeaFolder(const std::string& name) override;
    std::string GetIdeaAudioFolder(const std::string& name) override;
    std::string GetIdeaRendersFolder(const std::string& name) override;
    std::string GetIdeasCacheFolder() override;
    std::string GetDataFolder(bool user) override;

    std::string GetSupportedAudioFormats() override;
    std::string GetRenderExtension() override;
    std::string GetRecordingExtension() override;
    void SetRecordingExtension(const std::string& extension) override;

    std::string GetLastIdeaPath() override;
    void SetLastIdeaPath(const std::string& path) override;
    juce::Uuid GetLastIdeaUuid() override;
    void SetLastIdeaUuid(const juce::Uuid& uuid) override;
    std::string GetApiSessionKey() override;
    void SetApiSessionKey(const std::string& key) override;
    std::int64_t GetLastSyncTimeMs() override;
    void SetLastSyncTimeMs(std::int64_t timeMs) override;
    int GetIdleTimerFrequencyMs() override;
    void SetIdleTimerFrequencyMs(int periodMs) override;
    std::string GetUsername() override;
    void SetUsername(const std::string& name) override;
    std::string GetUserId() override;
    void SetUserId(const std::string& id) override;
    bool GetIsInitialLaunch() override;
    void SetIsInitialLaunch(bool initial) override;
    int GetIdeaSpaceSort() override;
    void SetIdeaSpaceSort(int sortOrder) override;
    bool GetFollowHostTimeline() override;
    bool SetFollowHostTimeline(bool follow) override;
    void SetViewData(const juce::Rectangle<int>& bounds, int displayMode) override;
    void GetViewData(juce::Rectangle<int>& bounds, int& displayMode) override;
    bool GetInputEcho() override;
    bool SetInputEcho(bool echo) override;
    int GetAudioLatency() override;
    void SetAudioLatency(int latencySamples) override;

    /** The device token of the latest log-on (the web service takes a device that brings it back without
        making it wait behind others' wrong passwords). A secret like the session key: its own file in the
        data folder, readable by the user only, never in the XML file or the log; it stays when the user logs
        off. Empty when none is stored or the store is closed; an empty token removes the file. */
    std::string GetDeviceToken();
    void SetDeviceToken(const std::string& token);

    /** True between Initialize and Finalize. */
    bool IsOpen();
    /** True while a write of the store is queued or under way (one that Finalize left to the disk, say). */
    bool IsWriting();
    /** Where a damaged settings file was kept when Initialize set it aside (what could be read of it was kept,
        and the idea saved last stands for the last idea when the file no longer named it); empty otherwise.
        Told once: the next call returns empty. */
    std::string TakeSetAsideSettings();

    /** The settings file and the session key file, in the user's data folder. */
    juce::File GetSettingsFile();
    juce::File GetSessionKeyFile();
    juce::File GetDeviceTokenFile();

    /** Moves the folder shared by all users, under which GetDataFolder(false) makes "Norvane", for the
        whole process; an empty file restores the system's. Test programs point it into their own folder
        before anything runs, so that no test creates folders outside it. */
    static void SetCommonDataBase(const juce::File& base);

protected:
    /** Protected so that the singleton (and a test) can build one; everyone else uses instance(). */
    AppConfig();

private:
    /** Queues a Save in the store's job that begins after delayMs (sooner when the store closes); nothing when
        one is queued already. Any thread, also with mutex held. */
    void SaveLater(int delayMs);
    /** What one write puts in the file: the settings as they were when it was taken. */
    struct Copy;
    /** The file's lock between processes and the order of this process's writes, shared with the writes: a write
        the disk holds up keeps them after the store has gone. */
    struct Writer;
    /** The settings to write, or null when nothing changed since the last write; the changes then count as
        written. A write that failed since counts its changes as not written first. Mutex held. */
    std::shared_ptr<Copy> TakeCopy();
    /** Writes copy to its file under writer's lock between processes (waiting at most kLockWaitMs for another
        process); a failure is logged and noted in writer. Touches nothing of the store itself. */
    static void WriteCopy(Writer& writer, const Copy& copy);
    /** Ends the delayed saves: a queued one runs at once. The store's job list, made when missing. */
    BackgroundJobs& StopSavingLater();
    /** Installs or removes the file logger for the debug-logging setting, without storing the setting. */
    void ApplyDebugLogging(bool enable);
    /** A settings file that exists but cannot be read (truncated, not XML, empty) is moved to a free name
        beside it, so that the defaults written later do not replace what the user had. Mutex held. */
    void KeepDamagedSettingsFile(const juce::File& file);
    /** Reads every whole entry of a damaged settings file into the store; the number read. Mutex held. */
    int SalvageSettings(const juce::File& damaged);
    /** The most recently written idea document under the ideas root, or none. */
    static juce::File LastSavedIdeaDocument(const juce::File& root);
    /** A settings file larger than this is not read for what it still holds. */
    static constexpr juce::int64 kMaxSalvagedBytes = 16 * 1024 * 1024;
    bool GetBool(const char* key, bool defaultValue, bool closedValue);
    void SetBool(const char* key, bool value);
    int GetInt(const char* key, int defaultValue, int closedValue);
    void SetInt(const char* key, int value);
    std::string GetText(const char* key);
    void SetText(const char* key, const std::string& value);
    bool GetCached(std::atomic<int>& cache, const char* key);
    bool SetCached(std::atomic<int>& cache, const char* key, bool value);

    std::recursive_mutex mutex; // guards the properties object's lifetime, writer and the in-memory texts
    // Declared before the properties object, which uses its lock until it is destroyed. Made once: a closing
    // store may still write under it, and the data folder does not move.
    std::shared_ptr<Writer> writer;
    std::unique_ptr<juce::PropertiesFile> properties;
    std::mutex laterMutex; // guards saveJobs, saveQueued, savesClosing
    std::condition_variable laterWake;
    std::unique_ptr<BackgroundJobs> saveJobs;
    bool saveQueued = false;
    bool savesClosing = false;
    std::string ideasRoot;
    std::string recordingExtension;
    std::string setAsideSettings;                 // see TakeSetAsideSettings
    std::atomic<int> followHostTimelineCache{-1}; // -1: not read yet
    std::atomic<int> inputEchoCache{-1};
};

/** The program's settings, as every part of the program reads them: the one spelling used outside this file. */
inline AppConfig& Config()
{
    return *Singleton<AppConfig>::instance();
}

} // namespace nr
