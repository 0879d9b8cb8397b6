/*
 * Reads, writes and deletes ideas and their tags through SQLite statements put together from
 * column lists and condition terms. Reading joins ideas to their tags, so an idea comes back as
 * several rows, and one merging loop folds these into either full records or compact ones whose
 * text lives in an arena. Reading only the first few ideas takes another path: a limited select of
 * ideas, then separate statements for their tags. Writing stores the row and rewrites its tag
 * links inside one transaction. Readers and writers share a single column order with the id in
 * front, so a change to the columns touches both sides.
 */
#include "database/IdeaQueries.h"

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/LargePages.h"
#include "foundation/basics/TextArena.h"
#include "interfaces/ResultCodes.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>

namespace NRDatabase
{

namespace
{

// Column names in the order of their ids, from kColumn_IdeasId to kColumn_IdeasTimesSaved, so
// those ids must stay consecutive. The id column has to remain first: Step reads it at position 0
// and WrittenColumns drops the first entry. A new column also needs a case in ApplyColumn and
// ReadList and a value in RowOf.
const std::vector<std::string>& IdeaColumns()
{
    static const std::vector<std::string> columns = []
    {
        std::vector<std::string> c;
        for (int id = kColumn_IdeasId; id <= kColumn_IdeasTimesSaved; ++id)
            c.push_back(ColumnName(id));
        return c;
    }();
    return columns;
}

// Both flags are false here; AddTagFilter sets the first one for a pattern and passes its orWith
// as the second.
WhereTerm Equals(const char* table, const char* column, DbValue value)
{
    return WhereTerm{column, std::move(value), table, false, false};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------

CIdeaSelect::CIdeaSelect(const DatabaseHandle* h) : CBaseSelectQuery(h, "ideas")
{
    AddJoins();
}

// Left joins keep an idea that has no tags: it still yields one row, with a NULL tag name. An idea
// with three tags yields three rows, which Step merges again.
void CIdeaSelect::AddJoins()
{
    joins.push_back(JoinTerm{"ideas", "id", "ideas_tags", "idea_id", JoinTerm::kLeft, {}});
    joins.push_back(JoinTerm{"ideas_tags", "tag_id", "tags", "id", JoinTerm::kLeft, {ColumnRef{"tags", "name"}}});
}

// The condition filters joined rows, not whole ideas: an idea listed only because of one matching
// tag comes back with that tag and without its others. MatchesIdeaSearch imitates this.
void CIdeaSelect::AddTagFilter(const std::string& pattern, bool orWith)
{
    where.push_back(WhereTerm{ColumnName(kColumn_TagsName), DbValue(pattern), "tags", true, orWith});
}

// Copies the value at position c of the row into the field that columnId selects. Fields are
// overwritten, but a tag name is added to the set, so calling this for each joined row of an idea
// collects its tags. An unknown id changes nothing.
void CIdeaSelect::ApplyColumn(nr::IdeaInfo& info, int columnId, const SelectRow& row, int c)
{
    switch (columnId)
    {
    case kColumn_IdeasId:
        info.id = row.Int(c);
        break;
    case kColumn_IdeasUuid:
        info.uuid = row.Text(c);
        break;
    case kColumn_IdeasFilename:
        info.filename = row.Text(c);
        break;
    case kColumn_IdeasName:
        info.name = row.Text(c);
        break;
    case kColumn_IdeasNotes:
        info.notes = row.Text(c);
        break;
    case kColumn_IdeasColor:
        info.color = row.Int(c);
        break;
    case kColumn_IdeasTrackCount:
        info.track_count = row.Unsigned(c);
        break;
    case kColumn_IdeasDuration:
        info.duration = row.Double(c);
        break;
    case kColumn_IdeasTempo:
        info.tempo = row.Double(c);
        break;
    case kColumn_IdeasTimeSigTop:
        info.time_sig_top = row.Int(c);
        break;
    case kColumn_IdeasTimeSigBottom:
        info.time_sig_bottom = row.Int(c);
        break;
    case kColumn_IdeasModTime:
        info.mod_time = row.Int64(c);
        break;
    case kColumn_IdeasCreationTime:
        info.creation_time = row.Int64(c);
        break;
    case kColumn_IdeasIcon:
        info.icon = row.Text(c);
        break;
    case kColumn_IdeasTimesSaved:
        info.times_saved = row.Int(c);
        break;
    case kColumn_TagsName:
        // The row of an idea without tags has no name here; skipping empty text keeps an empty tag
        // out of the set.
        if (auto tag = row.Text(c); !tag.empty())
            info.tags.insert(std::move(tag));
        break;
    default:
        break;
    }
}

namespace
{

/** Where each idea id's record lies in the output: open addressing over a power-of-two table, so merging
    10,000 ideas makes a handful of allocations instead of one per idea. */
class RecordIndex
{
public:
    /** The position stored for id; when id is new, stores position and returns it. */
    std::size_t FindOrAdd(std::int64_t id, std::size_t position)
    {
        // Keeps the table at most half full, so a probe always meets an empty slot and the loop
        // below ends. With 64 slots the 32nd id still fits (32 * 2 = 64); the check for the 33rd
        // (66 > 64) doubles the table. The first call grows it from zero slots, which Slot could
        // not handle.
        if ((count + 1) * 2 > slots.size())
            Grow();
        // Linear probing: a slot taken by another id sends the search to the next one, wrapping at
        // the end through the mask. This works because entries are not removed one by one.
        for (std::size_t s = Slot(id);; s = (s + 1) & (slots.size() - 1))
        {
            if (slots[s].position == kEmpty)
            {
                slots[s] = {id, position};
                ++count;
                return position;
            }
            if (slots[s].id == id)
                return slots[s].position;
        }
    }

private:
    // Emptiness is marked by the position and not by the id, so 0 is an ordinary id. No record can
    // lie at this position.
    static constexpr std::size_t kEmpty = ~std::size_t(0);
    struct Entry
    {
        std::int64_t id;
        std::size_t position;
    };

    // The unsigned multiplication may wrap without harm, and taking its upper half spreads
    // neighbouring ids over the table. The mask replaces a modulo and is right only while the
    // table size is a power of two.
    std::size_t Slot(std::int64_t id) const
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 32) &
               (slots.size() - 1);
    }
    // Entries are inserted anew because their slot depends on the table size. FindOrAdd counts
    // them again, hence the reset of count. It cannot call Grow from here: the doubled table is at
    // most a quarter full once the old entries are in.
    void Grow()
    {
        std::vector<Entry> old(std::max<std::size_t>(64, slots.size() * 2), Entry{0, kEmpty});
        old.swap(slots);
        count = 0;
        for (const auto& e : old)
            if (e.position != kEmpty)
                (void)FindOrAdd(e.id, e.position);
    }

    std::vector<Entry> slots;
    std::size_t count = 0;
};

} // namespace

// Runs the joined select and reports through callbacks, so Run and ReadList share the merging. add
// must append exactly one record, since positions are counted here from firstPosition; tag follows
// for every row handled, the first row of an idea included. With firstPosition 0 and rows of ids
// 7, 7, 9, 7, add is called for the first 7 and for 9, and tag gets positions 0, 0, 1, 0. On
// false, the records already added are left for the caller to remove.
bool CIdeaSelect::Step(std::size_t firstPosition, const std::function<void(std::size_t)>& reserve,
                       const std::function<void(const SelectRow&)>& add,
                       const std::function<void(std::size_t, const SelectRow&)>& tag)
{
    const std::vector<std::string>& columns = IdeaColumns();
    columnIds.clear();
    for (const auto& c : columns)
        columnIds.push_back(ColumnIdOf(table, c));
    const int tagColumn = static_cast<int>(columns.size()); // the joined tags.name follows the idea columns
    if (where.empty())
    {
        // The whole table: room for every record at once instead of moving them all at each growth.
        BoundStatement count;
        count.text = "SELECT count(*) FROM " + table + ";";
        // Stays 0 when the count fails, and then nothing is reserved. That costs only
        // reallocations; success is decided by the select below.
        std::int64_t rows = 0;
        (void)RunSelectEach(handle, count,
                            [&rows](const SelectRow& row)
                            {
                                rows = row.Int64(0);
                                return true;
                            });
        if (rows > 0)
            reserve(static_cast<std::size_t>(rows));
    }

    // One record per idea id. The rows of one idea normally come together, but ideas with equal sort keys
    // may interleave, so rows are merged by id wherever they are, in order of first appearance.
    RecordIndex index;
    // Remembers the previous row's idea so that consecutive rows of one idea skip the index. The
    // position, not the id, tells that there was no previous row yet.
    std::int64_t lastId = 0;
    std::size_t lastPosition = ~std::size_t(0);
    std::size_t nextPosition = firstPosition;
    // Read in a job that is asked to stop (a list nobody waits for any more), the read ends early and fails.
    const nr::BackgroundJob* job = nr::BackgroundJob::Current();
    bool stopped = false;
    std::size_t stepped = 0;
    const SelectOutcome outcome =
        RunSelectEach(handle, ComposeSelect(table, columns, &where, &joins, &orders, distinct),
                      [&](const SelectRow& row)
                      {
                          constexpr std::size_t kRowsBetweenStopChecks = 4096;
                          // Asks once in 4096 rows, to keep the check cheap. Outside a background
                          // job there is nobody to ask and the read runs to its end.
                          if (job != nullptr && ++stepped % kRowsBetweenStopChecks == 0 && job->ShouldStop())
                          {
                              stopped = true;
                              return false;
                          }
                          // Without the joined tag column the row is too short for the callbacks,
                          // which read up to and including tagColumn.
                          if (row.ColumnCount() <= tagColumn)
                              return true;
                          const std::int64_t id = row.Int64(0);
                          if (lastPosition == ~std::size_t(0) || id != lastId)
                          {
                              lastPosition = index.FindOrAdd(id, nextPosition);
                              lastId = id;
                              // Stored positions are all below nextPosition, so getting
                              // nextPosition back means the id was new. An id seen earlier returns
                              // its old position and adds no record.
                              if (lastPosition == nextPosition)
                              {
                                  add(row);
                                  ++nextPosition;
                              }
                          }
                          tag(lastPosition, row);
                          return true;
                      });
    // A stop is tracked apart from the outcome, so an early end counts as a failure whatever the
    // select reports. The failed flag makes a later ReadAll on this object return an error too.
    if (outcome == SelectOutcome::Failed || stopped)
    {
        failed = true;
        return false;
    }
    return true;
}

// Appends the ideas to out behind what it already holds; first is both the offset of the new
// records and the size to go back to on failure. The callbacks rely on columnIds, which Step fills
// before it reads any row.
bool CIdeaSelect::Run(std::vector<nr::IdeaInfo>& out)
{
    const std::size_t first = out.size();
    const int tagColumn = static_cast<int>(IdeaColumns().size());
    const bool ok = Step(
        first, [&out, first](std::size_t rows) { nr::ReserveInLargePages(out, first + rows); },
        [&](const SelectRow& row)
        {
            nr::IdeaInfo& info = out.emplace_back();
            for (int c = 0; c < tagColumn; ++c)
                ApplyColumn(info, columnIds[static_cast<std::size_t>(c)], row, c);
        },
        [&](std::size_t position, const SelectRow& row)
        { ApplyColumn(out[position], kColumn_TagsName, row, tagColumn); });
    if (!ok)
        out.resize(first); // records read before the failure are not handed out: the result would be incomplete
    return ok;
}

// Reads the list into compact records whose texts point into one arena, instead of strings of
// their own. The select runs once per object: if ReadAll or Next has already run it, this returns
// an error. On failure out keeps just the ideas it came with.
unsigned CIdeaSelect::ReadList(nr::IdeaList& out)
{
    if (handle == nullptr || handle->connection == nullptr || ran)
        return nr::kResult_Error;
    ran = true;
    auto arena = std::make_shared<nr::TextArena>();
    std::vector<nr::ListedIdea>& ideas = out.ideas;
    const std::size_t first = ideas.size();
    const int tagColumn = static_cast<int>(IdeaColumns().size());
    std::string spare;
    // Copies at once, so that a record depends neither on the current row nor on spare, which
    // later calls use again.
    const auto text = [&](const SelectRow& row, int c) { return arena->Copy(row.TextView(c, spare)); };
    // The tags of the record being read gather here and go into the arena, packed in byte order, once its rows
    // end. A record whose rows come back later (interleaved) gathers its packed tags again.
    std::vector<std::string> gathered;
    // Only the first gatheredCount strings are live. The vector is not shrunk between ideas, so
    // the strings keep their buffers and reading many ideas allocates little.
    std::size_t gatheredCount = 0;
    std::size_t current = ~std::size_t(0);
    std::string packed;
    // Packs the gathered tags into the current record. It must run before current moves to another
    // record and once more after the last row; with no current record it does nothing.
    const auto flush = [&]
    {
        if (current == ~std::size_t(0))
            return;
        // Sorting puts equal tags side by side, so comparing with the previous one is enough to
        // drop repeats: "b", "a", "b" is packed as "a", "b".
        std::sort(gathered.begin(), gathered.begin() + static_cast<std::ptrdiff_t>(gatheredCount));
        packed.clear();
        for (std::size_t i = 0; i < gatheredCount; ++i)
            if (i == 0 || gathered[i] != gathered[i - 1])
                nr::ListedIdea::AppendTag(packed, gathered[i]);
        ideas[current].tags = arena->Copy(packed);
        gatheredCount = 0;
        current = ~std::size_t(0);
    };
    const auto gather = [&](std::string_view tag)
    {
        if (gatheredCount == gathered.size())
            gathered.emplace_back();
        gathered[gatheredCount++].assign(tag.data(), tag.size());
    };
    const bool ok = Step(
        first, [&ideas, first](std::size_t rows) { nr::ReserveInLargePages(ideas, first + rows); },
        [&](const SelectRow& row)
        {
            nr::ListedIdea& idea = ideas.emplace_back();
            for (int c = 0; c < tagColumn; ++c)
            {
                switch (columnIds[static_cast<std::size_t>(c)])
                {
                case kColumn_IdeasId:
                    idea.id = row.Int(c);
                    break;
                case kColumn_IdeasUuid:
                    idea.uuid = text(row, c);
                    break;
                case kColumn_IdeasFilename:
                    idea.filename = text(row, c);
                    break;
                case kColumn_IdeasName:
                    idea.name = text(row, c);
                    break;
                case kColumn_IdeasNotes:
                    idea.notes = text(row, c);
                    break;
                case kColumn_IdeasColor:
                    idea.color = row.Int(c);
                    break;
                case kColumn_IdeasTrackCount:
                    idea.track_count = row.Unsigned(c);
                    break;
                case kColumn_IdeasDuration:
                    idea.duration = row.Double(c);
                    break;
                case kColumn_IdeasTempo:
                    idea.tempo = row.Double(c);
                    break;
                case kColumn_IdeasTimeSigTop:
                    idea.time_sig_top = row.Int(c);
                    break;
                case kColumn_IdeasTimeSigBottom:
                    idea.time_sig_bottom = row.Int(c);
                    break;
                case kColumn_IdeasModTime:
                    idea.mod_time = row.Int64(c);
                    break;
                case kColumn_IdeasCreationTime:
                    idea.creation_time = row.Int64(c);
                    break;
                case kColumn_IdeasIcon:
                    idea.icon = text(row, c);
                    break;
                case kColumn_IdeasTimesSaved:
                    idea.times_saved = row.Int(c);
                    break;
                default:
                    break;
                }
            }
        },
        [&](std::size_t position, const SelectRow& row)
        {
            // For rows A with tag x, B with y, then A with z, the tags of A are flushed as x when
            // B arrives. On the return to A its packed x is gathered again before z is added;
            // otherwise the next flush would replace x by z alone. A new record has no packed
            // tags, so nothing is gathered for it.
            if (position != current)
            {
                flush();
                current = position;
                nr::ListedIdea::ForEachTag(ideas[position].tags, gather);
            }
            if (const std::string_view tag = row.TextView(tagColumn, spare); !tag.empty())
                gather(tag);
        });
    // The new records are removed before the arena they point into is released on return.
    if (!ok)
    {
        ideas.resize(first); // as Run: an incomplete list is not handed out
        return nr::kResult_Error;
    }
    // No further row follows to trigger the flush for the last idea, so it is done here.
    flush();
    // The list now shares ownership of the arena. The records stay readable only as long as this
    // owner is kept with them.
    out.owners.push_back(std::move(arena));
    return nr::kResult_Success;
}

// As the first call it reads straight into out. After calls of Next it hands over what they left:
// with five ideas and two taken, three are appended. Once everything has been handed over, a
// further call adds nothing and returns success, or an error if the read had failed.
unsigned CIdeaSelect::ReadAll(std::vector<nr::IdeaInfo>& out)
{
    if (handle == nullptr)
        return nr::kResult_Error;
    if (!ran)
    {
        ran = true;
        if (handle->connection == nullptr)
        {
            failed = true;
            return nr::kResult_Error;
        }
        return Run(out) ? nr::kResult_Success : nr::kResult_Error;
    }
    for (; next < records.size(); ++next)
        out.push_back(std::move(records[next]));
    return failed ? nr::kResult_Error : nr::kResult_Success;
}

// Limits ideas instead of joined rows: a LIMIT on the join would count an idea with three tags
// three times. So the ideas are selected first and their tags fetched afterwards. The sort order
// of the object applies, but its where terms do not; the search comes from searchText. The ran
// flag is neither checked nor set, so this can be called repeatedly.
unsigned CIdeaSelect::ReadFirst(std::vector<nr::IdeaInfo>& out, std::size_t count, const std::string& searchText)
{
    if (handle == nullptr || handle->connection == nullptr)
        return nr::kResult_Error;
    if (count == 0)
        return nr::kResult_Success;
    const std::vector<std::string>& columns = IdeaColumns();
    BoundStatement statement;
    statement.text = "SELECT ";
    for (const auto& c : columns)
        statement.text += table + "." + c + ",";
    // Turns the comma after the last column into the space before FROM.
    statement.text.back() = ' ';
    statement.text += "FROM " + table;
    if (!searchText.empty())
    {
        // The ideas the search's join lists: a name that matches, or at least one tag that does.
        const std::string pattern = "%" + searchText + "%";
        // EXISTS lists an idea once however many of its tags match, so the limit stays a count of
        // ideas.
        statement.text += " WHERE ideas.name LIKE ? OR EXISTS (SELECT 1 FROM ideas_tags JOIN tags ON tags.id == "
                          "ideas_tags.tag_id WHERE ideas_tags.idea_id == ideas.id AND tags.name LIKE ?)";
        statement.params = {DbValue(pattern), DbValue(pattern)};
    }
    BuildOrderBy(statement, orders);
    statement.text += " LIMIT ?;";
    // Parameters are bound by position, so the limit must be added after the two patterns. The
    // clamp keeps a huge count from turning negative in the conversion, which SQLite would take as
    // no limit.
    statement.params.emplace_back(static_cast<std::int64_t>(
        std::min<std::size_t>(count, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))));

