#include "gui/library/IdeaSpaceRows.h"

#include "database/FillIdeaFileFlags.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/LargePages.h"
#include "gui/library/IdeaSpaceHeaderComponent.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <ctime>
#include <locale>
#include <unordered_map>
#include <unordered_set>

namespace
{

/** Case mapping of one character, whatever locale the program runs in: the "C" locale maps only ASCII, and
    an initial like "É" must share its section with "é". */
const std::ctype<wchar_t>* UnicodeCase()
{
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>*
    {
        try
        {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        }
        catch (const std::exception&)
        {
            return nullptr;
        }
    }();
    return facet;
}

juce::juce_wchar LowerCase(juce::juce_wchar c)
{
    const auto* facet = UnicodeCase();
    return facet != nullptr ? static_cast<juce::juce_wchar>(facet->tolower(static_cast<wchar_t>(c)))
                            : juce::CharacterFunctions::toLowerCase(c);
}

juce::juce_wchar UpperCase(juce::juce_wchar c)
{
    const auto* facet = UnicodeCase();
    return facet != nullptr ? static_cast<juce::juce_wchar>(facet->toupper(static_cast<wchar_t>(c)))
                            : juce::CharacterFunctions::toUpperCase(c);
}

int LocalMonth(std::int64_t milliseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return 0;
    return local.tm_mon;
}

/** SQLite's NOCASE collation: bytes compared with ASCII capitals folded to small letters (up to a zero byte),
    then the shorter text first. */
int CompareNoCase(std::string_view a, std::string_view b)
{
    const auto fold = [](char c)
    {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : static_cast<unsigned>(u);
    };
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] != '\0' && fold(a[i]) == fold(b[i]))
        ++i;
    if (i < n)
        if (const int d = static_cast<int>(fold(a[i])) - static_cast<int>(fold(b[i])); d != 0)
            return d;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Records

int IdeaSpaceRows::DatabaseOrder(int code)
{
    switch (code)
    {
    case 1:
        return nr::kSortOrder_ModifiedAscending;
    case 2:
        return nr::kSortOrder_ModifiedDescending;
    case 3:
        return nr::kSortOrder_CreatedAscending;
    case 4:
        return nr::kSortOrder_CreatedDescending;
    case 5:
        return nr::kSortOrder_NameAscending;
    case 6:
        return nr::kSortOrder_NameDescending;
    default:
        return nr::kSortOrder_ModifiedDescending;
    }
}

namespace
{

template <typename Record> int GroupKeyOf(const Record& info, int code)
{
    switch (code)
    {
    case 1:
    case 2:
        return LocalMonth(info.mod_time);
    case 3:
    case 4:
        return LocalMonth(info.creation_time);
    case 5:
    case 6:
    {
        // The first character, not the first byte: a name that starts with a letter outside ASCII gets
        // its own section and a readable label.
        const juce::String name = nr::ToJuceString(info.name);
        if (name.isEmpty())
            return 0;
        return static_cast<int>(LowerCase(name[0]));
    }
    case 7:
        return 0;
    default:
        return -1;
    }
}

} // namespace

int IdeaSpaceRows::GetGroupKey(const nr::IdeaInfo& info, int code)
{
    return GroupKeyOf(info, code);
}

int IdeaSpaceRows::GetGroupKey(const nr::ListedIdea& info, int code)
{
    return GroupKeyOf(info, code);
}

juce::String IdeaSpaceRows::GetGroupLabel(int key, int code)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    switch (code)
    {
    case 1:
    case 2:
    case 3:
    case 4:
        return key >= 0 && key < 12 ? juce::String(months[key]) : juce::String();
    case 5:
    case 6:
        return key > 0 ? juce::String::charToString(UpperCase(static_cast<juce::juce_wchar>(key))) : juce::String();
    default:
        return {};
    }
}

