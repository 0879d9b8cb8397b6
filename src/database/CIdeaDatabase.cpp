#include "database/CIdeaDatabase.h"

#include "database/IdeaQueries.h"
#include "foundation/basics/BoundedWait.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/IdeaLock.h"
#include "foundation/basics/JuceText.h"
#include "interfaces/ResultCodes.h"

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace NRDatabase
{

namespace
{

// The schema, byte for byte as every copy of the program creates it (SQLite keeps the CREATE texts in
// sqlite_master, blanks and the tab included).
const char* const kCreateDatabaseInfo = "CREATE TABLE database_info (schema_ver INTEGER PRIMARY KEY UNIQUE NOT NULL); ";
const char* const kCreateIdeas =
    "CREATE TABLE ideas ( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, filename VARCHAR( 50 ) UNIQUE NOT "
    "NULL, uuid CHAR( 38 ) UNIQUE NOT NULL, name VARCHAR( 50 ) NOT NULL COLLATE NOCASE, notes VARCHAR( 1024 ), color "
    "INTEGER NOT NULL, track_count INTEGER NOT NULL, duration DOUBLE NOT NULL, tempo DOUBLE NOT NULL, time_sig_top "
    "INTEGER NOT NULL, time_sig_bottom INTEGER NOT NULL, mod_time BIGINT NOT NULL, creation_time BIGINT NOT NULL, "
    "icon VARCHAR(50) NOT NULL, times_saved INTEGER NOT NULL);";
const char* const kCreateTags =
    "CREATE TABLE tags( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, name VARCHAR( 50 ) UNIQUE NOT NULL "
    "COLLATE NOCASE\t);";
const char* const kCreateIdeasTags =
    "CREATE TABLE ideas_tags ( idea_id INTEGER NOT NULL, tag_id  INTEGER NOT NULL, PRIMARY KEY( idea_id, tag_id ), "
    "FOREIGN KEY( idea_id ) REFERENCES ideas( id ) ON DELETE CASCADE, FOREIGN KEY( tag_id ) REFERENCES tags( id ) ON "
    "DELETE CASCADE ); ";

void Log(const std::string& text)
{
    nr::dbg_message(text);
}

} // namespace

CIdeaDatabase::CIdeaDatabase() : CIdeaDatabase(DefaultPath()) {}

CIdeaDatabase::CIdeaDatabase(const std::string& path)
{
    Open(path);
}

CIdeaDatabase::~CIdeaDatabase()
{
    if (handle != nullptr && handle->connection != nullptr)
        sqlite3_close(handle->connection);
}

void CIdeaDatabase::Open(const std::string& path)
{
    if (path.empty())
    {
        Log("CIdeaDatabase::Open: no location for the library file; the library is unavailable");
        return;
    }
    if (sqlite3_threadsafe() == 0)
    {
        // The connection is used from several threads; a single-threaded SQLite build cannot serve that.
        Log("CIdeaDatabase::Open: SQLite is built without thread safety; the library is unavailable");
        return;
    }
    if (path != kInMemory)
        nr::ToJuceFile(path).getParentDirectory().createDirectory();

    if (!Connect(path))
        return;
    // Held from the moment a damaged library is found to the new library's schema: see below.
    std::unique_ptr<nr::IdeaLock> lock;
    if (path != kInMemory)
    {
        std::string why;
        FileKind kind = ExamineFile(path, why);
        if (kind == FileKind::Damaged)
        {
            // A file SQLite refuses as a database would leave the library empty at every start: it is set aside,
            // and the library starts anew, to be refilled from the ideas' own files by the next reconciliation.
            // Another process starting on the same file may be doing that right now, and this connection may
            // have been opened on the file it has just moved away: the move is made under the library's lock,
            // and only when the file under the name, looked at again, is still damaged.
            Disconnect();
            lock = std::make_unique<nr::IdeaLock>(nr::ToJuceFile(path + ".lock"));
            if (lock->Acquire() == nr::IdeaLock::State::HeldElsewhere)
            {
                Log("CIdeaDatabase::Open -- " + path + " is not a readable library (" + why +
                    "); waiting for another process that holds " + lock->GetFile().getFullPathName().toStdString());
                (void)nr::WaitBriefly([&lock] { return lock->Acquire() != nr::IdeaLock::State::HeldElsewhere; },
                                      kLockWaitMs);
            }
            const bool held = lock->IsHeld();
            if (!held)
            {
                Log("ERROR: CIdeaDatabase::Open -- " + path + " is not a readable library (" + why + ") and its lock " +
                    lock->GetFile().getFullPathName().toStdString() +
                    " could not be taken; the file is left as it is and the library is unavailable");
                return;
            }
            if (!Connect(path))
                return;
            kind = ExamineFile(path, why);
            if (kind == FileKind::Damaged && !SetAside(path, why))
                return;
        }
        if (kind == FileKind::WrittenByNewer)
        {
            // Its data is sound: making a new library in its place would take it from the version that wrote
            // it. It stays as it is, and the user is told.
            Log("ERROR: CIdeaDatabase::Open -- " + path + " was written by a newer version (" + why +
                "); it is left as it is and the library is unavailable");
            Disconnect();
            newerLibrary = path;
            return;
        }
    }
    // The fixed schema statement that stores the version writes it double-quoted; keep that form accepted on
    // builds whose default refuses double-quoted text. No statement of the store carries values in its text.
    sqlite3_db_config(handle->connection, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);

    (void)ExecuteStatement("PRAGMA foreign_keys = ON");

    if (ReadDatabaseInfo(nullptr))
    {
        AddSortIndexes();
        MendStoredText();
        return;
    }
    if (IsForeignDatabase())
    {
        // Some other program's data: adding our tables and rows to it would damage it.
        Log("ERROR: CIdeaDatabase::Open -- " + path +
            " holds tables of another program and no library version; the library is unavailable");
        Disconnect();
        return;
    }
    CreateSchema();
    if (ReadDatabaseInfo(nullptr))
        AddSortIndexes();
}

std::string CIdeaDatabase::GetChangeStamp()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr || handle->connection == nullptr)
        return {};
    sqlite3* db = handle->connection;
    const char* path = sqlite3_db_filename(db, "main");
    if (path == nullptr || *path == '\0')
        return {}; // a library in memory has no file to tell by
    // A statement under way holds the shared lock, so no writer commits while the header is read. The header is
    // read through SQLite's own file handle: opening and closing the file here would drop SQLite's locks.
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master;", -1, &statement, nullptr) != SQLITE_OK)
        return {};
    std::string stamp;
    sqlite3_file* file = nullptr;
    unsigned char counter[4] = {};
    struct stat st
    {
    };
    if (sqlite3_step(statement) == SQLITE_ROW && ::stat(path, &st) == 0 &&
        sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file != nullptr &&
        file->pMethods != nullptr && file->pMethods->xRead(file, counter, 4, 24) == SQLITE_OK)
    {
        const unsigned long changes = (unsigned long)counter[0] << 24 | (unsigned long)counter[1] << 16 |
                                      (unsigned long)counter[2] << 8 | (unsigned long)counter[3];
        // The status-change time tells a new file that took an old one's place (and its inode number) apart.
        stamp = std::to_string(st.st_dev) + "." + std::to_string(st.st_ino) + "." + std::to_string(st.st_ctim.tv_sec) +
                "." + std::to_string(st.st_ctim.tv_nsec) + "." + std::to_string(changes);
    }
    sqlite3_finalize(statement);
    return stamp;
}

