#include "database/CachedIdeaFiles.h"
#include "database/IdeaDatabase.h"
#include "foundation/basics/BackgroundJobs.h"

#include "DatabaseTestSupport.h"

#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr::test
{
namespace
{

/** Writes text (with its closing zero) over file in place: the same inode, a new size and time. */
void RewriteInPlace(const juce::File& file, const std::string& text)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.c_str(), text.size() + 1), static_cast<ssize_t>(text.size() + 1));
    ::close(fd);
}

int factsRead = 0;

CachedIdeaFiles::Facts CountingFacts(const juce::var& json)
{
    ++factsRead;
    CachedIdeaFiles::Facts facts;
    facts.uuid = json.getProperty("UUID", "").toString().toStdString();
    facts.revision = json.getProperty("Revision", 0);
    return facts;
}

/** An idea's metadata as the program writes it: the JSON text and one zero byte. */
void WriteIdea(const juce::File& file, const std::string& uuid, const std::string& name, int revision)
{
    const std::string text = R"({"UUID":")" + uuid + R"(","Name":")" + name + R"(","FileName":")" + uuid +
                             R"(.nr","Revision":)" + std::to_string(revision) + "}";
    ASSERT_TRUE(file.replaceWithData(text.c_str(), text.size() + 1));
}

/** Sets the file's modification time to one fixed moment long ago, to the nanosecond given. */
void BackDate(const juce::File& file, long nanoseconds = 0)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1700000000;
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
}

/** A cache folder with ideas a, b and c (revisions 1, 2 and 3), written a while ago. */
bool WriteThreeIdeas(const juce::File& cache)
{
    if (!cache.createDirectory())
        return false;
    for (const auto& [id, revision] : std::map<std::string, int>{{"a", 1}, {"b", 2}, {"c", 3}})
    {
        WriteIdea(cache.getChildFile(id + ".json"), id, id, revision);
        BackDate(cache.getChildFile(id + ".json"));
    }
    return true;
}

std::map<std::string, int> Revisions(const CachedIdeaFiles::Files& files)
{
    std::map<std::string, int> out;
    for (const auto& f : files.list)
        out[juce::File(files.Path(f)).getFileName().toStdString()] = f.damaged ? -1 : f.revision;
    return out;
}

TEST(CachedIdeaFiles, AFileIsReadAgainOnlyWhenItChangedAlsoAtTheNextStart)
{
    TempFolder home;
    const juce::File cache = home / "IdeasCache";
    ASSERT_TRUE(cache.createDirectory());
    for (const char* id : {"a", "b", "c"})
    {
        WriteIdea(cache.getChildFile(juce::String(id) + ".json"), id, id, 1);
        BackDate(cache.getChildFile(juce::String(id) + ".json"));
    }
    ASSERT_TRUE(cache.getChildFile("notes.txt").replaceWithText("not a cache file"));
    {
        CachedIdeaFiles first;
        factsRead = 0;
        const auto files = first.Scan(cache, CountingFacts);
        EXPECT_EQ(factsRead, 3);
        EXPECT_EQ(Revisions(files), (std::map<std::string, int>{{"a.json", 1}, {"b.json", 1}, {"c.json", 1}}));
        first.Save();
    }
    EXPECT_TRUE(CachedIdeaFiles::IndexFileFor(cache).existsAsFile());

    // The next start: b is replaced by a file of the same size and time (only its inode tells), c is gone, d
    // is new, e was written just now (a second write may follow within the file system's clock tick) and f is
    // not JSON.
    struct stat before
    {
    };
    ASSERT_EQ(::stat(cache.getChildFile("b.json").getFullPathName().toRawUTF8(), &before), 0);
    WriteIdea(cache.getChildFile("b.json"), "b", "b", 2);
    BackDate(cache.getChildFile("b.json"));
    ASSERT_TRUE(cache.getChildFile("c.json").deleteFile());
    WriteIdea(cache.getChildFile("d.json"), "d", "d", 4);
    BackDate(cache.getChildFile("d.json"));
    WriteIdea(cache.getChildFile("e.json"), "e", "e", 5);
    ASSERT_TRUE(cache.getChildFile("f.json").replaceWithText("{broken"));
    {
        CachedIdeaFiles second;
        factsRead = 0;
        const auto files = second.Scan(cache, CountingFacts);
        EXPECT_EQ(factsRead, 3); // b, d, e
        EXPECT_EQ(Revisions(files), (std::map<std::string, int>{
                                        {"a.json", 1}, {"b.json", 2}, {"d.json", 4}, {"e.json", 5}, {"f.json", -1}}));
        second.Save();
    }
    {
        CachedIdeaFiles third;
        factsRead = 0;
        (void)third.Scan(cache, CountingFacts);
        EXPECT_EQ(factsRead, 1); // e, written within the last seconds before the scan that read it
    }

    // An index of another kind (or damaged) is no index: every file is read.
    ASSERT_TRUE(CachedIdeaFiles::IndexFileFor(cache).replaceWithText("something else\n"));
    CachedIdeaFiles fourth;
    factsRead = 0;
    (void)fourth.Scan(cache, CountingFacts);
    EXPECT_EQ(factsRead, 4);
}

