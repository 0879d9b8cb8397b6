/*
 * Runs a CloudSync client against a local test server and checks three things: what it sends, what
 * it leaves in the configuration and what it tells the controller. One server process and two
 * accounts serve the whole suite, while the fixture gives each of its tests a reset server, an
 * emptied session and a new client. A test first scripts the server with a JSON control text
 * (forced results, bodies or statuses, delays, dropped connections), then makes the call and reads
 * the server's request log. Calls that wait for the service run through OnWorker, because the
 * client refuses them on the message thread. Calls that answer later report to the fake
 * controller, and PumpUntil turns the message loop until that report is there.
 */
#include "CloudTestServer.h"
#include "FakeCloudController.h"
#include "MessageThreadWatchdog.h"

#include "TestSupport.h"
#include "cloud/CloudSync.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdlib>
#include <memory>

namespace nr::test
{

namespace
{

// Keeps the order in which the members stand in the object, so comparing the list with an expected
// one checks the order as well as the names. Anything but an object, such as a body that did not
// parse, gives an empty list.
juce::StringArray MemberNames(const juce::var& object)
{
    juce::StringArray names;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            names.add(property.name.toString());
    return names;
}

/** The query of a logged request as "name=value" texts, in the order sent. */
juce::StringArray QueryOf(const juce::var& request)
{
    juce::StringArray query;
    // Each logged pair is itself an array of name and value:
    // [["sessionKey","k"],["lastSyncTime","1234"]] becomes "sessionKey=k" and "lastSyncTime=1234".
    // A list of pairs is used rather than an object so that the order sent can be checked too. A
    // request without a query array gives an empty list.
    if (const auto* pairs = request["query"].getArray())
        for (const auto& pair : *pairs)
            query.add(pair[0].toString() + "=" + pair[1].toString());
    return query;
}

} // namespace

// The client and the controller point at each other, so a test that replaces the client must set
// both pointers again, as the slow network test does. The server outlives the single test;
// whatever a test changes there or in the configuration has to be undone by the next SetUp.
class CloudSyncTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The suite makes several accounts through the API from one address, more than an address's share of
        // the default bound on creations.
        server = new CloudTestServer({"--account-creations", "1000"});
        // The outcome is kept in usersMade instead of being asserted here, so that SetUp can stop
        // each test with a clear failure. If the server did not start, no account is tried and the
        // flag stays false.
        if (server->IsRunning())
            usersMade = server->AddUser("alice", "alice-pw-1") && server->AddUser("bob", "bob-pw-2");
    }
    static void TearDownTestSuite()
    {
        Config().Finalize(); // before JUCE's own statics go at exit
        delete server;
        server = nullptr;
    }

    // Brings the state shared between tests back to a known start: logged off, sync mode 0, no
    // cached status and no forced answers. The service address is set again for each test because
    // one of them replaces it and leaves it replaced.
    void SetUp() override
    {
        ASSERT_TRUE(server->IsRunning()) << server->Error().toStdString();
        ASSERT_TRUE(usersMade);
        setenv("NORVANE_API_URL", server->ApiUrl().toRawUTF8(), 1);
        Config().Initialize();
        Config().SetApiSessionKey({});
        Config().SetUserId({});
        Config().SetCloudSyncMode(0);
        // The cached status belongs to the class, not to a client, so a new CloudSync alone would
        // still hand out the status an earlier test fetched.
        CloudSync::resetAccountStatusCache();
        // Clears the forced answers and the request log, but not the accounts or session keys.
        // Tests build on that: "carol" is still taken after a reset, and a key from before a reset
        // still deletes an idea after it. Request counts in the tests therefore start from the
        // last Reset.
        ASSERT_TRUE(server->Reset());
        cloud = std::make_unique<CloudSync>();
        controller.cloud = cloud.get();
        cloud->SetController(&controller);
    }
    // Ends the client while the controller it points to still exists.
    void TearDown() override { cloud.reset(); }

    /** Logs on as alice from a worker (the message thread never waits for the service). */
    std::string LogOnAlice()
    {
        return OnWorker([this] { return cloud->getApiSessionKey("alice", "alice-pw-1"); });
    }

    /** Stores idea id at revision 1 on the service directly, as another device would; true when it was taken. */
    static bool PostIdea(const std::string& key, const juce::String& id)
    {
        // The idea travels as a JSON text inside the JSON body, not as a nested object:
        // JSON::toString quotes the inner text and escapes its quotes, giving
        // "Idea":"{\"UUID\":...}". The answer is searched as plain text, so the match depends on
        // the server writing no space after the colon.
        return server
            ->Post("/api/Norvane/Idea", "{\"ApiSessionKey\":\"" + juce::String(key) + "\",\"Idea\":" +
                                            juce::JSON::toString("{\"UUID\":\"" + id + "\",\"Revision\":1}") + "}")
            .contains("\"Result\":0");
    }

    static CloudTestServer* server;
    static bool usersMade;
    // Declared before the client, so that it is destroyed after it.
    FakeCloudController controller;
    std::unique_ptr<CloudSync> cloud;
};

CloudTestServer* CloudSyncTest::server = nullptr;
bool CloudSyncTest::usersMade = false;

// The cases run in order and build on each other: the device token is emptied once before the
// loop, the first case earns one, and the refused cases after it must leave it in place. An empty
// password is still sent to the service, which is why four log-ons are expected in the log.
TEST_F(CloudSyncTest, LogOnStoresTheKeyOnlyForTheRightPassword)
{
    // Asked from a worker, as the program's jobs ask.
    OnWorker(
        [&]
        {
            struct Case
            {
                const char* user;
                const char* password;
                bool succeeds;
            };
            const Case cases[] = {{"alice", "alice-pw-1", true},
                                  {"alice", "alice-pw-2", false},
                                  {"nobody", "alice-pw-1", false},
                                  {"alice", "", false}};
            Config().SetDeviceToken({});
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::string(c.user) + " / " + c.password);
                // Marker values, set anew for each case, tell "overwritten", "cleared" and "left
                // alone" apart. A refused log-on clears the stored session key but leaves the user
                // id as it was.
                Config().SetApiSessionKey("old-key");
                Config().SetUserId("old-id");
                const auto key = cloud->getApiSessionKey(c.user, c.password);
                EXPECT_EQ(Config().GetApiSessionKey(), key);
                if (c.succeeds)
                {
                    EXPECT_EQ(key.size(), 64u); // 256 random bits as hexadecimal
                    EXPECT_NE(Config().GetUserId(), "old-id");
                    EXPECT_FALSE(Config().GetUserId().empty());
                }
                else
                {
                    EXPECT_TRUE(key.empty());
                    EXPECT_EQ(Config().GetUserId(), "old-id");
                }
            }

            // The log-on body: exactly these members in this order, sent as JSON.
            const auto logons = server->RequestsTo("POST Logon");
            ASSERT_EQ(logons.size(), 4);
            EXPECT_EQ(logons[0]["contentType"].toString(), "application/json");
            // Name and password belong in the body; the address must carry no query at all.
            EXPECT_TRUE(logons[0]["query"].getArray()->isEmpty());
            const auto body = juce::JSON::parse(logons[0]["body"].toString());
            EXPECT_EQ(MemberNames(body), juce::StringArray({"User", "Password", "Client", "Host"}));
            EXPECT_EQ(body["User"].toString(), "alice");
            EXPECT_EQ(body["Password"].toString(), "alice-pw-1");
            EXPECT_EQ(body["Client"].toString(), "Norvane-1.0.1");
            EXPECT_EQ(body["Host"].toString().toStdString(), Config().GetHostPlatform());
            // The right password earned this device a token, kept as a secret and brought to every later log-on (a
            // wrong password keeps it).
            const auto token = Config().GetDeviceToken();
            EXPECT_FALSE(token.empty());
            // The fourth request comes after two refusals, so a token in it shows that neither of
            // them dropped the one from the first log-on. The first request had no DeviceToken
            // member at all, rather than an empty one.
            const auto later = juce::JSON::parse(logons[3]["body"].toString());
            EXPECT_EQ(MemberNames(later), juce::StringArray({"User", "Password", "Client", "Host", "DeviceToken"}));
            EXPECT_EQ(later["DeviceToken"].toString().toStdString(), token);
        });
}

