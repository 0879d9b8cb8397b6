#pragma once

#include "interfaces/IDatabaseController.h"
#include "interfaces/IdeaInfo.h"
#include "interfaces/IdeaList.h"
#include "interfaces/ListedIdea.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/** The idea space's rows, without a window: the listed records in display order (ListsBefore) under the order
    and search they were made for, the order and search the user picked, the state of the query that replaces
    the list, the changes of the library waiting for the message thread, and the ideas marked as syncing.

    A library change names the rows it touched: each is taken out of the list and put back where its new state
    sorts (or left out when the search does not list it), without asking the library again. A query reads the
    whole list in a job (RunQuery); a new order or search first reads only the rows of a few screens, which the
    whole list then extends. Changes that arrive while a query runs are applied to the list shown and, once it
    arrives, to its result. Until the whole list is there the list holds only the first rows, and a changed row
    that sorts after them waits for the whole list.

    Message thread only, except Enqueue (any thread) and RunQuery, RunFirstRows and RunWholeList (jobs, on what
    BeginQuery handed them). */
class IdeaSpaceRows
{
public:
    /** One listed idea: its record and its section key under the list's sort code. Shared, never changed once
        made (a change makes a new one), so a query job may read the list it started from.

        The whole list is read without looking at any file (a check per record costs about as much as the read
        itself at 100,000 ideas): its rows do not know their file flags (both false), and the view looks the
        files up for the rows it shows. A row made from a change, or whose files were looked up, knows them. */
    struct Row
    {
        Row(const nr::ListedIdea& record, int key, bool known) : info(record), groupKey(key), filesKnown(known) {}

        /** The record, kept in the block the row was made in: a list's rows refer to the compact records the
            library read, in place, so that 100,000 records are not copied (and their memory not touched twice). */
        const nr::ListedIdea& info;
        int groupKey = 0;
        bool filesKnown = true;     // info.is_local and info.has_cloud_state were looked up
        mutable int nameWidth = -1; // the view's measure of the name, on first use, on the message thread
    };
    using RowPtr = std::shared_ptr<const Row>;
    using Rows = std::vector<RowPtr>;
    /** UUID text -> its row: open addressing over a power-of-two table of the rows themselves (a row's key is its
        UUID), so that the index of 100,000 rows is one block, not an allocation per row nor a copy of a text. An
        entry goes or is put again with its row. */
    class RowIndex
    {
    public:
        /** The row of that UUID, or nil. */
        const Row* Find(std::string_view uuid) const;
        /** Maps the row's UUID to it, in place of any row of that UUID. */
        void Put(const Row* row);
        /** Takes the entry of that UUID out, if there is one. */
        void Erase(std::string_view uuid);
        /** Room for count rows without growing. */
        void Reserve(std::size_t count);
        std::size_t Size() const { return count; }

    private:
        std::size_t SlotOf(std::string_view uuid) const;
        /** The slot that holds uuid, or the empty slot where it would go. */
        std::size_t Probe(std::string_view uuid) const;
        void Grow(std::size_t slotCount);

        std::vector<const Row*> slots; // nil for an empty slot; at most half are used
        std::size_t count = 0;
    };

    /** A query's result as its job leaves it: the rows in display order and their index. */
    struct Listing
    {
        std::shared_ptr<Rows> rows = std::make_shared<Rows>();
        RowIndex index;
        int sortCode = 1;
        std::string search;
    };

    /** What a query reads, handed to its job: plain values and the list it compares its result with. */
    struct Query
    {
        int number = 0;
        nr::IDatabaseController* database = nullptr;
        int sortCode = 1;
        std::string search;
        std::shared_ptr<const Rows> before; // the list when the query began
        bool comparable = false;            // the result may equal that list (same order and search, all rows)
        std::size_t firstRows = 0;          // read first and shown until the whole list arrives; 0: none
        std::shared_ptr<const std::atomic<int>> latest; // the number of the newest query
    };

    /** What the view does after the list changed: update the tiles of the rows changed in place, then lay the
        grid out again from the list (relayout) or, without a list to merge into, query the library. */
    struct Changes
    {
        std::vector<RowPtr> inPlace;
        bool relayout = false;
        bool query = false;
    };

    /** What became of a query's result. */
    enum class Arrival
    {
        Stale,   // a later query is on its way: nothing changed
        Failed,  // the library could not be read: the list stays
        Same,    // the result equals the list: nothing changed
        Extends, // the first rows shown are the head of the result: tiles shown keep their rows and places
        Replaces // a new list: the grid is made again
    };