TEST(CachedIdeaFiles, AnIndexCutShortDamagedOrOfAnotherVersionIsNotUsedAndTheNextSaveRebuildsIt)
{
    TempFolder home;
    const juce::File cache = home / "IdeasCache";
    ASSERT_TRUE(WriteThreeIdeas(cache));
    const std::map<std::string, int> revisions{{"a.json", 1}, {"b.json", 2}, {"c.json", 3}};
    const juce::File index = CachedIdeaFiles::IndexFileFor(cache);
    {
        CachedIdeaFiles first;
        (void)first.Scan(cache, CountingFacts);
        first.Save();
    }
    juce::MemoryBlock good;
    ASSERT_TRUE(index.loadFileAsData(good));
    const std::string whole(static_cast<const char*>(good.getData()), good.getSize());

    // Every way of cutting the file short and every byte changed: none may be taken for what the files hold.
    std::vector<std::pair<std::string, std::string>> damaged;
    for (std::size_t size = 0; size < whole.size(); ++size)
        damaged.emplace_back("cut to " + std::to_string(size), whole.substr(0, size));
    for (std::size_t at = 0; at < whole.size(); ++at)
    {
        std::string changed = whole;
        changed[at] = static_cast<char>(changed[at] ^ 0x10);
        damaged.emplace_back("byte " + std::to_string(at) + " changed", changed);
    }
    damaged.emplace_back("the text index of the version before",
                         "NorvaneIdeasCacheIndex 1\na.json\t1\t2\t3\t0\t0\t7\t1\ta\t\t\ta\n");
    for (const auto& [what, bytes] : damaged)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(index.replaceWithData(bytes.data(), bytes.size()));
        CachedIdeaFiles next;
        factsRead = 0;
        EXPECT_EQ(Revisions(next.Scan(cache, CountingFacts)), revisions);
        EXPECT_EQ(factsRead, 3) << "a file was taken as known from a damaged index";
        if (what == "byte 30 changed" || what == "the text index of the version before")
        {
            // Written anew: the start after it reads nothing.
            next.Save();
            CachedIdeaFiles after;
            factsRead = 0;
            EXPECT_EQ(Revisions(after.Scan(cache, CountingFacts)), revisions);
            EXPECT_EQ(factsRead, 0);
        }
    }
}

