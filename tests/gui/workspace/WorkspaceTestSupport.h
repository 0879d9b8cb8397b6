/*
 * Stands in for the controller and cloud client behind the workspace screens, so a test can steer
 * their answers and check what was asked of them. A test sets public fields first, the screen
 * under test then calls the overrides, and these answer from the fields and append their arguments
 * to vectors the test reads afterwards. Loading and closing an idea change the same fields that
 * the idea queries answer from. Two free functions build a list entry and derive the document path
 * that belongs to it.
 */
#pragma once

#include "../GuiTestSupport.h"

#include "FakeController.h"
#include "NullCloudSync.h"
#include "engine/Engine.h"
#include "foundation/settings/AppConfig.h"
#include "foundation/time/Time.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/IdeaInfo.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nr::test
{

/** A cloud client with a cached idea list, a switchable "a sync runs" answer and a count of cancels. */
class WorkspaceCloud : public NullCloudSync
{
public:
    // The idea asked about is ignored, so one flag answers for all ideas.
    bool IsIdeaSyncing(const juce::Uuid&) override { return syncing; }
    Result CancelIdeaSync(const juce::Uuid&) override
    {
        // Counts the request but leaves syncing as it is; a test that wants the sync to end clears
        // the flag itself.
        ++cancels;
        return kResult_Success;
    }
    // The comma operator counts the read before the list is built from the set, so even an empty
    // cache yields a list, not an empty optional.
    std::optional<nr::PathList> GetCachedCloudIdeas() override { return ++cachedReads, nr::PathList(cached); }
    int cachedReads = 0;

    // Atomic, as is cancels, so a test may touch them while another thread calls the client.
    std::atomic<bool> syncing{false};
    std::atomic<int> cancels{0};
    std::set<std::string> cached;
};

/** The controller as the workspace screens see it: a real engine (transport and time manager, no device)
    and an open idea described by plain fields; every call is recorded by the base. */
class WorkspaceController : public FakeController
{
public:
    struct Box
    {
        int kind = 0;
        int icon = 0;
        std::string title;
        std::string text;
    };

    // The comma operator records the call first and then yields the answer, a pattern the other
    // one-line overrides share. The engine stays owned by this object.
    IEngine* GetEngine() override { return Record("GetEngine"), withEngine ? &engine : nullptr; }
    bool IsStarted() override { return Record("IsStarted"), started; }
    int GetSelectedTrack() override { return Record("GetSelectedTrack"), selectedTrack; }
    Result SelectTrack(int track) override
    {
        Record("SelectTrack");
        selectedTrack = track;
        return kResult_Success;
    }
    int GetTrackCount() override { return Record("GetTrackCount"), static_cast<int>(trackEnds.size()); }
    Result GetTrackEnd(int track, std::int64_t& out) override
    {
        Record("GetTrackEnd");
        // With two tracks, 0 and 1 pass, while -1 and 2 return an error and leave out untouched.
        if (track < 0 || track >= static_cast<int>(trackEnds.size()))
            return kResult_Error;
        out = trackEnds[static_cast<std::size_t>(track)];
        return kResult_Success;
    }
    Result StartRecording(int track) override
    {
        Record("StartRecording");
        // Noted before the result is looked at, so refused attempts are listed too.
        recordedTracks.push_back(track);
        if (startRecordingResult == kResult_Success)
            recording = true;
        return startRecordingResult;
    }
    void StopRecording(int track) override
    {
        Record("StopRecording");
        stoppedTracks.push_back(track);
        recording = false;
    }
    bool IsRecording() override { return Record("IsRecording"), recording; }
    // Start and end get the same position, so the range reported is empty wherever recordStart
    // lies. Either pointer may be null.
    Result GetRecordBuffer(std::int64_t* start, std::int64_t* end) override
    {
        Record("GetRecordBuffer");
        if (start != nullptr)
            *start = recordStart;
        if (end != nullptr)
            *end = recordStart;
        return kResult_Success;
    }
    // The callback is dropped, so no button press ever comes back from a box; a test sees just the
    // stored contents.
    bool ShowMessageBox(int kind, int icon, const std::string& title, const std::string& text,
                        std::function<void(int)>) override
    {
        Record("ShowMessageBox");
        boxes.push_back({kind, icon, title, text});
        return true;
    }
    bool IsOpenIdea(const juce::Uuid& idea) override
    {
        Record("IsOpenIdea");
        // A null uuid asks whether any idea is open; another uuid must match the open one.
        return ideaOpen && (idea.isNull() || idea == openIdea);
    }
    Time GetIdeaDuration() override { return Record("GetIdeaDuration"), Time::Seconds(ideaSeconds); }
    Result GetIdeaUuid(juce::Uuid& out) override
    {
        Record("GetIdeaUuid");
        if (!ideaOpen)
            return kResult_NotFound;
        out = openIdea;
        return kResult_Success;
    }
    Result GetIdeaName(std::string& out) override
    {
        Record("GetIdeaName");
        if (!ideaOpen)
            return kResult_NotFound;
        out = ideaName;
        return kResult_Success;
    }
    // CloseModel leaves the path in its field, so the open flag decides whether it is shown.
    std::string GetDocumentPath() override { return Record("GetDocumentPath"), ideaOpen ? documentPath : ""; }
    Result CreateOrLoadModel(const std::string& path, bool loading, const juce::Uuid& idea, bool) override
    {
        Record("CreateOrLoadModel");
        loadedPaths.push_back(path);
        // On failure the idea that was open before stays open with its old path. On success
        // ideaName is not set, so a test gives the name itself.
        if (loadResult == kResult_Success)
        {
            ideaOpen = true;
            openIdea = idea;
            documentPath = path;
        }
        return loadResult;
    }
    void SetDisplayMode(int mode) override
    {
        Record("SetDisplayMode");
        displayModes.push_back(mode);
    }
    Result NewIdea(bool) override
    {
        Record("NewIdea");
        if (newIdeaResult == kResult_Success)
            trackEnds.assign(newIdeaTracks, 0);
        return newIdeaResult;
    }
    Result AddTrack(int*) override
    {
        Record("AddTrack");
        // The fifth track is refused: with four entries the size check fails the call and the list
        // stays as it is. The index pointer is not written.
        if (trackEnds.size() >= 4)
            return kResult_Error;
        trackEnds.push_back(0);
        return kResult_Success;
    }
    Result DuplicateIdea(const std::string& source, std::string&) override
    {
        Record("DuplicateIdea");
        duplicatedPaths.push_back(source);
        return kResult_Success;
    }
    Result DeleteIdeaWithPrompt(const juce::Uuid& idea, bool deviceOnly, bool) override
    {
        Record("DeleteIdeaWithPrompt");
        // Records the request alone; an open idea remains open.
        deleted.push_back({idea, deviceOnly});
        return kResult_Success;
    }
    Result CloseModel() override
    {
        Record("CloseModel");
        // Clears just the flag; uuid, name and path keep their values behind it.
        ideaOpen = false;
        return kResult_Success;
    }
    void timerCallback() override { Record("timerCallback"); }
    bool IsHostStreaming() override { return Record("IsHostStreaming"), hostStreaming; }
    ICloudSyncController* GetCloudSync() override { return Record("GetCloudSync"), withCloud ? &cloud : nullptr; }
    bool RefreshIdeaList(nr::PathList list) override
    {
        Record("RefreshIdeaList");
        refreshedLists.push_back(std::move(list));
        return true;
    }
    bool RefreshIdeaListFromCache() override
    {
        Record("RefreshIdeaListFromCache");
        return withCloud;
    }

    Engine engine;
    WorkspaceCloud cloud;
    bool withEngine = true;
    bool withCloud = false;
    std::vector<nr::PathList> refreshedLists;
    bool started = true;
    int selectedTrack = -1;
    // One end position per track, so its size is also the track count.
    std::vector<std::int64_t> trackEnds;
    Result startRecordingResult = kResult_Success;
    bool recording = false;
    std::int64_t recordStart = -1;
    std::vector<int> recordedTracks;
    std::vector<int> stoppedTracks;
    std::vector<Box> boxes;
    bool ideaOpen = false;
    juce::Uuid openIdea = juce::Uuid::null();
    std::string ideaName;
    std::string documentPath;
    double ideaSeconds = 60.0;
    Result loadResult = kResult_Success;
    std::vector<std::string> loadedPaths;
    std::vector<int> displayModes;
    Result newIdeaResult = kResult_Success;
    std::size_t newIdeaTracks = 0;
    std::vector<std::string> duplicatedPaths;
    std::vector<std::pair<juce::Uuid, bool>> deleted;
    bool hostStreaming = true;
};

/** A listed idea whose document lies in its own folder under the ideas root. */
inline IdeaInfo ListedIdea(const juce::Uuid& uuid, const std::string& name, bool local = true)
{
    IdeaInfo info;
    info.uuid = uuid.toString().toStdString();
    // Built from info.uuid, which must be set first.
    info.filename = info.uuid + ".nr";
    info.name = name;
    info.is_local = local;
    return info;
}

/** Where the listed idea's document lies: its own folder under the ideas root. */
inline std::string DocumentPath(const IdeaInfo& info)
{
    // For uuid U this gives root/U/U.nr, with the root read from the configuration at each call.
    return juce::File(Config().GetIdeasRoot())
        .getChildFile(info.uuid)
        .getChildFile(info.filename)
        .getFullPathName()
        .toStdString();
}

} // namespace nr::test
