/*
 * Runs the idea library against a real SQLite file in a temporary folder and checks what callers
 * rely on: stored rows, result codes, file flags, search, sort order and who is notified. Most
 * tests build on the Library fixture, which opens a store and registers a counting listener; they
 * write through the library and read back. Where the file must change or fill up behind the
 * library's back, a second store or a RawDb is opened on it. The folders named by Config lie
 * outside the fixture, so tests that put documents there remove them again.
 */
#include "database/IdeaDatabase.h"

#include "DatabaseTestSupport.h"
#include "ListenerWalkCheck.h"

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace nr::test
{
namespace
{

/** Counts its calls and records the order in which listeners were told. */
struct CountingListener : IDatabaseController::Listener
{
    explicit CountingListener(std::vector<int>* log = nullptr, int tag = 0) : order(log), id(tag) {}
    void IdeaDatabaseChanged() override
    {
        ++calls;
        if (order != nullptr)
            order->push_back(id);
        // Runs after the call has been counted and logged, so a listener that removes itself in
        // here still appears in the order.
        if (onCall)
            onCall();
    }
    int calls = 0;
    std::vector<int>* order;
    int id;
    std::function<void()> onCall;
};

// Writes a record in the keys that reconciliation reads. The row id and the two file flags are
// left out, as they do not travel with the record. Equal records give equal text, which lets a
// test find an entry again in a set of texts.
std::string ToJson(const IdeaInfo& i)
{
    // Reference counted: the juce::var made from it at the end takes hold of it and frees it, so
    // there is no delete here.
    auto* o = new juce::DynamicObject();
    o->setProperty("UUID", juce::String::fromUTF8(i.uuid.c_str()));
    o->setProperty("Revision", 3);
    o->setProperty("ModificationTimeMs", juce::int64(i.mod_time));
    o->setProperty("CreationTimeMs", juce::int64(i.creation_time));
    o->setProperty("Name", juce::String::fromUTF8(i.name.c_str()));
    o->setProperty("FileName", juce::String::fromUTF8(i.filename.c_str()));
    o->setProperty("Notes", juce::String::fromUTF8(i.notes.c_str()));
    o->setProperty("Color", i.color);
    o->setProperty("NumTracks", static_cast<int>(i.track_count));
    o->setProperty("Duration", i.duration);
    o->setProperty("Tempo", i.tempo);
    o->setProperty("TimeSigTop", i.time_sig_top);
    o->setProperty("TimeSigBottom", i.time_sig_bottom);
    o->setProperty("IconFileName", juce::String::fromUTF8(i.icon.c_str()));
    o->setProperty("TimesSaved", i.times_saved);
    juce::Array<juce::var> tags;
    for (const auto& t : i.tags)
        tags.add(juce::String::fromUTF8(t.c_str()));
    o->setProperty("Tags", tags);
    // Twenty decimal places let a double such as 12.3456789012345 come back exactly. With fewer,
    // an unchanged idea would look changed and the tests that expect no notification would fail.
    return juce::JSON::toString(juce::var(o), false, 20).toStdString();
}

// StoreFixture is a base and not a member so that its folder and path exist before the library
// member opens the file, and outlive it when the test ends.
class Library : public ::testing::Test, public StoreFixture
{
protected:
    // release gives up the unique_ptr's ownership, leaving StorePtr as the one owner of the store.
    // The listener is registered in the body, once both members have been built.
    Library() : library(IdeaDatabase::StorePtr(Open().release())) { library.AddListener(&listener); }
    // The listener is declared after the library and so is destroyed first; taking it out here
    // keeps the library from holding a pointer to a dead object.
    ~Library() override { library.RemoveListener(&listener); }

    // Uses EXPECT and not ASSERT because GoogleTest's ASSERT macros return without a value, which
    // a function with a result cannot do. After a failed read the caller gets whatever out holds.
    std::vector<IdeaInfo> All(SortOrder order = kSortOrder_NameAscending, const std::string& search = {})
    {
        std::vector<IdeaInfo> out;
        EXPECT_EQ(library.GetIdeas(out, order, search), kResult_Success);
        return out;
    }

    IdeaDatabase library;
    CountingListener listener;
};

TEST_F(Library, AddOrUpdateInsertsThenUpdatesInPlaceAndNotifiesEachTime)
{
    ASSERT_EQ(library.AddOrUpdate(MakeIdea("a", "First", {"x"}, 1)), kResult_Success);
    IdeaInfo stored;
    ASSERT_EQ(library.GetIdeaByUuid("a", stored), kResult_Success);

    IdeaInfo changed = MakeIdea("a", "Second", {"y", "z"}, 2);
    changed.id = 999; // ignored: the stored row keeps its id
    ASSERT_EQ(library.AddOrUpdate(changed), kResult_Success);
    IdeaInfo after;
    ASSERT_EQ(library.GetIdeaByUuid("a", after), kResult_Success);
    // This holds although changed.id is 999 and the row keeps its first id, so equality leaves the
    // id out. That is why the id gets a check of its own next.
    EXPECT_TRUE(after == changed);
    EXPECT_EQ(after.id, stored.id);
    EXPECT_EQ(listener.calls, 2);

    // A refused write (another idea's file name) does not notify.
    ASSERT_EQ(library.AddOrUpdate(MakeIdea("b", "B")), kResult_Success);
    IdeaInfo clash = MakeIdea("b", "B2");
    // The file name already belongs to idea a, so the update of b has to be refused as a whole:
    // the list at the end still shows the name B, not B2.
    clash.filename = "a.nr";
    EXPECT_EQ(library.AddOrUpdate(clash), kResult_Error);
    EXPECT_EQ(library.AddOrUpdate(MakeIdea("", "no uuid")), kResult_Param);
    // Two writes of a and the first write of b make three. Neither the clash nor the record
    // without a uuid adds a call.
    EXPECT_EQ(listener.calls, 3);
    EXPECT_EQ(Names(All()), (std::vector<std::string>{"B", "Second"}));
}

TEST_F(Library, AddIdeaWritesOnlyLocalIdeasAndPassesFailuresOn)
{
    // MakeIdea leaves is_local false, which is enough for AddIdea to turn the record away without
    // writing or notifying. AddOrUpdate has no such condition: other tests store the same kind of
    // record through it.
    IdeaInfo remote = MakeIdea("r", "Remote");
    EXPECT_EQ(library.AddIdea(remote), kResult_NotFound);
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(listener.calls, 0);
    remote.is_local = true;
    EXPECT_EQ(library.AddIdea(remote), kResult_Success);
    EXPECT_EQ(All().size(), 1u);

    // Here a store object exists but its calls fail. Reads, writes and reconciliation must all
    // pass the error on, so that a caller does not take the library for an empty one.
    IdeaDatabase unopened(IdeaDatabase::StorePtr(new NRDatabase::CIdeaDatabase("")));
    EXPECT_EQ(unopened.AddIdea(remote), kResult_Error);
    EXPECT_EQ(unopened.AddOrUpdate(remote), kResult_Error);
    std::vector<IdeaInfo> ideas;
    EXPECT_EQ(unopened.GetIdeas(ideas, 1, ""), kResult_Error);
    std::set<std::string> tags;
    EXPECT_EQ(unopened.GetAllTags(tags), kResult_Error);
    EXPECT_EQ(unopened.ReconcileWithJsonList({}), kResult_Error);

    // With no store at all AddIdea answers kResult_Interface, while AddOrUpdate and GetIdeas keep
    // to kResult_Error. A name counts as available, since there is nothing it could collide with.
    IdeaDatabase storeless(nullptr);
    EXPECT_EQ(storeless.AddIdea(remote), kResult_Interface);
    EXPECT_EQ(storeless.AddOrUpdate(remote), kResult_Error);
    EXPECT_EQ(storeless.GetIdeas(ideas, 1, ""), kResult_Error);
    EXPECT_TRUE(storeless.IsNameAvailable("anything"));
}

TEST_F(Library, RecordsFromJsonTakeTheirDefaultsPerCaller)
{
    // Leaves out most keys to bring the defaults to light. It also holds an empty tag, which is
    // dropped, and a duration given as text, which is read as the number 12.5.
    const juce::var sparse = juce::JSON::parse(R"({"UUID": "s", "Name": "Sparse", "Tags": ["b", "a", ""],
                                                  "Duration": "12.5", "Revision": 9, "TimesOpened": 4})");
    ASSERT_EQ(library.AddOrUpdateFromJson(sparse), kResult_Success);
    IdeaInfo s;
    ASSERT_EQ(library.GetIdeaByUuid("s", s), kResult_Success);
    EXPECT_EQ(s.tempo, 100.0);
    EXPECT_EQ(s.track_count, 4u);
    EXPECT_EQ(s.time_sig_top, 4);
    EXPECT_EQ(s.time_sig_bottom, 4);
    EXPECT_EQ(s.icon, "default.png");
    EXPECT_EQ(s.duration, 12.5);
    EXPECT_EQ(s.filename, "");
    EXPECT_EQ(s.tags, (std::set<std::string>{"a", "b"}));

    IdeaInfo r;
    // The same JSON read for reconciliation gets 0 for tempo and track count, where
    // AddOrUpdateFromJson gave 100 and 4. The icon's default is the same for both callers.
    ASSERT_TRUE(IdeaDatabase::RecordFromJson(sparse, IdeaDatabase::JsonDefaults::Reconcile, r));
    EXPECT_EQ(r.tempo, 0.0);
    EXPECT_EQ(r.track_count, 0u);
    EXPECT_EQ(r.icon, "default.png");

    // Numbers out of every field's range and numbers as text read as JUCE's conversions do, without overflow.
    const juce::var wild =
        juce::JSON::parse(R"({"UUID": "w", "FileName": "w.nr", "Color": 1e300, "NumTracks": "4294967297",
        "TimeSigTop": -1e19, "ModificationTimeMs": 1.5e19, "CreationTimeMs": "99999999999999999999999",
        "TimesSaved": 4294967298, "Duration": "-0.5"})");
    ASSERT_EQ(library.AddOrUpdateFromJson(wild), kResult_Success);
    IdeaInfo w;
    ASSERT_EQ(library.GetIdeaByUuid("w", w), kResult_Success);
    // Values beyond the field's range, such as 1e300 here and -1e19 or 1.5e19 below, read as 0.
    // Whole numbers that fit 64 bits keep their low 32: 4294967297 is 2^32 + 1 and gives 1,
    // 4294967298 gives 2.
    EXPECT_EQ(w.color, 0);
    EXPECT_EQ(w.track_count, 1u);
    EXPECT_EQ(w.time_sig_top, 0);
    EXPECT_EQ(w.mod_time, 0);
    EXPECT_EQ(w.times_saved, 2);
    EXPECT_EQ(w.duration, -0.5);
    // SQLite cannot keep a NaN (it becomes NULL): such a record is refused, not stored with a made-up value.
    EXPECT_EQ(library.AddOrUpdateFromJson(juce::JSON::parse(R"({"UUID": "nan", "Tempo": "nan"})")), kResult_Error);

    // An array, a string, an object without a uuid, one with an empty uuid and text that does not
    // parse are all parameter errors, told apart from the kResult_Error of a write that the store
    // refuses.
    for (const char* bad : {"[1, 2]", "\"text\"", "{}", R"({"UUID": ""})", "not json at all"})
        EXPECT_EQ(library.AddOrUpdateFromJson(juce::JSON::parse(bad)), kResult_Param) << bad;
    // Only the sparse and the wild record have rows; the refused ones left nothing behind.
    EXPECT_EQ(All().size(), 2u);
}

