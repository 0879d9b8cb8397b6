#include "CloudServer.h"

#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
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
constexpr int kNotFound = 4;

/** Largest bodies taken before they are read: log-on, account and control JSON, an idea's metadata JSON. */
constexpr std::int64_t kSmallBodyBytes = 64 * 1024;
constexpr std::int64_t kIdeaBodyBytes = 4 * 1024 * 1024;
constexpr std::int64_t kControlBodyBytes = 1024 * 1024;
/** When a client told "busy" (the password hashing is full) may try again. */
constexpr int kBusyRetryAfterSeconds = 2;
/** The longest user name: an account name is at most this long, so a longer log-on name is no account's. */
constexpr size_t kMaxUserNameBytes = 200;
/** One address makes at most this share of the accounts made within the window (at least one). */
constexpr int kCreationShares = 10;
/** Sessions one account keeps (one per device that logged on, and more): a further log-on ends its oldest. */
constexpr int kSessionsPerAccount = 16;
/** When a client whose log-on could not be stored (a full disk) may try again. */
constexpr int kServerErrorRetryAfterSeconds = 30;
/** The deepest nesting of arrays and objects taken in a request's JSON: the program's are two levels deep. */
constexpr int kMaxJsonDepth = 32;
/** After a body this large is let go, freed memory is handed back to the system. */
constexpr size_t kTrimAfterBytes = 1024 * 1024;
/** Modification times are milliseconds since 1970 up to the end of the year 9999. */
constexpr std::int64_t kLatestTimeMs = 253402300799999;
/** An upload's body is its file and the form around it: this much of it is taken for the form when its
    length is held against what the account may still store. */
constexpr std::int64_t kFormBytes = 4096;
/** An idea list's answer begins with its result, so an answer cut off is never a whole one. */
constexpr const char* kListStart = "{\"Result\":0,\"Ideas\":[";

json Answer(int result)
{
    return json{{"Result", result}};
}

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

/** A decimal number that fits the type, the whole text (an optional "-" and digits); false for anything else. */
template <typename Number> bool ParseNumber(const std::string& text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && last == end;
}

std::string StringMember(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool BoolMember(const json& object, const char* key, bool fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

/** An integer member that fits in 32 bits; false when it is there but is not such an integer. */
bool Int32Member(const json& object, const char* key, int& value)
{
    value = 0;
    const auto it = object.find(key);
    if (it == object.end())
        return true;
    if (!it->is_number_integer())
        return false;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
        return false;
    const auto number = it->get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return false;
    value = int(number);
    return true;
}

std::string LowerAscii(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

/** The names an idea's metadata JSON lists in "Files". */
std::set<std::string> ListedFiles(const std::vector<std::string>& files)
{
    std::set<std::string> names;
    for (const auto& name : files)
        if (!name.empty())
            names.insert(name);
    return names;
}

/** Appends text as the inside of a JSON string: quotes, backslashes and control characters escaped, the rest
    as it is (stored idea texts are UTF-8: they were read as JSON when posted). */
void AppendJsonString(std::string& out, const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    out.reserve(out.size() + text.size() + text.size() / 8);
    for (const char c : text)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
            {
                out += "\\u00";
                out += digits[(c >> 4) & 15];
                out += digits[c & 15];
            }
            else
                out += c;
        }
    }
}

std::string Dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

/** Whether the JSON text nests arrays and objects no deeper than maxDepth; looked at before any tree is built,
    since a tree of a few megabytes of brackets takes gigabytes. */
bool NestingWithin(const std::string& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > maxDepth)
            return false;
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

/** A request's JSON as a tree, when it nests no deeper than kMaxJsonDepth and no object in it names a member
    twice (two readers could take either value); discarded otherwise. */
json ParseBounded(const std::string& text)
{
    if (!NestingWithin(text, kMaxJsonDepth))
        return json::value_t::discarded;
    std::vector<std::set<std::string>> names; // of each object being read
    bool twice = false;
    json parsed = json::parse(
        text,
        [&names, &twice](int, json::parse_event_t event, json& value)
        {
            if (event == json::parse_event_t::object_start)
                names.emplace_back();
            else if (event == json::parse_event_t::object_end && !names.empty())
                names.pop_back();
            else if (event == json::parse_event_t::key && !names.empty() && value.is_string())
                twice = !names.back().insert(value.get<std::string>()).second || twice;
            return true;
        },
        false);
    return twice ? json(json::value_t::discarded) : parsed;
}

/** A JSON object's top-level members read without building a tree (the idea post and stored ideas are up to
    4 MiB each): its strings, numbers, booleans and nulls, and the strings of one array member. Fails on text
    that is not one object, names a member twice or nests deeper than kMaxJsonDepth. */
class TopMembers : public nlohmann::json_sax<json>
{
public:
    /** listName: the array member whose strings are kept (nullptr: none). */
    explicit TopMembers(const char* listName) : list(listName) {}

    bool Parse(const std::string& text)
    {
        return NestingWithin(text, kMaxJsonDepth) && json::sax_parse(text, this) && depth == 0 && wasObject;
    }

    std::map<std::string, json> members; // top-level values that are not arrays or objects
    std::vector<std::string> listed;     // the list member's strings, in order
    bool hasList = false;
    bool listHasOthers = false; // the list member held something else than strings, or was not an array

    std::string String(const char* name) const
    {
        const auto it = members.find(name);
        return it != members.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
    }

    bool null() override { return Value(nullptr); }
    bool boolean(bool value) override { return Value(value); }
    bool number_integer(number_integer_t value) override { return Value(value); }
    bool number_unsigned(number_unsigned_t value) override { return Value(value); }
    bool number_float(number_float_t value, const string_t&) override { return Value(value); }
    bool string(string_t& value) override
    {
        if (depth == 2 && inList)
        {
            listed.push_back(std::move(value));
            return true;
        }
        return Value(std::move(value));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override
    {
        // A member named twice is refused: two readers could take either value.
        if (depth == 1 && !names.insert(name).second)
            return false;
        if (depth == 1)
            currentKey = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool Open(bool array)
    {
        if (depth == 0)
        {
            if (array || wasObject)
                return false;
            wasObject = true;
        }
        else if (depth == 1)
        {
            members.erase(currentKey);
            if (list != nullptr && currentKey == list)
            {
                hasList = true;
                inList = array;
                listHasOthers = listHasOthers || !array;
                listed.clear();
            }
        }
        else if (inList)
            listHasOthers = true;
        ++depth;
        return true;
    }
    bool Close()
    {
        if (--depth == 1)
            inList = false;
        return true;
    }
    bool Value(json value)
    {
        if (depth == 0)
            return false;
        if (depth == 1)
        {
            if (list != nullptr && currentKey == list)
            {
                hasList = true;
                listHasOthers = true;
            }
            members[currentKey] = std::move(value);
        }
        else if (depth == 2 && inList)
            listHasOthers = true;
        return true;
    }

    const char* list;
    std::set<std::string> names; // of the top-level members
    int depth = 0;
    bool wasObject = false;
    bool inList = false;
    std::string currentKey;
};

/** A 32-bit integer, or nothing. */
std::optional<int> Int32Value(const json& value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())
                   ? std::optional<int>(int(value.get<std::uint64_t>()))
                   : std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

/** The value of "ApiSessionKey" when it is the first member of the JSON object the text starts with (as the
    client sends it), a plain string without escapes; nothing otherwise. */
std::optional<std::string> LeadingSessionKey(const std::string& text)
{
    size_t at = 0;
    const auto skipSpace = [&]
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    };
    const auto take = [&](const std::string& expected)
    {
        skipSpace();
        if (text.compare(at, expected.size(), expected) != 0)
            return false;
        at += expected.size();
        return true;
    };
    if (!take("{") || !take("\"ApiSessionKey\"") || !take(":") || !take("\""))
        return std::nullopt;
    const auto end = text.find_first_of("\"\\", at);
    if (end == std::string::npos || text[end] != '"')
        return std::nullopt;
    return text.substr(at, end - at);
}

} // namespace

CloudServer::CloudServer(ServerOptions o, ServerStore& s)
    : options(std::move(o)), store(s), logOnLimits(options.logonAttempts, options.attemptWindowSeconds,
                                                   std::chrono::milliseconds(options.logOnIntervalMs),
                                                   std::chrono::milliseconds(options.logOnLongestIntervalMs)),
      hashSlots(options.hashSlots > 0 ? options.hashSlots : HashSlots::DefaultCount(), options.attemptWindowSeconds),
      creationAttempts(options.logonAttempts, options.attemptWindowSeconds),
      allCreations(options.accountCreations, options.attemptWindowSeconds),
      creationShares(std::max(1, options.accountCreations / kCreationShares), options.attemptWindowSeconds)
{
}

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

bool CloudServer::IsAccountName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxUserNameBytes || !IsUtf8(name))
        return false;
    return EveryCodePoint(name, [](char32_t code) { return !IsUnsafeInName(code); });
}

