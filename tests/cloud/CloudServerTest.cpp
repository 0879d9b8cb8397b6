#include "CloudTestServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace nr::test
{

namespace
{

int ResultOf(const juce::String& answer)
{
    const auto value = Parse(answer);
    return value.isObject() && value["Result"].isInt() ? int(value["Result"]) : -1;
}

} // namespace

class CloudServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
        ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
        aliceKey = LogOn("alice", "alice-pw-1");
        bobKey = LogOn("bob", "bob-pw-2");
        ASSERT_TRUE(aliceKey.isNotEmpty());
        ASSERT_TRUE(bobKey.isNotEmpty());
    }

    juce::String LogOn(const juce::String& user, const juce::String& password)
    {
        auto* body = new juce::DynamicObject();
        body->setProperty("User", user);
        body->setProperty("Password", password);
        return Parse(server.Post("/api/Logon", juce::JSON::toString(juce::var(body))))["ApiSessionKey"].toString();
    }

    /** Posts an idea listing the given files, as its owner's client does. */
    juce::String PostIdea(const juce::String& key, const juce::StringArray& files, bool flush = false)
    {
        auto* idea = new juce::DynamicObject();
        idea->setProperty("UUID", kIdeaId);
        idea->setProperty("Revision", 3);
        juce::Array<juce::var> names;
        for (const auto& file : files)
            names.add(file);
        idea->setProperty("Files", names);
        auto* body = new juce::DynamicObject();
        body->setProperty("ApiSessionKey", key);
        body->setProperty("Idea", juce::JSON::toString(juce::var(idea)));
        if (flush)
            body->setProperty("FlushUnusedFiles", "true");
        return server.Post("/api/Norvane/Idea", juce::JSON::toString(juce::var(body)));
    }

    juce::String UploadTake(const juce::String& key, const juce::String& name, const juce::String& content)
    {
        return server.Upload("/api/Norvane/File?sessionKey=" + key + "&ideaId=" + kIdeaId + "&fileName=" +
                                 juce::URL::addEscapeChars(name, true) + "&modificationTime=1500&revision=4",
                             name, content);
    }

    CloudTestServer server;
    juce::String aliceKey, bobKey;
};

TEST_F(CloudServerTest, WrongPasswordsGetNoKeyAndPasswordsAreStoredHashed)
{
    for (const auto& [user, password] : {std::pair<const char*, const char*>{"alice", "alice-pw-2"},
                                         {"alice", ""},
                                         {"", ""},
                                         {"mallory", "alice-pw-1"}})
    {
        const auto answer = Parse(
            server.Post("/api/Logon", juce::String("{\"User\":\"") + user + "\",\"Password\":\"" + password + "\"}"));
        EXPECT_EQ(int(answer["Result"]), 1) << user << "/" << password;
        EXPECT_FALSE(answer.hasProperty("ApiSessionKey"));
    }
    EXPECT_NE(aliceKey, LogOn("alice", "alice-pw-1")); // every log-on gets a fresh random key

    // The database and its write-ahead log (which holds recent changes until they are copied into it).
    std::string bytes;
    for (const auto* name : {"cloud.db", "cloud.db-wal"})
    {
        juce::MemoryBlock data;
        server.DataFolder().getChildFile(name).loadFileAsData(data);
        bytes.append(static_cast<const char*>(data.getData()), data.getSize());
    }
    EXPECT_EQ(bytes.find("alice-pw-1"), std::string::npos);
    EXPECT_NE(bytes.find("$argon2"), std::string::npos);
}