bool CIdeaDatabase::Connect(const std::string& path)
{
    auto h = std::make_unique<DatabaseHandle>();
    // Every use of the connection holds the store's own mutex: SQLite's mutex on each call (several per row
    // read) would guard nothing more.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &h->connection, flags, nullptr);
    if (rc != SQLITE_OK)
    {
        std::ostringstream s;
        s << "CIdeaDatabase::Open: cannot open " << path << ": "
          << (h->connection != nullptr ? sqlite3_errmsg(h->connection) : sqlite3_errstr(rc))
          << "; the library is unavailable";
        Log(s.str());
        sqlite3_close(h->connection);
        return false;
    }
    handle = std::move(h);
    return true;
}

void CIdeaDatabase::Disconnect()
{
    if (handle != nullptr && handle->connection != nullptr)
        sqlite3_close(handle->connection);
    handle.reset();
}

CIdeaDatabase::FileKind CIdeaDatabase::ExamineFile(const std::string& path, std::string& why)
{
    sqlite3* db = handle->connection;
    // Reading the schema reads the file's header and first page: SQLite opens any file lazily and says only
    // here whether it is a database at all.
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master;", -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
    why = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);

    // The header's versions, read through SQLite's own file handle (opening and closing the file here would
    // drop SQLite's locks). A newer file format raises the write version (this SQLite then opens the file
    // read-only), the read version (this SQLite calls it "file is not a database") or the schema format
    // ("unsupported file format"). A header that does not begin as a database's is no newer anything.
    unsigned char header[100] = {};
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file != nullptr &&
        file->pMethods != nullptr && file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK &&
        std::memcmp(header, "SQLite format 3", 16) == 0)
    {
        const unsigned writeVersion = header[18];
        const unsigned readVersion = header[19];
        const unsigned long schemaFormat = (unsigned long)header[44] << 24 | (unsigned long)header[45] << 16 |
                                           (unsigned long)header[46] << 8 | (unsigned long)header[47];
        if (writeVersion > 2 || readVersion > 2 || schemaFormat > 4)
        {
            why = "file format: write version " + std::to_string(writeVersion) + ", read version " +
                  std::to_string(readVersion) + ", schema format " + std::to_string(schemaFormat);
            return FileKind::WrittenByNewer;
        }
    }
    if (rc == SQLITE_NOTADB)
        return FileKind::Damaged;
    if (rc != SQLITE_CORRUPT)
        return FileKind::Readable;
    // A schema entry this SQLite cannot parse (syntax a newer SQLite added) reads "malformed database schema
    // (name) - " and the parser's words; a damaged entry ends in "invalid rootpage" or "orphan index" instead, or
    // has no words; a damaged page reads "database disk image is malformed". Only a file whose pages are
    // sound besides is a newer one.
    const auto endsWith = [&](const std::string& tail)
    { return why.size() >= tail.size() && why.compare(why.size() - tail.size(), tail.size(), tail) == 0; };
    if (why.rfind("malformed database schema (", 0) == 0 && why.find(") - ") != std::string::npos &&
        !endsWith(" - invalid rootpage") && !endsWith(" - orphan index") && PagesHoldTogether(path))
        return FileKind::WrittenByNewer;
    return FileKind::Damaged;
}