TEST_F(Library, ReconcileMirrorsTheListAndNotifiesOnlyOnChangeAfterTheFirstTime)
{
    IdeaInfo a = MakeIdea("a", "A", {"t1"}, 1);
    a.duration = 12.3456789012345; // more digits than any text rendering keeps
    a.tempo = 95.123456789;
    const IdeaInfo b = MakeIdea("b", "B", {}, 2);
    const IdeaInfo c = MakeIdea("c", "C", {"t3"}, 3);
    ASSERT_EQ(library.AddOrUpdate(a), kResult_Success);
    ASSERT_EQ(library.AddOrUpdate(b), kResult_Success);
    ASSERT_EQ(library.AddOrUpdate(c), kResult_Success);
    // The three inserts above were counted too; from here on the count is that of the
    // reconciliations alone.
    listener.calls = 0;

    const std::set<std::string> same{ToJson(a), ToJson(b), ToJson(c)};
    ASSERT_EQ(library.ReconcileWithJsonList(same), kResult_Success);
    EXPECT_EQ(listener.calls, 1); // the first reconciliation always tells
    ASSERT_EQ(library.ReconcileWithJsonList(same), kResult_Success);
    EXPECT_EQ(listener.calls, 1); // nothing changed, exact doubles included

    // Changes the name, the tag and every field derived from n, so the comparison with the stored
    // row below covers the whole record and not just its name.
    IdeaInfo a2 = MakeIdea("a", "A renamed", {"t9"}, 5);
    const IdeaInfo d = MakeIdea("d", "D", {"t4"}, 4);
    // Besides texts that name no idea: invalid UTF-8 and nesting deep enough to exhaust a recursive parser.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Four of these entries are to end up as rows: a, b, d and big. The list has nothing for c, so
    // its row must go. The unusable texts are passed over without failing the call, and none of
    // them may stop the entries beside it from being applied.
    const std::set<std::string> next{
        ToJson(a2), ToJson(b), ToJson(d), deep,
        "['\"', " + deep, // a single-quoted string must not hide what follows
        R"(['"', 99999999999999999999999])", R"({"UUID": "exp", "Tempo": 1e40600000000001})",
        // JSON all the same: a colour no field can hold reads as 0.
        R"({"UUID": "big", "Name": "Big", "Color": 123456789012345678901234567890})", "{\"UUID\": \"\xff\xfe\"}",
        "not json", "[1]", "{}", R"({"Name": "no uuid"})", R"({"UUID": "", "Name": "empty uuid"})"};
    ASSERT_EQ(library.ReconcileWithJsonList(next), kResult_Success);
    // One call for the whole reconciliation, although it updates a, deletes c and inserts d and
    // big.
    EXPECT_EQ(listener.calls, 2);
    const auto all = All();
    ASSERT_EQ(Names(all), (std::vector<std::string>{"A renamed", "B", "Big", "D"}));
    EXPECT_TRUE(all[0] == a2);
    EXPECT_EQ(all[2].color, 0);
    EXPECT_EQ(all[3].tags, (std::set<std::string>{"t4"}));
    std::set<std::string> tags;
    ASSERT_EQ(library.GetAllTags(tags), kResult_Success);
    // "t1" went with a's rewrite; "t3" stays until a later write collects it (deletes do not).
    EXPECT_EQ(tags, (std::set<std::string>{"t3", "t4", "t9"}));

    // An empty list is a valid answer meaning that there are no ideas, so every row is deleted.
    // This differs from a failed read of the library, where nothing may be deleted.
    ASSERT_EQ(library.ReconcileWithJsonList({}), kResult_Success);
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(listener.calls, 3);
}