TEST_F(CloudServerTest, ASessionReachesOnlyItsOwnAccountsIdeas)
{
    ASSERT_EQ(ResultOf(PostIdea(aliceKey, {"Track 1.flac"})), 0);
    // Listed but not yet uploaded: the idea is still being uploaded (state 1).
    auto ideas = Parse(server.Get("/api/Norvane/Ideas?sessionKey=" + aliceKey));
    ASSERT_EQ(ideas["Ideas"].size(), 1);
    EXPECT_EQ(int(ideas["Ideas"][0]["State"]), 1);
    ASSERT_EQ(ResultOf(UploadTake(aliceKey, "Track 1.flac", "take bytes")), 0);

    const auto idea = Parse(server.Get("/api/Norvane/Idea?sessionKey=" + aliceKey + "&ideaId=" + kIdeaId));
    ASSERT_EQ(int(idea["Result"]), 0);
    EXPECT_EQ(int(idea["Ideas"][0]["State"]), 0);
    const auto file = idea["Ideas"][0]["Files"][0];
    EXPECT_EQ(file["Name"].toString(), "Track 1.flac");
    EXPECT_EQ(juce::int64(file["ModificationTime"]), 1500);
    EXPECT_EQ(int(file["Revision"]), 4);
    const auto downloadUrl = file["DownloadUrl"].toString();
    EXPECT_TRUE(downloadUrl.startsWith(server.ApiUrl() + "/")) << downloadUrl;
    const auto path = downloadUrl.fromFirstOccurrenceOf(juce::String(server.Port()), false, false);
    EXPECT_EQ(server.Get(path), "take bytes");

    // Bob sees none of it and can change none of it.
    const auto bobPath = path.replace("sessionKey=" + aliceKey, "sessionKey=" + bobKey);
    EXPECT_NE(server.Get(bobPath), "take bytes");
    EXPECT_EQ(ResultOf(server.Get("/api/Norvane/Idea?sessionKey=" + bobKey + "&ideaId=" + kIdeaId)), 4);
    EXPECT_EQ(Parse(server.Get("/api/Norvane/Ideas?sessionKey=" + bobKey))["Ideas"].size(), 0);
    EXPECT_EQ(Parse(server.Get("/api/Norvane/IdeaId?sessionKey=" + bobKey))["IdeaIdCollection"].size(), 0);
    EXPECT_EQ(ResultOf(UploadTake(bobKey, "Track 1.flac", "other bytes")), 4);
    EXPECT_EQ(ResultOf(server.Delete("/api/Norvane/Idea?sessionKey=" + bobKey + "&ideaId=" + kIdeaId + "&async=false")),
              4);
    // Ids are per account: Bob posting the same id gets an idea of his own, exactly as for an unused id, and
    // Alice's stays as it was.
    EXPECT_EQ(ResultOf(PostIdea(bobKey, {"Track 1.flac"})), 0);
    EXPECT_EQ(ResultOf(UploadTake(bobKey, "Track 1.flac", "other bytes")), 0);
    const auto bobsIdea = Parse(server.Get("/api/Norvane/Idea?sessionKey=" + bobKey + "&ideaId=" + kIdeaId));
    ASSERT_EQ(bobsIdea["Ideas"].size(), 1);
    EXPECT_EQ(bobsIdea["Ideas"][0]["Files"][0]["Name"].toString(), "Track 1.flac");
    EXPECT_EQ(ResultOf(server.Delete("/api/Norvane/Ideas?sessionKey=" + bobKey)), 0);
    EXPECT_EQ(server.Get(path), "take bytes");
    EXPECT_EQ(Parse(server.Get("/api/Norvane/Ideas?sessionKey=" + aliceKey))["Ideas"][0]["Files"].size(), 1);

    // A key that is not a live session is refused everywhere (2), also an empty one.
    for (const auto& key : {juce::String("not-a-key"), juce::String()})
    {
        EXPECT_EQ(ResultOf(server.Get("/api/Norvane/Status?sessionKey=" + key)), 2);
        EXPECT_EQ(ResultOf(server.Get("/api/Norvane/Ideas?sessionKey=" + key)), 2);
        EXPECT_EQ(ResultOf(server.Get("/api/Norvane/IdeaId?sessionKey=" + key)), 2);
        EXPECT_EQ(ResultOf(server.Get("/api/Norvane/Idea?sessionKey=" + key + "&ideaId=" + kIdeaId)), 2);
        EXPECT_EQ(ResultOf(PostIdea(key, {})), 2);
        EXPECT_EQ(ResultOf(UploadTake(key, "Track 1.flac", "x")), 2);
        EXPECT_EQ(ResultOf(server.Delete("/api/Norvane/Ideas?sessionKey=" + key)), 2);
    }

    EXPECT_EQ(
        ResultOf(server.Delete("/api/Norvane/Idea?sessionKey=" + aliceKey + "&ideaId=" + kIdeaId + "&async=true")), 0);
    EXPECT_EQ(ResultOf(server.Get("/api/Norvane/Idea?sessionKey=" + aliceKey + "&ideaId=" + kIdeaId)), 4);
    EXPECT_NE(server.Get(path), "take bytes");
}

