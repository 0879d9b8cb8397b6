/*
 * Makes and checks signed device tokens. Open loads the key from the data folder, or makes and
 * stores a fresh one, and must succeed before Issue or Verify give anything but an empty string.
 * Both rely on Sign, which computes the MAC over version, time, id and account; the token carries
 * the first three but not the account, so Verify has to be told which account to check it against.
 * Nothing is stored per token.
 */
#include "LogOnTokens.h"

#include <sodium.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nrserver
{

namespace
{

constexpr size_t kKeyBytes = crypto_auth_hmacsha256_KEYBYTES;
constexpr size_t kIdBytes = 16;
constexpr const char* kVersion = "1";
/** A token issued this far in the future still counts: the server's clock may have been set back a little. */
constexpr std::int64_t kClockSkewSeconds = 600;

std::string ToHex(const unsigned char* bytes, size_t size)
{
    // One byte more than the digits, for the NUL that sodium_bin2hex writes at the end; it is
    // dropped again, so 32 bytes give 64 characters.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

/** The bytes of a hex text of exactly size bytes; empty when it is not one. */
std::string FromHex(const std::string& hex, size_t size)
{
    if (hex.size() != size * 2)
        return {};
    std::string bytes(size, '\0');
    size_t length = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), size, hex.data(), hex.size(), nullptr, &length,
                       nullptr) != 0 ||
        length != size)
        return {};
    return bytes;
}

/** Writes the text to a new file readable by its owner only, then renames it over the target; the target
    is never seen half written. */
bool WritePrivateFile(const std::string& target, const std::string& text, std::string& error)
{
    const std::string partial = target + ".partial";
    // The mode given to open counts only for a file it creates, so fchmod sets it on a leftover
    // partial file too.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    bool ok = fd >= 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (size_t written = 0; ok && written < text.size();)
    {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += ok ? size_t(n) : 0;
    }
    // Flushed before the rename, so that after a crash the target does not name contents that
    // never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(partial.c_str(), target.c_str()) == 0;
    if (!ok)
    {
        error = "cannot write " + target + ": " + std::strerror(errno);
        ::unlink(partial.c_str());
    }
    return ok;
}

} // namespace

bool LogOnTokens::Open(const std::string& dataFolder, std::string& error)
{
    if (sodium_init() < 0)
    {
        error = "libsodium cannot start";
        return false;
    }
    const std::string path = dataFolder + "/" + kKeyFileName;
    std::ifstream in(path);
    if (in)
    {
        std::string hex;
        std::getline(in, hex);
        key = FromHex(hex, kKeyBytes);
        // A malformed file is an error, not a reason for a fresh key, which would void the tokens
        // signed so far.
        if (key.empty())
            error = path + " holds no log-on token key (64 hex digits); remove it to make a new one";
        return !key.empty();
    }
    unsigned char fresh[kKeyBytes];
    randombytes_buf(fresh, sizeof fresh);
    if (!WritePrivateFile(path, ToHex(fresh, sizeof fresh) + "\n", error))
        return false;
    key.assign(reinterpret_cast<const char*>(fresh), sizeof fresh);
    sodium_memzero(fresh, sizeof fresh);
    return true;
}

std::string LogOnTokens::Sign(const std::string& account, const std::string& issued, const std::string& id) const
{
    // The account comes last: the parts before it hold no line break, so the message can be split
    // in one way only.
    const std::string message = std::string(kVersion) + "\n" + issued + "\n" + id + "\n" + account;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    // The key is read as kKeyBytes bytes without a length, so callers first check that it is not
    // empty; Open stores a full key or none.
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           reinterpret_cast<const unsigned char*>(key.data()));
    return ToHex(mac, sizeof mac);
}

std::string LogOnTokens::Issue(const std::string& account, std::int64_t nowSeconds) const
{
    if (key.empty())
        return {};
    unsigned char raw[kIdBytes];
    randombytes_buf(raw, sizeof raw);
    const std::string id = ToHex(raw, sizeof raw);
    const std::string issued = std::to_string(nowSeconds);
    // With a ten-digit time this is 1+1+10+1+32+1+64 = 110 characters, within the 200 that Verify
    // accepts.
    return std::string(kVersion) + "." + issued + "." + id + "." + Sign(account, issued, id);
}

std::string LogOnTokens::Verify(const std::string& token, const std::string& account, std::int64_t nowSeconds) const
{
    if (key.empty() || token.size() > 200)
        return {};
    // "1.<issued>.<id>.<mac>"
    std::vector<std::string> parts;
    for (size_t start = 0;;)
    {
        const auto dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() != 4 || parts[0] != kVersion || parts[2].size() != kIdBytes * 2)
        return {};
    std::int64_t issued = 0;
    const auto& text = parts[1];
    // The whole part must be a number: "12x" stops early and is refused by the test of end.
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), issued);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() ||
        issued > nowSeconds + kClockSkewSeconds || nowSeconds - issued > kLifetimeSeconds)
        return {};
    // This also fixes the MAC at 64 characters, which the comparison below reads without looking
    // at its length.
    if (FromHex(parts[2], kIdBytes).empty() || FromHex(parts[3], crypto_auth_hmacsha256_BYTES).empty())
        return {};
    const std::string expected = Sign(account, text, parts[2]);
    // Compared in constant time, so the time taken does not tell how many leading digits were
    // right.
    if (sodium_memcmp(expected.data(), parts[3].data(), expected.size()) != 0)
        return {};
    return parts[2];
}

} // namespace nrserver