bool CIdeaDatabase::PagesHoldTogether(const std::string& path)
{
    // A connection of its own, read-only, with schema errors ignored (writable_schema): its quick check walks
    // the b-trees of every object it could parse. The pages of the objects it could not are "never used" to it.
    sqlite3* db = nullptr;
    bool sound = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, "PRAGMA writable_schema = ON;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    // A newer SQLite writes its schema entries as every SQLite does: a known kind, a name, and a statement in
    // well-formed UTF-8 that begins with CREATE. Bytes written over an entry make text that is none of these
    // (this SQLite then calls them an unrecognised token, as it may call a newer one's operator).
    if (sound && sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master;", -1, &stmt, nullptr) != SQLITE_OK)
        sound = false;
    while (sound && sqlite3_step(stmt) == SQLITE_ROW)
    {
        const auto column = [stmt](int c)
        {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
            return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)))
                                    : std::string();
        };
        const std::string type = column(0);
        const std::string name = column(1);
        const std::string sql = column(2);
        const auto plainText = [](const std::string& text)
        {
            for (const char c : text)
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    return false;
            return nr::WellFormedUtf8(text) == text;
        };
        sound = (type == "table" || type == "index" || type == "view" || type == "trigger") && !name.empty() &&
                plainText(name) && plainText(sql) && (sql.empty() || sql.rfind("CREATE ", 0) == 0);
    }
    sqlite3_finalize(stmt);
    stmt = nullptr;
    if (sound && sqlite3_prepare_v2(db, "PRAGMA quick_check(100);", -1, &stmt, nullptr) != SQLITE_OK)
        sound = false;
    int rc = SQLITE_DONE;
    while (sound && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        juce::StringArray lines;
        lines.addLines(juce::String::fromUTF8(text != nullptr ? text : ""));
        for (const auto& line : lines)
            if (line != "ok" && !line.startsWith("*** in database ") &&
                !(line.startsWith("Page ") && line.endsWith(" is never used")))
                sound = false;
    }
    if (rc != SQLITE_DONE)
        sound = false;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return sound;
}

