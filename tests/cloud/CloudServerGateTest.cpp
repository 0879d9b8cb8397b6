#include "CloudServerSocket.h"
#include "CloudTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The sync server's gate: log-on floods cannot take the password hashing from a user, busy answers count,
// account creations are bounded, accounts not approved store and read nothing, bodies on methods that take none
// are refused, idle connections cannot exhaust the descriptors, names are plain and the operator gets a log.

namespace nr::test
{

namespace
{

juce::var AnswerJson(const std::string& answer)
{
    return juce::JSON::parse(juce::String::fromUTF8(CloudServerSocket::Body(answer).c_str()));
}

int ResultOf(const std::string& answer)
{
    return int(AnswerJson(answer).getProperty("Result", -1));
}

double NowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

std::string Load()
{
    return juce::File("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf(" ", false, false).toStdString();
}

/** A JSON object text from name-value pairs of UTF-8 strings, escaped as JSON asks. */
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string text = "{";
    for (const auto& [name, value] : members)
        text += (text.size() > 1 ? "," : "") +
                juce::JSON::toString(juce::String::fromUTF8(name.c_str())).toStdString() + ":" +
                juce::JSON::toString(juce::String::fromUTF8(value.c_str())).toStdString();
    return text + "}";
}

std::string Post(int port, const std::string& path, const std::string& body, const std::string& from = {},
                 int timeoutMs = 10000)
{
    return CloudServerSocket::Exchange(
        port, CloudServerSocket::Request("POST", path, body, "Content-Type: application/json\r\n"), timeoutMs, from);
}

std::string LogOnFrom(int port, const std::string& from, const std::string& user, const std::string& password,
                      const std::string& token = {})
{
    std::vector<std::pair<std::string, std::string>> members{{"User", user}, {"Password", password}};
    if (!token.empty())
        members.emplace_back("DeviceToken", token);
    return Post(port, "/api/Logon", JsonObject(members), from);
}

/** The post of kIdeaId; files: its "Files" list's entries (a file is stored only under a name its idea lists). */
std::string IdeaPost(const std::string& key, const std::string& extra = {}, const std::string& files = {})
{
    const std::string idea =
        "{\"UUID\":\"" + std::string(kIdeaId) + "\",\"Revision\":1,\"Files\":[" + files + "]" + extra + "}";
    return JsonObject({{"ApiSessionKey", key}, {"Idea", idea}});
}

} // namespace

TEST(CloudServerGateTest, ALogOnFloodFromFewAddressesLeavesTheRightPasswordAndADeviceTokenTheirHashes)
{
    // The per-address limits are lifted (see CloudTestServer): this is about the password hashing alone. A flood
    // from many addresses is measured by hand (a release build, the default limits).
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const int port = server.Port();
    const auto first = LogOnFrom(port, "127.0.0.2", "alice", "alice-pw-1");
    ASSERT_EQ(ResultOf(first), 0) << first.substr(0, 300);
    std::string token = AnswerJson(first)["DeviceToken"].toString().toStdString();

    // Sixteen clients from four addresses send wrong passwords for made-up names as fast as answers come (a busy
    // answer pauses 10 ms).
    constexpr int kThreads = 16;
    std::atomic<bool> stop{false};
    std::atomic<int> checked{0}, busy{0}, other{0};
    std::vector<std::atomic<int>> answered(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                const std::string from = "127.21.0." + std::to_string(1 + t % 4);
                for (int i = 0; !stop; ++i)
                {
                    const auto answer =
                        LogOnFrom(port, from, "flood" + std::to_string(t) + "x" + std::to_string(i), "guess");
                    const int status = CloudServerSocket::Status(answer);
                    ++answered[size_t(t)];
                    if (status == 200)
                        ++checked;
                    else if (status == 503)
                    {
                        ++busy;
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    else if (!stop)
                        ++other;
                }
            });
    // Under way: every flooding client has had an answer, and some were "busy".
    const auto underWay = [&]
    { return busy > 0 && std::all_of(answered.begin(), answered.end(), [](const auto& n) { return n >= 1; }); };
    for (const double start = NowMs(); !underWay() && NowMs() - start < 20000;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(underWay()) << "the flood did not fill the password hashing";

    // Meanwhile the right password from addresses never seen, and the device with its token from its earlier
    // address, once each at a time.
    constexpr int kTries = 2;
    int taken = 0, tokenTaken = 0;
    double slowest = 0;
    std::thread device(
        [&]
        {
            for (int i = 0; i < kTries; ++i)
            {
                const auto answer = LogOnFrom(port, "127.0.0.2", "alice", "alice-pw-1", token);
                if (ResultOf(answer) == 0)
                {
                    ++tokenTaken;
                    token = AnswerJson(answer)["DeviceToken"].toString().toStdString();
                }
            }
        });
    for (int i = 0; i < kTries; ++i)
    {
        const double start = NowMs();
        const auto answer = LogOnFrom(port, "127.22.0." + std::to_string(i + 1), "alice", "alice-pw-1");
        slowest = std::max(slowest, NowMs() - start);
        taken += ResultOf(answer) == 0 ? 1 : 0;
#if !defined(__SANITIZE_THREAD__)
        EXPECT_EQ(ResultOf(answer), 0) << "after " << NowMs() - start << " ms: " << answer.substr(0, 300);
#endif
    }
    device.join();
    // The flood's clients still waiting for an answer end with the server.
    stop = true;
    server.Kill();
    for (auto& thread : threads)
        thread.join();
    std::cout << "[ figures  ] flood of 16 clients from 4 addresses: " << checked << " checked, " << busy
              << " busy; the right password " << taken << " of " << kTries << " (slowest " << slowest
              << " ms), with the device token " << tokenTaken << " of " << kTries << "; load " << Load() << "\n";
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's build looks for races here: on a loaded machine its hashes take many seconds, longer than
    // the clients here wait.
    EXPECT_EQ(tokenTaken, kTries);
    EXPECT_EQ(other.load(), 0);
#endif
}

TEST(CloudServerGateTest, AnAccountsOwnLogOnFloodWithItsTokensLeavesAnotherAccountsTokenAndPasswordTheirHashes)
{
    // The per-address limits are lifted (see CloudTestServer): this is about the hashing alone.
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const int port = server.Port();
    double start = NowMs();
    const auto first = LogOnFrom(port, "127.0.0.2", "alice", "alice-pw-1");
    const double aloneMs = NowMs() - start;
    ASSERT_EQ(ResultOf(first), 0) << first.substr(0, 300);
    std::string token = AnswerJson(first)["DeviceToken"].toString().toStdString();

    // A stranger's own account, made through the API: not approved, it logs on and gets device tokens.
    const auto made =
        Post(port, "/api/Create-Account",
             JsonObject({{"UserName", "mallory"}, {"Password", "mallory-pw"}, {"Email", "m@b.c"}}), "127.23.0.1");
    ASSERT_EQ(int(AnswerJson(made)["AccountCreationStatus"]), 0) << made.substr(0, 300);
    const auto own = LogOnFrom(port, "127.23.0.1", "mallory", "mallory-pw");
    ASSERT_EQ(ResultOf(own), 0) << own.substr(0, 300);
    const std::string firstOwnToken = AnswerJson(own)["DeviceToken"].toString().toStdString();
    // Sixteen clients from addresses of their own log on to it with its right password, each bringing the
    // token of its last answer, again as soon as answered.
    constexpr int kThreads = 16;
    std::atomic<bool> stop{false};
    std::atomic<int> floodIn{0}, floodBusy{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                const std::string from = "127.23." + std::to_string(t + 1) + ".2";
                std::string ownToken = firstOwnToken;
                while (!stop)
                {
                    const auto answer = LogOnFrom(port, from, "mallory", "mallory-pw", ownToken);
                    if (ResultOf(answer) == 0)
                    {
                        ownToken = AnswerJson(answer)["DeviceToken"].toString().toStdString();
                        ++floodIn;
                    }
                    else if (CloudServerSocket::Status(answer) == 503)
                        ++floodBusy;
                }
            });
    // Under way: a few of its clients have tokens of their own, and some were told "busy".
    for (start = NowMs(); (floodIn < 4 || floodBusy == 0) && NowMs() - start < 20000;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(floodIn.load(), 4) << "the flood did not get going";

    // Meanwhile alice logs on four times with her device's token, and four times with her password from
    // addresses never seen, one after the other.
    constexpr int kTries = 4;
    int tokenIn = 0, passwordIn = 0;
    double slowest = 0;
    for (int i = 0; i < kTries; ++i)
    {
        start = NowMs();
        const auto withItsToken = LogOnFrom(port, "127.0.0.2", "alice", "alice-pw-1", token);
        const double tokenMs = NowMs() - start;
        if (ResultOf(withItsToken) == 0)
        {
            ++tokenIn;
            token = AnswerJson(withItsToken)["DeviceToken"].toString().toStdString();
        }
        start = NowMs();
        const auto withPassword = LogOnFrom(port, "127.24.0." + std::to_string(i + 1), "alice", "alice-pw-1");
        const double passwordMs = NowMs() - start;
        passwordIn += ResultOf(withPassword) == 0 ? 1 : 0;
        slowest = std::max({slowest, tokenMs, passwordMs});
#if !defined(__SANITIZE_THREAD__)
        EXPECT_EQ(ResultOf(withItsToken), 0) << "after " << tokenMs << " ms: " << withItsToken.substr(0, 300);
        EXPECT_EQ(ResultOf(withPassword), 0) << "after " << passwordMs << " ms: " << withPassword.substr(0, 300);
#endif
    }
    stop = true;
    server.Kill(); // the flood's clients still waiting for an answer end with the server
    for (auto& thread : threads)
        thread.join();
    std::cout << "[ figures  ] an account's own flood of 16 clients with its tokens: " << floodIn << " in, "
              << floodBusy << " busy; alice with her token " << tokenIn << " of " << kTries
              << ", with her password from a new address " << passwordIn << " of " << kTries << ", slowest " << slowest
              << " ms (alone " << aloneMs << " ms); load " << Load() << "\n";
#if !defined(__SANITIZE_THREAD__)
    // Within a few seconds: her turn comes once a running hash is through, then her own.
    EXPECT_LT(slowest, 3000.0 + 2 * aloneMs);
#endif
}

TEST(CloudServerGateTest, BusyAnswersCountAgainstTheFloodingAddressesAndNoOneElse)
{
    // Two wrong passwords per account and address, ten in all per address, within a minute. Sixteen clients
    // from four addresses flood until they are refused (five seconds at most): with wrong passwords for a name
    // each, or logging on to a stranger's own account with its right password, each bringing the device token
    // of its last answer (the token of an earlier log-on at first).
    struct Case
    {
        const char* what;
        bool ownAccount;
    };
    for (const auto& c : {Case{"wrong passwords", false}, Case{"the flood's own account with its tokens", true}})
    {
        SCOPED_TRACE(c.what);
        CloudTestServer server({"--logon-attempts", "2", "--attempt-window", "60"});
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
        ASSERT_TRUE(server.AddUser("mallory", "mallory-pw"));
        const int port = server.Port();
        const std::string firstOwnToken =
            AnswerJson(LogOnFrom(port, "127.39.0.1", "mallory", "mallory-pw"))["DeviceToken"].toString().toStdString();
        ASSERT_FALSE(firstOwnToken.empty());
        constexpr int kAddresses = 4;
        constexpr int kThreads = 16;
        std::mutex mutex;
        std::map<std::string, int> answeredBeforeRefusal; // wrong and busy answers
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t]
                {
                    const std::string from = "127.40.0." + std::to_string(1 + t % kAddresses);
                    std::string token = firstOwnToken;
                    for (const double start = NowMs(); NowMs() - start < 5000;)
                    {
                        const auto answer = c.ownAccount ? LogOnFrom(port, from, "mallory", "mallory-pw", token)
                                                         : LogOnFrom(port, from, "flood" + std::to_string(t), "guess");
                        if (CloudServerSocket::Status(answer) == 429)
                        {
                            ++refused;
                            return;
                        }
                        if (ResultOf(answer) == 0) // a right password counts nowhere
                        {
                            token = AnswerJson(answer)["DeviceToken"].toString().toStdString();
                            continue;
                        }
                        const std::lock_guard<std::mutex> lock(mutex);
                        ++answeredBeforeRefusal[from];
                    }
                });
        for (auto& thread : threads)
            thread.join();
        // Each address had its ten answers (wrong or busy), and a few more that were under way at once (the
        // account's own clients that its share of the hashing serves without a busy answer may go on).
        if (!c.ownAccount)
            EXPECT_EQ(refused.load(), kThreads);
        for (const auto& [address, answered] : answeredBeforeRefusal)
        {
            SCOPED_TRACE(address);
            EXPECT_LE(answered, 10 + 4);
        }
        // Another address is not touched by it.
        EXPECT_EQ(ResultOf(LogOnFrom(port, "127.41.0.1", "alice", "alice-pw-1")), 0);
    }
}

