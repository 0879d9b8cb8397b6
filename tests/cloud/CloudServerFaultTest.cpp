#include "CloudServerSocket.h"
#include "CloudTestServer.h"

#include "TestSupport.h"
#include "foundation/json/JsonReader.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <iostream>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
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

double Milliseconds()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** The machine's load averages, for the figures a test prints. */
std::string LoadAverage()
{
    return juce::File("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf(" ", false, false).toStdString() +
           " (1 min), " + std::to_string(juce::SystemStats::getNumCpus()) + " cores";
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

/** A small tmpfs mounted over a folder for the full-disk tests, unmounted when this goes. */
struct SmallDisk
{
    explicit SmallDisk(const juce::File& where, const char* options = "size=2m") : folder(where)
    {
        folder.createDirectory();
        mounted = ::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    juce::File folder;
    bool mounted = false;
};

/** Writes the file until the disk takes no more. */
void FillDisk(const juce::File& file)
{
    juce::FileOutputStream out(file);
    const std::string block(16 * 1024, 'F');
    while (out.write(block.data(), block.size()) && out.getStatus().wasOk())
        out.flush();
}

/** The text as a JSON string, quotes included. */
std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            quoted += "\\u00" + juce::String::toHexString(int(c)).paddedLeft('0', 2).toStdString();
        else
            quoted += c;
    }
    return quoted + "\"";
}

/** An idea post of this idea text as the program sends it (its session key first): the whole answer. */
std::string PostIdeaText(int port, const juce::String& key, const std::string& ideaText)
{
    const std::string body = "{\"ApiSessionKey\":\"" + key.toStdString() + "\",\"Idea\":" + JsonString(ideaText) + "}";
    return CloudServerSocket::Exchange(
        port, CloudServerSocket::Request("POST", "/api/Norvane/Idea", body, "Content-Type: application/json\r\n"),
        30000);
}

/** An idea id of 32 hexadecimal digits made from a number. */
std::string IdeaIdOf(int number)
{
    return juce::String::toHexString(number).paddedLeft('0', 32).toStdString();
}

/** The answer's status, "Result" and "Message", for a table's expectations. */
std::string Outcome(const std::string& answer)
{
    const auto body = ParseBody(answer);
    return std::to_string(CloudServerSocket::Status(answer)) + " " +
           (body.hasProperty("Result") ? body["Result"].toString().toStdString() : "-") + " " +
           body["Message"].toString().toStdString();
}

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
    // Ten kills at random points of an upload. ThreadSanitizer's build runs the same rounds' first three: it
    // looks for races in the server, which each restart and upload exercise alike, and the points of the kills
    // are this test's concern in the other builds.
#if defined(__SANITIZE_THREAD__)
    constexpr int kRounds = 3;
#else
    constexpr int kRounds = 10;
#endif
    for (int round = 0; round < kRounds; ++round)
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

    // With the disk full and the server's space reserve gone too, a right password is still no wrong one: the
    // log-on whose session cannot be stored is answered as the server's trouble, to be tried again.
    disk.folder.getChildFile("data").getChildFile("space.reserve").deleteFile();
    const auto filler = disk.folder.getChildFile("filler");
    {
        juce::FileOutputStream out(filler);
        const std::string block(64 * 1024, 'F');
        for (int i = 0; i < 64 && out.write(block.data(), block.size()); ++i) // the disk holds 2 MiB
            out.flush();
    }
    const auto full = CloudServerSocket::Exchange(
        server.Port(), CloudServerSocket::Request("POST", "/api/Logon", LogOnBody("alice", "alice-pw-1")));
    EXPECT_EQ(CloudServerSocket::Status(full), 503) << full.substr(0, 300);
    EXPECT_EQ(ParseBody(full)["Message"].toString(), "server error");
    filler.deleteFile();
    EXPECT_TRUE(LogOn(server, "alice", "alice-pw-1").isNotEmpty());
}

TEST(CloudServerFaultTest, AnAccountStoresUpToItsQuotaAndNoFileItsIdeasDoNotName)
{
    CloudTestServer server({"--account-quota-mb", "2"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
    const auto alice = LogOn(server, "alice", "alice-pw-1"), bob = LogOn(server, "bob", "bob-pw-2");
    const std::string idea = R"({"UUID":")" + std::string(kIdeaId) + R"(","Revision":1,"Files":["a.flac","b.flac"]})";
    ASSERT_EQ(Outcome(PostIdeaText(server.Port(), alice, idea)), "200 0 ");
    ASSERT_EQ(Outcome(PostIdeaText(server.Port(), bob, idea)), "200 0 ");

    // A body sent in chunks tells its length only at its end.
    const auto chunked = [](const std::string& request)
    {
        const auto headEnd = request.find("\r\n\r\n");
        auto head = request.substr(0, headEnd + 2);
        const auto length = head.find("Content-Length:");
        head.erase(length, head.find("\r\n", length) + 2 - length);
        std::string body;
        const auto content = request.substr(headEnd + 4);
        for (size_t at = 0; at < content.size(); at += 65536)
        {
            const auto piece = content.substr(at, 65536);
            body += juce::String::toHexString(int(piece.size())).toStdString() + "\r\n" + piece + "\r\n";
        }
        return head + "Transfer-Encoding: chunked\r\n\r\n" + body + "0\r\n\r\n";
    };
    constexpr size_t kMiB = 1024 * 1024;
    struct Upload
    {
        const char* what;
        bool ofAlice;
        const char* name;
        size_t bytes;
        bool inChunks;
        const char* outcome; // status, Result, Message
    };
    const Upload uploads[] = {
        {"a name the idea does not list", true, "c.flac", 1000, false, "200 1 the idea does not list this file"},
        {"within the quota", true, "a.flac", kMiB * 3 / 2, false, "200 0 "},
        {"past the quota, refused before its body", true, "b.flac", kMiB, false, "507 1 quota exceeded"},
        {"past the quota in chunks", true, "b.flac", kMiB, true, "507 1 quota exceeded"},
        {"a larger replacement that still fits", true, "a.flac", kMiB * 19 / 10, false, "200 0 "},
        {"another account's", false, "b.flac", kMiB, false, "200 0 "},
    };
    for (const auto& upload : uploads)
    {
        SCOPED_TRACE(upload.what);
        auto request = CloudServerSocket::Upload(UploadQuery(upload.ofAlice ? alice : bob, upload.name, 1000, 1),
                                                 upload.name, std::string(upload.bytes, 'x'));
        if (upload.inChunks)
            request = chunked(request);
        const auto answer = CloudServerSocket::Exchange(server.Port(), request, 30000);
        EXPECT_EQ(Outcome(answer), upload.outcome);
        if (CloudServerSocket::Status(answer) == 507)
        {
            EXPECT_EQ(ParseBody(answer)["Quota"].toString(), "account");
            EXPECT_EQ(juce::int64(ParseBody(answer)["QuotaBytes"]), juce::int64(2 * kMiB));
        }
    }
    const auto storedNames = [&](const juce::String& key)
    {
        juce::StringArray names;
        const auto files =
            Parse(server.Get("/api/Norvane/Idea?sessionKey=" + key + "&ideaId=" + kIdeaId))["Ideas"][0]["Files"];
        for (int i = 0; i < files.size(); ++i)
            names.add(files[i]["Name"].toString());
        return names.joinIntoString(" ");
    };
    EXPECT_EQ(storedNames(alice), "a.flac");
    EXPECT_EQ(storedNames(bob), "b.flac");
    EXPECT_EQ(ContentFiles(server.DataFolder()).size(), 2);

    // Deleting frees the account's quota.
    EXPECT_EQ(int(Parse(server.Delete("/api/Norvane/Idea?sessionKey=" + alice + "&ideaId=" + kIdeaId +
                                      "&async=false"))["Result"]),
              0);
    ASSERT_EQ(Outcome(PostIdeaText(server.Port(), alice, idea)), "200 0 ");
    EXPECT_EQ(
        Outcome(CloudServerSocket::Exchange(
            server.Port(),
            CloudServerSocket::Upload(UploadQuery(alice, "b.flac", 1000, 1), "b.flac", std::string(kMiB, 'y')), 30000)),
        "200 0 ");
    EXPECT_EQ(ContentFiles(server.DataFolder()).size(), 2);
}

TEST(CloudServerFaultTest, OnAFullDiskWritesAreToldToComeBackLaterAndDeletionsTellTheTruth)
{
    SmallDisk disk(TestHome().getChildFile("full-disk"), "size=4m");
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    CloudTestServer server({}, disk.folder.getChildFile("data"));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
    const auto alice = LogOn(server, "alice", "alice-pw-1"), bob = LogOn(server, "bob", "bob-pw-2");
    const auto ideaText = [](const std::string& id)
    { return R"({"UUID":")" + id + R"(","Revision":1,"Files":["take.flac"]})"; };
    const std::string second = IdeaIdOf(2);
    ASSERT_EQ(Outcome(PostIdeaText(server.Port(), alice, ideaText(kIdeaId))), "200 0 ");
    ASSERT_EQ(Outcome(PostIdeaText(server.Port(), alice, ideaText(second))), "200 0 ");
    ASSERT_EQ(Outcome(PostIdeaText(server.Port(), bob, ideaText(kIdeaId))), "200 0 ");
    const auto upload = [&](const juce::String& key, const std::string& id, size_t bytes)
    {
        const auto query = "/api/Norvane/File?sessionKey=" + key.toStdString() + "&ideaId=" + id +
                           "&fileName=take.flac&modificationTime=1000&revision=1";
        return CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Upload(query, "take.flac", std::string(bytes, 'x')), 30000);
    };
    ASSERT_EQ(Outcome(upload(alice, kIdeaId, 600 * 1024)), "200 0 ");
    ASSERT_EQ(Outcome(upload(alice, second, 100 * 1024)), "200 0 ");
    const auto listed = [&](const juce::String& key)
    {
        juce::StringArray ids;
        const auto ideas = Parse(server.Get("/api/Norvane/Ideas?sessionKey=" + key))["Ideas"];
        for (int i = 0; i < ideas.size(); ++i)
            ids.add(Parse(ideas[i]["IdeaJson"].toString())["UUID"].toString() + ":" +
                    juce::String(ideas[i]["Files"].size()));
        return ids.joinIntoString(" ");
    };
    ASSERT_EQ(listed(alice), juce::String(kIdeaId) + ":1 " + second + ":1");

    const auto filler = disk.folder.getChildFile("filler"), moreFiller = disk.folder.getChildFile("more-filler");
    FillDisk(filler);
    // A right request that cannot be stored is the server's trouble, to be sent again later.
    const auto refused = upload(bob, kIdeaId, 200 * 1024);
    EXPECT_EQ(Outcome(refused), "503 1 storage full") << refused.substr(0, 300);
    EXPECT_FALSE(CloudServerSocket::Header(refused, "Retry-After").empty());
    EXPECT_EQ(listed(bob), juce::String(kIdeaId) + ":0");

    // Deleting works on the full disk, and frees its content.
    EXPECT_EQ(
        Outcome(CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Request("DELETE", "/api/Norvane/Idea?sessionKey=" + alice.toStdString() +
                                                                    "&ideaId=" + kIdeaId + "&async=false"))),
        "200 0 ");
    EXPECT_EQ(listed(alice), juce::String(second) + ":1");
    EXPECT_EQ(ContentFiles(server.DataFolder()).size(), 1);

    // With the server's reserve gone too, a deletion that cannot be made says so, and one later goes through.
    disk.folder.getChildFile("data").getChildFile("space.reserve").deleteFile();
    FillDisk(moreFiller);
    const auto notDeleted = CloudServerSocket::Exchange(
        server.Port(), CloudServerSocket::Request("DELETE", "/api/Norvane/Ideas?sessionKey=" + alice.toStdString()));
    EXPECT_EQ(Outcome(notDeleted), "503 1 storage full") << notDeleted.substr(0, 300);
    EXPECT_FALSE(CloudServerSocket::Header(notDeleted, "Retry-After").empty());
    EXPECT_EQ(listed(alice), juce::String(second) + ":1");
    filler.deleteFile();
    moreFiller.deleteFile();
    EXPECT_EQ(int(Parse(server.Delete("/api/Norvane/Ideas?sessionKey=" + alice))["Result"]), 0);
    EXPECT_EQ(listed(alice), "");
    EXPECT_EQ(Outcome(upload(bob, kIdeaId, 200 * 1024)), "200 0 ");
}