    const std::size_t first = out.size();
    std::vector<int> ids;
    for (const auto& c : columns)
        ids.push_back(ColumnIdOf(table, c));
    std::unordered_map<std::int64_t, std::size_t> positions; // idea id -> its record in out
    SelectOutcome outcome = RunSelectEach(handle, statement,
                                          [&](const SelectRow& row)
                                          {
                                              nr::IdeaInfo& info = out.emplace_back();
                                              for (std::size_t c = 0; c < ids.size(); ++c)
                                                  ApplyColumn(info, ids[c], row, static_cast<int>(c));
                                              positions.emplace(row.Int64(0), out.size() - 1);
                                              return true;
                                          });
    // The tags of the ideas read, a few hundred ids a statement.
    constexpr std::size_t kIdsPerStatement = 500;
    // SQLite limits the bound parameters of a statement, so 1200 ideas are served by three
    // statements of 500, 500 and 200 ids. With no ideas read the loop does not start, so the IN
    // list has at least one id and its last comma can become the closing bracket.
    for (std::size_t from = first; outcome != SelectOutcome::Failed && from < out.size(); from += kIdsPerStatement)
    {
        BoundStatement tags;
        tags.text = "SELECT ideas_tags.idea_id, tags.name FROM ideas_tags JOIN tags ON tags.id == ideas_tags.tag_id "
                    "WHERE ideas_tags.idea_id IN (";
        for (std::size_t i = from; i < std::min(out.size(), from + kIdsPerStatement); ++i)
        {
            tags.text += "?,";
            tags.params.emplace_back(static_cast<std::int64_t>(out[i].id));
        }
        tags.text.back() = ')';
        tags.text += ";";
        outcome = RunSelectEach(handle, tags,
                                [&](const SelectRow& row)
                                {
                                    // The tag rows come in no particular order, so each finds its
                                    // record through the map.
                                    if (const auto at = positions.find(row.Int64(0)); at != positions.end())
                                        ApplyColumn(out[at->second], kColumn_TagsName, row, 1);
                                    return true;
                                });
    }
    // A failure in any of the tag statements also discards the ideas already read, since their
    // tags would be incomplete.
    if (outcome == SelectOutcome::Failed)
    {
        out.resize(first);
        failed = true;
        return nr::kResult_Error;
    }
    // The tag statements fetched every tag of these ideas. Where the name does not match, this
    // removes the tags that do not match either, giving the same records as the joined search. The
    // result is ignored because the select has already decided which ideas belong.
    if (!searchText.empty())
        for (std::size_t i = first; i < out.size(); ++i)
            (void)MatchesIdeaSearch(out[i], searchText);
    return nr::kResult_Success;
}