namespace
{

template <typename Record> bool ListsBeforeIn(const Record& a, const Record& b, int code)
{
    switch (code)
    {
    case 1:
        if (a.mod_time != b.mod_time)
            return a.mod_time < b.mod_time;
        break;
    case 3:
        if (a.creation_time != b.creation_time)
            return a.creation_time < b.creation_time;
        break;
    case 4:
        if (a.creation_time != b.creation_time)
            return a.creation_time > b.creation_time;
        break;
    case 5:
    case 6:
        if (const int c = CompareNoCase(a.name, b.name); c != 0)
            return code == 5 ? c < 0 : c > 0;
        break;
    case 7:
    {
        const float ka = IdeaColorKey(a.color), kb = IdeaColorKey(b.color);
        if (ka != kb)
            return ka > kb;
        break;
    }
    default: // 2 and every unknown code: the library's newest first
        if (a.mod_time != b.mod_time)
            return a.mod_time > b.mod_time;
        break;
    }
    return std::string_view(a.uuid) < std::string_view(b.uuid);
}

} // namespace

bool IdeaSpaceRows::ListsBefore(const nr::IdeaInfo& a, const nr::IdeaInfo& b, int code)
{
    return ListsBeforeIn(a, b, code);
}

bool IdeaSpaceRows::ListsBefore(const nr::ListedIdea& a, const nr::ListedIdea& b, int code)
{
    return ListsBeforeIn(a, b, code);
}

bool IdeaSpaceRows::SameRecord(const nr::IdeaInfo& a, const nr::IdeaInfo& b)
{
    return a == b && a.is_local == b.is_local && a.has_cloud_state == b.has_cloud_state;
}

bool IdeaSpaceRows::SameRecord(const nr::ListedIdea& a, const nr::ListedIdea& b)
{
    return a == b && a.is_local == b.is_local && a.has_cloud_state == b.has_cloud_state;
}

bool IdeaSpaceRows::SameRow(const Row& a, const Row& b)
{
    if (a.filesKnown && b.filesKnown)
        return SameRecord(a.info, b.info);
    return a.info == b.info;
}

IdeaSpaceRows::RowPtr IdeaSpaceRows::MakeRow(nr::IdeaInfo info, int code, bool filesKnown)
{
    // The record, its compact view and its row in one allocation.
    struct Owned
    {
        Owned(nr::IdeaInfo r, int key, bool known)
            : record(std::move(r)), tags(nr::ListedIdea::PackTags(record.tags)), view(nr::ListedIdea::Of(record, tags)),
              row(view, key, known)
        {
        }
        nr::IdeaInfo record;
        std::string tags;
        nr::ListedIdea view;
        Row row;
    };
    const int key = GetGroupKey(info, code);
    auto owned = std::make_shared<Owned>(std::move(info), key, filesKnown);
    return RowPtr(owned, &owned->row);
}

std::shared_ptr<IdeaSpaceRows::Listing> IdeaSpaceRows::MakeListing(std::vector<nr::IdeaInfo> found, int code,
                                                                   std::string search, bool filesKnown)
{
    nr::IdeaList list;
    list.Append(std::move(found));
    return MakeListing(std::move(list), code, std::move(search), filesKnown);
}

std::shared_ptr<IdeaSpaceRows::Listing> IdeaSpaceRows::MakeListing(nr::IdeaList found, int code, std::string search,
                                                                   bool filesKnown)
{
    auto listing = std::make_shared<Listing>();
    listing->sortCode = code;
    listing->search = std::move(search);
    Rows& list = *listing->rows;
    nr::ReserveInLargePages(list, found.size());
    // Every row in one block that lives as long as any of them, beside the records as the library read them:
    // a few allocations instead of one per row, and no record copied.
    struct Block
    {
        nr::IdeaList records;
        std::vector<Row> rows;
    };
    auto block = std::make_shared<Block>();
    block->records = std::move(found);
    nr::ReserveInLargePages(block->rows, block->records.size());
    for (const auto& info : block->records.ideas)
    {
        block->rows.emplace_back(info, GetGroupKey(info, code), filesKnown);
        list.emplace_back(block, &block->rows.back());
    }
    // The library gives its order already, except for the colour sort, which is the idea space's own.
    if (!std::is_sorted(list.begin(), list.end(), Order{code}))
        std::sort(list.begin(), list.end(), Order{code});
    listing->index.Reserve(list.size());
    for (const auto& row : list)
        listing->index.Put(row.get());
    return listing;
}

