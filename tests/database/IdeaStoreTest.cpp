/*
 * Exercises CIdeaDatabase against real SQLite files: creation and upgrade of the schema, recovery
 * from damage, refusal of foreign or newer files, column fidelity, sorting, searching, tags,
 * rollback and locking. Most tests act through the store's own calls and then look at the file
 * behind its back, with a raw SQLite connection or by comparing its bytes, so a result code alone
 * is not taken as proof. The fixture supplies the folder, the library path and Open(); the state
 * shared by a test's steps is that one file. Block scopes matter throughout: they close a
 * connection before the file is read, replaced, moved or opened again.
 */
#include "DatabaseTestSupport.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/IdeaLock.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace nr::test
{
namespace
{

using NRDatabase::CIdeaDatabase;

// Joins the googletest fixture with StoreFixture, from which the tests take dir, file and Open().
// The helpers use EXPECT, not ASSERT, because they return values; a failed query is reported and
// the caller still goes on with whatever was filled in.
class IdeaStore : public ::testing::Test, public StoreFixture
{
protected:
    // A failed read is recorded here, so a caller that compares an empty result with an empty
    // expectation cannot pass by accident. The third argument carries a text that must have no
    // influence on the rows returned.
    std::vector<IdeaInfo> All(CIdeaDatabase& db, int order = kSortOrder_None)
    {
        std::vector<IdeaInfo> out;
        EXPECT_EQ(db.SelectAllIdeas(out, order, "unused"), kResult_Success);
        return out;
    }
    std::set<std::string> Tags(CIdeaDatabase& db)
    {
        std::set<std::string> out;
        EXPECT_EQ(db.SelectAllTags(out), kResult_Success);
        return out;
    }
    /** The bytes of a library with one idea, as the program leaves it, after the given statements of another
        connection (with writable_schema on, so they may rewrite the schema's entries). */
    juce::MemoryBlock LibraryBytes(const std::string& sql = {})
    {
        // The sample library is built in a folder of its own, so the fixture's file and folder
        // stay as they are, and tests that count the files beside the library are not disturbed.
        TempFolder elsewhere;
        const juce::File other = elsewhere / "norvane.db";
        {
            // The store must be closed before the raw connection edits the schema, and both before
            // the bytes are loaded, or the block could miss changes that have not reached the
            // file.
            CIdeaDatabase db(other.getFullPathName().toStdString());
            EXPECT_EQ(db.InsertIdea(MakeIdea("old", "Old", {"tag"}), false), kResult_Success);
        }
        if (!sql.empty())
        {
            RawDb raw(other);
            EXPECT_TRUE(raw.Exec("PRAGMA writable_schema = ON; " + sql)) << sql;
        }
        juce::MemoryBlock bytes;
        EXPECT_TRUE(other.loadFileAsData(bytes));
        return bytes;
    }
};

/** The bytes with the given bytes written over them at offset. */
juce::MemoryBlock Overwritten(juce::MemoryBlock bytes, std::size_t offset, std::initializer_list<unsigned char> with)
{
    // The block is taken by value, so the caller's copy stays intact and can serve several cases.
    // Nothing here checks the range: offset plus the number of bytes must lie within the block.
    // For example {0, 0, 0, 5} at 44 replaces bytes 44 to 47.
    for (const unsigned char b : with)
        bytes[offset++] = static_cast<char>(b);
    return bytes;
}

TEST_F(IdeaStore, FirstStartCreatesTheSchemaTextsAndVersionSecondStartReusesThem)
{
    {
        auto db = Open();
        ASSERT_TRUE(db->IsOpen());
        int version = 0;
        // Starts at 7 so that the expected 0 proves the call wrote the value.
        std::int64_t time = 7;
        EXPECT_EQ(db->GetDatabaseInfo(version, time), kResult_Success);
        EXPECT_EQ(version, 1);
        EXPECT_EQ(time, 0);
        ASSERT_EQ(db->InsertIdea(MakeIdea("a1", "kept"), false), kResult_Success);
    }
    RawDb raw(file);
    // Compares the stored CREATE texts character by character, including the tab and the doubled
    // space, so even a change of spacing in the store's schema fails here. Row id order gives the
    // order of creation. sqlite_sequence is left out because SQLite adds it by itself for
    // AUTOINCREMENT.
    EXPECT_EQ(raw.Column("SELECT sql FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' "
                         "ORDER BY rowid"),
              (std::vector<std::string>{
                  "CREATE TABLE database_info (schema_ver INTEGER PRIMARY KEY UNIQUE NOT NULL)",
                  "CREATE TABLE ideas ( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, filename VARCHAR( 50 ) "
                  "UNIQUE NOT NULL, uuid CHAR( 38 ) UNIQUE NOT NULL, name VARCHAR( 50 ) NOT NULL COLLATE NOCASE, "
                  "notes VARCHAR( 1024 ), color INTEGER NOT NULL, track_count INTEGER NOT NULL, duration DOUBLE NOT "
                  "NULL, tempo DOUBLE NOT NULL, time_sig_top INTEGER NOT NULL, time_sig_bottom INTEGER NOT NULL, "
                  "mod_time BIGINT NOT NULL, creation_time BIGINT NOT NULL, icon VARCHAR(50) NOT NULL, times_saved "
                  "INTEGER NOT NULL)",
                  "CREATE TABLE tags( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, name VARCHAR( 50 ) UNIQUE "
                  "NOT NULL COLLATE NOCASE\t)",
                  "CREATE TABLE ideas_tags ( idea_id INTEGER NOT NULL, tag_id  INTEGER NOT NULL, PRIMARY KEY( idea_id, "
                  "tag_id ), FOREIGN KEY( idea_id ) REFERENCES ideas( id ) ON DELETE CASCADE, FOREIGN KEY( tag_id ) "
                  "REFERENCES tags( id ) ON DELETE CASCADE )"}));
    // typeof shows that the version is stored as a number; the text '1' would read back the same
    // through most calls.
    EXPECT_EQ(raw.Column("SELECT typeof(schema_ver) || ':' || schema_ver FROM database_info"),
              (std::vector<std::string>{"integer:1"}));

    // The second start must find the schema and leave it: the idea is still there, and
    // database_info keeps its single row instead of gaining another.
    auto again = Open();
    EXPECT_EQ(Names(All(*again)), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(raw.One("SELECT count(*) FROM database_info"), "1");
}

TEST_F(IdeaStore, ALibraryWithoutTheSortIndexesGetsThemWhenOpened)
{
    const std::string indexes = "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'ideas_by_%' "
                                "ORDER BY name";
    // In name order, because the query sorts by name and the vectors are compared element by
    // element.
    const std::vector<std::string> expected{"ideas_by_creation_time", "ideas_by_mod_time", "ideas_by_name"};
    {
        auto db = Open();
        ASSERT_EQ(db->InsertIdea(MakeIdea("a1", "kept", {"t"}), false), kResult_Success);
    }
    {
        RawDb raw(file);
        // Checking the indexes before they are dropped shows that a new library gets them too, and
        // that the later check sees indexes made again rather than ones never removed.
        EXPECT_EQ(raw.Column(indexes), expected);
        // As a file written by a copy of the program that made no indexes.
        for (const auto& name : expected)
            ASSERT_TRUE(raw.Exec("DROP INDEX " + name));
    }
    auto again = Open();
    EXPECT_EQ(Names(All(*again, kSortOrder_NameAscending)), (std::vector<std::string>{"kept"}));
    RawDb raw(file);
    EXPECT_EQ(raw.Column(indexes), expected);
    // The five are database_info, ideas, tags, ideas_tags and SQLite's own sqlite_sequence.
    EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "5") << "no table added";
}

TEST_F(IdeaStore, EmptyVersionTableRetriesCreationWithoutChangingAnything)
{
    {
        RawDb raw(file); // cannot create: open the way the store does
    }
    {
        sqlite3* db = nullptr;
        sqlite3_open(file.getFullPathName().toRawUTF8(), &db);
        // Leaves a library whose version table exists but holds no row, the state between creating
        // that table and recording a version.
        sqlite3_exec(db, "CREATE TABLE database_info (schema_ver INTEGER PRIMARY KEY UNIQUE NOT NULL);", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
    }
    // Two starts, because the first must not leave anything behind that changes the outcome of the
    // second. The final count of one table shows that neither attempt left ideas, tags or
    // ideas_tags in the file.
    for (int start = 0; start < 2; ++start)
    {
        auto db = Open();
        int version = 0;
        std::int64_t time = 0;
        EXPECT_EQ(db->GetDatabaseInfo(version, time), kResult_Error);
    }
    RawDb raw(file);
    EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "1");
}

TEST_F(IdeaStore, FailedOpenIsReportedAndNothingIsKeptAnywhere)
{
    // The parent "folder" is a file, so the library file cannot be created.
    const juce::File blocker = dir / "blocker";
    ASSERT_TRUE(blocker.replaceWithText("x"));
    CIdeaDatabase db(blocker.getChildFile("norvane.db").getFullPathName().toStdString());
    EXPECT_FALSE(db.IsOpen());
    // An empty path is a failed open as well, not a request for a temporary database, although
    // SQLite itself would accept it as one.
    CIdeaDatabase unnamed("");
    EXPECT_FALSE(unnamed.IsOpen());

    std::vector<IdeaInfo> ideas;
    IdeaInfo info;
    std::set<std::string> tags;
    int version = 0;
    std::int64_t time = 0;
    // Calls on a store that did not open must return an error and leave the output containers
    // empty; a caller may make them without asking IsOpen() first.
    EXPECT_EQ(db.InsertIdea(MakeIdea("a", "a"), false), kResult_Error);
    EXPECT_EQ(db.InsertIdeas({MakeIdea("a", "a")}), kResult_Error);
    EXPECT_EQ(db.UpdateIdea(MakeIdea("a", "a")), kResult_Error);
    EXPECT_EQ(db.DeleteIdea("a"), kResult_Error);
    EXPECT_EQ(db.SelectAllIdeas(ideas, 1, ""), kResult_Error);
    EXPECT_EQ(db.SearchIdeas("a", 1, ideas), kResult_Error);
    EXPECT_EQ(db.SelectAllTags(tags), kResult_Error);
    EXPECT_EQ(db.GetDatabaseInfo(version, time), kResult_Error);
    // Only a result other than success is required here, so the exact code of a failed lookup is
    // not fixed by this test.
    EXPECT_NE(db.SelectIdeaByUuid("a", info), kResult_Success);
    EXPECT_TRUE(ideas.empty());
    EXPECT_EQ(unnamed.InsertIdea(MakeIdea("a", "a"), false), kResult_Error);
}

TEST_F(IdeaStore, AnInMemoryStoreHasTheSchemaAndIsPrivateToItsObject)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Counted before the stores are made. Were the in-memory name taken for a file name, a file
    // would turn up in the working directory and raise the count.
    const auto before = cwd.findChildFiles(juce::File::findFilesAndDirectories, false).size();
    CIdeaDatabase first(CIdeaDatabase::kInMemory);
    CIdeaDatabase second(CIdeaDatabase::kInMemory);
    ASSERT_TRUE(first.IsOpen());
    int version = 0;
    std::int64_t time = 0;
    EXPECT_EQ(first.GetDatabaseInfo(version, time), kResult_Success);
    EXPECT_EQ(version, CIdeaDatabase::kSchemaVersion);

    ASSERT_EQ(first.InsertIdea(MakeIdea("a", "Alpha", {"t"}), false), kResult_Success);
    EXPECT_EQ(Names(All(first)), std::vector<std::string>{"Alpha"});
    // The second object stays empty after the first was written, so the two do not share one
    // in-memory database.
    EXPECT_TRUE(All(second).empty());
    // Nothing is written anywhere: no file or folder appears beside the program.
    EXPECT_EQ(cwd.findChildFiles(juce::File::findFilesAndDirectories, false).size(), before);
}

TEST_F(IdeaStore, TheChangeStampChangesWithEveryWriteOfAnyConnectionAndWithTheFile)
{
    auto mine = Open();
    auto other = Open();
    const std::string first = mine->GetChangeStamp();
    ASSERT_FALSE(first.empty());
    // Two connections to the same unchanged file must agree on the stamp, so it has to come from
    // the file and not from the state of one connection.
    EXPECT_EQ(other->GetChangeStamp(), first);
    EXPECT_EQ(Names(All(*mine)).size(), 0u); // reads change nothing
    EXPECT_EQ(mine->GetChangeStamp(), first);

    // A write of the other connection (another process, say) shows to this one, and the next write again.
    ASSERT_EQ(other->InsertIdea(MakeIdea("a", "Alpha"), false), kResult_Success);
    const std::string second = mine->GetChangeStamp();
    EXPECT_NE(second, first);
    // This time the write goes through the first connection and is read through the second, so the
    // stamp is checked in both directions.
    ASSERT_EQ(mine->DeleteIdea("a"), kResult_Success);
    EXPECT_NE(other->GetChangeStamp(), second);

    // A new file in the same place is another library, whatever its counter says.
    const std::string last = mine->GetChangeStamp();
    // Both connections have to go before the file is deleted. Windows refuses to delete an open
    // file, and elsewhere an open connection would keep working on the deleted one.
    mine.reset();
    other.reset();
    ASSERT_TRUE(file.deleteFile());
    auto fresh = Open();
    // Repeats the history of the old file, one insert and one delete, so a plain count of writes
    // could reach the same value. The stamps must differ all the same, which takes something that
    // identifies the file itself.
    ASSERT_EQ(fresh->InsertIdea(MakeIdea("a", "Alpha"), false), kResult_Success);
    ASSERT_EQ(fresh->DeleteIdea("a"), kResult_Success);
    EXPECT_NE(fresh->GetChangeStamp(), last);

    // A library in memory cannot tell.
    CIdeaDatabase memory(CIdeaDatabase::kInMemory);
    EXPECT_EQ(memory.GetChangeStamp(), "");
}

TEST_F(IdeaStore, AFileThatIsNotADatabaseIsSetAsideAndANewLibraryTakesItsPlace)
{
    // A library with a row, as the program leaves it, to damage.
    const juce::MemoryBlock library = LibraryBytes();
    // More than three pages of 4096 bytes, that is over 12288 bytes, so that cutting after the
    // first page really loses data and the writes at offset 3000 fall inside the block.
    ASSERT_GT(library.getSize(), 3 * 4096u);

    juce::MemoryBlock garbageHead = library;
    // A fixed pattern, so a failure can be repeated: byte 0 becomes 7, byte 1 becomes 138 and byte
    // 2 becomes 13, since 269 wraps at 256. It overwrites the file header along with the rest of
    // the first page.
    for (std::size_t i = 0; i < 4096; ++i)
        garbageHead[i] = static_cast<char>((i * 131 + 7) & 0xff);
    const juce::String text = juce::String::repeatedString("not a database ", 200);
    // The cases differ in how far SQLite gets: with the first two there is no valid header, while
    // the others keep theirs and show the damage only when the pages or the schema are read. A
    // check of the header alone would let those through.
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } cases[] = {{"garbage in the first 4 KiB", garbageHead},
                 {"a text file in its place", juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8())},
                 {"cut after its first page", juce::MemoryBlock(library.getData(), 4096)},
                 {"garbage over its first page's cells", Overwritten(library, 3000, {0xff, 0x13, 0x77, 0xff, 0x02})},
                 {"a schema entry whose table lies past the end",
                  LibraryBytes("UPDATE sqlite_master SET rootpage = 9999 WHERE name = 'ideas';")}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty folder. A set-aside file left by the case before would
        // take the name this one expects, and the check that no second one appears would mean
        // nothing.
        ASSERT_TRUE(dir.Get().deleteRecursively() && dir.Get().createDirectory());
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        {
            auto db = Open();
            ASSERT_TRUE(db->IsOpen());
            const juce::File aside = dir / "norvane.db.damaged";
            // The path is reported by the object that did the moving; the next start on the
            // healthy library must report an empty one.
            EXPECT_EQ(db->GetSetAsidePath(), aside.getFullPathName().toStdString());
            juce::MemoryBlock kept;
            ASSERT_TRUE(aside.loadFileAsData(kept));
            // The damaged file is kept byte for byte, so whatever could still be rescued from it
            // is not altered by opening or moving it.
            EXPECT_EQ(kept, c.bytes);
            int version = 0;
            std::int64_t time = 0;
            EXPECT_EQ(db->GetDatabaseInfo(version, time), kResult_Success);
            EXPECT_TRUE(All(*db).empty());
            // The replacement has to accept writes, and this row also lets the next start prove
            // that it opened the same library instead of making yet another.
            ASSERT_EQ(db->InsertIdea(MakeIdea("a", "Alpha"), false), kResult_Success);
        }
        // The next start opens the new library as it is.
        auto again = Open();
        EXPECT_EQ(again->GetSetAsidePath(), "");
        EXPECT_EQ(Names(All(*again)), std::vector<std::string>{"Alpha"});
        EXPECT_FALSE((dir / "norvane.db.damaged(2)").exists());
    }

    // An empty file is an empty library, not a damaged one.
    ASSERT_TRUE(dir.Get().deleteRecursively() && dir.Get().createDirectory());
    // A file of zero bytes is how SQLite itself represents a new database, so it gets its schema
    // in place and nothing is moved.
    ASSERT_TRUE(file.create());
    auto db = Open();
    EXPECT_TRUE(db->IsOpen());
    EXPECT_EQ(db->GetSetAsidePath(), "");
    EXPECT_FALSE((dir / "norvane.db.damaged").exists());
}