// The first call reads all records into memory; each call then hands out one. An empty result
// gives kResult_Error on the first call and kResult_NoMoreRows on later ones, so a caller must end
// its loop on both.
unsigned CIdeaSelect::Next(nr::IdeaInfo& out)
{
    if (handle == nullptr)
        return nr::kResult_Error;
    if (!ran)
    {
        ran = true;
        if (handle->connection == nullptr || !Run(records))
        {
            failed = true;
            return nr::kResult_Error;
        }
        if (records.empty())
            return nr::kResult_Error; // no rows at all
    }
    if (next >= records.size())
        return nr::kResult_NoMoreRows;
    // The record is used up: its texts and tags are moved out, and advancing next ensures it is
    // not handed out again.
    nr::IdeaInfo& r = records[next++];
    // Every stored column is set; the file flags stay as the caller had them and the tags join its set.
    out.id = r.id;
    out.uuid = std::move(r.uuid);
    out.filename = std::move(r.filename);
    out.name = std::move(r.name);
    out.notes = std::move(r.notes);
    out.color = r.color;
    out.track_count = r.track_count;
    out.duration = r.duration;
    out.tempo = r.tempo;
    out.time_sig_top = r.time_sig_top;
    out.time_sig_bottom = r.time_sig_bottom;
    out.mod_time = r.mod_time;
    out.creation_time = r.creation_time;
    out.icon = std::move(r.icon);
    out.times_saved = r.times_saved;
    // An empty set simply takes over the record's tags. Otherwise merge moves in the tags the
    // caller lacks and leaves duplicates behind in the spent record.
    if (out.tags.empty())
        out.tags.swap(r.tags);
    else
        out.tags.merge(r.tags);
    return nr::kResult_Success;
}