    /** The database order of a sort code: 1 -> 2, 2 -> 7, 3 -> 3, 4 -> 8, 5 -> 1, 6 -> 6, else 7. */
    static int DatabaseOrder(int sortCode);
    /** The section key of an idea under a sort code: the local month (0-11) of the modification (1, 2) or
        creation (3, 4) time; the lower-cased first character of the name (5, 6; 0 for an empty name); 0 for
        7; -1 otherwise. */
    static int GetGroupKey(const nr::IdeaInfo& info, int sortCode);
    static int GetGroupKey(const nr::ListedIdea& info, int sortCode);
    /** "Jan" .. "Dec" for months, the upper-cased initial for names, empty otherwise. */
    static juce::String GetGroupLabel(int key, int sortCode);
    /** The display order of a sort code: the library's order of DatabaseOrder (names compared as SQLite's
        NOCASE does), or for 7 larger colour keys first; equal keys by UUID, so the order never depends on the
        order the library returned. */
    static bool ListsBefore(const nr::IdeaInfo& a, const nr::IdeaInfo& b, int sortCode);
    static bool ListsBefore(const nr::ListedIdea& a, const nr::ListedIdea& b, int sortCode);
    /** Equal as the grid sees them: every stored field and both file flags. */
    static bool SameRecord(const nr::IdeaInfo& a, const nr::IdeaInfo& b);
    static bool SameRecord(const nr::ListedIdea& a, const nr::ListedIdea& b);
    /** SameRecord, the file flags compared only when both rows know them. */
    static bool SameRow(const Row& a, const Row& b);
    /** The records as rows in display order, with their index; filesKnown: their file flags were looked up. */
    static std::shared_ptr<Listing> MakeListing(std::vector<nr::IdeaInfo> found, int sortCode, std::string search,
                                                bool filesKnown = true);
    /** The same over a compact list, which the rows keep. */
    static std::shared_ptr<Listing> MakeListing(nr::IdeaList found, int sortCode, std::string search,
                                                bool filesKnown = true);

    /** An empty list of the given order (the one the user picked last). */
    explicit IdeaSpaceRows(int sortCode = 1);

    /** Called with a list the rows no longer hold (a list of 100,000 records takes milliseconds to free);
        without one, it is freed where it is dropped. */
    void SetDisposer(std::function<void(std::shared_ptr<Rows>, RowIndex)> disposer);

    // The order and search the user picked; the list follows them at its next query.
    int GetSortCode() const { return sortCode; }
    void SetSortCode(int code) { sortCode = code; }
    const std::string& GetSearchText() const { return searchText; }
    void SetSearchText(std::string text) { searchText = std::move(text); }
    /** The sort code the list was made for (its sections and labels). */
    int GetListSortCode() const { return listSortCode; }

    // The list.
    int Count() const { return static_cast<int>(rows->size()); }
    bool IsEmpty() const { return rows->empty(); }
    const Row& RowAt(int index) const { return *(*rows)[static_cast<std::size_t>(index)]; }
    const nr::ListedIdea& Info(int index) const { return RowAt(index).info; }
    int KeyAt(int index) const { return RowAt(index).groupKey; }
    const Row* FindRow(std::string_view uuid) const;
    /** The row's index in the list; -1 when it is not listed. */
    int IndexOfRow(const Row* row) const;
    int IndexOf(std::string_view uuid) const { return IndexOfRow(FindRow(uuid)); }
    /** A copy of the listed records, in display order, the files of rows that do not know them looked up. */
    std::vector<nr::IdeaInfo> GetIdeas() const;
    /** True once a query (or SetIdeas) has filled the list: changes can be merged into it. */
    bool IsLoaded() const { return loaded; }
    /** True while a query runs whose result has not arrived. */
    bool IsQuerying() const { return querying; }
    /** True while the list holds only the first rows of its order and search, the rest on its way. */
    bool HoldsFirstRowsOnly() const { return partial; }

    /** Takes the records as a query of the current order and search would (without asking the library); a
        query in flight is not wanted any more. */
    void SetIdeas(std::vector<nr::IdeaInfo> ideas);
    /** Another library: a query in flight is not wanted, and the list is filled anew from the next query. */
    void ForgetLibrary();
    /** The idea's file flags as they are now; its row knows them from then on. The row keeps its place: no order
        or section depends on them. */
    void SetFileFlags(const std::string& uuid, bool isLocal, bool hasCloudState);

    /** Library changes from any thread. True when the caller must have DrainChanges run on the message thread
        (once for changes in quick succession: they wait for one delivery). Nil: everything may have changed. */
    bool Enqueue(const std::vector<nr::IdeaRowChange>* changes);
    /** The changes queued since the last drain, applied as ApplyRowChanges does (when everything may have
        changed: a query is asked for instead, which reads every change queued with it). */
    Changes DrainChanges(nr::IDatabaseController* database);
    /** Puts each changed row where it now belongs, filtered by the list's search through the database (none:
        only an empty search lists a row). Also noted for the result of a query in flight. */
    Changes ApplyRowChanges(const std::vector<nr::IdeaRowChange>& changes, nr::IDatabaseController* database);

