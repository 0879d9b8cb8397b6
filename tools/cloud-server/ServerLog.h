#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace nrserver
{

/** The server's log for its operator: log-ons, refusals and limits, one line each, starting with the UTC time
    ("2025-01-31T12:00:00.123Z"). Names and other texts a client sent go through Quoted, so that no line break,
    escape sequence or invisible character a client chose reaches the log as such. Each line is written with one
    call, so lines of several threads never mix. Thread-safe. */
class ServerLog
{
public:
    ServerLog() = default;
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    /** Appends to the file (made when missing); an empty path: standard error. False with a reason on failure. */
    bool Open(const std::string& path, std::string& error);

    /** One line. */
    void Write(const std::string& line);
    /** A line of an event that a flood repeats (a refusal of one address): written at most once per key every
        few seconds, the next one telling how many were left out meanwhile. */
    void WriteSome(const std::string& key, const std::string& line);

    /** The text in double quotes: at most maxBytes of it (then "..."), quotes and backslashes escaped, control,
        line-breaking, bidi and invisible characters as \u{XXXX}, bytes that are not UTF-8 as \xXX. */
    static std::string Quoted(const std::string& text, size_t maxBytes = 200);

private:
    struct Repeated
    {
        std::chrono::steady_clock::time_point written;
        std::int64_t left = 0; // lines left out since
    };

    int fd = 2;
    bool ownsFd = false;
    std::mutex mutex;
    std::map<std::string, Repeated> repeated;
    std::chrono::steady_clock::time_point pruned; // when repeated was last pruned
};

} // namespace nrserver
