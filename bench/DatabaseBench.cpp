// The idea library against the same SQL run straight through the SQLite C API, on one generated library of
// 10,000 ideas (NR_BENCH_IDEAS=n sets another count) with tags, half of them with their document on disk and a
// third with a cloud-state file. Each benchmark times the library call (manual time) and, in the same
// iterations, the reference doing the same work, the two in alternating order; the counter "ratio" is library
// time / reference time. Where the library hands out the two file flags (GetIdeas and its search), the
// reference computes them the way the library does: each of the two folders' listings read once, then one
// check of each document inside its idea folder.
// BM_Reconcile times the library's reconciliation with the cached idea list when 10,000 rows are stale (no
// longer listed): they are deleted. It has no reference.
#include "database/CIdeaDatabase.h"
#include "database/IdeaDatabase.h"
#include "foundation/basics/Singleton.h"
#include "foundation/settings/AppConfig.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <juce_core/juce_core.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{

// BM_AddOrUpdate takes its indexes modulo this count, so it must stay above zero: main accepts an
// override only when atoi gives a positive number. It has to be final before main fills the
// fixture, because afterwards it also stands for the size of Fixture::ideas.
int kIdeas = 10000; // NR_BENCH_IDEAS overrides
// Tags are named tag0 to tag59. With fewer than 71 names the pattern %tag7% of BM_TagFilter
// matches tag7 alone; from 71 on it would also take in tag70 and its followers and change what
// that benchmark measures.
constexpr int kTags = 60;

using Clock = std::chrono::steady_clock;

// What the benchmarks share: one database file reached through two connections, the library's own
// and raw for the reference, so each side sees what the other has committed. main fills it before
// the benchmarks run and takes it down after them.
struct Fixture
{
    juce::File folder;
    std::string path;
    std::unique_ptr<nr::IdeaDatabase> library;
    NRDatabase::CIdeaDatabase* store = nullptr; // owned by library
    sqlite3* raw = nullptr;
    // The records as generated, not as stored now. BM_AddOrUpdate changes copies of them, so after
    // it has run the table and this vector differ.
    std::vector<nr::IdeaInfo> ideas;
    std::string ideasRoot;
    std::string cacheFolder;
};

// Points to a local of main and is set before the benchmarks run. The registrations below execute
// before main, but they only note the functions and do not touch it.
Fixture* gFixture = nullptr;

// The records depend on the generator's state alone, so a fixed seed gives the same library on
// every run of one build. A draw added, removed or moved changes every record after it.
nr::IdeaInfo MakeIdea(int n, std::mt19937& rng)
{
    static const char* const kWords[] = {"road",  "night", "Blue", "river", "groove", "echo",  "Morning", "dust",
                                         "piano", "storm", "lake", "Tape",  "drift",  "ember", "glass",   "rain"};
    nr::IdeaInfo i;
    char uuid[40];
    // The number leads the uuid as eight hex digits (255 gives 000000ff), so ideas with different
    // numbers never share a uuid, whatever the random part is. The 32 digits and the terminator
    // fit the 40 bytes.
    std::snprintf(uuid, sizeof uuid, "%08x%08x%08x%08x", n, static_cast<unsigned>(rng()), static_cast<unsigned>(rng()),
                  static_cast<unsigned>(rng()));
    i.uuid = uuid;
    i.filename = i.uuid + ".nr";
    i.name = std::string(kWords[rng() % 16]) + " " + kWords[rng() % 16] + " " + std::to_string(n);
    i.notes = "generated idea " + std::to_string(n);
    i.color = static_cast<std::int32_t>(rng() & 0xFFFFFF);
    i.track_count = 4;
    // Whole-number draws are scaled: 12345 becomes 12.345, and the range ends at 599.999. The
    // tempo below runs from 60 to 179.99 in the same way.
    i.duration = (rng() % 600000) / 1000.0;
    i.tempo = 60.0 + (rng() % 12000) / 100.0;
    i.time_sig_top = 3 + static_cast<int>(rng() % 3);
    i.time_sig_bottom = 4;
    // The two base values lie further apart than the random part can reach, so an idea's
    // modification is always later than its creation.
    i.mod_time = 1600000000000LL + static_cast<std::int64_t>(rng() % 100000000);
    i.creation_time = 1500000000000LL + static_cast<std::int64_t>(rng() % 100000000);
    i.icon = "icon" + std::to_string(rng() % 20) + ".png";
    i.times_saved = static_cast<int>(rng() % 50);
    // Zero to four draws. An idea without tags matters too: the LEFT JOIN returns it as one row
    // whose tag name is null.
    const int tagCount = static_cast<int>(rng() % 5);
    for (int t = 0; t < tagCount; ++t)
        i.tags.insert("tag" + std::to_string(rng() % kTags));
    return i;
}