TEST_F(Library, ReconcileReportsFailedWritesAndTellsOnlyWhatWasWritten)
{
    const IdeaInfo a = MakeIdea("a", "A", {}, 1);
    const IdeaInfo b = MakeIdea("b", "B", {}, 2);
    ASSERT_EQ(library.AddOrUpdate(a), kResult_Success);
    ASSERT_EQ(library.AddOrUpdate(b), kResult_Success);
    ASSERT_EQ(library.ReconcileWithJsonList({ToJson(a), ToJson(b)}), kResult_Success);
    listener.calls = 0;

    // Another connection makes every write of the library fail, as a read-only file would.
    RawDb raw(file);
    // RAISE(ABORT) undoes the statement that fired the trigger and hands an error to its caller.
    // There is one trigger for each kind of write, so that a single kind can be let through again
    // later.
    for (const char* change : {"INSERT", "UPDATE", "DELETE"})
        ASSERT_TRUE(raw.Exec(std::string("CREATE TRIGGER refuse_") + change + " BEFORE " + change +
                             " ON ideas BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
    // a is renamed, b is gone, c is new: three writes, all refused.
    const std::set<std::string> wanted{ToJson(MakeIdea("a", "A renamed", {}, 1)), ToJson(MakeIdea("c", "C", {}, 3))};
    // Only a failure is required here; which code it carries is left open.
    EXPECT_NE(library.ReconcileWithJsonList(wanted), kResult_Success);
    // A listener told now would read the library again and find it exactly as it was, so silence
    // is the right answer when no write succeeded.
    EXPECT_EQ(listener.calls, 0);
    EXPECT_EQ(Names(All()), (std::vector<std::string>{"A", "B"}));

    // Only the delete goes through: the failure is still reported, and the listeners hear of the delete.
    ASSERT_TRUE(raw.Exec("DROP TRIGGER refuse_DELETE;"));
    // The same list is used again because the refused changes are still outstanding. The rename of
    // a and the insert of c fail as before, while b can now be deleted, so a partial success has
    // to show both in the result and in the notification.
    EXPECT_NE(library.ReconcileWithJsonList(wanted), kResult_Success);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(Names(All()), (std::vector<std::string>{"A"}));
}

TEST_F(Library, ReconcileFillsMissingKeysWithItsOwnDefaults)
{
    // The library is empty, so this inserts the row from two keys and leaves the other fields to
    // the defaults.
    ASSERT_EQ(library.ReconcileWithJsonList({R"({"UUID": "m", "Name": "Min"})"}), kResult_Success);
    IdeaInfo m;
    ASSERT_EQ(library.GetIdeaByUuid("m", m), kResult_Success);
    EXPECT_EQ(m.tempo, 0.0);
    EXPECT_EQ(m.track_count, 0u);
    EXPECT_EQ(m.time_sig_top, 4);
    EXPECT_EQ(m.icon, "default.png");
    // Kept to show that the second run adds no call. The defaults must give the same record as the
    // stored row; if they differed, each reconciliation would rewrite the row and notify for
    // nothing.
    const int calls = listener.calls;
    ASSERT_EQ(library.ReconcileWithJsonList({R"({"UUID": "m", "Name": "Min"})"}), kResult_Success);
    EXPECT_EQ(listener.calls, calls);
}

/** The lines logged while fn runs. */
std::string LoggedWhile(const std::function<void()>& fn)
{
    TempFolder logs;
    const juce::File log = logs / "test.log";
    // Sends the log to a file in a folder of its own, so that the text returned holds only what fn
    // caused.
    SetLogFile(log.getFullPathName().toStdString(), "test");
    fn();
    // Logging is turned away from the file before it is read and before the temporary folder goes.
    SetLogFile({}, {});
    // Carriage returns are taken out so that a test can look for a plain line end on Windows too.
    return log.loadFileAsString().removeCharacters("\r").toStdString();
}

TEST_F(Library, AnEntryThatCannotBeWrittenIsSkippedAndNamedAndTheRestIsWritten)
{
    const IdeaInfo a = MakeIdea("a", "A", {"t"}, 1);
    const IdeaInfo b = MakeIdea("b", "B", {}, 2);
    const IdeaInfo c = MakeIdea("c", "C", {}, 3);
    for (const auto& idea : {a, b, c})
        ASSERT_EQ(library.AddOrUpdate(idea), kResult_Success);

    // Claims a.nr, which idea a keeps through its own rename in the same list. The clash is
    // therefore there whatever order the entries are written in, and b's row cannot be updated.
    IdeaInfo clashing = MakeIdea("b", "B claims a's file", {}, 2);
    clashing.filename = a.filename;
    const IdeaInfo renamed = MakeIdea("a", "A renamed", {"t"}, 1);
    const IdeaInfo fresh = MakeIdea("d", "D", {}, 4);
    // c's entry is a cloud state reduced to its revision: no name, no file name.
    const std::set<std::string> texts{ToJson(renamed), ToJson(clashing), R"({"UUID": "c", "Revision": 9})",
                                      ToJson(fresh)};
    Result result = kResult_Success;
    const std::string log = LoggedWhile([&] { result = library.ReconcileWithJsonList(texts); });
    // Incomplete is a result of its own: the rest of the list was applied, but at least one entry
    // was not.
    EXPECT_EQ(result, kResult_Incomplete);
    const auto all = All();
    ASSERT_EQ(Names(all), (std::vector<std::string>{"A renamed", "B", "C", "D"}));
    // A skipped entry leaves its old row untouched. For c this matters most: filling the missing
    // keys with defaults would have wiped the name and file name it already had.
    EXPECT_TRUE(all[1] == b);
    EXPECT_TRUE(all[2] == c);
    // The line end is part of the text searched for, so b must be the last uuid named on its line.
    // The same goes for c below.
    EXPECT_NE(log.find("skipped ideas whose row could not be written: b\n"), std::string::npos) << log;
    EXPECT_NE(log.find("lacks its name or file name: c\n"), std::string::npos) << log;

    // Listeners of a first reconciliation that skipped an entry still read the library.
    IdeaDatabase second(IdeaDatabase::StorePtr(Open().release()));
    CountingListener told;
    second.AddListener(&told);
    // A new library object on the same file has not reconciled yet. The rows of a and d already
    // match, and b and c are skipped again, so its one notification comes from being the first run
    // and not from a write.
    EXPECT_EQ(second.ReconcileWithJsonList(texts), kResult_Incomplete);
    EXPECT_EQ(told.calls, 1);
    second.RemoveListener(&told);
}

TEST_F(Library, ADamagedLibraryFileIsToldOnce)
{
    ASSERT_TRUE(file.replaceWithText(juce::String::repeatedString("not a database ", 200)));
    IdeaDatabase rebuilt(IdeaDatabase::StorePtr(Open().release()));
    // The unreadable file is kept beside the new one under this name, and a fresh library takes
    // its place. The first call hands the path out and clears it, so the user can be told once.
    EXPECT_EQ(rebuilt.TakeSetAsideLibrary(), (dir / "norvane.db.damaged").getFullPathName().toStdString());
    EXPECT_EQ(rebuilt.TakeSetAsideLibrary(), "");
    // Shows that the file made in place of the damaged one takes writes.
    ASSERT_EQ(rebuilt.AddOrUpdate(MakeIdea("a", "A")), kResult_Success);
    // Opening the rebuilt file finds nothing wrong, so there is no path to report.
    IdeaDatabase reopened(IdeaDatabase::StorePtr(Open().release()));
    EXPECT_EQ(reopened.TakeSetAsideLibrary(), "");
}

/** A store whose reads fail; counts the deletes it is asked for. */
struct UnreadableStore : NRDatabase::IIdeaDatabase
{
    // The count lives with the test, because the store is owned by the library and cannot be asked
    // afterwards.
    explicit UnreadableStore(int* d) : deletes(d) {}
    Result GetDatabaseInfo(int&, std::int64_t&) override { return kResult_Error; }
    // The object deletes itself, so it has to be created with new.
    void Release() override { delete this; }
    Result InsertIdea(const IdeaInfo&, bool) override { return kResult_Error; }
    Result InsertIdeas(const std::vector<IdeaInfo>&) override { return kResult_Error; }
    // Counts first, then reports success, so a delete that is wrongly asked for would not be
    // hidden behind an error.
    Result DeleteIdea(const std::string&) override { return ++*deletes, kResult_Success; }
    Result UpdateIdea(const IdeaInfo&) override { return kResult_Error; }
    Result SelectAllIdeas(std::vector<IdeaInfo>&, int, const std::string&) override { return kResult_Error; }
    // A failed read has a code other than the kResult_Error that GetIdeaByUuid gives for an
    // unknown uuid. A caller can then tell a missing row from one it could not look at.
    Result SelectIdeaByUuid(const std::string&, IdeaInfo&) override { return kResult_NotReadable; }
    Result SearchIdeasByTag(const std::string&, std::vector<IdeaInfo>&) override { return kResult_Error; }
    Result SearchIdeas(const std::string&, int, std::vector<IdeaInfo>&) override { return kResult_Error; }
    Result WriteReconciliation(const std::vector<IdeaInfo>&, const std::vector<IdeaInfo>&,
                               const std::vector<std::string>& gone, std::vector<std::string>&) override
    {
        *deletes += static_cast<int>(gone.size());
        // The uuids to delete were counted before the failure is returned, so both ways of
        // deleting end up in the same number.
        return kResult_Error;
    }
    Result SelectAllTags(std::set<std::string>&) override { return kResult_Error; }
    Result SelectTagsLike(const std::string&, std::set<std::string>&) override { return kResult_Error; }
    int* deletes;
};

TEST(LibraryWithoutReads, AReadFailureIsNeverTakenForAnEmptyLibrary)
{
    int deletes = 0;
    IdeaDatabase library(IdeaDatabase::StorePtr(new UnreadableStore(&deletes)));
    CountingListener listener;
    library.AddListener(&listener);
    // The listing of stored ideas fails before anything can be compared. Going on would mean
    // treating the library as empty, so the call has to end with no writes, no deletes and no
    // notification.
    EXPECT_EQ(library.ReconcileWithJsonList({R"({"UUID": "a"})"}), kResult_Error);
    EXPECT_EQ(library.AddOrUpdate(MakeIdea("a", "A")), kResult_Error); // no blind insert either
    std::vector<IdeaInfo> ideas;
    EXPECT_EQ(library.GetIdeas(ideas, 1, ""), kResult_Error);
    IdeaInfo one;
    // The store's own code reaches the caller unchanged.
    EXPECT_EQ(library.GetIdeaByUuid("a", one), kResult_NotReadable);
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(listener.calls, 0);
    library.RemoveListener(&listener);
}

TEST_F(Library, ListenersAreToldLastRegisteredFirstAndMayLeaveDuringTheCall)
{
    // Takes the fixture's listener out so that only the three numbered ones take part in the walk.
    library.RemoveListener(&listener);
    std::vector<int> order;
    CountingListener first(&order, 1), second(&order, 2), third(&order, 3);
    library.AddListener(&first);
    library.AddListener(&second);
    library.AddListener(&second); // no duplicates
    library.AddListener(nullptr);
    library.AddListener(&third);
    // Deleting an unknown uuid succeeds and still notifies, which makes it a simple way to start a
    // walk without storing any idea.
    ASSERT_EQ(library.DeleteIdeaByUuid("none"), kResult_Success);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));

    // The last listener removes itself and the middle one while being told: the walk goes on with the rest.
    order.clear();
    // The third listener was registered last and so is told first. It removes the second before
    // its turn, which gives 3, 1: the second must not be called any more, and the first must not
    // be skipped because the list got shorter.
    third.onCall = [&]
    {
        library.RemoveListener(&third);
        library.RemoveListener(&second);
    };
    ASSERT_EQ(library.DeleteIdeaByUuid("none"), kResult_Success);
    EXPECT_EQ(order, (std::vector<int>{3, 1}));
    library.RemoveListener(&first);
    // Removing a listener that is no longer registered does nothing. All three are gone by now, as
    // they are locals that end before the fixture's library does.
    library.RemoveListener(&first);
}

