#include "database/IdeaDatabase.h"

#include "database/CIdeaDatabase.h"
#include "database/CachedIdeaFiles.h"
#include "database/FillIdeaFileFlags.h"
#include "database/IdeaQueries.h"
#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/Debug.h"
#include "foundation/json/JsonReader.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace nr
{

namespace
{

/** How a row is made from an idea's file (RecordFromJson, CachedIdeaFiles::Fingerprint, IdeaInfo's comparison):
    raise it with any change of theirs, so that libraries noted as reconciled are compared again. */
constexpr std::uint64_t kRowMappingVersion = 1;
/** How many cached files a reconciliation looks at between its checks for a stop (most are only looked up). */
constexpr std::size_t kReconcileStopCheckEvery = 256;

/** Whether the library stamp after (IIdeaDatabase::GetChangeStamp: device, inode, status-change time and
    SQLite's change counter, joined by dots) is before's file with exactly commits more commits. */
bool OnlyOwnCommits(const std::string& before, const std::string& after, int commits)
{
    if (before.empty() || after.empty())
        return false;
    if (commits == 0)
        return before == after;
    const auto fields = [](const std::string& stamp)
    {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (std::size_t dot = stamp.find('.'); dot != std::string::npos; dot = stamp.find('.', from))
        {
            out.push_back(stamp.substr(from, dot - from));
            from = dot + 1;
        }
        out.push_back(stamp.substr(from));
        return out;
    };
    const auto b = fields(before);
    const auto a = fields(after);
    if (b.size() != 5 || a.size() != 5 || b[0] != a[0] || b[1] != a[1])
        return false;
    // The status-change time moves with our own write; the counter tells whose commits these were.
    return std::strtoull(a[4].c_str(), nullptr, 10) == std::strtoull(b[4].c_str(), nullptr, 10) + unsigned(commits);
}

/** An idea's metadata is an object with one array inside; nothing deeper is an idea. */
constexpr int kMaxIdeaJsonDepth = 32;

/** The parsed text, or a void var (with one log line) when it is not strict JSON within the limits. */
juce::var ParseIdeaJson(const std::string& text)
{
    json::Limits limits;
    limits.maxDepth = kMaxIdeaJsonDepth;
    juce::var parsed;
    juce::String error;
    if (json::Parse(text, parsed, error, limits) != kResult_Success)
        dbg_message("IdeaDatabase::ReconcileWithJsonList -- skipped an idea text: " + error.toStdString());
    return parsed;
}

/** JUCE's integer conversions, except that a double outside the 64-bit range gives 0 instead of undefined
    behaviour; 32-bit fields keep the low 32 bits. */
std::int64_t ToInt64(const juce::var& v)
{
    if (v.isDouble())
    {
        const double d = v;
        return std::isfinite(d) && d > -9.2e18 && d < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    }
    return static_cast<juce::int64>(v);
}

std::int32_t ToInt32(const juce::var& v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ToInt64(v)));
}

/** Names the ideas a reconciliation left out, in one log line: the first few by uuid, then how many more. */
class SkippedIdeas
{
public:
    explicit SkippedIdeas(std::string why) : reason(std::move(why)) {}
    void Add(const std::string& uuid)
    {
        if (count++ < kNamed)
            names += (names.empty() ? "" : ", ") + uuid;
    }
    void Log() const
    {
        if (count == 0)
            return;
        dbg_message("IdeaDatabase::ReconcileWithJsonList -- " + reason + ": " + names +
                    (count > kNamed ? " and " + std::to_string(count - kNamed) + " more" : std::string()));
    }

private:
    static constexpr std::size_t kNamed = 20;
    std::string reason;
    std::string names;
    std::size_t count = 0;
};

} // namespace

IdeaDatabase::IdeaDatabase() : IdeaDatabase(StorePtr(std::make_unique<NRDatabase::CIdeaDatabase>().release())) {}

IdeaDatabase::IdeaDatabase(StorePtr s) : store(std::move(s))
{
    if (store != nullptr)
    {
        setAsideLibrary = store->GetSetAsidePath();
        newerLibrary = store->GetNewerLibraryPath();
    }
}

