// The idea space's rows without a window: which rows a library change or a query's result adds, moves,
// removes or updates. No component is made here.
#include "LibraryTestSupport.h"

#include "gui/library/IdeaSpaceRows.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace
{

using nr::IdeaInfo;
using nr::IdeaRowChange;
using Arrival = IdeaSpaceRows::Arrival;

/** A record whose UUID is number n (so equal keys have a known order), modified at the given time. */
IdeaInfo Idea(const std::string& name, std::int64_t modified, int n)
{
    IdeaInfo info = nr::test::MakeIdea(name, 0x0000ff, modified);
    info.uuid = juce::String::toHexString(n).paddedLeft('0', 32).toStdString();
    info.filename = info.uuid + ".nr";
    return info;
}

IdeaRowChange Written(const IdeaInfo& info)
{
    IdeaRowChange change;
    change.uuid = info.uuid;
    change.record = info;
    return change;
}

IdeaRowChange Removed(const std::string& uuid)
{
    IdeaRowChange change;
    change.uuid = uuid;
    change.removed = true;
    return change;
}

std::vector<std::string> Names(const IdeaSpaceRows& rows)
{
    std::vector<std::string> names;
    for (const auto& info : rows.GetIdeas())
        names.push_back(info.name);
    return names;
}

/** Every listed row is found by its UUID, at its place. */
void ExpectIndexed(const IdeaSpaceRows& rows, const std::string& what)
{
    for (int i = 0; i < rows.Count(); ++i)
    {
        const std::string uuid(rows.Info(i).uuid);
        ASSERT_NE(rows.FindRow(uuid), nullptr) << what << ": " << rows.Info(i).name;
        EXPECT_EQ(rows.IndexOf(uuid), i) << what << ": " << rows.Info(i).name;
    }
}

/** The memory library, which also reads the first rows of its list (kept in the order a query asks for). */
class FirstRowsLibrary : public nr::test::MemoryLibrary
{
public:
    nr::Result GetFirstIdeas(std::vector<IdeaInfo>& out, nr::SortOrder, const std::string&, std::size_t count) override
    {
        ++firstReads;
        if (firstResult != nr::kResult_Success)
            return firstResult;
        out.insert(out.end(), ideas.begin(), ideas.begin() + static_cast<long>(std::min(count, ideas.size())));
        return nr::kResult_Success;
    }
    nr::Result firstResult = nr::kResult_Success;
    int firstReads = 0;
};

/** What a query handed on when run here, on the test's thread. */
struct Ran
{
    std::shared_ptr<IdeaSpaceRows::Listing> first;
    std::shared_ptr<IdeaSpaceRows::Listing> whole;
    bool same = false;
    bool done = false;
};

Ran RunHere(const IdeaSpaceRows::Query& query, bool stopped = false)
{
    Ran ran;
    IdeaSpaceRows::RunQuery(
        query, [stopped] { return stopped; }, [&](std::shared_ptr<IdeaSpaceRows::Listing> l) { ran.first = l; },
        [&](std::shared_ptr<IdeaSpaceRows::Listing> l, bool same)
        {
            ran.whole = l;
            ran.same = same;
            ran.done = true;
        });
    return ran;
}

/** Five fruits, newest first under sort code 2: apple 50, banana 40, cherry 30, date 20, elder 10. */
std::vector<IdeaInfo> Fruits()
{
    return {Idea("apple", 50, 1), Idea("banana", 40, 2), Idea("cherry", 30, 3), Idea("date", 20, 4),
            Idea("elder", 10, 5)};
}

// The index by UUID against a plain map, over puts (new and replacing) and erases (present and absent) in a random
// mix: removals inside runs of neighbouring entries, and runs that wrap around the table's end, must leave every
// entry reachable and nothing removed findable.
TEST(IdeaSpaceRowsTest, TheIndexFindsEveryRowPutAndNoRowErasedThroughAnyMixOfChanges)
{
    std::vector<IdeaInfo> records;
    for (int n = 0; n < 300; ++n)
        records.push_back(Idea("idea", 0, n));
    nr::IdeaList listed;
    listed.Append(records);
    std::deque<IdeaSpaceRows::Row> rows; // two rows per UUID: a put may replace either with the other
    for (const auto& record : listed.ideas)
        for (int copy = 0; copy < 2; ++copy)
            rows.emplace_back(record, copy, true);

    // A few UUIDs keep the table at its smallest, where runs often wrap around its end; many make it grow.
    for (const std::size_t uuids : {std::size_t(8), records.size()})
    {
        IdeaSpaceRows::RowIndex index;
        std::map<std::string, const IdeaSpaceRows::Row*> expected;
        std::mt19937 random(5);
        for (int step = 0; step < 6000; ++step)
        {
            const std::size_t n = random() % uuids;
            const std::string& uuid = records[n].uuid;
            if (random() % 3 != 0)
            {
                const auto* row = &rows[2 * n + random() % 2];
                index.Put(row);
                expected[uuid] = row;
            }
            else
            {
                index.Erase(uuid);
                expected.erase(uuid);
            }
            if (uuids > 8 && step % 50 != 0)
                continue;
            ASSERT_EQ(index.Size(), expected.size()) << uuids << " UUIDs, step " << step;
            for (std::size_t m = 0; m < uuids; ++m)
            {
                const auto found = expected.find(records[m].uuid);
                ASSERT_EQ(index.Find(records[m].uuid), found != expected.end() ? found->second : nullptr)
                    << uuids << " UUIDs, step " << step << ", " << records[m].uuid;
            }
        }
    }
    IdeaSpaceRows::RowIndex empty;
    EXPECT_EQ(empty.Find(records[0].uuid), nullptr);
    empty.Erase(records[0].uuid);
    EXPECT_EQ(empty.Size(), 0u);
}

TEST(IdeaSpaceRowsTest, EachChangedRowGoesWhereItsNewStateSorts)
{
    const auto base = Fruits();
    const auto with = [&](int i, const std::function<void(IdeaInfo&)>& edit)
    {
        IdeaInfo info = base[static_cast<std::size_t>(i)];
        edit(info);
        return Written(info);
    };
    const struct
    {
        const char* what;
        std::vector<IdeaRowChange> changes;
        std::vector<std::string> order;
        bool relayout;
        std::size_t inPlace;
    } cases[] = {
        {"notes only: updated where it is",
         {with(2, [](IdeaInfo& i) { i.notes = "new notes"; })},
         {"apple", "banana", "cherry", "date", "elder"},
         false,
         1},
        {"saved again: first",
         {with(2, [](IdeaInfo& i) { i.mod_time = 60; })},
         {"cherry", "apple", "banana", "date", "elder"},
         true,
         0},
        {"older than every other: last",
         {with(0, [](IdeaInfo& i) { i.mod_time = 5; })},
         {"banana", "cherry", "date", "elder", "apple"},
         true,
         0},
        {"removed", {Removed(base[2].uuid)}, {"apple", "banana", "date", "elder"}, true, 0},
        {"new", {Written(Idea("fig", 35, 6))}, {"apple", "banana", "fig", "cherry", "date", "elder"}, true, 0},
        {"new with an equal time: by UUID",
         {Written(Idea("grape", 30, 0))},
         {"apple", "banana", "grape", "cherry", "date", "elder"},
         true,
         0},
        {"renamed in its place: another width",
         {with(2, [](IdeaInfo& i) { i.name = "cherry pie"; })},
         {"apple", "banana", "cherry pie", "date", "elder"},
         true,
         0},
        {"written unchanged", {Written(base[2])}, {"apple", "banana", "cherry", "date", "elder"}, false, 0},
        {"an unknown row removed",
         {Removed(Idea("x", 0, 99).uuid)},
         {"apple", "banana", "cherry", "date", "elder"},
         false,
         0},
        {"the last word on a row counts",
         {with(2, [](IdeaInfo& i) { i.mod_time = 60; }), with(2, [](IdeaInfo& i) { i.mod_time = 15; })},
         {"apple", "banana", "date", "cherry", "elder"},
         true,
         0},
        {"a record naming another row is not listed",
         {[&]
          {
              IdeaRowChange change = Written(Idea("fig", 35, 6));
              change.uuid = base[2].uuid;
              return change;
          }()},
         {"apple", "banana", "date", "elder"},
         true,
         0},
    };
    for (const auto& c : cases)
    {
        IdeaSpaceRows rows(2);
        rows.SetIdeas(base);
        nr::test::MemoryLibrary library;
        const auto changes = rows.ApplyRowChanges(c.changes, &library);
        EXPECT_EQ(Names(rows), c.order) << c.what;
        EXPECT_EQ(changes.relayout, c.relayout) << c.what;
        EXPECT_EQ(changes.inPlace.size(), c.inPlace) << c.what;
        EXPECT_FALSE(changes.query) << c.what;
        ExpectIndexed(rows, c.what);
    }
}

TEST(IdeaSpaceRowsTest, TheListsSearchFiltersChangedRowsAsAQueryWould)
{
    nr::test::MemoryLibrary library; // lists names containing the text, ASCII case ignored
    IdeaSpaceRows rows(5);
    rows.SetSearchText("an");
    rows.SetIdeas({Idea("banana", 1, 1), Idea("mango", 2, 2)});
    IdeaInfo banana = Idea("banana", 1, 1), kiwi = Idea("kiwi", 3, 3);
    banana.name = "berry";
    kiwi.name = "Kiwano";
    const auto changes = rows.ApplyRowChanges({Written(banana), Written(kiwi)}, &library);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"Kiwano", "mango"}));
    EXPECT_TRUE(changes.relayout);
    // Without a library to ask, a search lists no changed row.
    EXPECT_TRUE(rows.ApplyRowChanges({Written(Idea("banana", 1, 1))}, nullptr).inPlace.empty());
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"Kiwano", "mango"}));
}