// An empty user name asks for the stored key and ignores the password: with the key emptied,
// "secret" still gets an empty answer and no log-on is sent. As nothing waits for the service, the
// calls need no worker.
TEST_F(CloudSyncTest, EmptyUserNameHandsOutTheStoredKeyWithoutARequest)
{
    Config().SetApiSessionKey("stored-key");
    EXPECT_EQ(cloud->getApiSessionKey("", ""), "stored-key");
    Config().SetApiSessionKey({});
    EXPECT_EQ(cloud->getApiSessionKey("", "secret"), "");
    EXPECT_TRUE(server->RequestsTo("POST Logon").isEmpty());
}

// The four answers are a page that is no JSON, an object with a key but no "Result", a "Result"
// other than 0, and a dropped connection. In the second case the key "k" must not be taken over,
// since a missing "Result" does not count as success. All four log the user off and keep the user
// id.
TEST_F(CloudSyncTest, UnreadableOrBrokenLogOnAnswersLogOff)
{
    const char* controls[] = {R"({"forceBody":{"POST Logon":"<html>maintenance</html>"}})",
                              R"({"forceBody":{"POST Logon":"{\"ApiSessionKey\":\"k\",\"UserId\":\"u\"}"}})",
                              R"({"forceResult":{"POST Logon":3}})", R"({"drop":["POST Logon"]})"};
    for (const auto* control : controls)
    {
        SCOPED_TRACE(control);
        ASSERT_TRUE(server->Reset());
        ASSERT_TRUE(server->Control(control));
        Config().SetApiSessionKey("old-key");
        Config().SetUserId("old-id");
        EXPECT_EQ(LogOnAlice(), "");
        EXPECT_EQ(Config().GetApiSessionKey(), "");
        EXPECT_EQ(Config().GetUserId(), "old-id");
    }
}

// LogIn's return value says only that the log-on was started; the verdict comes later through the
// controller. That is why the test pumps the message loop after each call instead of reading a
// result at once.
TEST_F(CloudSyncTest, LogInReportsToTheControllerOnTheMessageThread)
{
    struct Case
    {
        const char* password;
        int expected;
    };
    for (const auto& c : {Case{"alice-pw-1", 1}, Case{"wrong", 0}})
    {
        // Emptied before each call, so that PumpUntil waits for this log-on's report and does not
        // stop at the one before.
        controller.loginResult.reset();
        ASSERT_EQ(cloud->LogIn("alice", c.password, false), kResult_Success);
        ASSERT_TRUE(FakeCloudController::PumpUntil([this] { return controller.loginResult.has_value(); }));
        EXPECT_EQ(*controller.loginResult, c.expected);
        // The stored key follows the verdict: there is one after a success and none after a
        // refusal.
        EXPECT_EQ(Config().GetApiSessionKey().empty(), c.expected == 0);
    }

    // A server error or an answer cut off is no verdict on the password either.
    for (const auto* control : {R"({"forceStatus":{"POST Logon":[500,0]}})", R"({"drop":["POST Logon"]})"})
    {
        SCOPED_TRACE(control);
        ASSERT_TRUE(server->Reset());
        ASSERT_TRUE(server->Control(control));
        controller.loginResult.reset();
        ASSERT_EQ(cloud->LogIn("alice", "alice-pw-1", false), kResult_Success);
        ASSERT_TRUE(FakeCloudController::PumpUntil([this] { return controller.loginResult.has_value(); }));
        EXPECT_EQ(*controller.loginResult, kLogin_ServiceError);
    }
    ASSERT_TRUE(server->Reset());

    // No answer at all is told apart from a refused password.
    server->Kill();
    controller.loginResult.reset();
    ASSERT_EQ(cloud->LogIn("alice", "alice-pw-1", false), kResult_Success);
    ASSERT_TRUE(FakeCloudController::PumpUntil([this] { return controller.loginResult.has_value(); }));
    EXPECT_EQ(*controller.loginResult, kLogin_Unreachable);
    // The whole suite shares this server, so it has to run again before the next test starts.
    ASSERT_TRUE(server->Restart());
}

