#pragma once

#include <cstdint>
#include <string>

namespace nrserver
{

/** Device tokens: a right password earns the device a token signed with the server's own key, and a later
    log-on that brings it back is taken at once, past the slow-down that wrong passwords from elsewhere put on
    the account (see LogOnLimits). A token is no password: the log-on still checks the password.

    The key is a setting of the server kept in its data folder ("logon-token.key", 32 random bytes as hex,
    readable by the server's user only), made on the first start and kept across restarts; removing it
    makes every token issued so far worthless. A token names its account (lower-cased), the time it was
    issued and a random id, with an HMAC-SHA-256 over them; it is valid for a year. */
class LogOnTokens
{
public:
    static constexpr const char* kKeyFileName = "logon-token.key";
    static constexpr std::int64_t kLifetimeSeconds = 365 * 24 * 3600;

    /** Reads the key from the data folder, making it when there is none; false with a reason when it cannot
        be read or made, or the file holds no key. */
    bool Open(const std::string& dataFolder, std::string& error);

    /** A new token for the account, issued at the given time (seconds since 1970). */
    std::string Issue(const std::string& account, std::int64_t nowSeconds) const;
    /** The token's id when it is one this server signed for the account and has not expired; empty otherwise
        (also before Open). */
    std::string Verify(const std::string& token, const std::string& account, std::int64_t nowSeconds) const;

private:
    std::string Sign(const std::string& account, const std::string& issued, const std::string& id) const;

    std::string key; // raw bytes; empty until Open
};

} // namespace nrserver