TEST(IdeaSpaceRowsTest, ManyRowsChangedAtOnceGiveTheListAFreshQueryGives)
{
    // 50 rows; one change of 37: ten removed, fifteen made the oldest, twelve new between the others.
    std::vector<IdeaInfo> ideas;
    for (int i = 0; i < 50; ++i)
        ideas.push_back(Idea("r" + std::to_string(100 + i), 1000 + 10 * i, i + 1));
    std::vector<IdeaRowChange> changes;
    std::vector<IdeaInfo> now;
    for (int i = 0; i < 50; ++i)
    {
        IdeaInfo info = ideas[static_cast<std::size_t>(i)];
        if (i < 10)
        {
            changes.push_back(Removed(info.uuid));
            continue;
        }
        if (i < 25)
        {
            info.mod_time = 100 + i;
            changes.push_back(Written(info));
        }
        now.push_back(info);
    }
    for (int i = 0; i < 12; ++i)
    {
        now.push_back(Idea("new " + std::to_string(i), 1005 + 40 * i, 100 + i));
        changes.push_back(Written(now.back()));
    }
    ASSERT_GT(changes.size(), 32u);

    nr::test::MemoryLibrary library;
    IdeaSpaceRows atOnce(2), oneByOne(2), fresh(2);
    atOnce.SetIdeas(ideas);
    oneByOne.SetIdeas(ideas);
    fresh.SetIdeas(now);
    EXPECT_TRUE(atOnce.ApplyRowChanges(changes, &library).relayout);
    for (const auto& change : changes)
        (void)oneByOne.ApplyRowChanges({change}, &library);
    EXPECT_EQ(Names(atOnce), Names(fresh));
    EXPECT_EQ(Names(oneByOne), Names(fresh));
    ASSERT_EQ(atOnce.Count(), 52);
    // Newest first: r149 (1490) .. r145 (1450), then new 11 (1445); the fifteen moved ones last, r110 (110) at
    // the end.
    EXPECT_EQ(atOnce.Info(0).name, "r149");
    EXPECT_EQ(atOnce.Info(5).name, "new 11");
    EXPECT_EQ(atOnce.Info(51).name, "r110");
    ExpectIndexed(atOnce, "at once");
}

