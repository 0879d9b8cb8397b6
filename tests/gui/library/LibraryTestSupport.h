#pragma once

#include "../workspace/WorkspaceTestSupport.h"

#include "TestSupport.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/ResultCodes.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nr::test
{

/** A library held in memory: GetIdeas hands out the records in the order they were set (the idea space puts
    them in its own order) and records each query's order and search text. Queries run in the idea space's
    job: a test changes the records only while no query runs. */
class MemoryLibrary : public IDatabaseController
{
public:
    Result ReconcileWithJsonList(const std::set<std::string>&) override { return kResult_Success; }
    Result AddOrUpdate(const IdeaInfo& info) override
    {
        for (auto& idea : ideas)
            if (idea.uuid == info.uuid)
            {
                idea = info;
                return kResult_Success;
            }
        ideas.push_back(info);
        return kResult_Success;
    }
    Result AddOrUpdateFromJson(const juce::var&) override { return kResult_Param; }
    Result AddIdea(const IdeaInfo& info) override { return AddOrUpdate(info); }
    Result GetIdeaByUuid(const std::string& uuid, IdeaInfo& out) override
    {
        ++lookups;
        for (const auto& idea : ideas)
            if (idea.uuid == uuid)
            {
                const auto tags = out.tags;
                out = idea;
                out.tags.insert(tags.begin(), tags.end());
                return kResult_Success;
            }
        return kResult_Error;
    }
    Result DeleteIdeaByUuid(const std::string&) override { return kResult_Success; }
    Result GetIdeas(std::vector<IdeaInfo>& out, SortOrder order, const std::string& search) override
    {
        queries.push_back({order, search});
        if (failQueries)
            return kResult_Error;
        out.insert(out.end(), ideas.begin(), ideas.end());
        return kResult_Success;
    }
    bool MatchesSearch(IdeaInfo& record, const std::string& search) override
    {
        const juce::String text(search);
        return search.empty() || juce::String(record.name).containsIgnoreCase(text);
    }
    bool IsNameAvailable(const std::string&) override { return true; }
    Result GetAllTags(std::set<std::string>& out) override
    {
        out.insert(allTags.begin(), allTags.end());
        return kResult_Success;
    }
    void AddListener(Listener* listener) override
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
            listeners.push_back(listener);
    }
    void RemoveListener(Listener* listener) override
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    }
    /** Tells every listener, on the calling thread, holding the lock that removal takes (as the real one). */
    void Notify()
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        for (auto* listener : listeners)
            listener->IdeaDatabaseChanged();
    }
    /** Tells every listener of these rows, the same way. */
    void NotifyRows(const std::vector<IdeaRowChange>& changes)
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        for (auto* listener : listeners)
            listener->IdeaRowsChanged(changes);
    }
    int NumListeners()
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        return static_cast<int>(listeners.size());
    }

    struct Query
    {
        SortOrder order;
        std::string search;
    };
    std::vector<IdeaInfo> ideas;
    std::set<std::string> allTags;
    std::vector<Query> queries;
    bool failQueries = false;
    int lookups = 0;

private:
    std::recursive_mutex mutex;
    std::vector<Listener*> listeners;
};

/** A cloud client that counts the syncs the header asks for. */
class CountingCloud : public NullCloudSync
{
public:
    Result SyncIdeasWithChecks(const juce::Uuid&, bool, std::int64_t, bool) override
    {
        ++syncs;
        return kResult_Success;
    }
    int syncs = 0;
};

/** The workspace screens' controller with what the library screens use besides: a memory library, the
    previews opened, the records written and the hint bubble's kind. */
class LibraryController : public WorkspaceController
{
public:
    IDatabaseController* GetIdeaDatabase() override
    {
        Record("GetIdeaDatabase");
        if (!withLibrary)
            return nullptr;
        return otherLibrary != nullptr ? otherLibrary : &library;
    }
    ICloudSyncController* GetCloudSync() override
    {
        return Record("GetCloudSync"), withCloud ? &countingCloud : nullptr;
    }
    Result OpenAudioPreview(const std::string& path, const std::string&) override
    {
        Record("OpenAudioPreview");
        previews.push_back(path);
        return previewResult;
    }
    Result SetIdeaInfo(const IdeaInfo& info) override
    {
        Record("SetIdeaInfo");
        written.push_back(info);
        return setInfoResult;
    }
    Result SaveModel() override { return Record("SaveModel"), kResult_Success; }
    int GetBlurbKind() override { return Record("GetBlurbKind"), blurbKind; }
    void HideBlurb() override { Record("HideBlurb"); }

    MemoryLibrary library;
    IDatabaseController* otherLibrary = nullptr; // handed out instead of the memory library when set
    CountingCloud countingCloud;
    bool withLibrary = true;
    std::vector<std::string> previews;
    Result previewResult = kResult_Success;
    Result setInfoResult = kResult_Success;
    std::vector<IdeaInfo> written;
    int blurbKind = 0;
};

/** A fresh, private ideas root for one test, restored by nobody: each test sets its own. */
inline juce::File UseFreshIdeasRoot()
{
    const juce::File root = TestHome().getChildFile("ideas").getNonexistentChildFile("root", "", false);
    (void)Config().SetIdeasRoot(root.getFullPathName().toStdString());
    return root;
}

/** Pumps the message loop until the idea space's query has arrived; false after five seconds. */
template <typename Space> bool WaitForQuery(Space& space)
{
    return PumpUntil([&space] { return !space.IsQuerying(); }, 5000);
}

/** A library record of a new idea: the UUID text, "<uuid>.nr", the name, colour (red in the low byte). */
inline IdeaInfo MakeIdea(const std::string& name, std::int32_t colour = 0x0000ff, std::int64_t modified = 0)
{
    IdeaInfo info;
    info.uuid = juce::Uuid().toString().toStdString();
    info.filename = info.uuid + ".nr";
    info.name = name;
    info.color = colour;
    info.icon = "01-music.png";
    info.mod_time = modified;
    info.creation_time = modified;
    info.is_local = true;
    return info;
}

/** A mouse event on component at (x, y), pressed at (downX, downY), with the given modifiers. */
inline juce::MouseEvent MouseAt(juce::Component& component, float x, float y, float downX, float downY,
                                juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            now, {downX, downY}, now, 1, false);
}

} // namespace nr::test