bool CloudServer::IsSafeFileName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    // A name that is not UTF-8 would be listed with replacement characters and could not be asked for again.
    if (!IsUtf8(name))
        return false;
    return EveryCodePoint(name, [](char32_t code)
                          { return !(code == '/' || code == '\\' || code == ':' || IsUnsafeInName(code)); });
}

bool CloudServer::EveryCodePoint(const std::string& utf8, bool (*accepts)(char32_t))
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t i = 0; i < utf8.size();)
    {
        // Decoded without checks: IsUtf8 has checked the sequences.
        const unsigned c = bytes[i];
        const size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        char32_t code = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (bytes[i + k] & 0x3f);
        if (!accepts(code))
            return false;
        i += length;
    }
    return true;
}

bool CloudServer::IsUnsafeInName(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f)         // controls, C1 ones (U+0085 NEXT LINE) included
           || c == 0x061c || c == 0x200e || c == 0x200f // bidi marks
           || (c >= 0x202a && c <= 0x202e)              // bidi embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069)              // bidi isolates
           || c == 0x2028 || c == 0x2029                // line and paragraph separators
           || c == 0x200b || c == 0xfeff                // zero-width space, byte-order mark: invisible
           || (c >= 0x2060 && c <= 0x2064)              // word joiner and invisible operators
           || (c >= 0x206a && c <= 0x206f)              // deprecated format controls (shaping, digit shapes)
           || (c >= 0xfff9 && c <= 0xfffb)              // interlinear annotation controls
           || (c >= 0xe0000 && c <= 0xe007f)            // tag characters: invisible text
           || c == 0x00ad || c == 0x180e                // soft hyphen, Mongolian vowel separator: invisible
           || (c >= 0x0600 && c <= 0x0605) || c == 0x06dd || c == 0x070f || c == 0x08e2 // prepended marks
           || c == 0x110bd || c == 0x110cd || (c >= 0x13430 && c <= 0x1343f)            // format controls
           || (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0x1d173 && c <= 0x1d17a)          // shorthand, musical
           || c == 0x034f // combining grapheme joiner: joins nothing visible
           || c == 0x115f || c == 0x1160 || c == 0x3164 || c == 0xffa0 // Hangul fillers: blank letters
           || c == 0x17b4 || c == 0x17b5                               // Khmer inherent vowels: invisible
           || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;  // noncharacters (U+FFFE, U+FFFF, ...)
}

bool CloudServer::IsUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;)
    {
        const unsigned c = bytes[i];
        size_t length = 0;
        unsigned lowest = 0, code = 0;
        if (c < 0x80)
            length = 1;
        else if (c >= 0xc2 && c <= 0xdf)
            length = 2, lowest = 0x80, code = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef)
            length = 3, lowest = 0x800, code = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4)
            length = 4, lowest = 0x10000, code = c & 0x07;
        else
            return false;
        if (i + length > size)
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3f);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        if (length > 1 && (code < lowest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff))
            return false;
        i += length;
    }
    return true;
}

bool CloudServer::Run(std::string& error)
{
    if (!serverLog.Open(options.logFile, options.logMaxBytes, error) || !logOnTokens.Open(options.dataFolder, error))
        return false;
    server = std::make_unique<GuardedHttpServer>(options.limits);
    server->OnRefusedConnection(
        [this](const std::string& address, const char* why)
        { serverLog.WriteSome(std::string("connection ") + why, address, "connection from " + address + " " + why); });
    if ((!options.certFile.empty() || !options.keyFile.empty()) &&
        !server->UseTls(options.certFile, options.keyFile, error))
        return false;

    // Bodies are checked per endpoint before they are read (CheckBodySize); this is the bound for a streamed
    // upload, the largest body the server takes.
    server->set_payload_max_length(size_t(options.maxUploadBytes) + 64 * 1024);
    server->set_keep_alive_max_count(size_t(std::max(1, options.limits.keepAliveRequests)));
    server->set_keep_alive_timeout(std::max(1, options.limits.keepAliveTimeoutMs / 1000));
    server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res)
                                    { return CheckBodySize(req, res); });
    server->StreamBodiesOf("/api/Norvane/File"); // checked from its query before a byte of the body is read
    server->set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res)
                                            { return ExpectContinue(req, res); });
    AddRoutes();

    const int port = server->Bind(options.host, options.port);
    if (port <= 0)
    {
        error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
        return false;
    }
    MakeBaseUrl(port);
    // Said on standard error too when the log is a file: that may be on the full disk.
    const auto say = [this](const std::string& line)
    {
        serverLog.Write(line);
        if (!options.logFile.empty())
            std::cerr << "nr-cloud-server: " << line << std::endl;
    };
    if (!options.portFile.empty())
    {
        // Written beside and renamed, so a reader sees the whole number or no file.
        const auto partial = options.portFile + ".partial";
        bool written = false;
        {
            std::ofstream out(partial, std::ios::trunc);
            out << port << "\n";
            out.close();
            written = !out.fail();
        }
        std::error_code ec;
        if (written)
            std::filesystem::rename(partial, options.portFile, ec);
        if (!written || ec)
        {
            std::filesystem::remove(partial, ec);
            say("cannot write the port file " + options.portFile + " (is its disk full?)");
        }
    }
    if (std::error_code ec; !store.SpaceReserveWhole() || std::filesystem::space(options.dataFolder, ec).available <
                                                              std::uintmax_t(ServerStore::kSpaceReserveBytes))
        say("the disk of " + options.dataFolder +
            " is full: uploads and idea posts are refused until space is freed; log-ons and deletions still work" +
            (store.SpaceReserveWhole() ? "" : ", as far as the space reserve left goes"));
    serverLog.Write("listening on port " + std::to_string(port) + "; at most " +
                    (options.limits.connections > 0 ? std::to_string(options.limits.connections) : "unbounded") +
                    " connections, " + std::to_string(options.limits.addressConnections) + " per address");
    std::cout << "nr-cloud-server listening on " << (server->UsesTls() ? "https" : "http") << "://" << options.host
              << ":" << port << "/api" << (options.testMode ? " (test mode)" : "") << "; download addresses start with "
              << baseUrl << std::endl;
    server->listen_after_bind();
    return true;
}

