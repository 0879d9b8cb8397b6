#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nrserver
{

/** One account of the service. */
struct Account
{
    std::int64_t rowId = 0;
    std::string userId;   // public id handed to the client ("UserId")
    std::string userName;
    std::string email;
    bool approved = false;
};

/** One idea as stored: its metadata JSON text exactly as the client posted it. */
struct StoredIdea
{
    std::string uuid; // 32 lower-case hexadecimal digits
    std::int64_t owner = 0;
    std::string ideaJson;
    int revision = 0;
    int forcedState = -1;     // test mode only; -1: the state is computed
    std::int64_t changedMs = 0; // server time of the last post or file upload
};

/** One stored file of an idea. */
struct StoredFile
{
    std::int64_t rowId = 0;
    std::string name;
    std::int64_t modificationMs = 0;
    int revision = 0;
    std::int64_t size = 0;
};

/** The service's storage: accounts, sessions, ideas and file records in one SQLite database inside the
    data folder, file contents as numbered files in its "files" folder. Every method is thread-safe (one
    connection behind one mutex). Every statement binds its values; nothing outside is spliced into SQL. */
class ServerStore
{
public:
    ServerStore() = default;
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    /** Opens or creates the database in the folder; false with a message in error on failure. */
    bool Open(const std::string& dataFolder, std::string& error);

    /** Creates an account with a salted password hash. Returns false when the name is taken or invalid. */
    bool CreateAccount(const std::string& userName, const std::string& password, const std::string& email,
                       const std::string& firstName, const std::string& lastName, const std::string& country,
                       int languageId, bool newsletter, bool approved, std::string& error);
    /** Checks a password; the account on success. Never tells which part was wrong. */
    std::optional<Account> CheckPassword(const std::string& userName, const std::string& password);
    bool SetApproved(const std::string& userName, bool approved);

    /** A new random session key (256 bits, hexadecimal) valid for lifetimeSeconds. */
    std::string CreateSession(std::int64_t accountRowId, std::int64_t lifetimeSeconds);
    /** The account of a live session key; nothing for an unknown or expired key. */
    std::optional<Account> FindSession(const std::string& key);

    std::optional<StoredIdea> FindIdea(const std::string& uuid);
    std::vector<StoredIdea> IdeasOf(std::int64_t owner, std::int64_t changedAfterMs);
    /** Inserts or replaces the idea's JSON and revision; refuses an idea owned by someone else. */
    bool PutIdea(const std::string& uuid, std::int64_t owner, const std::string& ideaJson, int revision);
    void SetForcedState(const std::string& uuid, int state);
    /** Removes the idea, its file records and file contents. */
    void DeleteIdea(const std::string& uuid);

    std::vector<StoredFile> FilesOf(const std::string& uuid);
    std::optional<StoredFile> FindFile(const std::string& uuid, const std::string& name);
    /** Stores a file's contents (replacing an earlier one of that name) and marks the idea changed. */
    bool PutFile(const std::string& uuid, const std::string& name, std::int64_t modificationMs, int revision,
                 const std::string& content);
    void DeleteFile(const std::string& uuid, const std::string& name);
    std::string FilePath(std::int64_t fileRowId) const;

    static std::int64_t NowMs();

private:
    bool Exec(const char* sql);
    void RemoveFileContent(std::int64_t rowId);

    std::recursive_mutex mutex;
    sqlite3* db = nullptr;
    std::string filesFolder;
};

} // namespace nrserver