TEST_F(CloudServerTest, FlushRemovesFilesTheIdeaNoLongerListsAndUnsafeNamesAreRefused)
{
    ASSERT_EQ(ResultOf(PostIdea(aliceKey, {"a.flac", "b.flac"})), 0);
    ASSERT_EQ(ResultOf(UploadTake(aliceKey, "a.flac", "a")), 0);
    ASSERT_EQ(ResultOf(UploadTake(aliceKey, "b.flac", "b")), 0);
    for (const auto* name : {"../evil.flac", "sub/dir.flac", ".."})
        EXPECT_EQ(ResultOf(UploadTake(aliceKey, name, "x")), 1) << name;

    const auto kept = Parse(PostIdea(aliceKey, {"a.flac"}));
    EXPECT_EQ(kept["PurgedFiles"].size(), 0); // without the flag nothing goes
    const auto flushed = Parse(PostIdea(aliceKey, {"a.flac"}, true));
    ASSERT_EQ(int(flushed["Result"]), 0);
    ASSERT_EQ(flushed["PurgedFiles"].size(), 1);
    EXPECT_EQ(flushed["PurgedFiles"][0].toString(), "b.flac");
    const auto idea = Parse(server.Get("/api/Norvane/Idea?sessionKey=" + aliceKey + "&ideaId=" + kIdeaId));
    ASSERT_EQ(idea["Ideas"][0]["Files"].size(), 1);
    EXPECT_EQ(idea["Ideas"][0]["Files"][0]["Name"].toString(), "a.flac");
}