TEST(CloudServerGateTest, AccountCreationsAreBoundedInAllAndTheirNamesArePlain)
{
    CloudTestServer server({"--approve-new-accounts", "--account-creations", "3", "--attempt-window", "60"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const int port = server.Port();
    const auto create = [&](const std::string& name, const std::string& from)
    {
        return Post(port, "/api/Create-Account",
                    JsonObject({{"UserName", name}, {"Password", "a-password"}, {"Email", "a@b.c"}}), from);
    };
    // Names that would not show as one plain name are refused as the account screen knows ("invalid"), and
    // count toward no limit.
    const std::pair<const char*, std::string> names[] = {
        {"a control character", "ctl\x01name"},   {"a line break", "line\nbreak"},
        {"an escape sequence", "esc\x1b[31mred"}, {"a zero-width space: a second alice on screen", "alice\u200b"},
        {"a bidi override", "bidi\u202egnp"},     {"a tag character", "tag\U000E0041"},
        {"a C1 control", "next\u0085line"},       {"more than 200 bytes", std::string(201, 'a')},
        {"a noncharacter", "non\uffffchar"},
    };
    for (const auto& [what, name] : names)
    {
        SCOPED_TRACE(what);
        const auto answer = create(name, "127.50.0.1");
        EXPECT_EQ(ResultOf(answer), 0) << answer.substr(0, 200);
        EXPECT_EQ(int(AnswerJson(answer)["AccountCreationStatus"]), 1) << answer.substr(0, 200);
    }
    EXPECT_EQ(int(AnswerJson(create("zoë", "127.50.0.1"))["AccountCreationStatus"]), 0);

    // Eight clients from addresses of their own create accounts at once while alice logs on: two more accounts
    // are made (three within the window in all), the others are refused (too many, or busy meanwhile) with a
    // time to come back, and alice gets in.
    std::atomic<int> made{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                const auto answer = create("new" + std::to_string(t), "127.51.0." + std::to_string(t + 1));
                const int status = CloudServerSocket::Status(answer);
                if ((status == 429 || status == 503) &&
                    std::atoi(CloudServerSocket::Header(answer, "Retry-After").c_str()) >= 1)
                    ++refused;
                else if (int(AnswerJson(answer)["AccountCreationStatus"]) == 0)
                    ++made;
                else
                    ++other;
            });
    const auto logOn = LogOnFrom(port, "127.52.0.1", "alice", "alice-pw-1");
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ResultOf(logOn), 0) << logOn.substr(0, 200);
    EXPECT_EQ(made.load(), 2);
    EXPECT_EQ(refused.load(), 6);
    EXPECT_EQ(other.load(), 0);
}