TEST_F(CloudSyncTest, ALogOnToldToWaitSendsNothingBeforeThenAndSaysWhy)
{
    // The test's own clock stands still until it is moved, so pauses of up to an hour pass without
    // real waiting and the remaining time can be checked to the millisecond. It is atomic because
    // the client may read it from another thread than the one that moves it.
    std::atomic<std::int64_t> clockMs{1'000'000};
    cloud->SetClock([&clockMs] { return clockMs.load(); });
    const auto logIn = [this]
    {
        controller.loginResult.reset();
        EXPECT_EQ(cloud->LogIn("alice", "alice-pw-1", false), kResult_Success);
        EXPECT_TRUE(FakeCloudController::PumpUntil([this] { return controller.loginResult.has_value(); }));
        // The -1 stands for a report that never came, so the comparison at the caller fails
        // without reading an empty optional.
        return controller.loginResult.value_or(-1);
    };
    struct Case
    {
        const char* answer; // HTTP status and Retry-After (0: none)
        int result;
        // An exact value is given where the header names a usable time, such as 120 s for 120'000
        // ms. For a missing header or one far beyond an hour, the case checks just the range from
        // 1 to 3'600'000 ms.
        std::int64_t waitMs; // 0: some pause, at most an hour
    };
    const Case cases[] = {
        {"[429,120]", kLogin_TooManyAttempts, 120'000}, {"[503,7]", kLogin_Busy, 7'000},
        {"[429,0]", kLogin_TooManyAttempts, 0},         {"[503,0]", kLogin_Busy, 0},
        {"[429,999999999]", kLogin_TooManyAttempts, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(server->Reset());
        ASSERT_TRUE(server->Control(("{\"forceStatus\":{\"POST Logon\":" + std::string(c.answer) + "}}").c_str()));
        EXPECT_EQ(logIn(), c.result); // neither a wrong password nor an unreachable service
        const auto waitMs = cloud->GetLogOnWaitMs();
        if (c.waitMs > 0)
        {
            EXPECT_EQ(waitMs, c.waitMs);
        }
        EXPECT_GT(waitMs, 0);
        EXPECT_LE(waitMs, 3'600'000);
        // From the second case on, the success that ended the case before has left a key, so this
        // also shows that a log-on told to wait clears it.
        EXPECT_TRUE(Config().GetApiSessionKey().empty());

        // Tried again before the time: the same answer at once, and nothing sent.
        clockMs += waitMs - 1;
        EXPECT_EQ(logIn(), c.result);
        EXPECT_EQ(cloud->GetLogOnWaitMs(), 1);
        EXPECT_EQ(server->RequestsTo("POST Logon").size(), 1);

        // Once the time is over the log-on goes out again.
        clockMs += 1;
        // A null takes back this one forced status. Reset would do that as well, but it would also
        // empty the log, and the count of 2 below could not be checked.
        ASSERT_TRUE(server->Control(R"({"forceStatus":{"POST Logon":null}})"));
        EXPECT_EQ(logIn(), kLogin_Succeeded);
        EXPECT_EQ(server->RequestsTo("POST Logon").size(), 2);
    }
}

// Chinese and Japanese appear under their English names, the other languages under their native
// ones. The first entry for an id wins, so id 2 stays "Deutsch" although "English" follows with
// the same id. A missing id counts as 0, and 300 must survive although it does not fit in a byte.
// Countries are keyed by name, again with the first entry winning: "Germany" keeps "DE", not "XX".
// A missing abbreviation becomes an empty text.
TEST_F(CloudSyncTest, LanguagesAndCountriesFollowTheDisplayRules)
{
    // Asked from a worker, as the program's jobs ask.
    OnWorker(
        [&]
        {
            // Raw JSON strings may not hold line breaks, so each list is one line.
            ASSERT_TRUE(
                server->Control(R"({"forceBody":{"GET Languages":"[)"
                                R"({\"EnglishName\":\"Chinese\",\"NativeName\":\"中文\",\"Id\":10},)"
                                R"({\"EnglishName\":\"russian\",\"NativeName\":\"Русский\",\"Id\":12},)"
                                R"({\"EnglishName\":\"German\",\"NativeName\":\"Deutsch\",\"Id\":2},)"
                                R"({\"EnglishName\":\"English\",\"NativeName\":\"English\",\"Id\":2},)"
                                R"({\"EnglishName\":\"Japanese\",\"NativeName\":\"日本語\",\"Id\":300},)"
                                R"({\"NativeName\":\"Cymraeg\"}]",)"
                                R"("GET Countries":"[{\"Abbreviation\":\"DE\",\"Name\":\"Germany\"},)"
                                R"({\"Abbreviation\":\"XX\",\"Name\":\"Germany\"},)"
                                R"({\"Abbreviation\":\"IS\",\"Name\":\"Iceland\"},{\"Name\":\"Nowhere\"}]"}})"));

            std::map<int, std::string> languages;
            cloud->GetLanguages(languages);
            const std::map<int, std::string> expectedLanguages{
                {0, "Cymraeg"}, {2, "Deutsch"}, {10, "Chinese"}, {12, "Русский"}, {300, "Japanese"}};
            EXPECT_EQ(languages, expectedLanguages);

            std::map<std::string, std::string> countries;
            cloud->GetCountries(countries);
            const std::map<std::string, std::string> expectedCountries{
                {"Germany", "DE"}, {"Iceland", "IS"}, {"Nowhere", ""}};
            EXPECT_EQ(countries, expectedCountries);

            // Anything but an array leaves the lists empty.
            ASSERT_TRUE(
                server->Control(R"({"forceBody":{"GET Languages":"{\"Result\":0}","GET Countries":"not json"}})"));
            // The maps still hold the entries from the first round, so finding them empty shows
            // that both calls clear their output even when the answer is unusable.
            cloud->GetLanguages(languages);
            cloud->GetCountries(countries);
            EXPECT_TRUE(languages.empty());
            EXPECT_TRUE(countries.empty());
        });
}

// Uses the lists the test server provides itself, with nothing forced. Success from the call means
// only that the request was started; both lists arrive together through the controller once the
// message loop turns.
TEST_F(CloudSyncTest, RequestLanguagesAndCountriesDeliversTheServersLists)
{
    ASSERT_EQ(cloud->RequestLanguagesAndCountries(), kResult_Success);
    ASSERT_TRUE(FakeCloudController::PumpUntil([this] { return controller.listsDelivered; }));
    EXPECT_EQ(controller.languages[10], "Chinese");
    EXPECT_EQ(controller.languages[2], "Deutsch");
    EXPECT_EQ(controller.languages[201], "Cymraeg");
    EXPECT_EQ(controller.countries["Germany"], "DE");
}

// The order of the cases matters: the first creates "carol", and the same form sent again then
// gets status 1. A status of -1 covers everything that gives no verdict on the account: a refusing
// "Result", an answer without a creation status, and a dropped connection.
TEST_F(CloudSyncTest, CreateAccountSendsTheWholeFormAndReportsTheStatus)
{
    struct Case
    {
        const char* control;
        const char* user;
        int expected;
    };
    const Case cases[] = {{"{}", "carol", 0},
                          {"{}", "carol", 1}, // the name is taken now
                          {R"({"forceResult":{"POST Create-Account":1}})", "dave", -1},
                          {R"({"forceBody":{"POST Create-Account":"{\"Result\":0}"}})", "dave", -1},
                          {R"({"drop":["POST Create-Account"]})", "dave", -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.control) + " " + c.user);
        ASSERT_TRUE(server->Reset());
        ASSERT_TRUE(server->Control(c.control));
        controller.accountStatus.reset();
        ASSERT_EQ(cloud->CreateAccount("Carol", "Lee", "carol@example.com", c.user, "carol-pw", "IS", 200, true),
                  kResult_Success);
        ASSERT_TRUE(FakeCloudController::PumpUntil([this] { return controller.accountStatus.has_value(); }));
        EXPECT_EQ(*controller.accountStatus, c.expected);
    }

    const auto requests = server->RequestsTo("POST Create-Account");
    // Each round resets the log, so just the last case's request is left. It was logged although
    // its answer was dropped, and its body is complete.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["contentType"].toString(), "application/json");
    const auto body = juce::JSON::parse(requests[0]["body"].toString());
    EXPECT_EQ(MemberNames(body), juce::StringArray({"FirstName", "LastName", "Country", "IsNewsletterOptIn", "UserName",
                                                    "Password", "Email", "LanguageId", "Source"}));
    EXPECT_TRUE(body["IsNewsletterOptIn"].isBool());
    EXPECT_TRUE(bool(body["IsNewsletterOptIn"]));
    // In a signed byte, 200 would turn into -56.
    EXPECT_EQ(int(body["LanguageId"]), 200); // not cut to 8 bits
    EXPECT_EQ(body["Source"].toString(), "norvane");
    EXPECT_EQ(body["Country"].toString(), "IS");
}

