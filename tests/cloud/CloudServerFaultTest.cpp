#include "CloudServerSocket.h"
#include "CloudTestServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// The sync server under crashes, a full disk, slow and hostile clients: uploads are never half recorded,
// slow clients do not hold up others, bodies are refused before they are read, log-ons do not tell which
// accounts exist and are limited per address and account.

namespace nr::test
{

namespace
{

juce::var ParseBody(const std::string& answer)
{
    return juce::JSON::parse(juce::String::fromUTF8(CloudServerSocket::Body(answer).c_str()));
}

std::string LogOnBody(const std::string& user, const std::string& password)
{
    return "{\"User\":\"" + user + "\",\"Password\":\"" + password + "\"}";
}

juce::String LogOn(CloudTestServer& server, const std::string& user, const std::string& password)
{
    return Parse(server.Post("/api/Logon", juce::String(LogOnBody(user, password))))["ApiSessionKey"].toString();
}

bool PostIdea(CloudTestServer& server, const juce::String& key, const juce::String& fileName)
{
    const juce::String idea =
        "{\"UUID\":\"" + juce::String(kIdeaId) + "\",\"Revision\":1,\"Files\":[\"" + fileName + "\"]}";
    auto* body = new juce::DynamicObject();
    body->setProperty("ApiSessionKey", key);
    body->setProperty("Idea", idea);
    return int(Parse(server.Post("/api/Norvane/Idea", juce::JSON::toString(juce::var(body))))["Result"]) == 0;
}

std::string UploadQuery(const juce::String& key, const std::string& fileName, long long modification, int revision)
{
    return "/api/Norvane/File?sessionKey=" + key.toStdString() + "&ideaId=" + kIdeaId + "&fileName=" + fileName +
           "&modificationTime=" + std::to_string(modification) + "&revision=" + std::to_string(revision);
}

/** The idea's one file as the server lists it: revision -1 when none is listed. */
struct ListedFile
{
    int state = -1;
    int revision = -1;
    juce::int64 modification = 0;
    juce::String downloadPath;
};

ListedFile ListFile(CloudTestServer& server, const juce::String& key)
{
    ListedFile listed;
    const auto idea = Parse(server.Get("/api/Norvane/Idea?sessionKey=" + key + "&ideaId=" + kIdeaId))["Ideas"][0];
    listed.state = idea["State"].isInt() ? int(idea["State"]) : -1;
    const auto file = idea["Files"][0];
    if (file.isObject())
    {
        listed.revision = int(file["Revision"]);
        listed.modification = juce::int64(file["ModificationTime"]);
        listed.downloadPath = file["DownloadUrl"].toString().fromFirstOccurrenceOf("/api/", true, false);
    }
    return listed;
}

/** Names in the server's content folder: complete contents, and any ".partial" upload left over. */
juce::StringArray ContentFiles(const juce::File& dataFolder)
{
    juce::StringArray names;
    for (const auto& file : dataFolder.getChildFile("files").findChildFiles(juce::File::findFiles, false, "*"))
        names.add(file.getFileName());
    return names;
}

/** A small tmpfs mounted over a folder for the full-disk test, unmounted when this goes. */
struct SmallDisk
{
    explicit SmallDisk(const juce::File& where) : folder(where)
    {
        folder.createDirectory();
        mounted = ::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    juce::File folder;
    bool mounted = false;
};

} // namespace

TEST(CloudServerFaultTest, KilledDuringUploadsEveryIdeaKeepsOldOrNewContentAndTheRetryCompletesIt)
{
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const auto key = LogOn(server, "alice", "alice-pw-1");
    ASSERT_TRUE(key.isNotEmpty());
    ASSERT_TRUE(PostIdea(server, key, "take.flac"));
    std::string current(1000, 'A');
    int currentRevision = 1;
    ASSERT_EQ(int(ParseBody(CloudServerSocket::Exchange(
                  server.Port(),
                  CloudServerSocket::Upload(UploadQuery(key, "take.flac", 1000, 1), "take.flac", current)))["Result"]),
              0);

    std::mt19937 random(28);
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const int revision = currentRevision + 1;
        const std::string next(1536 * 1024 + round, char('a' + round));
        const auto request =
            CloudServerSocket::Upload(UploadQuery(key, "take.flac", 2000 + round, revision), "take.flac", next);
        // Kill anywhere from the headers to just after the last byte (when the content is renamed and recorded).
        const auto cut = std::uniform_int_distribution<size_t>(200, request.size())(random);
        {
            CloudServerSocket upload(server.Port());
            upload.Send(request.substr(0, cut));
            if (cut == request.size() || random() % 3 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
            server.Kill();
        }
        ASSERT_TRUE(server.Restart()) << server.Error();

        EXPECT_FALSE(ContentFiles(server.DataFolder()).joinIntoString(" ").contains(".partial"));
        EXPECT_EQ(ContentFiles(server.DataFolder()).size(), 1); // no content without its record
        const auto listed = ListFile(server, key);
        EXPECT_EQ(listed.state, 0);
        ASSERT_TRUE(listed.revision == currentRevision || listed.revision == revision) << listed.revision;
        const auto& expected = listed.revision == revision ? next : current;
        EXPECT_TRUE(server.Get(listed.downloadPath).toStdString() == expected);

        if (listed.revision != revision)
        {
            // The client's next sync sees the older record and uploads again.
            EXPECT_LT(listed.modification, 2000 + round);
            EXPECT_EQ(int(ParseBody(CloudServerSocket::Exchange(server.Port(), request, 30000))["Result"]), 0);
            EXPECT_EQ(ListFile(server, key).revision, revision);
        }
        current = next;
        currentRevision = revision;
    }
}

TEST(CloudServerFaultTest, AFullDiskRefusesTheUploadAndKeepsTheEarlierContent)
{
    SmallDisk disk(TestHome().getChildFile("small-disk"));
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    CloudTestServer server({}, disk.folder.getChildFile("data"));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const auto key = LogOn(server, "alice", "alice-pw-1");
    ASSERT_TRUE(PostIdea(server, key, "take.flac"));
    const std::string small(1000, 'A');
    ASSERT_EQ(int(ParseBody(CloudServerSocket::Exchange(
                  server.Port(),
                  CloudServerSocket::Upload(UploadQuery(key, "take.flac", 1000, 1), "take.flac", small)))["Result"]),
              0);

    // Larger than the disk: refused (or the connection ends), and nothing of it stays.
    const auto answer = CloudServerSocket::Exchange(
        server.Port(),
        CloudServerSocket::Upload(UploadQuery(key, "take.flac", 2000, 2), "take.flac", std::string(2500 * 1024, 'B')));
    EXPECT_NE(int(ParseBody(answer).getProperty("Result", 1)), 0) << answer.substr(0, 200);
    const auto listed = ListFile(server, key);
    EXPECT_EQ(listed.state, 0);
    EXPECT_EQ(listed.revision, 1);
    EXPECT_EQ(listed.modification, 1000);
    EXPECT_EQ(server.Get(listed.downloadPath).toStdString(), small);
    EXPECT_EQ(ContentFiles(server.DataFolder()).size(), 1);

    // The space of the refused upload is free again: the retry of a smaller file goes through.
    const std::string retry(600 * 1024, 'C');
    EXPECT_EQ(int(ParseBody(CloudServerSocket::Exchange(
                  server.Port(),
                  CloudServerSocket::Upload(UploadQuery(key, "take.flac", 3000, 3), "take.flac", retry)))["Result"]),
              0);
    EXPECT_EQ(ListFile(server, key).revision, 3);
    EXPECT_EQ(server.Get(ListFile(server, key).downloadPath).toStdString(), retry);
}

TEST(CloudServerFaultTest, SlowAndSilentClientsNeitherHoldUpOthersNorStayPastTheHeaderTimeOut)
{
    CloudTestServer server({"--header-timeout", "2"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::vector<std::unique_ptr<CloudServerSocket>> slow, silent;
    for (int i = 0; i < 15; ++i)
    {
        slow.push_back(std::make_unique<CloudServerSocket>(server.Port()));
        silent.push_back(std::make_unique<CloudServerSocket>(server.Port()));
        ASSERT_TRUE(slow.back()->Connected() && silent.back()->Connected());
        slow.back()->Send("GET /api/Countries HTTP/1.1\r\n");
    }
    // The slow ones send one header line every 300 ms, for at most 6 s.
    std::atomic<bool> stop{false};
    std::thread dripper(
        [&]
        {
            for (int tick = 0; tick < 20 && !stop; ++tick)
            {
                for (auto& socket : slow)
                    socket->Send("X-Slow: " + std::to_string(tick) + "\r\n", 100);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto answer = server.Get("/api/Countries");
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_TRUE(answer.contains("Iceland"));
    EXPECT_LT(elapsedMs, 2000.0);

    // Two seconds for the whole head: every one of them is dropped well before the dripping ends.
    for (auto* group : {&slow, &silent})
        for (auto& socket : *group)
            EXPECT_TRUE(socket->ClosedByServer(4000));
    stop = true;
    dripper.join();
}

TEST(CloudServerFaultTest, SilentClientsQueuedForAFewWorkersAreDroppedOnceTheirHeaderTimeIsUp)
{
    CloudTestServer server({"--workers", "2", "--header-timeout", "1"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::vector<std::unique_ptr<CloudServerSocket>> silent;
    for (int i = 0; i < 20; ++i)
        silent.push_back(std::make_unique<CloudServerSocket>(server.Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Served one after the other they would hold the two workers for ten seconds; their time ran out while
    // they waited, so they go at once.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(server.Get("/api/Countries").contains("Iceland"));
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
}

TEST(CloudServerFaultTest, BodiesAreRefusedBeforeTheyAreRead)
{
    CloudTestServer server({"--max-upload-mb", "200"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const auto key = LogOn(server, "alice", "alice-pw-1").toStdString();
    const std::string hundredMegabytes = "Content-Length: 104857600\r\n";
    const std::string multipart = "Content-Type: multipart/form-data; boundary=b\r\n";
    struct Case
    {
        const char* what;
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"upload without a session",
         "POST /api/Norvane/File?sessionKey=nope&ideaId=" + std::string(kIdeaId) +
             "&fileName=a.flac&modificationTime=1&revision=1 HTTP/1.1\r\nHost: x\r\n" + multipart + hundredMegabytes,
         200},
        {"upload larger than the limit",
         "POST /api/Norvane/File?sessionKey=" + key + "&ideaId=" + kIdeaId +
             "&fileName=a.flac&modificationTime=1&revision=1 HTTP/1.1\r\nHost: x\r\n" + multipart +
             "Content-Length: 314572800\r\n",
         413},
        {"log-on", "POST /api/Logon HTTP/1.1\r\nHost: x\r\n" + hundredMegabytes, 413},
        {"idea JSON", "POST /api/Norvane/Idea HTTP/1.1\r\nHost: x\r\n" + hundredMegabytes, 413},
        {"deletion", "DELETE /api/Norvane/Ideas?sessionKey=nope HTTP/1.1\r\nHost: x\r\n" + hundredMegabytes, 413},
        {"chunked log-on", "POST /api/Logon HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", 411},
        {"unknown path", "POST /api/Nothing HTTP/1.1\r\nHost: x\r\n" + hundredMegabytes, 413},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CloudServerSocket socket(server.Port());
        // Only the head and 64 KiB of the 100 MB are ever sent: the answer must come without the rest.
        ASSERT_TRUE(socket.Send(c.head + "\r\n" + std::string(64 * 1024, 'x')));
        const auto answer = socket.ReadAnswer(5000);
        EXPECT_EQ(CloudServerSocket::Status(answer), c.status) << answer.substr(0, 200);
        EXPECT_NE(int(ParseBody(answer).getProperty("Result", 0)), 0);
        EXPECT_TRUE(socket.ClosedByServer(3000));
    }
    EXPECT_TRUE(server.Get("/api/Countries").contains("Iceland")); // and the server is still there
}

TEST(CloudServerFaultTest, LogOnTakesAsLongForAnUnknownUserAsForAKnownOne)
{
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    // Taken in turns so both see the same machine load; the median of 20 each.
    std::vector<double> known, unknown;
    for (int i = 0; i < 20; ++i)
        for (auto* times : {&known, &unknown})
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto answer = server.Post("/api/Logon", LogOnBody(times == &known ? "alice" : "mallory", "guess"));
            times->push_back(juce::Time::getMillisecondCounterHiRes() - start);
            ASSERT_EQ(int(Parse(answer)["Result"]), 1);
        }
    std::sort(known.begin(), known.end());
    std::sort(unknown.begin(), unknown.end());
    const double knownMs = (known[9] + known[10]) / 2, unknownMs = (unknown[9] + unknown[10]) / 2;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's slowdown varies with the other tests running beside this one; it looks for races here,
    // and the timing is asserted by the other builds.
    std::cout << "[ figures  ] known " << knownMs << " ms, unknown " << unknownMs << " ms\n";
    return;
#endif
    // A log-on that skipped the password hash for an unknown name would take a small fraction of the time; the
    // bound leaves room for the spread a loaded machine gives two medians of about half a second each.
    EXPECT_NEAR(unknownMs / knownMs, 1.0, 0.3) << "known " << knownMs << " ms, unknown " << unknownMs << " ms";
}

TEST(CloudServerFaultTest, LogOnAndAccountCreationAttemptsAreLimitedPerAddressAndAccount)
{
    CloudTestServer server({"--logon-attempts", "3", "--attempt-window", "60", "--approve-new-accounts"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    auto logOn = [&](const std::string& user, const std::string& password)
    {
        return CloudServerSocket::Exchange(server.Port(),
                                           CloudServerSocket::Request("POST", "/api/Logon", LogOnBody(user, password),
                                                                      "Content-Type: application/json\r\n"));
    };
    for (int i = 0; i < 3; ++i)
    {
        const auto answer = logOn("Alice", "wrong");
        EXPECT_EQ(CloudServerSocket::Status(answer), 200);
        EXPECT_EQ(int(ParseBody(answer)["Result"]), 1);
    }
    // The fourth attempt is refused whatever it holds, the right password included, with the wait to keep.
    for (const auto* user : {"alice", "bob"})
    {
        const auto refused = logOn(user, "alice-pw-1");
        EXPECT_EQ(CloudServerSocket::Status(refused), 429) << user;
        const int retryAfter = std::atoi(CloudServerSocket::Header(refused, "Retry-After").c_str());
        EXPECT_GE(retryAfter, 1);
        EXPECT_LE(retryAfter, 60);
        EXPECT_EQ(int(ParseBody(refused)["Result"]), 1);
        EXPECT_EQ(ParseBody(refused)["Message"].toString(), "too many attempts");
        EXPECT_FALSE(ParseBody(refused).hasProperty("ApiSessionKey"));
    }

    auto create = [&](const std::string& user)
    {
        return CloudServerSocket::Exchange(
            server.Port(),
            CloudServerSocket::Request("POST", "/api/Create-Account",
                                       "{\"UserName\":\"" + user + "\",\"Password\":\"pw\",\"Email\":\"a@b.c\"}",
                                       "Content-Type: application/json\r\n"));
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(int(ParseBody(create("new" + std::to_string(i)))["AccountCreationStatus"]), 0);
    const auto refused = create("new3");
    EXPECT_EQ(CloudServerSocket::Status(refused), 429);
    EXPECT_FALSE(CloudServerSocket::Header(refused, "Retry-After").empty());
    EXPECT_NE(int(ParseBody(refused)["Result"]), 0);
}

TEST(CloudServerFaultTest, DownloadAddressesComeFromTheServersOwnAddressNotTheRequest)
{
    for (const bool configured : {false, true})
    {
        SCOPED_TRACE(configured ? "--public-url" : "listening address");
        CloudTestServer server(configured ? juce::StringArray{"--public-url", "https://cloud.example.com/api/"}
                                          : juce::StringArray{});
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
        const auto key = LogOn(server, "alice", "alice-pw-1");
        ASSERT_TRUE(PostIdea(server, key, "take.flac"));
        ASSERT_EQ(int(ParseBody(CloudServerSocket::Exchange(
                      server.Port(), CloudServerSocket::Upload(UploadQuery(key, "take.flac", 1000, 1), "take.flac",
                                                               "bytes")))["Result"]),
                  0);
        const auto answer =
            CloudServerSocket::Exchange(server.Port(), "GET /api/Norvane/Ideas?sessionKey=" + key.toStdString() +
                                                           " HTTP/1.1\r\nHost: evil.example:666\r\n\r\n");
        const auto url = ParseBody(answer)["Ideas"][0]["Files"][0]["DownloadUrl"].toString();
        const juce::String base = configured ? "https://cloud.example.com/api/" : server.ApiUrl() + "/";
        EXPECT_TRUE(url.startsWith(base + "Norvane/FileData?")) << url;
    }
}

TEST(CloudServerFaultTest, TlsServesRequestsAndDropsAClientThatNeverFinishesItsHandshake)
{
    const auto folder = TestHome().getChildFile("tls");
    folder.createDirectory();
    const auto cert = folder.getChildFile("cert.pem"), key = folder.getChildFile("key.pem");
    juce::ChildProcess openssl;
    if (!openssl.start(juce::StringArray{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                         "-subj", "/CN=127.0.0.1", "-keyout", key.getFullPathName(), "-out",
                                         cert.getFullPathName()}) ||
        !openssl.waitForProcessToFinish(30000) || !cert.existsAsFile())
        GTEST_SKIP() << "no openssl command to make a certificate";
    CloudTestServer server({"--cert", cert.getFullPathName(), "--key", key.getFullPathName(), "--header-timeout", "1"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();

    // A client that connects and says nothing holds no worker past the header time-out.
    CloudServerSocket silent(server.Port());
    ASSERT_TRUE(silent.Connected());

    juce::ChildProcess curl;
    if (!curl.start(juce::StringArray{"curl", "-sk", "--max-time", "10",
                                      "https://127.0.0.1:" + juce::String(server.Port()) + "/api/Countries"}))
        GTEST_SKIP() << "no curl command";
    const auto answer = curl.readAllProcessOutput();
    curl.waitForProcessToFinish(10000);
    EXPECT_TRUE(answer.contains("Iceland")) << answer;
    EXPECT_TRUE(silent.ClosedByServer(3000));
}

} // namespace nr::test