// Gives one row for each pair of idea and tag, and one row for an idea without tags. RawSelect
// reads the columns by position, 0 for the id to 15 for the tag name, so a change of order here
// must be made there too. It ends without a semicolon because callers append WHERE and ORDER BY.
const char* const kSelect =
    "SELECT ideas.id,ideas.uuid,ideas.filename,ideas.name,ideas.notes,ideas.color,ideas.track_count,ideas.duration,"
    "ideas.tempo,ideas.time_sig_top,ideas.time_sig_bottom,ideas.mod_time,ideas.creation_time,ideas.icon,"
    "ideas.times_saved,tags.name FROM ideas LEFT JOIN ideas_tags ON ideas.id == ideas_tags.idea_id LEFT JOIN tags ON "
    "ideas_tags.tag_id == tags.id";

// Orders 1 to 5 sort ascending by the five keys and 6 to 10 descending by the same keys; any other
// number gives no clause. For 7, (7 - 1) % 5 is 1, the modification time, and 7 > 5 makes it
// descending. The uuid as second key also keeps the rows of one idea together when several ideas
// have the same name, which RawSelect's merging needs.
std::string OrderClause(int sortOrder)
{
    if (sortOrder < 1 || sortOrder > 10)
        return "";
    static const char* const kKeys[] = {"ideas.name COLLATE NOCASE", "ideas.mod_time", "ideas.creation_time",
                                        "ideas.tempo", "ideas.duration"};
    // Ideas with equal keys in uuid order, as the library asks.
    return std::string(" ORDER BY ") + kKeys[(sortOrder - 1) % 5] + (sortOrder > 5 ? " DESC" : " ASC") +
           ", ideas.uuid ASC";
}

std::string Text(sqlite3_stmt* s, int c)
{
    // The text is fetched before its length: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then counts the converted form. A null column comes back as an empty
    // string.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    return t != nullptr ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, c))) : std::string();
}

/** The names of one folder's listing: its regular files and its folders. */
struct Listing
{
    std::unordered_set<std::string> files, folders;
};

// Borrows the descriptor and leaves it open for the caller. If the folder could not be opened, the
// -1 passes through fcntl and fdopendir fails, so the listing is empty.
Listing ReadListing(int folder)
{
    Listing listing;
    // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate is given
    // away, so RawFileFlags can still use its own for fstatat.
    DIR* dir = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr)
        return listing;
    while (const dirent* entry = ::readdir(dir))
    {
        // The type comes with the directory entry, so no stat is needed per name. The test for a
        // leading dot leaves out "." and ".." along with hidden folders.
        if (entry->d_type == DT_REG)
            listing.files.emplace(entry->d_name);
        else if (entry->d_type == DT_DIR && entry->d_name[0] != '.')
            listing.folders.emplace(entry->d_name);
    }
    ::closedir(dir);
    return listing;
}

/** The two file flags the library's way: the ideas root's and the cache folder's listings read once; a
    document is checked inside its idea folder only when the root lists that folder. */