TEST_F(CloudSyncTest, AccountStatusIsCachedUntilForcedOrLoggedOff)
{
    // Asked from a worker, as the program's jobs ask.
    OnWorker(
        [&]
        {
            juce::var status;
            // Logged off, the question is answered from the empty session key alone, and the
            // request log stays empty.
            EXPECT_EQ(cloud->GetAccountStatus(status, false), kResult_State);
            EXPECT_TRUE(server->Requests().getArray()->isEmpty());

            const auto key = LogOnAlice();
            ASSERT_FALSE(key.empty());
            juce::var first;
            ASSERT_EQ(cloud->GetAccountStatus(first, false), kResult_Success);
            EXPECT_TRUE(bool(first["IsAccountApproved"]));
            EXPECT_EQ(first["UserId"].toString().toStdString(), Config().GetUserId());
            const auto statusRequests = server->RequestsTo("GET Norvane/Status");
            ASSERT_EQ(statusRequests.size(), 1);
            EXPECT_EQ(QueryOf(statusRequests[0]), juce::StringArray("sessionKey=" + juce::String(key)));

            juce::var cached;
            ASSERT_EQ(cloud->GetAccountStatus(cached, false), kResult_Success);
            // Compares the two object pointers, not their contents: the cache hands out the very
            // object of the first answer. A second request with equal contents would give another
            // object and fail here.
            EXPECT_EQ(cached.getDynamicObject(), first.getDynamicObject());
            EXPECT_EQ(server->RequestsTo("GET Norvane/Status").size(), 1);

            // Forced: reachability first, then the status, every time.
            const auto reachabilityBefore = server->RequestsTo("GET Norvane/IdeaId").size();
            juce::var forced;
            ASSERT_EQ(cloud->GetAccountStatus(forced, true), kResult_Success);
            EXPECT_EQ(server->RequestsTo("GET Norvane/Status").size(), 2);
            EXPECT_EQ(server->RequestsTo("GET Norvane/IdeaId").size(), reachabilityBefore + 1);

            // A refused status request keeps the cache.
            ASSERT_TRUE(server->Control(R"({"forceResult":{"GET Norvane/Status":1}})"));
            juce::var refused;
            EXPECT_EQ(cloud->GetAccountStatus(refused, true), kResult_Error);
            // The forced call failed with kResult_Error, yet the unforced one still succeeds with
            // the object from the last good answer. A refusal must therefore not empty or replace
            // the cache.
            ASSERT_EQ(cloud->GetAccountStatus(cached, false), kResult_Success);
            EXPECT_EQ(cached.getDynamicObject(), forced.getDynamicObject());

            // Unreachable: 10 when forced, 11 otherwise (with an empty cache).
            ASSERT_TRUE(server->Control(R"({"drop":["GET Norvane/IdeaId"]})"));
            EXPECT_EQ(cloud->GetAccountStatus(status, true), kResult_State);
            // Without this the unforced call would be answered from the cache and never notice
            // that the service is gone.
            CloudSync::resetAccountStatusCache();
            EXPECT_EQ(cloud->GetAccountStatus(status, false), kResult_NotReadable);

            // Logging off empties the cache, so the next log-on asks the service again.
            ASSERT_TRUE(server->Reset());
            Config().SetApiSessionKey({});
            EXPECT_EQ(cloud->GetAccountStatus(status, false), kResult_State);
            ASSERT_FALSE(LogOnAlice().empty());
            ASSERT_EQ(cloud->GetAccountStatus(status, false), kResult_Success);
            EXPECT_EQ(server->RequestsTo("GET Norvane/Status").size(), 1);
        });
}

// The question is asked when the longest request took more than 15000 ms and automatic sync is
// still on. "Yes" (reply 1) sets the sync mode to 2. Once the question was put, the measure
// returns to 0 whatever the answer, so the same slow request does not bring it up again. Without a
// question the measure stays as it is.
TEST_F(CloudSyncTest, SlowNetworkQuestionComesAfterARequestLongerThan15Seconds)
{
    struct Case
    {
        std::int64_t requestMs;
        bool hasView;
        int reply;
        int mode;
        bool asked;
        bool disabled;
        int modeAfter;
        std::int64_t longestAfter;
    };
    const Case cases[] = {
        {15000, true, 1, 0, false, false, 0, 15000}, // exactly 15 s is not slow
        {15001, true, 0, 0, true, false, 0, 0},      // No: the measure restarts
        {15001, true, 1, 1, true, true, 2, 0},       // Yes: automatic sync off
        {15001, false, 1, 0, true, false, 0, 0},     // no view can answer: counts as No, no wait
        {20000, true, 1, 2, false, false, 2, 20000}, // already manual
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.requestMs);
        // The longest duration is kept in the client, and two of the cases leave it standing at
        // 15000 or 20000. A new client for each round starts the measure afresh.
        cloud = std::make_unique<CloudSync>();
        cloud->SetController(&controller);
        controller.cloud = cloud.get();
        controller.boxes.clear();
        controller.hasView = c.hasView;
        controller.reply = c.reply;
        Config().SetCloudSyncMode(c.mode);

        // The clock advances by the request's duration between the timer's start and end.
        auto ticks = std::make_shared<std::atomic<int>>(0);
        // The n-th reading gives n times the duration, counting from 0: for 15001 these are 0,
        // 15001, 30002. Two successive readings are thus exactly one request apart. The counter is
        // shared with the lambda because the client keeps the clock after this round's variables
        // are gone.
        cloud->SetClock([ticks, c] { return std::int64_t(ticks->fetch_add(1)) * c.requestMs; });
        ASSERT_TRUE(OnWorker([&] { return cloud->IsCloudReachable(); }));
        ASSERT_EQ(cloud->GetLongestRequestMs(), c.requestMs);

        // Asked from a sync thread, as the sync does; the answer (or its absence) must not hang it.
        bool disabled = false;
        // The join blocks the thread that would turn the message loop, so the question must come
        // back without it. Once joined, the result and the boxes can be read here without a lock.
        std::thread([&] { disabled = cloud->promptSlowNetwork(); }).join();

        EXPECT_EQ(disabled, c.disabled);
        EXPECT_EQ(Config().GetCloudSyncMode(), c.modeAfter);
        EXPECT_EQ(cloud->IsAutoSyncEnabled(), c.modeAfter != 2);
        EXPECT_EQ(cloud->GetLongestRequestMs(), c.longestAfter);
        // The case without a view still records a box; it is the missing answer that counts as
        // "No" there, not a missing question.
        ASSERT_EQ(controller.boxes.size(), c.asked ? 1u : 0u);
        if (c.asked)
        {
            EXPECT_EQ(controller.boxes[0].kind, 2);
            EXPECT_EQ(controller.boxes[0].icon, 2);
            EXPECT_EQ(controller.boxes[0].title, "Slow Network");
            EXPECT_EQ(controller.boxes[0].text,
                      "Cloud Sync is taking longer than expected.\nDisable syncing automatically?");
        }
    }
}

TEST_F(CloudSyncTest, AutomaticSyncFollowsTheSyncMode)
{
    // Just 0 and 1 mean automatic. Values outside the known modes, such as -1 or 7, count as off,
    // so a damaged setting does not start syncing by itself.
    const std::pair<int, bool> cases[] = {{0, true}, {1, true}, {2, false}, {-1, false}, {7, false}};
    for (const auto& [mode, enabled] : cases)
    {
        Config().SetCloudSyncMode(mode);
        EXPECT_EQ(cloud->IsAutoSyncEnabled(), enabled) << mode;
    }
}