IdeaDatabase::~IdeaDatabase() = default;

bool IdeaDatabase::HasRowFields(const juce::var& json)
{
    return json.hasProperty("Name") && json.getProperty("FileName", juce::var()).toString().isNotEmpty();
}

bool IdeaDatabase::RecordFromJson(const juce::var& json, JsonDefaults defaults, IdeaInfo& out)
{
    if (!json.isObject())
        return false;
    const bool reconcile = defaults == JsonDefaults::Reconcile;
    const auto text = [&json](const char* key, const char* fallback)
    { return json.getProperty(key, juce::var(fallback)).toString().toStdString(); };
    IdeaInfo r;
    r.uuid = text("UUID", "");
    if (r.uuid.empty())
        return false;
    r.name = text("Name", "");
    r.filename = text("FileName", "");
    r.notes = text("Notes", "");
    r.color = ToInt32(json.getProperty("Color", 0));
    r.track_count = static_cast<std::uint32_t>(ToInt32(json.getProperty("NumTracks", reconcile ? 0 : 4)));
    r.duration = static_cast<double>(json.getProperty("Duration", 0.0));
    r.tempo = static_cast<double>(json.getProperty("Tempo", reconcile ? 0.0 : 100.0));
    r.time_sig_top = ToInt32(json.getProperty("TimeSigTop", 4));
    r.time_sig_bottom = ToInt32(json.getProperty("TimeSigBottom", 4));
    r.mod_time = ToInt64(json.getProperty("ModificationTimeMs", juce::int64(0)));
    r.creation_time = ToInt64(json.getProperty("CreationTimeMs", juce::int64(0)));
    r.times_saved = ToInt32(json.getProperty("TimesSaved", 0));
    r.icon = text("IconFileName", "default.png");
    if (const auto* tags = json.getProperty("Tags", juce::var()).getArray())
        for (const auto& tag : *tags)
        {
            // The library never reads an empty tag back, so storing one would make the record differ from its
            // JSON at every reconciliation.
            auto t = tag.toString().toStdString();
            if (!t.empty())
                r.tags.insert(std::move(t));
        }
    out = std::move(r);
    return true;
}

Result IdeaDatabase::ReconcileWithJsonList(const std::set<std::string>& jsonTexts)
{
    return Reconcile(
        [&jsonTexts](const FindStored&, const Offer& offer, const Keep&)
        {
            for (const auto& text : jsonTexts)
            {
                IdeaInfo record;
                const juce::var json = ParseIdeaJson(text);
                // An entry that names no idea is skipped; it must not become a row without a uuid.
                if (RecordFromJson(json, JsonDefaults::Reconcile, record))
                    offer(std::move(record), HasRowFields(json));
            }
        });
}

