#include "ServerLog.h"

#include "CloudServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace nrserver
{

namespace
{
/** A repeated event is written once per key in this time. */
constexpr auto kRepeatInterval = std::chrono::seconds(10);
/** Keys whose interval is over are dropped when the table reaches this size, at most once per interval (a flood
    from ever new addresses would otherwise have every line look through the whole table). */
constexpr size_t kRepeatedPruneAt = 10000;
/** Lines of one kind written per interval, over all keys: a flood from ever new addresses writes no more. */
constexpr int kLinesPerKind = 3;

std::string Now()
{
    const auto now = std::chrono::system_clock::now();
    const auto time = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms));
    return text;
}

/** The length of the UTF-8 sequence at i and its code point; 0 when the bytes there are not one. */
size_t Utf8At(const std::string& text, size_t i, char32_t& code)
{
    const size_t n = text.size() - i;
    const size_t length = std::min<size_t>(n, 4);
    for (size_t k = 1; k <= length; ++k)
        if (CloudServer::IsUtf8(text.substr(i, k)))
        {
            const auto* b = reinterpret_cast<const unsigned char*>(text.data() + i);
            code = k == 1 ? b[0] : k == 2 ? (b[0] & 0x1f) : k == 3 ? (b[0] & 0x0f) : (b[0] & 0x07);
            for (size_t j = 1; j < k; ++j)
                code = (code << 6) | (b[j] & 0x3f);
            return k;
        }
    return 0;
}
} // namespace

ServerLog::~ServerLog()
{
    if (ownsFd)
        ::close(fd);
}

bool ServerLog::Open(const std::string& logPath, std::int64_t bound, std::string& error)
{
    if (logPath.empty())
        return true;
    const int opened = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (opened < 0)
    {
        error = "cannot open the log " + logPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat status
    {
    };
    fd = opened;
    ownsFd = true;
    path = logPath;
    maxBytes = std::max<std::int64_t>(0, bound);
    size = ::fstat(fd, &status) == 0 ? std::int64_t(status.st_size) : 0;
    return true;
}

bool ServerLog::MoveAside()
{
    const std::string aside = path + ".1";
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return false;
    const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (opened < 0)
        return false;
    ::close(fd);
    fd = opened;
    size = 0;
    return true;
}

void ServerLog::Write(const std::string& line)
{
    std::string text = line;
    if (text.size() > kMaxLineBytes)
    {
        // Cut before a character's first byte, so the line stays UTF-8.
        size_t cut = kMaxLineBytes - 3;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
            --cut;
        text = text.substr(0, cut) + "...";
    }
    std::string whole = Now() + " " + text + "\n";
    const std::lock_guard<std::mutex> lock(fileMutex);
    if (stopped)
        return;
    if (ownsFd && maxBytes > 0 && size + std::int64_t(whole.size()) > maxBytes && !MoveAside())
    {
        // The bound is kept: the last line says why no more follow.
        stopped = true;
        whole = Now() + " the log reached its bound of " + std::to_string(maxBytes) +
                " bytes and could not be moved aside (" + std::strerror(errno) + "): no more lines are written\n";
    }
    // O_APPEND and one write: a line is never interleaved with another thread's.
    const auto written = ::write(fd, whole.data(), whole.size());
    size += written > 0 ? std::int64_t(written) : 0;
}

void ServerLog::WriteSome(const std::string& kind, const std::string& key, const std::string& line)
{
    const auto now = std::chrono::steady_clock::now();
    std::int64_t left = 0, kindLeft = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (repeated.size() >= kRepeatedPruneAt && now - pruned >= kRepeatInterval)
        {
            pruned = now;
            for (auto it = repeated.begin(); it != repeated.end();)
                it = now - it->second.written >= kRepeatInterval ? repeated.erase(it) : std::next(it);
        }
        const auto [entry, added] = repeated.try_emplace(kind + "\n" + key, Repeated{now - kRepeatInterval, 0});
        if (!added && now - entry->second.written < kRepeatInterval)
        {
            ++entry->second.left;
            return;
        }
        // Kinds are few (the server names them), so their table needs no pruning.
        auto& counted = kinds[kind];
        if (now - counted.since >= kRepeatInterval)
        {
            counted.since = now;
            counted.written = 0;
        }
        if (counted.written >= kLinesPerKind)
        {
            ++counted.left;
            if (added)
                repeated.erase(entry);
            return;
        }
        ++counted.written;
        kindLeft = std::exchange(counted.left, 0);
        left = std::exchange(entry->second.left, 0);
        entry->second.written = now;
    }
    std::string counts;
    if (left > 0)
        counts = std::to_string(left) + " more like it";
    if (kindLeft > 0)
        counts += (counts.empty() ? "" : " and ") + std::to_string(kindLeft) + " more of its kind";
    Write(counts.empty() ? line : line + " (" + counts + " left out before)");
}

std::string ServerLog::Quoted(const std::string& text, size_t maxBytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();)
    {
        // Stops where the longest piece one character becomes ("\u{10FFFF}") might not fit within the bound.
        if (out.size() + 10 > maxBytes)
        {
            out += "...";
            break;
        }
        char32_t code = 0;
        const size_t length = Utf8At(text, i, code);
        if (length == 0)
        {
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
            ++i;
            continue;
        }
        if (code == '"' || code == '\\')
        {
            out += '\\';
            out += char(code);
        }
        else if (CloudServer::IsUnsafeInName(code))
        {
            char escaped[16];
            std::snprintf(escaped, sizeof(escaped), "\\u{%04X}", unsigned(code));
            out += escaped;
        }
        else
            out.append(text, i, length);
        i += length;
    }
    return out + "\"";
}

} // namespace nrserver
