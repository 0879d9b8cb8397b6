#include "ServerStore.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace nrserver
{

namespace
{

/** A prepared statement that finalises itself; bind helpers count parameters from 1. */
class Statement
{
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return stmt != nullptr; }
    Statement& Bind(int index, const std::string& text)
    {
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
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return text != nullptr ? std::string(text, size_t(sqlite3_column_bytes(stmt, column))) : std::string();
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt, column); }

private:
    sqlite3_stmt* stmt = nullptr;
};

std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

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

StoredIdea ReadIdea(const Statement& s)
{
    StoredIdea idea;
    idea.rowId = s.Int(0);
    idea.uuid = s.Text(1);
    idea.owner = s.Int(2);
    idea.ideaJson = s.Text(3);
    idea.revision = int(s.Int(4));
    idea.forcedState = int(s.Int(5));
    idea.changedMs = s.Int(6);
    return idea;
}

StoredFile ReadFile(const Statement& s)
{
    return {s.Int(0), s.Text(1), s.Int(2), int(s.Int(3)), s.Int(4), s.Text(5)};
}

constexpr const char* kAccountColumns = "id, user_id, user_name, email, approved";
constexpr const char* kIdeaColumns = "id, uuid, owner, idea_json, revision, forced_state, changed_ms";
constexpr const char* kFileColumns = "id, name, modification_ms, revision, size, content";
constexpr const char* kPartialSuffix = ".partial";
} // namespace

ContentWriter::ContentWriter(std::string partialPath) : path(std::move(partialPath))
{
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

ContentWriter::~ContentWriter()
{
    if (fd >= 0)
        ::close(fd);
    if (!released)
        ::unlink(path.c_str());
}

bool ContentWriter::Write(const char* data, size_t length)
{
    while (Ok() && length > 0)
    {
        const auto written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            failed = true;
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
    finished = true;
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    failed = !synced || !closed;
    return !failed;
}

ServerStore::~ServerStore()
{
    if (db != nullptr)
        sqlite3_close(db);
}

std::int64_t ServerStore::NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool ServerStore::Exec(const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ServerStore::CreateTables()
{
    // Databases of earlier versions keyed ideas by their id alone and named contents by the file record's
    // number: they are moved to per-account ideas and named contents in one transaction.
    bool legacy = false;
    {
        Statement s(db, "SELECT count(*) FROM pragma_table_info('ideas') WHERE name = 'uuid'");
        Statement t(db, "SELECT count(*) FROM pragma_table_info('ideas') WHERE name = 'id'");
        legacy = s.Step() == SQLITE_ROW && s.Int(0) == 1 && t.Step() == SQLITE_ROW && t.Int(0) == 0;
    }
    const bool made =
        Exec("PRAGMA foreign_keys = OFF;") && Exec("BEGIN IMMEDIATE;") &&
        Exec("CREATE TABLE IF NOT EXISTS accounts (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL UNIQUE,"
             " user_name TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL, email TEXT,"
             " first_name TEXT, last_name TEXT, country TEXT, language_id INTEGER, newsletter INTEGER,"
             " approved INTEGER NOT NULL DEFAULT 0);") &&
        Exec("CREATE TABLE IF NOT EXISTS sessions (session_key TEXT PRIMARY KEY,"
             " account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, expires_ms INTEGER NOT NULL);") &&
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
        Exec("COMMIT;");
    if (!made)
        Exec("ROLLBACK;");
    return Exec("PRAGMA foreign_keys = ON;") && made;
}

void ServerStore::RemoveLeftovers()
{
    // A killed upload leaves its ".partial" file, and a kill between renaming new content into place and
    // committing (or between committing and removing the old content) leaves content no record names.
    std::set<std::string> named;
    {
        Statement s(db, "SELECT content FROM files");
        while (s.Step() == SQLITE_ROW)
            named.insert(s.Text(0));
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(filesFolder, ec))
    {
        const auto name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && named.count(name) == 0)
            std::filesystem::remove(entry.path(), ec);
    }
}

bool ServerStore::Open(const std::string& dataFolder, std::string& error)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (sodium_init() < 0)
    {
        error = "libsodium could not be initialised";
        return false;
    }
    std::error_code ec;
    filesFolder = (std::filesystem::path(dataFolder) / "files").string();
    std::filesystem::create_directories(filesFolder, ec);
    if (ec)
    {
        error = "cannot create " + filesFolder + ": " + ec.message();
        return false;
    }
    const auto dbPath = (std::filesystem::path(dataFolder) / "cloud.db").string();
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
    {
        error = "cannot open " + dbPath;
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    if (!Exec("PRAGMA synchronous = FULL;") || !CreateTables())
    {
        error = std::string("cannot create the tables: ") + sqlite3_errmsg(db);
        return false;
    }
    RemoveLeftovers();
    return true;
}

bool ServerStore::PrepareLogOn(std::string& error)
{
    // The stand-in hash an unknown user's password is checked against, made with the same limits as real
    // ones so that both checks take the same time.
    char hash[crypto_pwhash_STRBYTES];
    const auto password = RandomHex(16);
    if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    {
        error = "out of memory while hashing";
        return false;
    }
    const std::lock_guard<std::recursive_mutex> lock(mutex);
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
    char hash[crypto_pwhash_STRBYTES];
    const bool hashed = crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
    if (!hashed)
    {
        error = "out of memory while hashing the password";
        return false;
    }
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "INSERT INTO accounts (user_id, user_name, password_hash, email, first_name, last_name,"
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
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        hash = dummyHash;
        Statement s(
            db,
            (std::string("SELECT ") + kAccountColumns + ", password_hash FROM accounts WHERE user_name = ?").c_str());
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

bool ServerStore::SetApproved(const std::string& userName, bool approved)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "UPDATE accounts SET approved = ? WHERE user_name = ?");
    s.Bind(1, std::int64_t(approved)).Bind(2, userName);
    return s.Step() == SQLITE_DONE && sqlite3_changes(db) == 1;
}

std::string ServerStore::CreateSession(std::int64_t accountRowId, std::int64_t lifetimeSeconds)
{
    const std::string key = RandomHex(32);
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement purge(db, "DELETE FROM sessions WHERE expires_ms <= ?");
    purge.Bind(1, NowMs());
    purge.Step();
    Statement s(db, "INSERT INTO sessions (session_key, account, expires_ms) VALUES (?,?,?)");
    s.Bind(1, key).Bind(2, accountRowId).Bind(3, NowMs() + lifetimeSeconds * 1000);
    return s.Step() == SQLITE_DONE ? key : std::string();
}

std::optional<Account> ServerStore::FindSession(const std::string& key)
{
    if (key.empty())
        return std::nullopt;
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "SELECT a.id, a.user_id, a.user_name, a.email, a.approved FROM sessions s"
                    " JOIN accounts a ON a.id = s.account WHERE s.session_key = ? AND s.expires_ms > ?");
    s.Bind(1, key).Bind(2, NowMs());
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return ReadAccount(s);
}

