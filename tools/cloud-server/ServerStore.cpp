/*
 * Keeps accounts, sessions, ideas and file records in an SQLite database, and the files' contents
 * in a folder beside it. Changes go through one writer connection under writeMutex, while reads
 * borrow a pooled connection through ReadLease and can go on meanwhile. New content is written and
 * flushed by a ContentWriter; PutFile then gives it its final name and commits the record that
 * names it. Open must succeed before the store is used, and PrepareLogOn before passwords are
 * checked. A serving store also holds back disk space in a reserve file, which deletions and new
 * sessions may use up when the disk is full.
 */
#include "ServerStore.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

namespace nrserver
{

/** A connection and its prepared statements, kept for its life: each is prepared on its first use. Used by
    one thread at a time. */
class StoreConnection
{
public:
    ~StoreConnection()
    {
        // Statements go first: sqlite3_close refuses to close a connection that still has some.
        for (const auto& [sql, statement] : statements)
            sqlite3_finalize(statement);
        if (db != nullptr)
            sqlite3_close(db);
    }

    /** The statement of this SQL text (a string literal: it is kept by its address); null when it does not
        compile. */
    sqlite3_stmt* Prepared(const char* sql)
    {
        // Two Statement objects alive at once with the same literal on one connection would step
        // the same sqlite3_stmt, so one use must end before the next begins. Equal literals at
        // different addresses merely cost a second prepared copy.
        if (const auto it = statements.find(sql); it != statements.end())
            return it->second;
        sqlite3_stmt* statement = nullptr;
        // The flag tells SQLite that the statement will be kept for long. One that fails to
        // compile is not stored, so its next use tries again.
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            return nullptr;
        statements.emplace(sql, statement);
        return statement;
    }