Result IdeaDatabase::ReconcileWithJsonFiles(const PathList& jsonPaths)
{
    auto& files = CachedIdeaFiles::Shared();
    if (store == nullptr)
        return kResult_Error;
    // Held over the check and the note that ends it, so no write of this process comes between.
    std::unique_lock<std::recursive_mutex> changing(changeMutex);
    const std::uint64_t scanChanges = files.ScanChanges();
    // The version of how a row is made from its file goes into the note with the choice of files: a program
    // that makes rows otherwise compares them again instead of trusting a note of an older one.
    const std::uint64_t pathsHash =
        CachedIdeaFiles::HashPaths(jsonPaths) ^ (kRowMappingVersion * 0x9E3779B97F4A7C15ull);
    const std::string stampBefore = store->GetChangeStamp();
    if (files.ReconciledAsBefore(stampBefore, pathsHash))
    {
        // Neither the files nor the library changed since a reconciliation left every row as its file gives:
        // there is nothing to compare. The first one still tells the listeners to read the library.
        dbg_message("IdeaDatabase::ReconcileWithJsonFiles -- the library and its " + std::to_string(jsonPaths.Size()) +
                    " cached ideas are as last reconciled");
        if (notifyPending)
        {
            notifyPending = false;
            NotifyRows({}); // nothing changed: a listener keeps what it read
        }
        changing.unlock(); // the index file is written without holding up the library's writers
        files.Save();
        return kResult_Success;
    }
    files.ForgetReconciled();
    bool unread = false; // a chosen file could not be read: its row may be gone only for now
    int commits = 0;
    const Result result = Reconcile(
        [&jsonPaths, &files, &unread](const FindStored& findStored, const Offer& offer, const Keep& keep)
        {
            std::string path;
            for (std::size_t i = 0; i < jsonPaths.Size(); ++i)
            {
                if (i % kReconcileStopCheckEvery == 0 && BackgroundJob::CurrentShouldStop())
                    return; // Reconcile writes nothing then
                jsonPaths.PathInto(i, path);
                CachedIdeaFiles::Record found;
                if (!files.FindRecord(path, found, false))
                {
                    dbg_message("ERROR: IdeaDatabase::ReconcileWithJsonFiles -- cannot read the cached idea " + path);
                    unread = true;
                    continue;
                }
                if (!found.idea)
                    continue;
                if (!found.read)
                {
                    // Unchanged since it was last read: the row is read again only when it no longer holds what
                    // the file gives (written since by other means, or gone).
                    const IdeaInfo* row = findStored(found.uuid);
                    if (row != nullptr && (!found.rowFields || CachedIdeaFiles::Fingerprint(*row) == found.fingerprint))
                    {
                        keep(found.uuid);
                        continue;
                    }
                    if (!files.FindRecord(path, found, true))
                    {
                        unread = true;
                        continue;
                    }
                    if (!found.idea)
                        continue;
                }
                offer(std::move(found.info), found.rowFields);
            }
        },
        &commits);
    // The note says every row is as its file gives. It is kept only when every chosen file was read and the
    // library holds no commit but this reconciliation's own: another process may have written in the meantime,
    // and a note taking that in would hide its rows from every later comparison.
    if (result == kResult_Success && !unread && OnlyOwnCommits(stampBefore, store->GetChangeStamp(), commits))
        files.SetReconciled(store->GetChangeStamp(), pathsHash, scanChanges);
    changing.unlock();
    files.Save();
    return result;
}

Result IdeaDatabase::Reconcile(const std::function<void(const FindStored&, const Offer&, const Keep&)>& collect,
                               int* commits)
{
    if (store == nullptr)
        return kResult_Error;
    const std::lock_guard<std::recursive_mutex> changing(changeMutex);
    std::vector<IdeaInfo> stored;
    // A library that cannot be read must not look empty: that would delete nothing but re-add everything.
    if (store->SelectAllIdeas(stored, kSortOrder_None, {}) != kResult_Success)
        return kResult_Error;

    std::unordered_map<std::string, std::size_t> byUuid; // uuid -> index in stored
    byUuid.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        byUuid.emplace(stored[i].uuid, i);
    std::vector<bool> matched(stored.size(), false);

    std::vector<IdeaInfo> changed, fresh;
    SkippedIdeas kept("kept the row of an idea whose cached record lacks its name or file name");
    const FindStored findStored = [&](const std::string& uuid) -> const IdeaInfo*
    {
        const auto found = byUuid.find(uuid);
        return found != byUuid.end() ? &stored[found->second] : nullptr;
    };
    const Offer offer = [&](IdeaInfo&& record, bool rowFields)
    {
        const auto found = byUuid.find(record.uuid);
        if (found == byUuid.end() || matched[found->second])
        {
            fresh.push_back(std::move(record));
            return;
        }
        matched[found->second] = true;
        // A record without the fields a row is listed by (a cloud state reduced to a revision) says nothing
        // about the idea: the row stays as it is.
        if (!rowFields)
            kept.Add(record.uuid);
        else if (!(stored[found->second] == record))
            changed.push_back(std::move(record));
    };
    const Keep keep = [&](const std::string& uuid)
    {
        if (const auto found = byUuid.find(uuid); found != byUuid.end())
            matched[found->second] = true;
    };
    collect(findStored, offer, keep);
    // A job asked to stop (the program quits) may have collected only some of the records: every row left out
    // would count as gone. Nothing is written then.
    if (BackgroundJob::CurrentShouldStop())
        return kResult_Incomplete;
    kept.Log();

    std::vector<std::string> gone;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (!matched[i])
            gone.push_back(stored[i].uuid);

    // Listeners hear about what was written; a failing write is the result (the store has logged it).
    std::vector<std::string> written;
    Result result = kResult_Success;
    if (!changed.empty() || !fresh.empty() || !gone.empty())
    {
        result = store->WriteReconciliation(changed, fresh, gone, written);
        if (commits != nullptr)
            *commits = 1;
    }
    if (result == kResult_Incomplete)
    {
        // The writes that failed were skipped, the others kept: name the ideas left as they were.
        const std::unordered_set<std::string> done(written.begin(), written.end());
        SkippedIdeas skipped("skipped ideas whose row could not be written");
        for (const auto* list : {&changed, &fresh})
            for (const auto& record : *list)
                if (done.count(record.uuid) == 0)
                    skipped.Add(record.uuid);
        for (const auto& uuid : gone)
            if (done.count(uuid) == 0)
                skipped.Add(uuid);
        skipped.Log();
    }
    // The first reconciliation tells the listeners even when nothing changed, unless it failed. Listeners read
    // the library when they come (the idea space shows its rows before the first reconciliation ends), so it
    // tells them what it changed, as every later one does: a listener that keeps only the whole-library call
    // hears it from the rows call by default.
    const bool first = notifyPending && (result == kResult_Success || result == kResult_Incomplete || !written.empty());
    if (first)
        notifyPending = false;
    if (first || !written.empty())
    {
        // A deleted row needs no reading back: however many there are, they are told row by row.
        const std::unordered_set<std::string> deleted(gone.begin(), gone.end());
        std::vector<std::string> rewritten, removed;
        for (auto& uuid : written)
            (deleted.count(uuid) != 0 ? removed : rewritten).push_back(std::move(uuid));
        NotifyRows(rewritten, removed);
    }
    return result;
}