void RawFileFlags(std::vector<nr::IdeaInfo>& records)
{
    const int root = ::open(gFixture->ideasRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int cache = ::open(gFixture->cacheFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Listing folders = ReadListing(root);
    const Listing cloud = ReadListing(cache);
    std::string scratch;
    for (auto& i : records)
    {
        // The idea's folder has the document's name without its extension: ab12.nr is looked for
        // as ab12/ab12.nr. Without a dot, rfind gives npos and assign takes the whole name.
        const auto dot = i.filename.rfind('.');
        scratch.assign(i.filename, 0, dot);
        i.is_local = false;
        // The lookup in the listing spares a system call for each idea without a folder, which is
        // every second one in the generated library.
        if (folders.folders.count(scratch) != 0)
        {
            scratch.append(1, '/').append(i.filename);
            struct stat st;
            i.is_local = ::fstatat(root, scratch.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        // The listing alone decides this flag. Only regular files are in it, so a folder of that
        // name does not count.
        scratch.assign(i.uuid).append("_cloud.json");
        i.has_cloud_state = cloud.files.count(scratch) != 0;
    }
    ::close(root);
    ::close(cache);
}

/** The reference read: the same statement, rows merged into records by idea id; with fileFlags also the two
    flags of every record. */
std::size_t RawSelect(const std::string& sql, const std::vector<std::string>& params, bool fileFlags = false)
{
    // The statement is prepared anew in each call, so its compilation is part of the reference
    // time. The number of params must match the placeholders in sql.
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(gFixture->raw, sql.c_str(), -1, &s, nullptr);
    // SQLite numbers placeholders from 1, hence p + 1. SQLITE_TRANSIENT makes it copy the text, so
    // the strings need not outlive the call.
    for (std::size_t p = 0; p < params.size(); ++p)
        sqlite3_bind_text(s, static_cast<int>(p + 1), params[p].c_str(), -1, SQLITE_TRANSIENT);
    std::vector<nr::IdeaInfo> out;
    while (sqlite3_step(s) == SQLITE_ROW)
    {
        const int id = sqlite3_column_int(s, 0);
        // A row is compared with the last record only, so the rows of one idea must come one after
        // another. Ids 5, 5, 9 give two records, the first with both tags; 5, 9, 5 would give
        // three.
        if (out.empty() || out.back().id != id)
        {
            nr::IdeaInfo i;
            i.id = id;
            i.uuid = Text(s, 1);
            i.filename = Text(s, 2);
            i.name = Text(s, 3);
            i.notes = Text(s, 4);
            i.color = sqlite3_column_int(s, 5);
            i.track_count = static_cast<std::uint32_t>(sqlite3_column_int64(s, 6));
            i.duration = sqlite3_column_double(s, 7);
            i.tempo = sqlite3_column_double(s, 8);
            i.time_sig_top = sqlite3_column_int(s, 9);
            i.time_sig_bottom = sqlite3_column_int(s, 10);
            i.mod_time = sqlite3_column_int64(s, 11);
            i.creation_time = sqlite3_column_int64(s, 12);
            i.icon = Text(s, 13);
            i.times_saved = sqlite3_column_int(s, 14);
            out.push_back(std::move(i));
        }
        std::string tag = Text(s, 15);
        // The null tag name of an untagged idea arrives here as an empty string and must not
        // become a tag.
        if (!tag.empty())
            out.back().tags.insert(std::move(tag));
    }
    sqlite3_finalize(s);
    // Callers ask for the flags only where the library call beside them works them out too;
    // otherwise the two sides would not do the same work.
    if (fileFlags)
        RawFileFlags(out);
    return out.size();
}

// Runs a statement with a single step, which completes a write that returns no rows. Texts are
// bound before integers although they come last in the parameter list, so SQL that uses both must
// have its text placeholders first.
bool RawExec(const char* sql, const std::vector<sqlite3_int64>& ints = {}, const std::vector<std::string>& texts = {})
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(gFixture->raw, sql, -1, &s, nullptr) != SQLITE_OK)
        return false;
    // Both loops share this counter: with one text and two integers the text takes placeholder 1
    // and the integers 2 and 3.
    int p = 1;
    for (const auto& t : texts)
        sqlite3_bind_text(s, p++, t.c_str(), -1, SQLITE_TRANSIENT);
    for (auto v : ints)
        sqlite3_bind_int64(s, p++, v);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// Returns the first column of the first row, or -1 when there is none. RawAddOrUpdate takes a
// negative result as "no such row". Texts are bound first, as in RawExec.
sqlite3_int64 RawInt(const char* sql, const std::vector<std::string>& texts,
                     const std::vector<sqlite3_int64>& ints = {})
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(gFixture->raw, sql, -1, &s, nullptr);
    int p = 1;
    for (const auto& t : texts)
        sqlite3_bind_text(s, p++, t.c_str(), -1, SQLITE_TRANSIENT);
    for (auto v : ints)
        sqlite3_bind_int64(s, p++, v);
    // The value has to be read before sqlite3_finalize, which ends the row it belongs to.
    const sqlite3_int64 v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return v;
}

/** The reference write: the statements an add-or-update of a stored idea runs, straight through the C API. */
void RawAddOrUpdate(const nr::IdeaInfo& i)
{
    (void)RawSelect(std::string(kSelect) + " WHERE ideas.uuid = ?;", {i.uuid});
    // IMMEDIATE takes the write lock here and not at the first write. Up to the COMMIT everything
    // is one transaction; without it each statement would commit by itself and the reference would
    // pay for many commits.
    RawExec("BEGIN IMMEDIATE;");
    sqlite3_stmt* s = nullptr;
    // Changes a row only if the uuid is already stored, so the idea must exist; BM_AddOrUpdate
    // picks from the ideas main inserted. The bindings below follow the order of the placeholders,
    // with the uuid last as number 14.
    sqlite3_prepare_v2(gFixture->raw,
                       "UPDATE OR IGNORE ideas SET filename = ?,name = ?,notes = ?,color = ?,track_count = ?,"
                       "duration = ?,tempo = ?,time_sig_top = ?,time_sig_bottom = ?,mod_time = ?,creation_time = ?,"
                       "icon = ?,times_saved = ? WHERE uuid = ?;",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, i.filename.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, i.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, i.notes.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 4, i.color);
    sqlite3_bind_int64(s, 5, i.track_count);
    sqlite3_bind_double(s, 6, i.duration);
    sqlite3_bind_double(s, 7, i.tempo);
    sqlite3_bind_int64(s, 8, i.time_sig_top);
    sqlite3_bind_int64(s, 9, i.time_sig_bottom);
    sqlite3_bind_int64(s, 10, i.mod_time);
    sqlite3_bind_int64(s, 11, i.creation_time);
    sqlite3_bind_text(s, 12, i.icon.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 13, i.times_saved);
    sqlite3_bind_text(s, 14, i.uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_finalize(s);
    // The names go in before the links, because the loop further down looks up each tag's id by
    // its name.
    for (const auto& t : i.tags)
        RawExec("INSERT OR IGNORE INTO tags (name) VALUES (?);", {}, {t});
    const sqlite3_int64 id = RawInt("SELECT ideas.id FROM ideas WHERE ideas.uuid = ?;", {i.uuid});
    // The links are not compared with the old ones: all of the idea's links are removed and the
    // present set is written.
    RawExec("DELETE FROM ideas_tags WHERE idea_id = ?;", {id});
    for (const auto& t : i.tags)
    {
        const sqlite3_int64 tagId = RawInt("SELECT tags.id,tags.name FROM tags WHERE tags.name = ?;", {t});
        RawExec("INSERT OR IGNORE INTO ideas_tags (idea_id,tag_id) VALUES (?,?);", {id, tagId});
    }
    // Tags that no idea uses any longer are deleted. The ids are collected and this statement is
    // finalized first, so the table is not changed while it is being read.
    sqlite3_stmt* tags = nullptr;
    sqlite3_prepare_v2(gFixture->raw, "SELECT tags.id FROM tags;", -1, &tags, nullptr);
    std::vector<sqlite3_int64> ids;
    while (sqlite3_step(tags) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(tags, 0));
    sqlite3_finalize(tags);
    for (auto tagId : ids)
        if (RawInt("SELECT ideas_tags.tag_id FROM ideas_tags WHERE ideas_tags.tag_id = ?;", {}, {tagId}) < 0)
            RawExec("DELETE FROM tags WHERE id = ?;", {tagId});
    RawExec("COMMIT;");
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

/** Times f (the library) as the iteration time and g (the reference) beside it, the library first in every
    second iteration and the reference first in the others, so neither always finds the caches the other left. */
template <typename Library, typename Reference> void Compare(benchmark::State& state, Library&& f, Reference&& g)
{
    double ours = 0.0, reference = 0.0;
    bool libraryFirst = false;
    for (auto _ : state)
    {
        // Flipped before its first use, so the first iteration runs the library first.
        libraryFirst = !libraryFirst;
        double reference0 = 0.0;
        if (!libraryFirst)
        {
            const auto r0 = Clock::now();
            g();
            reference0 = Seconds(Clock::now() - r0);
        }
        const auto t0 = Clock::now();
        f();
        const double library = Seconds(Clock::now() - t0);
        if (libraryFirst)
        {
            const auto r0 = Clock::now();
            g();
            reference0 = Seconds(Clock::now() - r0);
        }
        ours += library;
        reference += reference0;
        // Only the library's time is reported as the iteration's, which is why the benchmarks
        // built on this function are registered with UseManualTime.
        state.SetIterationTime(library);
    }
    // This counter is a mean per iteration, while the ratio below divides the two sums and so
    // gives long iterations more weight: 3 ms and 5 ms against 2 ms and 2 ms give 8 / 4 = 2.
    state.counters["reference_ms"] = benchmark::Counter(reference * 1000.0 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = reference > 0.0 ? ours / reference : 0.0;
}

// Both sides get the same sort order, the library as a number and the reference as the clause
// OrderClause makes from it.
void BM_GetIdeas(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const std::string sql = std::string(kSelect) + OrderClause(order) + ";";
    Compare(
        state,
        [&]
        {
            // A new vector each time: its growth and its release fall into the measured time, as
            // they do for the local vector in RawSelect.
            std::vector<nr::IdeaInfo> out;
            (void)gFixture->library->GetIdeas(out, order, "");
            benchmark::DoNotOptimize(out.size());
        },
        [&] { benchmark::DoNotOptimize(RawSelect(sql, {}, true)); });
}

// Calls the store directly and not through the library, so the reference leaves out the file
// flags.
void BM_SelectAllIdeas(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const std::string sql = std::string(kSelect) + OrderClause(order) + ";";
    Compare(
        state,
        [&]
        {
            std::vector<nr::IdeaInfo> out;
            (void)gFixture->store->SelectAllIdeas(out, order, "");
            benchmark::DoNotOptimize(out.size());
        },
        [&] { benchmark::DoNotOptimize(RawSelect(sql, {})); });
}

void BM_TagFilter(benchmark::State& state)
{
    // The condition is tested row by row, so a record carries only the tags that matched and not
    // the idea's full set.
    const std::string sql = std::string(kSelect) + " WHERE tags.name LIKE ?;";
    Compare(
        state,
        [&]
        {
            std::vector<nr::IdeaInfo> out;
            (void)gFixture->store->SearchIdeasByTag("tag7", out);
            benchmark::DoNotOptimize(out.size());
        },
        [&] { benchmark::DoNotOptimize(RawSelect(sql, {"%tag7%"})); });
}

void BM_Search(benchmark::State& state)
{
    // An idea found by its name keeps all its tag rows, since the name test holds for each of
    // them. No generated tag contains "storm", so the names decide: with two draws from 16 words,
    // 1 - (15/16)² or about 12 % match, some 1,200 of 10,000.
    const std::string sql =
        std::string(kSelect) + " WHERE tags.name LIKE ? OR ideas.name LIKE ?" + OrderClause(1) + ";";
    Compare(
        state,
        [&]
        {
            std::vector<nr::IdeaInfo> out;
            (void)gFixture->library->GetIdeas(out, nr::kSortOrder_NameAscending, "storm");
            benchmark::DoNotOptimize(out.size());
        },
        [&] {
            benchmark::DoNotOptimize(RawSelect(sql, {"%storm%", "%storm%"}, true));
        });
}

void BM_AddOrUpdate(benchmark::State& state)
{
    std::mt19937 rng(99);
    int k = 0;
    Compare(
        state,
        [&]
        {
            nr::IdeaInfo i = gFixture->ideas[static_cast<std::size_t>(k % kIdeas)];
            i.times_saved += 1;
            // The new tags make both sides rewrite links and look for unused tags. The two draws
            // may be equal and then leave one tag.
            i.tags = {"tag" + std::to_string(rng() % kTags), "tag" + std::to_string(rng() % kTags)};
            (void)gFixture->library->AddOrUpdate(i);
        },
        [&]
        {
            // The offset of half the library keeps the two sides on different rows: with k at 0
            // and 10,000 ideas the library writes idea 0 and the reference idea 5000.
            nr::IdeaInfo i = gFixture->ideas[static_cast<std::size_t>((k + kIdeas / 2) % kIdeas)];
            i.times_saved += 1;
            i.tags = {"tag" + std::to_string(rng() % kTags), "tag" + std::to_string(rng() % kTags)};
            RawAddOrUpdate(i);
            ++k;
        });
}

/** The idea metadata JSON of a record, doubles written so they read back exactly. */
std::string JsonOf(const nr::IdeaInfo& i)
{
    juce::DynamicObject::Ptr o(new juce::DynamicObject());
    o->setProperty("UUID", juce::String(i.uuid));
    o->setProperty("Name", juce::String::fromUTF8(i.name.c_str()));
    o->setProperty("FileName", juce::String(i.filename));
    o->setProperty("Notes", juce::String::fromUTF8(i.notes.c_str()));
    o->setProperty("Color", i.color);
    o->setProperty("NumTracks", static_cast<int>(i.track_count));
    o->setProperty("TimeSigTop", i.time_sig_top);
    o->setProperty("TimeSigBottom", i.time_sig_bottom);
    o->setProperty("ModificationTimeMs", static_cast<juce::int64>(i.mod_time));
    o->setProperty("CreationTimeMs", static_cast<juce::int64>(i.creation_time));
    o->setProperty("TimesSaved", i.times_saved);
    o->setProperty("IconFileName", juce::String(i.icon));
    juce::Array<juce::var> tags;
    for (const auto& t : i.tags)
        tags.add(juce::String(t));
    o->setProperty("Tags", tags);
    std::string text = juce::JSON::toString(juce::var(o.get()), true).toStdString();
    char numbers[128];
    // Seventeen significant digits are enough to restore any finite double: 120.1 is written as
    // 120.09999999999999 and reads back as the same value. The numbers are added by hand after the
    // closing brace is cut off, so the text must end with that brace, and the format supplies a
    // new one.
    std::snprintf(numbers, sizeof numbers, ",\"Duration\":%.17g,\"Tempo\":%.17g}", i.duration, i.tempo);
    text.pop_back(); // the closing brace
    return text + numbers;
}

// Each iteration lists the rows present now, adds 10,000 that the list lacks, times the
// reconciliation alone, and checks that the row count is back where it was. The next iteration
// thus starts from a table of the same size.
void BM_Reconcile(benchmark::State& state)
{
    constexpr int kStale = 10000;
    std::mt19937 rng(5);
    int batch = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Read from the store and not taken from Fixture::ideas, because BM_AddOrUpdate may have
        // changed rows since; the texts have to describe what is stored.
        std::vector<nr::IdeaInfo> rows;
        (void)gFixture->store->SelectAllIdeas(rows, 0, "");
        std::set<std::string> texts;
        for (const auto& row : rows)
            texts.insert(JsonOf(row));
        std::vector<nr::IdeaInfo> stale;
        for (int n = 0; n < kStale; ++n)
        {
            auto idea = MakeIdea(n, rng);
            // The x is not a hex digit, so these never equal a uuid from MakeIdea. It also
            // separates the two numbers: batch 1 with n 12 gives 5a1e1x12, and batch 11 with n 2
            // gives 5a1e11x2.
            idea.uuid = "5a1e" + std::to_string(batch) + "x" + std::to_string(n);
            idea.filename = idea.uuid + ".nr";
            stale.push_back(std::move(idea));
        }
        ++batch;
        if (gFixture->store->InsertIdeas(stale) != 0)
        {
            state.SkipWithError("the stale rows could not be written");
            break;
        }
        state.ResumeTiming();
        const auto t0 = Clock::now();
        (void)gFixture->library->ReconcileWithJsonList(texts);
        state.SetIterationTime(Seconds(Clock::now() - t0));
        state.PauseTiming();
        std::vector<nr::IdeaInfo> after;
        (void)gFixture->store->SelectAllIdeas(after, 0, "");
        // Compares counts only, so it catches rows left over as well as too many deleted, but not
        // a wrong row deleted in place of a stale one.
        if (after.size() != rows.size())
            state.SkipWithError("the stale rows were not all deleted");
        state.ResumeTiming();
    }
}

// Runs every order OrderClause knows; the two below stand for name ascending and modification time
// descending.
BENCHMARK(BM_GetIdeas)->DenseRange(1, 10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAllIdeas)->Arg(1)->Arg(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagFilter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddOrUpdate)->UseManualTime()->Unit(benchmark::kMillisecond);
// The count is fixed because each iteration needs a long untimed preparation, which a run aimed at
// a minimum time would repeat as often as it saw fit.
BENCHMARK(BM_Reconcile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // A private HOME: the library's folder lookups (ideas root, cache) must not touch the user's files.
    char pattern[] = "/tmp/norvane-bench-XXXXXX";
    // mkdtemp writes the name into pattern and returns that same buffer, so pattern must last
    // until the folder is removed at the end.
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    // Has to come before the first use of nr::Config() and of the library, which look up their
    // folders.
    setenv("HOME", home, 1);
    if (const char* count = std::getenv("NR_BENCH_IDEAS"); count != nullptr && std::atoi(count) > 0)
        kIdeas = std::atoi(count);

    Fixture fixture;
    gFixture = &fixture;
    fixture.folder = juce::File(home);
    fixture.path = fixture.folder.getChildFile("norvane.db").getFullPathName().toStdString();
    auto store = std::make_unique<NRDatabase::CIdeaDatabase>(fixture.path);
    // The address is kept before release() hands the object to the library. It is valid only until
    // library.reset() below.
    fixture.store = store.get();
    fixture.library = std::make_unique<nr::IdeaDatabase>(nr::IdeaDatabase::StorePtr(store.release()));

    std::mt19937 rng(2024);
    for (int n = 0; n < kIdeas; ++n)
        fixture.ideas.push_back(MakeIdea(n, rng));
    const auto t0 = Clock::now();
    if (fixture.store->InsertIdeas(fixture.ideas) != 0)
        return 3;
    std::printf("library of %d ideas written in %.2f s\n", kIdeas, Seconds(Clock::now() - t0));

    // Documents on disk for every second idea, cloud-state files for every third.
    auto* config = &nr::Config();
    fixture.ideasRoot = config->GetIdeasRoot();
    fixture.cacheFolder = config->GetIdeasCacheFolder();
    const juce::File root(juce::String::fromUTF8(fixture.ideasRoot.c_str()));
    const juce::File cache(juce::String::fromUTF8(fixture.cacheFolder.c_str()));
    (void)cache.createDirectory();
    // Documents and cloud states overlap in a pattern of six: idea 0 has both, 2 and 4 a document,
    // 3 a cloud state, 1 and 5 neither. Of 10,000 ideas 5,000 have a document and 3,334 a cloud
    // state. The paths must match those RawFileFlags builds; the contents do not matter to it.
    for (int n = 0; n < kIdeas; ++n)
    {
        const auto& idea = fixture.ideas[static_cast<std::size_t>(n)];
        if (n % 2 == 0)
        {
            const juce::File folder = root.getChildFile(juce::String(idea.uuid));
            (void)folder.createDirectory();
            (void)folder.getChildFile(juce::String(idea.filename)).replaceWithText("x");
        }
        if (n % 3 == 0)
            (void)cache.getChildFile(juce::String(idea.uuid) + "_cloud.json").replaceWithText("{}");
    }
    // Opened after the store has created the file. Without SQLITE_OPEN_CREATE a wrong path is an
    // error and not a new empty database.
    sqlite3_open_v2(fixture.path.c_str(), &fixture.raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Both connections are closed before the folder with the database is removed. The error_code
    // overload keeps a failed removal from throwing.
    sqlite3_close(fixture.raw);
    fixture.library.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
