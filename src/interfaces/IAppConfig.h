#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>

namespace nr
{

/** The process-wide store of user settings and the one place that knows the program's folders and file
    names. Text values are UTF-8 std::string. While the store is not open (before Initialize, after
    Finalize) getters give fixed answers and setters are ignored, except the two cached keys
    ("InputEcho", "FollowHostTimeline"), whose value lives in memory as well. */
class IAppConfig
{
public:
    /** Opens the settings file (nothing when already open) and applies the debug-logging setting. */
    virtual void Initialize() = 0;
    /** Writes the file when dirty and closes it. */
    virtual void Finalize() = 0;
    /** Writes the file now when dirty; nothing while closed. */
    virtual void Save() = 0;

    /** Base address of the web service's JSON API, ending in "/api". */
    virtual std::string GetApiUrl() = 0;
    virtual std::string GetHostPlatform() = 0;
    virtual juce::Uuid GetProductId() = 0;

    virtual bool GetEnableDebugLogging() = 0;
    /** Installs (true, replacing any) or removes (false) the file logger, then stores the key. */
    virtual void SetEnableDebugLogging(bool enable) = 0;
    /** Data folder + "Logs" + "norvane.log". */
    virtual std::string GetLogFilePath() = 0;
    virtual bool GetEnableLowFramerate() = 0;
    virtual void SetEnableLowFramerate(bool enable) = 0;
    /** 2 syncs only on request; 0 and 1 sync automatically. */
    virtual int GetCloudSyncMode() = 0;
    virtual void SetCloudSyncMode(int mode) = 0;

    /** The ideas folder, created when missing. */
    virtual std::string GetIdeasRoot() = 0;
    /** Moves the ideas root to a folder that does not exist yet, creating it. True only when that
        creation fails; an existing folder changes nothing and gives false. */
    virtual bool SetIdeasRoot(const std::string& path) = 0;
    /** Ideas root + name, each created when missing. */
    virtual std::string GetIdeaFolder(const std::string& name) = 0;
    /** GetIdeaFolder(name) + "Audio", created when missing. */
    virtual std::string GetIdeaAudioFolder(const std::string& name) = 0;
    /** GetIdeaFolder(name) + "Renders", created when missing. */
    virtual std::string GetIdeaRendersFolder(const std::string& name) = 0;
    /** Data folder + "IdeasCache", created when missing. */
    virtual std::string GetIdeasCacheFolder() = 0;
    /** The user's (true) or all users' (false) application-data folder + "Norvane", created when
        missing (a failure is ignored). */
    virtual std::string GetDataFolder(bool user) = 0;

    /** "wav;flac;ogg;mp3" */
    virtual std::string GetSupportedAudioFormats() = 0;
    /** ".wav" */
    virtual std::string GetRenderExtension() = 0;
    /** The extension of recorded takes, ".flac" unless set. */
    virtual std::string GetRecordingExtension() = 0;
    /** Puts a "." in front when missing. */
    virtual void SetRecordingExtension(const std::string& extension) = 0;

    virtual std::string GetLastIdeaPath() = 0;
    virtual void SetLastIdeaPath(const std::string& path) = 0;
    /** Stored as 32 lower-case hexadecimal digits; the all-zero UUID when absent or closed. */
    virtual juce::Uuid GetLastIdeaUuid() = 0;
    virtual void SetLastIdeaUuid(const juce::Uuid& uuid) = 0;
    /** A secret: kept apart from the shared settings file and never logged. */
    virtual std::string GetApiSessionKey() = 0;
    virtual void SetApiSessionKey(const std::string& key) = 0;
    virtual std::int64_t GetLastSyncTimeMs() = 0;
    virtual void SetLastSyncTimeMs(std::int64_t timeMs) = 0;
    virtual int GetIdleTimerFrequencyMs() = 0;
    virtual void SetIdleTimerFrequencyMs(int periodMs) = 0;
    virtual std::string GetUsername() = 0;
    virtual void SetUsername(const std::string& name) = 0;
    virtual std::string GetUserId() = 0;
    virtual void SetUserId(const std::string& id) = 0;
    virtual bool GetIsInitialLaunch() = 0;
    virtual void SetIsInitialLaunch(bool initial) = 0;
    virtual int GetIdeaSpaceSort() = 0;
    virtual void SetIdeaSpaceSort(int sortOrder) = 0;
    /** Cached key. */
    virtual bool GetFollowHostTimeline() = 0;
    /** Returns the value it set. */
    virtual bool SetFollowHostTimeline(bool follow) = 0;
    /** Main window bounds and display mode, stored as one "ViewData" XML element. */
    virtual void SetViewData(const juce::Rectangle<int>& bounds, int displayMode) = 0;
    /** Leaves both outputs unchanged while closed or when nothing usable is stored. */
    virtual void GetViewData(juce::Rectangle<int>& bounds, int& displayMode) = 0;
    /** Cached key. */
    virtual bool GetInputEcho() = 0;
    /** Returns the value it set. */
    virtual bool SetInputEcho(bool echo) = 0;
    /** Output-to-input latency in samples set by the user; -1 when unset. */
    virtual int GetAudioLatency() = 0;
    virtual void SetAudioLatency(int latencySamples) = 0;

    virtual ~IAppConfig() = default;
};

} // namespace nr