TEST(CloudServerFaultTest, WritesOnAFullDiskLeaveTheReserveWholeSoLogOnsAndDeletionsWorkAfterARestart)
{
    SmallDisk disk(TestHome().getChildFile("full-disk-restart"), "size=4m");
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const auto log = TestHome().getChildFile("full-disk-restart.log");
    log.deleteFile();
    CloudTestServer server({"--log", log.getFullPathName()}, disk.folder.getChildFile("data"));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
    const auto alice = LogOn(server, "alice", "alice-pw-1").toStdString();
    const auto bob = LogOn(server, "bob", "bob-pw-2").toStdString();
    const auto upload = [&](const std::string& key, const std::string& id, const std::string& name, size_t bytes)
    {
        const auto query = "/api/Norvane/File?sessionKey=" + key + "&ideaId=" + id + "&fileName=" + name +
                           "&modificationTime=1000&revision=1";
        return Outcome(CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Upload(query, name, std::string(bytes, 'x')), 30000, "127.0.9.1"));
    };
    const auto deleteIdea = [&](const std::string& key, const std::string& id)
    {
        return Outcome(CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Request("DELETE", "/api/Norvane/Idea?sessionKey=" + key +
                                                                    "&ideaId=" + id + "&async=false")));
    };
    // Alice's ideas each hold a take; Bob's idea names many takes, so each he stores keeps its room.
    constexpr int kIdeas = 6, kBobTakes = 40;
    for (int i = 1; i <= kIdeas; ++i)
    {
        const auto id = IdeaIdOf(i);
        ASSERT_EQ(Outcome(PostIdeaText(server.Port(), alice, R"({"UUID":")" + id + R"(","Files":["take.flac"]})")),
                  "200 0 ");
        ASSERT_EQ(upload(alice, id, "take.flac", 120 * 1024), "200 0 ");
    }
    std::string bobTakes;
    for (int n = 0; n < kBobTakes; ++n)
        bobTakes += (n > 0 ? ",\"t" : "\"t") + std::to_string(n) + ".flac\"";
    const auto bobIdea = IdeaIdOf(100);
    ASSERT_EQ(Outcome(PostIdeaText(server.Port(), juce::String(bob),
                                   R"({"UUID":")" + bobIdea + R"(","Files":[)" + bobTakes + "]}")),
              "200 0 ");

    // The disk fills; Bob keeps sending new takes while Alice deletes her ideas one by one.
    FillDisk(disk.folder.getChildFile("filler"));
    std::atomic<bool> stop{false};
    std::atomic<int> bobStored{0};
    std::thread pressure(
        [&]
        {
            for (int n = 0; !stop; n = (n + 1) % kBobTakes)
                if (upload(bob, bobIdea, "t" + std::to_string(n) + ".flac", 48 * 1024) == "200 0 ")
                    ++bobStored;
        });
    for (int i = 1; i < kIdeas; ++i)
        EXPECT_EQ(deleteIdea(alice, IdeaIdOf(i)), "200 0 ") << i;
    stop = true;
    pressure.join();
    const auto reserve = disk.folder.getChildFile("data").getChildFile("space.reserve");
    EXPECT_EQ(reserve.getSize(), 1024 * 1024);

    // Restarted on the full disk: it says so, and a user can still log on and delete.
    FillDisk(disk.folder.getChildFile("more-filler"));
    ASSERT_TRUE(server.Restart()) << server.Error();
    EXPECT_TRUE(log.loadFileAsString().contains("is full")) << log.loadFileAsString().getLastCharacters(600);
    const auto logOn = CloudServerSocket::Exchange(
        server.Port(), CloudServerSocket::Request("POST", "/api/Logon", LogOnBody("alice", "alice-pw-1")));
    EXPECT_EQ(Outcome(logOn), "200 0 ") << logOn.substr(0, 300);
    const auto key = ParseBody(logOn)["ApiSessionKey"].toString().toStdString();
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(deleteIdea(key.empty() ? alice : key, IdeaIdOf(kIdeas)), "200 0 ");
    EXPECT_EQ(reserve.getSize(), 1024 * 1024);
    std::cout << "[ figures  ] on the full disk Bob stored " << bobStored << " takes while Alice deleted " << kIdeas - 1
              << " ideas; after the restart the log-on answered " << Outcome(logOn) << "\n";

    // A port file the full disk cannot take is told of, not left empty.
    FillDisk(disk.folder.getChildFile("last-filler"));
    const auto portFile = disk.folder.getChildFile("port-on-full-disk");
    const auto secondLog = TestHome().getChildFile("full-disk-port.log");
    secondLog.deleteFile();
    juce::ChildProcess second;
    ASSERT_TRUE(second.start(
        juce::StringArray{NR_CLOUD_SERVER_PATH, "--data", disk.folder.getChildFile("data").getFullPathName(), "--port",
                          "0", "--port-file", portFile.getFullPathName(), "--log", secondLog.getFullPathName()},
        0));
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (!secondLog.loadFileAsString().contains("listening") && juce::Time::getMillisecondCounter() < deadline &&
           second.isRunning())
        juce::Thread::sleep(20);
    EXPECT_TRUE(secondLog.loadFileAsString().contains("cannot write the port file"))
        << secondLog.loadFileAsString().getLastCharacters(600);
    EXPECT_FALSE(portFile.existsAsFile() && portFile.getSize() == 0);
    second.kill();

    // With the reserve gone (taken by hand) and a little room freed, the room goes to the reserve, not to
    // an upload.
    ASSERT_TRUE(reserve.deleteFile());
    const auto someRoom = disk.folder.getChildFile("some-room");
    ASSERT_TRUE(someRoom.replaceWithText(juce::String::repeatedString("r", 300 * 1024)));
    FillDisk(disk.folder.getChildFile("refill"));
    ASSERT_TRUE(someRoom.deleteFile());
    EXPECT_EQ(upload(bob, bobIdea, "t0.flac", 100 * 1024), "503 1 storage full");
    EXPECT_GE(reserve.getSize(), 200 * 1024);
}

