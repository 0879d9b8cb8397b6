#include "gui/library/IdeaSpaceComponent.h"

#include "controller/IdeaFileNames.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <algorithm>
#include <ctime>
#include <locale>
#include <unordered_set>

namespace
{

std::string HexOf(const juce::Uuid& uuid)
{
    return uuid.toString().toStdString();
}

/** Tiles taken out of the grid wait here, hidden, before they are deleted: a tile may be inside its own mouse
    callback when a query or a drag end replaces it. Shared by every idea space; message thread only. The list
    is never destroyed, so no tile outlives the framework in a static destructor. */
std::vector<std::unique_ptr<IdeaIconComponent>>& RetiredTiles()
{
    static auto* retired = new std::vector<std::unique_ptr<IdeaIconComponent>>();
    return *retired;
}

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
int CompareNoCase(const std::string& a, const std::string& b)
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

/** Equal as the grid sees them: every stored field and both file flags. */
bool SameRecord(const nr::IdeaInfo& a, const nr::IdeaInfo& b)
{
    return a == b && a.is_local == b.is_local && a.has_cloud_state == b.has_cloud_state;
}

juce::Colour TileColour(std::int32_t recordColour)
{
    const auto c = static_cast<std::uint32_t>(recordColour);
    return juce::Colour(static_cast<juce::uint8>(c & 255u), static_cast<juce::uint8>((c >> 8) & 255u),
                        static_cast<juce::uint8>((c >> 16) & 255u));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction

IdeaSpaceComponent::IdeaSpaceComponent()
{
    setName("IdeaSpace");
    addAndMakeVisible(header);
    header.setAlwaysOnTop(true);
    nr::AppConfig* config = &nr::Config();
    sortCode = config->IsOpen() ? config->GetIdeaSpaceSort() : 1;
    listSortCode = sortCode;
    header.SetSortId(sortCode);
    header.addListener(this);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
}

IdeaSpaceComponent::~IdeaSpaceComponent()
{
    // After this no library call reaches us: the library's walk and its removal share one lock. Then nothing
    // posted reaches us, and the jobs end before the library they read can go.
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->RemoveListener(this);
    link.Cut();
    if (!jobs.CancelAndJoin(kQueryJoinLimitMs))
        nr::dbg_message("IdeaSpaceComponent -- a library query still runs after " + std::to_string(kQueryJoinLimitMs) +
                        " ms");
    stopTimer(kTimer_Spinner);
    stopTimer(kTimer_Search);
    stopTimer(kTimer_Fling);
    header.removeListener(this);
    if (held != nullptr)
        held->removeListener(this);
    for (auto& tile : tiles)
        tile->removeListener(this);
}

void IdeaSpaceComponent::SetController(nr::INRController* newController)
{
    nr::IDatabaseController* oldDatabase = Database();
    if (oldDatabase != nullptr)
        oldDatabase->RemoveListener(this);
    nr::IDatabaseController* newDatabase = newController != nullptr ? newController->GetIdeaDatabase() : nullptr;
    if (newDatabase != oldDatabase)
    {
        // A query of the old library must end before that library may go; its result is not wanted, and the
        // list is filled anew from the next library's first change or query.
        if (oldDatabase != nullptr && !jobs.WaitForOwner(this, kQueryJoinLimitMs))
            nr::dbg_message("IdeaSpaceComponent::SetController -- a library query still runs");
        ++generation;
        querying = false;
        replay.clear();
        loaded = false;
        partial = false;
    }
    controller = newController;
    if (newDatabase != nullptr)
        newDatabase->AddListener(this);
    header.GetSyncButton().SetCloudSync(controller != nullptr ? controller->GetCloudSync() : nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Records

int IdeaSpaceComponent::DatabaseOrder(int code)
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

int IdeaSpaceComponent::GetGroupKey(const nr::IdeaInfo& info, int code)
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

juce::String IdeaSpaceComponent::GetGroupLabel(int key, int code)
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

bool IdeaSpaceComponent::ListsBefore(const nr::IdeaInfo& a, const nr::IdeaInfo& b, int code)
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
        const float ka = IdeaColorKey(a), kb = IdeaColorKey(b);
        if (ka != kb)
            return ka > kb;
        break;
    }
    default: // 2 and every unknown code: the library's newest first
        if (a.mod_time != b.mod_time)
            return a.mod_time > b.mod_time;
        break;
    }
    return a.uuid < b.uuid;
}

int IdeaSpaceComponent::GetIdeaCloudState(const nr::IdeaInfo& info)
{
    if (!info.is_local)
        return IdeaIconComponent::kCloudState_CloudOnly;
    const juce::File cache = nr::ToJuceFile(nr::Config().GetIdeasCacheFolder());
    return cache.getChildFile(nr::ToJuceString(info.uuid + "_cloud.json")).existsAsFile()
               ? IdeaIconComponent::kCloudState_None
               : IdeaIconComponent::kCloudState_LocalOnly;
}

nr::Result IdeaSpaceComponent::GetIdea(const juce::Uuid& idea, nr::IdeaInfo& out) const
{
    const Row* row = FindRow(HexOf(idea));
    if (row == nullptr)
        return nr::kResult_NotFound;
    out = row->info;
    return nr::kResult_Success;
}

std::vector<nr::IdeaInfo> IdeaSpaceComponent::GetIdeas() const
{
    std::vector<nr::IdeaInfo> out;
    out.reserve(rows->size());
    for (const auto& row : *rows)
        out.push_back(row->info);
    return out;
}

const IdeaSpaceComponent::Row* IdeaSpaceComponent::FindRow(const std::string& uuid) const
{
    const auto found = rowOfUuid.find(uuid);
    return found != rowOfUuid.end() ? found->second : nullptr;
}

int IdeaSpaceComponent::IndexOfRow(const Row* row) const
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

int IdeaSpaceComponent::IndexOf(const juce::Uuid& uuid) const
{
    return IndexOfRow(FindRow(HexOf(uuid)));
}

IdeaIconComponent* IdeaSpaceComponent::GetTile(int index) const
{
    return index >= 0 && index < static_cast<int>(tiles.size()) ? tiles[static_cast<std::size_t>(index)].get()
                                                                : nullptr;
}

IdeaIconComponent* IdeaSpaceComponent::FindTile(const juce::Uuid& idea) const
{
    for (const auto& tile : tiles)
        if (tile->GetUuid() == idea)
            return tile.get();
    return nullptr;
}

void IdeaSpaceComponent::UpdateIdea(nr::IdeaInfo info)
{
    if (FindRow(info.uuid) != nullptr)
    {
        nr::IdeaRowChange change;
        change.uuid = info.uuid;
        change.record = std::move(info);
        ApplyRowChanges({change});
    }
    repaint();
}

void IdeaSpaceComponent::UpdateTile(const Row& row)
{
    const juce::Uuid uuid(nr::ToJuceString(row.info.uuid));
    if (IdeaIconComponent* tile = FindTile(uuid))
    {
        tile->Update(uuid, row.info.name, row.info.icon, TileColour(row.info.color), row.groupKey,
                     GetIdeaCloudState(row.info));
        tile->repaint();
    }
}

void IdeaSpaceComponent::SelectIdea(const juce::Uuid& idea)
{
    if (IdeaIconComponent* old = FindTile(selected))
        old->SetSelected(false);
    if (IdeaIconComponent* tile = FindTile(idea))
        tile->SetSelected(true);
    selected = idea;
    repaint();
}

void IdeaSpaceComponent::MarkIdeaSynced(const juce::Uuid& idea)
{
    if (IdeaIconComponent* tile = FindTile(idea))
    {
        tile->SetCloudState(IdeaIconComponent::kCloudState_None);
        tile->repaint();
        repaint();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Sync state

bool IdeaSpaceComponent::IsSyncing(const std::string& uuidText) const
{
    return std::find(syncing.begin(), syncing.end(), uuidText) != syncing.end();
}

void IdeaSpaceComponent::BeginIdeaSync(const juce::Uuid& idea)
{
    if (rows->empty())
        return;
    if (idea.isNull())
    {
        for (const auto& row : *rows)
            syncing.push_back(row->info.uuid);
        for (auto& tile : tiles)
            tile->SetBusy(true);
    }
    else if (IdeaIconComponent* tile = FindTile(idea))
    {
        syncing.push_back(HexOf(idea));
        tile->SetBusy(true);
    }
    startTimer(kTimer_Spinner, kSpinnerMs);
}

void IdeaSpaceComponent::EndIdeaSync(const juce::Uuid& idea)
{
    if (idea.isNull())
    {
        std::vector<juce::Uuid> shown;
        for (auto& tile : tiles)
        {
            tile->SetBusy(false);
            shown.push_back(tile->GetUuid());
        }
        syncing.clear();
        for (const auto& uuid : shown)
            RefreshRowFiles(uuid);
    }
    else
    {
        // Whether or not the idea was marked: its files may have changed with the sync.
        RefreshRowFiles(idea);
        const auto entry = std::find(syncing.begin(), syncing.end(), HexOf(idea));
        if (entry != syncing.end())
        {
            if (IdeaIconComponent* tile = FindTile(idea))
            {
                tile->SetBusy(false);
                tile->repaint();
            }
            syncing.erase(entry);
            repaint();
        }
    }
    if (syncing.empty())
    {
        stopTimer(kTimer_Spinner);
        repaint();
    }
}

bool IdeaSpaceComponent::ClearIdeaTileBusy(const juce::Uuid& idea)
{
    // An upload has ended: its cloud-state file is there now.
    RefreshRowFiles(idea);
    IdeaIconComponent* tile = FindTile(idea);
    if (tile == nullptr)
        return false;
    tile->SetBusy(false);
    repaint();
    return true;
}

void IdeaSpaceComponent::RefreshRowFiles(const juce::Uuid& idea)
{
    const Row* row = FindRow(HexOf(idea));
    int state = IdeaIconComponent::kCloudState_None;
    if (row != nullptr)
    {
        nr::IdeaInfo info = row->info;
        nr::AppConfig* config = &nr::Config();
        const juce::File folder = nr::IdeaFolderOfRecord(info, nr::ToJuceFile(config->GetIdeasRoot()));
        info.is_local = folder != juce::File() && folder.getChildFile(juce::String(info.filename)).existsAsFile();
        info.has_cloud_state = nr::ToJuceFile(config->GetIdeasCacheFolder())
                                   .getChildFile(nr::ToJuceString(info.uuid + "_cloud.json"))
                                   .existsAsFile();
        state = GetIdeaCloudState(info);
        const int at = IndexOfRow(row);
        if (!SameRecord(info, row->info) && at >= 0)
        {
            // Only the flags changed, which no order or layout depends on: the row keeps its place.
            RowPtr fresh = MakeRow(std::move(info), listSortCode);
            rowOfUuid[fresh->info.uuid] = fresh.get();
            MutableRows()[static_cast<std::size_t>(at)] = std::move(fresh);
        }
    }
    if (IdeaIconComponent* tile = FindTile(idea))
    {
        tile->SetCloudState(state);
        tile->repaint();
        repaint();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Query, rebuild and layout

/** A query's result as its job leaves it: the rows in display order and their index. */
struct IdeaSpaceComponent::Listing
{
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    RowIndex index;
    int sortCode = 1;
    std::string search;
};

IdeaSpaceComponent::RowPtr IdeaSpaceComponent::MakeRow(nr::IdeaInfo info, int code)
{
    auto row = std::make_shared<Row>();
    row->groupKey = GetGroupKey(info, code);
    row->info = std::move(info);
    return row;
}

std::shared_ptr<IdeaSpaceComponent::Listing> IdeaSpaceComponent::MakeListing(std::vector<nr::IdeaInfo> found, int code,
                                                                             std::string search)
{
    auto listing = std::make_shared<Listing>();
    listing->sortCode = code;
    listing->search = std::move(search);
    Rows& list = *listing->rows;
    list.reserve(found.size());
    for (auto& info : found)
        list.push_back(MakeRow(std::move(info), code));
    // The library gives its order already, except for the colour sort, which is the idea space's own.
    if (!std::is_sorted(list.begin(), list.end(), Order{code}))
        std::sort(list.begin(), list.end(), Order{code});
    listing->index.reserve(list.size());
    for (const auto& row : list)
        listing->index.emplace(row->info.uuid, row.get());
    return listing;
}

nr::IDatabaseController* IdeaSpaceComponent::Database() const
{
    return controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
}

IdeaSpaceComponent::Rows& IdeaSpaceComponent::MutableRows()
{
    if (rows.use_count() > 1)
        rows = std::make_shared<Rows>(*rows);
    return *rows;
}

void IdeaSpaceComponent::Dispose(std::shared_ptr<Rows> old, RowIndex index)
{
    if (old == nullptr || old->size() < 1000)
        return; // small enough to go here
    auto oldIndex = std::make_shared<RowIndex>(std::move(index));
    (void)jobs.Start("IdeaSpaceRelease", this, [old = std::move(old), oldIndex](nr::BackgroundJob&) {});
}

void IdeaSpaceComponent::IdeaDatabaseChanged()
{
    Enqueue(nullptr);
}

void IdeaSpaceComponent::IdeaRowsChanged(const std::vector<nr::IdeaRowChange>& changes)
{
    Enqueue(&changes);
}

void IdeaSpaceComponent::Enqueue(const std::vector<nr::IdeaRowChange>* changes)
{
    // Any thread. Changes that come in quick succession (a sync writing many ideas) wait for one delivery.
    bool post;
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        if (changes != nullptr)
            pending.insert(pending.end(), changes->begin(), changes->end());
        else
            pendingWhole = true;
        post = !drainPosted;
        drainPosted = true;
    }
    if (post)
        link.Call([](IdeaSpaceComponent& space) { space.DrainChanges(); });
}

void IdeaSpaceComponent::DrainChanges()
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
    if (whole)
        RefreshIdeas(kRefresh_Query); // the query reads every change queued with it
    else
        ApplyRowChanges(changes);
}

void IdeaSpaceComponent::ApplyRowChanges(const std::vector<nr::IdeaRowChange>& changes)
{
    if (changes.empty())
        return;
    // A query in flight may have read the library before these changes: they are applied to its result too.
    if (querying)
        replay.insert(replay.end(), changes.begin(), changes.end());
    if (!loaded)
    {
        // Nothing listed yet to merge into: the first query brings every row.
        if (!querying)
            RefreshIdeas(kRefresh_Query);
        return;
    }
    if (Merge(changes))
        Relayout();
}

bool IdeaSpaceComponent::Merge(const std::vector<nr::IdeaRowChange>& changes)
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
    nr::IDatabaseController* database = Database();
    std::vector<std::pair<const Row*, RowPtr>> edits; // the row listed now (or none), its replacement (or none)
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
        if (old != nullptr && fresh != nullptr && SameRecord(old->info, fresh->info))
            continue;
        edits.emplace_back(old, std::move(fresh));
    }
    if (edits.empty())
        return false;

    Rows& list = MutableRows();
    const Order before{listSortCode};
    bool relayout = false;
    constexpr std::size_t kOneByOne = 32;
    if (edits.size() <= kOneByOne)
    {
        for (auto& edit : edits)
        {
            const Row* old = edit.first;
            RowPtr& fresh = edit.second;
            const int at = IndexOfRow(old);
            const auto after = [&](int i) { return before(list[static_cast<std::size_t>(i)], fresh); };
            const auto ahead = [&](int i) { return before(fresh, list[static_cast<std::size_t>(i)]); };
            // The last of the first rows read cannot tell whether an unread row now comes before it.
            const bool last = at + 1 == static_cast<int>(list.size());
            if (old != nullptr && fresh != nullptr && at >= 0 && old->info.name == fresh->info.name &&
                old->groupKey == fresh->groupKey && (at == 0 || after(at - 1)) && (last ? !partial : ahead(at + 1)))
            {
                // Same place, same width, same section: the grid's layout stands.
                list[static_cast<std::size_t>(at)] = fresh;
                rowOfUuid[fresh->info.uuid] = fresh.get();
                UpdateTile(*fresh);
                continue;
            }
            if (at >= 0)
            {
                rowOfUuid.erase(old->info.uuid);
                list.erase(list.begin() + at);
            }
            if (fresh != nullptr)
            {
                const auto place = std::upper_bound(list.begin(), list.end(), fresh, before);
                // Past the first rows read, its place is among rows not read yet: the whole list brings it.
                if (place != list.end() || !partial)
                {
                    rowOfUuid[fresh->info.uuid] = fresh.get();
                    list.insert(place, fresh);
                }
            }
            relayout = true;
        }
        return relayout;
    }

    // Many rows at once: one pass over the list instead of a move of its tail per row.
    std::unordered_set<const Row*> gone;
    Rows added;
    for (auto& [old, fresh] : edits)
    {
        if (old != nullptr)
        {
            gone.insert(old);
            rowOfUuid.erase(old->info.uuid);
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
            rowOfUuid[(*next)->info.uuid] = next->get();
            merged.push_back(std::move(*next));
        }
        merged.push_back(std::move(row));
    }
    // Past the first rows read, rows wait for the whole list (see the one-by-one case).
    for (; next != added.end() && !partial; ++next)
    {
        rowOfUuid[(*next)->info.uuid] = next->get();
        merged.push_back(std::move(*next));
    }
    list.swap(merged);
    return true;
}

void IdeaSpaceComponent::Relayout()
{
    RetireAllTiles();
    ScheduleRetiredDeletion();
    Layout();
    repaint();
}

void IdeaSpaceComponent::StartQuery()
{
    nr::IDatabaseController* database = Database();
    if (database == nullptr)
        return;
    const int number = ++generation;
    latestQuery->store(number);
    querying = true;
    replay.clear();
    // The query it replaces is not wanted any more: a long read of the library stops early.
    if (queryJob != nullptr)
        queryJob->Cancel();
    // The job compares its result with the list as it is now; the list is copied before it changes meanwhile.
    std::shared_ptr<const Rows> before = rows;
    const bool comparable = loaded && !partial && listSortCode == sortCode && listSearch == searchText;
    const int code = sortCode;
    std::string search = searchText;
    // A new order or search shows its first rows while the rest is read. The colour order is the idea space's
    // own: the library cannot read its first rows.
    const std::size_t firstRows = comparable || code == 7 ? 0 : FirstRowsToRead();
    queryJob = jobs.Start(
        "IdeaSpaceQuery", this,
        [database, number, code, search = std::move(search), before, comparable, firstRows, latest = latestQuery,
         back = link](nr::BackgroundJob& job)
        {
            const auto replaced = [&] { return latest->load() != number || job.ShouldStop(); };
            if (replaced())
                return; // a later query replaces this one
            if (firstRows > 0)
            {
                std::vector<nr::IdeaInfo> first;
                const nr::Result read = database->GetFirstIdeas(first, DatabaseOrder(code), search, firstRows);
                if (read == nr::kResult_Success)
                {
                    // Fewer rows than asked for are the whole list.
                    const bool whole = first.size() < firstRows;
                    auto listing = MakeListing(std::move(first), code, search);
                    if (whole)
                    {
                        back.Post([number, listing](IdeaSpaceComponent& s) { s.QueryArrived(number, listing, false); });
                        return;
                    }
                    back.Post([number, listing](IdeaSpaceComponent& s) { s.FirstRowsArrived(number, listing); });
                }
                else if (read != nr::kResult_NotImpl)
                {
                    if (!replaced())
                        back.Post([number](IdeaSpaceComponent& s) { s.QueryArrived(number, nullptr, false); });
                    return;
                }
                if (replaced())
                    return;
            }
            std::vector<nr::IdeaInfo> found;
            // The search text reaches the library as a value, never as part of the statement.
            if (database->GetIdeas(found, DatabaseOrder(code), search) != nr::kResult_Success)
            {
                if (!replaced()) // a read that was stopped is no failure of the library
                    back.Post([number](IdeaSpaceComponent& s) { s.QueryArrived(number, nullptr, false); });
                return;
            }
            if (replaced())
                return;
            auto listing = MakeListing(std::move(found), code, search);
            const Rows& fresh = *listing->rows;
            bool same = comparable && fresh.size() == before->size();
            for (std::size_t i = 0; same && i < fresh.size(); ++i)
                same = SameRecord(fresh[i]->info, (*before)[i]->info);
            back.Post([number, listing, same](IdeaSpaceComponent& s) { s.QueryArrived(number, listing, same); });
        });
}

std::size_t IdeaSpaceComponent::FirstRowsToRead() const
{
    // A grid row holds at most this many of the narrowest tiles, and this many grid rows meet the visible area.
    const int W = std::max(getWidth() - kLeftMargin, 0);
    const int H = std::max(getHeight() - kHeaderHeight, 0);
    const int perRow = (W + kGap) / (kTileHeight + kGap) + 1;
    const int rowsSeen = H / (kTileHeight + kGap) + 2;
    constexpr std::size_t kFewest = 64;
    return std::max(kFewest, static_cast<std::size_t>(3 * perRow * rowsSeen));
}

void IdeaSpaceComponent::FirstRowsArrived(int number, const std::shared_ptr<Listing>& listing)
{
    if (number != generation)
        return;
    // The query goes on for the whole list; the changes made since it began reach these rows and that list.
    TakeListing(*listing);
    partial = true;
    loaded = true;
    (void)Merge(replay);
    Relayout();
}

void IdeaSpaceComponent::QueryArrived(int number, const std::shared_ptr<Listing>& listing, bool same)
{
    if (number != generation)
        return; // a later query is on its way
    querying = false;
    std::vector<nr::IdeaRowChange> since;
    since.swap(replay);
    if (listing == nullptr)
    {
        nr::dbg_message("IdeaSpaceComponent::RefreshIdeas -- the library could not be read; the list stays");
        return;
    }
    loaded = true;
    if (same)
        return; // the list already holds the changes made since the query began
    // The first rows of this order and search are shown: the whole list extends them.
    const std::shared_ptr<const Rows> shown =
        partial && listSortCode == listing->sortCode && listSearch == listing->search ? rows : nullptr;
    TakeListing(*listing);
    (void)Merge(since);
    bool extends = shown != nullptr && shown->size() <= rows->size();
    for (std::size_t i = 0; extends && i < shown->size(); ++i)
        extends = SameRecord((*shown)[i]->info, (*rows)[i]->info);
    if (extends)
    {
        // The tiles shown keep their rows and places; the rows below them fill in.
        Layout();
        repaint();
        return;
    }
    Relayout();
}

void IdeaSpaceComponent::TakeListing(Listing& listing)
{
    Dispose(std::move(rows), std::move(rowOfUuid));
    rows = listing.rows;
    rowOfUuid = std::move(listing.index);
    listSortCode = listing.sortCode;
    listSearch = listing.search;
    partial = false;
}

void IdeaSpaceComponent::RefreshIdeas(int type)
{
    if (type == kRefresh_Query)
    {
        StartQuery();
        return; // the grid stays until the result arrives
    }
    if (type == kRefresh_Rebuild)
        RetireAllTiles();
    ScheduleRetiredDeletion();
    Layout();
}

void IdeaSpaceComponent::ScheduleRetiredDeletion()
{
    if (RetiredTiles().empty())
        return;
    // One process-wide timer: when it fires it deletes every tile retired until then. Like the list, it is
    // never destroyed, so no timer of ours is left behind half-registered at exit.
    struct Reaper : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            RetiredTiles().clear();
        }
    };
    static auto* reaper = new Reaper();
    if (!reaper->isTimerRunning())
        reaper->startTimer(kRetiredTileLifeMs);
}