// ---------------------------------------------------------------------------------------------------------
// The index by UUID

std::size_t IdeaSpaceRows::RowIndex::SlotOf(std::string_view uuid) const
{
    return std::hash<std::string_view>()(uuid) & (slots.size() - 1);
}

std::size_t IdeaSpaceRows::RowIndex::Probe(std::string_view uuid) const
{
    std::size_t s = SlotOf(uuid);
    while (slots[s] != nullptr && slots[s]->info.uuid != uuid)
        s = (s + 1) & (slots.size() - 1);
    return s;
}

const IdeaSpaceRows::Row* IdeaSpaceRows::RowIndex::Find(std::string_view uuid) const
{
    return slots.empty() ? nullptr : slots[Probe(uuid)];
}

void IdeaSpaceRows::RowIndex::Reserve(std::size_t rows)
{
    std::size_t wanted = 16;
    while (wanted < 2 * rows)
        wanted *= 2;
    if (wanted > slots.size())
        Grow(wanted);
}

void IdeaSpaceRows::RowIndex::Grow(std::size_t slotCount)
{
    std::vector<const Row*> old;
    old.swap(slots);
    slots.assign(slotCount, nullptr);
    for (const Row* row : old)
        if (row != nullptr)
            slots[Probe(row->info.uuid)] = row;
}

void IdeaSpaceRows::RowIndex::Put(const Row* row)
{
    Reserve(count + 1);
    const Row*& slot = slots[Probe(row->info.uuid)];
    if (slot == nullptr)
        ++count;
    slot = row;
}