TEST(CloudServerFaultTest, AnIdeaListIsSentIdeaByIdeaAndAnAccountsIdeasHaveABound)
{
    // Under AddressSanitizer the server keeps up to 256 MiB of freed memory in quarantine: a small one, so its
    // resident figure is the server's own.
    const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan + ":quarantine_size_mb=4:allocator_release_to_os_interval_ms=100").c_str(), 1);
    CloudTestServer server({"--account-ideas-mb", "10"});
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
    const auto alice = LogOn(server, "alice", "alice-pw-1"), bob = LogOn(server, "bob", "bob-pw-2");

    // Ideas written as the program writes them (one member a line), their notes holding what a JSON string
    // escapes and characters that need none.
    const auto ideaOf = [](int number, size_t bytes)
    {
        std::string text =
            "{\n\t\"UUID\": \"" + IdeaIdOf(number) + "\",\n\t\"Revision\": 1,\n\t\"Files\": [],\n\t\"Notes\": \"";
        const std::string piece =
            "quote \\\" backslash \\\\ control \\u0001 tab \\t \xc3\xbc\xe2\x80\xa8\xf0\x9f\x8e\xb5 "
            "</script> " +
            std::to_string(number);
        while (text.size() < bytes)
            text += piece;
        return text + "\"\n}";
    };
    // A list gives every text back as it was posted, to the last character.
    const std::vector<std::string> small = {ideaOf(100, 10), ideaOf(101, 3000), ideaOf(102, 70000)};
    for (const auto& text : small)
        ASSERT_EQ(Outcome(PostIdeaText(server.Port(), bob, text)), "200 0 ");
    {
        const auto answer = CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Request("GET", "/api/Norvane/Ideas?sessionKey=" + bob.toStdString()));
        juce::var list;
        juce::String error;
        ASSERT_EQ(json::Parse(CloudServerSocket::Body(answer), list, error), kResult_Success) << error;
        EXPECT_EQ(int(list["Result"]), 0);
        EXPECT_GT(juce::int64(list["CurrentUtcTimeMS"]), 0);
        ASSERT_EQ(list["Ideas"].size(), int(small.size()));
        for (size_t i = 0; i < small.size(); ++i)
        {
            EXPECT_TRUE(list["Ideas"][int(i)]["IdeaJson"].toString().toStdString() == small[i]) << i;
            EXPECT_EQ(int(list["Ideas"][int(i)]["State"]), 0);
        }
    }

    // Eight ideas of 1 MiB: alice's list is 8 MiB. Eight lists of it at once from one address, whose clients
    // take their first MiB and no more: the server holds a few ideas of each, not the lists. Measured: under
    // AddressSanitizer 6-15 MiB more, and 222-234 MiB with each list made whole before it is sent; under
    // ThreadSanitizer, whose shadow of what the server touches counts in its resident memory, 159-202 MiB and
    // 1167-1216 MiB.
#if defined(__SANITIZE_THREAD__)
    constexpr double kListsGrowthMb = 500.0;
#else
    constexpr double kListsGrowthMb = 48.0;
#endif
    constexpr int kIdeas = 8;
    constexpr size_t kMiB = 1024 * 1024;
    for (int i = 0; i < kIdeas; ++i)
        ASSERT_EQ(Outcome(PostIdeaText(server.Port(), alice, ideaOf(i, kMiB))), "200 0 ") << i;
    const double peakBeforeMb = server.PeakResidentMb();
    ASSERT_GT(peakBeforeMb, 0.0);
    std::vector<std::unique_ptr<CloudServerSocket>> lists;
    for (int i = 0; i < 8; ++i)
    {
        lists.push_back(std::make_unique<CloudServerSocket>(server.Port(), "127.0.6.1"));
        ASSERT_TRUE(lists.back()->Send(
            CloudServerSocket::Request("GET", "/api/Norvane/Ideas?sessionKey=" + alice.toStdString())));
    }
    // The answer's head goes before any of its ideas are read: each client waits for the list's first MiB (its
    // first idea), so that every list has begun.
    for (auto& list : lists)
    {
        std::string received = list->ReadSome(60000);
        EXPECT_EQ(CloudServerSocket::Status(received), 200);
        while (received.size() < kMiB)
        {
            const std::string more = list->ReadSome(60000);
            if (more.empty())
                break;
            received += more;
        }
        EXPECT_GE(received.size(), kMiB);
    }
    const double grownMb = server.PeakResidentMb() - peakBeforeMb;
    lists.clear();
    std::cout << "[ figures  ] eight lists of " << kIdeas
              << " ideas of 1 MiB at once: the peak resident memory grew by " << grownMb << " MiB (from "
              << peakBeforeMb << " MiB)\n";
    EXPECT_LT(grownMb, kListsGrowthMb);

    // The account's ideas take at most 10 MiB: the post that would go past is refused and says why; a smaller
    // text of an idea is still taken, and another account is not held to this one's ideas.
    EXPECT_EQ(Outcome(PostIdeaText(server.Port(), alice, ideaOf(kIdeas, kMiB))), "200 0 ");
    const auto overIdeas = PostIdeaText(server.Port(), alice, ideaOf(kIdeas + 1, kMiB));
    EXPECT_EQ(Outcome(overIdeas), "507 1 quota exceeded");
    EXPECT_EQ(ParseBody(overIdeas)["Quota"].toString(), "ideas");
    EXPECT_EQ(juce::int64(ParseBody(overIdeas)["QuotaBytes"]), juce::int64(10 * kMiB));
    EXPECT_EQ(
        Parse(server.Get("/api/Norvane/Idea?sessionKey=" + alice + "&ideaId=" + IdeaIdOf(kIdeas + 1)))["Ideas"].size(),
        0);
    EXPECT_EQ(Outcome(PostIdeaText(server.Port(), alice, ideaOf(0, 1000))), "200 0 ");
    EXPECT_EQ(Outcome(PostIdeaText(server.Port(), bob, ideaOf(kIdeas + 1, kMiB))), "200 0 ");
}