TEST(CachedIdeaFiles, AnEntryRewrittenWhileTheIndexIsInUseChangesTheIndexFileOnlyThroughSave)
{
    TempFolder home;
    const juce::File cache = home / "IdeasCache";
    ASSERT_TRUE(WriteThreeIdeas(cache));
    const juce::File index = CachedIdeaFiles::IndexFileFor(cache);
    {
        CachedIdeaFiles first;
        (void)first.Scan(cache, CountingFacts);
        first.Save();
    }
    juce::MemoryBlock saved;
    ASSERT_TRUE(index.loadFileAsData(saved));

    // The next start uses the index as it lies on disk; b changed since (same name, so the list stays as it is).
    WriteIdea(cache.getChildFile("b.json"), "b", "b", 7);
    BackDate(cache.getChildFile("b.json"));
    const std::map<std::string, int> now{{"a.json", 1}, {"b.json", 7}, {"c.json", 3}};
    CachedIdeaFiles next;
    factsRead = 0;
    EXPECT_EQ(Revisions(next.Scan(cache, CountingFacts)), now);
    EXPECT_EQ(factsRead, 1);
    // What was learnt is kept: a second scan (a sync run's) reads nothing...
    factsRead = 0;
    EXPECT_EQ(Revisions(next.Scan(cache, CountingFacts)), now);
    EXPECT_EQ(factsRead, 0);
    // ...yet the index file is as it was until it is saved (another program may be reading it).
    juce::MemoryBlock before;
    ASSERT_TRUE(index.loadFileAsData(before));
    EXPECT_TRUE(before == saved) << "the index file changed before it was saved";
    // A program outside this one cuts the index file in place and writes other bytes into it (a backup copied
    // over it): this one goes on with what it read.
    ASSERT_EQ(::truncate(index.getFullPathName().toRawUTF8(), 0), 0);
    ASSERT_TRUE(index.appendText("not an index at all"));
    factsRead = 0;
    EXPECT_EQ(Revisions(next.Scan(cache, CountingFacts)), now);
    EXPECT_EQ(factsRead, 0);

    // Another program of the user saves the index meanwhile (replacing the file): this one goes on undisturbed.
    {
        CachedIdeaFiles other;
        (void)other.Scan(cache, CountingFacts);
        other.Save();
    }
    factsRead = 0;
    EXPECT_EQ(Revisions(next.Scan(cache, CountingFacts)), now);
    EXPECT_EQ(factsRead, 0);
    next.Save();
    CachedIdeaFiles after;
    factsRead = 0;
    EXPECT_EQ(Revisions(after.Scan(cache, CountingFacts)), now);
    EXPECT_EQ(factsRead, 0);
}

TEST(CachedIdeaFiles, TheHashOfTheChosenPathsIsTheOneEarlierBuildsNotedHoweverTheListSplitsThem)
{
    // Noted by the build before the compact list, over a set of these three paths: an index it wrote keeps its
    // reconciliation, so the first start of this build compares nothing.
    constexpr std::uint64_t kEarlier = 0x212037da31aaa128ull;
    const std::string folder = "/home/u/.config/Norvane/IdeasCache/";
    const std::set<std::string> set{folder + "0a.json", folder + "0a_cloud.json", folder + "sub/1b.json"};
    EXPECT_EQ(CachedIdeaFiles::HashPaths(PathList(set)), kEarlier);
    PathList split(folder);
    for (const char* tail : {"0a.json", "0a_cloud.json", "sub/1b.json"})
        ASSERT_TRUE(split.Append(tail));
    EXPECT_EQ(CachedIdeaFiles::HashPaths(split), kEarlier);
    EXPECT_EQ(CachedIdeaFiles::HashPaths(PathList(folder)), 0xcbf29ce484222325ull); // none, as noted then
}