TEST(IdeaSpaceRowsTest, ANewOrderShowsItsFirstRowsUntilTheWholeListExtendsThem)
{
    FirstRowsLibrary library;
    for (int i = 0; i < 10; ++i)
        library.ideas.push_back(Idea("r" + std::to_string(i), 100 - i, i + 1)); // newest first
    IdeaSpaceRows rows(2);
    const auto query = rows.BeginQuery(library, 4);
    EXPECT_EQ(query.firstRows, 4u);
    const Ran ran = RunHere(query);
    ASSERT_NE(ran.first, nullptr);
    ASSERT_NE(ran.whole, nullptr);
    EXPECT_EQ(ran.whole->rows->size(), 10u);
    ASSERT_TRUE(rows.TakeFirstRows(query.number, *ran.first, &library));
    EXPECT_TRUE(rows.HoldsFirstRowsOnly());
    EXPECT_TRUE(rows.IsQuerying());
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));

    // Changes meanwhile: a new row past the first rows waits for the whole list; a new first row comes in at
    // once; the last of the first rows cannot tell whether an unread row now comes before it.
    IdeaInfo lastShown = library.ideas[3];
    lastShown.notes = "changed";
    const std::vector<IdeaRowChange> meanwhile{Written(Idea("old", 1, 50)), Written(Idea("newest", 200, 51)),
                                               Written(lastShown)};
    const auto changes = rows.ApplyRowChanges(meanwhile, &library);
    EXPECT_TRUE(changes.relayout);
    EXPECT_TRUE(changes.inPlace.empty());
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"newest", "r0", "r1", "r2"}));

    // The whole list (read before those changes) gets them too, and the rows shown are its head.
    std::vector<IdeaSpaceRows::RowPtr> inPlace;
    EXPECT_EQ(rows.TakeQueryResult(query.number, ran.whole.get(), ran.same, &library, inPlace), Arrival::Extends);
    EXPECT_FALSE(rows.HoldsFirstRowsOnly());
    EXPECT_FALSE(rows.IsQuerying());
    ASSERT_EQ(rows.Count(), 12);
    EXPECT_EQ(rows.Info(0).name, "newest");
    EXPECT_EQ(rows.Info(4).notes, "changed");
    EXPECT_EQ(rows.Info(11).name, "old");
    ExpectIndexed(rows, "whole list");

    // Fewer rows than asked for are the whole list at once.
    library.ideas.resize(3);
    IdeaSpaceRows few(5);
    const Ran fewRan = RunHere(few.BeginQuery(library, 4));
    EXPECT_EQ(fewRan.first, nullptr);
    ASSERT_NE(fewRan.whole, nullptr);
    EXPECT_EQ(fewRan.whole->rows->size(), 3u);

    // The same order and search again reads no first rows (its result may equal the list), nor does the
    // colour order (the library cannot read it); a library that cannot read a first part gives the whole list.
    EXPECT_EQ(rows.BeginQuery(library, 4).firstRows, 0u);
    rows.SetSortCode(7);
    EXPECT_EQ(rows.BeginQuery(library, 4).firstRows, 0u);
    rows.SetSortCode(5);
    library.firstResult = nr::kResult_NotImpl;
    const auto byName = rows.BeginQuery(library, 4);
    EXPECT_EQ(byName.firstRows, 4u);
    const Ran whole = RunHere(byName);
    EXPECT_EQ(whole.first, nullptr);
    ASSERT_NE(whole.whole, nullptr);
    EXPECT_EQ(rows.TakeQueryResult(byName.number, whole.whole.get(), whole.same, &library, inPlace), Arrival::Replaces);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"r0", "r1", "r2"}));
    // A first read that fails is the query's failure.
    library.firstResult = nr::kResult_Error;
    rows.SetSortCode(6);
    const Ran failed = RunHere(rows.BeginQuery(library, 4));
    EXPECT_TRUE(failed.done);
    EXPECT_EQ(failed.whole, nullptr);
}