TEST(CloudServerFaultTest, ADeviceListingSinceItsLastListGetsEveryChangeAnotherDeviceMakesMeanwhile)
{
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const auto deviceA = LogOn(server, "alice", "alice-pw-1").toStdString();
    const auto deviceB = LogOn(server, "alice", "alice-pw-1").toStdString();
    ASSERT_FALSE(deviceA.empty());
    ASSERT_FALSE(deviceB.empty());

    // Device A's writers post new ideas, new revisions of them and new takes of them, each writer its own
    // ideas, from an address of its own; what each idea is at last (revision, the take's time) is what the
    // server acknowledged last.
    struct Version
    {
        int revision = -1;
        long long take = -1;
        bool operator==(const Version& other) const { return revision == other.revision && take == other.take; }
    };
    constexpr int kWriters = 4, kIdeasPerWriter = 40, kWritesPerWriter = 240;
    std::vector<std::map<std::string, Version>> written(kWriters);
    std::atomic<int> writersLeft{kWriters}, refused{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back(
            [&, w]
            {
                const std::string from = "127.0.7." + std::to_string(w + 1);
                auto& mine = written[size_t(w)];
                for (int i = 0; i < kWritesPerWriter; ++i)
                {
                    const auto id = IdeaIdOf(1000 * (w + 1) + i % kIdeasPerWriter);
                    auto& version = mine[id];
                    std::string answer;
                    if (version.revision >= 0 && i % 3 == 2)
                    {
                        const auto take = version.take + 1 + i;
                        answer = CloudServerSocket::Exchange(
                            server.Port(),
                            CloudServerSocket::Upload(
                                "/api/Norvane/File?sessionKey=" + deviceA + "&ideaId=" + id +
                                    "&fileName=take.flac&modificationTime=" + std::to_string(take) + "&revision=1",
                                "take.flac", std::string(100, 't')),
                            30000, from);
                        if (Outcome(answer) == "200 0 ")
                            version.take = take;
                    }
                    else
                    {
                        const int revision = version.revision + 1;
                        const std::string idea = R"({"UUID":")" + id + R"(","Revision":)" + std::to_string(revision) +
                                                 R"(,"Files":["take.flac"]})";
                        const std::string body =
                            "{\"ApiSessionKey\":\"" + deviceA + "\",\"Idea\":" + JsonString(idea) + "}";
                        answer = CloudServerSocket::Exchange(
                            server.Port(),
                            CloudServerSocket::Request("POST", "/api/Norvane/Idea", body,
                                                       "Content-Type: application/json\r\n"),
                            30000, from);
                        if (Outcome(answer) == "200 0 ")
                            version.revision = revision;
                    }
                    if (Outcome(answer) != "200 0 ")
                        ++refused;
                }
                --writersLeft;
            });

    // Device B lists as the program does: the changes since the time its last list answered, each listed
    // idea taken as the list gives it.
    std::map<std::string, Version> seen;
    long long since = 0;
    int lists = 0;
    const auto list = [&]
    {
        std::string query = "/api/Norvane/Ideas?sessionKey=" + deviceB;
        if (since > 0)
            query += "&lastSyncTime=" + std::to_string(since);
        const auto answer =
            CloudServerSocket::Exchange(server.Port(), CloudServerSocket::Request("GET", query), 30000, "127.0.7.100");
        const auto body = ParseBody(answer);
        if (CloudServerSocket::Status(answer) != 200 || int(body.getProperty("Result", 1)) != 0)
            return;
        const auto* ideas = body["Ideas"].getArray();
        for (int i = 0; ideas != nullptr && i < ideas->size(); ++i)
        {
            const auto& record = ideas->getReference(i);
            const auto idea = Parse(record["IdeaJson"].toString());
            Version version{int(idea["Revision"]), -1};
            if (record["Files"].size() > 0)
                version.take = juce::int64(record["Files"][0]["ModificationTime"]);
            seen[idea["UUID"].toString().toStdString()] = version;
        }
        since = juce::int64(body["CurrentUtcTimeMS"]);
        ++lists;
    };
    while (writersLeft > 0)
        list();
    for (auto& writer : writers)
        writer.join();
    list();

    int missed = 0, older = 0, total = 0;
    for (const auto& mine : written)
        for (const auto& [id, version] : mine)
        {
            ++total;
            const auto it = seen.find(id);
            if (it == seen.end())
                ++missed;
            else if (!(it->second == version))
                ++older;
        }
    std::cout << "[ figures  ] " << kWriters * kWritesPerWriter << " writes to " << total << " ideas, " << lists
              << " lists: " << missed << " ideas never listed, " << older << " listed at an older version\n";
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(total, kWriters * kIdeasPerWriter);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(older, 0);
}

TEST(CloudServerFaultTest, TricklingBodiesAndReconnectingSlowHeadsDelayNoOtherClient)
{
    // The crowd from one address each (per-address limits hold it), and spread over 59 addresses (only the
    // server's total handling can).
    struct Crowd
    {
        const char* what;
        int bodyAddresses;
        int headAddresses;
    };
    for (const auto& crowd : {Crowd{"one address each", 1, 1}, Crowd{"59 addresses", 30, 29}})
    {
        SCOPED_TRACE(crowd.what);
        CloudTestServer server({"--header-timeout", "1"});
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
        // A log-on is answered during the crowd too; its time is that of its password hash, which varies with
        // the machine's load (several times over on a busy machine), so it is shown beside one measured alone.
        const auto timedLogOn = [&]
        {
            const double start = Milliseconds();
            const auto answer = CloudServerSocket::Exchange(
                server.Port(), CloudServerSocket::Request("POST", "/api/Logon", LogOnBody("alice", "alice-pw-1")),
                10000, "127.0.0.4");
            EXPECT_EQ(int(ParseBody(answer)["Result"]), 0) << answer.substr(0, 200);
            return Milliseconds() - start;
        };
        const double aloneMs = timedLogOn();

        // 100 log-ons trickling their bodies a byte at a time, 100 request heads growing a header line at a
        // time; the driver connects again at once whatever the server drops.
        struct SlowClient
        {
            bool body = false;
            std::string from;
            std::unique_ptr<CloudServerSocket> socket;
            double connectedMs = 0;
            int drops = 0;
        };
        constexpr int kEach = 100;
        std::vector<SlowClient> slow(2 * kEach);
        std::atomic<double> longestLifeMs{0}; // of a connection that was not refused at once
        const auto connect = [&](SlowClient& client)
        {
            client.socket = std::make_unique<CloudServerSocket>(server.Port(), client.from);
            client.connectedMs = Milliseconds();
            client.socket->Send(client.body
                                    ? "POST /api/Logon HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                      "Content-Length: 200\r\n\r\n{"
                                    : "GET /api/Countries HTTP/1.1\r\n",
                                100);
        };
        for (int i = 0; i < 2 * kEach; ++i)
        {
            auto& client = slow[size_t(i)];
            client.body = i < kEach;
            client.from = client.body ? "127.0.1." + std::to_string(1 + i % crowd.bodyAddresses)
                                      : "127.0.2." + std::to_string(1 + i % crowd.headAddresses);
            connect(client);
        }
        std::atomic<bool> stop{false};
        std::thread driver(
            [&]
            {
                for (int tick = 0; !stop; ++tick)
                {
                    for (auto& client : slow)
                    {
                        const bool sent = client.socket->Send(
                            client.body ? std::string(" ") : "X-Slow-" + std::to_string(tick) + ": 1\r\n", 50);
                        if (sent && !client.socket->ClosedByServer(0))
                            continue;
                        const double life = Milliseconds() - client.connectedMs;
                        if (life > 300.0) // not one refused at its connection
                            longestLifeMs = std::max(longestLifeMs.load(), life);
                        ++client.drops;
                        connect(client);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            });

        // Once the crowd is settled (its first deadlines have passed), ordinary clients from another address.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::vector<double> times;
        for (int i = 0; i < 6; ++i)
        {
            const double start = Milliseconds();
            const auto answer = CloudServerSocket::Exchange(
                server.Port(), CloudServerSocket::Request("GET", "/api/Countries"), 10000, "127.0.0.2");
            times.push_back(Milliseconds() - start);
            EXPECT_NE(CloudServerSocket::Body(answer).find("Iceland"), std::string::npos) << answer.substr(0, 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const double logOnMs = timedLogOn();
        stop = true;
        driver.join();

        int neverDropped = 0;
        for (const auto& client : slow)
            neverDropped += client.drops == 0 ? 1 : 0;
        const double slowestMs = *std::max_element(times.begin(), times.end());
        std::cout << "[ figures  ] " << crowd.what << ", " << kEach << " trickling bodies and " << kEach
                  << " reconnecting slow heads: ordinary requests " << times.front() << " ... " << slowestMs
                  << " ms (slowest), a log-on " << logOnMs << " ms (" << aloneMs
                  << " ms alone); longest-held slow connection " << longestLifeMs << " ms; load " << LoadAverage()
                  << "\n";
        // Every slow client was dropped at its request's deadline (a second for the head, the same plus a few
        // milliseconds for a 200-byte body), not held while it kept sending; seen by the driver within a tick
        // or two, which ThreadSanitizer's slowdown stretches.
        EXPECT_EQ(neverDropped, 0);
#if !defined(__SANITIZE_THREAD__)
        EXPECT_LT(longestLifeMs.load(), 3000.0);
        EXPECT_LT(slowestMs, 1000.0);
#endif
        slow.clear();
        EXPECT_TRUE(server.Get("/api/Countries").contains("Iceland"));
    }
}

TEST(CloudServerFaultTest, OneAccountsTrickledUploadsFromManyAddressesTakeAFewSlotsAndAreDroppedForTheirRate)
{
    // Three seconds of grace and three of window: every upload's head is answered (on a loaded machine that
    // takes a second or more) before the first slot can free up, so the slots taken are those held at once.
    CloudTestServer server({"--body-grace", "3", "--rate-window", "3", "--account-uploads", "4"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
    const auto key = LogOn(server, "alice", "alice-pw-1");
    ASSERT_TRUE(PostIdea(server, key, "take.flac"));

    // 64 uploads of one live session, each announcing 100 MB, from 8 addresses; a byte every 100 ms each.
    constexpr int kUploads = 64;
    const std::string head = "POST " + UploadQuery(key, "take.flac", 1000, 1) +
                             " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                             "Content-Length: 104857600\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"\"; "
                             "filename=\"take.flac\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    struct Trickle
    {
        std::unique_ptr<CloudServerSocket> socket;
        double startMs = 0;
        double answeredMs = -1; // when the server answered
        double endMs = -1;      // when it closed the connection
        std::string answer;
    };
    std::vector<Trickle> uploads(kUploads);
    for (int i = 0; i < kUploads; ++i)
    {
        auto& upload = uploads[size_t(i)];
        upload.socket = std::make_unique<CloudServerSocket>(server.Port(), "127.0.3." + std::to_string(1 + i % 8));
        upload.startMs = Milliseconds();
        upload.socket->Send(head, 200);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> closed{0}; // the driver owns the uploads while it runs
    std::thread driver(
        [&]
        {
            while (!stop)
            {
                for (auto& upload : uploads)
                {
                    if (upload.endMs >= 0)
                        continue;
                    // What the server answered is kept; a closed connection shows as a send that fails.
                    upload.answer += upload.socket->ReadAnswer(0);
                    if (upload.answeredMs < 0 && !upload.answer.empty())
                        upload.answeredMs = Milliseconds();
                    if (!upload.socket->Send("x", 20))
                    {
                        upload.endMs = Milliseconds();
                        ++closed;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });

    // Meanwhile an ordinary client's requests and another account's log-on (whose time is that of its password
    // hash, which the machine's load stretches: shown, not bounded).
    std::vector<double> times, logOnTimes;
    const double attackStart = Milliseconds();
    while (Milliseconds() - attackStart < 2500.0)
    {
        double start = Milliseconds();
        const auto answer = CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Request("GET", "/api/Countries"), 5000, "127.0.0.2");
        times.push_back(Milliseconds() - start);
        EXPECT_NE(CloudServerSocket::Body(answer).find("Iceland"), std::string::npos) << answer.substr(0, 100);
        start = Milliseconds();
        const auto logOn = CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Request("POST", "/api/Logon", LogOnBody("bob", "bob-pw-2")), 5000,
            "127.0.0.4");
        logOnTimes.push_back(Milliseconds() - start);
        EXPECT_EQ(int(ParseBody(logOn)["Result"]), 0) << logOn.substr(0, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The trickles still open get until their rate window has surely run out.
    while (Milliseconds() - attackStart < 8000.0 && closed < kUploads)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    driver.join();

    // Refused: answered "busy" before their bodies were read. Dropped for their rate: closed without that.
    int refused = 0, droppedForRate = 0, open = 0;
    double longestMs = 0;
    for (auto& upload : uploads)
    {
        if (upload.endMs < 0)
        {
            ++open;
            continue;
        }
        longestMs = std::max(longestMs, upload.endMs - upload.startMs);
        if (CloudServerSocket::Status(upload.answer) == 503)
            ++refused;
        else
            ++droppedForRate;
    }
    const double slowestMs = *std::max_element(times.begin(), times.end());
    std::cout << "[ figures  ] 64 trickled uploads of one account from 8 addresses: " << refused << " refused busy, "
              << droppedForRate << " dropped for their rate (longest held " << longestMs << " ms), " << open
              << " open; ordinary requests: slowest " << slowestMs << " ms of " << times.size() << ", log-ons: slowest "
              << *std::max_element(logOnTimes.begin(), logOnTimes.end()) << " ms; load " << LoadAverage() << "\n";
    EXPECT_EQ(open, 0);
#if !defined(__SANITIZE_THREAD__) // whose slowdown lets the first slots free up before the last uploads arrive
    EXPECT_LE(droppedForRate, 4);
    EXPECT_LT(longestMs, 7500.0); // three seconds of grace, three of window, and the driver's ticks
    EXPECT_LT(slowestMs, 1000.0);
#endif
    uploads.clear();
    // Their slots are free again: the account's next upload is taken.
    EXPECT_EQ(int(ParseBody(CloudServerSocket::Exchange(
                  server.Port(), CloudServerSocket::Upload(UploadQuery(key, "take.flac", 1000, 1), "take.flac",
                                                           std::string(1000, 'A'))))["Result"]),
              0);
}

TEST(CloudServerFaultTest, DeeplyNestedIdeaPostsOfALiveSessionKeepTheServersMemorySmall)
{
    // Under AddressSanitizer the server keeps up to 256 MiB of freed memory in quarantine: a small one, so its
    // resident figure is the server's own.
    const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan + ":quarantine_size_mb=16:allocator_release_to_os_interval_ms=100").c_str(), 1);
    CloudTestServer server;
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const auto key = LogOn(server, "alice", "alice-pw-1").toStdString();
    ASSERT_TRUE(server.Get("/api/Countries").contains("Iceland"));
    const double idleMb = server.ResidentMb();
    ASSERT_GT(idleMb, 0.0);

    // 4 MiB posts nested two million levels deep: half in the post itself, half in its idea's JSON text.
    constexpr size_t kBodyBytes = 4 * 1024 * 1024;
    const auto nested =
        [](const std::string& before, const std::string& open, const std::string& close, const std::string& after)
    {
        const size_t levels = (kBodyBytes - before.size() - after.size()) / (open.size() + close.size());
        std::string text = before;
        text.reserve(kBodyBytes);
        for (size_t i = 0; i < levels; ++i)
            text += open;
        for (size_t i = 0; i < levels; ++i)
            text += close;
        return text + after;
    };
    // Made once: the posting threads share them, so the test's own copying does not crowd the machine.
    const std::string inPost = CloudServerSocket::Request(
        "POST", "/api/Norvane/Idea", nested(R"({"ApiSessionKey":")" + key + R"(","x":)", "[", "]", "}"));
    const std::string inIdea = CloudServerSocket::Request(
        "POST", "/api/Norvane/Idea", nested(R"({"ApiSessionKey":")" + key + R"(","Idea":")", "[", "]", "\"}"));
    constexpr int kPosts = 64;
    std::atomic<double> peakMb{idleMb};
    std::atomic<bool> stop{false};
    std::thread sampler(
        [&]
        {
            while (!stop)
            {
                peakMb = std::max(peakMb.load(), server.ResidentMb());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    std::vector<std::thread> posts;
    std::atomic<int> answered{0};
    for (int i = 0; i < kPosts; ++i)
        posts.emplace_back(
            [&, i]
            {
                const auto answer = CloudServerSocket::Exchange(server.Port(), i % 2 == 0 ? inPost : inIdea, 10000,
                                                                "127.0.4." + std::to_string(1 + i % 8));
                if (CloudServerSocket::Status(answer) > 0)
                    ++answered;
            });
    std::vector<double> times;
    for (int i = 0; i < 5; ++i)
    {
        const double start = Milliseconds();
        const auto answer = CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Request("GET", "/api/Countries"), 10000, "127.0.0.2");
        times.push_back(Milliseconds() - start);
        EXPECT_NE(CloudServerSocket::Body(answer).find("Iceland"), std::string::npos) << answer.substr(0, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& post : posts)
        post.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    sampler.join();
    const double afterMb = server.ResidentMb();
    [[maybe_unused]] const double slowestMs = *std::max_element(times.begin(), times.end());
    std::cout << "[ figures  ] 64 idea posts of 4 MiB nested 2 million deep: resident " << idleMb << " MiB idle, "
              << peakMb << " MiB at the peak, " << afterMb << " MiB after; " << answered
              << " answered; ordinary requests " << times[0] << ", " << times[1] << ", " << times[2] << ", " << times[3]
              << ", " << times[4] << " ms; load " << LoadAverage() << "\n";
    EXPECT_LT(peakMb.load(), 512.0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their allocators keep freed memory
    EXPECT_LT(afterMb, idleMb + 64.0);
#endif
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__) // whose server copies 256 MiB several times slower
    EXPECT_LT(slowestMs, 1000.0);
#endif
    // Nothing of them was stored, and the account's ordinary post is taken.
    EXPECT_TRUE(PostIdea(server, juce::String(key), "take.flac"));
}

TEST(CloudServerFaultTest, OneAddressGetsOnlyItsShareOfWorkersAndConnections)
{
    CloudTestServer server({"--address-workers", "2", "--address-connections", "4"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    // Four silent connections of one address: two hold a worker each until their header time-out, two wait.
    std::vector<std::unique_ptr<CloudServerSocket>> silent;
    for (int i = 0; i < 4; ++i)
        silent.push_back(std::make_unique<CloudServerSocket>(server.Port(), "127.0.0.3"));
    // A fifth is closed at once (the header time-out is ten seconds),
    CloudServerSocket fifth(server.Port(), "127.0.0.3");
    EXPECT_TRUE(fifth.ClosedByServer(2000));
    // while the four stay open and another address is served at once.
    const double start = Milliseconds();
    const auto answer = CloudServerSocket::Exchange(server.Port(), CloudServerSocket::Request("GET", "/api/Countries"),
                                                    10000, "127.0.0.4");
    [[maybe_unused]] const double elapsedMs = Milliseconds() - start; // asserted outside ThreadSanitizer
    EXPECT_NE(CloudServerSocket::Body(answer).find("Iceland"), std::string::npos);
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(elapsedMs, 1000.0);
#endif
    for (auto& socket : silent)
        EXPECT_FALSE(socket->ClosedByServer(0));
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
    const std::string filler(64 * 1024, 'x');
    struct Case
    {
        const char* what;
        std::string head;
        int status;
        int result;
        std::string body = {}; // its first bytes; only these and the filler are ever sent
    };
    const Case cases[] = {
        {"upload without a session",
         "POST /api/Norvane/File?sessionKey=nope&ideaId=" + std::string(kIdeaId) +
             "&fileName=a.flac&modificationTime=1&revision=1 HTTP/1.1\r\nHost: x\r\n" + multipart + hundredMegabytes,
         200, 2},
        {"upload larger than the limit",
         "POST /api/Norvane/File?sessionKey=" + key + "&ideaId=" + kIdeaId +
             "&fileName=a.flac&modificationTime=1&revision=1 HTTP/1.1\r\nHost: x\r\n" + multipart +
             "Content-Length: 314572800\r\n",
         413, 1},
        {"log-on", "POST /api/Logon HTTP/1.1\r\nHost: x\r\n" + hundredMegabytes, 413, 1},
        {"idea JSON", "POST /api/Norvane/Idea HTTP/1.1\r\nHost: x\r\n" + hundredMegabytes, 413, 1},
        {"idea JSON of its largest size without a live session",
         "POST /api/Norvane/Idea HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n", 400, 2,
         R"({"ApiSessionKey":"nope","Idea":")"},
        {"idea JSON of its largest size not starting with its session",
         "POST /api/Norvane/Idea HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n", 400, 1,
         R"({"Idea":"{}","ApiSessionKey":")" + key + R"(","FlushUnusedFiles":")"},
        {"deletion (a body it takes none of)",
         "DELETE /api/Norvane/Ideas?sessionKey=nope HTTP/1.1\r\nHost: x\r\n" + hundredMegabytes, 400, 1},
        {"chunked log-on", "POST /api/Logon HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", 411, 1},
        {"unknown path", "POST /api/Nothing HTTP/1.1\r\nHost: x\r\n" + hundredMegabytes, 413, 1},
        // A length said twice, or said and chunked, is read differently by different readers.
        {"two lengths", "POST /api/Logon HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\nContent-Length: 20\r\n", 400, 1},
        {"a length and chunked",
         "POST /api/Norvane/File?sessionKey=" + key + "&ideaId=" + kIdeaId +
             "&fileName=a.flac&modificationTime=1&revision=1 HTTP/1.1\r\nHost: x\r\n" + multipart +
             "Content-Length: 20\r\nTransfer-Encoding: chunked\r\n",
         400, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CloudServerSocket socket(server.Port());
        // Only the head and 64 KiB of the body are ever sent: the answer must come without the rest.
        ASSERT_TRUE(socket.Send(c.head + "\r\n" + c.body + filler));
        const auto answer = socket.ReadAnswer(5000);
        EXPECT_EQ(CloudServerSocket::Status(answer), c.status) << answer.substr(0, 200);
        EXPECT_EQ(int(ParseBody(answer).getProperty("Result", 0)), c.result) << answer.substr(0, 200);
        EXPECT_TRUE(socket.ClosedByServer(3000));
    }
    EXPECT_TRUE(server.Get("/api/Countries").contains("Iceland")); // and the server is still there

    // With a live session first, a large idea JSON is read to its end and taken.
    const std::string idea =
        "{\"UUID\":\"" + std::string(kIdeaId) + "\",\"Revision\":1,\"Notes\":\"" + std::string(300 * 1024, 'n') + "\"}";
    auto* body = new juce::DynamicObject();
    body->setProperty("ApiSessionKey", juce::String(key));
    body->setProperty("Idea", juce::String(idea));
    EXPECT_EQ(int(Parse(server.Post("/api/Norvane/Idea", juce::JSON::toString(juce::var(body))))["Result"]), 0);
    EXPECT_EQ(Parse(server.Get("/api/Norvane/Idea?sessionKey=" + juce::String(key) +
                               "&ideaId=" + kIdeaId))["Ideas"][0]["IdeaJson"]
                  .toString()
                  .length(),
              int(idea.size()));
}

TEST(CloudServerFaultTest, ALargeIdeaPostRefusedBusyTellsOneTimeToComeBack)
{
    CloudTestServer server({"--account-uploads", "1"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const auto key = LogOn(server, "alice", "alice-pw-1");
    ASSERT_TRUE(PostIdea(server, key, "take.flac"));
    // An upload under way holds the account's one slot for large bodies.
    CloudServerSocket upload(server.Port(), "127.0.8.1");
    const auto request = CloudServerSocket::Upload(UploadQuery(key, "take.flac", 1000, 1), "take.flac",
                                                   std::string(4 * 1024 * 1024, 'u'));
    ASSERT_TRUE(upload.Send(request.substr(0, 512 * 1024)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string idea = R"({"UUID":")" + std::string(kIdeaId) +
                             R"(","Revision":2,"Files":["take.flac"],"Notes":")" + std::string(200 * 1024, 'n') +
                             R"("})";
    const auto answer = PostIdeaText(server.Port(), key, idea);
    EXPECT_EQ(Outcome(answer), "503 1 busy") << answer.substr(0, 300);
    // One Retry-After: a client that joins repeated headers ("2,2") would read none.
    const auto head = juce::String(answer.substr(0, answer.find("\r\n\r\n") + 2)).toLowerCase();
    EXPECT_EQ(head.indexOf("\r\nretry-after:"), head.lastIndexOf("\r\nretry-after:")) << head;
    EXPECT_EQ(CloudServerSocket::Header(answer, "Retry-After"), "2");
}

TEST(CloudServerFaultTest, HeadsThatAProxyCouldReadDifferentlyAreRefusedWholeAndTheConnectionCloses)
{
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const auto key = LogOn(server, "alice", "alice-pw-1").toStdString();
    const std::string upload = "POST /api/Norvane/File?sessionKey=" + key + "&ideaId=" + kIdeaId +
                               "&fileName=a.flac&modificationTime=1&revision=1 HTTP/1.1\r\nHost: x\r\n"
                               "Content-Type: multipart/form-data; boundary=b\r\n";
    const std::string logOn = "POST /api/Logon HTTP/1.1\r\nHost: x\r\n";
    const std::string second = "GET /api/Languages HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case
    {
        const char* what;
        std::string request; // sent whole; only one answer may come
        int status;
    };
    const Case cases[] = {
        {"a GET with a body holding a second request",
         "GET /api/Countries HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(second.size()) + "\r\n\r\n" +
             second,
         400},
        {"a GET with a chunked body",
         "GET /api/Countries HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a DELETE with a body",
         "DELETE /api/Norvane/Ideas?sessionKey=" + key + " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 400},
        // The library reads no body for these either: what follows the head would be taken as a request.
        {"an OPTIONS with a body holding a second request",
         "OPTIONS /api/Countries HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(second.size()) + "\r\n\r\n" +
             second,
         400},
        {"a TRACE with a body holding a second request",
         "TRACE /api/Countries HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(second.size()) + "\r\n\r\n" +
             second,
         400},
        {"a CONNECT with a chunked body",
         "CONNECT x:443 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"white space before the colon of Transfer-Encoding", upload + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
         400},
        {"white space before the colon of a second length",
         logOn + "Content-Length: 2\r\nContent-Length : 40\r\n\r\n{}", 400},
        {"a folded header line", logOn + "Content-Length: 2\r\nX-A: 1\r\n continued\r\n\r\n{}", 400},
        {"a bare CR inside a line", logOn + "Content-Length: 2\r\nX-A: 1\rX-B: 2\r\n\r\n{}", 400},
        {"a bare LF ending a line", logOn + "Content-Length: 2\nX-A: 1\r\n\r\n{}", 400},
        {"a NUL in a value", logOn + "Content-Length: 2\r\nX-A: 1" + std::string(1, '\0') + "2\r\n\r\n{}", 400},
        {"a space in a name", logOn + "Content-Length: 2\r\nX A: 1\r\n\r\n{}", 400},
        {"a length with a sign", logOn + "Content-Length: +2\r\n\r\n{}", 400},
        {"two Host headers", logOn + "Host: y\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"an identity-coded upload", upload + "Transfer-Encoding: identity\r\n\r\n", 400},
        {"a gzip-coded chunked upload", upload + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"a chunked upload coded identity after", upload + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
         400},
        {"chunked twice", upload + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        // The body is refused before "100 Continue" is sent, so the client never sends it.
        {"a large log-on that expects 100-continue", logOn + "Content-Length: 9999999\r\nExpect: 100-continue\r\n\r\n",
         413},
        {"an upload without a session that expects 100-continue",
         "POST /api/Norvane/File?sessionKey=nope&ideaId=" + std::string(kIdeaId) +
             "&fileName=a.flac&modificationTime=1&revision=1 HTTP/1.1\r\nHost: x\r\n"
             "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 104857600\r\n"
             "Expect: 100-continue\r\n\r\n",
         200},
        {"an unknown expectation", logOn + "Content-Length: 2\r\nExpect: 200-ok\r\n\r\n{}", 417},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CloudServerSocket socket(server.Port());
        const double start = Milliseconds();
        ASSERT_TRUE(socket.Send(c.request));
        const auto answer = socket.ReadAnswer(3000);
        EXPECT_EQ(CloudServerSocket::Status(answer), c.status) << answer.substr(0, 200);
        EXPECT_NE(int(ParseBody(answer).getProperty("Result", 0)), 0) << answer.substr(0, 200);
        EXPECT_LT(Milliseconds() - start, 1000.0);
        // Nothing more is answered: the connection closes.
        EXPECT_TRUE(socket.ClosedByServer(2000));
    }
    // A plain request is still served, and a GET with an empty body is a plain GET.
    const auto plain = CloudServerSocket::Exchange(
        server.Port(), "GET /api/Countries HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 3000);
    EXPECT_EQ(CloudServerSocket::Status(plain), 200);
    // A right request that expects 100-continue gets it, then its answer.
    CloudServerSocket expecting(server.Port());
    const auto body = LogOnBody("alice", "alice-pw-1");
    ASSERT_TRUE(
        expecting.Send(logOn + "Content-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(CloudServerSocket::Status(expecting.ReadAnswer(3000)), 100);
    ASSERT_TRUE(expecting.Send(body));
    const auto answer = expecting.ReadAnswer(5000);
    EXPECT_EQ(int(ParseBody(answer)["Result"]), 0) << answer.substr(0, 200);
}

TEST(CloudServerFaultTest, LogOnTakesAsLongForAnUnknownUserAsForAKnownOne)
{
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    // The work the server does for each log-on is its CPU time: a log-on that skipped the password hash for an
    // unknown name would use a small fraction of it. Unlike the wall-clock time, it does not grow while the
    // server waits for a CPU that other processes hold. Taken in turns, each kind first every other time, so
    // both see the same machine; one of each first, uncounted, warms the server up. ThreadSanitizer's build,
    // which asserts nothing here (see below), looks for races on the same path with a few.
#if defined(__SANITIZE_THREAD__)
    constexpr int kEach = 3;
#else
    constexpr int kEach = 10;
#endif
    std::vector<double> known, unknown;
    double knownCpuMs = 0.0, unknownCpuMs = 0.0;
    for (int i = -1; i < kEach; ++i)
        for (const bool first : {true, false})
        {
            const bool isKnown = first == (i % 2 == 0);
            const double cpuBefore = server.CpuTimeMs();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto answer = server.Post("/api/Logon", LogOnBody(isKnown ? "alice" : "mallory", "guess"));
            const auto took = juce::Time::getMillisecondCounterHiRes() - start;
            const double cpuMs = server.CpuTimeMs() - cpuBefore;
            ASSERT_GE(cpuBefore, 0.0) << "the server's CPU time cannot be read";
            ASSERT_EQ(int(Parse(answer)["Result"]), 1);
            if (i < 0)
                continue;
            (isKnown ? known : unknown).push_back(took);
            (isKnown ? knownCpuMs : unknownCpuMs) += cpuMs;
        }
    std::sort(known.begin(), known.end());
    std::sort(unknown.begin(), unknown.end());
    const auto median = [](const std::vector<double>& sorted)
    { return (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2; };
    std::cout << "[ figures  ] median wall-clock time: known " << median(known) << " ms, unknown " << median(unknown)
              << " ms; server CPU time of " << kEach << " each: known " << knownCpuMs << " ms, unknown " << unknownCpuMs
              << " ms; load " << LoadAverage() << "\n";
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's slowdown varies with the other tests running beside this one; it looks for races here,
    // and the timing is asserted by the other builds.
    return;
#endif
    // Totals of 10 log-ons each, about half a second of CPU time apiece under the sanitizers: the kernel's 10 ms
    // tick and the spread of a hash's cost on a loaded machine (a few per cent) stay well inside the bound.
    ASSERT_GT(knownCpuMs, 0.0);
    EXPECT_NEAR(unknownCpuMs / knownCpuMs, 1.0, 0.3)
        << "server CPU time: known " << knownCpuMs << " ms, unknown " << unknownCpuMs << " ms";
}

TEST(CloudServerFaultTest, WrongPasswordsSlowAnAccountDownButNeverLockItsRightPasswordOut)
{
    CloudTestServer server({"--logon-attempts", "3", "--attempt-window", "60"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
    auto logOn = [&](const std::string& user, const std::string& password, const std::string& from)
    {
        return CloudServerSocket::Exchange(server.Port(),
                                           CloudServerSocket::Request("POST", "/api/Logon", LogOnBody(user, password),
                                                                      "Content-Type: application/json\r\n"),
                                           10000, from);
    };
    auto expectRefused = [](const std::string& answer, int longestWait)
    {
        EXPECT_EQ(CloudServerSocket::Status(answer), 429) << answer.substr(0, 200);
        const int retryAfter = std::atoi(CloudServerSocket::Header(answer, "Retry-After").c_str());
        EXPECT_GE(retryAfter, 1);
        EXPECT_LE(retryAfter, longestWait);
        EXPECT_EQ(int(ParseBody(answer)["Result"]), 1);
        EXPECT_EQ(ParseBody(answer)["Message"].toString(), "too many attempts");
        EXPECT_FALSE(ParseBody(answer).hasProperty("ApiSessionKey"));
        return retryAfter;
    };

    // Successful log-ons count nowhere: more of them than the limit from one address.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(int(ParseBody(logOn("bob", "bob-pw-2", "127.0.0.1"))["Result"]), 0);

    // Ten wrong passwords for Alice from one address: three are checked, the rest refused.
    for (int i = 0; i < 10; ++i)
    {
        const auto answer = logOn("Alice", "wrong", "127.0.0.1");
        if (i < 3)
            EXPECT_EQ(int(ParseBody(answer)["Result"]), 1) << answer.substr(0, 200);
        else
            expectRefused(answer, 60);
    }
    // Her right password is refused from that address only; Bob is still welcome there.
    expectRefused(logOn("alice", "alice-pw-1", "127.0.0.1"), 60);
    EXPECT_EQ(int(ParseBody(logOn("bob", "bob-pw-2", "127.0.0.1"))["Result"]), 0);
    EXPECT_EQ(int(ParseBody(logOn("alice", "alice-pw-1", "127.0.0.2"))["Result"]), 0);

    // A fourth wrong password, from a third address, slows the account down: one check a second for new
    // addresses, so of three sent at once one is checked and two are told to come back within a second...
    EXPECT_EQ(int(ParseBody(logOn("alice", "wrong", "127.0.0.3"))["Result"]), 1);
    std::string answers[3];
    {
        std::thread right([&] { answers[0] = logOn("alice", "alice-pw-1", "127.0.0.4"); });
        std::thread wrong1([&] { answers[1] = logOn("alice", "wrong", "127.0.0.5"); });
        std::thread wrong2([&] { answers[2] = logOn("alice", "wrong", "127.0.0.6"); });
        for (auto* thread : {&right, &wrong1, &wrong2})
            thread->join();
    }
    int refused = 0, wait = 0;
    for (const auto& answer : answers)
        if (CloudServerSocket::Status(answer) == 429)
        {
            ++refused;
            wait = expectRefused(answer, 1);
        }
    EXPECT_EQ(refused, 2);
    // ...while an address she logged on from is not slowed, and her right password is taken in its turn.
    EXPECT_EQ(int(ParseBody(logOn("alice", "alice-pw-1", "127.0.0.2"))["Result"]), 0);
    // The next check goes in turn among the addresses that asked: one of the guessers that was refused with her
    // may hold it first (for a few seconds, as it does not come back), so she asks again as told, a bounded
    // number of times, as the client does.
    if (CloudServerSocket::Status(answers[0]) == 429)
        std::this_thread::sleep_for(std::chrono::seconds(wait));
    std::string again;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        again = logOn("alice", "alice-pw-1", "127.0.0.4");
        if (CloudServerSocket::Status(again) != 429)
            break;
        std::this_thread::sleep_for(
            std::chrono::seconds(std::max(1, std::atoi(CloudServerSocket::Header(again, "Retry-After").c_str()))));
    }
    EXPECT_EQ(int(ParseBody(again)["Result"]), 0) << again.substr(0, 200);

    // One address trying many accounts: five times the limit over all of them, then that address is refused.
    CloudTestServer strict({"--logon-attempts", "1", "--attempt-window", "60"});
    ASSERT_TRUE(strict.IsRunning()) << strict.Error();
    ASSERT_TRUE(strict.AddUser("carol", "carol-pw-3"));
    auto strictLogOn = [&](const std::string& user, const std::string& from)
    {
        return CloudServerSocket::Exchange(
            strict.Port(), CloudServerSocket::Request("POST", "/api/Logon", LogOnBody(user, "guess")), 10000, from);
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(int(ParseBody(strictLogOn("user" + std::to_string(i), "127.0.0.1"))["Result"]), 1);
    expectRefused(strictLogOn("user5", "127.0.0.1"), 60);
    EXPECT_EQ(CloudServerSocket::Status(strictLogOn("user5", "127.0.0.2")), 200);
}

TEST(CloudServerFaultTest, UnderAGuessingAttackAKnownDeviceGetsInAtOnceAlsoAfterARestartAndANewOneInItsTurn)
{
    // Short intervals (250 ms doubling to 2 s) keep the attack short; the hour at the default ones is simulated in
    // LogOnLimitsTest.
    CloudTestServer server({"--logon-attempts", "3", "--attempt-window", "60", "--logon-interval-ms", "250",
                            "--logon-longest-interval-ms", "2000"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    std::atomic<int> port{server.Port()};
    const auto logOn = [&](const std::string& from, const std::string& password, const std::string& token)
    {
        const std::string body = "{\"User\":\"alice\",\"Password\":\"" + password + "\"" +
                                 (token.empty() ? "" : ",\"DeviceToken\":\"" + token + "\"") + "}";
        return CloudServerSocket::Exchange(
            port, CloudServerSocket::Request("POST", "/api/Logon", body, "Content-Type: application/json\r\n"), 10000,
            from);
    };
    const auto tokenOf = [](const std::string& answer)
    { return ParseBody(answer)["DeviceToken"].toString().toStdString(); };

    // The device logs on once before the attack and keeps the token it is given; the signing key is the
    // server's own, in its data folder and readable by the server's user only.
    const auto first = logOn("127.0.0.2", "alice-pw-1", "");
    ASSERT_EQ(int(ParseBody(first)["Result"]), 0) << first.substr(0, 300);
    std::string token = tokenOf(first);
    ASSERT_FALSE(token.empty());
    const auto keyFile = server.DataFolder().getChildFile("logon-token.key");
    ASSERT_TRUE(keyFile.existsAsFile());
    struct stat keyInfo = {};
    ASSERT_EQ(::stat(keyFile.getFullPathName().toRawUTF8(), &keyInfo), 0);
    EXPECT_EQ(keyInfo.st_mode & 077, 0u);
    // A token is no password.
    EXPECT_EQ(int(ParseBody(logOn("127.0.0.2", "wrong", token))["Result"]), 1);
    // An address refused for this account after three wrong passwords lets the device in with its token, and
    // not with a token altered by one letter.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(int(ParseBody(logOn("127.0.0.6", "guess", ""))["Result"]), 1);
    std::string forged = token;
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(CloudServerSocket::Status(logOn("127.0.0.6", "alice-pw-1", forged)), 429);
    EXPECT_EQ(int(ParseBody(logOn("127.0.0.6", "alice-pw-1", token))["Result"]), 0);

    // Four threads guess from 127.0.0.12-61 in turn, 55 guesses a second together (as long as answers come).
    std::atomic<bool> stop{false};
    std::atomic<int> checks{0}, refused{0}, unanswered{0}, rightAnswers{0};
    const double attackStart = Milliseconds();
    std::vector<std::thread> attackers;
    for (int t = 0; t < 4; ++t)
        attackers.emplace_back(
            [&, t]
            {
                for (int i = 0; !stop && Milliseconds() - attackStart < 120000; ++i)
                {
                    const double due = attackStart + i * 4000.0 / 55;
                    if (due > Milliseconds())
                        std::this_thread::sleep_for(std::chrono::milliseconds(int(due - Milliseconds())));
                    const auto answer = logOn("127.0.0." + std::to_string(12 + (t + 4 * i) % 50), "guess", "");
                    const int status = CloudServerSocket::Status(answer);
                    if (status == 200)
                    {
                        ++checks;
                        rightAnswers += int(ParseBody(answer)["Result"]) == 0 ? 1 : 0;
                    }
                    else if (status == 429)
                        ++refused;
                    else
                        ++unanswered; // the server restarting, or busy
                }
            });
    const auto waitForRefusals = [&](int beyond)
    {
        for (const double start = Milliseconds(); refused <= beyond + 20 && Milliseconds() - start < 30000;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return refused > beyond + 20;
    };
    // The known device never waits behind the guessers: it is not refused, only told "busy" when the password
    // hashing is full, which it waits out as told.
    const auto knownDeviceLogsOn = [&](const std::string& from)
    {
        for (const double start = Milliseconds(); Milliseconds() - start < 10000;)
        {
            const auto answer = logOn(from, "alice-pw-1", token);
            const int status = CloudServerSocket::Status(answer);
            if (status == 200 && int(ParseBody(answer)["Result"]) == 0)
            {
                token = tokenOf(answer);
                return true;
            }
            if (status != 503)
            {
                ADD_FAILURE() << "the known device was refused: " << answer.substr(0, 300);
                return false;
            }
            std::this_thread::sleep_for(
                std::chrono::seconds(std::max(1, std::atoi(CloudServerSocket::Header(answer, "Retry-After").c_str()))));
        }
        return false;
    };
    EXPECT_TRUE(waitForRefusals(0)) << "the account was not slowed down";

    // The known device, from an address it never used, gets in at once.
    EXPECT_TRUE(knownDeviceLogsOn("127.0.0.3"));
    EXPECT_FALSE(token.empty());

    // A device never seen before, honouring Retry-After, gets its turn within a minute (seen: 1.4 to 7.6 s in a
    // release build; 30 s under ThreadSanitizer at a load of 11, with the server too slow to answer every guess).
    const double newStart = Milliseconds();
    int newTries = 0;
    bool newIn = false;
    while (!newIn && Milliseconds() - newStart < 60000)
    {
        const auto answer = logOn("127.0.0.4", "alice-pw-1", "");
        ++newTries;
        newIn = CloudServerSocket::Status(answer) == 200 && int(ParseBody(answer)["Result"]) == 0;
        if (!newIn)
        {
            ASSERT_TRUE(CloudServerSocket::Status(answer) == 429 || CloudServerSocket::Status(answer) == 503)
                << answer.substr(0, 300);
            std::this_thread::sleep_for(
                std::chrono::seconds(std::max(1, std::atoi(CloudServerSocket::Header(answer, "Retry-After").c_str()))));
        }
    }
    const double newSeconds = (Milliseconds() - newStart) / 1000;
    EXPECT_TRUE(newIn) << "the new device got no turn in 60 s, after " << newTries << " tries";

    // After a restart the limits start empty and the attack slows the account again; the known device still
    // gets in at once, from yet another address.
    server.Kill();
    ASSERT_TRUE(server.Restart()) << server.Error();
    port = server.Port();
    EXPECT_TRUE(waitForRefusals(refused)) << "the account was not slowed down after the restart";
    EXPECT_TRUE(knownDeviceLogsOn("127.0.0.5"));

    stop = true;
    for (auto& thread : attackers)
        thread.join();
    const double attackSeconds = (Milliseconds() - attackStart) / 1000;
    std::cout << "[ figures  ] guessing from 50 addresses for " << attackSeconds << " s: " << checks
              << " password checks, " << refused << " refused, " << unanswered << " unanswered; the new device got in"
              << " after " << newSeconds << " s (" << newTries << " tries); load " << LoadAverage() << "\n";
    EXPECT_EQ(rightAnswers.load(), 0);
    // Two lives of the server: each lets 3 wrong passwords through before it slows the account, then at most one
    // check per 250 ms.
    EXPECT_LE(checks.load(), 2 * 3 + int(attackSeconds / 0.25) + 2);
}

TEST(CloudServerFaultTest, AccountCreationsAreLimitedPerAddressAndName)
{
    // A thousand accounts in all within the window, so that one address's share of them is far above its three
    // attempts.
    CloudTestServer server(
        {"--logon-attempts", "3", "--attempt-window", "60", "--approve-new-accounts", "--account-creations", "1000"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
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

TEST(CloudServerFaultTest, ALogOnFloodFromChangingAddressesGetsARealLogOnAnsweredOrBusyWithinASecond)
{
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const auto logOn = [&](const std::string& from)
    {
        return CloudServerSocket::Exchange(
            server.Port(), CloudServerSocket::Request("POST", "/api/Logon", LogOnBody("alice", "alice-pw-1")), 10000,
            from);
    };
    // A log-on takes the time of its password hash, which depends on the machine's load: measured alone first.
    const double aloneStart = Milliseconds();
    ASSERT_EQ(int(ParseBody(logOn("127.1.0.100"))["Result"]), 0);
    const double aloneMs = Milliseconds() - aloneStart;

    // 48 clients log on with made-up names and passwords, each request from an address of its own; one
    // answered "busy" pauses a tenth of a second, as a client would.
    constexpr int kFlooders = 48;
    std::atomic<bool> stop{false};
    std::atomic<int> floodAnswers{0}, floodBusy{0}, floodOther{0};
    std::atomic<double> floodSlowestMs{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < kFlooders; ++t)
        flood.emplace_back(
            [&, t]
            {
                for (int i = 0; !stop; ++i)
                {
                    const std::string from = "127." + std::to_string(10 + t) + "." + std::to_string(i / 250 % 250) +
                                             "." + std::to_string(i % 250 + 1);
                    const double start = Milliseconds();
                    // As long as the program waits for an answer: the first waiting for a password hash waits
                    // for the running ones to end, which takes seconds under the sanitizers on a loaded machine.
                    const auto answer = CloudServerSocket::Exchange(
                        server.Port(),
                        CloudServerSocket::Request(
                            "POST", "/api/Logon",
                            LogOnBody("flood" + std::to_string(t) + "x" + std::to_string(i), "guess")),
                        30000, from);
                    floodSlowestMs = std::max(floodSlowestMs.load(), Milliseconds() - start);
                    ++floodAnswers;
                    const int status = CloudServerSocket::Status(answer);
                    if (status == 503)
                    {
                        ++floodBusy;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    else if (status != 200)
                        ++floodOther;
                }
            });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    double slowestTakenMs = 0, slowestBusyMs = 0;
    int taken = 0, busy = 0;
    for (int i = 0; i < 8; ++i)
    {
        const double start = Milliseconds();
        const auto answer = logOn("127.1.0." + std::to_string(i + 1));
        const double ms = Milliseconds() - start;
        const int status = CloudServerSocket::Status(answer);
        (status == 200 ? slowestTakenMs : slowestBusyMs) = std::max(status == 200 ? slowestTakenMs : slowestBusyMs, ms);
        if (status == 200)
        {
            ++taken;
            EXPECT_EQ(int(ParseBody(answer)["Result"]), 0) << "a right password answered as a wrong one";
            EXPECT_TRUE(ParseBody(answer)["ApiSessionKey"].toString().isNotEmpty());
        }
        else
        {
            ++busy;
            EXPECT_EQ(status, 503) << answer.substr(0, 200);
            EXPECT_GE(std::atoi(CloudServerSocket::Header(answer, "Retry-After").c_str()), 1);
            EXPECT_EQ(ParseBody(answer)["Message"].toString(), "busy");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    stop = true;
    for (auto& thread : flood)
        thread.join();

    std::cout << "[ figures  ] log-on flood of " << kFlooders << " clients: " << floodAnswers << " answers, "
              << floodBusy << " busy, slowest " << floodSlowestMs << " ms; the real log-on (" << aloneMs
              << " ms alone): " << taken << " taken, slowest " << slowestTakenMs << " ms, " << busy << " busy, slowest "
              << slowestBusyMs << " ms; load " << LoadAverage() << "\n";
    EXPECT_GT(floodBusy.load(), 0); // the flood filled the password hashing
    EXPECT_EQ(floodOther.load(), 0);
#if !defined(__SANITIZE_THREAD__)
    // "Busy" comes at once. A log-on taken waits less than a second for its turn, then hashes beside the
    // flood's, which on a loaded machine may take up to twice as long as alone.
    EXPECT_LT(slowestBusyMs, 1000.0);
    EXPECT_LT(slowestTakenMs, 1000.0 + 2 * aloneMs);
#endif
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