// Adapts the library's listener interface to the shared walk check: the check builds one probe for
// each index, and every call is passed on to the log under that index.
struct LibraryProbe : IDatabaseController::Listener
{
    LibraryProbe(ListenerWalkLog* l, int i) : log(l), index(i) {}
    void IdeaDatabaseChanged() override { log->Called(index); }
    ListenerWalkLog* log;
    int index;
};

TEST_F(Library, EachRemainingListenerIsToldOnceWhenOneRemovesAnother)
{
    library.RemoveListener(&listener);
    // The check gets three actions: register a probe, remove one, and cause a notification. The
    // last uses the delete of an unknown uuid again, so no row is needed.
    ExpectRemovalDuringWalkIsSafe<LibraryProbe>([&](LibraryProbe* p) { library.AddListener(p); },
                                                [&](LibraryProbe* p) { library.RemoveListener(p); },
                                                [&] { ASSERT_EQ(library.DeleteIdeaByUuid("none"), kResult_Success); });
}

TEST_F(Library, ListsCarryFileFlagsAndSearchNamesAndTags)
{
    auto* config = &Config();
    const juce::File root(juce::String::fromUTF8(config->GetIdeasRoot().c_str()));
    const juce::File cache(juce::String::fromUTF8(config->GetIdeasCacheFolder().c_str()));
    // A document lies in a folder named after its file name without the extension, so local1.nr is
    // looked for in local1/local1.nr.
    const juce::File doc = root.getChildFile("local1/local1.nr");
    ASSERT_TRUE(doc.create());
    // The cloud state is looked for under the uuid with _cloud.json added, in the cache folder.
    const juce::File cloud = cache.getChildFile("cloud1_cloud.json");
    ASSERT_TRUE(cloud.replaceWithText("{}"));
    const juce::File loose = root.getChildFile("loose1"); // a file name without a full stop lies in the root
    ASSERT_TRUE(loose.create());

    ASSERT_EQ(library.AddOrUpdate(MakeIdea("local1", "Jazz night", {"late"})), kResult_Success);
    ASSERT_EQ(library.AddOrUpdate(MakeIdea("cloud1", "Other", {"JAZZY", "b"})), kResult_Success);
    ASSERT_EQ(library.AddOrUpdate(MakeIdea("plain", "Plain")), kResult_Success);

    const auto all = All(kSortOrder_NameDescending);
    ASSERT_EQ(Names(all), (std::vector<std::string>{"Plain", "Other", "Jazz night"}));
    EXPECT_FALSE(all[0].is_local || all[0].has_cloud_state);
    EXPECT_TRUE(!all[1].is_local && all[1].has_cloud_state);
    EXPECT_TRUE(all[2].is_local && !all[2].has_cloud_state);

    const auto jazz = All(kSortOrder_NameAscending, "jazz");
    ASSERT_EQ(Names(jazz), (std::vector<std::string>{"Jazz night", "Other"}));
    // The idea is listed because of its tag, and the search leaves only the matching tags in the
    // record: b is gone. Letter case plays no part, as jazz finds JAZZY.
    EXPECT_EQ(jazz[1].tags, (std::set<std::string>{"JAZZY"}));

    IdeaInfo looseIdea = MakeIdea("loose1", "Loose");
    looseIdea.filename = "loose1";
    ASSERT_EQ(library.AddOrUpdate(looseIdea), kResult_Success);
    IdeaInfo looseBack;
    ASSERT_EQ(library.GetIdeaByUuid("loose1", looseBack), kResult_Success);
    EXPECT_TRUE(looseBack.is_local);

    IdeaInfo missing;
    // Mixes the uuid of one idea with the file name of another. That both flags come out true
    // shows that the cloud flag follows the uuid and the local flag the file name.
    missing.uuid = "cloud1";
    missing.filename = "local1.nr";
    EXPECT_EQ(library.GetIdeaByUuid("nowhere", missing), kResult_Error);
    EXPECT_TRUE(missing.is_local && missing.has_cloud_state); // flags filled even when not found

    // These folders are not part of the fixture's temporary folder; files left here would set
    // flags in other tests.
    doc.getParentDirectory().deleteRecursively();
    cloud.deleteFile();
    loose.deleteFile();
}