TEST(IdeaSpaceRowsTest, AQueryResultGetsTheChangesMadeMeanwhileAndALaterQueryReplacesIt)
{
    nr::test::MemoryLibrary library;
    library.ideas = Fruits();
    IdeaSpaceRows rows(2);

    // Before the first list, a change asks for a query, once.
    EXPECT_TRUE(rows.ApplyRowChanges({Written(Idea("fig", 35, 6))}, &library).query);
    const auto first = rows.BeginQuery(library, 64);
    EXPECT_FALSE(rows.ApplyRowChanges({Written(Idea("fig", 35, 6))}, &library).query) << "one is on its way";
    const Ran ran = RunHere(first);
    ASSERT_TRUE(ran.done);
    std::vector<IdeaSpaceRows::RowPtr> inPlace;
    EXPECT_EQ(rows.TakeQueryResult(first.number, ran.whole.get(), ran.same, &library, inPlace), Arrival::Replaces);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"apple", "banana", "fig", "cherry", "date", "elder"}))
        << "the change the query did not read reaches its result";

    // The same list again changes nothing.
    library.ideas.push_back(Idea("fig", 35, 6));
    const auto again = rows.BeginQuery(library, 64);
    const Ran same = RunHere(again);
    EXPECT_TRUE(same.same);
    EXPECT_EQ(rows.TakeQueryResult(again.number, same.whole.get(), same.same, &library, inPlace), Arrival::Same);

    // A later query replaces an earlier one: the earlier one hands nothing on, and its result is dropped.
    const auto older = rows.BeginQuery(library, 64);
    const auto newer = rows.BeginQuery(library, 64);
    EXPECT_FALSE(RunHere(older).done);
    auto stale = IdeaSpaceRows::MakeListing({Idea("stale", 1, 77)}, 2, "");
    EXPECT_EQ(rows.TakeQueryResult(older.number, stale.get(), false, &library, inPlace), Arrival::Stale);
    EXPECT_EQ(rows.Count(), 6);
    EXPECT_FALSE(RunHere(newer, true).done) << "a stopped job hands nothing on";

    // A library that cannot be read leaves the list.
    library.failQueries = true;
    const auto failing = rows.BeginQuery(library, 64);
    const Ran failed = RunHere(failing);
    ASSERT_TRUE(failed.done);
    EXPECT_EQ(failed.whole, nullptr);
    EXPECT_EQ(rows.TakeQueryResult(failing.number, nullptr, false, &library, inPlace), Arrival::Failed);
    EXPECT_FALSE(rows.IsQuerying());
    EXPECT_EQ(rows.Count(), 6);
}