std::optional<StoredIdea> ServerStore::FindIdea(std::int64_t owner, const std::string& uuid)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, (std::string("SELECT ") + kIdeaColumns + " FROM ideas WHERE owner = ? AND uuid = ?").c_str());
    s.Bind(1, owner).Bind(2, uuid);
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return ReadIdea(s);
}

std::vector<StoredIdea> ServerStore::IdeasOf(std::int64_t owner, std::int64_t changedAfterMs)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, (std::string("SELECT ") + kIdeaColumns +
                     " FROM ideas WHERE owner = ? AND changed_ms > ? ORDER BY changed_ms, uuid")
                        .c_str());
    s.Bind(1, owner).Bind(2, changedAfterMs);
    std::vector<StoredIdea> ideas;
    while (s.Step() == SQLITE_ROW)
        ideas.push_back(ReadIdea(s));
    return ideas;
}

bool ServerStore::PutIdea(std::int64_t owner, const std::string& uuid, const std::string& ideaJson, int revision)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "INSERT INTO ideas (uuid, owner, idea_json, revision, changed_ms) VALUES (?,?,?,?,?)"
                    " ON CONFLICT(owner, uuid) DO UPDATE SET idea_json = excluded.idea_json,"
                    " revision = excluded.revision, changed_ms = excluded.changed_ms");
    s.Bind(1, uuid).Bind(2, owner).Bind(3, ideaJson).Bind(4, std::int64_t(revision)).Bind(5, NowMs());
    return s.Step() == SQLITE_DONE;
}

void ServerStore::SetForcedState(const std::string& uuid, int state)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "UPDATE ideas SET forced_state = ? WHERE uuid = ?");
    s.Bind(1, std::int64_t(state)).Bind(2, uuid);
    s.Step();
}