bool CIdeaDatabase::SetAside(const std::string& path, const std::string& why)
{
    Disconnect();
    const juce::File file = nr::ToJuceFile(path);
    const juce::File aside = file.getSiblingFile(file.getFileName() + ".damaged").getNonexistentSibling(false);
    if (!file.moveFileTo(aside))
    {
        Log("ERROR: CIdeaDatabase::Open -- " + path + " is not a readable library (" + why +
            ") and cannot be set aside; the library is unavailable");
        return false;
    }
    // A journal of the damaged file belongs to it, not to the new library.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
    {
        const juce::File companion = file.getSiblingFile(file.getFileName() + suffix);
        if (companion.existsAsFile())
            (void)companion.moveFileTo(aside.getSiblingFile(aside.getFileName() + suffix));
    }
    Log("ERROR: CIdeaDatabase::Open -- " + path + " is not a readable library (" + why + "); set aside as " +
        aside.getFullPathName().toStdString() + " and started anew");
    setAside = aside.getFullPathName().toStdString();
    return Connect(path);
}

bool CIdeaDatabase::IsForeignDatabase()
{
    sqlite3_stmt* stmt = nullptr;
    bool foreign = false;
    const char* sql = "SELECT count(*), sum(name = 'database_info') FROM sqlite_master WHERE type = 'table';";
    if (sqlite3_prepare_v2(handle->connection, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        foreign = sqlite3_column_int(stmt, 0) > 0 && sqlite3_column_int(stmt, 1) == 0;
    sqlite3_finalize(stmt);
    return foreign;
}

bool CIdeaDatabase::ReadDatabaseInfo(int* version)
{
    if (handle == nullptr)
        return false;
    sqlite3_stmt* stmt = nullptr;
    bool present = false;
    if (sqlite3_prepare_v2(handle->connection, "SELECT * FROM database_info;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
    {
        present = true;
        if (version != nullptr)
            *version = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return present;
}

bool CIdeaDatabase::ExecuteStatement(const char* sql)
{
    return RunChange(handle.get(), BoundStatement{sql, {}});
}

void CIdeaDatabase::CreateSchema()
{
    // A failing statement is logged with its text by RunChange; the schema stops at the first.
    for (const char* sql : {kCreateDatabaseInfo, kCreateIdeas, kCreateTags, kCreateIdeasTags,
                            "INSERT INTO database_info (schema_ver) VALUES (\"1\");"})
        if (!ExecuteStatement(sql))
            return;
}

void CIdeaDatabase::AddSortIndexes()
{
    // The name column compares without case (its own collation), and so does its index. A file that cannot
    // take an index (opened read-only) is listed as before, only slower; each failure is logged.
    for (const char* sql : {"CREATE INDEX IF NOT EXISTS ideas_by_mod_time ON ideas (mod_time);",
                            "CREATE INDEX IF NOT EXISTS ideas_by_creation_time ON ideas (creation_time);",
                            "CREATE INDEX IF NOT EXISTS ideas_by_name ON ideas (name);"})
        (void)ExecuteStatement(sql);
}

void CIdeaDatabase::MendStoredText()
{
    struct Mend
    {
        std::int64_t id;
        int column; // 1 the name, 2 the notes
        std::string text;
    };
    std::vector<Mend> ideas;
    std::vector<Mend> tags;
    const auto collect = [](std::vector<Mend>& into, int columns)
    {
        return [&into, columns](const SelectRow& row)
        {
            std::string spare;
            for (int c = 1; c <= columns; ++c)
                if (const std::string_view text = row.TextView(c, spare); !text.empty())
                    if (std::string mended = nr::WellFormedUtf8(std::string(text)); mended != text)
                        into.push_back({row.Int64(0), c, std::move(mended)});
            return true;
        };
    };
    (void)RunSelectEach(handle.get(), BoundStatement{"SELECT id, name, notes FROM ideas;", {}}, collect(ideas, 2));
    (void)RunSelectEach(handle.get(), BoundStatement{"SELECT id, name FROM tags;", {}}, collect(tags, 1));
    if (ideas.empty() && tags.empty())
        return;

    Transaction transaction(handle.get());
    bool written = transaction.IsActive();
    for (const auto& m : ideas)
        written = written &&
                  RunChange(handle.get(), BoundStatement{m.column == 1 ? "UPDATE ideas SET name = ? WHERE id = ?;"
                                                                       : "UPDATE ideas SET notes = ? WHERE id = ?;",
                                                         {DbValue(m.text), DbValue(m.id)}});
    for (const auto& m : tags)
    {
        int changes = 0;
        written = written && RunChange(handle.get(),
                                       BoundStatement{"UPDATE OR IGNORE tags SET name = ? WHERE id = ?;",
                                                      {DbValue(m.text), DbValue(m.id)}},
                                       &changes);
        if (!written || changes > 0)
            continue;
        // The mended name is another tag's already: that tag takes over this one's ideas.
        DbRows same;
        written = RunSelect(handle.get(),
                            BoundStatement{"SELECT id FROM tags WHERE name = ? AND id <> ?;",
                                           {DbValue(m.text), DbValue(m.id)}},
                            same, 1) == SelectOutcome::Rows;
        written =
            written &&
            RunChange(handle.get(), BoundStatement{"INSERT OR IGNORE INTO ideas_tags (idea_id, tag_id) SELECT "
                                                   "idea_id, ? FROM ideas_tags WHERE tag_id = ?;",
                                                   {same.front().front(), DbValue(m.id)}}) &&
            RunChange(handle.get(), BoundStatement{"DELETE FROM ideas_tags WHERE tag_id = ?;", {DbValue(m.id)}}) &&
            RunChange(handle.get(), BoundStatement{"DELETE FROM tags WHERE id = ?;", {DbValue(m.id)}});
    }
    if (written && transaction.Commit())
        Log("CIdeaDatabase::Open -- mended " + std::to_string(ideas.size()) + " names or notes and " +
            std::to_string(tags.size()) + " tags that were not well-formed UTF-8");
    else
        Log("ERROR: CIdeaDatabase::Open -- names, notes or tags that are not well-formed UTF-8 could not be mended");
}

nr::Result CIdeaDatabase::GetDatabaseInfo(int& schemaVersion, std::int64_t& time)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    time = 0;
    return ReadDatabaseInfo(&schemaVersion) ? nr::kResult_Success : nr::kResult_Error;
}

void CIdeaDatabase::Release()
{
    delete this;
}

nr::Result CIdeaDatabase::InsertIdea(const nr::IdeaInfo& info, bool lookUpFirst)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    return CIdeaInsert(handle.get()).InsertOne(info, lookUpFirst);
}

nr::Result CIdeaDatabase::InsertIdeas(const std::vector<nr::IdeaInfo>& infos)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    return CIdeaInsert(handle.get()).InsertMany(infos);
}

nr::Result CIdeaDatabase::DeleteIdea(const std::string& uuid)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    return CIdeaDelete(handle.get()).Delete(uuid);
}

nr::Result CIdeaDatabase::UpdateIdea(const nr::IdeaInfo& info)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    return CIdeaInsert(handle.get()).Update(info);
}

