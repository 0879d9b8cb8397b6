#include "CloudServer.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace nrserver
{

using nlohmann::json;

namespace
{

constexpr int kOk = 0;
constexpr int kBadRequest = 1;
constexpr int kSessionRejected = 2;
constexpr int kForbidden = 3;
constexpr int kNotFound = 4;

json Answer(int result) { return json{{"Result", result}}; }

int FromHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** Decodes one query component: "+" is a space, "%XX" a byte; a broken escape is kept as text. */
std::string DecodeComponent(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() && FromHex(text[i + 1]) >= 0 && FromHex(text[i + 2]) >= 0)
        {
            out += char(FromHex(text[i + 1]) * 16 + FromHex(text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

std::string EncodeComponent(const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
    {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else
        {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string Param(const std::vector<std::pair<std::string, std::string>>& query, const std::string& name)
{
    for (const auto& [key, value] : query)
        if (key == name)
            return value;
    return {};
}

bool HasParam(const std::vector<std::pair<std::string, std::string>>& query, const std::string& name)
{
    for (const auto& entry : query)
        if (entry.first == name)
            return true;
    return false;
}

/** A decimal 64-bit number, the whole text; nothing for anything else. */
bool ParseInt64(const std::string& text, std::int64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    size_t used = 0;
    try
    {
        value = std::stoll(text, &used);
    }
    catch (...)
    {
        return false;
    }
    return used == text.size();
}

std::string StringMember(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t IntMember(const json& object, const char* key, std::int64_t fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

bool BoolMember(const json& object, const char* key, bool fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

/** The names an idea's metadata JSON lists in "Files". */
std::set<std::string> ListedFiles(const json& idea)
{
    std::set<std::string> names;
    if (!idea.is_object())
        return names;
    const auto it = idea.find("Files");
    if (it == idea.end() || !it->is_array())
        return names;
    for (const auto& entry : *it)
        if (entry.is_string() && !entry.get<std::string>().empty())
            names.insert(entry.get<std::string>());
    return names;
}

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

} // namespace

CloudServer::CloudServer(ServerOptions o, ServerStore& s) : options(std::move(o)), store(s) {}

CloudServer::~CloudServer() = default;

bool CloudServer::IsIdeaId(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool CloudServer::IsSafeFileName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7f)
            return false;
    return true;
}

bool CloudServer::Run(std::string& error)
{
    if (!options.certFile.empty() || !options.keyFile.empty())
    {
        auto ssl = std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
        if (!ssl->is_valid())
        {
            error = "the certificate or key cannot be read";
            return false;
        }
        server = std::move(ssl);
    }
    else
        server = std::make_unique<httplib::Server>();

    server->set_payload_max_length(size_t(1) << 30);
    AddRoutes();

    int port = options.port;
    if (port == 0)
        port = server->bind_to_any_port(options.host);
    else if (!server->bind_to_port(options.host, port))
        port = -1;
    if (port <= 0)
    {
        error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
        return false;
    }
    if (!options.portFile.empty())
    {
        // Written beside and renamed, so a reader sees the whole number or no file.
        const auto partial = options.portFile + ".partial";
        {
            std::ofstream out(partial, std::ios::trunc);
            out << port << "\n";
        }
        std::error_code ec;
        std::filesystem::rename(partial, options.portFile, ec);
    }
    std::cout << "nr-cloud-server listening on " << (options.certFile.empty() ? "http" : "https") << "://"
              << options.host << ":" << port << "/api" << (options.testMode ? " (test mode)" : "") << std::endl;
    server->listen_after_bind();
    return true;
}

void CloudServer::Stop()
{
    if (server)
        server->stop();
}

void CloudServer::Route(const std::string& method, const std::string& path, Handler handler)
{
    const std::string key = method + " " + path;
    const std::string pattern = "/api/" + path;
    auto callback = [this, key, handler](const httplib::Request& req, httplib::Response& res) {
        Serve(key, handler, req, res);
    };
    if (method == "GET")
        server->Get(pattern, callback);
    else if (method == "POST")
        server->Post(pattern, callback);
    else if (method == "DELETE")
        server->Delete(pattern, callback);
}

void CloudServer::AddRoutes()
{
    Route("POST", "Logon", &CloudServer::Logon);
    Route("POST", "Create-Account", &CloudServer::CreateAccount);
    Route("GET", "Languages", &CloudServer::Languages);
    Route("GET", "Countries", &CloudServer::Countries);
    Route("GET", "Norvane/Status", &CloudServer::Status);
    Route("GET", "Norvane/Ideas", &CloudServer::GetIdeas);
    Route("GET", "Norvane/Idea", &CloudServer::GetIdea);
    Route("GET", "Norvane/IdeaId", &CloudServer::GetIdeaIds);
    Route("POST", "Norvane/Idea", &CloudServer::PostIdea);
    Route("POST", "Norvane/File", &CloudServer::PostFile);
    Route("DELETE", "Norvane/Idea", &CloudServer::DeleteIdea);
    Route("DELETE", "Norvane/Ideas", &CloudServer::DeleteIdeas);
    Route("GET", "Installer/Product/Updates", &CloudServer::ProductUpdates);
    server->Get("/api/Norvane/FileData",
                [this](const httplib::Request& req, httplib::Response& res) { FileData(req, res); });
    if (options.testMode)
    {
        server->Post("/_test/control", [this](const httplib::Request& req, httplib::Response& res) { Control(req, res); });
        server->Get("/_test/requests", [this](const httplib::Request&, httplib::Response& res) {
            const std::lock_guard<std::mutex> lock(testMutex);
            res.set_content(Dump(test.requests), "application/json");
        });
    }
}

namespace
{

std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& target)
{
    std::vector<std::pair<std::string, std::string>> query;
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return query;
    const std::string text = target.substr(mark + 1);
    size_t start = 0;
    while (start <= text.size())
    {
        auto end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty())
        {
            const auto eq = part.find('=');
            if (eq == std::string::npos)
                query.emplace_back(DecodeComponent(part), std::string());
            else
                query.emplace_back(DecodeComponent(part.substr(0, eq)), DecodeComponent(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return query;
}

} // namespace

void CloudServer::LogRequest(const std::string& key, const httplib::Request& req, const Query& query)
{
    if (!options.testMode)
        return;
    json entry{{"endpoint", key}, {"method", req.method}, {"path", req.path}};
    json params = json::array();
    for (const auto& [name, value] : query)
        params.push_back(json::array({name, value}));
    entry["query"] = params;
    if (req.is_multipart_form_data())
    {
        json parts = json::array();
        for (const auto& [field, part] : req.files)
            parts.push_back(json{{"name", part.name},
                                 {"filename", part.filename},
                                 {"contentType", part.content_type},
                                 {"size", part.content.size()}});
        entry["parts"] = parts;
    }
    else
        entry["body"] = req.body;
    entry["contentType"] = req.get_header_value("Content-Type");

    const std::lock_guard<std::mutex> lock(testMutex);
    test.requests.push_back(entry);
    if (!options.requestLogFile.empty())
    {
        std::ofstream out(options.requestLogFile, std::ios::app);
        out << Dump(entry) << "\n";
    }
}

void CloudServer::Serve(const std::string& key, Handler handler, const httplib::Request& req,
                        httplib::Response& res)
{
    const Query query = ParseQuery(req.target);
    LogRequest(key, req, query);

    if (options.testMode)
    {
        int delay = 0;
        bool drop = false;
        std::optional<int> forced;
        std::optional<std::string> body;
        {
            const std::lock_guard<std::mutex> lock(testMutex);
            if (auto it = test.delayMs.find(key); it != test.delayMs.end())
                delay = it->second;
            drop = test.drop.count(key) != 0;
            if (auto it = test.forcedResult.find(key); it != test.forcedResult.end())
                forced = it->second;
            if (auto it = test.forcedBody.find(key); it != test.forcedBody.end())
                body = it->second;
        }
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (drop)
        {
            // Headers promise a body that never comes: the connection closes mid-answer.
            res.set_content_provider(
                64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (body)
        {
            res.set_content(*body, "application/json");
            return;
        }
        if (forced)
        {
            res.set_content(Dump(Answer(*forced)), "application/json");
            return;
        }
    }
    json answer;
    try
    {
        answer = (this->*handler)(req, query);
    }
    catch (const std::exception&)
    {
        answer = Answer(kBadRequest);
    }
    res.set_content(Dump(answer), "application/json");
}

std::string CloudServer::BaseUrl(const httplib::Request& req) const
{
    if (!options.publicUrl.empty())
        return options.publicUrl;
    const std::string scheme = options.certFile.empty() ? "http" : "https";
    std::string host = req.get_header_value("Host");
    if (host.empty() || host.find_first_of("/\\@ ") != std::string::npos)
        host = options.host;
    return scheme + "://" + host + "/api";
}

json CloudServer::Logon(const httplib::Request& req, const Query&)
{
    const json body = json::parse(req.body, nullptr, false);
    const auto account = store.CheckPassword(StringMember(body, "User"), StringMember(body, "Password"));
    if (!account)
        return Answer(kBadRequest);
    const std::string key = store.CreateSession(account->rowId, options.sessionLifetimeSeconds);
    if (key.empty())
        return Answer(kBadRequest);
    return json{{"Result", kOk}, {"ApiSessionKey", key}, {"UserId", account->userId}};
}

json CloudServer::CreateAccount(const httplib::Request& req, const Query&)
{
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return Answer(kBadRequest);
    // AccountCreationStatus: 0 created, 1 user name taken, 2 a required field is missing.
    const std::string user = StringMember(body, "UserName");
    const std::string password = StringMember(body, "Password");
    const std::string email = StringMember(body, "Email");
    if (user.empty() || password.empty() || email.empty())
        return json{{"Result", kOk}, {"AccountCreationStatus", 2}};
    std::string error;
    const bool made = store.CreateAccount(user, password, email, StringMember(body, "FirstName"),
                                          StringMember(body, "LastName"), StringMember(body, "Country"),
                                          int(IntMember(body, "LanguageId", 0)),
                                          BoolMember(body, "IsNewsletterOptIn", false), options.approveNewAccounts,
                                          error);
    return json{{"Result", kOk}, {"AccountCreationStatus", made ? 0 : 1}};
}

json CloudServer::Languages(const httplib::Request&, const Query&)
{
    struct Language
    {
        int id;
        const char* english;
        const char* native;
    };
    static const Language languages[] = {
        {1, "English", "English"},   {2, "German", "Deutsch"},       {3, "French", "Français"},
        {4, "Spanish", "Español"},   {5, "Italian", "Italiano"},     {6, "Portuguese", "Português"},
        {7, "Dutch", "Nederlands"},  {8, "Swedish", "Svenska"},      {9, "Polish", "Polski"},
        {10, "Chinese", "中文"},     {11, "Japanese", "日本語"},     {12, "Russian", "Русский"},
        {13, "Korean", "한국어"},    {14, "Turkish", "Türkçe"},      {140, "Icelandic", "Íslenska"},
        {201, "Welsh", "Cymraeg"},
    };
    json list = json::array();
    for (const auto& l : languages)
        list.push_back(json{{"EnglishName", l.english}, {"NativeName", l.native}, {"Id", l.id}});
    return list;
}

json CloudServer::Countries(const httplib::Request&, const Query&)
{
    static const std::pair<const char*, const char*> countries[] = {
        {"AU", "Australia"}, {"AT", "Austria"},        {"BE", "Belgium"},     {"BR", "Brazil"},
        {"CA", "Canada"},    {"CN", "China"},          {"DK", "Denmark"},     {"FI", "Finland"},
        {"FR", "France"},    {"DE", "Germany"},        {"IS", "Iceland"},     {"IE", "Ireland"},
        {"IT", "Italy"},     {"JP", "Japan"},          {"MX", "Mexico"},      {"NL", "Netherlands"},
        {"NZ", "New Zealand"}, {"NO", "Norway"},       {"PL", "Poland"},      {"PT", "Portugal"},
        {"ES", "Spain"},     {"SE", "Sweden"},         {"CH", "Switzerland"}, {"GB", "United Kingdom"},
        {"US", "United States"},
    };
    json list = json::array();
    for (const auto& [abbreviation, name] : countries)
        list.push_back(json{{"Abbreviation", abbreviation}, {"Name", name}});
    return list;
}

json CloudServer::Status(const httplib::Request&, const Query& query)
{
    const auto account = store.FindSession(Param(query, "sessionKey"));
    if (!account)
        return Answer(kSessionRejected);
    return json{{"Result", kOk},
                {"IsAccountApproved", account->approved},
                {"UserName", account->userName},
                {"Email", account->email}};
}

json CloudServer::IdeaRecord(const StoredIdea& idea, const std::string& base, const std::string& sessionKey)
{
    const auto files = store.FilesOf(idea.uuid);
    json fileList = json::array();
    std::set<std::string> stored;
    for (const auto& file : files)
    {
        stored.insert(file.name);
        const std::string url = base + "/Norvane/FileData?sessionKey=" + EncodeComponent(sessionKey)
            + "&ideaId=" + idea.uuid + "&fileName=" + EncodeComponent(file.name);
        fileList.push_back(json{{"Name", file.name},
                                {"DownloadUrl", url},
                                {"ModificationTime", file.modificationMs},
                                {"Revision", file.revision}});
    }
    // State 0: every file the idea lists is stored; 1: the idea's files are still being uploaded.
    int state = 0;
    for (const auto& name : ListedFiles(json::parse(idea.ideaJson, nullptr, false)))
        if (stored.count(name) == 0)
            state = 1;
    if (idea.forcedState >= 0)
        state = idea.forcedState;
    return json{{"IdeaJson", idea.ideaJson}, {"State", state}, {"Files", fileList}};
}

json CloudServer::IdeaList(const std::vector<StoredIdea>& ideas, const httplib::Request& req,
                           const std::string& sessionKey)
{
    json list = json::array();
    const std::string base = BaseUrl(req);
    for (const auto& idea : ideas)
        list.push_back(IdeaRecord(idea, base, sessionKey));
    return json{{"Result", kOk}, {"Ideas", list}, {"CurrentUtcTimeMS", ServerStore::NowMs()}};
}

CloudServer::Access CloudServer::CheckAccess(const std::string& sessionKey, const std::string* ideaId)
{
    Access access;
    access.account = store.FindSession(sessionKey);
    if (!access.account)
    {
        access.refusal = Answer(kSessionRejected);
        return access;
    }
    if (ideaId == nullptr)
        return access;
    if (!IsIdeaId(*ideaId))
    {
        access.refusal = Answer(kBadRequest);
        return access;
    }
    access.idea = store.FindIdea(*ideaId);
    // Another account's idea is answered exactly like a missing one.
    if (!access.idea || access.idea->owner != access.account->rowId)
    {
        access.idea.reset();
        access.refusal = Answer(kNotFound);
    }
    return access;
}

json CloudServer::GetIdeas(const httplib::Request& req, const Query& query)
{
    const std::string key = Param(query, "sessionKey");
    const auto account = store.FindSession(key);
    if (!account)
        return Answer(kSessionRejected);
    std::int64_t since = 0;
    if (HasParam(query, "lastSyncTime") && !ParseInt64(Param(query, "lastSyncTime"), since))
        return Answer(kBadRequest);
    return IdeaList(store.IdeasOf(account->rowId, since), req, key);
}

json CloudServer::GetIdea(const httplib::Request& req, const Query& query)
{
    const std::string key = Param(query, "sessionKey");
    const std::string id = Param(query, "ideaId");
    const auto access = CheckAccess(key, &id);
    if (access.refusal)
    {
        auto answer = *access.refusal;
        if (access.account && IsIdeaId(id))
            answer["Ideas"] = json::array();
        return answer;
    }
    return IdeaList({*access.idea}, req, key);
}

json CloudServer::GetIdeaIds(const httplib::Request&, const Query& query)
{
    const auto account = store.FindSession(Param(query, "sessionKey"));
    if (!account)
        return Answer(kSessionRejected);
    std::int64_t since = 0;
    if (HasParam(query, "lastSyncTime") && !ParseInt64(Param(query, "lastSyncTime"), since))
        return Answer(kBadRequest);
    json ids = json::array();
    for (const auto& idea : store.IdeasOf(account->rowId, since))
        ids.push_back(idea.uuid);
    return json{{"Result", kOk}, {"IdeaIdCollection", ids}};
}

json CloudServer::PostIdea(const httplib::Request& req, const Query&)
{
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return Answer(kBadRequest);
    const auto account = store.FindSession(StringMember(body, "ApiSessionKey"));
    if (!account)
        return Answer(kSessionRejected);
    const std::string ideaText = StringMember(body, "Idea");
    const json idea = json::parse(ideaText, nullptr, false);
    const std::string uuid = StringMember(idea, "UUID");
    if (!idea.is_object() || !IsIdeaId(uuid))
        return Answer(kBadRequest);
    if (!store.PutIdea(uuid, account->rowId, ideaText, int(IntMember(idea, "Revision", 0))))
        return Answer(kForbidden);

    json purged = json::array();
    if (StringMember(body, "FlushUnusedFiles") == "true")
    {
        const auto listed = ListedFiles(idea);
        for (const auto& file : store.FilesOf(uuid))
            if (listed.count(file.name) == 0)
            {
                store.DeleteFile(uuid, file.name);
                purged.push_back(file.name);
            }
    }
    return json{{"Result", kOk}, {"PurgedFiles", purged}};
}

json CloudServer::PostFile(const httplib::Request& req, const Query& query)
{
    const std::string id = Param(query, "ideaId");
    const std::string name = Param(query, "fileName");
    std::int64_t modification = 0, revision = 0;
    if (!store.FindSession(Param(query, "sessionKey")))
        return Answer(kSessionRejected);
    if (!IsSafeFileName(name) || !ParseInt64(Param(query, "modificationTime"), modification)
        || !ParseInt64(Param(query, "revision"), revision))
        return Answer(kBadRequest);
    const auto access = CheckAccess(Param(query, "sessionKey"), &id);
    if (access.refusal)
        return *access.refusal;
    // The one part of the form is the file; its name travels in the query.
    if (req.files.size() != 1)
        return Answer(kBadRequest);
    if (!store.PutFile(id, name, modification, int(revision), req.files.begin()->second.content))
        return Answer(kBadRequest);
    return Answer(kOk);
}

json CloudServer::DeleteIdea(const httplib::Request&, const Query& query)
{
    const std::string id = Param(query, "ideaId");
    const auto access = CheckAccess(Param(query, "sessionKey"), &id);
    if (access.refusal)
        return *access.refusal;
    store.DeleteIdea(id);
    return Answer(kOk);
}

json CloudServer::DeleteIdeas(const httplib::Request&, const Query& query)
{
    const auto account = store.FindSession(Param(query, "sessionKey"));
    if (!account)
        return Answer(kSessionRejected);
    for (const auto& idea : store.IdeasOf(account->rowId, std::numeric_limits<std::int64_t>::min()))
        store.DeleteIdea(idea.uuid);
    return Answer(kOk);
}

json CloudServer::ProductUpdates(const httplib::Request&, const Query& query)
{
    if (Param(query, "productId").empty())
        return Answer(kBadRequest);
    json updates = json::array();
    if (!options.updatesFile.empty())
    {
        std::ifstream in(options.updatesFile);
        const json list = json::parse(in, nullptr, false);
        if (list.is_array())
            updates = list;
    }
    return json{{"Result", kOk}, {"ProductUpdates", updates}};
}

void CloudServer::FileData(const httplib::Request& req, httplib::Response& res)
{
    const Query query = ParseQuery(req.target);
    const std::string key = "GET Norvane/FileData";
    LogRequest(key, req, query);
    if (options.testMode)
    {
        int delay = 0, status = 0;
        bool drop = false;
        {
            const std::lock_guard<std::mutex> lock(testMutex);
            if (auto it = test.delayMs.find(key); it != test.delayMs.end())
                delay = it->second;
            drop = test.drop.count(key) != 0;
            status = test.downloadStatus;
        }
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (drop)
        {
            res.set_content_provider(
                64, "application/octet-stream", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (status != 0)
        {
            res.status = status;
            res.set_content(Dump(Answer(kNotFound)), "application/json");
            return;
        }
    }
    const std::string id = Param(query, "ideaId");
    const auto access = CheckAccess(Param(query, "sessionKey"), &id);
    const auto file = access.idea ? store.FindFile(id, Param(query, "fileName")) : std::nullopt;
    if (!file)
    {
        res.status = access.account ? 404 : 403;
        res.set_content(Dump(Answer(access.account ? kNotFound : kSessionRejected)), "application/json");
        return;
    }
    auto in = std::make_shared<std::ifstream>(store.FilePath(file->rowId), std::ios::binary);
    if (!*in)
    {
        res.status = 404;
        res.set_content(Dump(Answer(kNotFound)), "application/json");
        return;
    }
    res.set_content_provider(size_t(file->size), "application/octet-stream",
                             [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char buffer[65536];
                                 in->seekg(std::streamoff(offset));
                                 const auto n = std::min(length, sizeof(buffer));
                                 in->read(buffer, std::streamsize(n));
                                 const auto got = size_t(in->gcount());
                                 return got > 0 && sink.write(buffer, got);
                             });
}

void CloudServer::Control(const httplib::Request& req, httplib::Response& res)
{
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object())
    {
        res.status = 400;
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(testMutex);
        if (BoolMember(body, "clear", false))
            test = TestControl{};
        if (const auto it = body.find("downloadStatus"); it != body.end() && it->is_number_integer())
            test.downloadStatus = it->get<int>();
        auto readMap = [&body](const char* key, auto& target) {
            const auto it = body.find(key);
            if (it == body.end() || !it->is_object())
                return;
            for (const auto& [name, value] : it->items())
            {
                using Value = typename std::decay_t<decltype(target)>::mapped_type;
                if constexpr (std::is_same_v<Value, int>)
                {
                    if (value.is_number_integer())
                        target[name] = value.template get<int>();
                    else if (value.is_null())
                        target.erase(name);
                }
                else
                {
                    if (value.is_string())
                        target[name] = value.template get<std::string>();
                    else if (value.is_null())
                        target.erase(name);
                }
            }
        };
        readMap("forceResult", test.forcedResult);
        readMap("forceBody", test.forcedBody);
        readMap("delayMs", test.delayMs);
        if (const auto it = body.find("drop"); it != body.end() && it->is_array())
        {
            test.drop.clear();
            for (const auto& key : *it)
                if (key.is_string())
                    test.drop.insert(key.get<std::string>());
        }
    }
    if (const auto it = body.find("ideaState"); it != body.end() && it->is_object())
        for (const auto& [uuid, state] : it->items())
            if (state.is_number_integer())
                store.SetForcedState(uuid, state.get<int>());
    res.set_content(Dump(Answer(kOk)), "application/json");
}

} // namespace nrserver
