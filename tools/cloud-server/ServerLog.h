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
    escape sequence or invisible character a client chose reaches the log as such, and a line is at most
    kMaxLineBytes long. Each line is written with one call, so lines of several threads never mix. A log file
    that would grow past its bound is moved aside (to its name with ".1", replacing an earlier one) and begun
    anew; when that fails, a last line says so and no more are written. Thread-safe. */
class ServerLog
{
public:
    /** The longest line, its time and line break not counted; a longer one is cut. */
    static constexpr size_t kMaxLineBytes = 400;

    ServerLog() = default;
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    /** Appends to the file (made when missing); an empty path: standard error. maxBytes: the file's bound (0:
        none). False with a reason on failure. */
    bool Open(const std::string& path, std::int64_t maxBytes, std::string& error);

    /** One line. */
    void Write(const std::string& line);
    /** A line of a refusal that a flood repeats: written at most once per key (an address, an account) every
        few seconds, and a few times per kind over all keys, so that ever new addresses write no more than
        one; the next one written tells how many were left out meanwhile. */
    void WriteSome(const std::string& kind, const std::string& key, const std::string& line);
    /** The same, for a key that is a kind of its own. */
    void WriteSome(const std::string& key, const std::string& line) { WriteSome(key, key, line); }

    /** The text in double quotes, at most about maxBytes of it in all (then "..."): quotes and backslashes
        escaped, control, line-breaking, bidi and invisible characters as \u{XXXX}, bytes that are not UTF-8 as
        \xXX. */
    static std::string Quoted(const std::string& text, size_t maxBytes = 240);

private:
    struct Repeated
    {
        std::chrono::steady_clock::time_point written;
        std::int64_t left = 0; // lines left out since
    };
    struct Kind
    {
        std::chrono::steady_clock::time_point since; // the start of its interval
        int written = 0;                             // lines in it
        std::int64_t left = 0;                       // lines left out since its last line
    };

    /** Under fileMutex: moves a full file aside and opens a new one; false when that failed. */
    bool MoveAside();

    int fd = 2;
    bool ownsFd = false;
    std::string path;
    std::int64_t maxBytes = 0;
    std::int64_t size = 0; // of the file, as written
    bool stopped = false;  // the file reached its bound and could not be moved aside
    std::mutex fileMutex;
    std::mutex mutex; // the tables below
    std::map<std::string, Repeated> repeated;
    std::map<std::string, Kind> kinds;
    std::chrono::steady_clock::time_point pruned; // when repeated was last pruned
};

} // namespace nrserver