// ---------------------------------------------------------------------------------------------------------------------

CTagSelect::CTagSelect(const DatabaseHandle* h) : CBaseDatabaseQuery(h, "tags") {}

// Works like CIdeaSelect::Next: the first call runs the select and keeps its rows, each call
// returns one name. A first call that finds no rows returns kResult_Error.
unsigned CTagSelect::Next(std::string* out)
{
    if (out == nullptr)
        return nr::kResult_Error;
    if (!ran)
    {
        ran = true;
        columns = {ColumnName(kColumn_TagsName)};
        if (handle == nullptr || handle->connection == nullptr)
        {
            failed = true;
            return nr::kResult_Error;
        }
        const SelectOutcome outcome = BuildSelect(handle, table, columns, &where, nullptr, nullptr, rows, distinct);
        if (outcome != SelectOutcome::Rows)
        {
            // Both cases return an error, but failed is set only when the select itself failed,
            // not when there are simply no tags.
            failed = outcome == SelectOutcome::Failed;
            rows.clear();
            return nr::kResult_Error;
        }
    }
    if (next >= rows.size())
        return nr::kResult_NoMoreRows;
    const DbRow& row = rows[next++];
    *out = row.empty() ? std::string() : row.front().ToText();
    return nr::kResult_Success;
}