void IdeaSpaceComponent::SetIdeas(std::vector<nr::IdeaInfo> ideas)
{
    ++generation; // a query in flight is not wanted any more
    querying = false;
    replay.clear();
    TakeListing(*MakeListing(std::move(ideas), sortCode, searchText));
    loaded = true;
    Relayout();
}

void IdeaSpaceComponent::DeleteRetiredTiles()
{
    RetiredTiles().clear();
}

int IdeaSpaceComponent::GetNumRetiredTiles()
{
    return static_cast<int>(RetiredTiles().size());
}

void IdeaSpaceComponent::Retire(std::unique_ptr<IdeaIconComponent> tile)
{
    if (tile == nullptr)
        return;
    tile->removeListener(this);
    tile->CancelLongPress();
    tile->setVisible(false);
    RetiredTiles().push_back(std::move(tile));
}

void IdeaSpaceComponent::RetireAllTiles()
{
    for (auto& tile : tiles)
        Retire(std::move(tile));
    tiles.clear();
}

bool IdeaSpaceComponent::Intersects(int x, int y, int w, int h, int W, int top, int H) const
{
    return w > 0 && h > 0 && W > 0 && H > 0 && x + w > kLeftMargin && y + h > top && x < kLeftMargin + W && y < top + H;
}

int IdeaSpaceComponent::NameWidthOf(int index)
{
    const Row& row = *(*rows)[static_cast<std::size_t>(index)];
    if (row.nameWidth < 0)
    {
        const juce::Font font(16.0f, juce::Font::plain);
        row.nameWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(nr::ToJuceString(row.info.name)))) + 8;
    }
    return row.nameWidth;
}