TEST_F(CloudSyncTest, UpdateCheckOffersOnlyANewerLatestVersionWithAnHttpsAddress)
{
    // Asked from a worker, as the program's jobs ask.
    OnWorker(
        [&]
        {
            struct Case
            {
                const char* updates;
                bool found;
            };
            const Case cases[] = {
                {R"([])", false},
                {R"([{"IsLatest":false,"Version":"9.0.0.0","MoreInfoUrl":"https://x.test/u","FriendlyVersionDisplayString":"9"}])",
                 false},
                {R"([{"IsLatest":true,"Version":"1.0.10.0","MoreInfoUrl":"https://x.test/u","FriendlyVersionDisplayString":"1.0.10"}])",
                 true},
                {R"([{"IsLatest":true,"Version":"1.0.1.0","MoreInfoUrl":"https://x.test/u","FriendlyVersionDisplayString":"1.0.1"}])",
                 false},
                {R"([{"IsLatest":true,"Version":"2.0.0.0","MoreInfoUrl":"http://x.test/u","FriendlyVersionDisplayString":"2.0"}])",
                 false},
                {R"([{"IsLatest":true,"Version":"2.0.0.0","MoreInfoUrl":"https://x.test/u"}])", false},
                {R"([{"IsLatest":true,"Version":"1.0.0.0","MoreInfoUrl":"https://x.test/old","FriendlyVersionDisplayString":"1"},
                 {"IsLatest":true,"Version":"3.0.0.0","MoreInfoUrl":"https://x.test/u","FriendlyVersionDisplayString":"3"}])",
                 false}, // the first latest entry is the one compared
            };
            ASSERT_FALSE(LogOnAlice().empty());
            for (const auto& c : cases)
            {
                SCOPED_TRACE(c.updates);
                server->SetUpdates(c.updates);
                // A client of its own for each case, so that an update found earlier cannot be
                // taken for this case's result. It has no controller, which the check does not
                // need.
                CloudSync client;
                client.checkProductUpdates();
                std::string address, version;
                EXPECT_EQ(client.GetProductUpdate(address, version), c.found ? kResult_Success : kResult_NotFound);
                if (c.found)
                {
                    EXPECT_EQ(address, "https://x.test/u");
                    // One case in the table finds an update, so its version can stand here as a
                    // fixed text. A second successful case would need the expected version in the
                    // table.
                    EXPECT_EQ(version, "1.0.10");
                }
                EXPECT_NE(address, "http://x.test/u"); // a plain http address is never handed out
            }

            const auto requests = server->RequestsTo("GET Installer/Product/Updates");
            ASSERT_FALSE(requests.isEmpty());
            EXPECT_EQ(QueryOf(requests[0]), juce::StringArray("sessionKey=" + juce::String(Config().GetApiSessionKey()),
                                                              "productId=" + Config().GetProductId().toDashedString()));
            // A dashed UUID has 32 hexadecimal digits and 4 dashes.
            EXPECT_EQ(Config().GetProductId().toDashedString().length(), 36);
        });
}