TEST_F(Library, FileFlagsMeanARegularFileOfThatNameInListsAndSingleLookUps)
{
    // Lists read each folder's listing; a single look-up checks the paths. Both must agree on what counts:
    // a regular file of that name, through a link too, and nothing else.
    auto* config = &Config();
    const juce::File root(juce::String::fromUTF8(config->GetIdeasRoot().c_str()));
    const juce::File cache(juce::String::fromUTF8(config->GetIdeasCacheFolder().c_str()));
    ASSERT_TRUE(root.getChildFile("plain/plain.nr").create());
    ASSERT_TRUE(root.getChildFile("dirdoc/dirdoc.nr").createDirectory()); // a folder of the document's name
    ASSERT_TRUE(root.getChildFile("filefolder").replaceWithText("x"));    // a file where the folder should be
    ASSERT_TRUE(root.getChildFile("real/linked.nr").create());
    // In JUCE the object called is the target and the argument is the link to create, so this
    // makes linked point to real.
    ASSERT_TRUE(root.getChildFile("real").createSymbolicLink(root.getChildFile("linked"), true)); // folder link
    ASSERT_TRUE(root.getChildFile("linkdoc").createDirectory());
    ASSERT_TRUE(root.getChildFile("plain/plain.nr").createSymbolicLink(root.getChildFile("linkdoc/linkdoc.nr"), true));
    ASSERT_TRUE(root.getChildFile("dangling").createDirectory());
    // The target named gone is never created, so the link exists but leads to no file and must not
    // count.
    ASSERT_TRUE(root.getChildFile("gone").createSymbolicLink(root.getChildFile("dangling/dangling.nr"), true));
    ASSERT_TRUE(root.getChildFile("loosefile").replaceWithText("x"));
    ASSERT_TRUE(cache.getChildFile("plain_cloud.json").replaceWithText("{}"));
    ASSERT_TRUE(cache.getChildFile("dirdoc_cloud.json").createDirectory());
    ASSERT_TRUE(
        cache.getChildFile("plain_cloud.json").createSymbolicLink(cache.getChildFile("linked_cloud.json"), true));
    ASSERT_TRUE(cache.getChildFile("none.json").createSymbolicLink(cache.getChildFile("dangling_cloud.json"), true));
    // Enough other ideas that the list reads the folders' listings.
    std::vector<IdeaInfo> others;
    for (int n = 0; n < 300; ++n)
        others.push_back(MakeIdea("other" + std::to_string(n), "Other"));
    // A second store on the same file fills in the rows with one call; the temporary store is
    // closed again at the end of the statement.
    ASSERT_EQ(Open()->InsertIdeas(others), kResult_Success);

    // The expected flags for each layout made above. The last two rows have odd file names: one is
    // nothing but an extension, and the other is a path that leads to an existing document and
    // still must not count as local, since it is not a plain file name.
    const struct
    {
        const char* uuid;
        const char* filename;
        bool local;
        bool cloud;
    } cases[] = {
        {"plain", "plain.nr", true, true},
        {"dirdoc", "dirdoc.nr", false, false},
        {"filefolder", "filefolder.nr", false, false},
        {"linked", "linked.nr", true, true},
        {"linkdoc", "linkdoc.nr", true, false},
        {"dangling", "dangling.nr", false, false},
        {"loose", "loosefile", true, false},
        {"missing", "missing.nr", false, false},
        {"dotonly", ".nr", false, false},
        {"updir", "../plain/plain.nr", false, false},
    };
    for (const auto& c : cases)
    {
        IdeaInfo idea = MakeIdea(c.uuid, c.uuid);
        idea.filename = c.filename;
        ASSERT_EQ(library.AddOrUpdate(idea), kResult_Success) << c.uuid;
    }
    const auto all = All();
    // Counting first makes sure that no case row was lost among the 300 others.
    ASSERT_EQ(all.size(), std::size(cases) + others.size());
    for (const auto& c : cases)
    {
        const auto listed = std::find_if(all.begin(), all.end(), [&](const IdeaInfo& i) { return i.uuid == c.uuid; });
        ASSERT_NE(listed, all.end()) << c.uuid;
        EXPECT_EQ(listed->is_local, c.local) << c.uuid;
        EXPECT_EQ(listed->has_cloud_state, c.cloud) << c.uuid;
        // The same idea read alone, to hold its flags against the very values expected of the
        // list.
        IdeaInfo single;
        ASSERT_EQ(library.GetIdeaByUuid(c.uuid, single), kResult_Success);
        EXPECT_EQ(single.is_local, c.local) << c.uuid;
        EXPECT_EQ(single.has_cloud_state, c.cloud) << c.uuid;
    }
    // Removes everything under both folders, links and their targets included, so later tests find
    // them empty.
    root.deleteRecursively();
    cache.deleteRecursively();
}