TEST_F(IdeaStore, ALibraryANewerVersionWroteIsLeftAsItIsAndNotOpened)
{
    const juce::MemoryBlock library = LibraryBytes();
    // These files are intact but use something this SQLite does not know. They must not be taken
    // for damaged ones: setting them aside would hide a good library from the newer program that
    // wrote it.
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } cases[] = {
        // The header's versions and schema format, each one past what this SQLite writes.
        {"write version 3", Overwritten(library, 18, {3})},
        {"read version 3", Overwritten(library, 19, {3})},
        {"schema format 5", Overwritten(library, 44, {0, 0, 0, 5})},
        // Syntax a newer SQLite added: a table this SQLite still loads, an index whose pages it cannot claim.
        {"a table option it does not know",
         LibraryBytes("UPDATE sqlite_master SET sql = sql || ' WITHOUT FUTURE' WHERE name = 'ideas';")},
        {"an index clause it does not know",
         LibraryBytes("CREATE INDEX ideas_by_notes ON ideas (notes); UPDATE sqlite_master SET sql = 'CREATE INDEX "
                      "ideas_by_notes ON ideas (notes) FUTURE CLAUSE' WHERE name = 'ideas_by_notes';")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(dir.Get().deleteRecursively() && dir.Get().createDirectory());
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        {
            auto db = Open();
            EXPECT_FALSE(db->IsOpen());
            // The newer library is reported through its own path and the set-aside path stays
            // empty, so a caller can tell this refusal from a repaired library and from other
            // failed opens.
            EXPECT_EQ(db->GetNewerLibraryPath(), file.getFullPathName().toStdString());
            EXPECT_EQ(db->GetSetAsidePath(), "");
            EXPECT_EQ(db->InsertIdea(MakeIdea("a", "Alpha"), false), kResult_Error);
        }
        juce::MemoryBlock kept;
        ASSERT_TRUE(file.loadFileAsData(kept));
        EXPECT_TRUE(kept == c.bytes) << "the file was changed";
        // One entry means the library alone: the refused start leaves no journal, lock file,
        // set-aside copy or new library behind.
        EXPECT_EQ(dir.Get().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    }

    // The library as every version writes it opens, and names no newer library.
    ASSERT_TRUE(file.replaceWithData(library.getData(), library.getSize()));
    auto db = Open();
    EXPECT_TRUE(db->IsOpen());
    EXPECT_EQ(db->GetNewerLibraryPath(), "");
    EXPECT_EQ(Names(All(*db)), std::vector<std::string>{"Old"});
}

TEST_F(IdeaStore, AStartOnADamagedLibraryLeavesItToTheProcessSettingItAside)
{
    const juce::String text = juce::String::repeatedString("not a database ", 200);
    const juce::MemoryBlock damaged(text.toRawUTF8(), text.getNumBytesAsUTF8());
    ASSERT_TRUE(file.replaceWithData(damaged.getData(), damaged.getSize()));
    const juce::File lockFile = dir / "norvane.db.lock";
    const juce::File log = dir / "log.txt";
    SetLogFile(log.getFullPathName().toStdString(), "store test");

    // Another process holds the library's lock for longer than a start waits: nothing is moved or made.
    {
        // This object plays the other process. It stays in scope for the whole block, so the lock
        // is held until the start has given up.
        IdeaLock other(lockFile);
        ASSERT_EQ(other.Acquire(), IdeaLock::State::Held);
        auto db = Open();
        EXPECT_FALSE(db->IsOpen());
        EXPECT_EQ(db->GetSetAsidePath(), "");
        juce::MemoryBlock kept;
        ASSERT_TRUE(file.loadFileAsData(kept));
        EXPECT_TRUE(kept == damaged);
        EXPECT_FALSE((dir / "norvane.db.damaged").exists());
    }

    // Another process is setting the file aside when this one starts on it: this start waits, then finds that
    // process's new library under the name and keeps it.
    {
        IdeaLock other(lockFile);
        ASSERT_EQ(other.Acquire(), IdeaLock::State::Held);
        // Counts the store's waiting messages in the log, which is the only sign from outside that
        // a start is blocked. The text must match the logged wording, or the wait below runs into
        // its time limit.
        const auto waits = [&log]
        {
            juce::StringArray lines;
            lines.addLines(log.loadFileAsString());
            int n = 0;
            for (const auto& line : lines)
                n += line.contains("waiting for another process that holds") ? 1 : 0;
            return n;
        };
        // The start in the block above may have logged waits already, so only an increase over
        // this count shows that the new start is waiting.
        const int waitsBefore = waits();
        // Runs on a thread of its own because it blocks until the lock is released, and the
        // release happens further down on this thread.
        auto starting = std::async(std::launch::async, [this] { return Open(); });
        // The move must not happen before the start has met the damaged file and is waiting.
        // Otherwise it could simply open the new library, and the wait would go untested.
        EXPECT_TRUE(WaitUntil([&] { return waits() > waitsBefore; }, std::chrono::seconds(10)))
            << "the start did not wait for the lock";
        ASSERT_TRUE(file.moveFileTo(dir / "norvane.db.damaged"));
        {
            // Opens while the lock is still held. That has to work, because the name is free after
            // the move and there is no damaged file to set aside.
            auto theirs = Open();
            ASSERT_EQ(theirs->InsertIdea(MakeIdea("kept", "Kept"), false), kResult_Success);
        }
        other.Release();
        // After the wait the start must look at the name again. Acting on what it saw before would
        // move the other process's good library aside; the idea named Kept and the absence of a
        // second set-aside file rule that out.
        auto db = starting.get();
        ASSERT_TRUE(db->IsOpen());
        EXPECT_EQ(db->GetSetAsidePath(), "");
        EXPECT_EQ(Names(All(*db)), std::vector<std::string>{"Kept"});
    }
    // Stops logging into this test's folder before the test ends.
    SetLogFile({}, {});
    juce::MemoryBlock aside;
    ASSERT_TRUE((dir / "norvane.db.damaged").loadFileAsData(aside));
    EXPECT_TRUE(aside == damaged);
    EXPECT_FALSE((dir / "norvane.db.damaged(2)").exists());
}

TEST_F(IdeaStore, TextIsStoredAsWellFormedUtf8AndTextStoredOtherwiseIsMendedAtOpen)
{
    // A guitar (U+1F3B8) as UTF-8, and as its two UTF-16 halves each encoded apart.
    const std::string guitar = "\xF0\x9F\x8E\xB8";
    const std::string halves = "\xED\xA0\xBC\xED\xBE\xB8";
    // U+FFFD, the replacement character, expected wherever a byte or a half has no valid reading.
    const std::string box = "\xEF\xBF\xBD";
    // Reads the first column as a blob with its length, so the bytes arrive as stored, malformed
    // ones included. A statement that cannot be prepared gives an empty vector, which then fails
    // the comparison.
    const auto bytes = [this](const std::string& sql)
    {
        RawDb raw(file);
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(raw.Get(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                out.emplace_back(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        sqlite3_finalize(stmt);
        return out;
    };
    {
        auto db = Open();
        // The two ideas name the same tag in different encodings. Text has to be mended before the
        // tag is looked up, or tags would end up with two rows instead of the one expected below.
        IdeaInfo a = MakeIdea("a", "Solo " + halves, {halves + " tag"});
        a.notes = "strum " + halves;
        ASSERT_EQ(db->InsertIdea(a, false), kResult_Success);
        ASSERT_EQ(db->InsertIdea(MakeIdea("b", "Other", {guitar + " tag"}), false), kResult_Success);
    }
    EXPECT_EQ(bytes("SELECT name FROM ideas ORDER BY uuid;"), (std::vector<std::string>{"Solo " + guitar, "Other"}));
    EXPECT_EQ(bytes("SELECT notes FROM ideas WHERE uuid = 'a';"), std::vector<std::string>{"strum " + guitar});
    EXPECT_EQ(bytes("SELECT name FROM tags;"), std::vector<std::string>{guitar + " tag"});

    // What an older copy stored: the halves apart in a name and in a tag of its own (the same tag once
    // mended), a stray byte in notes and a half alone in another tag.
    {
        RawDb raw(file);
        // The casts put malformed bytes into text columns, which the store's own writes no longer
        // do. The links then give idea a the two new tags, whose ids are above the lowest, and
        // idea b the tag stored first.
        ASSERT_TRUE(raw.Exec("UPDATE ideas SET name = CAST(X'536F6C6F20EDA0BCEDBEB8' AS TEXT), notes = "
                             "CAST(X'737472756D80' AS TEXT) WHERE uuid = 'a';"
                             "INSERT INTO tags (name) VALUES (CAST(X'EDA0BCEDBEB820744147' AS TEXT)), "
                             "(CAST(X'6C6F6E65EDA0BC' AS TEXT));"
                             "DELETE FROM ideas_tags;"
                             "INSERT INTO ideas_tags SELECT ideas.id, tags.id FROM ideas, tags WHERE ideas.uuid = 'a' "
                             "AND tags.id > (SELECT min(id) FROM tags);"
                             "INSERT INTO ideas_tags SELECT id, (SELECT min(id) FROM tags) FROM ideas WHERE uuid = "
                             "'b';"));
    }
    {
        // Mending happens during this open, so the reads through the store and the raw reads after
        // it must agree.
        auto db = Open();
        IdeaInfo a;
        ASSERT_EQ(db->SelectIdeaByUuid("a", a), kResult_Success);
        EXPECT_EQ(a.name, "Solo " + guitar);
        EXPECT_EQ(a.notes, "strum" + box);
        EXPECT_EQ(a.tags, (std::set<std::string>{guitar + " tag", "lone" + box}));
    }
    EXPECT_EQ(bytes("SELECT name FROM ideas WHERE uuid = 'a';"), std::vector<std::string>{"Solo " + guitar});
    EXPECT_EQ(bytes("SELECT notes FROM ideas WHERE uuid = 'a';"), std::vector<std::string>{"strum" + box});
    // The mended tag is the stored one without regard to case: one tag, and both ideas keep it.
    EXPECT_EQ(bytes("SELECT name FROM tags ORDER BY name;"), (std::vector<std::string>{"lone" + box, guitar + " tag"}));
    // Three links remain: a to the guitar tag, a to the lone tag and b to the guitar tag. Dropping
    // the duplicate tag without moving its link would leave two. The count is an integer, which
    // SQLite hands over as text when read as a blob.
    EXPECT_EQ(bytes("SELECT count(*) FROM ideas_tags;"), std::vector<std::string>{"3"});
}

TEST_F(IdeaStore, AnotherProgramsDatabaseIsRefusedAndLeftUntouched)
{
    {
        sqlite3* db = nullptr;
        sqlite3_open(file.getFullPathName().toRawUTF8(), &db);
        sqlite3_exec(db, "CREATE TABLE songs (title TEXT); INSERT INTO songs VALUES ('kept');", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    }
    juce::MemoryBlock before;
    // Taken before the store touches the file, so the comparison at the end covers a header change
    // or an added table as well as lost rows.
    ASSERT_TRUE(file.loadFileAsData(before));
    {
        auto db = Open();
        EXPECT_FALSE(db->IsOpen());
        std::vector<IdeaInfo> ideas;
        EXPECT_EQ(db->InsertIdea(MakeIdea("a", "a"), false), kResult_Error);
        EXPECT_EQ(db->SelectAllIdeas(ideas, 1, ""), kResult_Error);
    }
    juce::MemoryBlock after;
    ASSERT_TRUE(file.loadFileAsData(after));
    EXPECT_EQ(after, before);
    RawDb raw(file);
    EXPECT_EQ(raw.Column("SELECT name FROM sqlite_master WHERE type = 'table'"), std::vector<std::string>{"songs"});
}

TEST_F(IdeaStore, WritesAndReadsEveryColumnExactly)
{
    auto db = Open();
    IdeaInfo idea = MakeIdea("0123456789abcdef0123456789abcdef", "First", {"rock", "jazz", "demo"});
    idea.duration = 12.3456789012345;
    idea.tempo = 119.99999999;
    idea.color = static_cast<std::int32_t>(0xFF102030u); // alpha set: stored negative, read back bit for bit
    // Above 2147483647, the largest signed 32-bit value, so reading it through a signed 32-bit
    // integer would not return the same number.
    idea.track_count = 4000000000u;
    idea.mod_time = -5;
    // This is 2 to the power of 53 plus 1, which a double cannot hold; a detour through floating
    // point would return a value one lower.
    idea.creation_time = 9007199254740993LL;
    idea.notes = "line\nwith 'quotes' and \"doubles\" and \xC3\xA9";
    idea.is_local = true;
    ASSERT_EQ(db->InsertIdea(idea, false), kResult_Success);

    IdeaInfo back;
    ASSERT_EQ(db->SelectIdeaByUuid(idea.uuid, back), kResult_Success);
    // Holds although is_local is true in one and false in the other, so this equality does not
    // cover that flag. It is checked separately below, as are the duration and the colour.
    EXPECT_TRUE(back == idea);
    EXPECT_EQ(back.duration, idea.duration);
    EXPECT_EQ(back.color, idea.color);
    EXPECT_EQ(back.tags, (std::set<std::string>{"demo", "jazz", "rock"}));
    EXPECT_GT(back.id, 0);
    EXPECT_FALSE(back.is_local); // never stored

    // A lookup that finds nothing must leave the caller's record as it was, here with its old
    // name.
    IdeaInfo none = MakeIdea("keep", "as it was");
    EXPECT_EQ(db->SelectIdeaByUuid("unknown", none), kResult_Error);
    EXPECT_EQ(none.name, "as it was");

    // Reading into a used record sets every stored column, adds to its tags and leaves its file flags alone.
    IdeaInfo reused = MakeIdea("other", "other", {"stale"});
    reused.is_local = true;
    reused.has_cloud_state = true;
    ASSERT_EQ(db->SelectIdeaByUuid(idea.uuid, reused), kResult_Success);
    EXPECT_EQ(reused.name, idea.name);
    EXPECT_EQ(reused.id, back.id);
    EXPECT_EQ(reused.tags, (std::set<std::string>{"demo", "jazz", "rock", "stale"}));
    EXPECT_TRUE(reused.is_local && reused.has_cloud_state);

    // Update rewrites every column but the uuid and the row id; an update that changes no row fails.
    IdeaInfo changed = MakeIdea(idea.uuid, "Renamed", {"jazz"}, 7);
    ASSERT_EQ(db->UpdateIdea(changed), kResult_Success);
    IdeaInfo after;
    ASSERT_EQ(db->SelectIdeaByUuid(idea.uuid, after), kResult_Success);
    EXPECT_TRUE(after == changed);
    EXPECT_EQ(after.id, back.id);
    EXPECT_EQ(db->UpdateIdea(MakeIdea("unknown", "x")), kResult_Error);

    // An idea without tags is one record with no tags.
    ASSERT_EQ(db->InsertIdea(MakeIdea("b", "Second"), false), kResult_Success);
    const auto all = All(*db);
    // The list was read without a sort order, so the idea without tags may come first or second.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[1].tags.empty() || all[0].tags.empty());

    // A row written by another program with NULL notes and a text where a number belongs reads as empty notes
    // and the number at the start of the text.
    {
        RawDb raw(file);
        // The text ' 3 tracks' cannot be turned into an integer without loss, so the column keeps
        // it as text although it is declared INTEGER. When it is read as a number, SQLite skips
        // the space and takes the leading 3.
        ASSERT_TRUE(raw.Exec("INSERT INTO ideas (filename, uuid, name, notes, color, track_count, duration, tempo, "
                             "time_sig_top, time_sig_bottom, mod_time, creation_time, icon, times_saved) VALUES "
                             "('o.nr', 'o', 'Other', NULL, 1, ' 3 tracks', 2.5, 120, 4, 4, 1, 2, 'i.png', 0)"));
    }
    IdeaInfo other;
    // Filled beforehand, so that a read that skips a NULL column would leave this text behind and
    // fail.
    other.notes = "before";
    ASSERT_EQ(db->SelectIdeaByUuid("o", other), kResult_Success);
    EXPECT_EQ(other.notes, "");
    EXPECT_EQ(other.track_count, 3u);
    EXPECT_EQ(other.tempo, 120.0);
}

TEST_F(IdeaStore, SortOrdersIgnoreCaseForNamesAndAnyOtherCodeGivesNoOrder)
{
    auto db = Open();
    // name, mod_time, creation_time, tempo, duration chosen so that each key orders the ideas differently.
    struct Row
    {
        const char* name;
        std::int64_t mod, created;
        double tempo, duration;
    };
    const Row rows[] = {{"banana", 3, 2, 140.5, 1.5},
                        {"Apple", 1, 3, 90.25, 30.0},
                        {"cherry", 2, 1, 120.0, 8.0},
                        {"apricot", 4, 4, 60.0, 0.5}};
    int n = 0;
    for (const auto& r : rows)
    {
        // Two tags per idea make eight joined rows for four ideas, so each order is also tested
        // for putting the rows of one idea back together.
        IdeaInfo i = MakeIdea("u" + std::to_string(n), r.name, {"t" + std::to_string(n), "shared"}, n);
        i.mod_time = r.mod;
        i.creation_time = r.created;
        i.tempo = r.tempo;
        i.duration = r.duration;
        ASSERT_EQ(db->InsertIdea(i, false), kResult_Success);
        ++n;
    }
    using V = std::vector<std::string>;
    const V byName{"Apple", "apricot", "banana", "cherry"};
    const V byMod{"Apple", "cherry", "banana", "apricot"};
    const V byCreated{"cherry", "banana", "Apple", "apricot"};
    const V byTempo{"apricot", "Apple", "cherry", "banana"};
    const V byDuration{"apricot", "banana", "cherry", "Apple"};
    const V ascending[] = {byName, byMod, byCreated, byTempo, byDuration};
    // Codes 1 to 5 sort upwards and code + 5 sorts downwards by the same key. Code 3 gives
    // byCreated, for example, and code 8 the same list reversed. These numbers are part of the
    // interface; renumbering them breaks the callers.
    for (int code = 1; code <= 5; ++code)
    {
        EXPECT_EQ(Names(All(*db, code)), ascending[code - 1]) << code;
        const V descending(ascending[code - 1].rbegin(), ascending[code - 1].rend());
        EXPECT_EQ(Names(All(*db, code + 5)), descending) << code + 5;
    }
    // The values just outside 1 to 10 and zero are still valid requests: all four ideas come back
    // with both tags, and no particular order is promised.
    for (int code : {0, 11, -1})
    {
        const auto all = All(*db, code);
        ASSERT_EQ(all.size(), 4u) << code;
        for (const auto& i : all)
            EXPECT_EQ(i.tags.size(), 2u);
    }
}

TEST_F(IdeaStore, EqualSortKeysStillGiveOneRecordPerIdea)
{
    auto db = Open();
    // Names that are equal without case, with three tags each, give 18 joined rows whose sort key
    // does not separate the ideas. Grouping by comparing each row with the one before would split
    // an idea as soon as rows of different ideas alternate; the result must be six records of
    // three tags.
    for (int n = 0; n < 6; ++n)
        ASSERT_EQ(db->InsertIdea(MakeIdea("u" + std::to_string(n), n % 2 ? "Same" : "same", {"a", "b", "c"}, n), false),
                  kResult_Success);
    for (int code = 1; code <= 10; ++code)
    {
        const auto all = All(*db, code);
        ASSERT_EQ(all.size(), 6u) << code;
        for (const auto& i : all)
            EXPECT_EQ(i.tags.size(), 3u);
    }
}

TEST_F(IdeaStore, SearchMatchesNamesAndTagsWithLikeSemantics)
{
    auto db = Open();
    ASSERT_EQ(db->InsertIdea(MakeIdea("1", "Road", {"blues", "slow"}, 1), false), kResult_Success);
    ASSERT_EQ(db->InsertIdea(MakeIdea("2", "Song", {"rock", "jazz"}, 2), false), kResult_Success);
    ASSERT_EQ(db->InsertIdea(MakeIdea("3", "50 cents", {}, 3), false), kResult_Success);
    ASSERT_EQ(db->InsertIdea(MakeIdea("4", "a_b", {}, 4), false), kResult_Success);

    std::vector<IdeaInfo> found;
    // Finds Road through its name and Song through its tag rock, both in another case than the
    // text searched for.
    ASSERT_EQ(db->SearchIdeas("RO", kSortOrder_NameAscending, found), kResult_Success);
    ASSERT_EQ(Names(found), (std::vector<std::string>{"Road", "Song"}));
    EXPECT_EQ(found[0].tags, (std::set<std::string>{"blues", "slow"})); // found by name: all its tags
    EXPECT_EQ(found[1].tags, (std::set<std::string>{"rock"}));          // found by a tag: only that tag

    // "%" and "_" in the text keep their wildcard meaning.
    found.clear();
    // The percent sign stands for the characters between 5 and c in "50 cents". Taken literally,
    // the text would match none of the names.
    ASSERT_EQ(db->SearchIdeas("5%c", kSortOrder_NameAscending, found), kResult_Success);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"50 cents"}));
    found.clear();
    ASSERT_EQ(db->SearchIdeas("a_b", kSortOrder_NameAscending, found), kResult_Success);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"a_b"}));
    found.clear();
    ASSERT_EQ(db->SearchIdeas("nothing", kSortOrder_NameAscending, found), kResult_Success);
    EXPECT_TRUE(found.empty());

    found.clear();
    // Looks at tags only: "LO" is found inside slow, while the name Road plays no part.
    ASSERT_EQ(db->SearchIdeasByTag("LO", found), kResult_Success);
    ASSERT_EQ(Names(found), (std::vector<std::string>{"Road"}));
    EXPECT_EQ(found[0].tags, (std::set<std::string>{"slow"})); // rows of other tags are filtered out

    std::set<std::string> tags;
    ASSERT_EQ(db->SelectTagsLike("O", tags), kResult_Success);
    EXPECT_EQ(tags, (std::set<std::string>{"rock", "slow"}));
}

