#pragma once

#include "database/DatabaseHandle.h"

#include "interfaces/IIdeaDatabase.h"

#include <memory>
#include <mutex>
#include <string>

namespace NRDatabase
{

/** The SQLite store: owns the process's one connection to the library file. The store serialises its own
    operations, each of which holds its mutex over every use of the connection (SQLite's own per-call mutex
    is off), so a write transaction is never joined by a statement of another thread on the same connection. */
class CIdeaDatabase : public virtual IIdeaDatabase
{
public:
    /** Opens "norvane.db" in the user's data folder. */
    CIdeaDatabase();
    /** Opens (creating when missing) the library file at the given full UTF-8 path. An empty path is a failed
        open: the store never falls back to a temporary database. kInMemory opens a private database that
        lives in memory only and goes with the store. */
    explicit CIdeaDatabase(const std::string& path);
    ~CIdeaDatabase() override;

    /** The full path of the library file in the user's data folder. */
    static std::string DefaultPath();
    /** The path of a private in-memory database (SQLite's own name for one). */
    static constexpr const char* kInMemory = ":memory:";
    /** The version the schema is created with. */
    static constexpr int kSchemaVersion = 1;
    /** How long an open waits for another process that is setting a damaged library aside (it holds the lock
        "<library>.lock" for a rename and a new schema) before it leaves the file as it is. */
    static constexpr int kLockWaitMs = 2000;

    /** False when the file could not be opened; every operation then fails. */
    bool IsOpen() const { return handle != nullptr; }
    /** Where a library file SQLite refused was moved before a new one was made in its place; empty when the
        file was opened as it was. */
    std::string GetSetAsidePath() const override { return setAside; }
    /** The library file when it was left unopened because a newer SQLite or a newer copy of the program wrote
        it in a form this one cannot read or write; empty otherwise. */
    std::string GetNewerLibraryPath() const override { return newerLibrary; }
    /** The file's device, inode and status-change time and SQLite's change counter in its header, which every
        committed write transaction of any connection increments. */
    std::string GetChangeStamp() override;

    nr::Result GetDatabaseInfo(int& schemaVersion, std::int64_t& time) override;
    void Release() override;
    nr::Result InsertIdea(const nr::IdeaInfo& info, bool lookUpFirst) override;
    nr::Result InsertIdeas(const std::vector<nr::IdeaInfo>& infos) override;
    nr::Result DeleteIdea(const std::string& uuid) override;
    nr::Result UpdateIdea(const nr::IdeaInfo& info) override;
    nr::Result SelectAllIdeas(std::vector<nr::IdeaInfo>& out, int sortOrder, const std::string& unused) override;
    nr::Result SelectIdeaByUuid(const std::string& uuid, nr::IdeaInfo& out) override;
    nr::Result SearchIdeasByTag(const std::string& text, std::vector<nr::IdeaInfo>& out) override;
    nr::Result SearchIdeas(const std::string& text, int sortOrder, std::vector<nr::IdeaInfo>& out) override;
    nr::Result SelectFirstIdeas(std::vector<nr::IdeaInfo>& out, int sortOrder, const std::string& text,
                                std::size_t count) override;
    nr::Result SelectIdeaList(nr::IdeaList& out, int sortOrder, const std::string& text) override;
    nr::Result WriteReconciliation(const std::vector<nr::IdeaInfo>& updates, const std::vector<nr::IdeaInfo>& inserts,
                                   const std::vector<std::string>& deletes, std::vector<std::string>& written) override;
    nr::Result SelectAllTags(std::set<std::string>& out) override;
    nr::Result SelectTagsLike(const std::string& text, std::set<std::string>& out) override;

private:
    void Open(const std::string& path);
    /** Opens the connection to path (creating the file when missing); false, logged, when it cannot. */
    bool Connect(const std::string& path);
    /** Closes the connection: every operation fails until the next Connect. */
    void Disconnect();
    /** What the opened file is to this SQLite (why gets SQLite's own words for a file that is not Readable). */
    enum class FileKind
    {
        Readable,       // a library, an empty file or another program's database: the open goes on
        WrittenByNewer, // sound, but in a form (file format, schema syntax) only a newer SQLite knows
        Damaged         // SQLite refuses it as a database: a cut or overwritten file, or another kind of file
    };
    FileKind ExamineFile(const std::string& path, std::string& why);
    /** True when the file's schema entries are text as any SQLite writes them (a known kind, a name, a CREATE
        statement in well-formed UTF-8) and its pages hold together as far as this SQLite can walk them without
        its schema: its quick check finds nothing but pages that no object it could parse claims. */
    static bool PagesHoldTogether(const std::string& path);
    /** Moves the damaged file at path (with its journal) aside and connects to a new file in its place; false,
        logged, when it could not be moved. The caller holds the library's lock. */
    bool SetAside(const std::string& path, const std::string& why);
    /** True when database_info holds a row; its first column goes to version when given. */
    bool ReadDatabaseInfo(int* version);
    void CreateSchema();
    /** An index per sort key of the lists (modification, creation, name), added to a file that lacks them:
        the first ideas of a list in that order are then read without sorting the whole library. Older
        copies of the program read and write such a file as before. */
    void AddSortIndexes();
    /** Rewrites the names, notes and tags stored as anything but well-formed UTF-8 (by an older copy of the
        program) as nr::WellFormedUtf8 makes them, so that no reader of the file fails on them. */
    void MendStoredText();
    /** True when the file has tables but none of them is database_info: another program's database. */
    bool IsForeignDatabase();
    /** A fixed statement without values, run like every other change (busy retry, failure logged). */
    bool ExecuteStatement(const char* sql);

    std::unique_ptr<DatabaseHandle> handle; // null when the open failed
    std::recursive_mutex mutex;             // one store operation at a time
    std::string setAside;                   // see GetSetAsidePath
    std::string newerLibrary;               // see GetNewerLibraryPath
};

} // namespace NRDatabase