    /** A new query of the current order and search, replacing any query in flight. firstRows: how many rows a
        new order or search reads first (none when the result may equal the list, or for the colour order, which
        the library cannot read). */
    Query BeginQuery(nr::IDatabaseController& database, std::size_t firstRows);
    /** Runs the query (in a job): the first rows, when asked for and fewer than the whole list, go to
        firstRowsRead, and the whole list (nil when the library could not be read) to done, with whether it
        equals the list the query began with (the files of the rows there that know them are looked up to tell;
        rows that do not know them are equal on their records). The library is asked to leave the file flags to
        the view. Nothing is handed on once stopped() or a later query began. */
    static void RunQuery(const Query& query, const std::function<bool()>& stopped,
                         const std::function<void(std::shared_ptr<Listing>)>& firstRowsRead,
                         const std::function<void(std::shared_ptr<Listing>, bool same)>& done);
    /** RunQuery in two steps, for a caller that reads the whole list in a job of lower priority: the first rows
        (handed to firstRowsRead, or to done when they are the whole list, or nil to done on a failure), true
        when the whole list is still to be read by RunWholeList. */
    static bool RunFirstRows(const Query& query, const std::function<bool()>& stopped,
                             const std::function<void(std::shared_ptr<Listing>)>& firstRowsRead,
                             const std::function<void(std::shared_ptr<Listing>, bool same)>& done);
    static void RunWholeList(const Query& query, const std::function<bool()>& stopped,
                             const std::function<void(std::shared_ptr<Listing>, bool same)>& done);
    /** True while number is the newest query of the library this list holds. */
    bool IsLatestQuery(int number) const { return number == generation; }
    /** The first rows of query number: true when they replaced the list (the changes made since the query began
        are merged into them), false when a later query is on its way. */
    bool TakeFirstRows(int number, Listing& listing, nr::IDatabaseController* database);
    /** The whole result of query number (nil: the library could not be read); the changes made since the query
        began are merged into it and their in-place rows added to inPlace. */
    Arrival TakeQueryResult(int number, Listing* listing, bool same, nr::IDatabaseController* database,
                            std::vector<RowPtr>& inPlace);

    // Ideas being synced (UUID texts, one entry per mark); their tiles show as busy.
    const std::vector<std::string>& GetSyncingList() const { return syncing; }
    bool IsSyncing(std::string_view uuid) const;
    void MarkSyncing(const std::string& uuid) { syncing.push_back(uuid); }
    /** Marks every listed idea. */
    void MarkAllSyncing();
    /** Takes one mark of the idea away: false when it had none. */
    bool UnmarkSyncing(const std::string& uuid);
    void ClearSyncing() { syncing.clear(); }

private:
    /** ListsBefore on rows. */
    struct Order
    {
        int sortCode;
        bool operator()(const RowPtr& a, const RowPtr& b) const { return ListsBefore(a->info, b->info, sortCode); }
    };

    static RowPtr MakeRow(nr::IdeaInfo info, int sortCode, bool filesKnown = true);
    /** Maps the row's UUID to it (in place of any row of that UUID). */
    void IndexRow(const Row* row);
    /** The list, copied first while a query job still reads it. */
    Rows& MutableRows();
    void TakeListing(Listing& listing);
    /** True when the grid must be laid out again; rows that only changed in place are added to inPlace. */
    bool Merge(const std::vector<nr::IdeaRowChange>& changes, nr::IDatabaseController* database,
               std::vector<RowPtr>& inPlace);
    /** A row listed now (or none) and its replacement (or none). */
    using Edit = std::pair<const Row*, RowPtr>;
    /** The last word on each row, filtered by the list's search; rows it leaves as they are are left out. */
    std::vector<Edit> EditsOf(const std::vector<nr::IdeaRowChange>& changes, nr::IDatabaseController* database) const;
    /** Each edit moves its row where it belongs; true unless every row changed in place (added to inPlace). */
    bool MergeOneByOne(std::vector<Edit>& edits, std::vector<RowPtr>& inPlace);
    /** Many edits at once: one pass over the list. */
    void MergeAll(std::vector<Edit>& edits);

    std::shared_ptr<Rows> rows = std::make_shared<Rows>(); // display order under listSortCode
    RowIndex rowOfUuid;
    int listSortCode = 1; // the order and search the list was made for
    std::string listSearch;
    int sortCode = 1; // the order and search the user picked
    std::string searchText;
    bool loaded = false;
    bool partial = false;
    // The query in flight: its number (older results are dropped) and the changes that arrived since it began.
    int generation = 0;
    bool querying = false;
    std::vector<nr::IdeaRowChange> replay;
    std::shared_ptr<std::atomic<int>> latestQuery = std::make_shared<std::atomic<int>>(0);
    // Library changes from any thread, waiting for the message thread.
    std::mutex pendingMutex;
    std::vector<nr::IdeaRowChange> pending;
    bool pendingWhole = false;
    bool drainPosted = false;
    std::vector<std::string> syncing;
    std::function<void(std::shared_ptr<Rows>, RowIndex)> dispose;
};