void CloudServer::MakeBaseUrl(int port)
{
    if (!options.publicUrl.empty())
    {
        baseUrl = options.publicUrl;
        while (!baseUrl.empty() && baseUrl.back() == '/')
            baseUrl.pop_back();
        return;
    }
    // The listening address; a wildcard one is reached through this machine's loopback address.
    std::string host = options.host;
    if (host == "0.0.0.0" || host.empty())
        host = "127.0.0.1";
    else if (host == "::")
        host = "::1";
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    baseUrl = std::string(server->UsesTls() ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/api";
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
    auto callback = [this, key, handler](const httplib::Request& req, httplib::Response& res)
    { Serve(key, handler, req, res); };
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
    server->Post("/api/Norvane/Idea", [this](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) { ReceiveIdea(req, res, reader); });
    Route("DELETE", "Norvane/Idea", &CloudServer::DeleteIdea);
    Route("DELETE", "Norvane/Ideas", &CloudServer::DeleteIdeas);
    Route("GET", "Installer/Product/Updates", &CloudServer::ProductUpdates);
    server->Post("/api/Norvane/File", [this](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) { PostFile(req, res, reader); });
    server->Get("/api/Norvane/FileData",
                [this](const httplib::Request& req, httplib::Response& res) { FileData(req, res); });
    if (options.testMode)
    {
        server->Post("/_test/control",
                     [this](const httplib::Request& req, httplib::Response& res) { Control(req, res); });
        server->Get("/_test/requests",
                    [this](const httplib::Request&, httplib::Response& res)
                    {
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

/** An answer sent without reading the request's body: the connection closes after it. */
void RefuseUnread(httplib::Response& res, int status, int result)
{
    res.status = status;
    res.set_header("Connection", "close");
    res.set_content(Dump(Answer(result)), "application/json");
    GuardedHttpServer::CloseAfterAnswer();
}

} // namespace

httplib::Server::HandlerResponse CloudServer::CheckBodySize(const httplib::Request& req, httplib::Response& res)
{
    const bool upload = req.method == "POST" && req.path == "/api/Norvane/File";
    std::int64_t limit = kSmallBodyBytes;
    if (upload)
        limit = options.maxUploadBytes + 64 * 1024; // the multipart framing around the file
    else if (req.method == "POST" && req.path == "/api/Norvane/Idea")
        limit = kIdeaBodyBytes;
    else if (options.testMode && req.path == "/_test/control")
        limit = kControlBodyBytes;

    // A body whose length is said twice, or both ways, is read differently by different readers: refused.
    const size_t lengths = req.get_header_value_count("Content-Length");
    if (lengths > 1 || (lengths == 1 && req.has_header("Transfer-Encoding")))
    {
        RefuseUnread(res, 400, kBadRequest);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Transfer-Encoding"))
    {
        // Only an upload is read as it arrives (and counted there); other bodies must say their length.
        if (upload)
        {
            GuardedHttpServer::SetBodyDeadline(limit);
            return httplib::Server::HandlerResponse::Unhandled;
        }
        RefuseUnread(res, 411, kBadRequest);
        return httplib::Server::HandlerResponse::Handled;
    }
    std::int64_t length = 0;
    if (lengths == 1 && (!ParseNumber(req.get_header_value("Content-Length"), length) || length < 0))
    {
        RefuseUnread(res, 400, kBadRequest);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (length > limit)
    {
        RefuseUnread(res, 413, kBadRequest);
        return httplib::Server::HandlerResponse::Handled;
    }
    // The whole request, head and body, has a deadline that grows with the body it announced.
    GuardedHttpServer::SetBodyDeadline(length);
    return httplib::Server::HandlerResponse::Unhandled;
}

void CloudServer::LogRequest(const std::string& key, const httplib::Request& req, const Query& query, const json* parts)
{
    if (!options.testMode)
        return;
    json entry{{"endpoint", key}, {"method", req.method}, {"path", req.path}};
    json params = json::array();
    for (const auto& [name, value] : query)
        params.push_back(json::array({name, value}));
    entry["query"] = params;
    if (parts != nullptr)
        entry["parts"] = *parts;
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

bool CloudServer::TestIntercept(const std::string& key, httplib::Response& res, const char* contentType)
{
    if (!options.testMode)
        return false;
    int delay = 0;
    bool drop = false;
    std::optional<int> forced;
    std::optional<std::string> body;
    std::optional<std::pair<int, int>> status;
    {
        const std::lock_guard<std::mutex> lock(testMutex);
        if (auto it = test.delayMs.find(key); it != test.delayMs.end())
            delay = it->second;
        drop = test.drop.count(key) != 0;
        if (auto it = test.forcedResult.find(key); it != test.forcedResult.end())
            forced = it->second;
        if (auto it = test.forcedBody.find(key); it != test.forcedBody.end())
            body = it->second;
        if (auto it = test.forcedStatus.find(key); it != test.forcedStatus.end())
            status = it->second;
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (drop)
    {
        // Headers promise a body that never comes: the connection closes mid-answer.
        res.set_content_provider(64, contentType, [](size_t, size_t, httplib::DataSink&) { return false; });
        return true;
    }
    if (status)
    {
        // As the limits answer: "Result" 1 with the reason, and when to come back.
        res.status = status->first;
        if (status->second > 0)
            res.set_header("Retry-After", std::to_string(status->second));
        json answer = Answer(kBadRequest);
        if (status->first == 429)
            answer["Message"] = "too many attempts";
        else if (status->first == 503)
            answer["Message"] = "busy";
        res.set_content(Dump(answer), "application/json");
        return true;
    }
    if (body)
    {
        res.set_content(*body, "application/json");
        return true;
    }
    if (forced)
    {
        res.set_content(Dump(Answer(*forced)), "application/json");
        return true;
    }
    return false;
}

void CloudServer::Serve(const std::string& key, Handler handler, const httplib::Request& req, httplib::Response& res)
{
    const Query query = ParseQuery(req.target);
    LogRequest(key, req, query);
    if (TestIntercept(key, res, "application/json"))
        return;
    json answer;
    try
    {
        answer = (this->*handler)(req, query, res);
    }
    catch (const std::exception&)
    {
        answer = Answer(kBadRequest);
    }
    if (!answer.is_discarded()) // a discarded value: the handler set the answer itself (a streamed list)
        res.set_content(Dump(answer), "application/json");
}

json CloudServer::TooManyAttempts(httplib::Response& res, std::int64_t retryAfterSeconds)
{
    res.status = 429;
    res.set_header("Retry-After", std::to_string(retryAfterSeconds));
    return json{{"Result", kBadRequest}, {"Message", "too many attempts"}};
}

json CloudServer::Busy(httplib::Response& res)
{
    res.status = 503;
    res.set_header("Retry-After", std::to_string(kBusyRetryAfterSeconds));
    return json{{"Result", kBadRequest}, {"Message", "busy"}};
}

json CloudServer::NotApproved(const Account& account)
{
    serverLog.WriteSome("not approved " + std::to_string(account.rowId),
                        "request refused, account not approved: user " + ServerLog::Quoted(account.userName));
    return json{{"Result", kBadRequest}, {"Message", "not approved"}};
}

json CloudServer::ServerError(httplib::Response& res)
{
    res.status = 503;
    res.set_header("Retry-After", std::to_string(kServerErrorRetryAfterSeconds));
    return json{{"Result", kBadRequest}, {"Message", "server error"}};
}

json CloudServer::WriteRefused(httplib::Response& res, WriteResult result)
{
    if (result == WriteResult::OverLimit || result == WriteResult::OverIdeaLimit)
    {
        // The account's own doing: sending again changes nothing until it stores less.
        res.status = 507;
        return QuotaExceeded(result == WriteResult::OverIdeaLimit);
    }
    res.status = 503;
    res.set_header("Retry-After", std::to_string(kServerErrorRetryAfterSeconds));
    return json{{"Result", kBadRequest}, {"Message", result == WriteResult::NoSpace ? "storage full" : "server error"}};
}

json CloudServer::QuotaExceeded(bool ideaTexts) const
{
    return json{{"Result", kBadRequest},
                {"Message", "quota exceeded"},
                {"Quota", ideaTexts ? "ideas" : "account"},
                {"QuotaBytes", ideaTexts ? options.accountIdeaBytes : options.accountQuotaBytes}};
}

std::optional<CloudServer::BodySlot> CloudServer::TakeBodySlot(std::int64_t accountRowId)
{
    const std::lock_guard<std::mutex> lock(bodyMutex);
    auto& held = largeBodies[accountRowId];
    if (held >= std::max(1, options.accountBodies))
        return std::nullopt;
    ++held;
    return BodySlot(*this, accountRowId);
}

void CloudServer::ReleaseBodySlot(std::int64_t accountRowId)
{
    const std::lock_guard<std::mutex> lock(bodyMutex);
    const auto it = largeBodies.find(accountRowId);
    if (it != largeBodies.end() && --it->second <= 0)
        largeBodies.erase(it);
}

json CloudServer::Logon(const httplib::Request& req, const Query&, httplib::Response& res)
{
    const std::string& address = req.remote_addr;
    const json body = ParseBounded(req.body);
    const std::string user = StringMember(body, "User");
    const std::string who = " user " + ServerLog::Quoted(user) + " from " + address;
    // A name no account can have is refused before it is counted or kept anywhere.
    if (!body.is_object() || user.size() > kMaxUserNameBytes)
    {
        serverLog.WriteSome("logon malformed", address,
                            "logon refused from " + address +
                                (body.is_object() ? ": a user name of " + std::to_string(user.size()) + " bytes"
                                                  : std::string(": not one JSON object with each member once")));
        return Answer(kBadRequest);
    }
    const std::string accountKey = LowerAscii(user);
    const auto nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A device that logged on before brings its token ("DeviceToken", optional): it is not kept waiting.
    const std::string tokenId = logOnTokens.Verify(StringMember(body, "DeviceToken"), accountKey, nowSeconds);
    const auto now = LogOnLimits::Clock::now();
    if (const auto wait = logOnLimits.Admit(accountKey, address, now, tokenId); wait > 0)
    {
        serverLog.WriteSome("logon limited", address,
                            "logon refused, too many attempts (retry after " + std::to_string(wait) + " s):" + who);
        return TooManyAttempts(res, wait);
    }
    // The password hashes go to devices with a token first, then to addresses the account logged on from;
    // each address (each token) has at most one at a time, and an account's log-ons with tokens and its others
    // one hash each at a time (the groups' names differ before their first line break, which no account has).
    auto standing = HashSlots::Standing::Stranger;
    std::string asker = address;
    std::string group = "password\n" + accountKey;
    if (!tokenId.empty())
    {
        standing = HashSlots::Standing::DeviceToken;
        asker = "token " + tokenId;
        group = "tokens\n" + accountKey;
    }
    else if (logOnLimits.Knows(accountKey, address))
    {
        standing = HashSlots::Standing::KnownAddress;
        asker = "known " + address + "\n" + accountKey;
    }
    auto slot = hashSlots.Take(asker, group, standing);
    if (!slot)
    {
        // Not checked, so no failure of the password; but counted against the address (and the account's
        // tokens) like one, or a flood would keep its budget for ever.
        logOnLimits.Busy(accountKey, address, now, tokenId);
        serverLog.WriteSome("logon busy", address, "logon busy:" + who);
        return Busy(res);
    }
    std::optional<Account> account;
    const bool right = store.CheckPassword(user, StringMember(body, "Password"), account);
    slot.reset();
    if (!right)
    {
        logOnLimits.Failed(accountKey, address, now, tokenId);
        serverLog.WriteSome("logon wrong password", address, "logon wrong password:" + who);
        return Answer(kBadRequest);
    }
    logOnLimits.Succeeded(accountKey, address);
    const std::string key = store.CreateSession(account->rowId, options.sessionLifetimeSeconds);
    if (key.empty())
    {
        serverLog.WriteSome("logon not stored", address, "logon not stored (server error):" + who);
        return ServerError(res); // the password was right: a session that cannot be stored is the server's fault
    }
    // An account's devices hold a session each; log-ons without end keep the newest.
    store.KeepNewestSessions(account->rowId, kSessionsPerAccount);
    // An account not approved yet logs on all the same: its session reads the account's status (which tells
    // the program to ask the user to activate it), and nothing else.
    serverLog.Write("logon" + who + (tokenId.empty() ? "" : " (device token)") +
                    (account->approved ? "" : " (not approved)"));
    return json{{"Result", kOk},
                {"ApiSessionKey", key},
                {"UserId", account->userId},
                {"DeviceToken", logOnTokens.Issue(accountKey, nowSeconds)}};
}

json CloudServer::CreateAccount(const httplib::Request& req, const Query&, httplib::Response& res)
{
    const std::string& address = req.remote_addr;
    const json body = ParseBounded(req.body);
    if (!body.is_object())
        return Answer(kBadRequest);
    // AccountCreationStatus: 0 created, 1 user name taken or not a name, 2 a required field is missing.
    const std::string user = StringMember(body, "UserName");
    const std::string password = StringMember(body, "Password");
    const std::string email = StringMember(body, "Email");
    const std::string who = " user " + ServerLog::Quoted(user) + " from " + address;
    int languageId = 0;
    if (!Int32Member(body, "LanguageId", languageId))
        return Answer(kBadRequest);
    if (user.empty() || password.empty() || email.empty())
        return json{{"Result", kOk}, {"AccountCreationStatus", 2}};
    if (!IsAccountName(user))
    {
        serverLog.WriteSome("account name", address, "account refused, not a plain name:" + who);
        return json{{"Result", kOk}, {"AccountCreationStatus", 1}};
    }
    // Each creation costs a password hash: a few per address and name (a busy answer, a taken name counted too).
    // Accounts made are bounded in all within the window, and one address makes no more than its share of
    // those, so that a few addresses cannot shut sign-up for everyone; a creation that makes nothing (a taken
    // name) gives its place back.
    const auto limited = [&](std::int64_t wait)
    {
        serverLog.WriteSome("account limited", address,
                            "account refused, too many creations (retry after " + std::to_string(wait) + " s):" + who);
        return TooManyAttempts(res, wait);
    };
    auto wait = creationAttempts.TryAttempt({"address " + address, "account " + LowerAscii(user)});
    if (wait == 0)
        wait = std::max(allCreations.WaitFor("all"), creationShares.WaitFor(address));
    if (wait > 0)
        return limited(wait);
    auto slot = hashSlots.Take(address, {}, HashSlots::Standing::NewAccount);
    if (!slot)
    {
        serverLog.WriteSome("account busy", address, "account busy:" + who);
        return Busy(res);
    }
    const auto reserved = AttemptLimiter::Clock::now();
    if (const auto full = creationShares.TryAttempt({address}, reserved); full > 0)
        return limited(full);
    if (const auto full = allCreations.TryAttempt({"all"}, reserved); full > 0)
    {
        creationShares.Withdraw(address, reserved);
        return limited(full);
    }
    std::string error;
    const bool made =
        store.CreateAccount(user, password, email, StringMember(body, "FirstName"), StringMember(body, "LastName"),
                            StringMember(body, "Country"), languageId, BoolMember(body, "IsNewsletterOptIn", false),
                            options.approveNewAccounts, error);
    slot.reset();
    if (!made)
    {
        creationShares.Withdraw(address, reserved);
        allCreations.Withdraw("all", reserved);
    }
    if (made)
        serverLog.Write("account created" + who + (options.approveNewAccounts ? "" : " (not approved)"));
    else
        serverLog.WriteSome("account refused", address, "account refused, " + error + ":" + who);
    return json{{"Result", kOk}, {"AccountCreationStatus", made ? 0 : 1}};
}

json CloudServer::Languages(const httplib::Request&, const Query&, httplib::Response&)
{
    struct Language
    {
        int id;
        const char* english;
        const char* native;
    };
    static const Language languages[] = {
        {1, "English", "English"},  {2, "German", "Deutsch"},   {3, "French", "Français"},
        {4, "Spanish", "Español"},  {5, "Italian", "Italiano"}, {6, "Portuguese", "Português"},
        {7, "Dutch", "Nederlands"}, {8, "Swedish", "Svenska"},  {9, "Polish", "Polski"},
        {10, "Chinese", "中文"},    {11, "Japanese", "日本語"}, {12, "Russian", "Русский"},
        {13, "Korean", "한국어"},   {14, "Turkish", "Türkçe"},  {140, "Icelandic", "Íslenska"},
        {201, "Welsh", "Cymraeg"},
    };
    json list = json::array();
    for (const auto& l : languages)
        list.push_back(json{{"EnglishName", l.english}, {"NativeName", l.native}, {"Id", l.id}});
    return list;
}

json CloudServer::Countries(const httplib::Request&, const Query&, httplib::Response&)
{
    static const std::pair<const char*, const char*> countries[] = {
        {"AU", "Australia"},     {"AT", "Austria"}, {"BE", "Belgium"},     {"BR", "Brazil"},
        {"CA", "Canada"},        {"CN", "China"},   {"DK", "Denmark"},     {"FI", "Finland"},
        {"FR", "France"},        {"DE", "Germany"}, {"IS", "Iceland"},     {"IE", "Ireland"},
        {"IT", "Italy"},         {"JP", "Japan"},   {"MX", "Mexico"},      {"NL", "Netherlands"},
        {"NZ", "New Zealand"},   {"NO", "Norway"},  {"PL", "Poland"},      {"PT", "Portugal"},
        {"ES", "Spain"},         {"SE", "Sweden"},  {"CH", "Switzerland"}, {"GB", "United Kingdom"},
        {"US", "United States"},
    };
    json list = json::array();
    for (const auto& [abbreviation, name] : countries)
        list.push_back(json{{"Abbreviation", abbreviation}, {"Name", name}});
    return list;
}

json CloudServer::Status(const httplib::Request&, const Query& query, httplib::Response&)
{
    const auto account = store.FindSession(Param(query, "sessionKey"));
    if (!account)
        return Answer(kSessionRejected);
    return json{{"Result", kOk},
                {"IsAccountApproved", account->approved},
                {"UserName", account->userName},
                {"Email", account->email}};
}

std::string CloudServer::IdeaRecord(const StoredIdea& idea, const std::string& sessionKey)
{
    json fileList = json::array();
    std::set<std::string> stored;
    for (const auto& file : store.FilesOf(idea.rowId))
    {
        // A record is written only after its content; content missing all the same is not offered.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(store.ContentPath(file), ec))
            continue;
        stored.insert(file.name);
        const std::string url = baseUrl + "/Norvane/FileData?sessionKey=" + EncodeComponent(sessionKey) +
                                "&ideaId=" + idea.uuid + "&fileName=" + EncodeComponent(file.name);
        fileList.push_back(json{{"Name", file.name},
                                {"DownloadUrl", url},
                                {"ModificationTime", file.modificationMs},
                                {"Revision", file.revision}});
    }
    // State 0: every file the idea lists is stored; 1: the idea's files are still being uploaded.
    int state = 0;
    TopMembers listed("Files");
    if (listed.Parse(idea.ideaJson))
        for (const auto& name : ListedFiles(listed.listed))
            if (stored.count(name) == 0)
                state = 1;
    if (idea.forcedState >= 0)
        state = idea.forcedState;
    std::string record = "{\"IdeaJson\":\"";
    AppendJsonString(record, idea.ideaJson);
    record += "\",\"State\":" + std::to_string(state) + ",\"Files\":" + Dump(fileList) + "}";
    return record;
}

AnswerSlots::Slot CloudServer::TakeLongAnswerSlot(const Account& account, const httplib::Request& req)
{
    auto slot = longAnswers.TryTake({"account " + std::to_string(account.rowId), "address " + req.remote_addr});
    if (slot == nullptr)
        serverLog.WriteSome("long answers " + std::to_string(account.rowId),
                            "request refused, busy: user " + ServerLog::Quoted(account.userName) + " from " +
                                req.remote_addr + " has " + std::to_string(kLongAnswersAtOnce) +
                                " lists or downloads being sent already");
    return slot;
}

json CloudServer::StreamIdeas(httplib::Response& res, std::int64_t nowMs, std::vector<std::int64_t> ideaRows,
                              const std::string& sessionKey, AnswerSlots::Slot slot)
{
    struct Progress
    {
        std::vector<std::int64_t> rows;
        size_t next = 0;
        bool begun = false;
        bool listedOne = false;
        size_t largest = 0;     // the largest idea text sent
        AnswerSlots::Slot slot; // given back when the answer's writer goes
    };
    auto progress = std::make_shared<Progress>();
    progress->rows = std::move(ideaRows);
    progress->slot = std::move(slot);
    res.set_chunked_content_provider(
        "application/json",
        [this, progress, nowMs, sessionKey](size_t, httplib::DataSink& sink)
        {
            auto& p = *progress;
            try
            {
                if (!p.begun)
                {
                    p.begun = true;
                    return sink.write(kListStart, std::strlen(kListStart));
                }
                while (p.next < p.rows.size())
                {
                    // Read as it is now: an idea deleted since the list began is left out.
                    const auto idea = store.IdeaAt(p.rows[p.next++]);
                    if (!idea)
                        continue;
                    p.largest = std::max(p.largest, idea->ideaJson.size());
                    std::string record = IdeaRecord(*idea, sessionKey);
                    if (p.listedOne)
                        record.insert(0, 1, ',');
                    p.listedOne = true;
                    return sink.write(record.data(), record.size());
                }
                const std::string end = "],\"CurrentUtcTimeMS\":" + std::to_string(nowMs) + "}";
                if (!sink.write(end.data(), end.size()))
                    return false;
                sink.done();
                return true;
            }
            catch (const std::exception&)
            {
                return false; // the answer breaks off: the client takes no part of it
            }
        },
        [progress](bool)
        {
            // Megabytes freed by a worker thread stay with its allocator's arena unless handed back.
            if (progress->largest >= kTrimAfterBytes)
                ::malloc_trim(0);
        });
    return json(json::value_t::discarded);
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
    if (!access.account->approved)
    {
        access.refusal = NotApproved(*access.account);
        return access;
    }
    if (ideaId == nullptr)
        return access;
    if (!IsIdeaId(*ideaId))
    {
        access.refusal = Answer(kBadRequest);
        return access;
    }
    // Ideas are looked up within the session's account only: another account's idea is simply not there.
    access.idea = store.FindIdea(access.account->rowId, *ideaId, false);
    if (!access.idea)
        access.refusal = Answer(kNotFound);
    return access;
}

json CloudServer::GetIdeas(const httplib::Request& req, const Query& query, httplib::Response& res)
{
    // The list's time is taken before its ideas are looked up: a change not visible yet is stamped later
    // than it, so the client's next list since that time brings it.
    const auto nowMs = store.ListTime();
    const std::string key = Param(query, "sessionKey");
    const auto access = CheckAccess(key, nullptr);
    if (access.refusal)
        return *access.refusal;
    std::int64_t since = 0;
    if (HasParam(query, "lastSyncTime") && !ParseNumber(Param(query, "lastSyncTime"), since))
        return Answer(kBadRequest);
    auto slot = TakeLongAnswerSlot(*access.account, req);
    if (slot == nullptr)
        return Busy(res);
    return StreamIdeas(res, nowMs, store.IdeaRowsOf(access.account->rowId, since), key, std::move(slot));
}

json CloudServer::GetIdea(const httplib::Request& req, const Query& query, httplib::Response& res)
{
    const auto nowMs = store.ListTime();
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
    auto slot = TakeLongAnswerSlot(*access.account, req);
    if (slot == nullptr)
        return Busy(res);
    return StreamIdeas(res, nowMs, {access.idea->rowId}, key, std::move(slot));
}

json CloudServer::GetIdeaIds(const httplib::Request& req, const Query& query, httplib::Response& res)
{
    const auto access = CheckAccess(Param(query, "sessionKey"), nullptr);
    if (access.refusal)
        return *access.refusal;
    std::int64_t since = 0;
    if (HasParam(query, "lastSyncTime") && !ParseNumber(Param(query, "lastSyncTime"), since))
        return Answer(kBadRequest);
    // An account's ids run to megabytes at its ideas' bound: sent to a client that does not read them, they
    // hold the worker until the write time-out, so they take a long answer's slot as an idea list does.
    auto slot = TakeLongAnswerSlot(*access.account, req);
    if (slot == nullptr)
        return Busy(res);
    json ids = json::array();
    for (auto& id : store.IdeaIdsOf(access.account->rowId, since))
        ids.push_back(std::move(id));
    const auto text = std::make_shared<const std::string>(Dump(json{{"Result", kOk}, {"IdeaIdCollection", ids}}));
    ids = json();
    res.set_content_provider(text->size(), "application/json",
                             [text, slot](size_t offset, size_t length, httplib::DataSink& sink)
                             { return sink.write(text->data() + offset, std::min(length, size_t(1) << 16)); });
    return json(json::value_t::discarded);
}

void CloudServer::ReceiveIdea(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    // The session key is the body's first member: a body longer than a small one is read on only once that
    // key is a live session with a large body slot free, so a stranger's large body costs no more than a
    // log-on's and one account holds only a few megabytes.
    std::string body;
    std::optional<json> refusal;
    std::optional<BodySlot> slot;
    bool busy = false;
    const bool read = reader(
        [&](const char* data, size_t length)
        {
            const bool wasSmall = std::int64_t(body.size()) < kSmallBodyBytes;
            body.append(data, length);
            if (wasSmall && std::int64_t(body.size()) >= kSmallBodyBytes)
            {
                const auto key = LeadingSessionKey(body);
                const auto access = key ? CheckAccess(*key, nullptr) : Access{};
                if (!key)
                    refusal = Answer(kBadRequest);
                else if (access.refusal)
                    refusal = access.refusal;
                else if (!(slot = TakeBodySlot(access.account->rowId)))
                {
                    busy = true;
                    serverLog.WriteSome("bodies busy " + std::to_string(access.account->rowId),
                                        "large body refused, busy: user " +
                                            ServerLog::Quoted(access.account->userName) + " from " + req.remote_addr);
                }
            }
            return !refusal && !busy;
        });
    const bool large = body.capacity() >= kTrimAfterBytes;
    // Answered once the reader has given up (its failure sets 400), so the answer has one Retry-After.
    if (busy)
        refusal = Busy(res);
    if (!read || refusal)
    {
        httplib::Request partial = req;
        partial.body = std::move(body);
        LogRequest("POST Norvane/Idea", partial, ParseQuery(req.target));
        res.set_header("Connection", "close");
        res.set_content(Dump(refusal.value_or(Answer(kBadRequest))), "application/json");
        GuardedHttpServer::CloseAfterAnswer();
    }
    else
    {
        httplib::Request whole = req;
        whole.body = std::move(body);
        Serve("POST Norvane/Idea", &CloudServer::PostIdea, whole, res);
    }
    // Megabytes freed by a worker thread stay with its allocator's arena unless handed back.
    slot.reset();
    if (large)
        ::malloc_trim(0);
}

json CloudServer::PostIdea(const httplib::Request& req, const Query&, httplib::Response& res)
{
    TopMembers body(nullptr);
    if (!body.Parse(req.body))
        return Answer(kBadRequest);
    const auto access = CheckAccess(body.String("ApiSessionKey"), nullptr);
    if (access.refusal)
        return *access.refusal;
    const auto& account = access.account;
    std::string ideaText;
    if (const auto it = body.members.find("Idea"); it != body.members.end() && it->second.is_string())
        ideaText = std::move(it->second.get_ref<std::string&>());
    TopMembers idea("Files");
    if (!idea.Parse(ideaText))
        return Answer(kBadRequest);
    const std::string uuid = idea.String("UUID");
    int revision = 0;
    if (const auto it = idea.members.find("Revision"); it != idea.members.end())
        revision = Int32Value(it->second).value_or(-1);
    if (!IsIdeaId(uuid) || revision < 0)
        return Answer(kBadRequest);
    // The names the account's other devices take as file names: plain names, as uploads have.
    if (const auto it = idea.members.find("FileName");
        it != idea.members.end() && !(it->second.is_string() && (it->second.get_ref<const std::string&>().empty() ||
                                                                 IsSafeFileName(it->second.get<std::string>()))))
        return Answer(kBadRequest);
    if (idea.listHasOthers)
        return Answer(kBadRequest);
    for (const auto& name : idea.listed)
        if (!name.empty() && !IsSafeFileName(name))
            return Answer(kBadRequest);
    if (const auto result = store.PutIdea(account->rowId, uuid, ideaText, revision, Limits());
        result != WriteResult::Done)
        return WriteRefused(res, result);
    const auto stored = store.FindIdea(account->rowId, uuid, false);
    if (!stored)
        return Answer(kBadRequest);

    json purged = json::array();
    if (body.String("FlushUnusedFiles") == "true")
    {
        const auto listed = ListedFiles(idea.listed);
        for (const auto& file : store.FilesOf(stored->rowId))
            if (listed.count(file.name) == 0 && store.DeleteFile(stored->rowId, file.name) == WriteResult::Done)
                purged.push_back(file.name);
    }
    return json{{"Result", kOk}, {"PurgedFiles", purged}};
}

void CloudServer::PostFile(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    const std::string endpoint = "POST Norvane/File";
    const Query query = ParseQuery(req.target);
    json parts = json::array();
    std::unique_ptr<ContentWriter> content;
    std::int64_t received = 0;
    std::int64_t allowance = std::numeric_limits<std::int64_t>::max(); // of the file's bytes
    bool tooMany = false;
    bool pastAllowance = false;
    // Reads the multipart body; with a writer, the one part's bytes go to the disk as they arrive.
    auto readBody = [&]()
    {
        if (!req.is_multipart_form_data())
            return false;
        return reader(
            [&](const httplib::MultipartFormData& part)
            {
                parts.push_back(json{
                    {"name", part.name}, {"filename", part.filename}, {"contentType", part.content_type}, {"size", 0}});
                tooMany = parts.size() > 1;
                return !tooMany;
            },
            [&](const char* data, size_t length)
            {
                if (parts.empty())
                    return false;
                received += std::int64_t(length);
                parts.back()["size"] = received;
                if (received > options.maxUploadBytes)
                    return false;
                // A body sent in chunks says its length only at its end: it is held to the allowance as it comes.
                if (content != nullptr && received > allowance)
                {
                    pastAllowance = true;
                    return false;
                }
                return content == nullptr || content->Write(data, length);
            });
    };

    if (options.testMode && TestIntercept(endpoint, res, "application/json"))
    {
        // A forced answer still takes the whole upload, as the real one would.
        if (!readBody())
            GuardedHttpServer::CloseAfterAnswer();
        LogRequest(endpoint, req, query, &parts);
        return;
    }

    // Everything the query says is checked before a byte of the body is read.
    const std::string name = Param(query, "fileName");
    std::int64_t modification = 0;
    int revision = 0;
    auto access = CheckUpload(req, query, modification, revision);
    // One account streams only a few bodies at once, however many connections it opens.
    std::optional<BodySlot> slot;
    if (!access.refusal && !(slot = TakeBodySlot(access.account->rowId)))
    {
        access.refusal = Busy(res);
        serverLog.WriteSome("bodies busy " + std::to_string(access.account->rowId),
                            "large body refused, busy: user " + ServerLog::Quoted(access.account->userName) + " from " +
                                req.remote_addr);
    }
    if (access.refusal)
    {
        LogRequest(endpoint, req, query, &parts);
        if (access.status != 200)
            res.status = access.status;
        res.set_header("Connection", "close");
        res.set_content(Dump(*access.refusal), "application/json");
        GuardedHttpServer::CloseAfterAnswer();
        return;
    }
    // What the body announces is counted against the account's quota while it is received, so that its
    // other uploads at the same time see it.
    const auto account = access.account->rowId;
    allowance = UploadAllowance(account, access.idea->rowId, name);
    std::int64_t announced = 0;
    if (req.has_header("Content-Length"))
        ParseNumber(req.get_header_value("Content-Length"), announced);
    {
        const std::lock_guard<std::mutex> lock(bodyMutex);
        announcedUploads[account] += announced;
    }
    struct Announced
    {
        CloudServer& server;
        std::int64_t account, bytes;
        ~Announced()
        {
            const std::lock_guard<std::mutex> lock(server.bodyMutex);
            const auto it = server.announcedUploads.find(account);
            if (it != server.announcedUploads.end() && (it->second -= bytes) <= 0)
                server.announcedUploads.erase(it);
        }
    } const counted{*this, account, announced};

    content = store.NewContent();
    const bool opened = content->Ok();
    const bool read = opened && readBody();
    LogRequest(endpoint, req, query, &parts);
    // The one part of the form is the file; its name travels in the query.
    if (!read || parts.size() != 1)
    {
        json answer = Answer(kBadRequest);
        if (pastAllowance)
            answer = WriteRefused(res, WriteResult::OverLimit);
        else if (!opened || !content->Ok())
            answer = WriteRefused(res, content->NoSpace() ? WriteResult::NoSpace : WriteResult::Failed);
        if (!read)
        {
            res.set_header("Connection", "close");
            GuardedHttpServer::CloseAfterAnswer();
        }
        res.set_content(Dump(answer), "application/json");
        return;
    }
    // A request that was right and could not be stored is the server's trouble (a full disk): never a bad one.
    auto result =
        content->Finish() ? WriteResult::Done : (content->NoSpace() ? WriteResult::NoSpace : WriteResult::Failed);
    if (result == WriteResult::Done)
        result = store.PutFile(access.idea->rowId, name, modification, revision, *content, Limits());
    res.set_content(Dump(result == WriteResult::Done ? Answer(kOk) : WriteRefused(res, result)), "application/json");
}

std::int64_t CloudServer::UploadAllowance(std::int64_t accountRowId, std::int64_t ideaRowId, const std::string& name)
{
    // A file that replaces one of its name frees that one's bytes.
    const auto replaced = store.FindFile(ideaRowId, name);
    const auto stored = store.StoredBy(accountRowId).Total() - (replaced ? replaced->size : 0);
    std::int64_t underWay = 0;
    {
        const std::lock_guard<std::mutex> lock(bodyMutex);
        if (const auto it = announcedUploads.find(accountRowId); it != announcedUploads.end())
            underWay = it->second;
    }
    return std::max<std::int64_t>(0, options.accountQuotaBytes - stored - underWay);
}

CloudServer::Access CloudServer::CheckUpload(const httplib::Request& req, const Query& query,
                                             std::int64_t& modification, int& revision)
{
    const std::string id = Param(query, "ideaId");
    const std::string name = Param(query, "fileName");
    auto access = CheckAccess(Param(query, "sessionKey"), nullptr);
    if (!access.refusal &&
        (!IsSafeFileName(name) || !ParseNumber(Param(query, "modificationTime"), modification) || modification < 0 ||
         modification > kLatestTimeMs || !ParseNumber(Param(query, "revision"), revision) || revision < 0))
        access.refusal = Answer(kBadRequest);
    if (!access.refusal)
        access = CheckAccess(Param(query, "sessionKey"), &id);
    if (access.refusal)
        return access;
    // A file is stored only under a name its idea lists (the client posts the idea before its files): no
    // account fills the disk with files that no idea names.
    const auto idea = store.FindIdea(access.account->rowId, id);
    TopMembers listed("Files");
    if (!idea || !listed.Parse(idea->ideaJson) ||
        std::find(listed.listed.begin(), listed.listed.end(), name) == listed.listed.end())
    {
        access.refusal = json{{"Result", kBadRequest}, {"Message", "the idea does not list this file"}};
        return access;
    }
    // A body longer than what the account may still store is refused before it is read.
    std::int64_t length = 0;
    if (req.has_header("Content-Length") && ParseNumber(req.get_header_value("Content-Length"), length) &&
        length - kFormBytes > UploadAllowance(access.account->rowId, access.idea->rowId, name))
    {
        access.refusal = QuotaExceeded(false);
        access.status = 507;
    }
    return access;
}

int CloudServer::ExpectContinue(const httplib::Request& req, httplib::Response& res)
{
    // "100 Continue" only once everything that can refuse the body without reading it has passed. A refusal
    // is answered at once (any status but 100 and 417 makes the library answer and skip the handler).
    if (CheckBodySize(req, res) == httplib::Server::HandlerResponse::Handled)
        return res.status;
    if (req.method == "POST" && req.path == "/api/Norvane/File")
    {
        std::int64_t modification = 0;
        int revision = 0;
        const auto access = CheckUpload(req, ParseQuery(req.target), modification, revision);
        if (access.refusal)
        {
            RefuseUnread(res, access.status, kBadRequest);
            res.set_content(Dump(*access.refusal), "application/json");
            return res.status;
        }
    }
    return 100;
}

json CloudServer::DeleteIdea(const httplib::Request&, const Query& query, httplib::Response& res)
{
    const std::string id = Param(query, "ideaId");
    const auto access = CheckAccess(Param(query, "sessionKey"), &id);
    if (access.refusal)
        return *access.refusal;
    // Success only once the idea is gone.
    const auto result = store.DeleteIdea(access.idea->rowId);
    return result == WriteResult::Done ? Answer(kOk) : WriteRefused(res, result);
}

json CloudServer::DeleteIdeas(const httplib::Request&, const Query& query, httplib::Response& res)
{
    const auto access = CheckAccess(Param(query, "sessionKey"), nullptr);
    if (access.refusal)
        return *access.refusal;
    // One idea at a time, each in a transaction of its own (a small one, which fits a full disk's reserve);
    // the first that cannot be deleted ends it, and the answer says so.
    for (const auto row : store.IdeaRowsOf(access.account->rowId, std::numeric_limits<std::int64_t>::min()))
        if (const auto result = store.DeleteIdea(row); result != WriteResult::Done)
            return WriteRefused(res, result);
    return Answer(kOk);
}

json CloudServer::ProductUpdates(const httplib::Request&, const Query& query, httplib::Response&)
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
        int status = 0;
        {
            const std::lock_guard<std::mutex> lock(testMutex);
            status = test.downloadStatus;
        }
        // Downloads follow delays and drops; forced results are for the JSON endpoints.
        int delay = 0;
        bool drop = false;
        {
            const std::lock_guard<std::mutex> lock(testMutex);
            if (auto it = test.delayMs.find(key); it != test.delayMs.end())
                delay = it->second;
            drop = test.drop.count(key) != 0;
        }
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (drop)
        {
            res.set_content_provider(64, "application/octet-stream",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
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
    std::shared_ptr<std::ifstream> in;
    std::optional<StoredFile> file;
    // A replacing upload may remove the content between the look-up and the open: look again once.
    for (int attempt = 0; attempt < 2 && access.idea && in == nullptr; ++attempt)
    {
        file = store.FindFile(access.idea->rowId, Param(query, "fileName"));
        if (!file)
            break;
        in = std::make_shared<std::ifstream>(store.ContentPath(*file), std::ios::binary);
        if (!*in)
            in.reset();
    }
    if (in == nullptr)
    {
        // No session, or an account not approved yet: 403 with its refusal; else the file is not there.
        const bool refused = !access.account || !access.account->approved;
        res.status = refused ? 403 : 404;
        res.set_content(Dump(refused ? *access.refusal : Answer(kNotFound)), "application/json");
        return;
    }
    auto slot = TakeLongAnswerSlot(*access.account, req);
    if (slot == nullptr)
    {
        res.set_content(Dump(Busy(res)), "application/json");
        return;
    }
    res.set_content_provider(size_t(file->size), "application/octet-stream",
                             [in, slot](size_t offset, size_t length, httplib::DataSink& sink)
                             {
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
    const json body = ParseBounded(req.body);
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
        auto readMap = [&body](const char* key, auto& target)
        {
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
        if (const auto it = body.find("forceStatus"); it != body.end() && it->is_object())
            for (const auto& [name, value] : it->items())
            {
                if (value.is_array() && value.size() == 2 && value[0].is_number_integer() &&
                    value[1].is_number_integer())
                    test.forcedStatus[name] = {value[0].get<int>(), value[1].get<int>()};
                else if (value.is_null())
                    test.forcedStatus.erase(name);
            }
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