int IdeaSpaceComponent::TileWidth(int index, int rowHeight, int W)
{
    int w = std::max(NameWidthOf(index), rowHeight);
    if (w >= W)
        w = W - 1;
    return w;
}

std::unique_ptr<IdeaIconComponent> IdeaSpaceComponent::MakeTile(int index)
{
    const nr::IdeaInfo& info = Info(index);
    auto tile = std::make_unique<IdeaIconComponent>(juce::Uuid(nr::ToJuceString(info.uuid)), info.name, info.icon,
                                                    TileColour(info.color), KeyAt(index), GetIdeaCloudState(info));
    addAndMakeVisible(*tile);
    tile->addListener(this);
    if (IsSyncing(info.uuid))
        tile->SetBusy(true);
    return tile;
}

void IdeaSpaceComponent::BuildFromTop(int W, int top, int H)
{
    int x = kLeftMargin;
    int y = top;
    bool haveSection = false;
    int section = 0;
    for (int i = 0; i < Count(); ++i)
    {
        if (Info(i).filename.empty())
            continue;
        const int w = TileWidth(i, kTileHeight, W);
        const int key = KeyAt(i);
        if (!haveSection)
        {
            haveSection = true;
            section = key;
        }
        else if (key != section)
        {
            section = key;
            y += kTileHeight + kGap;
            x = kLeftMargin;
        }
        if (x + w > W + kLeftMargin)
        {
            y += kTileHeight + kGap;
            x = kLeftMargin;
        }
        if (!Intersects(x, y, w, kTileHeight, W, top, H))
            break;
        auto tile = MakeTile(i);
        tile->setBounds(x, y, w, kTileHeight);
        tiles.push_back(std::move(tile));
        x += w + kGap;
    }
}