TEST(CloudServerGateTest, SignUpStaysOpenForNewcomersWhileTwoAddressesCreateAccountsAndTakenNames)
{
    // The default bounds: ten creations per address and per name, twenty accounts in all, in five minutes.
    CloudTestServer server({"--logon-attempts", "10"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("taken", "taken-pw"));
    const int port = server.Port();
    const auto create = [&](const std::string& name, const std::string& from)
    {
        return Post(port, "/api/Create-Account",
                    JsonObject({{"UserName", name}, {"Password", "a-password"}, {"Email", "a@b.c"}}), from);
    };
    // Two addresses send ten creations each: five for a name that is taken, then five new names.
    int made = 0, takenAnswers = 0, refused = 0, other = 0;
    for (int a = 1; a <= 2; ++a)
        for (int i = 0; i < 10; ++i)
        {
            const bool taken = i < 5;
            const auto answer = create(taken ? "taken" : "flood" + std::to_string(a) + "x" + std::to_string(i),
                                       "127.53.0." + std::to_string(a));
            const int status = CloudServerSocket::Status(answer);
            const int creation = int(AnswerJson(answer).getProperty("AccountCreationStatus", -1));
            if (status == 429 && std::atoi(CloudServerSocket::Header(answer, "Retry-After").c_str()) >= 1)
                ++refused;
            else if (status == 200 && creation == (taken ? 1 : 0))
                ++(taken ? takenAnswers : made);
            else
                ++other;
        }
    // Newcomers from addresses of their own still sign up.
    int newcomers = 0;
    std::string lastAnswer;
    for (int i = 1; i <= 3; ++i)
    {
        lastAnswer = create("newcomer" + std::to_string(i), "127.54.0." + std::to_string(i));
        newcomers += int(AnswerJson(lastAnswer).getProperty("AccountCreationStatus", -1)) == 0 ? 1 : 0;
    }
    std::cout << "[ figures  ] 2 addresses x 10 creations (5 taken names each): " << made << " made, " << takenAnswers
              << " told the name is taken, " << refused << " refused; newcomers " << newcomers << " of 3 ("
              << CloudServerSocket::Status(lastAnswer) << ", Retry-After "
              << CloudServerSocket::Header(lastAnswer, "Retry-After") << ")\n";
    EXPECT_EQ(newcomers, 3) << lastAnswer.substr(0, 300);
    // A taken name is told so every time (it made nothing, so it is not refused for the accounts made).
    EXPECT_EQ(takenAnswers, 10);
    EXPECT_EQ(other, 0);
}

TEST(CloudServerGateTest, RightLogOnsWithoutEndKeepOnlyAnAccountsNewestSessionsAndALogOfBoundedSize)
{
    // Each right log-on stores a session and writes a line; the log file here is bounded at 1 KiB.
    const auto logFile = juce::File::createTempFile(".log");
    const auto movedAside = juce::File(logFile.getFullPathName() + ".1");
    CloudTestServer server({"--log", logFile.getFullPathName(), "--log-max-mb", "0.0009765625"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const int port = server.Port();
    constexpr int kLogOns = 30;
    std::vector<std::string> keys;
    for (int i = 0; i < kLogOns; ++i)
    {
        const auto answer = LogOnFrom(port, "127.71.0.1", "alice", "alice-pw-1");
        ASSERT_EQ(ResultOf(answer), 0) << answer.substr(0, 300);
        keys.push_back(AnswerJson(answer)["ApiSessionKey"].toString().toStdString());
    }
    std::string live;
    for (const auto& key : keys)
    {
        const auto status = CloudServerSocket::Exchange(
            port, CloudServerSocket::Request("GET", "/api/Norvane/Status?sessionKey=" + key));
        live += ResultOf(status) == 0 ? "+" : "-";
    }
    const auto logText = logFile.loadFileAsString().toStdString();
    const auto asideText = movedAside.loadFileAsString().toStdString();
    logFile.deleteFile();
    movedAside.deleteFile();
    std::cout << "[ figures  ] " << kLogOns << " log-ons: sessions left (oldest first) " << live << "; log "
              << logText.size() << " bytes, moved aside " << asideText.size() << " bytes\n";
    // The oldest sessions ended, the newest are all there: enough for a user's several devices.
    EXPECT_EQ(live.front(), '-') << live;
    EXPECT_EQ(live.find_last_of('-'), live.find_first_of('+') - 1) << live;
    EXPECT_GE(std::count(live.begin(), live.end(), '+'), 8) << live;
    // The log was moved aside at its bound, and the newest line is in the file begun anew.
    EXPECT_LE(logText.size(), 1024u);
    EXPECT_LE(asideText.size(), 1024u);
    EXPECT_FALSE(asideText.empty());
    EXPECT_NE(logText.find("logon user \"alice\" from 127.71.0.1\n"), std::string::npos) << logText;
}

TEST(CloudServerGateTest, RefusalsFromEverNewAddressesWriteAFewShortLogLinesASecond)
{
    // Each request comes from an address of its own: account creations with names that are not plain (the
    // longest such name, each byte a control character), and log-ons with wrong passwords for names of their
    // own. The log is read while the flood goes on.
    struct Case
    {
        const char* what;
        const char* path;
        std::string (*body)(int);
    };
    const Case cases[] = {
        {"account creations with names that are not plain", "/api/Create-Account",
         [](int i)
         {
             return JsonObject(
                 {{"UserName", std::string(190, '\x01') + std::to_string(i)}, {"Password", "pw"}, {"Email", "a@b.c"}});
         }},
        {"wrong log-ons", "/api/Logon",
         [](int i) {
             return JsonObject({{"User", "nobody" + std::to_string(i)}, {"Password", "guess"}});
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto logFile = juce::File::createTempFile(".log");
        CloudTestServer server({"--log", logFile.getFullPathName()});
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        const int port = server.Port();
        const auto before = logFile.getSize();
        constexpr int kThreads = 8;
        std::atomic<int> sent{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t]
                {
                    for (int i = 0; !stop; ++i)
                    {
                        const int n = sent++;
                        Post(port, c.path, c.body(n),
                             "127." + std::to_string(100 + t) + "." + std::to_string(i / 250 % 250) + "." +
                                 std::to_string(i % 250 + 1));
                    }
                });
        // At least 3 s, and on until the flood has sent enough to show a rate: a loaded machine hashes slowly.
        const double start = NowMs();
        while (NowMs() - start < 3000 || (sent < 150 && NowMs() - start < 30000))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto grown = logFile.getSize() - before;
        const double seconds = (NowMs() - start) / 1000;
        stop = true;
        for (auto& thread : threads)
            thread.join();
        juce::StringArray lines;
        lines.addLines(logFile.loadFileAsString());
        logFile.deleteFile();
        size_t longest = 0;
        for (const auto& line : lines)
            longest = std::max(longest, line.getNumBytesAsUTF8());
        std::cout << "[ figures  ] " << c.what << ", each from a new address: " << sent << " requests in " << seconds
                  << " s, the log grew " << double(grown) / seconds << " bytes/s; longest line " << longest
                  << " bytes\n";
        ASSERT_GT(sent.load(), 100) << "the flood did not get going";
        // A few lines of each kind, whatever the number of addresses; none longer than a screen line or two.
        EXPECT_LT(double(grown) / seconds, 1000.0);
        EXPECT_LE(longest, 512u);
    }
}

TEST(CloudServerGateTest, AnAccountNotApprovedLogsOnToLearnItsStatusAndStoresAndReadsNothing)
{
    CloudTestServer server; // accounts made through the API start unapproved
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    const int port = server.Port();
    ASSERT_EQ(int(AnswerJson(Post(port, "/api/Create-Account",
                                  JsonObject({{"UserName", "newbie"},
                                              {"Password", "newbie-pw"},
                                              {"Email", "n@b.c"}})))["AccountCreationStatus"]),
              0);
    // The log-on is answered as the program needs it to ask for the status.
    const auto logOn = LogOnFrom(port, "127.0.0.1", "newbie", "newbie-pw");
    ASSERT_EQ(ResultOf(logOn), 0) << logOn.substr(0, 300);
    const std::string key = AnswerJson(logOn)["ApiSessionKey"].toString().toStdString();
    EXPECT_FALSE(key.empty());
    EXPECT_TRUE(AnswerJson(logOn)["UserId"].toString().isNotEmpty());
    const auto get = [&](const std::string& path)
    { return CloudServerSocket::Exchange(port, CloudServerSocket::Request("GET", path)); };
    const auto status = get("/api/Norvane/Status?sessionKey=" + key);
    EXPECT_EQ(ResultOf(status), 0);
    EXPECT_FALSE(bool(AnswerJson(status)["IsAccountApproved"]));

    const std::string idea = "&ideaId=" + std::string(kIdeaId);
    const std::string upload =
        "/api/Norvane/File?sessionKey=" + key + idea + "&fileName=a.flac&modificationTime=1&revision=1";
    struct Case
    {
        const char* what;
        std::string request;
    };
    const Case cases[] = {
        {"an idea post", CloudServerSocket::Request("POST", "/api/Norvane/Idea", IdeaPost(key))},
        {"a large idea post",
         CloudServerSocket::Request("POST", "/api/Norvane/Idea",
                                    IdeaPost(key, ",\"Pad\":\"" + std::string(70000, 'x') + "\""))},
        {"a file upload", CloudServerSocket::Upload(upload, "a.flac", std::string(1000, 'A'))},
        {"the idea list", CloudServerSocket::Request("GET", "/api/Norvane/Ideas?sessionKey=" + key)},
        {"one idea", CloudServerSocket::Request("GET", "/api/Norvane/Idea?sessionKey=" + key + idea)},
        {"the idea ids", CloudServerSocket::Request("GET", "/api/Norvane/IdeaId?sessionKey=" + key)},
        {"a download",
         CloudServerSocket::Request("GET", "/api/Norvane/FileData?sessionKey=" + key + idea + "&fileName=a.flac")},
        {"deleting the ideas", CloudServerSocket::Request("DELETE", "/api/Norvane/Ideas?sessionKey=" + key)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto answer = CloudServerSocket::Exchange(port, c.request);
        EXPECT_EQ(ResultOf(answer), 1) << answer.substr(0, 300);
        EXPECT_EQ(AnswerJson(answer)["Message"].toString(), "not approved") << answer.substr(0, 300);
    }
    // Approved, the same session stores and reads.
    ASSERT_TRUE(server.Approve("newbie"));
    EXPECT_EQ(ResultOf(CloudServerSocket::Exchange(port, cases[0].request)), 0);
    const auto ids = get("/api/Norvane/IdeaId?sessionKey=" + key);
    EXPECT_EQ(AnswerJson(ids)["IdeaIdCollection"][0].toString(), kIdeaId) << ids.substr(0, 300);
}

TEST(CloudServerGateTest, AnIdeaPostOverTheAccountsLargeBodySlotsIsAnsweredBusyWith503)
{
    CloudTestServer server({"--account-uploads", "1"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const int port = server.Port();
    const std::string key =
        AnswerJson(LogOnFrom(port, "127.0.0.1", "alice", "alice-pw-1"))["ApiSessionKey"].toString().toStdString();
    ASSERT_EQ(ResultOf(Post(port, "/api/Norvane/Idea", IdeaPost(key, {}, "\"a.flac\""))), 0);
    // An upload whose body is under way holds the account's one slot.
    CloudServerSocket holder(port);
    ASSERT_TRUE(holder.Send("POST /api/Norvane/File?sessionKey=" + key + "&ideaId=" + kIdeaId +
                            "&fileName=a.flac&modificationTime=1&revision=1 HTTP/1.1\r\nHost: x\r\n"
                            "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n--b\r\n"
                            "Content-Disposition: form-data; name=\"\"; filename=\"a.flac\"\r\n\r\nsome"));
    // An idea post past 64 KiB (its notes, say) is "busy" once the upload's handler has the slot; until then
    // it may be taken.
    const auto large = IdeaPost(key, ",\"Pad\":\"" + std::string(70000, 'x') + "\"", "\"a.flac\"");
    std::string answer;
    for (const double start = NowMs(); NowMs() - start < 10000;)
    {
        answer = Post(port, "/api/Norvane/Idea", large);
        if (ResultOf(answer) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(CloudServerSocket::Status(answer), 503) << answer.substr(0, 300);
    EXPECT_EQ(CloudServerSocket::Header(answer, "Retry-After"), "2");
    EXPECT_EQ(AnswerJson(answer)["Message"].toString(), "busy");
}

TEST(CloudServerGateTest, ManyIdleConnectionsAtALowOpenFilesLimitKeepNoNewClientWaiting)
{
    // 256 descriptors and 8 workers: the server keeps 160 of them for its store and workers, and serves at most
    // 96 connections.
    CloudTestServer server({"--workers", "8"}, {}, {"prlimit", "--nofile=256:256", "--"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const int port = server.Port();
    // 300 silent connections from six addresses (50 each: below the per-address bound), more than the
    // descriptors left.
    std::vector<std::unique_ptr<CloudServerSocket>> idle;
    for (int i = 0; i < 300; ++i)
        idle.push_back(std::make_unique<CloudServerSocket>(port, "127.60.0." + std::to_string(1 + i % 6)));
    // A new client is served at once, its log-on finds the descriptors its store needs, and over and over.
    double slowest = 0;
    for (int i = 0; i < 5; ++i)
    {
        const std::string from = "127.61.0." + std::to_string(i + 1);
        double start = NowMs();
        const auto countries =
            CloudServerSocket::Exchange(port, CloudServerSocket::Request("GET", "/api/Countries"), 5000, from);
        slowest = std::max(slowest, NowMs() - start);
        EXPECT_NE(CloudServerSocket::Body(countries).find("Iceland"), std::string::npos) << countries.substr(0, 200);
        const auto logOn = LogOnFrom(port, from, "alice", "alice-pw-1");
        EXPECT_EQ(ResultOf(logOn), 0) << logOn.substr(0, 200);
    }
    std::cout << "[ figures  ] 300 idle connections at 256 descriptors: slowest request of a new client " << slowest
              << " ms; load " << Load() << "\n";
    EXPECT_LT(slowest, 1000.0);
}

TEST(CloudServerGateTest, AtTheConnectionBoundNewClientsTakeThePlacesOfIdleConnectionsWorkersWaitOn)
{
    // Eight connections in all and eight workers. One address's kept-alive connections, each after its answer,
    // are held by a worker waiting for its next request, not watched by the watching thread.
    CloudTestServer server({"--connections", "8", "--workers", "8", "--keep-alive", "60"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    const int port = server.Port();
    std::vector<std::unique_ptr<CloudServerSocket>> kept;
    for (int i = 0; i < 8; ++i)
    {
        kept.push_back(std::make_unique<CloudServerSocket>(port, "127.62.0.1"));
        ASSERT_TRUE(kept.back()->Send(CloudServerSocket::Request("GET", "/api/Countries")));
        ASSERT_EQ(CloudServerSocket::Status(kept.back()->ReadAnswer(5000)), 200);
    }
    // Four new clients from other addresses, each sending its request at once as clients do: each takes the
    // place of one of those idle connections, long before their keep-alive time.
    std::vector<std::unique_ptr<CloudServerSocket>> fresh;
    for (int i = 0; i < 4; ++i)
    {
        fresh.push_back(std::make_unique<CloudServerSocket>(port, "127.63.0." + std::to_string(i + 1)));
        ASSERT_TRUE(fresh.back()->Send(CloudServerSocket::Request("GET", "/api/Countries")));
    }
    std::vector<bool> gone(kept.size(), false);
    int closed = 0;
    for (const double start = NowMs(); closed < 4 && NowMs() - start < 5000;)
        for (size_t i = 0; i < kept.size(); ++i)
            if (!gone[i] && kept[i]->ClosedByServer(20))
            {
                gone[i] = true;
                ++closed;
            }
    EXPECT_EQ(closed, 4);
    for (auto& client : fresh)
        EXPECT_EQ(CloudServerSocket::Status(client->ReadAnswer(5000)), 200);
}

TEST(CloudServerGateTest, OverLongLogOnNamesAndMembersGivenTwiceAreRefusedUnread)
{
    CloudTestServer server({"--approve-new-accounts"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
    const int port = server.Port();

    // A 60 kB name is no account's: refused without a password hash, so five of them cost the server less
    // CPU time than a few log-ons with a wrong password (five hashes, when each was checked).
    double cpuBefore = server.CpuTimeMs();
    ASSERT_EQ(ResultOf(LogOnFrom(port, "127.0.0.1", "alice", "wrong")), 1);
    const double oneHashMs = server.CpuTimeMs() - cpuBefore;
    cpuBefore = server.CpuTimeMs();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ResultOf(LogOnFrom(port, "127.0.0.1", std::string(60000, char('a' + i)), "guess")), 1);
    const double longNamesMs = server.CpuTimeMs() - cpuBefore;
    EXPECT_LT(longNamesMs, 2.5 * oneHashMs) << "one wrong password " << oneHashMs << " ms of CPU time";

    // A member given twice: two readers (a proxy, a log, this server) could each take another one.
    const std::string alice =
        AnswerJson(LogOnFrom(port, "127.0.0.1", "alice", "alice-pw-1"))["ApiSessionKey"].toString().toStdString();
    const std::string bob =
        AnswerJson(LogOnFrom(port, "127.0.0.1", "bob", "bob-pw-2"))["ApiSessionKey"].toString().toStdString();
    const std::string idea = "{\\\"UUID\\\":\\\"" + std::string(kIdeaId) + "\\\",\\\"Revision\\\":1}";
    struct Case
    {
        const char* what;
        const char* path;
        std::string body;
    };
    const Case cases[] = {
        {"a log-on naming two users", "/api/Logon", R"({"User":"mallory","User":"alice","Password":"alice-pw-1"})"},
        {"an account with two names", "/api/Create-Account",
         R"({"UserName":"one","UserName":"two","Password":"pw","Email":"a@b.c"})"},
        {"an idea post with two session keys", "/api/Norvane/Idea",
         "{\"ApiSessionKey\":\"" + alice + "\",\"ApiSessionKey\":\"" + bob + "\",\"Idea\":\"" + idea + "\"}"},
        {"an idea with two ids", "/api/Norvane/Idea",
         "{\"ApiSessionKey\":\"" + bob + "\",\"Idea\":\"{\\\"UUID\\\":\\\"" + std::string(kIdeaId) +
             "\\\",\\\"UUID\\\":\\\"ffffffffffffffffffffffffffffffff\\\",\\\"Revision\\\":1}\"}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto answer = Post(port, c.path, c.body);
        EXPECT_EQ(ResultOf(answer), 1) << answer.substr(0, 300);
        EXPECT_FALSE(AnswerJson(answer).hasProperty("ApiSessionKey"));
        EXPECT_FALSE(AnswerJson(answer).hasProperty("AccountCreationStatus"));
    }
    // Bob stored no idea.
    const auto ids =
        CloudServerSocket::Exchange(port, CloudServerSocket::Request("GET", "/api/Norvane/IdeaId?sessionKey=" + bob));
    EXPECT_EQ(AnswerJson(ids)["IdeaIdCollection"].size(), 0) << ids.substr(0, 300);
}

TEST(CloudServerGateTest, LogOnsRefusalsAndLimitsAreLoggedOneLineEachWithNamesEscaped)
{
    const auto logFile = juce::File::createTempFile(".log");
    CloudTestServer server({"--logon-attempts", "1", "--attempt-window", "60", "--log", logFile.getFullPathName()});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const int port = server.Port();
    ASSERT_EQ(ResultOf(LogOnFrom(port, "127.70.0.1", "alice", "alice-pw-1")), 0);
    // A name that would forge a line of its own, and colour the terminal, if written as it is.
    const std::string forged = "eve\n2030-01-01T00:00:00.000Z logon user \"root\"\x1b[2K";
    ASSERT_EQ(ResultOf(LogOnFrom(port, "127.70.0.2", forged, "guess")), 1);
    EXPECT_EQ(CloudServerSocket::Status(LogOnFrom(port, "127.70.0.2", forged, "guess")), 429);

    juce::StringArray lines;
    lines.addLines(logFile.loadFileAsString());
    lines.removeEmptyStrings();
    logFile.deleteFile();
    const auto linesWith = [&](const char* text)
    {
        int count = 0;
        for (const auto& line : lines)
            count += line.contains(text) ? 1 : 0;
        return count;
    };
    for (const auto& line : lines)
    {
        SCOPED_TRACE(line);
        // Each starts with its time, "2030-01-01T00:00:00.000Z ".
        EXPECT_TRUE(line.startsWith("20") && line[10] == 'T' && line.substring(23, 25) == "Z ");
        EXPECT_FALSE(line.containsChar(juce::juce_wchar(0x1b)));
    }
    EXPECT_EQ(linesWith("logon user \"alice\" from 127.70.0.1"), 1);
    EXPECT_EQ(linesWith("logon wrong password: user \"eve\\u{000A}2030-01-01T00:00:00.000Z logon user \\\"root\\\""
                        "\\u{001B}[2K\" from 127.70.0.2"),
              1);
    EXPECT_EQ(linesWith("too many attempts"), 1);
    EXPECT_EQ(linesWith("logon user \"root\""), 0);
}

} // namespace nr::test
