#pragma once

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

namespace httplib
{
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace nrserver
{

/** How the server runs; filled from the command line. */
struct ServerOptions
{
    std::string dataFolder;
    std::string host = "127.0.0.1";
    int port = 8080;                 // 0: any free port
    std::string portFile;            // written with the bound port once listening
    std::string certFile, keyFile;   // both set: HTTPS
    std::string publicUrl;           // base of download addresses; default: from the request's Host
    std::int64_t sessionLifetimeSeconds = 30 * 24 * 3600;
    std::string updatesFile;         // JSON array answered as "ProductUpdates"
    bool approveNewAccounts = false; // accounts made through the API start approved
    bool testMode = false;           // request log, forced answers, delays, drops under /_test/
    std::string requestLogFile;      // test mode: each request also appended here as one JSON line
};

/** The web service the program syncs with: accounts, session keys, ideas and their files, the language,
    country and product-update lists, all under "/api". Answers are JSON objects carrying "Result":
    0 success, 1 bad request, 2 session key rejected, 3 the idea belongs to another account, 4 not found. */
class CloudServer
{
public:
    CloudServer(ServerOptions options, ServerStore& store);
    ~CloudServer();

    /** Binds, writes the port file and serves until Stop; false when it cannot bind. */
    bool Run(std::string& error);
    void Stop();

    static bool IsIdeaId(const std::string& text);
    static bool IsSafeFileName(const std::string& name);

private:
    using Query = std::vector<std::pair<std::string, std::string>>;
    using Handler = nlohmann::json (CloudServer::*)(const httplib::Request&, const Query&);

    struct TestControl
    {
        std::map<std::string, int> forcedResult;
        std::map<std::string, std::string> forcedBody;
        std::map<std::string, int> delayMs;
        std::set<std::string> drop;
        int downloadStatus = 0; // when set, every file download is answered with this HTTP status
        nlohmann::json requests = nlohmann::json::array();
    };

    /** The account of a session and, when an idea id is given, the idea it owns; refusal holds the answer
        to send instead when a check fails (2 session rejected, 1 malformed id, 4 missing or another
        account's idea, which look the same). */
    struct Access
    {
        std::optional<Account> account;
        std::optional<StoredIdea> idea;
        std::optional<nlohmann::json> refusal;
    };
    Access CheckAccess(const std::string& sessionKey, const std::string* ideaId);

    void AddRoutes();
    void Route(const std::string& method, const std::string& path, Handler handler);
    void Serve(const std::string& key, Handler handler, const httplib::Request& req, httplib::Response& res);
    void LogRequest(const std::string& key, const httplib::Request& req, const Query& query);
    std::string BaseUrl(const httplib::Request& req) const;
    nlohmann::json IdeaRecord(const StoredIdea& idea, const std::string& base, const std::string& sessionKey);
    nlohmann::json IdeaList(const std::vector<StoredIdea>& ideas, const httplib::Request& req,
                            const std::string& sessionKey);

    nlohmann::json Logon(const httplib::Request&, const Query&);
    nlohmann::json CreateAccount(const httplib::Request&, const Query&);
    nlohmann::json Languages(const httplib::Request&, const Query&);
    nlohmann::json Countries(const httplib::Request&, const Query&);
    nlohmann::json Status(const httplib::Request&, const Query&);
    nlohmann::json GetIdeas(const httplib::Request&, const Query&);
    nlohmann::json GetIdea(const httplib::Request&, const Query&);
    nlohmann::json GetIdeaIds(const httplib::Request&, const Query&);
    nlohmann::json PostIdea(const httplib::Request&, const Query&);
    nlohmann::json PostFile(const httplib::Request&, const Query&);
    nlohmann::json DeleteIdea(const httplib::Request&, const Query&);
    nlohmann::json DeleteIdeas(const httplib::Request&, const Query&);
    nlohmann::json ProductUpdates(const httplib::Request&, const Query&);
    void FileData(const httplib::Request& req, httplib::Response& res);
    void Control(const httplib::Request& req, httplib::Response& res);

    ServerOptions options;
    ServerStore& store;
    std::unique_ptr<httplib::Server> server;
    std::mutex testMutex;
    TestControl test;
};

} // namespace nrserver