void IdeaSpaceComponent::ClampDelta(int& delta, int top, int H) const
{
    if (tiles.empty() || Count() == 0)
        return;
    if (delta < 0 && tiles.front()->GetUuid().toString().toStdString() == Info(0).uuid)
    {
        const int d = tiles.front()->getY() - top;
        delta = d > 0 ? 0 : std::max(delta, d);
    }
    if (delta > 0 && tiles.back()->GetUuid().toString().toStdString() == Info(Count() - 1).uuid)
    {
        const int d = tiles.back()->getBottom() - (top + H);
        delta = d < 0 ? 0 : std::min(delta, d);
    }
}

int IdeaSpaceComponent::Overshoot(int move, int top, int H) const
{
    if (tiles.empty() || Count() == 0)
        return 0;
    const IdeaIconComponent& first = *tiles.front();
    const IdeaIconComponent& last = *tiles.back();
    const bool atStart = first.GetUuid().toString().toStdString() == Info(0).uuid;
    const bool atEnd = last.GetUuid().toString().toStdString() == Info(Count() - 1).uuid;
    if (move < 0 && atStart && first.getY() > top)
        return first.getY() - top; // content moved down too far: move it up again
    if (move > 0 && atEnd && last.getBottom() < top + H)
    {
        int back = last.getBottom() - (top + H); // negative: move the content down again
        if (atStart)
            back = std::max(back, std::min(first.getY() - top, 0));
        return back;
    }
    return 0;
}