void ServerStore::DeleteIdea(std::int64_t ideaRowId)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto files = FilesOf(ideaRowId);
    Exec("BEGIN IMMEDIATE;");
    Statement removeFiles(db, "DELETE FROM files WHERE idea = ?");
    removeFiles.Bind(1, ideaRowId);
    Statement removeIdea(db, "DELETE FROM ideas WHERE id = ?");
    removeIdea.Bind(1, ideaRowId);
    if (removeFiles.Step() != SQLITE_DONE || removeIdea.Step() != SQLITE_DONE || !Exec("COMMIT;"))
    {
        Exec("ROLLBACK;");
        return;
    }
    for (const auto& file : files)
        RemoveContent(file.content);
}

std::vector<StoredFile> ServerStore::FilesOf(std::int64_t ideaRowId)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, (std::string("SELECT ") + kFileColumns + " FROM files WHERE idea = ? ORDER BY id").c_str());
    s.Bind(1, ideaRowId);
    std::vector<StoredFile> files;
    while (s.Step() == SQLITE_ROW)
        files.push_back(ReadFile(s));
    return files;
}

std::optional<StoredFile> ServerStore::FindFile(std::int64_t ideaRowId, const std::string& name)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, (std::string("SELECT ") + kFileColumns + " FROM files WHERE idea = ? AND name = ?").c_str());
    s.Bind(1, ideaRowId).Bind(2, name);
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return ReadFile(s);
}

std::string ServerStore::ContentPath(const StoredFile& file) const
{
    return (std::filesystem::path(filesFolder) / file.content).string();
}

void ServerStore::RemoveContent(const std::string& contentName)
{
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(filesFolder) / contentName, ec);
}

bool ServerStore::SyncFolder()
{
    const int fd = ::open(filesFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

std::unique_ptr<ContentWriter> ServerStore::NewContent()
{
    return std::make_unique<ContentWriter>(
        (std::filesystem::path(filesFolder) / (RandomHex(16) + kPartialSuffix)).string());
}

bool ServerStore::PutFile(std::int64_t ideaRowId, const std::string& name, std::int64_t modificationMs, int revision,
                          ContentWriter& content)
{
    // The content is already flushed to the disk (ContentWriter::Finish) outside the lock; it gets a name of
    // its own so the earlier content stays whole until the new record is committed.
    const std::string contentName = RandomHex(16);
    const auto finalPath = (std::filesystem::path(filesFolder) / contentName).string();
    if (::rename(content.Path().c_str(), finalPath.c_str()) != 0)
        return false;
    content.Release();
    if (!SyncFolder())
    {
        ::unlink(finalPath.c_str());
        return false;
    }

    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto earlier = FindFile(ideaRowId, name);
    bool ok = Exec("BEGIN IMMEDIATE;");
    if (ok)
    {
        Statement s(db, "INSERT INTO files (idea, name, modification_ms, revision, size, content) VALUES (?,?,?,?,?,?)"
                        " ON CONFLICT(idea, name) DO UPDATE SET modification_ms = excluded.modification_ms,"
                        " revision = excluded.revision, size = excluded.size, content = excluded.content");
        s.Bind(1, ideaRowId).Bind(2, name).Bind(3, modificationMs).Bind(4, std::int64_t(revision));
        s.Bind(5, content.Size()).Bind(6, contentName);
        Statement touch(db, "UPDATE ideas SET changed_ms = ? WHERE id = ?");
        touch.Bind(1, NowMs()).Bind(2, ideaRowId);
        ok = s.Step() == SQLITE_DONE && touch.Step() == SQLITE_DONE && sqlite3_changes(db) == 1 && Exec("COMMIT;");
        if (!ok)
            Exec("ROLLBACK;");
    }
    if (!ok)
    {
        ::unlink(finalPath.c_str());
        return false;
    }
    if (earlier)
        RemoveContent(earlier->content);
    return true;
}

void ServerStore::DeleteFile(std::int64_t ideaRowId, const std::string& name)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto file = FindFile(ideaRowId, name);
    if (!file)
        return;
    Statement s(db, "DELETE FROM files WHERE id = ?");
    s.Bind(1, file->rowId);
    if (s.Step() == SQLITE_DONE)
        RemoveContent(file->content);
}

} // namespace nrserver