// A refused check must not count as done, or the program would miss an update until its next
// start. The first call finds nothing, the second succeeds once the forced result is taken back,
// and the log shows that both really asked the service.
TEST_F(CloudSyncTest, FailedUpdateCheckIsRepeatedByTheNextCall)
{
    // Asked from a worker, as the program's jobs ask.
    OnWorker(
        [&]
        {
            server->SetUpdates(
                R"([{"IsLatest":true,"Version":"1.2.0.0","MoreInfoUrl":"https://x.test/u","FriendlyVersionDisplayString":"1.2"}])");
            ASSERT_TRUE(server->Control(R"({"forceResult":{"GET Installer/Product/Updates":1}})"));
            std::string address, version;
            cloud->checkProductUpdates();
            EXPECT_EQ(cloud->GetProductUpdate(address, version), kResult_NotFound);

            ASSERT_TRUE(server->Control(R"({"forceResult":{"GET Installer/Product/Updates":null}})"));
            cloud->checkProductUpdates();
            EXPECT_EQ(cloud->GetProductUpdate(address, version), kResult_Success);
            EXPECT_EQ(version, "1.2");
            EXPECT_EQ(server->RequestsTo("GET Installer/Product/Updates").size(), 2);
        });
}

TEST(CloudVersionTest, VersionsCompareNumberByNumber)
{
    struct Case
    {
        const char* candidate;
        const char* own;
        bool newer;
    };
    const Case cases[] = {{"1.0.10.0", "1.0.9.0", true}, {"1.0.9.0", "1.0.10.0", false}, {"1.0.2.0", "1.0.1.333", true},
                          {"1.0.1.0", "1.0.1.0", false}, {"1.0.1.1", "1.0.1", true},     {"1.0.1", "1.0.1.0", false},
                          {"1.0.x.0", "1.0.0.0", false}, {"", "1.0.0.0", false},         {"2..0", "1.0.0.0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CloudSync::IsNewerVersion(c.candidate, c.own), c.newer) << c.candidate << " vs " << c.own;
}

TEST_F(CloudSyncTest, UserStartedSyncChecksLogOnServiceAndApproval)
{
    // Asked from a worker (the log-on's and the controller's jobs): the checks' code comes back.
    const auto syncWithChecks = [this](bool checkStatus)
    { return OnWorker([&] { return cloud->SyncIdeasWithChecks(juce::Uuid::null(), true, 0, checkStatus); }); };

    // Logged off: only "Not Logged In", even with the service unreachable.
    ASSERT_TRUE(server->Control(R"({"drop":["GET Norvane/IdeaId"]})"));
    EXPECT_EQ(syncWithChecks(true), kResult_Configuration);
    EXPECT_EQ(controller.Titles(), std::vector<std::string>{"Not Logged In"});

    controller.boxes.clear();
    ASSERT_FALSE(LogOnAlice().empty());
    // Even without the status check the reachability check still runs.
    EXPECT_EQ(syncWithChecks(false), kResult_Configuration);
    EXPECT_EQ(controller.Titles(), std::vector<std::string>{"Norvane Cloud Unavailable"});

    // An account not yet approved is told so, and the sync still goes on to be started.
    ASSERT_TRUE(server->Reset());
    // An account made through the API is not approved yet, unlike those the suite adds at its
    // start, but it can already log on. This is what leads to the validation box below.
    ASSERT_TRUE(
        server->Post("/api/Create-Account", R"({"UserName":"erin","Password":"erin-pw","Email":"erin@example.com"})")
            .contains("\"AccountCreationStatus\":0"));
    ASSERT_FALSE(OnWorker([this] { return cloud->getApiSessionKey("erin", "erin-pw"); }).empty());
    controller.boxes.clear();
    // The checks let the sync through. Which result the sync itself then gives is not the point
    // here, so just the code of a failed check is excluded.
    EXPECT_NE(syncWithChecks(true), kResult_Configuration);
    EXPECT_EQ(controller.Titles(), std::vector<std::string>{"Account Validation Incomplete"});
    EXPECT_EQ(controller.boxes[0].text,
              "You must activate your Norvane account before downloading ideas from the cloud.\n"
              "For instructions, please refer to the e-mail you received when you created your account.");
}

// Each case runs twice: first on a worker with a quick service, which gives the reference boxes,
// then on the message thread with a slow one. The second run must show the same boxes in the same
// order without ever holding up the message loop, so the expected texts need not be repeated here.
TEST_F(CloudSyncTest, TheSyncButtonNeverWaitsForASlowServiceAndTellsWhatAWorkerIsTold)
{
    ASSERT_TRUE(
        server->Post("/api/Create-Account", R"({"UserName":"gwen","Password":"gwen-pw","Email":"gwen@example.com"})")
            .contains("\"AccountCreationStatus\":0"));
    struct Case
    {
        const char* user; // null: logged off
        const char* password;
        bool reachable;
        std::vector<std::string> titles;
        bool syncs;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, {"Not Logged In"}, false},
        {"alice", "alice-pw-1", false, {"Norvane Cloud Unavailable"}, false},
        {"gwen", "gwen-pw", false, {"Norvane Cloud Unavailable"}, false}, // no status without the service
        {"gwen", "gwen-pw", true, {"Account Validation Incomplete"}, true},
        {"alice", "alice-pw-1", true, {}, true},
    };
    // Slow: every check's answer comes 2 s late. An unreachable service cuts the reachability check's answer.
    const auto serve = [this](bool reachable, bool slow)
    {
        const juce::String delays = slow ? R"("delayMs":{"GET Norvane/IdeaId":2000,"GET Norvane/Status":2000})" : "";
        const juce::String drop = reachable ? "" : R"("drop":["GET Norvane/IdeaId"])";
        return server->Reset() &&
               server->Control(("{" + delays + (slow && !reachable ? "," : "") + drop + "}").toRawUTF8());
    };
    const auto boxesTold = [this]
    {
        // Boxes may be added from another thread while the test polls this list, so it is copied
        // under the controller's lock.
        const std::lock_guard<std::mutex> lock(controller.mutex);
        std::vector<std::string> told;
        for (const auto& box : controller.boxes)
            told.push_back(box.title + "|" + box.text + "|" + std::to_string(box.kind) + std::to_string(box.icon));
        return told;
    };
    const auto syncEnded = [this] { return !cloud->IsIdeaSyncing(juce::Uuid::null()); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.user == nullptr ? "logged off" : c.user + std::string(c.reachable ? "" : ", unreachable"));
        Config().SetApiSessionKey({});
        if (c.user != nullptr)
            ASSERT_FALSE(OnWorker([&] { return cloud->getApiSessionKey(c.user, c.password); }).empty());

        // What a worker is told, in order.
        ASSERT_TRUE(serve(c.reachable, false));
        controller.boxes.clear();
        EXPECT_EQ(OnWorker([this] { return cloud->SyncIdeasWithChecks(juce::Uuid::null(), true, 0, true); }),
                  c.syncs ? kResult_Success : kResult_Configuration);
        // The sync started by the first run must be over before the second one begins; otherwise
        // its end or its requests could be taken for those of the second.
        ASSERT_TRUE(FakeCloudController::PumpUntil(syncEnded, 30000));
        const auto toldOnWorker = boxesTold();
        EXPECT_EQ(controller.Titles(), c.titles);

        // The sync button, on the message thread, as the idea space calls it: it returns at once, the loop keeps
        // turning while the checks wait for the service, and the same boxes follow in the same order.
        ASSERT_TRUE(serve(c.reachable, true));
        controller.boxes.clear();
        MessageThreadWatchdog watchdog;
        // Being logged off is known without the service, so it is returned at once. An unreachable
        // service is not known yet at this point: the call returns success, where the worker got
        // kResult_Configuration, and the box follows later.
        EXPECT_EQ(cloud->SyncIdeasWithChecks(juce::Uuid::null(), true, 0, true),
                  c.user == nullptr ? kResult_Configuration : kResult_Success);
        EXPECT_TRUE(FakeCloudController::PumpUntil([&] { return boxesTold().size() >= c.titles.size(); }, 30000));
        // Before the sync starts, syncEnded is already true. Waiting for the start first keeps the
        // next wait from passing too early.
        if (c.syncs)
            EXPECT_TRUE(FakeCloudController::PumpUntil([&] { return !syncEnded(); }, 30000)); // the sync started
        EXPECT_TRUE(FakeCloudController::PumpUntil(syncEnded, 30000));
        // The condition never holds, so this simply turns the message loop for 300 ms and gives a
        // surplus box time to show up.
        FakeCloudController::PumpUntil([] { return false; }, 300); // nothing more follows
        EXPECT_EQ(boxesTold(), toldOnWorker);
        EXPECT_LT(watchdog.LongestGapMs(), 1000.0); // one answer alone takes 2000 ms
        // The log was emptied when the slow service was set up, so these requests come from the
        // second run alone.
        EXPECT_EQ(server->RequestsTo("GET Norvane/Ideas").size() > 0, c.syncs);
    }
}

// Plain http is accepted for "localhost" and for addresses in the loopback range, and any other
// host needs https. A host name that merely begins with the loopback address belongs to another
// machine, so comparing the start of the text would not do. Another scheme is refused even for
// this machine.
TEST_F(CloudSyncTest, RequestsGoOnlyToHttpsOrThisMachine)
{
    struct Case
    {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {{"https://cloud.example.com/api", true}, {"http://127.0.0.1:8080/api", true},
                          {"http://localhost:1/api", true},        {"http://127.1.2.3/api", true},
                          {"http://cloud.example.com/api", false}, {"http://127.0.0.1.example.com/api", false},
                          {"ftp://127.0.0.1/api", false},          {"not a url", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CloudSync::IsAllowedServiceUrl(juce::URL(c.url)), c.allowed) << c.url;

    // A plain http service elsewhere never receives the password.
    setenv("NORVANE_API_URL", "http://198.51.100.1:9/api", 1);
    EXPECT_EQ(LogOnAlice(), "");
}

TEST_F(CloudSyncTest, SessionKeyAndPasswordNeverReachTheLog)
{
    const auto logFile = TestHome().getChildFile("cloud-log").getNonexistentChildFile("norvane", ".log", false);
    SetLogFile(logFile.getFullPathName().toStdString(), "** test **");
    (void)LogOnAlice(); // the second log-on brings the device token of the first
    const auto key = LogOnAlice();
    juce::var status;
    const auto result = OnWorker([&] { return cloud->GetAccountStatus(status, true); });
    const auto ideaIds = OnWorker(
        [&]
        {
            return cloud->getFromCloud(
                CloudSync::ApiUrl({"Norvane", "IdeaId"}).withParameter("sessionKey", juce::String(key)), 0);
        });
    const auto ideas = OnWorker([&] { return cloud->getCloudIdeasResponse(key, 0); });
    SetLogFile({}, {});

    // The checks wait until the log file has been given up again: a failed ASSERT leaves the test
    // at once and would otherwise keep later tests writing there. The requests are checked first,
    // because the absence of key and password tells nothing if nothing was sent.
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(result, kResult_Success);
    EXPECT_TRUE(ideaIds.contains("IdeaIdCollection"));
    EXPECT_EQ(CloudSync::ReadResult(juce::JSON::parse(ideas)), 0);
    const auto log = logFile.loadFileAsString();
    EXPECT_TRUE(log.contains("Norvane/Ideas"));    // the address is logged...
    EXPECT_FALSE(log.contains(juce::String(key))); // ...without its query
    EXPECT_FALSE(log.contains("alice-pw-1"));
    // The two searches after this would mean nothing with an empty token. The last one covers the
    // settings file, which must not hold the token in readable form either.
    ASSERT_FALSE(Config().GetDeviceToken().empty());
    EXPECT_FALSE(log.contains(juce::String(Config().GetDeviceToken())));
    EXPECT_FALSE(Config().GetSettingsFile().loadFileAsString().contains(juce::String(Config().GetDeviceToken())));
}

// Statuses other than 429 and 503 give -1, meaning no pause. Without a readable header, 429 waits
// 60000 ms and 503 waits 5000 ms; "-5" and "1.5" count as unreadable. Dates are measured against
// the fixed time: 08:49:47 is 10 s after 08:49:37, and a date already past gives 0. No wait
// exceeds 3600000 ms.
TEST(CloudRetryAfterTest, ComeBackLaterIsReadFromSecondsDatesOrADefault)
{
    const std::int64_t now = 784111777000; // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case
    {
        int status;
        const char* retryAfter;
        std::int64_t waitMs;
    };
    const Case cases[] = {
        {200, "5", -1},
        {500, "5", -1},
        {429, "120", 120000},
        {503, "0", 0},
        {429, " 7 ", 7000},
        {429, "", 60000},
        {503, "", 5000},
        {429, "soon", 60000},
        {503, "-5", 5000},
        {429, "1.5", 60000},
        {429, "99999999", 3600000},
        {503, "Sun, 06 Nov 1994 08:49:47 GMT", 10000},
        {503, "Sunday, 06-Nov-94 08:49:47 GMT", 10000},
        {429, "Sun Nov  6 08:49:47 1994", 10000},
        {429, "Sun, 06 Nov 1994 08:49:27 GMT", 0},
        {429, "Mon, 07 Nov 1994 08:49:37 GMT", 3600000}, // a day ahead: at most an hour
        {429, "Sun, 06 Nov 1994 08:49:47 CET", 60000},
        {503, "Sun, 06 Nov 1994 25:49:47 GMT", 5000},
        {503, "Sun, 06 Foo 1994 08:49:47 GMT", 5000},
        // A header the answer repeats arrives joined with commas: the longest of its values.
        {503, "2,2", 2000},
        {503, "2, 7", 7000},
        {503, "Sun, 06 Nov 1994 08:49:47 GMT,Sun, 06 Nov 1994 08:49:57 GMT", 20000},
        {429, "3, Sun Nov  6 08:49:47 1994", 10000},
        {503, "2,soon", 5000},
        {503, "2,", 5000},
        {429, "Sun, 3", 60000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.status) + " Retry-After: " + c.retryAfter);
        EXPECT_EQ(CloudSync::RetryAfterMs({c.status, c.retryAfter}, now), c.waitMs);
    }
}

TEST_F(CloudSyncTest, RequestsWorkFromWorkersKeepQueryOrderAndAreNeverWaitedForOnTheMessageThread)
{
    const auto key = LogOnAlice();
    ASSERT_FALSE(key.empty());

    const auto first = OnWorker([&] { return cloud->getCloudIdeaUuidsResponse(key, 1234, 0); });
    const auto second = OnWorker([&] { return cloud->getCloudIdeaUuidsResponse(key, 0, 0); });
    EXPECT_EQ(CloudSync::ReadResult(juce::JSON::parse(first)), 0);
    EXPECT_EQ(CloudSync::ReadResult(juce::JSON::parse(second)), 0);
    auto requests = server->RequestsTo("GET Norvane/IdeaId");
    ASSERT_EQ(requests.size(), 2);
    // The session key comes first. A last sync time of 0 is left out of the query, as the second
    // request shows.
    EXPECT_EQ(QueryOf(requests[0]), juce::StringArray("sessionKey=" + juce::String(key), "lastSyncTime=1234"));
    EXPECT_EQ(QueryOf(requests[1]), juce::StringArray("sessionKey=" + juce::String(key)));

    // The message thread never waits for the service, however slow: a request asked for there is not sent and
    // fails at once, whichever way it is asked.
    ASSERT_TRUE(server->Control(R"({"delayMs":{"GET Norvane/IdeaId":5000,"GET Norvane/Idea":5000,)"
                                R"("GET Norvane/Status":5000,"DELETE Norvane/Idea":5000,"POST Logon":5000}})"));
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE(cloud->getCloudIdeaUuidsResponse(key, 0, 0).isEmpty());
    EXPECT_FALSE(cloud->IsCloudReachable());
    std::set<std::string> ids;
    EXPECT_EQ(cloud->GetCloudIdeaUuids(0, ids), kResult_NotReadable);
    EXPECT_FALSE(cloud->GetCloudIdeaState(juce::Uuid(), nullptr));
    EXPECT_EQ(cloud->DeleteIdeaOnCloud(juce::Uuid(), false), kResult_NotReadable);
    juce::var status;
    EXPECT_EQ(cloud->GetAccountStatus(status, true), kResult_State); // unreachable, as for any caller
    // A value that is no key, to show that the call empties it on failure and does not leave the
    // old text for the caller to use.
    std::string newKey = "stale";
    cloud->UpdateApiSessionKey(newKey, "alice", "alice-pw-1");
    EXPECT_EQ(newKey, "");
    // Measured before the worker's request below, which has to wait out the forced 5000 ms. The
    // limit lies under the delay of a single answer, so even one call that waited would exceed it.
    EXPECT_LT(juce::Time::getMillisecondCounter() - start, 2500u); // one answer alone would take 5000 ms
    EXPECT_EQ(server->RequestsTo("GET Norvane/IdeaId").size(), 2); // nothing sent since the two queries
    for (const char* endpoint : {"GET Norvane/Idea", "GET Norvane/Status", "DELETE Norvane/Idea"})
        EXPECT_TRUE(server->RequestsTo(endpoint).isEmpty()) << endpoint;
    EXPECT_EQ(server->RequestsTo("POST Logon").size(), 1);                                  // alice's own
    EXPECT_EQ(OnWorker([&] { return cloud->GetCloudIdeaUuids(0, ids); }), kResult_Success); // a worker still may

    // A connection dropped mid-answer gives an empty answer, which reads as "Result" 1.
    ASSERT_TRUE(server->Reset());
    ASSERT_TRUE(server->Control(R"({"drop":["GET Norvane/IdeaId"]})"));
    const auto dropped = OnWorker([&] { return cloud->getCloudIdeaUuidsResponse(key, 0, 0); });
    EXPECT_EQ(CloudSync::ReadResult(juce::JSON::parse(dropped)), 1);
    EXPECT_FALSE(OnWorker([&] { return cloud->IsCloudReachable(); }));
}

// The service's "Result" is translated for the callers: 4 becomes kResult_NotFound, 2
// kResult_Configuration, and an unlisted value such as 7 kResult_Error. An answer without "Result"
// and a dropped one both give kResult_NotReadable. In all these cases the set stays empty, so
// callers must go by the result: an empty set alone does not mean that the cloud holds no ideas.
TEST_F(CloudSyncTest, IdeaIdQueryMapsTheServiceResult)
{
    // Asked from a worker, as the program's jobs ask.
    OnWorker(
        [&]
        {
            std::set<std::string> ids;
            EXPECT_EQ(cloud->GetCloudIdeaUuids(0, ids), kResult_State); // logged off: nothing is sent
            EXPECT_TRUE(server->RequestsTo("GET Norvane/IdeaId").isEmpty());

            const auto key = LogOnAlice();
            ASSERT_FALSE(key.empty());
            const juce::String id = "abcdefabcdefabcdefabcdefabcdef01";
            ASSERT_TRUE(PostIdea(key, id));
            ASSERT_EQ(cloud->GetCloudIdeaUuids(0, ids), kResult_Success);
            EXPECT_EQ(ids, std::set<std::string>{id.toStdString()});

            struct Case
            {
                const char* control;
                Result expected;
            };
            const Case cases[] = {
                {R"({"forceResult":{"GET Norvane/IdeaId":4}})", kResult_NotFound},
                {R"({"forceResult":{"GET Norvane/IdeaId":2}})", kResult_Configuration},
                {R"({"forceResult":{"GET Norvane/IdeaId":7}})", kResult_Error},
                {R"({"forceBody":{"GET Norvane/IdeaId":"{\"IdeaIdCollection\":[]}"}})", kResult_NotReadable},
                {R"({"drop":["GET Norvane/IdeaId"]})", kResult_NotReadable}};
            for (const auto& c : cases)
            {
                SCOPED_TRACE(c.control);
                ASSERT_TRUE(server->Reset());
                ASSERT_TRUE(server->Control(c.control));
                std::set<std::string> none;
                EXPECT_EQ(cloud->GetCloudIdeaUuids(0, none), c.expected);
                EXPECT_TRUE(none.empty());
            }
        });
}

TEST_F(CloudSyncTest, AnAnswerCutOffMidwayOrCancelledIsNoAnswer)
{
    CloudSync::Request request(CloudSync::ApiUrl({"Norvane", "IdeaId"}));
    juce::String answer;
    // SendRequest works on the calling thread, even on this one. The refusal to wait on the
    // message thread lies in the client's methods above it, so new code that calls it directly has
    // to keep that rule itself.
    ASSERT_TRUE(CloudSync::SendRequest(request, answer));
    EXPECT_TRUE(answer.isNotEmpty());

    // Headers, then the connection drops: the stream "connects", but there is no answer.
    ASSERT_TRUE(server->Control(R"({"drop":["GET Norvane/IdeaId"]})"));
    // A leftover text shows that a failed request empties the answer, so that half an answer or an
    // old one cannot be read as a result.
    answer = "stale";
    EXPECT_FALSE(CloudSync::SendRequest(request, answer));
    EXPECT_TRUE(answer.isEmpty());

    // A slow answer is abandoned at once when the client ends its requests, and later ones are not sent.
    ASSERT_TRUE(server->Reset());
    ASSERT_TRUE(server->Control(R"({"delayMs":{"GET Norvane/IdeaId":5000}})"));
    CloudSync::OpenRequests open;
    request.openRequests = &open;
    // Starts as true, so that false can come only from the abandoned request.
    std::atomic<bool> sent{true};
    std::thread asker(
        [&]
        {
            juce::String slow;
            sent = CloudSync::SendRequest(request, slow);
        });
    // Cancelled once the server has the request (it logs it before the delay): in flight, not refused at the start.
    EXPECT_TRUE(WaitUntil([&] { return server->RequestsTo("GET Norvane/IdeaId").size() == 1; }));
    const auto start = juce::Time::getMillisecondCounter();
    open.CancelAll();
    asker.join();
    EXPECT_FALSE(sent.load());
    // The answer would take 5000 ms, so staying under 3000 shows that the request was broken off
    // rather than waited out.
    EXPECT_LT(juce::Time::getMillisecondCounter() - start, 3000u);
    // The request still points at the cancelled list, and cancelling is lasting: later requests
    // that use this list are refused too.
    EXPECT_FALSE(CloudSync::SendRequest(request, answer));
}

TEST_F(CloudSyncTest, DeletionReportsRefusalsAndKeepsThePendingEntryUntilItSucceeds)
{
    // Asked from a worker, as the program's jobs ask.
    OnWorker(
        [&]
        {
            const juce::Uuid idea("abcdefabcdefabcdefabcdefabcdef02");
            const juce::String id = "abcdefabcdefabcdefabcdefabcdef02";
            // Made pending before the log-on, to show that a deletion refused for want of a
            // session leaves the entry alone as well.
            ASSERT_EQ(cloud->setIdeaPending(idea, true), kResult_Success);
            EXPECT_EQ(cloud->DeleteIdeaOnCloud(idea, false), kResult_State);
            EXPECT_TRUE(server->RequestsTo("DELETE Norvane/Idea").isEmpty());
            EXPECT_TRUE(cloud->isIdeaPending(idea));

            const auto key = LogOnAlice();
            ASSERT_FALSE(key.empty());
            ASSERT_TRUE(PostIdea(key, id));

            // Refused, or no answer at all: the failure is returned and the idea stays pending.
            ASSERT_TRUE(server->Control(R"({"forceResult":{"DELETE Norvane/Idea":1}})"));
            EXPECT_EQ(cloud->DeleteIdeaOnCloud(idea, true), kResult_Error);
            EXPECT_TRUE(cloud->isIdeaPending(idea));
            ASSERT_TRUE(server->Reset());
            ASSERT_TRUE(server->Control(R"({"drop":["DELETE Norvane/Idea"]})"));
            // Which failure a dropped connection gives is left open; what counts is that it is not
            // taken for a success, since that would remove the pending entry.
            EXPECT_NE(cloud->DeleteIdeaOnCloud(idea, true), kResult_Success);
            EXPECT_TRUE(cloud->isIdeaPending(idea));

            ASSERT_TRUE(server->Reset());
            EXPECT_EQ(cloud->DeleteIdeaOnCloud(idea, true), kResult_Success);
            EXPECT_FALSE(cloud->isIdeaPending(idea));
            auto requests = server->RequestsTo("DELETE Norvane/Idea");
            ASSERT_EQ(requests.size(), 1);
            // The second argument of the call, true, appears as "async=true". The log was reset
            // just before, so the failed attempts are not counted.
            EXPECT_EQ(QueryOf(requests[0]),
                      juce::StringArray("sessionKey=" + juce::String(key), "ideaId=" + id, "async=true"));
            std::set<std::string> ids;
            ASSERT_EQ(cloud->GetCloudIdeaUuids(0, ids), kResult_Success);
            EXPECT_EQ(ids.count(id.toStdString()), 0u);

            // All ideas: the session key alone, and the whole pending list goes.
            ASSERT_EQ(cloud->setIdeaPending(idea, true), kResult_Success);
            // The null id means all ideas: the request goes to another endpoint, without an idea
            // id and, as the flag is false, without "async".
            EXPECT_EQ(cloud->DeleteIdeaOnCloud(juce::Uuid::null(), false), kResult_Success);
            requests = server->RequestsTo("DELETE Norvane/Ideas");
            ASSERT_EQ(requests.size(), 1);
            EXPECT_EQ(QueryOf(requests[0]), juce::StringArray("sessionKey=" + juce::String(key)));
            EXPECT_FALSE(
                juce::File(juce::String(Config().GetDataFolder(true))).getChildFile("PendingCloudSync.json").exists());
        });
}

// States 0, 4 and 6 count as present, 1 and 3 as absent. The second output tells two kinds of
// absence apart: an idea the service lists with an absent state leaves it false, while one the
// service does not know sets it to true. A caller that does not need the difference may pass
// nullptr.
TEST_F(CloudSyncTest, IdeaStateTellsPresenceFromTheServicesState)
{
    // Asked from a worker, as the program's jobs ask.
    OnWorker(
        [&]
        {
            const auto key = LogOnAlice();
            ASSERT_FALSE(key.empty());
            const juce::String id = "abcdefabcdefabcdefabcdefabcdef03";
            ASSERT_TRUE(PostIdea(key, id));
            struct Case
            {
                int state;
                bool present;
            };
            for (const auto& c : {Case{0, true}, Case{4, true}, Case{6, true}, Case{1, false}, Case{3, false}})
            {
                SCOPED_TRACE(c.state);
                ASSERT_TRUE(
                    server->Control(("{\"ideaState\":{\"" + id + "\":" + juce::String(c.state) + "}}").toRawUTF8()));
                bool notListed = false;
                EXPECT_EQ(cloud->GetCloudIdeaState(juce::Uuid(id), &notListed), c.present);
                EXPECT_FALSE(notListed);
            }
            bool notListed = false;
            EXPECT_FALSE(cloud->GetCloudIdeaState(juce::Uuid("abcdefabcdefabcdefabcdefabcdef04"), &notListed));
            EXPECT_TRUE(notListed);
            EXPECT_FALSE(cloud->GetCloudIdeaState(juce::Uuid::null(), nullptr));
        });
}

} // namespace nr::test