void IdeaSpaceComponent::MoveTiles(int delta, int W, int top, int H)
{
    std::vector<std::unique_ptr<IdeaIconComponent>> kept;
    kept.reserve(tiles.size());
    for (auto& tile : tiles)
    {
        tile->setTopLeftPosition(tile->getX(), tile->getY() - delta);
        if (Intersects(tile->getX(), tile->getY(), tile->getWidth(), tile->getHeight(), W, top, H))
        {
            kept.push_back(std::move(tile));
            continue;
        }
        if (tile->IsPressed())
        {
            // The mouse button is still down on it: it keeps receiving the drag until the release.
            Retire(std::move(held));
            held = std::move(tile);
            held->setVisible(false);
        }
        else
        {
            tile->removeListener(this);
            removeChildComponent(tile.get());
            tile.reset();
        }
    }
    tiles = std::move(kept);
}

bool IdeaSpaceComponent::FillBelow(int W, int top, int H)
{
    if (tiles.empty())
        return false;
    const IdeaIconComponent& last = *tiles.back();
    const int index = IndexOf(last.GetUuid());
    const int count = Count();
    if (index < 0 || index + 1 >= count)
        return false;
    const int h = last.getHeight();
    const int y = last.getY() + h + kGap;
    if (!Intersects(kLeftMargin, y, last.getWidth(), h, W, top, H))
        return false;
    const int section = KeyAt(index + 1);
    int x = kLeftMargin;
    bool added = false;
    for (int i = index + 1; i < count && KeyAt(i) == section; ++i)
    {
        const int w = TileWidth(i, h, W);
        if (x + w > W + kLeftMargin)
            break;
        auto tile = MakeTile(i);
        tile->setBounds(x, y, w, h);
        tiles.push_back(std::move(tile));
        x += w + kGap;
        added = true;
    }
    return added;
}