TEST_F(CloudServerTest, NumbersThatDoNotFitNegativeRevisionsAndUnsafeNamesAreRefused)
{
    // The idea lists the names taken below (a file is stored only under a name its idea lists).
    ASSERT_EQ(
        ResultOf(PostIdea(aliceKey, {"a.flac", juce::String::fromUTF8("Caf\xc3\xa9 \xf0\x9f\x8e\xb8.flac"),
                                     juce::String::fromUTF8("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8e\xa4.flac")})),
        0);
    struct Case
    {
        const char* fileName; // as it travels in the query
        const char* modification;
        const char* revision;
        int result;
    };
    const Case cases[] = {
        {"a.flac", "1500", "2147483647", 0},
        {"a.flac", "253402300799999", "0", 0}, // the last millisecond of the year 9999
        {"a.flac", "253402300800000", "1", 1},
        {"a.flac", "-1", "1", 1},
        {"a.flac", "-9223372036854775808", "1", 1},
        {"a.flac", "1", "-1", 1},
        {"a.flac", "1", "-2147483648", 1},
        {"a.flac", "1", "2147483648", 1},
        {"a.flac", "1", "4294967297", 1},
        {"a.flac", "1", "-2147483649", 1},
        {"a.flac", "9223372036854775808", "1", 1},
        {"a.flac", "1", "%2B5", 1},
        {"a.flac", "1", "%205", 1},
        {"a.flac", "1", "5x", 1},
        {"a.flac", "", "1", 1},
        {"%FF.flac", "1", "1", 1},          // not UTF-8 at all
        {"%C0%AF.flac", "1", "1", 1},       // an overlong "/"
        {"%ED%A0%80.flac", "1", "1", 1},    // a surrogate
        {"%F4%90%80%80.flac", "1", "1", 1}, // past U+10FFFF
        {"%E2%82.flac", "1", "1", 1},       // cut short
        // Controls, line breaks, bidi and invisible format characters: the name would not read as it is.
        {"a%0A.flac", "1", "1", 1},           // line feed
        {"a%7F.flac", "1", "1", 1},           // delete
        {"a%C2%85.flac", "1", "1", 1},        // U+0085 next line
        {"a%C2%9B.flac", "1", "1", 1},        // U+009B control sequence introducer
        {"a%E2%80%AEcalf.flac", "1", "1", 1}, // U+202E right-to-left override
        {"a%E2%80%8F.flac", "1", "1", 1},     // U+200F right-to-left mark
        {"a%E2%81%A6.flac", "1", "1", 1},     // U+2066 left-to-right isolate
        {"a%D8%9C.flac", "1", "1", 1},        // U+061C Arabic letter mark
        {"a%E2%80%A8.flac", "1", "1", 1},     // U+2028 line separator
        {"a%E2%80%8B.flac", "1", "1", 1},     // U+200B zero-width space
        {"%EF%BB%BFa.flac", "1", "1", 1},     // U+FEFF byte-order mark
        {"a%F3%A0%81%81.flac", "1", "1", 1},  // U+E0041 tag letter A
        {"a%C2%AD.flac", "1", "1", 1},        // U+00AD soft hyphen
        {"a%F0%9D%85%B3.flac", "1", "1", 1},  // U+1D173 musical symbol begin beam
        {"a%E1%A0%8E.flac", "1", "1", 1},     // U+180E Mongolian vowel separator
        {"a%CD%8F.flac", "1", "1", 1},        // U+034F combining grapheme joiner
        {"%E1%85%9F.flac", "1", "1", 1},      // U+115F Hangul choseong filler
        {"%E3%85%A4.flac", "1", "1", 1},      // U+3164 Hangul filler
        {"a%EF%BF%BE.flac", "1", "1", 1},     // U+FFFE, not a character
        {"a%EF%BF%BF.flac", "1", "1", 1},     // U+FFFF, not a character
        {"Caf%C3%A9%20%F0%9F%8E%B8.flac", "7", "5", 0},
        {"%F0%9F%91%A9%E2%80%8D%F0%9F%8E%A4.flac", "7", "5", 0}, // an emoji joined by U+200D stays
    };
    for (const auto& c : cases)
    {
        const juce::String query = "/api/Norvane/File?sessionKey=" + aliceKey + "&ideaId=" + kIdeaId +
                                   "&fileName=" + c.fileName + "&modificationTime=" + c.modification +
                                   "&revision=" + c.revision;
        EXPECT_EQ(ResultOf(server.Upload(query, "x.flac", "bytes")), c.result) << query;
    }
    // What was taken is listed as sent and can be fetched by the listed name.
    const auto files =
        Parse(server.Get("/api/Norvane/Idea?sessionKey=" + aliceKey + "&ideaId=" + kIdeaId))["Ideas"][0]["Files"];
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(juce::int64(files[0]["ModificationTime"]), 253402300799999);
    EXPECT_EQ(int(files[0]["Revision"]), 0);
    EXPECT_EQ(files[1]["Name"].toString(), juce::String::fromUTF8("Caf\xc3\xa9 \xf0\x9f\x8e\xb8.flac"));
    const auto url = files[1]["DownloadUrl"].toString();
    EXPECT_EQ(server.Get(url.fromFirstOccurrenceOf(juce::String(server.Port()), false, false)), "bytes");

    // The idea's own revision must fit as well.
    for (const auto* revision : {"2147483648", "-2147483649", "-1", "1.5", "\"2\""})
    {
        const juce::String idea = "{\"UUID\":\"" + juce::String(kIdeaId) + "\",\"Revision\":" + revision + "}";
        auto* body = new juce::DynamicObject();
        body->setProperty("ApiSessionKey", aliceKey);
        body->setProperty("Idea", idea);
        EXPECT_EQ(ResultOf(server.Post("/api/Norvane/Idea", juce::JSON::toString(juce::var(body)))), 1) << revision;
    }

    // The account's other devices take the names an idea lists as file names: plain names only.
    const char* const members[] = {
        R"("FileName":"../../../tmp/x.nr")",
        R"("FileName":"/tmp/x.nr")",
        R"("FileName":"a\u202Eflac.nr")",
        R"("FileName":3)",
        R"("Files":["../../../tmp/x.nr"])",
        R"("Files":["/etc/passwd"])",
        R"("Files":["a\u2066.flac"])",
        R"("Files":[["a.flac"]])",
        R"("Files":"a.flac")",
        R"("FileName":"Song.nr","Files":["Song.flac","Song.nr"])",
    };
    for (const auto* member : members)
    {
        const juce::String idea = "{\"UUID\":\"" + juce::String(kIdeaId) + "\",\"Revision\":1," + member + "}";
        auto* body = new juce::DynamicObject();
        body->setProperty("ApiSessionKey", aliceKey);
        body->setProperty("Idea", idea);
        const bool plain = juce::String(member).startsWith("\"FileName\":\"Song");
        EXPECT_EQ(ResultOf(server.Post("/api/Norvane/Idea", juce::JSON::toString(juce::var(body)))), plain ? 0 : 1)
            << member;
    }
    const auto stored = Parse(server.Get("/api/Norvane/Idea?sessionKey=" + aliceKey + "&ideaId=" + kIdeaId));
    EXPECT_TRUE(stored["Ideas"][0]["IdeaJson"].toString().contains("Song.nr"));
}

TEST(CloudServerCommandLineTest, HelpSaysHowToRunIt)
{
    juce::ChildProcess help;
    ASSERT_TRUE(help.start(juce::StringArray{NR_CLOUD_SERVER_PATH, "--help"}));
    const auto text = help.readAllProcessOutput();
    EXPECT_EQ(help.getExitCode(), 0u);
    EXPECT_TRUE(text.contains("--data DIR"));
    EXPECT_TRUE(text.contains("--add-user"));
    EXPECT_TRUE(text.contains("NORVANE_API_URL"));
}

} // namespace nr::test
