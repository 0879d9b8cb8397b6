#pragma once

#include "foundation/basics/Singleton.h"

#include "interfaces/IDatabaseController.h"
#include "interfaces/IIdeaDatabase.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nr
{

/** The process-wide idea library: owns the SQLite store, turns idea metadata JSON into rows, mirrors the
    cached cloud list and tells its listeners about every change. Created on first use of
    Singleton<IdeaDatabase>::instance(), which opens "norvane.db" in the user's data folder. */
class IdeaDatabase : public Singleton<IdeaDatabase>, public IDatabaseController
{
public:
    struct StoreRelease
    {
        void operator()(NRDatabase::IIdeaDatabase* store) const
        {
            if (store != nullptr)
                store->Release();
        }
    };
    using StorePtr = std::unique_ptr<NRDatabase::IIdeaDatabase, StoreRelease>;

    /** A library over the given store (null: no store); the process-wide instance opens its own. */
    explicit IdeaDatabase(StorePtr store);
    ~IdeaDatabase() override;

    Result ReconcileWithJsonList(const std::set<std::string>& jsonTexts) override;
    /** The reconciliation over the files themselves: a file unchanged since the last reading (CachedIdeaFiles)
        is not read again while its row still holds what it gives. */
    Result ReconcileWithJsonFiles(const PathList& jsonPaths) override;
    Result AddOrUpdate(const IdeaInfo& info) override;
    Result AddOrUpdateFromJson(const juce::var& json) override;
    Result AddIdea(const IdeaInfo& info) override;
    Result GetIdeaByUuid(const std::string& uuid, IdeaInfo& out) override;
    Result DeleteIdeaByUuid(const std::string& uuid) override;
    Result GetIdeas(std::vector<IdeaInfo>& out, SortOrder sortOrder, const std::string& searchText) override;
    Result GetFirstIdeas(std::vector<IdeaInfo>& out, SortOrder sortOrder, const std::string& searchText,
                         std::size_t count) override;
    /** Leaves the file flags false: no file is checked. */
    Result GetIdeaRows(std::vector<IdeaInfo>& out, SortOrder sortOrder, const std::string& searchText,
                       std::size_t count, bool& filesLookedUp) override;
    /** GetIdeaRows; the whole list read straight into compact records when the store can. */
    Result GetIdeaList(IdeaList& out, SortOrder sortOrder, const std::string& searchText, std::size_t count,
                       bool& filesLookedUp) override;
    bool MatchesSearch(IdeaInfo& record, const std::string& searchText) override;
    bool IsNameAvailable(const std::string& name) override;
    Result GetAllTags(std::set<std::string>& out) override;
    std::string TakeSetAsideLibrary() override;
    std::string TakeNewerLibrary() override;
    void AddListener(Listener* listener) override;
    void RemoveListener(Listener* listener) override;

    /** Defaults of the fields a JSON object may leave out: AddOrUpdateFromJson and a reconciliation differ
        in the track count and the tempo. */
    enum class JsonDefaults
    {
        Update,
        Reconcile
    };
    /** The record of one idea metadata JSON object; false when it is not an object with a non-empty "UUID". */
    static bool RecordFromJson(const juce::var& json, JsonDefaults defaults, IdeaInfo& out);
    /** Whether the object carries what a row is listed by: "Name" and a non-empty "FileName". A record without
        them never rewrites a stored row. */
    static bool HasRowFields(const juce::var& json);

private:
    friend class Singleton<IdeaDatabase>;
    IdeaDatabase();

    using FindStored = std::function<const IdeaInfo*(const std::string& uuid)>;
    using Offer = std::function<void(IdeaInfo&& record, bool rowFields)>;
    using Keep = std::function<void(const std::string& uuid)>;
    /** Mirrors what collect hands over: each idea offered as a record (rowFields: see HasRowFields), or kept
        as its row stands; findStored gives the stored row of a uuid. Every other row is deleted. commits, when
        given, counts the library commits it made (0 or 1). */
    Result Reconcile(const std::function<void(const FindStored&, const Offer&, const Keep&)>& collect,
                     int* commits = nullptr);
    /** Calls every listener, the last registered first, on the calling thread. A listener may add or remove
        any listener while it is called; another thread's add or remove waits for the walk to end. */
    void Notify();
    /** Tells the listeners of these rows, each written one read back as stored now (with its file flags; one
        not found is told as removed), then the removed ones. More written rows than kMostRowsTold, or a read
        that fails, make it Notify instead. */
    void NotifyRows(const std::vector<std::string>& written, const std::vector<std::string>& removed = {});

    /** Beyond this many rows written at once, listeners read the library again rather than row by row. */
    static constexpr std::size_t kMostRowsTold = 1000;

    StorePtr store;
    // Held over each change and its notification, so listeners hear of changes in the order they were made
    // and each row as it stands after its change.
    std::recursive_mutex changeMutex;
    bool notifyPending = true;   // the first reconciliation always notifies
    std::string setAsideLibrary; // guarded by changeMutex; told once by TakeSetAsideLibrary
    std::string newerLibrary;    // guarded by changeMutex; told once by TakeNewerLibrary
    // Changes come from the message thread and from the controller's workers, so the list has a lock.
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
};

} // namespace nr
