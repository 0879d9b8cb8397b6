#pragma once

#include "AnswerSlots.h"
#include "AttemptLimiter.h"
#include "GuardedHttpServer.h"
#include "HashSlots.h"
#include "LogOnLimits.h"
#include "LogOnTokens.h"
#include "ServerLog.h"
#include "ServerStore.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nrserver
{

/** How the server runs; filled from the command line. */
struct ServerOptions
{
    std::string dataFolder;
    std::string host = "127.0.0.1";
    int port = 8080;               // 0: any free port
    std::string portFile;          // written with the bound port once listening
    std::string certFile, keyFile; // both set: HTTPS
    std::string publicUrl;         // API base of download addresses; default: the listening address
    std::int64_t sessionLifetimeSeconds = 30 * 24 * 3600;
    std::string updatesFile;         // JSON array answered as "ProductUpdates"
    bool approveNewAccounts = false; // accounts made through the API start approved
    bool testMode = false;           // request log, forced answers, delays, drops under /_test/
    std::string requestLogFile;      // test mode: each request also appended here as one JSON line
    ConnectionLimits limits;
    std::int64_t maxUploadBytes = std::int64_t(1) << 30;     // largest file upload
    std::int64_t accountQuotaBytes = std::int64_t(10) << 30; // what one account stores: files and ideas' texts
    std::int64_t accountIdeaBytes = std::int64_t(12) << 20;  // of which its ideas' texts
    int accountBodies = 4;                       // uploads (and idea posts past 64 KiB) one account sends at once
    int logonAttempts = 10;                      // wrong passwords per account and address, account creations per
                                                 // address and per name...
    std::int64_t attemptWindowSeconds = 300;     // ...within this window (see LogOnLimits)
    std::int64_t logOnIntervalMs = 1000;         // a slowed account's first interval between password checks...
    std::int64_t logOnLongestIntervalMs = 60000; // ...and its longest
    int accountCreations = 20;                   // accounts made through the API within the attempt window, in all
    int hashSlots = 0;                           // password hashes at once; 0: HashSlots::DefaultCount
    std::string logFile;                         // the operator's log (see ServerLog); empty: standard error
    std::int64_t logMaxBytes = std::int64_t(100) << 20; // its bound (0: none)
};

/** The web service the program syncs with: accounts, session keys, ideas and their files, the language,
    country and product-update lists, all under "/api". Answers are JSON objects carrying "Result":
    0 success, 1 bad request, 2 session key rejected, 4 not found. Idea ids are per account: another account's
    idea is a missing one. Requests are checked (session, sizes) before their bodies are read, and file uploads
    go to the disk as they arrive. */
class CloudServer
{
public:
    CloudServer(ServerOptions options, ServerStore& store);
    ~CloudServer();

    /** Binds, writes the port file and serves until Stop; false when it cannot bind. */
    bool Run(std::string& error);
    void Stop();

    static bool IsIdeaId(const std::string& text);
    /** An account name: 1 to 200 bytes of UTF-8 without a control, line-breaking, bidi or invisible format
        character (see IsUnsafeInName), so that it shows as one plain name wherever it is shown. */
    static bool IsAccountName(const std::string& name);
    /** A name that stays one plain name everywhere it is shown: UTF-8, no path separator, no control,
        line-breaking, bidi or invisible format character (the zero-width joiners stay: emoji and scripts
        need them). */
    static bool IsSafeFileName(const std::string& name);
    static bool IsUnsafeInName(char32_t c);
    static bool IsUtf8(const std::string& text);

private:
    using Query = std::vector<std::pair<std::string, std::string>>;
    using Handler = nlohmann::json (CloudServer::*)(const httplib::Request&, const Query&, httplib::Response&);

    /** True when accepts says yes to every code point of utf8, a text IsUtf8 has already accepted. */
    static bool EveryCodePoint(const std::string& utf8, bool (*accepts)(char32_t));

    struct TestControl
    {
        std::map<std::string, int> forcedResult;
        std::map<std::string, std::string> forcedBody;
        std::map<std::string, std::pair<int, int>> forcedStatus; // HTTP status and Retry-After seconds (0: none)
        std::map<std::string, int> delayMs;
        std::set<std::string> drop;
        int downloadStatus = 0; // when set, every file download is answered with this HTTP status
        nlohmann::json requests = nlohmann::json::array();
    };

    /** The approved account of a session and, when an idea id is given, the idea it owns (without its text);
        refusal holds the answer to send instead when a check fails (2 session rejected, 1 not approved or a
        malformed id, 4 missing), with its HTTP status. An account not approved yet reads and stores nothing. */
    struct Access
    {
        std::optional<Account> account;
        std::optional<StoredIdea> idea;
        std::optional<nlohmann::json> refusal;
        int status = 200;
    };
    Access CheckAccess(const std::string& sessionKey, const std::string* ideaId);
    /** A file upload's query: session, idea, name (one the idea lists) and numbers, and its announced length
        against what the account may still store; the numbers are read into the arguments. */
    Access CheckUpload(const httplib::Request& req, const Query& query, std::int64_t& modification, int& revision);
    /** The bytes a file of this name may bring: what the account may still store besides what it stores
        (but the file it replaces) and what its uploads under way have announced. */
    std::int64_t UploadAllowance(std::int64_t accountRowId, std::int64_t ideaRowId, const std::string& name);
    StorageLimits Limits() const { return {options.accountQuotaBytes, options.accountIdeaBytes}; }

    /** One of the few large bodies an account may be sending at once; given back when this goes. */
    class BodySlot
    {
    public:
        BodySlot(CloudServer& s, std::int64_t account) : server(&s), accountRowId(account) {}
        BodySlot(BodySlot&& other) noexcept
            : server(std::exchange(other.server, nullptr)), accountRowId(other.accountRowId)
        {
        }
        BodySlot& operator=(BodySlot&& other) noexcept
        {
            std::swap(server, other.server);
            std::swap(accountRowId, other.accountRowId);
            return *this;
        }
        BodySlot(const BodySlot&) = delete;
        BodySlot& operator=(const BodySlot&) = delete;
        ~BodySlot()
        {
            if (server != nullptr)
                server->ReleaseBodySlot(accountRowId);
        }

    private:
        CloudServer* server;
        std::int64_t accountRowId;
    };
    /** A slot when the account holds fewer than ServerOptions::accountBodies; nothing otherwise. */
    std::optional<BodySlot> TakeBodySlot(std::int64_t accountRowId);
    void ReleaseBodySlot(std::int64_t accountRowId);

    void AddRoutes();
    void Route(const std::string& method, const std::string& path, Handler handler);
    void Serve(const std::string& key, Handler handler, const httplib::Request& req, httplib::Response& res);
    /** Test mode: sleeps a configured delay, then answers a forced body, result or dropped connection when
        one is set for the endpoint; true when it answered. */
    bool TestIntercept(const std::string& key, httplib::Response& res, const char* contentType);
    void LogRequest(const std::string& key, const httplib::Request& req, const Query& query,
                    const nlohmann::json* parts = nullptr);
    /** Refuses, before its body is read, a request whose body is larger than its endpoint takes. */
    httplib::Server::HandlerResponse CheckBodySize(const httplib::Request& req, httplib::Response& res);
    /** A request that asks for "100 Continue": the HTTP status to answer before its body (100: go on). */
    int ExpectContinue(const httplib::Request& req, httplib::Response& res);
    void MakeBaseUrl(int port);
    /** An idea's record in a list, as JSON text: its text, its state and its stored files. */
    std::string IdeaRecord(const StoredIdea& idea, const std::string& sessionKey);
    /** Answers the list of these ideas, streamed: each idea is read from the store and sent in turn, so an
        answer of any size takes memory for one idea at a time and no lock is held between two. The handler
        then returns a discarded value. */
    nlohmann::json StreamIdeas(httplib::Response& res, std::int64_t nowMs, std::vector<std::int64_t> ideaRows,
                               const std::string& sessionKey, AnswerSlots::Slot slot);
    /** A slot for a long answer of the account to the request's address; null (logged) when either has its
        most being sent already: the request is then answered busy. */
    AnswerSlots::Slot TakeLongAnswerSlot(const Account& account, const httplib::Request& req);
    /** 429 with "too many attempts", or 503 with "busy", and when to come back. */
    nlohmann::json TooManyAttempts(httplib::Response& res, std::int64_t retryAfterSeconds);
    nlohmann::json Busy(httplib::Response& res);
    /** Result 1 with "not approved": the account may log on and read its status, nothing else yet. */
    nlohmann::json NotApproved(const Account& account);
    /** 503 with "server error" (the disk is full): the request was right, and may be sent again later. */
    nlohmann::json ServerError(httplib::Response& res);
    /** The answer to a write the store did not make: 507 "quota exceeded" past the account's limits, 503 with
        Retry-After when the disk is full ("storage full") or the store failed ("server error"). */
    nlohmann::json WriteRefused(httplib::Response& res, WriteResult result);
    /** The body of a 507 "quota exceeded": which bound the account is over ("Quota": "account" for all it
        stores, "ideas" for its ideas' texts) and that bound in bytes ("QuotaBytes"). */
    nlohmann::json QuotaExceeded(bool ideaTexts) const;

    nlohmann::json Logon(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json CreateAccount(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json Languages(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json Countries(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json Status(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json GetIdeas(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json GetIdea(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json GetIdeaIds(const httplib::Request&, const Query&, httplib::Response&);
    /** The idea post: its body is read past a small size only for the live session its first member names. */
    void ReceiveIdea(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    nlohmann::json PostIdea(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json DeleteIdea(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json DeleteIdeas(const httplib::Request&, const Query&, httplib::Response&);
    nlohmann::json ProductUpdates(const httplib::Request&, const Query&, httplib::Response&);
    /** File upload: checked from the query, then the one multipart part is written to the disk as it arrives. */
    void PostFile(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void FileData(const httplib::Request& req, httplib::Response& res);
    void Control(const httplib::Request& req, httplib::Response& res);

    ServerOptions options;
    ServerStore& store;
    std::unique_ptr<GuardedHttpServer> server;
    std::string baseUrl; // API base of download addresses
    LogOnLimits logOnLimits;
    LogOnTokens logOnTokens;
    HashSlots hashSlots;
    AttemptLimiter creationAttempts; // per address and per name
    AttemptLimiter allCreations;     // accounts made, over all addresses
    AttemptLimiter creationShares;   // accounts made, per address
    ServerLog serverLog;
    // Long answers (idea lists, file downloads) one account or one client address may have being written at
    // once: each holds a worker until its client has taken it.
    static constexpr int kLongAnswersAtOnce = 8;
    AnswerSlots longAnswers{kLongAnswersAtOnce};
    std::mutex testMutex;
    TestControl test;
    std::mutex bodyMutex;
    std::map<std::int64_t, int> largeBodies;               // large bodies being read, by account row id
    std::map<std::int64_t, std::int64_t> announcedUploads; // bytes of uploads under way, by account row id
};

} // namespace nrserver