TEST(IdeaSpaceRowsTest, ChangesFromAnyThreadWaitForOneDrain)
{
    nr::test::MemoryLibrary library;
    IdeaSpaceRows rows(2);
    rows.SetIdeas(Fruits());

    const std::vector<IdeaRowChange> one{Written(Idea("fig", 35, 6))}, two{Removed(Idea("x", 0, 1).uuid)};
    EXPECT_TRUE(rows.Enqueue(&one)) << "the first change asks for a drain";
    bool second = true;
    std::thread([&] { second = rows.Enqueue(&two); }).join();
    EXPECT_FALSE(second) << "the drain asked for takes it too";
    EXPECT_EQ(rows.Count(), 5) << "nothing applied before the drain";
    const auto drained = rows.DrainChanges(&library);
    EXPECT_TRUE(drained.relayout);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"banana", "fig", "cherry", "date", "elder"}));

    // After a drain the next change asks again; a change of everything asks for a query.
    EXPECT_TRUE(rows.Enqueue(&one));
    EXPECT_FALSE(rows.Enqueue(nullptr));
    EXPECT_TRUE(rows.DrainChanges(&library).query);
}

TEST(IdeaSpaceRowsTest, SyncMarksAndFileFlagsKeepEveryRowInItsPlace)
{
    IdeaSpaceRows rows(5);
    rows.SetIdeas(Fruits());
    const std::string cherry = Idea("cherry", 30, 3).uuid;

    rows.MarkSyncing(cherry);
    rows.MarkSyncing(cherry);
    EXPECT_TRUE(rows.UnmarkSyncing(cherry));
    EXPECT_TRUE(rows.IsSyncing(cherry)) << "one mark is left";
    EXPECT_TRUE(rows.UnmarkSyncing(cherry));
    EXPECT_FALSE(rows.UnmarkSyncing(cherry));
    rows.MarkAllSyncing();
    EXPECT_EQ(rows.GetSyncingList().size(), 5u);
    rows.ClearSyncing();
    EXPECT_FALSE(rows.IsSyncing(cherry));

    rows.SetFileFlags(cherry, false, true);
    nr::IdeaInfo now = rows.FindRow(cherry)->info.ToInfo();
    EXPECT_FALSE(now.is_local);
    EXPECT_TRUE(now.has_cloud_state);
    EXPECT_EQ(rows.IndexOf(cherry), 2);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"apple", "banana", "cherry", "date", "elder"}));
    ExpectIndexed(rows, "flags");
}

} // namespace