TEST_F(IdeaStore, TagsMatchWithoutCaseAndUnusedTagsAreRemovedOnTheNextSave)
{
    auto db = Open();
    ASSERT_EQ(db->InsertIdea(MakeIdea("1", "one", {"rock", "old"}), false), kResult_Success);
    ASSERT_EQ(db->InsertIdea(MakeIdea("2", "two", {"Rock"}), false), kResult_Success);
    IdeaInfo two;
    ASSERT_EQ(db->SelectIdeaByUuid("2", two), kResult_Success);
    EXPECT_EQ(two.tags, (std::set<std::string>{"rock"})); // linked to the stored spelling
    EXPECT_EQ(Tags(*db), (std::set<std::string>{"old", "rock"}));

    // Deleting leaves the tag until a later save collects it.
    ASSERT_EQ(db->DeleteIdea("1"), kResult_Success);
    EXPECT_EQ(Tags(*db), (std::set<std::string>{"old", "rock"}));
    // After this save neither old nor rock has a link: the first lost its idea in the delete
    // above, the second is replaced here. Both are therefore removed, not just the tag this idea
    // gave up.
    ASSERT_EQ(db->UpdateIdea(MakeIdea("2", "two", {"new"})), kResult_Success);
    EXPECT_EQ(Tags(*db), (std::set<std::string>{"new"}));
    RawDb raw(file);
    EXPECT_EQ(raw.One("SELECT count(*) FROM ideas_tags"), "1");
    EXPECT_EQ(db->DeleteIdea("2"), kResult_Success);
    EXPECT_EQ(raw.One("SELECT count(*) FROM ideas_tags"), "0"); // links go with the idea
    // Deleting an unknown uuid counts as success, because the idea is gone either way. UpdateIdea
    // treats the same situation as an error.
    EXPECT_EQ(db->DeleteIdea("never stored"), kResult_Success);
}