nr::Result CIdeaDatabase::WriteReconciliation(const std::vector<nr::IdeaInfo>& updates,
                                              const std::vector<nr::IdeaInfo>& inserts,
                                              const std::vector<std::string>& deletes,
                                              std::vector<std::string>& written)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    // One transaction for the whole batch: one journal and one sync of the file instead of one per row (a
    // reconciliation may delete thousands of rows). Each write is a savepoint of it, so a failing one leaves
    // the others in.
    Transaction transaction(handle.get());
    if (!transaction.IsActive())
        return nr::kResult_Error;
    std::vector<std::string> done;
    nr::Result result = nr::kResult_Success;
    CIdeaInsert writer(handle.get());
    for (const auto& info : updates)
    {
        if (writer.Update(info, false) == nr::kResult_Success)
            done.push_back(info.uuid);
        else
            result = nr::kResult_Incomplete;
    }
    if (!inserts.empty())
    {
        std::vector<bool> inserted;
        const nr::Result insertResult = writer.InsertMany(inserts, &inserted, false);
        if (insertResult != nr::kResult_Success)
            result = inserted.empty() ? nr::kResult_Error : nr::kResult_Incomplete;
        for (std::size_t i = 0; i < inserted.size(); ++i)
            if (inserted[i])
                done.push_back(inserts[i].uuid);
    }
    if (!done.empty())
        writer.CollectUnusedTags();
    for (const auto& uuid : deletes)
    {
        if (CIdeaDelete(handle.get()).Delete(uuid) == nr::kResult_Success)
            done.push_back(uuid);
        else if (result == nr::kResult_Success)
            result = nr::kResult_Incomplete;
    }
    if (!transaction.Commit())
        return nr::kResult_Error;
    written.insert(written.end(), done.begin(), done.end());
    return result;
}