TEST(LibraryInstance, OpensTheLibraryFileInTheUsersDataFolder)
{
    // Asked for before the library is used, because the instance opens its file in this folder.
    const juce::File data(juce::String::fromUTF8(Config().GetDataFolder(true).c_str()));
    auto* library = Singleton<IdeaDatabase>::instance();
    // Both calls must give the same object, so that all users share one store and one list of
    // listeners.
    EXPECT_EQ(library, Singleton<IdeaDatabase>::instance());
    ASSERT_EQ(library->AddOrUpdate(MakeIdea("instance", "Instance")), kResult_Success);
    EXPECT_TRUE(data.getChildFile("norvane.db").existsAsFile());
    EXPECT_EQ(NRDatabase::CIdeaDatabase::DefaultPath(),
              data.getChildFile("norvane.db").getFullPathName().toStdString());
    // Guards the user's real data: the folder has to lie within the home that the tests set up.
    EXPECT_TRUE(data.isAChildOf(TestHome()));
    // The instance outlives this test and its file is not a fixture's, so the row is taken out
    // again.
    ASSERT_EQ(library->DeleteIdeaByUuid("instance"), kResult_Success);
}

/** Keeps the row changes it is told of. */
struct RowsListener : IDatabaseController::Listener
{
    void IdeaDatabaseChanged() override { ++everything; }
    // Each notification is kept as an entry of its own, so a test can count the notifications and
    // look at the rows of each. Since it is told of rows here, the tests expect the plain count
    // above to stay 0.
    void IdeaRowsChanged(const std::vector<IdeaRowChange>& changes) override { told.push_back(changes); }
    int everything = 0;
    std::vector<std::vector<IdeaRowChange>> told;
};

/** SQLite's file change counter (header offset 24, big-endian): one more for each write transaction. */
std::uint32_t ChangeCounter(const juce::File& file)
{
    juce::MemoryBlock header;
    juce::FileInputStream in(file);
    // A file that is missing or shorter than the 100-byte header gives 0.
    if (!in.openedOk() || in.readIntoMemoryBlock(header, 100) != 100)
        return 0;
    const auto* b = static_cast<const std::uint8_t*>(header.getData());
    // The highest byte comes first: 0, 0, 1, 2 gives 1 * 256 + 2 = 258. The casts make the shifts
    // unsigned, as a byte of 128 or more shifted by 24 would not fit a signed int.
    return (std::uint32_t(b[24]) << 24) | (std::uint32_t(b[25]) << 16) | (std::uint32_t(b[26]) << 8) | b[27];
}

TEST_F(Library, ReconcileWritesInOneTransactionAndTellsTheRowsItChanged)
{
    std::vector<IdeaInfo> ideas;
    // Starting at 10000 gives all uuids five digits, u10000 to u11299, so their text order is also
    // their number order.
    for (int n = 0; n < 1300; ++n)
        ideas.push_back(MakeIdea("u" + std::to_string(10000 + n), "Idea " + std::to_string(n), {"t"}, n));
    // The rows are written through another store, so the library has made no change of its own
    // before its first reconciliation.
    ASSERT_EQ(Open()->InsertIdeas(ideas), kResult_Success);
    std::set<std::string> texts;
    for (const auto& idea : ideas)
        texts.insert(ToJson(idea));
    RowsListener rows;
    library.AddListener(&rows);
    ASSERT_EQ(library.ReconcileWithJsonList(texts), kResult_Success);
    // The first reconciliation tells the listeners of the rows it changed, none here; a listener has read the
    // library when it came, and reading all of it again is what a start at many ideas cannot afford.
    EXPECT_EQ(rows.everything, 0);
    ASSERT_EQ(rows.told.size(), 1u);
    EXPECT_TRUE(rows.told[0].empty());
    rows.told.clear();
    // Taken after the first reconciliation, so the two checks below measure only the runs that
    // follow.
    const std::uint32_t before = ChangeCounter(file);
    ASSERT_EQ(library.ReconcileWithJsonList(texts), kResult_Success);
    EXPECT_EQ(ChangeCounter(file), before) << "nothing to change, nothing written";

    // 1,100 ideas are no longer listed (more than are read back one by one: deleted rows need no reading), one
    // is renamed with a tag spelt differently, one is new.
    std::set<std::string> next;
    for (int n = 0; n < 200; ++n)
        next.insert(ToJson(ideas[static_cast<std::size_t>(n)]));
    // Uses n = 0 like the first idea, so only the name and the tags differ from its stored row.
    IdeaInfo renamed = MakeIdea("u10000", "Renamed", {"T", "new"}, 0);
    // The old text must go, or the list would hold two entries for u10000. It can be found because
    // ToJson gives the same text for the same record.
    next.erase(ToJson(ideas[0]));
    next.insert(ToJson(renamed));
    const IdeaInfo fresh = MakeIdea("fresh", "Fresh", {}, 7);
    next.insert(ToJson(fresh));
    ASSERT_EQ(library.ReconcileWithJsonList(next), kResult_Success);
    EXPECT_EQ(ChangeCounter(file), before + 1) << "one transaction";
    // The 200 ideas kept, one of them renamed, and the new one.
    EXPECT_EQ(All().size(), 201u);

    ASSERT_EQ(rows.told.size(), 1u);
    std::map<std::string, IdeaRowChange> byUuid;
    for (const auto& change : rows.told[0])
        byUuid[change.uuid] = change;
    // 1,100 removed, one renamed and one new make 1,102. This is checked before the look-ups
    // below, because operator[] would add an empty entry for a missing uuid and hide the gap.
    ASSERT_EQ(byUuid.size(), 1102u);
    for (int n = 200; n < 1300; ++n)
        EXPECT_TRUE(byUuid["u" + std::to_string(10000 + n)].removed) << n;
    ASSERT_FALSE(byUuid["u10000"].removed);
    EXPECT_EQ(byUuid["u10000"].record.name, "Renamed");
    // The list said T, but the tag was already stored as t. Listeners are given the row as it now
    // reads from the library, not as it was passed in.
    EXPECT_EQ(byUuid["u10000"].record.tags, (std::set<std::string>{"new", "t"})) << "the stored spelling of a tag";
    ASSERT_FALSE(byUuid["fresh"].removed);
    EXPECT_TRUE(byUuid["fresh"].record == fresh);
    EXPECT_EQ(rows.everything, 0);
    library.RemoveListener(&rows);
}