TEST_F(IdeaStore, AnotherIdeasFileNameIsRefusedNotTakenOver)
{
    auto db = Open();
    ASSERT_EQ(db->InsertIdea(MakeIdea("a", "A", {"ta"}), false), kResult_Success);
    ASSERT_EQ(db->InsertIdea(MakeIdea("b", "B", {"tb"}), false), kResult_Success);

    IdeaInfo thief = MakeIdea("c", "C", {"tc"});
    // This name already belongs to idea a, and filename is UNIQUE. Resolving the clash by
    // replacing the row would silently delete idea a from the library.
    thief.filename = "a.nr";
    EXPECT_EQ(db->InsertIdea(thief, false), kResult_Error);
    IdeaInfo moved = MakeIdea("b", "B2", {"tb2"});
    moved.filename = "a.nr";
    EXPECT_EQ(db->UpdateIdea(moved), kResult_Error);

    // In a batch the clashing record is reported and the others still arrive.
    EXPECT_EQ(db->InsertIdeas({MakeIdea("d", "D", {"td"}), thief, MakeIdea("e", "E")}), kResult_Error);
    // An empty batch is reported as an error too, so callers with nothing to insert should expect
    // that result.
    EXPECT_EQ(db->InsertIdeas({}), kResult_Error);

    const auto all = All(*db, kSortOrder_NameAscending);
    EXPECT_EQ(Names(all), (std::vector<std::string>{"A", "B", "D", "E"}));
    EXPECT_EQ(all[0].tags, (std::set<std::string>{"ta"}));
    EXPECT_EQ(all[1].tags, (std::set<std::string>{"tb"})); // the refused update left its tags alone
    EXPECT_EQ(all[2].tags, (std::set<std::string>{"td"}));

    // The same uuid again updates its row in place: the row id stays.
    IdeaInfo before;
    ASSERT_EQ(db->SelectIdeaByUuid("a", before), kResult_Success);
    // An insert with a known uuid works as an update and replaces the tags as a whole, so the
    // empty set removes ta. Keeping the row id matters because ideas_tags refers to it.
    ASSERT_EQ(db->InsertIdea(MakeIdea("a", "A again", {}), false), kResult_Success);
    IdeaInfo after;
    ASSERT_EQ(db->SelectIdeaByUuid("a", after), kResult_Success);
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.name, "A again");
    EXPECT_TRUE(after.tags.empty());
}