// ---------------------------------------------------------------------------------------------------------------------

CIdeaInsert::CIdeaInsert(const DatabaseHandle* h) : CBaseDatabaseQuery(h, "ideas") {}

// The id is left out, so a record's own id is not written. The uuid comes first: it is the column
// that InsertConflict::UpdateByFirst goes by and the one Update leaves out of its values.
const std::vector<std::string>& CIdeaInsert::WrittenColumns()
{
    static const std::vector<std::string> columns(IdeaColumns().begin() + 1, IdeaColumns().end());
    return columns;
}

// Values are paired with the column names by index, so an entry added or moved here needs the same
// change in the column order.
DbRow CIdeaInsert::RowOf(const nr::IdeaInfo& info)
{
    // Same order as WrittenColumns. Doubles are bound as doubles, so they are stored exactly.
    return DbRow{DbValue(info.uuid),
                 DbValue(info.filename),
                 DbValue(nr::WellFormedUtf8(info.name)),
                 DbValue(nr::WellFormedUtf8(info.notes)),
                 DbValue(std::int32_t(info.color)),
                 DbValue(std::uint32_t(info.track_count)),
                 DbValue(info.duration),
                 DbValue(info.tempo),
                 DbValue(static_cast<std::uint32_t>(info.time_sig_top)),
                 DbValue(static_cast<std::uint32_t>(info.time_sig_bottom)),
                 DbValue(std::int64_t(info.mod_time)),
                 DbValue(std::int64_t(info.creation_time)),
                 DbValue(info.icon),
                 DbValue(std::int32_t(info.times_saved))};
}