bool IdeaSpaceComponent::FillAbove(int W, int top, int H)
{
    if (tiles.empty())
        return false;
    const IdeaIconComponent& first = *tiles.front();
    const int index = IndexOf(first.GetUuid());
    if (index <= 0)
        return false;
    const int h = first.getHeight();
    const int y = first.getY() - kGap - h;
    if (!Intersects(kLeftMargin, y, first.getWidth(), h, W, top, H))
        return false;
    const int section = KeyAt(index - 1);
    int start = index - 1;
    while (start > 0 && KeyAt(start - 1) == section)
        --start;
    // Lay the section out from its first record; the row that ends just before the first tile is the one above.
    int rowStart = start;
    int x = kLeftMargin;
    for (int i = start; i < index; ++i)
    {
        const int w = TileWidth(i, h, W);
        if (x + w > W + kLeftMargin)
        {
            rowStart = i;
            x = kLeftMargin;
        }
        x += w + kGap;
    }
    std::vector<std::unique_ptr<IdeaIconComponent>> row;
    x = kLeftMargin;
    for (int i = rowStart; i < index; ++i)
    {
        const int w = TileWidth(i, h, W);
        auto tile = MakeTile(i);
        tile->setBounds(x, y, w, h);
        row.push_back(std::move(tile));
        x += w + kGap;
    }
    if (row.empty())
        return false;
    tiles.insert(tiles.begin(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    return true;
}

void IdeaSpaceComponent::Layout()
{
    if (Count() == 0)
    {
        RetireAllTiles();
        scrollDelta = 0;
        return;
    }
    const int W = std::max(getWidth() - kLeftMargin, 0);
    const int top = header.getY() + header.getHeight() + 2;
    const int H = std::max(getHeight() - top, 0);
    if (H == 0)
        return;

    if (tiles.empty())
        BuildFromTop(W, top, H);

    // Large moves go in steps of half the visible height, filling after each, so a fast fling never moves
    // every tile out of view at once (the grid would then start again at the top).
    const int step = std::max(H / 2, 1);
    while (scrollDelta != 0 && !tiles.empty())
    {
        ClampDelta(scrollDelta, top, H);
        if (scrollDelta == 0)
            break;
        const int move = scrollDelta > 0 ? std::min(scrollDelta, step) : std::max(scrollDelta, -step);
        MoveTiles(move, W, top, H);
        scrollDelta -= move;
        while (FillBelow(W, top, H))
        {
        }
        while (FillAbove(W, top, H))
        {
        }
        // A step may pass an end that only came into view during it: move back to the end and stop.
        const int overshoot = Overshoot(move, top, H);
        if (overshoot != 0)
        {
            MoveTiles(overshoot, W, top, H);
            while (FillBelow(W, top, H))
            {
            }
            while (FillAbove(W, top, H))
            {
            }
            scrollDelta = 0;
        }
    }
    scrollDelta = 0;

    // Fill on every layout, not only while scrolling: a taller idea space shows the rows it uncovered.
    while (FillBelow(W, top, H))
    {
    }
    while (FillAbove(W, top, H))
    {
    }
    SelectIdea(selected);
}

// ---------------------------------------------------------------------------------------------------------
// Header events

void IdeaSpaceComponent::NewIdeaClicked()
{
    listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.NewIdeaClicked(); });
}