TEST_F(IdeaStore, AFailureWhileWritingTagsLeavesTheIdeaAsItWas)
{
    auto db = Open();
    ASSERT_EQ(db->InsertIdea(MakeIdea("a", "Before", {"keep1", "keep2"}), false), kResult_Success);
    {
        RawDb raw(file);
        // Makes SQLite refuse the link to the tag boom. By then the idea's row and the tag itself
        // can already have been written, which is the half-finished state the store has to undo.
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER refuse BEFORE INSERT ON ideas_tags WHEN NEW.tag_id IN "
                             "(SELECT id FROM tags WHERE name = 'boom') BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    EXPECT_EQ(db->UpdateIdea(MakeIdea("a", "After", {"boom", "keep1"})), kResult_Error);
    EXPECT_EQ(db->InsertIdea(MakeIdea("b", "New", {"boom"}), false), kResult_Error);

    const auto all = All(*db);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Before");
    EXPECT_EQ(all[0].tags, (std::set<std::string>{"keep1", "keep2"}));
    // boom is missing here too, so the rollback covers the tags table and not just the idea and
    // its links.
    EXPECT_EQ(Tags(*db), (std::set<std::string>{"keep1", "keep2"}));
}

TEST_F(IdeaStore, HostileValuesAreDataNotSql)
{
    auto db = Open();
    // The values aim at different mistakes. In SQLite a double-quoted uuid can name the column, so
    // comparing uuid with it would match every row; others close a quote and add a condition or a
    // statement, and the percent sign would match everything under LIKE.
    const std::vector<std::string> hostile{
        "uuid", "\"uuid\"", "' OR '1'='1", "\" OR \"\"=\"", "x\"; DROP TABLE ideas; --", "null", "%", "a'b\"c"};
    ASSERT_EQ(db->InsertIdea(MakeIdea("plain", "Plain", {"plain"}), false), kResult_Success);
    int n = 0;
    for (const auto& h : hostile)
    {
        IdeaInfo i = MakeIdea(h, h, {h, "t" + h}, ++n);
        // The running number keeps file names unique, since the column refuses duplicates. It was
        // raised in the line above, so the first value gets 1.
        i.filename = h + "." + std::to_string(n);
        i.notes = h;
        i.icon = h;
        ASSERT_EQ(db->InsertIdea(i, false), kResult_Success) << h;
        IdeaInfo back;
        ASSERT_EQ(db->SelectIdeaByUuid(h, back), kResult_Success) << h;
        EXPECT_TRUE(back == i) << h;
    }
    EXPECT_EQ(All(*db).size(), hostile.size() + 1);

    // Deleting and updating by a hostile uuid touches only the row that carries exactly that uuid.
    for (const auto& h : hostile)
    {
        IdeaInfo renamed = MakeIdea(h, "renamed", {}, 50);
        renamed.filename = "renamed-" + h;
        // Each value is used as a key in an update and then a delete. If one of them matched more
        // than its own row, a later update would find its row missing and fail, or the plain idea
        // would be gone at the end.
        ASSERT_EQ(db->UpdateIdea(renamed), kResult_Success) << h;
        ASSERT_EQ(db->DeleteIdea(h), kResult_Success) << h;
    }
    EXPECT_EQ(db->DeleteIdea("\" OR 1=1 --"), kResult_Success);
    const auto left = All(*db);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "Plain");
    EXPECT_EQ(left[0].tags, (std::set<std::string>{"plain"}));

    std::vector<IdeaInfo> found;
    // A lone quote has to be searched for as a character. Pasted into the statement it would break
    // the syntax and give an error instead of an empty result.
    EXPECT_EQ(db->SearchIdeas("\"", 1, found), kResult_Success);
    EXPECT_TRUE(found.empty());
}