// Stores the row and its tags together: each early return leaves the transaction uncommitted,
// which undoes what was written before it.
nr::Result CIdeaInsert::InsertOne(const nr::IdeaInfo& info, bool /*lookUpFirst*/)
{
    // Reading the stored row first would give the same row as writing the record directly, so the look-up
    // is not made.
    if (handle == nullptr || handle->connection == nullptr)
        return nr::kResult_Error;
    Transaction transaction(handle);
    if (!transaction.IsActive())
        return nr::kResult_Error;
    if (!BuildInsert(handle, table, WrittenColumns(), {RowOf(info)}, InsertConflict::UpdateByFirst))
        return nr::kResult_Error;
    if (WriteTags(info.uuid, info.tags) != nr::kResult_Success)
        return nr::kResult_Error;
    return transaction.Commit() ? nr::kResult_Success : nr::kResult_Error;
}

// Can return kResult_Error and still have stored rows. If the second of three records clashes with
// another idea, the first and third are committed and writtenOut becomes true, false, true. When
// the transaction itself fails nothing is stored and writtenOut is left untouched. An empty batch
// is an error.
nr::Result CIdeaInsert::InsertMany(const std::vector<nr::IdeaInfo>& infos, std::vector<bool>* writtenOut,
                                   bool collectGarbage)
{
    if (infos.empty() || handle == nullptr || handle->connection == nullptr)
        return nr::kResult_Error;
    Transaction transaction(handle);
    if (!transaction.IsActive())
        return nr::kResult_Error;

    DbRows rows;
    rows.reserve(infos.size());
    for (const auto& info : infos)
        rows.push_back(RowOf(info));

    nr::Result result = nr::kResult_Success;
    std::vector<bool> written(infos.size(), true);
    if (!BuildInsert(handle, table, WrittenColumns(), rows, InsertConflict::UpdateByFirst))
    {
        // A row that clashes with another idea fails the whole statement: write the rows one by one so the
        // others still arrive, and report the clash.
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            written[i] = BuildInsert(handle, table, WrittenColumns(), {rows[i]}, InsertConflict::UpdateByFirst);
            if (!written[i])
                result = nr::kResult_Error;
        }
    }
    // Every written record gets its links rewritten, also an empty set: a uuid that was already stored must
    // not keep the links of its old row.
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (written[i] && WriteTags(infos[i].uuid, infos[i].tags, false) != nr::kResult_Success)
            return nr::kResult_Error; // rolls back the whole batch: the store itself is failing
    // Done once for the whole batch, after all links are in place; WriteTags is told above not to
    // do it for each record, because it looks at every stored tag.
    if (collectGarbage)
        CollectUnusedTags();
    if (!transaction.Commit())
        return nr::kResult_Error;
    // Filled only after the commit, so it does not report rows that were rolled back.
    if (writtenOut != nullptr)
        *writtenOut = std::move(written);
    return result;
}