void IdeaSpaceRows::RowIndex::Erase(std::string_view uuid)
{
    if (slots.empty())
        return;
    const std::size_t mask = slots.size() - 1;
    std::size_t hole = Probe(uuid);
    if (slots[hole] == nullptr)
        return;
    slots[hole] = nullptr;
    --count;
    // The entries after it in its run move back into the hole when their own slot lies at or before it, so that
    // every entry stays reachable from its own slot without a marker for removed ones.
    for (std::size_t s = (hole + 1) & mask; slots[s] != nullptr; s = (s + 1) & mask)
    {
        const std::size_t home = SlotOf(slots[s]->info.uuid);
        const bool between = hole <= s ? (hole < home && home <= s) : (hole < home || home <= s);
        if (!between)
        {
            slots[hole] = slots[s];
            slots[s] = nullptr;
            hole = s;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The list

IdeaSpaceRows::IdeaSpaceRows(int code) : listSortCode(code), sortCode(code) {}

void IdeaSpaceRows::SetDisposer(std::function<void(std::shared_ptr<Rows>, RowIndex)> disposer)
{
    dispose = std::move(disposer);
}

const IdeaSpaceRows::Row* IdeaSpaceRows::FindRow(std::string_view uuid) const
{
    return rowOfUuid.Find(uuid);
}

int IdeaSpaceRows::IndexOfRow(const Row* row) const
{
    if (row == nullptr)
        return -1;
    // The list is sorted by a total order (UUIDs are unique), so the row is where a binary search puts it.
    const Rows& list = *rows;
    const auto at =
        std::lower_bound(list.begin(), list.end(), row,
                         [this](const RowPtr& a, const Row* b) { return ListsBefore(a->info, b->info, listSortCode); });
    if (at != list.end() && at->get() == row)
        return static_cast<int>(at - list.begin());
    const auto found = std::find_if(list.begin(), list.end(), [row](const RowPtr& r) { return r.get() == row; });
    return found != list.end() ? static_cast<int>(found - list.begin()) : -1;
}

std::vector<nr::IdeaInfo> IdeaSpaceRows::GetIdeas() const
{
    std::vector<nr::IdeaInfo> out;
    out.reserve(rows->size());
    std::vector<std::size_t> unknown;
    for (const auto& row : *rows)
    {
        if (!row->filesKnown)
            unknown.push_back(out.size());
        out.push_back(row->info.ToInfo());
    }
    if (!unknown.empty())
    {
        std::vector<nr::IdeaInfo> lookUp;
        lookUp.reserve(unknown.size());
        for (const std::size_t at : unknown)
            lookUp.push_back(out[at]);
        nr::FillIdeaFileFlags(lookUp);
        for (std::size_t i = 0; i < unknown.size(); ++i)
            out[unknown[i]] = std::move(lookUp[i]);
    }
    return out;
}

void IdeaSpaceRows::IndexRow(const Row* row)
{
    rowOfUuid.Put(row);
}

IdeaSpaceRows::Rows& IdeaSpaceRows::MutableRows()
{
    if (rows.use_count() > 1)
        rows = std::make_shared<Rows>(*rows);
    return *rows;
}

void IdeaSpaceRows::TakeListing(Listing& listing)
{
    std::shared_ptr<Rows> old = std::move(rows);
    RowIndex oldIndex = std::move(rowOfUuid);
    rows = listing.rows;
    rowOfUuid = std::move(listing.index);
    listSortCode = listing.sortCode;
    listSearch = listing.search;
    partial = false;
    if (dispose)
        dispose(std::move(old), std::move(oldIndex));
}

void IdeaSpaceRows::SetIdeas(std::vector<nr::IdeaInfo> ideas)
{
    ++generation; // a query in flight is not wanted any more
    querying = false;
    replay.clear();
    TakeListing(*MakeListing(std::move(ideas), sortCode, searchText));
    loaded = true;
}

void IdeaSpaceRows::ForgetLibrary()
{
    ++generation;
    querying = false;
    replay.clear();
    loaded = false;
    partial = false;
}

void IdeaSpaceRows::SetFileFlags(const std::string& uuid, bool isLocal, bool hasCloudState)
{
    const Row* row = FindRow(uuid);
    if (row == nullptr ||
        (row->filesKnown && row->info.is_local == isLocal && row->info.has_cloud_state == hasCloudState))
        return;
    const int at = IndexOfRow(row);
    if (at < 0)
        return;
    nr::IdeaInfo info = row->info.ToInfo();
    info.is_local = isLocal;
    info.has_cloud_state = hasCloudState;
    RowPtr fresh = MakeRow(std::move(info), listSortCode);
    fresh->nameWidth = row->nameWidth;
    IndexRow(fresh.get());
    MutableRows()[static_cast<std::size_t>(at)] = std::move(fresh);
}

// ---------------------------------------------------------------------------------------------------------
// Library changes

bool IdeaSpaceRows::Enqueue(const std::vector<nr::IdeaRowChange>* changes)
{
    const std::lock_guard<std::mutex> lock(pendingMutex);
    if (changes != nullptr)
        pending.insert(pending.end(), changes->begin(), changes->end());
    else
        pendingWhole = true;
    const bool post = !drainPosted;
    drainPosted = true;
    return post;
}

IdeaSpaceRows::Changes IdeaSpaceRows::DrainChanges(nr::IDatabaseController* database)
{
    std::vector<nr::IdeaRowChange> changes;
    bool whole;
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        changes.swap(pending);
        whole = pendingWhole;
        pendingWhole = false;
        drainPosted = false;
    }
    if (!whole)
        return ApplyRowChanges(changes, database);
    Changes out;
    out.query = true; // the query reads every change queued with it
    return out;
}

IdeaSpaceRows::Changes IdeaSpaceRows::ApplyRowChanges(const std::vector<nr::IdeaRowChange>& changes,
                                                      nr::IDatabaseController* database)
{
    Changes out;
    if (changes.empty())
        return out;
    // A query in flight may have read the library before these changes: they are applied to its result too.
    if (querying)
        replay.insert(replay.end(), changes.begin(), changes.end());
    if (!loaded)
    {
        // Nothing listed yet to merge into: the first query brings every row.
        out.query = !querying;
        return out;
    }
    out.relayout = Merge(changes, database, out.inPlace);
    return out;
}

bool IdeaSpaceRows::Merge(const std::vector<nr::IdeaRowChange>& changes, nr::IDatabaseController* database,
                          std::vector<RowPtr>& inPlace)
{
    std::vector<Edit> edits = EditsOf(changes, database);
    if (edits.empty())
        return false;
    constexpr std::size_t kOneByOne = 32;
    if (edits.size() <= kOneByOne)
        return MergeOneByOne(edits, inPlace);
    MergeAll(edits);
    return true;
}

std::vector<IdeaSpaceRows::Edit> IdeaSpaceRows::EditsOf(const std::vector<nr::IdeaRowChange>& changes,
                                                        nr::IDatabaseController* database) const
{
    // The last word on each row is its state now.
    std::unordered_map<std::string, const nr::IdeaRowChange*> last;
    std::vector<const nr::IdeaRowChange*> order;
    for (const auto& change : changes)
    {
        auto [at, added] = last.emplace(change.uuid, &change);
        if (added)
            order.push_back(&change);
        else
            at->second = &change;
    }
    std::vector<Edit> edits;
    for (const auto* first : order)
    {
        const nr::IdeaRowChange& change = *last[first->uuid];
        const Row* old = FindRow(change.uuid);
        RowPtr fresh;
        if (!change.removed)
        {
            nr::IdeaInfo record = change.record;
            // The search filters a changed row as the query would have.
            const bool listed =
                listSearch.empty() || (database != nullptr && database->MatchesSearch(record, listSearch));
            if (listed && record.uuid == change.uuid)
                fresh = MakeRow(std::move(record), listSortCode);
        }
        if (old == nullptr && fresh == nullptr)
            continue;
        // A row that does not know its files may show other flags than the change brings: it is replaced.
        if (old != nullptr && fresh != nullptr && old->filesKnown && SameRecord(old->info, fresh->info))
            continue;
        edits.emplace_back(old, std::move(fresh));
    }
    return edits;
}

bool IdeaSpaceRows::MergeOneByOne(std::vector<Edit>& edits, std::vector<RowPtr>& inPlace)
{
    Rows& list = MutableRows();
    const Order before{listSortCode};
    bool relayout = false;
    for (auto& edit : edits)
    {
        const Row* old = edit.first;
        RowPtr& fresh = edit.second;
        const int at = IndexOfRow(old);
        const auto after = [&](int i) { return before(list[static_cast<std::size_t>(i)], fresh); };
        const auto ahead = [&](int i) { return before(fresh, list[static_cast<std::size_t>(i)]); };
        // The last of the first rows read cannot tell whether an unread row now comes before it.
        const bool lastRow = at + 1 == static_cast<int>(list.size());
        if (old != nullptr && fresh != nullptr && at >= 0 && old->info.name == fresh->info.name &&
            old->groupKey == fresh->groupKey && (at == 0 || after(at - 1)) && (lastRow ? !partial : ahead(at + 1)))
        {
            // Same place, same width, same section: the grid's layout stands.
            IndexRow(fresh.get()); // while the old row, whose UUID the old entry views, is still listed
            list[static_cast<std::size_t>(at)] = fresh;
            inPlace.push_back(fresh);
            continue;
        }
        if (at >= 0)
        {
            rowOfUuid.Erase(old->info.uuid);
            list.erase(list.begin() + at);
        }
        if (fresh != nullptr)
        {
            const auto place = std::upper_bound(list.begin(), list.end(), fresh, before);
            // Past the first rows read, its place is among rows not read yet: the whole list brings it.
            if (place != list.end() || !partial)
            {
                IndexRow(fresh.get());
                list.insert(place, fresh);
            }
        }
        relayout = true;
    }
    return relayout;
}

void IdeaSpaceRows::MergeAll(std::vector<Edit>& edits)
{
    // One pass over the list instead of a move of its tail per row.
    Rows& list = MutableRows();
    const Order before{listSortCode};
    std::unordered_set<const Row*> gone;
    Rows added;
    for (auto& [old, fresh] : edits)
    {
        if (old != nullptr)
        {
            gone.insert(old);
            rowOfUuid.Erase(old->info.uuid);
        }
        if (fresh != nullptr)
            added.push_back(std::move(fresh));
    }
    std::sort(added.begin(), added.end(), before);
    Rows merged;
    merged.reserve(list.size() - gone.size() + added.size());
    auto next = added.begin();
    for (auto& row : list)
    {
        if (gone.count(row.get()) != 0)
            continue;
        for (; next != added.end() && before(*next, row); ++next)
        {
            IndexRow(next->get());
            merged.push_back(std::move(*next));
        }
        merged.push_back(std::move(row));
    }
    // Past the first rows read, rows wait for the whole list (see MergeOneByOne).
    for (; next != added.end() && !partial; ++next)
    {
        IndexRow(next->get());
        merged.push_back(std::move(*next));
    }
    list.swap(merged);
}

// ---------------------------------------------------------------------------------------------------------
// Queries

IdeaSpaceRows::Query IdeaSpaceRows::BeginQuery(nr::IDatabaseController& database, std::size_t firstRows)
{
    Query query;
    query.number = ++generation;
    latestQuery->store(query.number);
    querying = true;
    replay.clear();
    query.database = &database;
    // The job compares its result with the list as it is now; the list is copied before it changes meanwhile.
    query.before = rows;
    query.comparable = loaded && !partial && listSortCode == sortCode && listSearch == searchText;
    query.sortCode = sortCode;
    query.search = searchText;
    // A new order or search shows its first rows while the rest is read. The colour order is the idea space's
    // own: the library cannot read its first rows.
    query.firstRows = query.comparable || sortCode == 7 ? 0 : firstRows;
    query.latest = latestQuery;
    return query;
}

void IdeaSpaceRows::RunQuery(const Query& query, const std::function<bool()>& stopped,
                             const std::function<void(std::shared_ptr<Listing>)>& firstRowsRead,
                             const std::function<void(std::shared_ptr<Listing>, bool same)>& done)
{
    if (RunFirstRows(query, stopped, firstRowsRead, done))
        RunWholeList(query, stopped, done);
}

bool IdeaSpaceRows::RunFirstRows(const Query& query, const std::function<bool()>& stopped,
                                 const std::function<void(std::shared_ptr<Listing>)>& firstRowsRead,
                                 const std::function<void(std::shared_ptr<Listing>, bool same)>& done)
{
    nr::IDatabaseController& database = *query.database;
    const auto replaced = [&] { return query.latest->load() != query.number || stopped(); };
    if (replaced())
        return false; // a later query replaces this one
    if (query.firstRows == 0)
        return true;
    bool filesKnown = true;
    nr::IdeaList first;
    const nr::Result read =
        database.GetIdeaList(first, DatabaseOrder(query.sortCode), query.search, query.firstRows, filesKnown);
    if (read == nr::kResult_Success)
    {
        // Fewer rows than asked for are the whole list.
        const bool whole = first.size() < query.firstRows;
        auto listing = MakeListing(std::move(first), query.sortCode, query.search, filesKnown);
        if (whole)
        {
            done(std::move(listing), false);
            return false;
        }
        firstRowsRead(std::move(listing));
    }
    else if (read != nr::kResult_NotImpl)
    {
        if (!replaced())
            done(nullptr, false);
        return false;
    }
    return !replaced();
}

void IdeaSpaceRows::RunWholeList(const Query& query, const std::function<bool()>& stopped,
                                 const std::function<void(std::shared_ptr<Listing>, bool same)>& done)
{
    nr::IDatabaseController& database = *query.database;
    const auto replaced = [&] { return query.latest->load() != query.number || stopped(); };
    if (replaced())
        return;
    bool filesKnown = true;
    nr::IdeaList found;
    // The search text reaches the library as a value, never as part of the statement.
    if (database.GetIdeaList(found, DatabaseOrder(query.sortCode), query.search, 0, filesKnown) != nr::kResult_Success)
    {
        if (!replaced()) // a read that was stopped is no failure of the library
            done(nullptr, false);
        return;
    }
    if (replaced())
        return;
    auto listing = MakeListing(std::move(found), query.sortCode, query.search, filesKnown);
    if (replaced())
        return;
    const Rows& fresh = *listing->rows;
    const Rows& before = *query.before;
    bool same = query.comparable && fresh.size() == before.size();
    constexpr std::size_t kRowsBetweenStopChecks = 4096;
    for (std::size_t i = 0; same && i < fresh.size(); ++i)
    {
        if (i % kRowsBetweenStopChecks == 0 && replaced())
            return;
        const Row& now = *fresh[i];
        const Row& was = *before[i];
        same = SameRow(now, was);
        if (same && was.filesKnown && !now.filesKnown)
        {
            // The list holds flags for this row (a change, a sync's end): its files now tell whether they stand.
            nr::IdeaInfo files;
            files.uuid = now.info.uuid;
            files.filename = now.info.filename;
            nr::FillIdeaFileFlags(files);
            same = files.is_local == was.info.is_local && files.has_cloud_state == was.info.has_cloud_state;
        }
    }
    done(std::move(listing), same);
}

bool IdeaSpaceRows::TakeFirstRows(int number, Listing& listing, nr::IDatabaseController* database)
{
    if (number != generation)
        return false;
    // The query goes on for the whole list; the changes made since it began reach these rows and that list.
    TakeListing(listing);
    partial = true;
    loaded = true;
    std::vector<RowPtr> inPlace; // the grid is made again from these rows
    (void)Merge(replay, database, inPlace);
    return true;
}

IdeaSpaceRows::Arrival IdeaSpaceRows::TakeQueryResult(int number, Listing* listing, bool same,
                                                      nr::IDatabaseController* database, std::vector<RowPtr>& inPlace)
{
    if (number != generation)
        return Arrival::Stale; // a later query is on its way
    querying = false;
    std::vector<nr::IdeaRowChange> since;
    since.swap(replay);
    if (listing == nullptr)
        return Arrival::Failed;
    loaded = true;
    if (same)
        return Arrival::Same; // the list already holds the changes made since the query began
    // The first rows of this order and search are shown: the whole list extends them.
    const std::shared_ptr<const Rows> shown =
        partial && listSortCode == listing->sortCode && listSearch == listing->search ? rows : nullptr;
    TakeListing(*listing);
    (void)Merge(since, database, inPlace);
    bool extends = shown != nullptr && shown->size() <= rows->size();
    for (std::size_t i = 0; extends && i < shown->size(); ++i)
        extends = SameRow(*(*shown)[i], *(*rows)[i]);
    return extends ? Arrival::Extends : Arrival::Replaces;
}

// ---------------------------------------------------------------------------------------------------------
// Sync marks

bool IdeaSpaceRows::IsSyncing(std::string_view uuid) const
{
    return std::find(syncing.begin(), syncing.end(), uuid) != syncing.end();
}

void IdeaSpaceRows::MarkAllSyncing()
{
    for (const auto& row : *rows)
        syncing.emplace_back(row->info.uuid);
}

bool IdeaSpaceRows::UnmarkSyncing(const std::string& uuid)
{
    const auto entry = std::find(syncing.begin(), syncing.end(), uuid);
    if (entry == syncing.end())
        return false;
    syncing.erase(entry);
    return true;
}