Result IdeaDatabase::AddOrUpdate(const IdeaInfo& info)
{
    if (store == nullptr)
        return kResult_Error;
    if (info.uuid.empty())
        return kResult_Param;
    const std::lock_guard<std::recursive_mutex> changing(changeMutex);
    IdeaInfo found;
    const Result lookup = store->SelectIdeaByUuid(info.uuid, found);
    Result result = kResult_Error;
    if (lookup == kResult_Success)
    {
        IdeaInfo merged = info;
        merged.id = found.id;
        merged.uuid = found.uuid;
        result = store->UpdateIdea(merged);
    }
    else if (lookup == kResult_Error) // not stored
    {
        result = store->InsertIdea(info, false);
    }
    if (result == kResult_Success)
        NotifyRows({info.uuid});
    return result;
}

Result IdeaDatabase::AddOrUpdateFromJson(const juce::var& json)
{
    IdeaInfo record;
    if (!RecordFromJson(json, JsonDefaults::Update, record))
        return kResult_Param;
    return AddOrUpdate(record);
}

Result IdeaDatabase::AddIdea(const IdeaInfo& info)
{
    if (store == nullptr)
        return kResult_Interface;
    if (!info.is_local)
        return kResult_NotFound;
    return AddOrUpdate(info);
}

Result IdeaDatabase::GetIdeaByUuid(const std::string& uuid, IdeaInfo& out)
{
    const Result result = store != nullptr ? store->SelectIdeaByUuid(uuid, out) : kResult_Interface;
    FillIdeaFileFlags(out);
    return result;
}

Result IdeaDatabase::DeleteIdeaByUuid(const std::string& uuid)
{
    if (store == nullptr)
        return kResult_Error;
    const std::lock_guard<std::recursive_mutex> changing(changeMutex);
    const Result result = store->DeleteIdea(uuid);
    if (result == kResult_Success)
        NotifyRows({}, {uuid});
    return result;
}

Result IdeaDatabase::GetIdeas(std::vector<IdeaInfo>& out, SortOrder sortOrder, const std::string& searchText)
{
    bool filesLookedUp = false;
    const Result result = GetIdeaRows(out, sortOrder, searchText, 0, filesLookedUp);
    // Neither a library that is not there nor a job asked to stop gets the file look-ups.
    if (store != nullptr && !BackgroundJob::CurrentShouldStop())
        FillIdeaFileFlags(out);
    return result;
}