void IdeaSpaceComponent::SortChanged()
{
    sortCode = header.GetSortId();
    nr::AppConfig* config = &nr::Config();
    if (config->IsOpen())
        config->SetIdeaSpaceSort(sortCode);
    // The grid keeps the old order until the query's result arrives.
    RefreshIdeas(kRefresh_Query);
    repaint();
}

void IdeaSpaceComponent::DeleteAllIdeasClicked()
{
    if (controller != nullptr)
        (void)controller->DeleteIdeaWithPrompt(juce::Uuid::null(), false, false);
}

void IdeaSpaceComponent::SearchTextChanged(const std::string& text)
{
    searchText = text;
    startTimer(kTimer_Search, kSearchDelayMs);
}

void IdeaSpaceComponent::SyncClicked()
{
    if (controller == nullptr)
        return;
    nr::ICloudSyncController* cloud = controller->GetCloudSync();
    if (cloud == nullptr)
        return;
    (void)controller->SaveModel();
    (void)cloud->SyncIdeasWithChecks(juce::Uuid::null(), true, 0, true);
}

// ---------------------------------------------------------------------------------------------------------
// Tile events

void IdeaSpaceComponent::TellUser(const std::string& title, const std::string& text)
{
    nr::dbg_message("IdeaSpaceComponent -- " + title + ": " + text);
    if (controller != nullptr)
        (void)controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, title, text, nullptr);
}

void IdeaSpaceComponent::IdeaIconClicked(IdeaIconComponent* tile)
{
    const juce::Uuid uuid = tile->GetUuid();
    if (uuid == selected)
    {
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.OpenIdeaClicked(); });
        return;
    }
    nr::IdeaInfo info;
    if (GetIdea(uuid, info) != nr::kResult_Success || controller == nullptr)
        return;

    nr::AppConfig* config = &nr::Config();
    // Only a record whose file name is its own "<uuid>.nr" names a path: the library comes from the web service.
    const juce::File folder = nr::IdeaFolderOfRecord(info, nr::ToJuceFile(config->GetIdeasRoot()));
    bool opened = false;
    std::string failure;
    if (folder == juce::File())
        nr::dbg_message("IdeaSpaceComponent::IdeaIconClicked -- refused document name of idea " + info.uuid);
    else if (folder.isDirectory())
    {
        const juce::File document = folder.getChildFile(juce::String(info.filename));
        const juce::File preview = document.getParentDirectory().getChildFile("Audio").getChildFile(
            document.getFileNameWithoutExtension() + nr::ToJuceString(config->GetRenderExtension()));
        if (preview.existsAsFile())
        {
            const nr::Result result = controller->OpenAudioPreview(preview.getFullPathName().toStdString(), info.name);
            opened = result == nr::kResult_Success;
            if (!opened)
                failure =
                    "The recording of '" + info.name + "' could not be played (error " + std::to_string(result) + ").";
        }
        else if (document.existsAsFile())
        {
            const nr::Result result =
                controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, uuid, false);
            if (result == nr::kResult_Duplicate)
            {
                (void)controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, "Idea In Use",
                                                 "Cannot open idea '" + info.name +
                                                     "' because it is already in use by another Norvane instance.",
                                                 nullptr);
                return;
            }
            opened = result == nr::kResult_Success;
            if (!opened)
                failure = "Cannot open idea '" + info.name + "': its document could not be read (error " +
                          std::to_string(result) + ").";
        }
    }

    SelectIdea(uuid);
    if (opened)
        return;
    nr::INRController* owner = controller;
    (void)owner->CloseModel();
    if (!failure.empty())
        (void)owner->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, "Idea Not Opened", failure, nullptr);
    // Listeners come last: one may delete this idea space.
    listeners.callChecked(juce::Component::BailOutChecker(this), [&info](Listener& l) { l.IdeaSelected(info.name); });
}

