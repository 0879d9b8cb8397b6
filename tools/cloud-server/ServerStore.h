#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nrserver
{

/** One SQLite connection of the store with its statements kept prepared. */
class StoreConnection;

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
    and removed by the destructor unless the store took it over. While the flag `refuse` (when given) is set,
    a write fails as on a full disk. */
class ContentWriter
{
public:
    explicit ContentWriter(std::string partialPath, const std::atomic<bool>* refuse = nullptr);
    ~ContentWriter();
    ContentWriter(const ContentWriter&) = delete;
    ContentWriter& operator=(const ContentWriter&) = delete;

    bool Ok() const { return fd >= 0 && !failed; }
    /** A write or the flush failed because the disk (or the user's disk quota) is full. */
    bool NoSpace() const { return noSpace; }
    bool Write(const char* data, size_t size);
    /** fsyncs and closes; false when any write or the flush failed (a full disk, for one). */
    bool Finish();
    const std::string& Path() const { return path; }
    std::int64_t Size() const { return size; }
    /** The store renamed the file: the destructor leaves it alone. */
    void Release() { released = true; }

private:
    std::string path;
    const std::atomic<bool>* refuse = nullptr;
    int fd = -1;
    bool failed = false;
    bool finished = false;
    bool released = false;
    bool noSpace = false;
    std::int64_t size = 0;
};

/** What an account stores: its ideas' metadata texts and its files' contents, in bytes. */
struct StoredBytes
{
    std::int64_t ideas = 0;
    std::int64_t files = 0;
    std::int64_t Total() const { return ideas + files; }
};

/** The most an account may store; a write that would take it past either is refused (one that makes it
    smaller is taken even past them, so an account over a lowered bound can still shrink). */
struct StorageLimits
{
    std::int64_t accountBytes = std::numeric_limits<std::int64_t>::max(); // ideas and files together
    std::int64_t ideaBytes = std::numeric_limits<std::int64_t>::max();    // the ideas' metadata texts
};

/** How a write went: done, refused for the account's limits (what it stores in all, or its ideas' texts),
    failed for a full disk, or failed otherwise. */
enum class WriteResult
{
    Done,
    OverLimit,
    OverIdeaLimit,
    NoSpace,
    Failed
};

/** The service's storage: accounts, sessions, ideas and file records in one SQLite database inside the
    data folder (write-ahead log), file contents as files in its "files" folder. Every method is thread-safe:
    writes go one at a time through one connection; reads run at once, each on a connection of its own taken
    from a pool, so a read never waits for a write or another read. Each connection keeps its statements
    prepared. File contents are written outside any lock. Every statement binds its values; nothing outside
    is spliced into SQL. An account's stored bytes are counted by the database itself (triggers), so every
    write path counts alike. A small file in the data folder keeps some disk space back, given up only so
    that deletions and log-ons go through on a full disk; it is made whole again before any other write, and
    while it cannot be (the disk is still full) every other write is refused as on a full disk. */
class ServerStore
{
public:
    ServerStore();
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    /** Opens or creates the database in the folder; false with a message in error on failure. For serving
        (not for a command run beside a running server) it also removes what killed uploads left behind and
        keeps its space reserve. */
    bool Open(const std::string& dataFolder, std::string& error, bool serving = true);
    /** Makes the stand-in hash CheckPassword uses for unknown users; called once before serving. */
    bool PrepareLogOn(std::string& error);

    /** False while the space reserve is not whole (a full disk); true when none is kept. */
    bool SpaceReserveWhole() const { return !reserveShort; }

    /** Creates an account with a salted password hash (one hash: the caller bounds how many run at once).
        Returns false when the name is taken or invalid, or the disk is full. */
    bool CreateAccount(const std::string& userName, const std::string& password, const std::string& email,
                       const std::string& firstName, const std::string& lastName, const std::string& country,
                       int languageId, bool newsletter, bool approved, std::string& error);

    /** Checks a password (one hash: the caller bounds how many run at once); true with the account when it is
        right. Never tells which part was wrong, also not by its time: an unknown user's password is checked
        against a stand-in hash. */
    bool CheckPassword(const std::string& userName, const std::string& password, std::optional<Account>& account);
    bool SetApproved(const std::string& userName, bool approved);

    /** A new random session key (256 bits, hexadecimal) valid for lifetimeSeconds; empty when it could not
        be stored (on a full disk the space reserve is given up for it). */
    std::string CreateSession(std::int64_t accountRowId, std::int64_t lifetimeSeconds);
    /** The account of a live session key; nothing for an unknown or expired key. */
    std::optional<Account> FindSession(const std::string& key);
    /** Ends the account's sessions but its newest `keep`, so that log-ons without end store no more. */
    void KeepNewestSessions(std::int64_t accountRowId, int keep);

    /** The account's idea with this id; nothing when the account has none. Without its text (ideaJson
        left empty) when withJson is false: a look-up that does not copy megabytes. */
    std::optional<StoredIdea> FindIdea(std::int64_t owner, const std::string& uuid, bool withJson = true);
    /** The idea of this row as it is now; nothing when it is gone. */
    std::optional<StoredIdea> IdeaAt(std::int64_t ideaRowId);
    /** The time an idea list hands its client for its next list ("changed after"), taken before the list
        reads: every write stamped at or before it is visible by then, and every write not yet visible is
        stamped after it. Usually now; while a write is between its stamp and its commit, the time before
        that write (the list may then bring an idea twice, never miss one). Never waits for a write. */
    std::int64_t ListTime();
    /** The rows of the account's ideas changed after the time, oldest change first (ties by id); the ideas
        themselves are read one at a time (IdeaAt), so a list of any size takes little memory. */
    std::vector<std::int64_t> IdeaRowsOf(std::int64_t owner, std::int64_t changedAfterMs);
    /** The ids of the account's ideas changed after the time, in the same order. */
    std::vector<std::string> IdeaIdsOf(std::int64_t owner, std::int64_t changedAfterMs);
    /** Inserts or replaces the account's idea JSON and revision, within the limits. */
    WriteResult PutIdea(std::int64_t owner, const std::string& uuid, const std::string& ideaJson, int revision,
                        const StorageLimits& limits);
    /** Test mode: the state answered for every idea with this id. */
    void SetForcedState(const std::string& uuid, int state);
    /** Removes the idea, its file records and file contents: Done only when they are gone (on a full disk
        the space reserve is given up for it). */
    WriteResult DeleteIdea(std::int64_t ideaRowId);
    /** What the account stores now. */
    StoredBytes StoredBy(std::int64_t accountRowId);

    std::vector<StoredFile> FilesOf(std::int64_t ideaRowId);
    std::optional<StoredFile> FindFile(std::int64_t ideaRowId, const std::string& name);
    /** A new writer for an upload's content, a ".partial" file in the files folder; it fails as on a full
        disk while the space reserve is not whole. */
    std::unique_ptr<ContentWriter> NewContent();
    /** Makes finished content the file's (replacing an earlier one of that name) and marks the idea changed:
        the content is renamed to a name of its own first, then the record changes in one transaction, then
        the earlier content goes. Killed at any point, the record names complete content, old or new. */
    WriteResult PutFile(std::int64_t ideaRowId, const std::string& name, std::int64_t modificationMs, int revision,
                        ContentWriter& content, const StorageLimits& limits);
    /** Removes one file record and its content; Done also when there was none. */
    WriteResult DeleteFile(std::int64_t ideaRowId, const std::string& name);
    std::string ContentPath(const StoredFile& file) const;

    static std::int64_t NowMs();

    /** Bytes kept back on the disk for deletions. */
    static constexpr std::int64_t kSpaceReserveBytes = 1 << 20;

private:
    /** A reading connection taken from the pool for as long as this lives. */
    class ReadLease;
    friend class ReadLease;
    /** The change time of one write (taken with writeMutex held), from before its transaction until it has
        committed or rolled back: later than every list time handed out, and lists are timed before it
        while it lasts. */
    class ChangeTime;
    friend class ChangeTime;

    std::unique_ptr<StoreConnection> OpenReader();
    bool Exec(const char* sql);
    bool CreateTables();
    bool CountStoredBytes();
    void RemoveLeftovers();
    /** The writer's transaction around `body` (which returns false to roll back): how it went. */
    template <typename Body> WriteResult Transaction(Body&& body);
    WriteResult FailureOfLastStatement() const;
    std::vector<StoredFile> FilesOfWithWriter(std::int64_t ideaRowId);
    /** Grows the reserve file to its size as far as the disk lets it (writeMutex held): true when it is
        whole (or none is kept). Sets reserveShort to the opposite. */
    bool KeepReserve();
    /** Gives the reserve up for a write that has no room (writeMutex held); other writes are refused until
        KeepReserve made it whole again. */
    bool GiveUpReserve();
    /** A deletion or a log-on (writeMutex held): `write` once more with the reserve given up when the disk
        had no room for it, then the reserve made again. `after` runs once the write is done, before that
        (removing contents frees room for the reserve). */
    template <typename Write, typename After> WriteResult WithReserve(Write&& write, After&& after);
    void RemoveContent(const std::string& contentName);
    bool SyncFolder();

    std::string dbPath;
    std::mutex writeMutex; // one write at a time, on `writer`
    std::unique_ptr<StoreConnection> writer;
    sqlite3* db = nullptr; // the writer's handle
    std::mutex readersMutex;
    std::condition_variable readerFree;
    std::vector<std::unique_ptr<StoreConnection>> idleReaders; // guarded by readersMutex
    int readersOpen = 0;                                       // guarded by readersMutex
    std::string filesFolder;
    std::string reservePath;               // empty: no reserve kept
    std::atomic<bool> reserveShort{false}; // the reserve is not whole: writes but deletions and log-ons refused
    std::mutex clockMutex;
    std::int64_t latestTime = 0;  // guarded by clockMutex: the latest change time or list time handed out
    std::int64_t settledTime = 0; // guarded by clockMutex: while a change is open, the latest time before it
    bool changeOpen = false;      // guarded by clockMutex
    std::mutex dummyMutex;
    std::string dummyHash; // guarded by dummyMutex
};

} // namespace nrserver
