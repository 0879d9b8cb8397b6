#include "ServerStore.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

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
    idea.uuid = s.Text(0);
    idea.owner = s.Int(1);
    idea.ideaJson = s.Text(2);
    idea.revision = int(s.Int(3));
    idea.forcedState = int(s.Int(4));
    idea.changedMs = s.Int(5);
    return idea;
}

constexpr const char* kAccountColumns = "id, user_id, user_name, email, approved";
constexpr const char* kIdeaColumns = "uuid, owner, idea_json, revision, forced_state, changed_ms";

} // namespace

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
    const bool ok = Exec("PRAGMA foreign_keys = ON;")
        && Exec("CREATE TABLE IF NOT EXISTS accounts (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL UNIQUE,"
                " user_name TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL, email TEXT,"
                " first_name TEXT, last_name TEXT, country TEXT, language_id INTEGER, newsletter INTEGER,"
                " approved INTEGER NOT NULL DEFAULT 0);")
        && Exec("CREATE TABLE IF NOT EXISTS sessions (session_key TEXT PRIMARY KEY,"
                " account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, expires_ms INTEGER NOT NULL);")
        && Exec("CREATE TABLE IF NOT EXISTS ideas (uuid TEXT PRIMARY KEY,"
                " owner INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, idea_json TEXT NOT NULL,"
                " revision INTEGER NOT NULL, forced_state INTEGER NOT NULL DEFAULT -1, changed_ms INTEGER NOT NULL);")
        && Exec("CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY,"
                " idea TEXT NOT NULL REFERENCES ideas(uuid) ON DELETE CASCADE, name TEXT NOT NULL,"
                " modification_ms INTEGER NOT NULL, revision INTEGER NOT NULL, size INTEGER NOT NULL,"
                " UNIQUE(idea, name));");
    if (!ok)
        error = std::string("cannot create the tables: ") + sqlite3_errmsg(db);
    return ok;
}

bool ServerStore::CreateAccount(const std::string& userName, const std::string& password, const std::string& email,
                                const std::string& firstName, const std::string& lastName,
                                const std::string& country, int languageId, bool newsletter, bool approved,
                                std::string& error)
{
    if (userName.empty() || userName.size() > 200 || password.empty())
    {
        error = "user name and password must not be empty";
        return false;
    }
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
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

std::optional<Account> ServerStore::CheckPassword(const std::string& userName, const std::string& password)
{
    if (userName.empty())
        return std::nullopt;
    std::string hash;
    Account account;
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        Statement s(db, (std::string("SELECT ") + kAccountColumns
                         + ", password_hash FROM accounts WHERE user_name = ?").c_str());
        s.Bind(1, userName);
        if (s.Step() != SQLITE_ROW)
            return std::nullopt;
        account = ReadAccount(s);
        hash = s.Text(5);
    }
    if (crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) != 0)
        return std::nullopt;
    return account;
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

std::optional<StoredIdea> ServerStore::FindIdea(const std::string& uuid)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, (std::string("SELECT ") + kIdeaColumns + " FROM ideas WHERE uuid = ?").c_str());
    s.Bind(1, uuid);
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return ReadIdea(s);
}

std::vector<StoredIdea> ServerStore::IdeasOf(std::int64_t owner, std::int64_t changedAfterMs)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, (std::string("SELECT ") + kIdeaColumns
                     + " FROM ideas WHERE owner = ? AND changed_ms > ? ORDER BY changed_ms, uuid").c_str());
    s.Bind(1, owner).Bind(2, changedAfterMs);
    std::vector<StoredIdea> ideas;
    while (s.Step() == SQLITE_ROW)
        ideas.push_back(ReadIdea(s));
    return ideas;
}

bool ServerStore::PutIdea(const std::string& uuid, std::int64_t owner, const std::string& ideaJson, int revision)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (const auto existing = FindIdea(uuid); existing && existing->owner != owner)
        return false;
    Statement s(db, "INSERT INTO ideas (uuid, owner, idea_json, revision, changed_ms) VALUES (?,?,?,?,?)"
                    " ON CONFLICT(uuid) DO UPDATE SET idea_json = excluded.idea_json,"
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

void ServerStore::DeleteIdea(const std::string& uuid)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const auto& file : FilesOf(uuid))
        RemoveFileContent(file.rowId);
    Statement files(db, "DELETE FROM files WHERE idea = ?");
    files.Bind(1, uuid);
    files.Step();
    Statement s(db, "DELETE FROM ideas WHERE uuid = ?");
    s.Bind(1, uuid);
    s.Step();
}

std::vector<StoredFile> ServerStore::FilesOf(const std::string& uuid)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "SELECT id, name, modification_ms, revision, size FROM files WHERE idea = ? ORDER BY id");
    s.Bind(1, uuid);
    std::vector<StoredFile> files;
    while (s.Step() == SQLITE_ROW)
        files.push_back({s.Int(0), s.Text(1), s.Int(2), int(s.Int(3)), s.Int(4)});
    return files;
}

std::optional<StoredFile> ServerStore::FindFile(const std::string& uuid, const std::string& name)
{
    for (const auto& file : FilesOf(uuid))
        if (file.name == name)
            return file;
    return std::nullopt;
}

std::string ServerStore::FilePath(std::int64_t fileRowId) const
{
    return (std::filesystem::path(filesFolder) / std::to_string(fileRowId)).string();
}

void ServerStore::RemoveFileContent(std::int64_t rowId)
{
    std::error_code ec;
    std::filesystem::remove(FilePath(rowId), ec);
}

bool ServerStore::PutFile(const std::string& uuid, const std::string& name, std::int64_t modificationMs,
                          int revision, const std::string& content)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "INSERT INTO files (idea, name, modification_ms, revision, size) VALUES (?,?,?,?,?)"
                    " ON CONFLICT(idea, name) DO UPDATE SET modification_ms = excluded.modification_ms,"
                    " revision = excluded.revision, size = excluded.size");
    s.Bind(1, uuid).Bind(2, name).Bind(3, modificationMs).Bind(4, std::int64_t(revision));
    s.Bind(5, std::int64_t(content.size()));
    if (s.Step() != SQLITE_DONE)
        return false;
    const auto file = FindFile(uuid, name);
    if (!file)
        return false;
    // Written beside the final name and renamed over it, so a reader never sees half a file.
    const auto path = FilePath(file->rowId);
    const auto partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec)
        return false;
    Statement touch(db, "UPDATE ideas SET changed_ms = ? WHERE uuid = ?");
    touch.Bind(1, NowMs()).Bind(2, uuid);
    return touch.Step() == SQLITE_DONE;
}

void ServerStore::DeleteFile(const std::string& uuid, const std::string& name)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (const auto file = FindFile(uuid, name))
        RemoveFileContent(file->rowId);
    Statement s(db, "DELETE FROM files WHERE idea = ? AND name = ?");
    s.Bind(1, uuid).Bind(2, name);
    s.Step();
}

} // namespace nrserver