void IdeaSpaceComponent::IdeaIconLongPressed(IdeaIconComponent* tile)
{
    const juce::Uuid uuid = tile->GetUuid();
    listeners.callChecked(juce::Component::BailOutChecker(this),
                          [&uuid](Listener& l) { l.ShowPropertiesClicked(uuid); });
}

void IdeaSpaceComponent::IdeaIconExportFailed(IdeaIconComponent*, const std::string& message)
{
    TellUser("Drag Not Started", message);
}

void IdeaSpaceComponent::StartDrag(juce::Point<int> position)
{
    if (controller != nullptr && controller->GetBlurbKind() == 2)
        controller->HideBlurb();
    lastMouse = position;
    stopTimer(kTimer_Fling);
}

void IdeaSpaceComponent::DragTo(juce::Point<int> position)
{
    if (tiles.empty())
        return;
    scrollDelta += lastMouse.y - position.y;
    velocity = static_cast<int>(static_cast<float>(velocity + scrollDelta) * 0.5f);
    lastMouse = position;
    RefreshIdeas(kRefresh_Layout);
    repaint();
}

void IdeaSpaceComponent::IdeaIconDragStarted(const juce::MouseEvent& event)
{
    StartDrag(event.getEventRelativeTo(this).getPosition());
}

void IdeaSpaceComponent::IdeaIconDragged(const juce::MouseEvent& event)
{
    DragTo(event.getEventRelativeTo(this).getPosition());
}

void IdeaSpaceComponent::IdeaIconDragEnded()
{
    // The held tile is inside its own mouse-up: it is retired, not deleted at once.
    Retire(std::move(held));
    ScheduleRetiredDeletion();
    startTimer(kTimer_Fling, kFlingMs);
}

void IdeaSpaceComponent::mouseDown(const juce::MouseEvent& event)
{
    StartDrag(event.getPosition());
}

void IdeaSpaceComponent::mouseDrag(const juce::MouseEvent& event)
{
    DragTo(event.getPosition());
}

void IdeaSpaceComponent::mouseUp(const juce::MouseEvent&)
{
    if (!tiles.empty())
        startTimer(kTimer_Fling, kFlingMs);
}

void IdeaSpaceComponent::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY > 0.0f)
        scrollDelta -= 30;
    else
        scrollDelta += 30;
    RefreshIdeas(kRefresh_Layout);
    repaint();
}

void IdeaSpaceComponent::timerCallback(int timerId)
{
    switch (timerId)
    {
    case kTimer_Spinner:
        for (auto& tile : tiles)
            if (tile->IsBusy())
                tile->StepSpinner();
        repaint();
        break;
    case kTimer_Search:
        stopTimer(kTimer_Search);
        RefreshIdeas(kRefresh_Query);
        repaint();
        break;
    case kTimer_Fling:
        velocity = static_cast<int>(static_cast<float>(velocity) * 0.999f);
        if (velocity == 0)
        {
            stopTimer(kTimer_Fling);
            break;
        }
        scrollDelta = velocity;
        RefreshIdeas(kRefresh_Layout);
        repaint();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Component

void IdeaSpaceComponent::setVisible(bool shouldBeVisible)
{
    RefreshIdeas(kRefresh_Layout);
    // Hidden with the idea space (another screen shown), the header's buttons stop their timers.
    header.ShowButtons(shouldBeVisible);
    juce::Component::setVisible(shouldBeVisible);
}

void IdeaSpaceComponent::resized()
{
    header.setBounds(0, 0, getWidth(), kHeaderHeight);
    RefreshIdeas(getWidth() != lastWidth ? kRefresh_Rebuild : kRefresh_Layout);
    lastWidth = getWidth();
}

void IdeaSpaceComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
    const int headerBottom = header.getBottom();
    // The smallest y of each section's visible tiles; tiles come in list order, so sections are contiguous.
    std::vector<std::pair<int, int>> sections; // key, smallest y
    for (const auto& tile : tiles)
    {
        const int key = tile->GetGroupKey();
        if (sections.empty() || sections.back().first != key)
            sections.emplace_back(key, tile->getY());
        else
            sections.back().second = std::min(sections.back().second, tile->getY());
    }
    // Section letters large and light enough to read in the margin beside their tiles.
    g.setColour(juce::Colour(0xff94d2d8u));
    g.setFont(juce::Font(24.0f));
    for (const auto& [key, y] : sections)
    {
        const int labelY = y > headerBottom + 20 ? y : headerBottom;
        g.drawText(GetGroupLabel(key, listSortCode), 8, labelY, getWidth() - 8, getHeight(),
                   juce::Justification::topLeft, true);
    }
}