// Changes an idea that is already stored and, unlike the inserts, adds no row for an unknown uuid.
// The row and its tag links change together or not at all.
nr::Result CIdeaInsert::Update(const nr::IdeaInfo& info, bool collectGarbage)
{
    if (handle == nullptr || handle->connection == nullptr)
        return nr::kResult_Error;
    Transaction transaction(handle);
    if (!transaction.IsActive())
        return nr::kResult_Error;
    const auto& names = WrittenColumns();
    const DbRow row = RowOf(info);
    ColumnValues values;
    // Starts at 1 because entry 0 is the uuid, which selects the row and is not itself changed.
    for (std::size_t i = 1; i < names.size(); ++i)
        values.emplace_back(names[i], row[i]);
    const std::vector<WhereTerm> condition{Equals("ideas", "uuid", DbValue(info.uuid))};
    int changes = 0;
    // UPDATE OR IGNORE skips a row whose new file name belongs to another idea; no changed row is a failure.
    if (!BuildUpdate(handle, table, values, &condition, &changes) || changes == 0)
        return nr::kResult_Error;
    if (WriteTags(info.uuid, info.tags, collectGarbage) != nr::kResult_Success)
        return nr::kResult_Error;
    return transaction.Commit() ? nr::kResult_Success : nr::kResult_Error;
}

// Replaces the tag links of a stored idea with the given set; an empty set just removes them. The
// idea's row must exist before the call. The old links are deleted before the new ones are written
// and no transaction is opened here, so the caller must hold one and abandon it on an error.
nr::Result CIdeaInsert::WriteTags(const std::string& uuid, const std::set<std::string>& given, bool collectGarbage)
{
    // Cleaned before use so that the names inserted and the names looked up below are the same
    // text. Tags that become equal by this collapse into one.
    std::set<std::string> tags;
    for (const auto& tag : given)
        tags.insert(nr::WellFormedUtf8(tag));
    nr::Result result = nr::kResult_Success;
    const std::vector<std::string> nameColumn{"name"};
    if (!tags.empty())
    {
        DbRows tagRows;
        for (const auto& tag : tags)
            tagRows.push_back({DbValue(tag)});
        // A name that differs from a stored one only in case adds nothing (the column is NOCASE-unique).
        (void)BuildInsert(handle, "tags", nameColumn, tagRows, InsertConflict::Ignore);
    }

    DbRows idRows;
    const std::vector<WhereTerm> byUuid{Equals("ideas", "uuid", DbValue(uuid))};
    // The id is looked up by uuid because the record's own id is not written and may differ from
    // the stored one.
    if (BuildSelect(handle, "ideas", {"id"}, &byUuid, nullptr, nullptr, idRows, false, 1) != SelectOutcome::Rows)
        return nr::kResult_Error;
    const DbValue ideaId = idRows.front().front();

    const std::vector<WhereTerm> byIdea{Equals("ideas_tags", "idea_id", ideaId)};
    if (!BuildDelete(handle, "ideas_tags", &byIdea))
        return nr::kResult_Error;

    DbRows links;
    // Each id is fetched by name, since the insert above may have added nothing for a tag already
    // stored. A tag that cannot be found makes the result an error, though the loop goes on with
    // the others.
    for (const auto& tag : tags)
    {
        DbRows tagRows;
        const std::vector<WhereTerm> byName{Equals("tags", "name", DbValue(tag))};
        if (BuildSelect(handle, "tags", {"id", "name"}, &byName, nullptr, nullptr, tagRows, false, 1) !=
            SelectOutcome::Rows)
            result = nr::kResult_Error;
        else
            links.push_back({ideaId, tagRows.front().front()});
    }
    // Names that differ only in case, such as "Rock" and "rock", can lead to the same tag id and
    // so to the same link twice; Ignore keeps the repeat from failing the insert.
    if (!links.empty() && !BuildInsert(handle, "ideas_tags", {"idea_id", "tag_id"}, links, InsertConflict::Ignore))
        result = nr::kResult_Error;

    // Must come after the new links are written: before that, tags just added for this idea would
    // look unused and be deleted.
    if (collectGarbage)
        CollectUnusedTags();
    return result;
}