    // Filled in by whoever opens the connection. SQLite usually hands out a handle even when
    // opening fails, and the destructor closes that one too.
    sqlite3* db = nullptr;

private:
    std::unordered_map<const char*, sqlite3_stmt*> statements;
};

namespace
{

/** One use of a connection's prepared statement: reset and its values unbound when this goes. Bind helpers
    count parameters from 1. */
class Statement
{
public:
    // The pointer is null when the SQL does not compile. Binding then does nothing and Step gives
    // SQLITE_ERROR, so callers can test the result of Step alone.
    Statement(StoreConnection& connection, const char* sql) : stmt(connection.Prepared(sql)) {}
    ~Statement()
    {
        if (stmt != nullptr)
        {
            // Without the reset, a query left standing on a row would keep its read transaction
            // open, and the connection would go on seeing an old state of the database. A reset
            // keeps the bound values, so they are cleared separately.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return stmt != nullptr; }
    Statement& Bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as the
        // result of RandomHex may be bound.
        sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(stmt, index, value);
        return *this;
    }
    /** SQLITE_ROW, SQLITE_DONE or an error code. */
    int Step() { return stmt != nullptr ? sqlite3_step(stmt) : SQLITE_ERROR; }
    std::string Text(int column) const
    {
        // The text is fetched before its length, since fetching may convert the value and change
        // its size. A NULL column, which email may be, reads as an empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return text != nullptr ? std::string(text, size_t(sqlite3_column_bytes(stmt, column))) : std::string();
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt, column); }

private:
    sqlite3_stmt* stmt = nullptr;
};

// Gives two characters per byte: 16 bytes make the 32-character user ids and content names, 32
// bytes the 64-character session keys.
std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

// Reads by position, so a query must select id, user_id, user_name, email and approved first and
// in this order. It may add columns after them, as CheckPassword does with the password hash.
Account ReadAccount(const Statement& s)
{
    Account account;
    account.rowId = s.Int(0);
    account.userId = s.Text(1);
    account.userName = s.Text(2);
    account.email = s.Text(3);
    account.approved = s.Int(4) != 0;
    return account;
}

/** An idea from the columns id, uuid, owner, revision, forced_state, changed_ms and, when asked for, the
    text as the seventh. */
StoredIdea ReadIdea(const Statement& s, bool withJson)
{
    StoredIdea idea;
    idea.rowId = s.Int(0);
    idea.uuid = s.Text(1);
    idea.owner = s.Int(2);
    idea.revision = int(s.Int(3));
    idea.forcedState = int(s.Int(4));
    idea.changedMs = s.Int(5);
    if (withJson)
        idea.ideaJson = s.Text(6);
    return idea;
}

// Fills the record by position: id, name, modification_ms, revision, size, content. A query that
// selects them in another order would mix up the fields without an error.
StoredFile ReadFile(const Statement& s)
{
    return {s.Int(0), s.Text(1), s.Int(2), int(s.Int(3)), s.Int(4), s.Text(5)};
}

// Marks content still being written; PutFile renames it to a name without the suffix.
constexpr const char* kPartialSuffix = ".partial";
/** Connections that read at once; a further read waits for one of them (reads take microseconds: an idea
    list reads one idea at a time). */
constexpr int kMaxReaders = 16;

// An extended SQLite code holds the primary code in its low byte, hence the mask. A full disk or
// quota can also surface as a general I/O error, and then only the system's error number tells the
// reason.
bool NoSpaceError(int code, int systemError)
{
    return (code & 0xff) == SQLITE_FULL || systemError == ENOSPC || systemError == EDQUOT;
}

} // namespace

/** A reading connection from the pool for as long as it lives. When no reader can be opened (no descriptor
    left, say) the writer serves, under the write lock, so a read is slower but never wrongly empty. */
class ServerStore::ReadLease
{
public:
    // Takes an idle reader if there is one; otherwise claims a place in the pool and opens a new
    // connection after letting go of readersMutex, so a slow open does not hold up other threads.
    // With kMaxReaders open and none idle it waits until a lease ends.
    explicit ReadLease(ServerStore& s) : store(s)
    {
        {
            std::unique_lock<std::mutex> lock(store.readersMutex);
            store.readerFree.wait(lock,
                                  [this] { return !store.idleReaders.empty() || store.readersOpen < kMaxReaders; });
            if (!store.idleReaders.empty())
            {
                reader = std::move(store.idleReaders.back());
                store.idleReaders.pop_back();
                return;
            }
            // Counted before the connection is opened, so that threads opening at the same time
            // cannot together go past kMaxReaders.
            ++store.readersOpen;
        }
        reader = store.OpenReader();
        if (reader == nullptr)
        {
            {
                // The claimed place is given back and a waiting thread woken before this one waits
                // for the writer, which may take long.
                const std::lock_guard<std::mutex> lock(store.readersMutex);
                --store.readersOpen;
            }
            store.readerFree.notify_one();
            // Because a lease may end up locking writeMutex, a thread that already holds it must
            // not take one: it would wait for itself. Code under that lock reads through the
            // writer instead.
            writerLock = std::unique_lock<std::mutex>(store.writeMutex);
        }
    }
    ~ReadLease()
    {
        // The writer served this lease: nothing goes back to the pool, and writerLock releases the
        // mutex when it is destroyed.
        if (reader == nullptr)
            return;
        {
            const std::lock_guard<std::mutex> lock(store.readersMutex);
            // The connection stays open with its prepared statements, so readersOpen is not
            // lowered. Users of a lease declare their Statement after it; the Statement is then
            // destroyed first, and the connection is reset before another thread can get it.
            store.idleReaders.push_back(std::move(reader));
        }
        store.readerFree.notify_one();
    }
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    StoreConnection& operator*() const { return reader != nullptr ? *reader : *store.writer; }

private:
    ServerStore& store;
    std::unique_ptr<StoreConnection> reader;
    std::unique_lock<std::mutex> writerLock;
};

ContentWriter::ContentWriter(std::string partialPath, const std::atomic<bool>* refuseFlag)
    : path(std::move(partialPath)), refuse(refuseFlag)
{
    // O_EXCL makes the open fail when the name exists, so two uploads cannot write into the same
    // file.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// An upload given up at any point before its release takes its partial file with it. PutFile
// releases the writer once the file has been renamed.
ContentWriter::~ContentWriter()
{
    if (fd >= 0)
        ::close(fd);
    if (!released)
        ::unlink(path.c_str());
}

bool ContentWriter::Write(const char* data, size_t length)
{
    // The flag is looked at once per call, so a piece already being written is finished and the
    // next one is refused.
    if (Ok() && refuse != nullptr && refuse->load())
    {
        // The space reserve is not whole: what this would write is the room deletions need.
        failed = true;
        noSpace = true;
    }
    // One write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other error, or a write that takes nothing, marks the
    // content as failed.
    while (Ok() && length > 0)
    {
        const auto written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            failed = true;
            noSpace = written < 0 && (errno == ENOSPC || errno == EDQUOT);
            break;
        }
        data += written;
        length -= size_t(written);
        size += written;
    }
    return Ok();
}

bool ContentWriter::Finish()
{
    if (!Ok() || finished)
        return false;
    // Set before anything can fail, so a second call returns false instead of working on a closed
    // descriptor.
    finished = true;
    const bool synced = ::fsync(fd) == 0;
    // Kept at once, because the close that follows may overwrite errno. The close runs even when
    // the flush failed, so the descriptor is not leaked.
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    // Keeps the destructor from closing the number again, which may belong to another open file by
    // then.
    fd = -1;
    failed = !synced || !closed;
    // A file system that allocates late (NFS, some with delayed allocation) reports a full disk only here.
    noSpace = (!synced && (syncError == ENOSPC || syncError == EDQUOT)) ||
              (!closed && (closeError == ENOSPC || closeError == EDQUOT));
    return !failed;
}

// Constructor and destructor are defined here because destroying the connections needs the
// complete StoreConnection, which is defined above.
ServerStore::ServerStore() = default;

ServerStore::~ServerStore() = default;

// This is the wall clock, which jumps back when the system time is set back. Change times and list
// times therefore go through ChangeTime and ListTime, which never go below latestTime.
std::int64_t ServerStore::NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// For SQL without parameters or wanted rows. A failure gives only false; sqlite3_errmsg has the
// reason until the next call on the connection.
bool ServerStore::Exec(const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Makes the tables, indexes and triggers, moving older layouts over on the way. The steps form one
// chain of && inside a transaction, so the first failure skips the rest and the rollback leaves
// the old database as it was. A moved file record 42 gets the content name "42", so its content
// need not be renamed.
bool ServerStore::CreateTables()
{
    // Databases of earlier versions keyed ideas by their id alone and named contents by the file record's
    // number: they are moved to per-account ideas and named contents in one transaction.
    bool legacy = false;
    bool oldAccounts = false; // accounts of a version that did not count their stored bytes
    {
        // A missing table has no columns, so a new database gives counts of 0 and neither flag is
        // set. The old ideas table has a uuid column but no id. The block ends these queries
        // before tables are changed, since DROP TABLE fails while a read on the same connection is
        // unfinished.
        StoreConnection& w = *writer;
        Statement s(w, "SELECT count(*) FROM pragma_table_info('ideas') WHERE name = 'uuid'");
        Statement t(w, "SELECT count(*) FROM pragma_table_info('ideas') WHERE name = 'id'");
        Statement u(w, "SELECT count(*) FROM pragma_table_info('accounts')");
        Statement v(w, "SELECT count(*) FROM pragma_table_info('accounts') WHERE name = 'file_bytes'");
        legacy = s.Step() == SQLITE_ROW && s.Int(0) == 1 && t.Step() == SQLITE_ROW && t.Int(0) == 0;
        oldAccounts = u.Step() == SQLITE_ROW && u.Int(0) > 0 && v.Step() == SQLITE_ROW && v.Int(0) == 0;
    }
    // SQLite ignores the foreign_keys setting inside a transaction, so it is switched before BEGIN
    // and after the end. With it on, dropping an old table would first delete its rows and run
    // their foreign key actions. The triggers are made after the old rows are copied, so the
    // copying itself is not counted; for accounts without the counters, CountStoredBytes then sets
    // them from the rows.
    const bool made =
        Exec("PRAGMA foreign_keys = OFF;") && Exec("BEGIN IMMEDIATE;") &&
        Exec("CREATE TABLE IF NOT EXISTS accounts (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL UNIQUE,"
             " user_name TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL, email TEXT,"
             " first_name TEXT, last_name TEXT, country TEXT, language_id INTEGER, newsletter INTEGER,"
             " approved INTEGER NOT NULL DEFAULT 0, idea_bytes INTEGER NOT NULL DEFAULT 0,"
             " file_bytes INTEGER NOT NULL DEFAULT 0);") &&
        (!oldAccounts || (Exec("ALTER TABLE accounts ADD COLUMN idea_bytes INTEGER NOT NULL DEFAULT 0;") &&
                          Exec("ALTER TABLE accounts ADD COLUMN file_bytes INTEGER NOT NULL DEFAULT 0;"))) &&
        Exec("CREATE TABLE IF NOT EXISTS sessions (session_key TEXT PRIMARY KEY,"
             " account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, expires_ms INTEGER NOT NULL);") &&
        Exec("CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(account);") &&
        (!legacy ||
         (Exec("ALTER TABLE ideas RENAME TO old_ideas;") && Exec("ALTER TABLE files RENAME TO old_files;"))) &&
        Exec("CREATE TABLE IF NOT EXISTS ideas (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL,"
             " owner INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, idea_json TEXT NOT NULL,"
             " revision INTEGER NOT NULL, forced_state INTEGER NOT NULL DEFAULT -1, changed_ms INTEGER NOT NULL,"
             " UNIQUE(owner, uuid));") &&
        Exec("CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY,"
             " idea INTEGER NOT NULL REFERENCES ideas(id) ON DELETE CASCADE, name TEXT NOT NULL,"
             " modification_ms INTEGER NOT NULL, revision INTEGER NOT NULL, size INTEGER NOT NULL,"
             " content TEXT NOT NULL, UNIQUE(idea, name));") &&
        (!legacy || (Exec("INSERT INTO ideas (uuid, owner, idea_json, revision, forced_state, changed_ms)"
                          " SELECT uuid, owner, idea_json, revision, forced_state, changed_ms FROM old_ideas;") &&
                     Exec("INSERT INTO files (id, idea, name, modification_ms, revision, size, content)"
                          " SELECT f.id, i.id, f.name, f.modification_ms, f.revision, f.size, CAST(f.id AS TEXT)"
                          " FROM old_files f JOIN ideas i ON i.uuid = f.idea;") &&
                     Exec("DROP TABLE old_files;") && Exec("DROP TABLE old_ideas;"))) &&
        // Lists read an account's ideas in the order of their changes from this index alone.
        Exec("CREATE INDEX IF NOT EXISTS ideas_by_change ON ideas (owner, changed_ms, uuid);") &&
        // Each account's stored bytes, kept by the database on every change of an idea's text or a file.
        Exec("CREATE TRIGGER IF NOT EXISTS count_idea_insert AFTER INSERT ON ideas BEGIN"
             " UPDATE accounts SET idea_bytes = idea_bytes + length(CAST(NEW.idea_json AS BLOB))"
             " WHERE id = NEW.owner; END;") &&
        Exec("CREATE TRIGGER IF NOT EXISTS count_idea_delete AFTER DELETE ON ideas BEGIN"
             " UPDATE accounts SET idea_bytes = idea_bytes - length(CAST(OLD.idea_json AS BLOB))"
             " WHERE id = OLD.owner; END;") &&
        Exec("CREATE TRIGGER IF NOT EXISTS count_idea_update AFTER UPDATE OF idea_json, owner ON ideas BEGIN"
             " UPDATE accounts SET idea_bytes = idea_bytes - length(CAST(OLD.idea_json AS BLOB))"
             " WHERE id = OLD.owner;"
             " UPDATE accounts SET idea_bytes = idea_bytes + length(CAST(NEW.idea_json AS BLOB))"
             " WHERE id = NEW.owner; END;") &&
        Exec("CREATE TRIGGER IF NOT EXISTS count_file_insert AFTER INSERT ON files BEGIN"
             " UPDATE accounts SET file_bytes = file_bytes + NEW.size"
             " WHERE id = (SELECT owner FROM ideas WHERE id = NEW.idea); END;") &&
        Exec("CREATE TRIGGER IF NOT EXISTS count_file_delete AFTER DELETE ON files BEGIN"
             " UPDATE accounts SET file_bytes = file_bytes - OLD.size"
             " WHERE id = (SELECT owner FROM ideas WHERE id = OLD.idea); END;") &&
        Exec("CREATE TRIGGER IF NOT EXISTS count_file_update AFTER UPDATE OF size, idea ON files BEGIN"
             " UPDATE accounts SET file_bytes = file_bytes - OLD.size"
             " WHERE id = (SELECT owner FROM ideas WHERE id = OLD.idea);"
             " UPDATE accounts SET file_bytes = file_bytes + NEW.size"
             " WHERE id = (SELECT owner FROM ideas WHERE id = NEW.idea); END;") &&
        (!oldAccounts || CountStoredBytes()) && Exec("COMMIT;");
    if (!made)
        Exec("ROLLBACK;");
    // Runs before made is looked at, so that foreign keys are on again also after a failed move.
    return Exec("PRAGMA foreign_keys = ON;") && made;
}

// Sets both totals from the rows themselves. The cast to BLOB makes length count bytes instead of
// characters, so "é" counts as 2, just as in the triggers; measured differently, their later
// subtractions would not cancel out. The sum over no rows is NULL, which COALESCE turns into 0.
bool ServerStore::CountStoredBytes()
{
    // Once, for a database of a version that did not count them.
    return Exec("UPDATE accounts SET"
                " idea_bytes = (SELECT COALESCE(SUM(length(CAST(idea_json AS BLOB))), 0) FROM ideas"
                " WHERE owner = accounts.id),"
                " file_bytes = (SELECT COALESCE(SUM(f.size), 0) FROM files f JOIN ideas i ON i.id = f.idea"
                " WHERE i.owner = accounts.id);");
}

void ServerStore::RemoveLeftovers()
{
    // A killed upload leaves its ".partial" file, and a kill between renaming new content into place and
    // committing (or between committing and removing the old content) leaves content no record names.
    std::set<std::string> named;
    {
        Statement s(*writer, "SELECT content FROM files");
        while (s.Step() == SQLITE_ROW)
            named.insert(s.Text(0));
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(filesFolder, ec))
    {
        const auto name = entry.path().filename().string();
        // The test goes by the records and not by the suffix, so a partial file still being
        // written would go too. This must therefore run before uploads start; Open does it while
        // the store is being set up.
        if (entry.is_regular_file(ec) && named.count(name) == 0)
            std::filesystem::remove(entry.path(), ec);
    }
}

// Opens one more connection for the pool, or gives null. It needs no mutex of its own, since a
// lease hands it to one thread at a time. It is opened for writing because readers of a
// write-ahead log also use its shared index; query_only then refuses changes to the database. A
// locked database is waited for up to five seconds.
std::unique_ptr<StoreConnection> ServerStore::OpenReader()
{
    auto reader = std::make_unique<StoreConnection>();
    if (sqlite3_open_v2(dbPath.c_str(), &reader->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_busy_timeout(reader->db, 5000);
    if (sqlite3_exec(reader->db, "PRAGMA query_only = 1;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return nullptr;
    return reader;
}

// The change time of one write, which also marks that write as under way for as long as the object
// lives. It is made under writeMutex before the transaction and destroyed after it, so there is
// one at a time. With latestTime and the clock both at 1000, settledTime becomes 1000 and the
// write is stamped 1001: a list made meanwhile reports 1000, and asking for changes after 1000
// later finds the write.
class ServerStore::ChangeTime
{
public:
    explicit ChangeTime(ServerStore& s) : store(s)
    {
        const std::lock_guard<std::mutex> lock(store.clockMutex);
        store.settledTime = store.latestTime;
        // Strictly later than every time handed out: a list timed at the same millisecond before this
        // write is visible would otherwise ask next for changes after it, and never get this one.
        ms = std::max(NowMs(), store.latestTime + 1);
        store.latestTime = ms;
        store.changeOpen = true;
    }
    // Runs after a failed write as well. Its stamp is then on no row, and latestTime stays raised,
    // so the number is not handed out again.
    ~ChangeTime()
    {
        const std::lock_guard<std::mutex> lock(store.clockMutex);
        store.changeOpen = false;
    }
    ChangeTime(const ChangeTime&) = delete;
    ChangeTime& operator=(const ChangeTime&) = delete;

    std::int64_t Ms() const { return ms; }

private:
    ServerStore& store;
    std::int64_t ms = 0;
};

// The time a client can later pass back to get what changed since. It has to be taken before the
// rows are read: a write committed between the reading and a later ListTime would be in neither
// this list nor the next.
std::int64_t ServerStore::ListTime()
{
    const std::lock_guard<std::mutex> lock(clockMutex);
    // The open write may not be visible yet, so the time before its stamp is given. At worst an
    // idea is listed twice, but none is missed.
    if (changeOpen)
        return settledTime;
    // Every write stamped so far is committed; the next one is stamped after this time.
    latestTime = std::max(NowMs(), latestTime);
    return latestTime;
}

bool ServerStore::Open(const std::string& dataFolder, std::string& error, bool serving)
{
    const std::lock_guard<std::mutex> lock(writeMutex);
    if (sodium_init() < 0)
    {
        error = "libsodium could not be initialised";
        return false;
    }
    std::error_code ec;
    filesFolder = (std::filesystem::path(dataFolder) / "files").string();
    // Also makes the data folder when it is missing; folders that exist already are no error.
    std::filesystem::create_directories(filesFolder, ec);
    if (ec)
    {
        error = "cannot create " + filesFolder + ": " + ec.message();
        return false;
    }
    dbPath = (std::filesystem::path(dataFolder) / "cloud.db").string();
    writer = std::make_unique<StoreConnection>();
    if (sqlite3_open_v2(dbPath.c_str(), &writer->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
    {
        error = "cannot open " + dbPath;
        return false;
    }
    // The writer's own handle under a second name, for Exec and the error codes; the writer still
    // owns and closes it.
    db = writer->db;
    // When another connection holds the database's lock, a statement waits up to five seconds
    // before it fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // The write-ahead log lets reads go on while a write is under way; each commit is flushed to the disk.
    Exec("PRAGMA journal_mode = WAL;");
    if (!Exec("PRAGMA synchronous = FULL;") || !CreateTables())
    {
        error = std::string("cannot create the tables: ") + sqlite3_errmsg(db);
        return false;
    }
    {
        // Change times go on from the latest stored one, also when the clock was set back meanwhile.
        Statement s(*writer, "SELECT max(changed_ms) FROM ideas");
        const std::lock_guard<std::mutex> clock(clockMutex);
        // If the newest idea is stamped an hour ahead of a clock that was set back, that stamp
        // wins and the next write gets one millisecond more. Without ideas, max gives NULL, which
        // reads as 0, and the clock wins.
        latestTime = std::max(NowMs(), s.Step() == SQLITE_ROW ? s.Int(0) : 0);
    }
    if (serving)
    {
        // Leftovers go first, so the room they took can serve for the reserve. Without serving,
        // reservePath stays empty: KeepReserve then reports success, GiveUpReserve reports
        // failure, and no space is held back.
        RemoveLeftovers();
        reservePath = (std::filesystem::path(dataFolder) / "space.reserve").string();
        KeepReserve();
    }
    return true;
}

bool ServerStore::PrepareLogOn(std::string& error)
{
    // The stand-in hash an unknown user's password is checked against, made with the same limits as real
    // ones so that both checks take the same time.
    char hash[crypto_pwhash_STRBYTES];
    // The password is random and forgotten after hashing. Even a match would not log anyone on,
    // since CheckPassword also wants an account that was found.
    const auto password = RandomHex(16);
    if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    {
        error = "out of memory while hashing";
        return false;
    }
    // Taken only after the slow hashing, so a log-on copying the earlier hash hardly waits.
    const std::lock_guard<std::mutex> lock(dummyMutex);
    dummyHash = hash;
    return true;
}

bool ServerStore::CreateAccount(const std::string& userName, const std::string& password, const std::string& email,
                                const std::string& firstName, const std::string& lastName, const std::string& country,
                                int languageId, bool newsletter, bool approved, std::string& error)
{
    if (userName.empty() || userName.size() > 200 || password.empty())
    {
        error = "user name and password must not be empty";
        return false;
    }
    // Hashing takes much time and memory on purpose, so it is done before the write lock is taken
    // and other writes go on meanwhile.
    char hash[crypto_pwhash_STRBYTES];
    const bool hashed = crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
    if (!hashed)
    {
        error = "out of memory while hashing the password";
        return false;
    }
    const std::lock_guard<std::mutex> lock(writeMutex);
    // New accounts, ideas and files are refused while the reserve is short; only writes that go
    // through WithReserve may draw on it.
    if (!KeepReserve())
    {
        error = "the disk is full";
        return false;
    }
    // No look-up goes before the insert: the UNIQUE column itself refuses a second account, so two
    // requests at once cannot both get a name. The column ignores the case of ASCII letters, so
    // "Ann" and "ann" are the same name.
    Statement s(*writer, "INSERT INTO accounts (user_id, user_name, password_hash, email, first_name, last_name,"
                         " country, language_id, newsletter, approved) VALUES (?,?,?,?,?,?,?,?,?,?)");
    s.Bind(1, RandomHex(16)).Bind(2, userName).Bind(3, std::string(hash)).Bind(4, email).Bind(5, firstName);
    s.Bind(6, lastName).Bind(7, country).Bind(8, std::int64_t(languageId)).Bind(9, std::int64_t(newsletter));
    s.Bind(10, std::int64_t(approved));
    if (s.Step() != SQLITE_DONE)
    {
        error = "the user name is taken";
        return false;
    }
    return true;
}

bool ServerStore::CheckPassword(const std::string& userName, const std::string& password,
                                std::optional<Account>& account)
{
    account.reset();
    std::string hash;
    {
        const std::lock_guard<std::mutex> lock(dummyMutex);
        hash = dummyHash;
    }
    {
        // The block gives the reader back before the slow verification, which would otherwise keep
        // it from other threads.
        const ReadLease reader(*this);
        Statement s(*reader, "SELECT id, user_id, user_name, email, approved, password_hash FROM accounts"
                             " WHERE user_name = ?");
        s.Bind(1, userName);
        if (s.Step() == SQLITE_ROW)
        {
            account = ReadAccount(s);
            hash = s.Text(5);
        }
    }
    const bool matches = crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
    if (!matches || !account)
    {
        account.reset();
        return false;
    }
    return true;
}

// True when the account exists, even if it already had this value, because SQLite counts the rows
// an UPDATE matched and not those whose values differ. An unknown name changes no row and gives
// false.
bool ServerStore::SetApproved(const std::string& userName, bool approved)
{
    const std::lock_guard<std::mutex> lock(writeMutex);
    Statement s(*writer, "UPDATE accounts SET approved = ? WHERE user_name = ?");
    s.Bind(1, std::int64_t(approved)).Bind(2, userName);
    return s.Step() == SQLITE_DONE && sqlite3_changes(db) == 1;
}

std::string ServerStore::CreateSession(std::int64_t accountRowId, std::int64_t lifetimeSeconds)
{
    const std::string key = RandomHex(32);
    const std::lock_guard<std::mutex> lock(writeMutex);
    // Goes through WithReserve, so a user can still log on to delete something when the disk is
    // full. A second attempt can use the same key, as the failed insert stored nothing.
    const auto result = WithReserve(
        [&]
        {
            // Each new session clears out the expired ones. The result is not looked at, since
            // FindSession ignores expired rows anyway.
            Statement purge(*writer, "DELETE FROM sessions WHERE expires_ms <= ?");
            purge.Bind(1, NowMs());
            purge.Step();
            Statement s(*writer, "INSERT INTO sessions (session_key, account, expires_ms) VALUES (?,?,?)");
            s.Bind(1, key).Bind(2, accountRowId).Bind(3, NowMs() + lifetimeSeconds * 1000);
            return s.Step() == SQLITE_DONE ? WriteResult::Done : FailureOfLastStatement();
        },
        [] {});
    return result == WriteResult::Done ? key : std::string();
}

// Deletes the account's sessions except the newest ones. A keep of 0 removes them all, while a
// negative one removes none, since SQLite takes a negative LIMIT as no limit.
void ServerStore::KeepNewestSessions(std::int64_t accountRowId, int keep)
{
    const std::lock_guard<std::mutex> lock(writeMutex);
    // Rows are numbered in the order they were made (a new one gets the highest number).
    Statement s(*writer, "DELETE FROM sessions WHERE account = ? AND rowid NOT IN"
                         " (SELECT rowid FROM sessions WHERE account = ? ORDER BY rowid DESC LIMIT ?)");
    s.Bind(1, accountRowId).Bind(2, accountRowId).Bind(3, std::int64_t(keep));
    s.Step();
}

std::optional<Account> ServerStore::FindSession(const std::string& key)
{
    if (key.empty())
        return std::nullopt;
    const ReadLease reader(*this);
    // A session whose time has come is not found, even while its row still waits to be purged.
    // Both places agree on the edge: expires_ms equal to the present time counts as expired.
    Statement s(*reader, "SELECT a.id, a.user_id, a.user_name, a.email, a.approved FROM sessions s"
                         " JOIN accounts a ON a.id = s.account WHERE s.session_key = ? AND s.expires_ms > ?");
    s.Bind(1, key).Bind(2, NowMs());
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return ReadAccount(s);
}

// The uuid is unique only within an account, so the owner is part of the search. Without withJson
// the text is neither selected nor read, which spares loading a large idea just for its revision
// or state.
std::optional<StoredIdea> ServerStore::FindIdea(std::int64_t owner, const std::string& uuid, bool withJson)
{
    const ReadLease reader(*this);
    Statement s(*reader, withJson ? "SELECT id, uuid, owner, revision, forced_state, changed_ms, idea_json FROM ideas"
                                    " WHERE owner = ? AND uuid = ?"
                                  : "SELECT id, uuid, owner, revision, forced_state, changed_ms FROM ideas"
                                    " WHERE owner = ? AND uuid = ?");
    s.Bind(1, owner).Bind(2, uuid);
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return ReadIdea(s, withJson);
}

// Reads one idea by the row id that IdeaRowsOf gave. The idea may have been deleted between the
// two calls, and the result is then empty.
std::optional<StoredIdea> ServerStore::IdeaAt(std::int64_t ideaRowId)
{
    const ReadLease reader(*this);
    Statement s(*reader, "SELECT id, uuid, owner, revision, forced_state, changed_ms, idea_json FROM ideas"
                         " WHERE id = ?");
    s.Bind(1, ideaRowId);
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return ReadIdea(s, true);
}

// Gives row ids only, so a long list need not hold every idea's text in memory at once. The
// comparison is strict, to fit ListTime: changes after a reported time carry a later stamp. Ideas
// stamped alike are ordered by uuid, which keeps the order stable.
std::vector<std::int64_t> ServerStore::IdeaRowsOf(std::int64_t owner, std::int64_t changedAfterMs)
{
    const ReadLease reader(*this);
    Statement s(*reader, "SELECT id FROM ideas WHERE owner = ? AND changed_ms > ? ORDER BY changed_ms, uuid");
    s.Bind(1, owner).Bind(2, changedAfterMs);
    std::vector<std::int64_t> rows;
    while (s.Step() == SQLITE_ROW)
        rows.push_back(s.Int(0));
    return rows;
}

// Picks the same ideas in the same order as IdeaRowsOf. The index ideas_by_change holds all
// columns this query uses, so the idea rows themselves are not read.
std::vector<std::string> ServerStore::IdeaIdsOf(std::int64_t owner, std::int64_t changedAfterMs)
{
    const ReadLease reader(*this);
    Statement s(*reader, "SELECT uuid FROM ideas WHERE owner = ? AND changed_ms > ? ORDER BY changed_ms, uuid");
    s.Bind(1, owner).Bind(2, changedAfterMs);
    std::vector<std::string> ids;
    while (s.Step() == SQLITE_ROW)
        ids.push_back(s.Text(0));
    return ids;
}

// Reads the totals the triggers keep up to date, so the cost does not grow with the number of
// ideas or files.
StoredBytes ServerStore::StoredBy(std::int64_t accountRowId)
{
    const ReadLease reader(*this);
    Statement s(*reader, "SELECT idea_bytes, file_bytes FROM accounts WHERE id = ?");
    s.Bind(1, accountRowId);
    if (s.Step() != SQLITE_ROW)
        return {};
    return {s.Int(0), s.Int(1)};
}

// Must be called right after the statement that failed, since the next one on this connection
// overwrites the codes. In a return statement that holds: the result is worked out before the
// local Statement is reset.
WriteResult ServerStore::FailureOfLastStatement() const
{
    return NoSpaceError(sqlite3_extended_errcode(db), sqlite3_system_errno(db)) ? WriteResult::NoSpace
                                                                                : WriteResult::Failed;
}

template <typename Body> WriteResult ServerStore::Transaction(Body&& body)
{
    // The caller holds writeMutex.
    {
        // IMMEDIATE takes the database's write lock at the start, so a busy database shows here
        // and not halfway through the body.
        Statement begin(*writer, "BEGIN IMMEDIATE");
        if (begin.Step() != SQLITE_DONE)
            return FailureOfLastStatement();
    }
    // The body reports Done to have its changes committed; any other result, such as a limit
    // passed, undoes them and is handed to the caller.
    auto result = body();
    if (result == WriteResult::Done)
    {
        Statement commit(*writer, "COMMIT");
        if (commit.Step() != SQLITE_DONE)
            result = FailureOfLastStatement();
    }
    // SQLite ends the transaction by itself after some errors, a full disk among them. Autocommit
    // is then on again and there is nothing left to roll back. The result keeps the first reason,
    // whatever the rollback gives.
    if (result != WriteResult::Done && sqlite3_get_autocommit(db) == 0)
    {
        Statement rollback(*writer, "ROLLBACK");
        rollback.Step();
    }
    return result;
}

template <typename Write, typename After> WriteResult ServerStore::WithReserve(Write&& write, After&& after)
{
    // The caller holds writeMutex.
    KeepReserve();
    // May run a second time after the reserve is given up, so a write passed in here must leave
    // nothing behind when it reports NoSpace.
    auto result = write();
    // On a full disk the database has no room for the write: the reserve makes it.
    if (result == WriteResult::NoSpace && GiveUpReserve())
        result = write();
    // Runs only once the change has been committed, and before the reserve is made whole again, so
    // room freed by removing contents can go to the reserve.
    if (result == WriteResult::Done)
        after();
    KeepReserve();
    return result;
}

namespace
{

/** The limit a write that took an account's stored bytes from `before` to `after` goes past (OverIdeaLimit,
    OverLimit), or Done. */
WriteResult PastLimits(const StoredBytes& before, const StoredBytes& after, const StorageLimits& limits)
{
    // Only growth is refused. With a limit of 100, going from 120 to 110 passes although it is
    // still above, so a user over the limit can shrink ideas step by step; going from 90 to 110
    // does not. Reaching exactly 100 is allowed. When both limits are passed, the idea limit is
    // the one reported.
    if (after.ideas > limits.ideaBytes && after.ideas > before.ideas)
        return WriteResult::OverIdeaLimit;
    if (after.Total() > limits.accountBytes && after.Total() > before.Total())
        return WriteResult::OverLimit;
    return WriteResult::Done;
}

} // namespace

WriteResult ServerStore::PutIdea(std::int64_t owner, const std::string& uuid, const std::string& ideaJson, int revision,
                                 const StorageLimits& limits)
{
    const std::lock_guard<std::mutex> lock(writeMutex);
    if (!KeepReserve())
        return WriteResult::NoSpace;
    // Reads through the writer, so inside the transaction it sees what the triggers have just
    // counted, which no reader sees before the commit.
    const auto stored = [this, owner]
    {
        Statement s(*writer, "SELECT idea_bytes, file_bytes FROM accounts WHERE id = ?");
        s.Bind(1, owner);
        return s.Step() == SQLITE_ROW ? StoredBytes{s.Int(0), s.Int(1)} : StoredBytes{};
    };
    // Declared outside the transaction so that it outlives the commit: until then lists report a
    // time before this stamp.
    const ChangeTime changed(*this);
    return Transaction(
        [&]
        {
            const auto before = stored();
            // An upsert keeps the existing row and its id, so the idea's files stay attached and
            // its forced state is kept. Deleting and inserting anew would cascade to the files.
            Statement s(*writer, "INSERT INTO ideas (uuid, owner, idea_json, revision, changed_ms) VALUES (?,?,?,?,?)"
                                 " ON CONFLICT(owner, uuid) DO UPDATE SET idea_json = excluded.idea_json,"
                                 " revision = excluded.revision, changed_ms = excluded.changed_ms");
            s.Bind(1, uuid).Bind(2, owner).Bind(3, ideaJson).Bind(4, std::int64_t(revision)).Bind(5, changed.Ms());
            if (s.Step() != SQLITE_DONE)
                return FailureOfLastStatement();
            // The limits are checked after the write, on the totals the triggers made. A result
            // other than Done rolls back the write and the totals together.
            return PastLimits(before, stored(), limits);
        });
}

// Goes by the uuid alone, so the ideas of all accounts that share it are set. The change time
// stays as it was, so this by itself does not bring an idea into a list of later changes.
void ServerStore::SetForcedState(const std::string& uuid, int state)
{
    const std::lock_guard<std::mutex> lock(writeMutex);
    Statement s(*writer, "UPDATE ideas SET forced_state = ? WHERE uuid = ?");
    s.Bind(1, std::int64_t(state)).Bind(2, uuid);
    s.Step();
}

WriteResult ServerStore::DeleteIdea(std::int64_t ideaRowId)
{
    const std::lock_guard<std::mutex> lock(writeMutex);
    // The names of the contents are collected before the records that hold them are deleted.
    const auto files = FilesOfWithWriter(ideaRowId);
    const auto remove = [&]
    {
        return Transaction(
            [&]
            {
                // Files go first, while their idea still exists: the trigger count_file_delete
                // finds the account through the idea's row. Files deleted by the cascade after
                // that row is gone would find no owner, and file_bytes would stay too high.
                Statement removeFiles(*writer, "DELETE FROM files WHERE idea = ?");
                removeFiles.Bind(1, ideaRowId);
                if (removeFiles.Step() != SQLITE_DONE)
                    return FailureOfLastStatement();
                Statement removeIdea(*writer, "DELETE FROM ideas WHERE id = ?");
                removeIdea.Bind(1, ideaRowId);
                return removeIdea.Step() == SQLITE_DONE ? WriteResult::Done : FailureOfLastStatement();
            });
    };
    // Contents are removed after the commit. If the server is killed in between, they are merely
    // files no record names, which RemoveLeftovers clears at the next serving start.
    return WithReserve(remove,
                       [&]
                       {
                           for (const auto& file : files)
                               RemoveContent(file.content);
                       });
}

std::vector<StoredFile> ServerStore::FilesOf(std::int64_t ideaRowId)
{
    const ReadLease reader(*this);
    Statement s(*reader, "SELECT id, name, modification_ms, revision, size, content FROM files WHERE idea = ?"
                         " ORDER BY id");
    s.Bind(1, ideaRowId);
    std::vector<StoredFile> files;
    while (s.Step() == SQLITE_ROW)
        files.push_back(ReadFile(s));
    return files;
}

// The same query as FilesOf for a caller that holds writeMutex, where a ReadLease could block on
// that very mutex.
std::vector<StoredFile> ServerStore::FilesOfWithWriter(std::int64_t ideaRowId)
{
    Statement s(*writer, "SELECT id, name, modification_ms, revision, size, content FROM files WHERE idea = ?"
                         " ORDER BY id");
    s.Bind(1, ideaRowId);
    std::vector<StoredFile> files;
    while (s.Step() == SQLITE_ROW)
        files.push_back(ReadFile(s));
    return files;
}

std::optional<StoredFile> ServerStore::FindFile(std::int64_t ideaRowId, const std::string& name)
{
    const ReadLease reader(*this);
    Statement s(*reader, "SELECT id, name, modification_ms, revision, size, content FROM files"
                         " WHERE idea = ? AND name = ?");
    s.Bind(1, ideaRowId).Bind(2, name);
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return ReadFile(s);
}

// Built from the content's own name, which is random or an old record's number, and not from the
// file's name. Two ideas can so hold files of the same name without meeting in the folder.
std::string ServerStore::ContentPath(const StoredFile& file) const
{
    return (std::filesystem::path(filesFolder) / file.content).string();
}

// An error is ignored, because the record has already let go of the content; what stays behind is
// removed by RemoveLeftovers later.
void ServerStore::RemoveContent(const std::string& contentName)
{
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(filesFolder) / contentName, ec);
}

// Flushing a file does not flush its name. Without this, a power loss could keep a committed
// record but lose the renamed content it points to.
bool ServerStore::SyncFolder()
{
    const int fd = ::open(filesFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Says whether the reserve is whole, after trying to fill up what is missing. Callers hold
// writeMutex, so one thread at a time fills it; reserveShort is atomic because content writers
// read it without that lock. Without a reserve path there is nothing to keep and the answer is
// true.
bool ServerStore::KeepReserve()
{
    if (reservePath.empty())
        return true;
    struct stat info
    {
    };
    // The usual case ends here, so a write costs one look at the file's size.
    if (::stat(reservePath.c_str(), &info) == 0 && info.st_size >= kSpaceReserveBytes)
    {
        reserveShort = false;
        return true;
    }
    // Set before the filling starts, so that uploads stop taking the room the reserve is trying to
    // get.
    reserveShort = true;
    const int fd = ::open(reservePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Written, not merely sized, and with random bytes: a sparse file, or zeros a compressing file system
    // stores as nothing, would keep nothing back.
    std::vector<char> block(64 * 1024);
    randombytes_buf(block.data(), block.size());
    // Goes on from what an earlier attempt managed to write. The last block is cut to what is
    // missing, so the file does not grow past kSpaceReserveBytes.
    auto size = std::int64_t(::lseek(fd, 0, SEEK_END));
    while (size < kSpaceReserveBytes)
    {
        const auto written = ::write(
            fd, block.data(), size_t(std::min<std::int64_t>(std::int64_t(block.size()), kSpaceReserveBytes - size)));
        if (written <= 0)
            break; // the disk is full: what was written is kept, and the rest is written once there is room
        size += written;
    }
    // A flush that fails counts as short too, since the file system may find only then that it has
    // no room.
    const bool whole = ::fsync(fd) == 0 && size >= kSpaceReserveBytes;
    ::close(fd);
    reserveShort = !whole;
    return whole;
}

bool ServerStore::GiveUpReserve()
{
    if (reservePath.empty())
        return false;
    // Uploads stop writing first: the room freed is the deletion's.
    reserveShort = true;
    // When there is no reserve file to remove, this is false and WithReserve does not try the
    // write again, as no room was gained.
    return ::unlink(reservePath.c_str()) == 0;
}

std::unique_ptr<ContentWriter> ServerStore::NewContent()
{
    {
        const std::lock_guard<std::mutex> lock(writeMutex);
        KeepReserve(); // made whole again when there is room; the writer refuses to write while it is not
    }
    // The writer keeps a pointer to reserveShort, so it must not outlive the store.
    return std::make_unique<ContentWriter>(
        (std::filesystem::path(filesFolder) / (RandomHex(16) + kPartialSuffix)).string(), &reserveShort);
}

// Stores finished content as the named file of an idea, replacing an earlier one. The order is
// rename, flush the folder, commit the record, remove the old content; a kill at any step leaves
// the old or the new record with its content in place, plus at most one file without a record. On
// failure after the rename, the new content is removed.
WriteResult ServerStore::PutFile(std::int64_t ideaRowId, const std::string& name, std::int64_t modificationMs,
                                 int revision, ContentWriter& content, const StorageLimits& limits)
{
    // The content is already flushed to the disk (ContentWriter::Finish) outside the lock; it gets a name of
    // its own so the earlier content stays whole until the new record is committed.
    const std::string contentName = RandomHex(16);
    const auto finalPath = (std::filesystem::path(filesFolder) / contentName).string();
    if (::rename(content.Path().c_str(), finalPath.c_str()) != 0)
        return errno == ENOSPC || errno == EDQUOT ? WriteResult::NoSpace : WriteResult::Failed;
    // The file now has its final name, so the writer no longer has a partial file to remove; from
    // here on the failure paths below do the unlinking.
    content.Release();
    if (!SyncFolder())
    {
        ::unlink(finalPath.c_str());
        return WriteResult::Failed;
    }

    const std::lock_guard<std::mutex> lock(writeMutex);
    if (!KeepReserve())
    {
        ::unlink(finalPath.c_str());
        return WriteResult::NoSpace;
    }
    // Looked up under the write lock, which is held until the end, so no other upload can replace
    // this record before its content is removed.
    std::optional<StoredFile> earlier;
    {
        Statement s(*writer, "SELECT id, name, modification_ms, revision, size, content FROM files"
                             " WHERE idea = ? AND name = ?");
        s.Bind(1, ideaRowId).Bind(2, name);
        if (s.Step() == SQLITE_ROW)
            earlier = ReadFile(s);
    }
    std::int64_t owner = 0;
    // Takes owner by reference, because it is known only once the transaction has read it from the
    // idea; it must be set before the first call.
    const auto stored = [this, &owner]
    {
        Statement s(*writer, "SELECT idea_bytes, file_bytes FROM accounts WHERE id = ?");
        s.Bind(1, owner);
        return s.Step() == SQLITE_ROW ? StoredBytes{s.Int(0), s.Int(1)} : StoredBytes{};
    };
    const ChangeTime changed(*this);
    const auto result = Transaction(
        [&]
        {
            {
                Statement s(*writer, "SELECT owner FROM ideas WHERE id = ?");
                s.Bind(1, ideaRowId);
                if (s.Step() != SQLITE_ROW)
                    return WriteResult::Failed; // the idea was deleted meanwhile
                owner = s.Int(0);
            }
            const auto before = stored();
            // Replacing a file updates its row, and count_file_update corrects the total: from 500
            // to 300 bytes it takes off 500 and adds 300.
            Statement s(*writer,
                        "INSERT INTO files (idea, name, modification_ms, revision, size, content) VALUES (?,?,?,?,?,?)"
                        " ON CONFLICT(idea, name) DO UPDATE SET modification_ms = excluded.modification_ms,"
                        " revision = excluded.revision, size = excluded.size, content = excluded.content");
            s.Bind(1, ideaRowId).Bind(2, name).Bind(3, modificationMs).Bind(4, std::int64_t(revision));
            s.Bind(5, content.Size()).Bind(6, contentName);
            if (s.Step() != SQLITE_DONE)
                return FailureOfLastStatement();
            // A new file counts as a change of its idea, so the idea turns up in lists of later
            // changes. The byte counts are unaffected, as their trigger watches only the idea's
            // text and owner.
            Statement touch(*writer, "UPDATE ideas SET changed_ms = ? WHERE id = ?");
            touch.Bind(1, changed.Ms()).Bind(2, ideaRowId);
            if (touch.Step() != SQLITE_DONE)
                return FailureOfLastStatement();
            return PastLimits(before, stored(), limits);
        });
    if (result != WriteResult::Done)
    {
        ::unlink(finalPath.c_str());
        return result;
    }
    // Only now does no record name the earlier content; removed before the commit, it would be
    // lost if the transaction failed.
    if (earlier)
        RemoveContent(earlier->content);
    return WriteResult::Done;
}

WriteResult ServerStore::DeleteFile(std::int64_t ideaRowId, const std::string& name)
{
    const std::lock_guard<std::mutex> lock(writeMutex);
    std::optional<StoredFile> file;
    {
        Statement s(*writer, "SELECT id, name, modification_ms, revision, size, content FROM files"
                             " WHERE idea = ? AND name = ?");
        s.Bind(1, ideaRowId).Bind(2, name);
        if (s.Step() == SQLITE_ROW)
            file = ReadFile(s);
    }
    // A file that is not there counts as deleted, so repeating a deletion succeeds.
    if (!file)
        return WriteResult::Done;
    const auto remove = [&]
    {
        Statement s(*writer, "DELETE FROM files WHERE id = ?");
        s.Bind(1, file->rowId);
        return s.Step() == SQLITE_DONE ? WriteResult::Done : FailureOfLastStatement();
    };
    // The record goes first and its content after the commit, so no record is left naming a file
    // that is gone. On a full disk the deletion may use the reserve's room.
    return WithReserve(remove, [&] { RemoveContent(file->content); });
}

} // namespace nrserver