TEST_F(IdeaStore, ConcurrentWritersAndReadersOnTheOneConnection)
{
    auto db = Open();
    // Counted atomically by the worker threads and compared once they have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int k = 0; k < 25; ++k)
                {
                    // Thread number and round make each uuid unique, for example t2-17, so none of
                    // the inserts turns into an update. The tag named all is common to every idea,
                    // so the threads compete for the same tag row.
                    const std::string uuid = "t" + std::to_string(t) + "-" + std::to_string(k);
                    if (db->InsertIdea(MakeIdea(uuid, uuid, {"thread" + std::to_string(t), "all"}, k), false) != 0)
                        ++failures;
                    std::vector<IdeaInfo> seen;
                    if (db->SelectAllIdeas(seen, 1, "") != 0)
                        ++failures;
                }
            });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    const auto all = All(*db);
    // Four threads with 25 ideas each give 100. Two tags on every idea show that no thread's links
    // were lost or attached to another's idea.
    EXPECT_EQ(all.size(), 100u);
    for (const auto& i : all)
        EXPECT_EQ(i.tags.size(), 2u) << i.uuid;
}

TEST_F(IdeaStore, ABusyFileIsWaitedForAndAnErrorAfterTheRetries)
{
    auto db = Open();
    ASSERT_EQ(db->InsertIdea(MakeIdea("a", "A"), false), kResult_Success);

    // Another program holds the file locked when the write starts and lets go while it waits: the write
    // goes through.
    {
        RawDb other(file);
        // An exclusive transaction keeps other connections from writing, and in the default
        // journal mode from reading as well.
        ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
        // Tells this thread that the writer is running and about to call the store, so the lock is
        // released around the time the write meets it and not before the thread has started.
        std::promise<void> writing;
        auto write = std::async(std::launch::async,
                                [&]
                                {
                                    writing.set_value();
                                    return db->InsertIdea(MakeIdea("b", "B"), false);
                                });
        writing.get_future().wait();
        ASSERT_TRUE(other.Exec("COMMIT;"));
        ASSERT_EQ(write.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(write.get(), kResult_Success);
    }
    // Locked past the ten waits of 250 ms: the write fails (it gives up rather than waiting for ever), and a
    // read reports an error rather than an empty library.
    RawDb other(file);
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
    const auto start = std::chrono::steady_clock::now();
    auto write = std::async(std::launch::async, [&] { return db->InsertIdea(MakeIdea("c", "C"), false); });
    ASSERT_EQ(write.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(write.get(), kResult_Error);
    // Ten waits of 250 ms make 2500 ms; the bound is 100 ms lower to allow for timer inaccuracy. A
    // store that failed at once, without retrying, would be caught here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    std::vector<IdeaInfo> ideas;
    EXPECT_EQ(db->SelectAllIdeas(ideas, 1, ""), kResult_Error);
    // The lock has to go before the last read, which then shows that B arrived and that the write
    // of C, reported as failed, left nothing behind.
    ASSERT_TRUE(other.Exec("COMMIT;"));
    EXPECT_EQ(Names(All(*db, kSortOrder_NameAscending)), (std::vector<std::string>{"A", "B"}));
}

} // namespace
} // namespace nr::test