TEST_F(Library, ChangesAreToldWithTheStoredRowAndItsFileFlags)
{
    auto* config = &Config();
    // The document is created before the write, so the change that is told can already carry
    // is_local.
    const juce::File doc = juce::File(juce::String::fromUTF8(config->GetIdeasRoot().c_str())).getChildFile("w1/w1.nr");
    ASSERT_TRUE(doc.create());
    // Stores the tag as rock before the listener comes. The later write with Rock must then be
    // told with the spelling that is already there.
    ASSERT_EQ(library.AddOrUpdate(MakeIdea("r1", "Rocks", {"rock"})), kResult_Success);
    RowsListener rows;
    library.AddListener(&rows);
    ASSERT_EQ(library.AddOrUpdate(MakeIdea("w1", "Written", {"Rock", "pop"}, 3)), kResult_Success);
    ASSERT_EQ(library.DeleteIdeaByUuid("r1"), kResult_Success);
    ASSERT_EQ(rows.told.size(), 2u);
    ASSERT_EQ(rows.told[0].size(), 1u);
    // Checked field by field against the stored form: comparing it with the record passed in would
    // fail on the tag Rock.
    const IdeaRowChange& written = rows.told[0][0];
    EXPECT_FALSE(written.removed);
    EXPECT_EQ(written.record.name, "Written");
    EXPECT_EQ(written.record.tags, (std::set<std::string>{"pop", "rock"}));
    EXPECT_TRUE(written.record.is_local);
    ASSERT_EQ(rows.told[1].size(), 1u);
    EXPECT_EQ(rows.told[1][0].uuid, "r1");
    // For a deleted idea the uuid and the removed mark are what is told.
    EXPECT_TRUE(rows.told[1][0].removed);
    library.RemoveListener(&rows);
    doc.getParentDirectory().deleteRecursively();
}

TEST_F(Library, EqualKeysComeInUuidOrder)
{
    // Written in falling uuid order, with equal times and names equal but for case.
    for (const char* uuid : {"u9", "u5", "u7", "u1"})
    {
        // Every idea gets n = 1, so the times are equal and the names abc and ABC differ only in
        // case. Nothing but the uuid is left to decide the order.
        IdeaInfo idea = MakeIdea(uuid, std::string(uuid) == "u5" ? "ABC" : "abc", {}, 1);
        ASSERT_EQ(library.AddOrUpdate(idea), kResult_Success);
    }
    const auto uuids = [](const std::vector<IdeaInfo>& ideas)
    {
        std::vector<std::string> out;
        for (const auto& i : ideas)
            out.push_back(i.uuid);
        return out;
    };
    const std::vector<std::string> ascending{"u1", "u5", "u7", "u9"};
    // The uuids rise in the descending orders too. The tie rule is thus not turned round with the
    // key, and a list sorted upwards and then reversed would fail here.
    for (SortOrder order : {kSortOrder_NameAscending, kSortOrder_NameDescending, kSortOrder_ModifiedDescending,
                            kSortOrder_CreatedAscending})
        EXPECT_EQ(uuids(All(order)), ascending) << order;
}

TEST_F(Library, MatchesSearchListsExactlyWhatTheSearchLists)
{
    // Names and tags are chosen so that a text may be found in the name alone, in one of several
    // tags or in neither. They hold %, _ and an accented word whose first letter is a capital.
    const IdeaInfo ideas[] = {MakeIdea("a", "Road", {"x", "y"}, 1),
                              MakeIdea("b", "quiet", {"rock", "jazz"}, 2),
                              MakeIdea("c", "plain", {}, 3),
                              MakeIdea("d", "100% sure", {"per_cent"}, 4),
                              MakeIdea("e", "\xc3\x89t\xc3\xa9", {"ROCKY"}, 5),
                              MakeIdea("f", "under_score", {"pop"}, 6)};
    for (const auto& idea : ideas)
        ASSERT_EQ(library.AddOrUpdate(idea), kResult_Success);
    // Includes % and _, which are wildcards in SQL's LIKE, and an accented letter in both cases.
    // These are the texts on which two ways of matching are most likely to disagree.
    for (const char* text : {"ro", "RO", "r_ck", "%", "_", "0%", "\xc3\xa9", "\xc3\x89", "zz", "o_", "rock"})
    {
        std::map<std::string, std::set<std::string>> listed;
        for (const auto& idea : All(kSortOrder_NameAscending, text))
            listed[idea.uuid] = idea.tags;
        for (const auto& idea : ideas)
        {
            IdeaInfo record;
            // Read anew for each text, because MatchesSearch changes the record it is given.
            ASSERT_EQ(library.GetIdeaByUuid(idea.uuid, record), kResult_Success);
            const bool matches = library.MatchesSearch(record, text);
            const auto found = listed.find(idea.uuid);
            EXPECT_EQ(matches, found != listed.end()) << idea.name << " / " << text;
            if (matches && found != listed.end())
            {
                // On a match the record is left with the tags the search would list and no others,
                // so a listener can put it straight into a filtered list. Without a match the tags
                // are not compared.
                EXPECT_EQ(record.tags, found->second) << idea.name << " / " << text;
            }
        }
    }
    // A copy, since the array is const and the call takes a record it may change. An empty text
    // matches even an idea without tags.
    IdeaInfo any = ideas[2];
    EXPECT_TRUE(library.MatchesSearch(any, ""));
}

TEST_F(Library, TheFirstIdeasOfAListAreItsHeadInEveryOrderAndSearch)
{
    // Ties in every key (equal times, names equal but for case), tags that match where the name does not,
    // one idea with its document on disk.
    const auto idea = [](const char* uuid, const char* name, std::int64_t time, std::set<std::string> tags, int n)
    {
        IdeaInfo i = MakeIdea(uuid, name, std::move(tags), n);
        i.mod_time = time;
        // Makes the creation times run against the modification times: 3 becomes 97 and 7 becomes
        // 93. An order that read the wrong column would then show a different head.
        i.creation_time = 100 - time;
        return i;
    };
    const IdeaInfo ideas[] = {idea("u5", "Road", 3, {"x"}, 1),    idea("u2", "road", 3, {"rock", "b"}, 2),
                              idea("u9", "Apple", 1, {}, 3),      idea("u1", "zebra", 7, {"Brown"}, 4),
                              idea("u4", "ROAD", 7, {"jazz"}, 5), idea("u7", "pear", 2, {"ROck", "y"}, 6),
                              idea("u3", "apple", 5, {"a_b"}, 7), idea("u8", "kiwi", 3, {}, 8)};
    for (const auto& i : ideas)
        ASSERT_EQ(library.AddOrUpdate(i), kResult_Success);
    const juce::File root(juce::String::fromUTF8(Config().GetIdeasRoot().c_str()));
    const juce::File doc = root.getChildFile("u7/u7.nr");
    ASSERT_TRUE(doc.create());

    // Steps through the orders as numbers, so their constants have to follow one another without a
    // gap.
    for (SortOrder order = kSortOrder_NameAscending; order <= kSortOrder_DurationDescending; ++order)
        for (const char* search : {"", "ro", "_B", "zz"})
        {
            const auto all = All(order, search);
            // With eight ideas, 1, 3 and 7 cut an unfiltered list short, some of them between
            // ties, while 100 asks for more than there are and must give the whole list.
            for (std::size_t count : {1u, 3u, 7u, 100u})
            {
                std::vector<IdeaInfo> first;
                ASSERT_EQ(library.GetFirstIdeas(first, order, search, count), kResult_Success);
                const std::string at =
                    "order " + std::to_string(order) + ", \"" + search + "\", " + std::to_string(count);
                ASSERT_EQ(first.size(), std::min(count, all.size())) << at;
                for (std::size_t i = 0; i < first.size(); ++i)
                {
                    // Compared place by place, so ties have to be broken in the same way with and
                    // without a limit.
                    EXPECT_TRUE(first[i] == all[i])
                        << at << ": " << first[i].uuid << " where the list has " << all[i].uuid;
                    // Only u7 has its document on disk, so the flag must follow that idea to
                    // whatever place it takes.
                    EXPECT_EQ(first[i].is_local, all[i].is_local) << at << ": " << first[i].uuid;
                }
            }
        }
    std::vector<IdeaInfo> none;
    // Without a supported order there is no defined head, so the call is declined and adds nothing
    // to the vector.
    for (SortOrder order : {kSortOrder_None, 11})
        EXPECT_EQ(library.GetFirstIdeas(none, order, "", 3), kResult_NotImpl) << order;
    EXPECT_TRUE(none.empty());
    doc.getParentDirectory().deleteRecursively();
}