// Deletes the tags that no idea links to, with one look-up for each stored tag. Errors are not
// reported, as a tag left over can be collected by a later run.
void CIdeaInsert::CollectUnusedTags()
{
    DbRows tagIds;
    if (BuildSelect(handle, "tags", {"id"}, nullptr, nullptr, nullptr, tagIds, false) != SelectOutcome::Rows)
        return;
    for (const auto& row : tagIds)
    {
        DbRows uses;
        const std::vector<WhereTerm> byTag{Equals("ideas_tags", "tag_id", row.front())};
        // Only a select that ran and found nothing proves the tag unused; a failing one deletes nothing.
        // One row is enough to prove a use.
        if (BuildSelect(handle, "ideas_tags", {"tag_id"}, &byTag, nullptr, nullptr, uses, false, 1) ==
            SelectOutcome::NoRows)
        {
            const std::vector<WhereTerm> byId{Equals("tags", "id", row.front())};
            (void)BuildDelete(handle, "tags", &byId);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------------

CIdeaDelete::CIdeaDelete(const DatabaseHandle* h) : CBaseDatabaseQuery(h, "ideas") {}

// The condition is added to the object's own where terms, which are not cleared here, so use a new
// object for each delete. The statement addresses the ideas table; tag links are not handled in
// this method.
nr::Result CIdeaDelete::Delete(const std::string& uuid)
{
    if (handle == nullptr || handle->connection == nullptr)
        return nr::kResult_Error;
    AddWhere(kColumn_IdeasUuid, DbValue(uuid));
    return BuildDelete(handle, table, &where) ? nr::kResult_Success : nr::kResult_Error;
}

// ---------------------------------------------------------------------------------------------------------------------

bool MatchesIdeaSearch(nr::IdeaInfo& record, const std::string& text)
{
    // An empty search matches every record and leaves its tags as they are.
    if (text.empty())
        return true;
    // SQLite's own LIKE, so a record matches here exactly when the search statement would list it. A pattern
    // longer than SQLite accepts makes that statement fail: then nothing is listed.
    constexpr std::size_t kLongestPattern = 50000; // SQLite's LIKE pattern limit (bytes)
    // The text is not escaped, so % and _ in it act as wildcards, as they do in the statement:
    // "a_c" also finds "abc".
    const std::string pattern = "%" + text + "%";
    // The two added signs count: a text of 49,998 bytes is still accepted, one of 49,999 is not.
    if (pattern.size() > kLongestPattern)
        return false;
    // sqlite3_strlike returns 0 for a match. Its last argument 0 means that there is no escape
    // character.
    const auto like = [&pattern](const std::string& value)
    { return sqlite3_strlike(pattern.c_str(), value.c_str(), 0) == 0; };
    // A matching name keeps all the tags, since the joined search then lists every row of the
    // idea.
    if (like(record.name))
        return true;
    // Changes the record: tags that do not match are erased, as the join would not have returned
    // their rows. With the name "Verse", the tags "pop" and "rock" and the text "roc", only "rock"
    // remains and the record matches. A record that does not match at all ends up without tags, so
    // pass a copy if they are still needed.
    for (auto tag = record.tags.begin(); tag != record.tags.end();)
        tag = like(*tag) ? std::next(tag) : record.tags.erase(tag);
    return !record.tags.empty();
}

} // namespace NRDatabase