Result IdeaDatabase::GetFirstIdeas(std::vector<IdeaInfo>& out, SortOrder sortOrder, const std::string& searchText,
                                   std::size_t count)
{
    if (store == nullptr)
        return kResult_Error;
    const Result result = store->SelectFirstIdeas(out, sortOrder, searchText, count);
    FillIdeaFileFlags(out);
    return result;
}

Result IdeaDatabase::GetIdeaRows(std::vector<IdeaInfo>& out, SortOrder sortOrder, const std::string& searchText,
                                 std::size_t count, bool& filesLookedUp)
{
    filesLookedUp = false;
    if (store == nullptr)
        return kResult_Error;
    if (count > 0)
        return store->SelectFirstIdeas(out, sortOrder, searchText, count);
    const std::size_t first = out.size();
    const Result result =
        searchText.empty() ? store->SelectAllIdeas(out, sortOrder, {}) : store->SearchIdeas(searchText, sortOrder, out);
    // A job asked to stop wants no list.
    if (BackgroundJob::CurrentShouldStop())
    {
        out.resize(first);
        return kResult_Error;
    }
    return result;
}

Result IdeaDatabase::GetIdeaList(IdeaList& out, SortOrder sortOrder, const std::string& searchText, std::size_t count,
                                 bool& filesLookedUp)
{
    filesLookedUp = false;
    if (store == nullptr)
        return kResult_Error;
    if (count == 0)
    {
        const std::size_t first = out.size();
        const Result result = store->SelectIdeaList(out, sortOrder, searchText);
        if (result != kResult_NotImpl)
        {
            // A job asked to stop wants no list.
            if (BackgroundJob::CurrentShouldStop())
            {
                out.ideas.resize(first);
                return kResult_Error;
            }
            return result;
        }
    }
    return IDatabaseController::GetIdeaList(out, sortOrder, searchText, count, filesLookedUp);
}

bool IdeaDatabase::MatchesSearch(IdeaInfo& record, const std::string& searchText)
{
    return NRDatabase::MatchesIdeaSearch(record, searchText);
}

bool IdeaDatabase::IsNameAvailable(const std::string&)
{
    return true;
}

Result IdeaDatabase::GetAllTags(std::set<std::string>& out)
{
    if (store == nullptr)
        return kResult_Error;
    return store->SelectAllTags(out);
}

std::string IdeaDatabase::TakeSetAsideLibrary()
{
    const std::lock_guard<std::recursive_mutex> changing(changeMutex);
    return std::exchange(setAsideLibrary, {});
}

std::string IdeaDatabase::TakeNewerLibrary()
{
    const std::lock_guard<std::recursive_mutex> changing(changeMutex);
    return std::exchange(newerLibrary, {});
}

void IdeaDatabase::AddListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.add(listener);
}

void IdeaDatabase::RemoveListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.remove(listener);
}

void IdeaDatabase::Notify()
{
    // The callback form of call: its walk is told about removals during the call.
    listeners.call([](Listener& l) { l.IdeaDatabaseChanged(); });
}

void IdeaDatabase::NotifyRows(const std::vector<std::string>& written, const std::vector<std::string>& removed)
{
    if (written.size() > kMostRowsTold)
    {
        Notify();
        return;
    }
    std::vector<IdeaRowChange> changes(written.size());
    for (const auto& uuid : removed)
    {
        IdeaRowChange gone;
        gone.uuid = uuid;
        gone.removed = true;
        changes.push_back(std::move(gone));
    }
    std::vector<IdeaInfo> records;
    records.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
    {
        changes[i].uuid = written[i];
        IdeaInfo record;
        const Result found = store->SelectIdeaByUuid(written[i], record);
        if (found == kResult_NotReadable)
        {
            Notify(); // what the rows hold now is unknown
            return;
        }
        changes[i].removed = found != kResult_Success;
        records.push_back(std::move(record));
    }
    FillIdeaFileFlags(records);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!changes[i].removed)
            changes[i].record = std::move(records[i]);
    listeners.call([&changes](Listener& l) { l.IdeaRowsChanged(changes); });
}

} // namespace nr