TEST_F(Library, TheCompactListHoldsTheRecordsOfEveryOrderAndSearch)
{
    // Tags made in falling byte order (each tag's id is older than the next), so the library returns them out of
    // order; ties in every key; cells another program stored as NULL or as a blob.
    const IdeaInfo ideas[] = {MakeIdea("u5", "zebra", {"z"}, 1),
                              MakeIdea("u2", "Road", {"z", "b", "B", "\xc3\xa9t\xc3\xa9"}, 2),
                              MakeIdea("u9", "road", {"rock", "b", "a_b"}, 3), MakeIdea("u1", "apple", {}, 3),
                              MakeIdea("u7", "Pear", {"ROCK", "rock"}, 4)};
    for (const auto& idea : ideas)
        ASSERT_EQ(library.AddOrUpdate(idea), kResult_Success);
    // SQLite allows NULL and blobs in these cells although the library writes text, and both forms
    // of list have to read them alike.
    RawDb raw(file);
    ASSERT_TRUE(
        raw.Exec("UPDATE ideas SET notes = NULL WHERE uuid = 'u1'; UPDATE ideas SET icon = X'3432' WHERE uuid = "
                 "'u9';"));

    std::vector<std::string> seen;
    // Begins with kSortOrder_None, which these reads accept although GetFirstIdeas does not.
    for (SortOrder order = kSortOrder_None; order <= kSortOrder_DurationDescending; ++order)
        for (const char* search : {"", "ro", "_B", "\xc3\xa9", "zz"})
        {
            const std::string at = "order " + std::to_string(order) + ", \"" + search + "\"";
            std::vector<IdeaInfo> records;
            // Both start as true, so the false expected of the compact list must have been set by
            // the call.
            bool recordFiles = true, listFiles = true;
            // The 0 cannot mean that no rows are wanted, as the row of u1 has to turn up in seen
            // at the end.
            ASSERT_EQ(library.GetIdeaRows(records, order, search, 0, recordFiles), kResult_Success) << at;
            IdeaList list;
            ASSERT_EQ(library.GetIdeaList(list, order, search, 0, listFiles), kResult_Success) << at;
            EXPECT_FALSE(listFiles) << at;
            ASSERT_EQ(list.size(), records.size()) << at;
            for (std::size_t i = 0; i < records.size(); ++i)
            {
                const ListedIdea& listed = list.ideas[i];
                // The compact entry is turned back into a full record and held against the one
                // read by the other path, at the same place in the list.
                EXPECT_TRUE(listed.ToInfo() == records[i]) << at << ": " << listed.uuid << " for " << records[i].uuid;
                EXPECT_EQ(listed.id, records[i].id) << at;
                // Packed in byte order, as a record made from a change packs them, so that equal rows compare equal.
                EXPECT_EQ(listed.tags, ListedIdea::PackTags(records[i].tags)) << at << ": " << listed.uuid;
                // The one pass with this order and no search sees every row once. For u1, whose n
                // is 3 and whose notes were set to NULL, it records an empty text, the bar and
                // icon3.png.
                if (order == kSortOrder_NameAscending && search[0] == '\0')
                    seen.push_back(std::string(listed.notes) + "|" + std::string(listed.icon));
            }
        }
    // The NULL reads as an empty text.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "|icon3.png"), seen.end());
}

TEST_F(Library, AListReadInAJobThatIsAskedToStopEndsWithoutIt)
{
    std::vector<IdeaInfo> many;
    for (int n = 0; n < 5000; ++n)
        many.push_back(
            MakeIdea("m" + std::to_string(n), "idea " + std::to_string(n), {"t" + std::to_string(n % 9)}, n));
    // Stays open beside the library on the same file, so the store's own reads can be stopped
    // separately from those of the library.
    auto store = Open();
    ASSERT_EQ(store->InsertIdeas(many), kResult_Success);

    BackgroundJobs jobs("ListReads", 1);
    // Each result starts as the opposite of what is expected, so a read that did not run cannot
    // pass for one that gave the right answer.
    Result whole = kResult_Error, stopped = kResult_Success, storeStopped = kResult_Success,
           listStopped = kResult_Success, storeListStopped = kResult_Success;
    IdeaList list, storeList;
    // held begins with one entry to show that a stopped read leaves the caller's contents alone,
    // neither clearing them nor adding part of a list.
    std::vector<IdeaInfo> read, held{MakeIdea("h", "held")}, storeRead;
    (void)jobs.Start("read", this,
                     [&](BackgroundJob& job)
                     {
                         // Read before the cancel, to show that being in a job does not by itself
                         // cut a list short.
                         whole = library.GetIdeas(read, kSortOrder_NameAscending, "");
                         // From here on the job is asked to stop. None of the reads below is
                         // handed the job, so each has to find out by itself that it should end.
                         job.Cancel();
                         stopped = library.GetIdeas(held, kSortOrder_NameAscending, "");
                         bool files = true;
                         listStopped = library.GetIdeaList(list, kSortOrder_NameAscending, "", 0, files);
                         storeStopped = store->SelectAllIdeas(storeRead, kSortOrder_ModifiedDescending, "");
                         storeListStopped = store->SelectIdeaList(storeList, kSortOrder_ModifiedDescending, "");
                     });
    // The job writes to locals of this test by reference, so nothing may be checked, and the test
    // may not end, before it is done.
    ASSERT_TRUE(jobs.WaitUntilIdle(60000));
    EXPECT_EQ(whole, kResult_Success);
    EXPECT_EQ(read.size(), many.size());
    EXPECT_EQ(stopped, kResult_Error);
    EXPECT_EQ(Names(held), std::vector<std::string>{"held"}) << "nothing appended";
    EXPECT_EQ(listStopped, kResult_Error);
    EXPECT_TRUE(list.empty()) << "nothing appended to the compact list either";
    EXPECT_EQ(storeStopped, kResult_Error) << "the store's read stops too";
    EXPECT_TRUE(storeRead.empty());
    EXPECT_EQ(storeListStopped, kResult_Error);
    EXPECT_TRUE(storeList.empty());
    EXPECT_EQ(All().size(), many.size()) << "outside a job the list is read as before";
}

} // namespace
} // namespace nr::test
