#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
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
    std::string userId; // public id handed to the client ("UserId")
    std::string userName;
    std::string email;
    bool approved = false;
};

/** One idea as stored: its metadata JSON text exactly as the client posted it. Idea ids are scoped by
    account: two accounts may each hold an idea with the same id, and neither can see the other's. */
struct StoredIdea
{
    std::int64_t rowId = 0;
    std::string uuid; // 32 lower-case hexadecimal digits
    std::int64_t owner = 0;
    std::string ideaJson;
    int revision = 0;
    int forcedState = -1;       // test mode only; -1: the state is computed
    std::int64_t changedMs = 0; // server time of the last post or file upload
};

/** One stored file of an idea. A record exists only once its content is complete on disk. */
struct StoredFile
{
    std::int64_t rowId = 0;
    std::string name;
    std::int64_t modificationMs = 0;
    int revision = 0;
    std::int64_t size = 0;
    std::string content; // name of the content file in the files folder
};

/** A file being received: written to a ".partial" file in the files folder, flushed to the disk by Finish,
    and removed by the destructor unless the store took it over. */
class ContentWriter
{
public:
    explicit ContentWriter(std::string partialPath);
    ~ContentWriter();
    ContentWriter(const ContentWriter&) = delete;
    ContentWriter& operator=(const ContentWriter&) = delete;

    bool Ok() const { return fd >= 0 && !failed; }
    bool Write(const char* data, size_t size);
    /** fsyncs and closes; false when any write or the flush failed (a full disk, for one). */
    bool Finish();
    const std::string& Path() const { return path; }
    std::int64_t Size() const { return size; }
    /** The store renamed the file: the destructor leaves it alone. */
    void Release() { released = true; }

private:
    std::string path;
    int fd = -1;
    bool failed = false;
    bool finished = false;
    bool released = false;
    std::int64_t size = 0;
};

/** The service's storage: accounts, sessions, ideas and file records in one SQLite database inside the
    data folder, file contents as files in its "files" folder. Every method is thread-safe (one connection
    behind one mutex); file contents are written outside that mutex. Every statement binds its values;
    nothing outside is spliced into SQL. */
class ServerStore
{
public:
    ServerStore() = default;
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    /** Opens or creates the database in the folder and removes what killed uploads left behind; false with
        a message in error on failure. */
    bool Open(const std::string& dataFolder, std::string& error);
    /** Makes the stand-in hash CheckPassword uses for unknown users; called once before serving. */
    bool PrepareLogOn(std::string& error);

    /** Creates an account with a salted password hash (one hash: the caller bounds how many run at once).
        Returns false when the name is taken or invalid. */
    bool CreateAccount(const std::string& userName, const std::string& password, const std::string& email,
                       const std::string& firstName, const std::string& lastName, const std::string& country,
                       int languageId, bool newsletter, bool approved, std::string& error);

    /** Checks a password (one hash: the caller bounds how many run at once); true with the account when it is
        right. Never tells which part was wrong, also not by its time: an unknown user's password is checked
        against a stand-in hash. */
    bool CheckPassword(const std::string& userName, const std::string& password, std::optional<Account>& account);
    bool SetApproved(const std::string& userName, bool approved);

    /** A new random session key (256 bits, hexadecimal) valid for lifetimeSeconds. */
    std::string CreateSession(std::int64_t accountRowId, std::int64_t lifetimeSeconds);
    /** The account of a live session key; nothing for an unknown or expired key. */
    std::optional<Account> FindSession(const std::string& key);

    /** The account's idea with this id; nothing when the account has none. */
    std::optional<StoredIdea> FindIdea(std::int64_t owner, const std::string& uuid);
    std::vector<StoredIdea> IdeasOf(std::int64_t owner, std::int64_t changedAfterMs);
    /** Inserts or replaces the account's idea JSON and revision. */
    bool PutIdea(std::int64_t owner, const std::string& uuid, const std::string& ideaJson, int revision);
    /** Test mode: the state answered for every idea with this id. */
    void SetForcedState(const std::string& uuid, int state);
    /** Removes the idea, its file records and file contents. */
    void DeleteIdea(std::int64_t ideaRowId);

    std::vector<StoredFile> FilesOf(std::int64_t ideaRowId);
    std::optional<StoredFile> FindFile(std::int64_t ideaRowId, const std::string& name);
    /** A new writer for an upload's content, a ".partial" file in the files folder. */
    std::unique_ptr<ContentWriter> NewContent();
    /** Makes finished content the file's (replacing an earlier one of that name) and marks the idea changed:
        the content is renamed to a name of its own first, then the record changes in one transaction, then
        the earlier content goes. Killed at any point, the record names complete content, old or new. */
    bool PutFile(std::int64_t ideaRowId, const std::string& name, std::int64_t modificationMs, int revision,
                 ContentWriter& content);
    void DeleteFile(std::int64_t ideaRowId, const std::string& name);
    std::string ContentPath(const StoredFile& file) const;

    static std::int64_t NowMs();

private:
    bool Exec(const char* sql);
    bool CreateTables();
    void RemoveLeftovers();
    void RemoveContent(const std::string& contentName);
    bool SyncFolder();
    std::recursive_mutex mutex;
    sqlite3* db = nullptr;
    std::string filesFolder;
    std::string dummyHash;
};

} // namespace nrserver