namespace
{

/** Appends every record of the select; 1 when it could not be read. */
nr::Result ReadAll(CIdeaSelect& select, std::vector<nr::IdeaInfo>& out)
{
    return select.ReadAll(out);
}

/** Inserts every name of the select; 1 when it could not be read. */
nr::Result ReadAll(CTagSelect& select, std::set<std::string>& out)
{
    std::string name;
    while (select.Next(&name) == nr::kResult_Success)
        out.insert(name);
    return select.HasFailed() ? nr::kResult_Error : nr::kResult_Success;
}

} // namespace

nr::Result CIdeaDatabase::SelectAllIdeas(std::vector<nr::IdeaInfo>& out, int sortOrder, const std::string&)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    CIdeaSelect select(handle.get());
    select.SetSortOrder(sortOrder);
    return ReadAll(select, out);
}

nr::Result CIdeaDatabase::SelectIdeaByUuid(const std::string& uuid, nr::IdeaInfo& out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_NotReadable;
    CIdeaSelect select(handle.get());
    select.AddWhere(kColumn_IdeasUuid, DbValue(uuid));
    // Next fills out only when it finds the row: then every stored column is set and the tags are added to
    // out's set; the two file flags are left as the caller had them.
    if (select.Next(out) == nr::kResult_Success)
        return nr::kResult_Success;
    return select.HasFailed() ? nr::kResult_NotReadable : nr::kResult_Error;
}

nr::Result CIdeaDatabase::SearchIdeasByTag(const std::string& text, std::vector<nr::IdeaInfo>& out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    CIdeaSelect select(handle.get());
    select.AddTagFilter("%" + text + "%");
    return ReadAll(select, out);
}

nr::Result CIdeaDatabase::SearchIdeas(const std::string& text, int sortOrder, std::vector<nr::IdeaInfo>& out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    const std::string pattern = "%" + text + "%";
    CIdeaSelect select(handle.get());
    select.SetSortOrder(sortOrder);
    select.AddTagFilter(pattern);
    select.AddWhere(kColumn_IdeasName, DbValue(pattern), true, true);
    return ReadAll(select, out);
}

nr::Result CIdeaDatabase::SelectFirstIdeas(std::vector<nr::IdeaInfo>& out, int sortOrder, const std::string& text,
                                           std::size_t count)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    if (sortOrder < nr::kSortOrder_NameAscending || sortOrder > nr::kSortOrder_DurationDescending)
        return nr::kResult_NotImpl; // without an order there is no first part
    CIdeaSelect select(handle.get());
    select.SetSortOrder(sortOrder);
    return select.ReadFirst(out, count, text);
}

nr::Result CIdeaDatabase::SelectIdeaList(nr::IdeaList& out, int sortOrder, const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    CIdeaSelect select(handle.get());
    select.SetSortOrder(sortOrder);
    if (!text.empty())
    {
        // As SearchIdeas.
        const std::string pattern = "%" + text + "%";
        select.AddTagFilter(pattern);
        select.AddWhere(kColumn_IdeasName, DbValue(pattern), true, true);
    }
    return select.ReadList(out);
}

nr::Result CIdeaDatabase::SelectAllTags(std::set<std::string>& out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    CTagSelect select(handle.get());
    return ReadAll(select, out);
}

nr::Result CIdeaDatabase::SelectTagsLike(const std::string& text, std::set<std::string>& out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (handle == nullptr)
        return nr::kResult_Error;
    CTagSelect select(handle.get());
    select.AddWhere(kColumn_TagsName, DbValue("%" + text + "%"), true);
    return ReadAll(select, out);
}

} // namespace NRDatabase