TEST(CachedIdeaFiles, AFolderUnchangedSinceItWasListedIsNotListedAgainYetAFileRewrittenInPlaceInItIsRead)
{
    TempFolder home;
    const juce::File cache = home / "IdeasCache";
    const juce::File sub = cache.getChildFile("sub");
    ASSERT_TRUE(sub.createDirectory());
    const juce::File a = cache.getChildFile("a.json"), b = cache.getChildFile("b.json"), c = sub.getChildFile("c.json");
    for (const auto& [file, revision] : std::vector<std::pair<juce::File, int>>{{a, 1}, {b, 2}, {c, 3}})
    {
        WriteIdea(file, file.getFileNameWithoutExtension().toStdString(), "x", revision);
        BackDate(file);
    }
    // Both folders last changed before the scans by more than a clock tick could hide (their status-change time
    // cannot be set back), as a library nobody touched since its last start.
    BackDate(sub);
    BackDate(cache);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    {
        CachedIdeaFiles first;
        factsRead = 0;
        (void)first.Scan(cache, CountingFacts);
        EXPECT_EQ(factsRead, 3);
        EXPECT_EQ(first.ListedFolders(), 2u);
        first.Save();
    }
    const auto rewriteInPlace = [](const juce::File& file, int revision, const std::string& padding)
    {
        const std::string id = file.getFileNameWithoutExtension().toStdString();
        const std::string text = R"({"UUID":")" + id + R"(","Name":"x)" + padding + R"(","FileName":")" + id +
                                 R"(.nr","Revision":)" + std::to_string(revision) + "}";
        RewriteInPlace(file, text);
    };
    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::size_t listed; // folders listed at the start after the change
        std::map<std::string, int> revisions;
    };
    const std::vector<Case> cases{
        {"nothing", [] {}, 0, {{"a.json", 1}, {"b.json", 2}, {"c.json", 3}}},
        {"a file's size, in place",
         [&]
         {
             rewriteInPlace(a, 4, "longer");
             BackDate(a);
         },
         0,
         {{"a.json", 4}, {"b.json", 2}, {"c.json", 3}}},
        {"a file's time, in place, in the folder below",
         [&]
         {
             rewriteInPlace(c, 5, "");
             BackDate(c, 1);
         },
         0,
         {{"a.json", 4}, {"b.json", 2}, {"c.json", 5}}},
        {"a file added",
         [&]
         {
             WriteIdea(cache.getChildFile("d.json"), "d", "x", 6);
             BackDate(cache.getChildFile("d.json"));
         },
         1,
         {{"a.json", 4}, {"b.json", 2}, {"c.json", 5}, {"d.json", 6}}},
        // The folder changed within the seconds before the scan that listed it: it may have changed again in the
        // same tick, so it is listed once more.
        {"nothing since a change just before the scan",
         [] {},
         1,
         {{"a.json", 4}, {"b.json", 2}, {"c.json", 5}, {"d.json", 6}}},
        {"a file removed from the folder below (the folder above still within its tick)",
         [&] { ASSERT_TRUE(c.deleteFile()); },
         2,
         {{"a.json", 4}, {"b.json", 2}, {"d.json", 6}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.change();
        CachedIdeaFiles next; // a new start
        EXPECT_EQ(Revisions(next.Scan(cache, CountingFacts)), c.revisions);
        EXPECT_EQ(next.ListedFolders(), c.listed);
        next.Save();
    }
}

class LibraryOverFiles : public ::testing::Test, public StoreFixture
{
protected:
    LibraryOverFiles() : library(IdeaDatabase::StorePtr(Open().release())) { EXPECT_TRUE(cache.createDirectory()); }

    std::set<std::string> ScanAndChoose()
    {
        std::set<std::string> paths;
        const auto files = CachedIdeaFiles::Shared().Scan(cache, CountingFacts);
        for (const auto& f : files.list)
            paths.insert(files.Path(f));
        return paths;
    }
    std::vector<std::string> Rows()
    {
        std::vector<IdeaInfo> out;
        EXPECT_EQ(library.GetIdeas(out, kSortOrder_NameAscending, ""), kResult_Success);
        return Names(out);
    }

    IdeaDatabase library;
    juce::File cache = dir / "IdeasCache";
};

TEST_F(LibraryOverFiles, AnUnchangedFileIsNotReadAgainWhileItsRowHoldsWhatItGives)
{
    for (const char* id : {"a", "b"})
    {
        WriteIdea(cache.getChildFile(juce::String(id) + ".json"), id, std::string("Idea ") + id, 1);
        BackDate(cache.getChildFile(juce::String(id) + ".json"), 123456789);
    }
    ASSERT_EQ(library.ReconcileWithJsonFiles(ScanAndChoose()), kResult_Success);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Idea a", "Idea b"}));

    // a's text changes in place with its size, inode and time kept: nothing the library compares tells, so
    // its row shows that the file was not read again.
    const juce::File a = cache.getChildFile("a.json");
    {
        const int fd = ::open(a.getFullPathName().toRawUTF8(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string patch = R"({"UUID":"a","Name":"Idea A")";
        ASSERT_EQ(::pwrite(fd, patch.data(), patch.size(), 0), static_cast<ssize_t>(patch.size()));
        ::close(fd);
    }
    BackDate(a, 123456789);
    const auto paths = ScanAndChoose();
    ASSERT_EQ(library.ReconcileWithJsonFiles(paths), kResult_Success);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Idea a", "Idea b"}));

    // A row written since by other means, or deleted, no longer holds what its file gives: the file is read.
    IdeaInfo other;
    ASSERT_EQ(library.GetIdeaByUuid("a", other), kResult_Success);
    other.name = "Renamed elsewhere";
    ASSERT_EQ(library.AddOrUpdate(other), kResult_Success);
    ASSERT_EQ(library.DeleteIdeaByUuid("b"), kResult_Success);
    ASSERT_EQ(library.ReconcileWithJsonFiles(paths), kResult_Success);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Idea A", "Idea b"}));

    // A file rewritten as the program writes (a new file renamed over the old) is read.
    WriteIdea(cache.getChildFile("b.json"), "b", "Idea B", 1);
    BackDate(cache.getChildFile("b.json"), 123456789);
    ASSERT_EQ(library.ReconcileWithJsonFiles(ScanAndChoose()), kResult_Success);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Idea A", "Idea B"}));
}

/** A library file whose store counts the reconciliations' reads of every row (the only reads in no order). */
class CountingStore : public NRDatabase::CIdeaDatabase
{
public:
    using CIdeaDatabase::CIdeaDatabase;
    Result SelectAllIdeas(std::vector<IdeaInfo>& out, int sortOrder, const std::string& unused) override
    {
        if (sortOrder == kSortOrder_None)
            ++wholeReads;
        const Result result = CIdeaDatabase::SelectAllIdeas(out, sortOrder, unused);
        if (sortOrder == kSortOrder_None && afterWholeRead)
            afterWholeRead();
        return result;
    }
    Result WriteReconciliation(const std::vector<IdeaInfo>& updates, const std::vector<IdeaInfo>& inserts,
                               const std::vector<std::string>& deletes, std::vector<std::string>& written) override
    {
        const Result result = CIdeaDatabase::WriteReconciliation(updates, inserts, deletes, written);
        if (afterWrite)
            afterWrite();
        return result;
    }
    int wholeReads = 0;
    std::function<void()> afterWrite;     // another process's commit right after a reconciliation's own
    std::function<void()> afterWholeRead; // a reconciliation's read of every row has ended
};

class UnchangedLibrary : public ::testing::Test, public StoreFixture
{
protected:
    UnchangedLibrary()
        : store(new CountingStore(file.getFullPathName().toStdString())), library(IdeaDatabase::StorePtr(store))
    {
        EXPECT_TRUE(cache.createDirectory());
        EXPECT_TRUE(elsewhere.createDirectory());
        for (const char* id : {"a", "b", "c"})
            Write(id, std::string("Idea ") + id);
    }

    juce::File Json(const std::string& id) const { return cache.getChildFile(id + ".json"); }
    void Write(const std::string& id, const std::string& name)
    {
        WriteIdea(Json(id), id, name, 1);
        BackDate(Json(id));
    }
    std::set<std::string> Choose(bool withoutA = false)
    {
        std::set<std::string> paths;
        const auto files = CachedIdeaFiles::Shared().Scan(cache, CountingFacts);
        for (const auto& f : files.list)
            paths.insert(files.Path(f));
        if (withoutA)
            paths.erase(Json("a").getFullPathName().toStdString());
        return paths;
    }
    /** Reconciles the library with these files; true when it compared its rows with them. */
    bool Compared(const std::set<std::string>& paths)
    {
        const int before = store->wholeReads;
        EXPECT_EQ(library.ReconcileWithJsonFiles(paths), kResult_Success);
        return store->wholeReads != before;
    }
    std::vector<std::string> Rows()
    {
        std::vector<IdeaInfo> out;
        EXPECT_EQ(library.GetIdeas(out, kSortOrder_NameAscending, ""), kResult_Success);
        return Names(out);
    }
    /** As at a new start of the program: what the process knew of the files goes, the index file stays. */
    void Restart() { (void)CachedIdeaFiles::Shared().Scan(elsewhere, CountingFacts); }

    CountingStore* store;
    IdeaDatabase library;
    juce::File cache = dir / "IdeasCache";
    juce::File elsewhere = dir / "OtherCache";
};

TEST_F(UnchangedLibrary, NothingChangedMeansNothingComparedAndEveryChangeIsCompared)
{
    EXPECT_TRUE(Compared(Choose()));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Idea a", "Idea b", "Idea c"}));
    EXPECT_FALSE(Compared(Choose()));

    struct Case
    {
        const char* what;
        std::function<void()> before;  // a change before the scan
        std::function<void()> between; // a change after the scan, before the reconciliation
        bool withoutA;                 // the files chosen leave a out
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases{
        {"a file rewritten", [&] { Write("b", "Idea B"); }, [] {}, false, {"Idea a", "Idea B", "Idea c"}},
        {"a row written by another connection",
         [&]
         {
             auto other = Open();
             IdeaInfo row;
             ASSERT_EQ(other->SelectIdeaByUuid("a", row), kResult_Success);
             row.name = "Written elsewhere";
             ASSERT_EQ(other->UpdateIdea(row), kResult_Success);
         },
         [] {},
         false,
         {"Idea a", "Idea B", "Idea c"}},
        {"a file replaced after the scan", [] {}, [&] { Write("c", "Idea C"); }, false, {"Idea a", "Idea B", "Idea C"}},
        {"another choice of files", [] {}, [] {}, true, {"Idea B", "Idea C"}},
        {"the whole choice again", [] {}, [] {}, false, {"Idea a", "Idea B", "Idea C"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.before();
        const auto paths = Choose(c.withoutA);
        c.between();
        EXPECT_TRUE(Compared(paths));
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_FALSE(Compared(Choose(c.withoutA))); // and then nothing changed
    }
}

TEST_F(UnchangedLibrary, NoNoteIsKeptWhenAnotherWriterCameBetweenOrAChosenFileWasNotRead)
{
    EXPECT_TRUE(Compared(Choose()));
    EXPECT_FALSE(Compared(Choose()));

    // Another process writes a row while a reconciliation writes its own: that row is compared next time.
    Write("b", "Idea B");
    store->afterWrite = [&]
    {
        auto other = Open();
        IdeaInfo row;
        ASSERT_EQ(other->SelectIdeaByUuid("a", row), kResult_Success);
        row.name = "Written elsewhere";
        ASSERT_EQ(other->UpdateIdea(row), kResult_Success);
    };
    EXPECT_TRUE(Compared(Choose()));
    store->afterWrite = nullptr;
    EXPECT_TRUE(Compared(Choose()));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Idea a", "Idea B", "Idea c"}));
    EXPECT_FALSE(Compared(Choose()));

    // A chosen file that cannot be read may be back at the next pass: nothing is noted while one is missing.
    auto withUnreadable = Choose();
    withUnreadable.insert(cache.getChildFile("unreadable.json").getFullPathName().toStdString());
    EXPECT_TRUE(Compared(withUnreadable));
    EXPECT_TRUE(Compared(withUnreadable));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Idea a", "Idea B", "Idea c"}));
}

TEST_F(UnchangedLibrary, AtTheNextStartAFileChangedWhileTheProgramWasClosedIsStillRead)
{
    EXPECT_TRUE(Compared(Choose()));
    Restart();
    EXPECT_FALSE(Compared(Choose())); // the index remembers the reconciliation

    // Each change keeps the file's name; only its size, time or inode tells.
    const auto rewriteInPlace = [&](const std::string& text) { RewriteInPlace(Json("a"), text); };
    struct Case
    {
        const char* what;
        std::function<void()> change;
        const char* name;
    };
    const auto renameOver = [&](const std::string& text)
    { ASSERT_TRUE(Json("a").replaceWithData(text.c_str(), text.size() + 1)); }; // a new file, renamed
    const std::vector<Case> cases{
        {"its size", [&] { rewriteInPlace(R"({"UUID":"a","Name":"Longer name","FileName":"a.nr"})"); }, "Longer name"},
        {"its time", [&] { rewriteInPlace(R"({"UUID":"a","Name":"Longer NAME","FileName":"a.nr"})"); }, "Longer NAME"},
        {"its inode", [&] { renameOver(R"({"UUID":"a","Name":"Longer nAME","FileName":"a.nr"})"); }, "Longer nAME"},
    };
    long nanoseconds = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.change();
        // The same moment as before, except where the time is what changes.
        BackDate(Json("a"), std::string(c.what) == "its time" ? ++nanoseconds : nanoseconds);
        Restart();
        EXPECT_TRUE(Compared(Choose()));
        EXPECT_EQ(Rows(), (std::vector<std::string>{"Idea b", "Idea c", c.name})); // by name
        Restart();
        EXPECT_FALSE(Compared(Choose()));
    }
}

/** Counts as CountingFacts does, and asks the job it runs in to stop once stopAfter files were read. */
int stopAfter = 0;
CachedIdeaFiles::Facts StoppingFacts(const juce::var& json)
{
    if (factsRead + 1 == stopAfter)
        if (BackgroundJob* job = BackgroundJob::Current())
            job->Cancel();
    return CountingFacts(json);
}

TEST_F(UnchangedLibrary, AJobAskedToStopEndsItsScanEarlyWritesNoRowAndTheNextStartReadsOnlyTheRest)
{
    // A first start over a cache the index does not know: every file is read, as a quit comes.
    constexpr int kFiles = 1000;
    for (int n = 0; n < kFiles; ++n)
        Write("n" + std::to_string(n), "Idea n" + std::to_string(n));
    BackgroundJobs jobs("Refresh", 1);
    CachedIdeaFiles::Files stopped;
    factsRead = 0;
    stopAfter = 300;
    (void)jobs.Start("scan", this,
                     [&](BackgroundJob&) { stopped = CachedIdeaFiles::Shared().Scan(cache, StoppingFacts); });
    ASSERT_TRUE(jobs.WaitUntilIdle(60000));
    const int readBefore = factsRead;
    EXPECT_FALSE(stopped.complete);
    EXPECT_GE(readBefore, stopAfter);
    EXPECT_LT(readBefore, stopAfter + 128) << "the scan went on long after it was asked to stop";
    const std::size_t lookedAt = stopped.list.size();
    EXPECT_LT(lookedAt, std::size_t(kFiles + 3));
    CachedIdeaFiles::Shared().Save();

    // The next start reads only the files the stopped scan did not come to.
    Restart();
    factsRead = 0;
    const auto files = CachedIdeaFiles::Shared().Scan(cache, CountingFacts);
    EXPECT_TRUE(files.complete);
    EXPECT_EQ(files.list.size(), std::size_t(kFiles + 3));
    EXPECT_EQ(factsRead, kFiles + 3 - static_cast<int>(lookedAt));

    // A reconciliation in a job asked to stop writes nothing: the rows of the files it had not come to, or that
    // a stopped listing left out, are not taken for gone.
    std::set<std::string> all;
    for (const auto& f : files.list)
        all.insert(files.Path(f));
    EXPECT_TRUE(Compared(all));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), std::size_t(kFiles + 3));
    Write("a", "Idea A");
    const std::set<std::string> part{Json("a").getFullPathName().toStdString()};
    for (const bool stopFirst : {true, false})
    {
        SCOPED_TRACE(stopFirst ? "asked before it began" : "asked while it compares");
        Result result = kResult_Success;
        (void)jobs.Start("reconcile", this,
                         [&](BackgroundJob& job)
                         {
                             if (stopFirst)
                                 job.Cancel();
                             else
                                 store->afterWholeRead = [&job] { job.Cancel(); };
                             result = library.ReconcileWithJsonFiles(stopFirst ? part : all);
                         });
        ASSERT_TRUE(jobs.WaitUntilIdle(60000));
        store->afterWholeRead = nullptr;
        EXPECT_NE(result, kResult_Success);
        EXPECT_EQ(Rows(), rows);
    }
    EXPECT_TRUE(Compared(all)); // outside a job it goes on as before
    EXPECT_EQ(Rows().front(), "Idea A");
}

} // namespace
} // namespace nr::test
