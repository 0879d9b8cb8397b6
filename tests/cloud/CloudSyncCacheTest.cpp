/*
 * Drives CloudSync through the files it keeps on disk: the pending list, the client idea JSON
 * files and the cloud state files beside them. The tests plant files or hand over a parsed service
 * answer, call the client, then compare result codes and what is left on disk. The fixture
 * rebuilds global Config() settings, the cache folder and the client for each test, so a test
 * starts from no files and a logged-off account. Because settings and folders are shared through
 * Config() and Cache(), the setup and teardown order matters. Message boxes are observed through
 * the fake controller's record.
 */
#include "FakeCloudController.h"

#include "TestSupport.h"
#include "cloud/CloudSync.h"
#include "foundation/basics/BackgroundJobs.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace nr::test
{

namespace
{

// Both ids are 32 lower-case hex digits without dashes, the form the pending list stores, so one
// constant serves as juce::Uuid text, JSON "UUID" value and file base.
const char* const kIdA = "0123456789abcdef0123456789abcdef";
const char* const kIdB = "fedcba9876543210fedcba9876543210";

// The path is worked out from Config() on each call, so it may be used only after
// Config().Initialize().
juce::File PendingFile()
{
    return juce::File(juce::String(Config().GetDataFolder(true))).getChildFile("PendingCloudSync.json");
}

/** Writes a cache file as the client does: the JSON text and one zero byte. */
void WriteCache(const juce::String& name, const juce::String& json)
{
    // Streaming a juce::String writes its text without a terminator, so the zero byte has to be
    // added by hand.
    juce::MemoryOutputStream bytes;
    bytes << json;
    bytes.writeByte(0);
    // A failed ASSERT here returns from this helper only; the calling test records the failure but
    // carries on.
    ASSERT_TRUE(Cache().getChildFile(name).replaceWithData(bytes.getData(), bytes.getDataSize()));
}

/** A cache file's text, up to its zero byte. */
juce::String CacheText(const juce::String& name)
{
    // The load result is not checked: a missing file gives an empty text, which then fails the
    // caller's comparison.
    juce::MemoryBlock bytes;
    Cache().getChildFile(name).loadFileAsData(bytes);
    return bytes.toString();
}

} // namespace

/** A cache folder and an ideas root of their own, no service. */
class CloudCacheTest : public ::testing::Test
{
protected:
    // Initialize comes first because the settings and paths below are read through Config().
    // Clearing session key, user id and name gives the logged-off state, and emptying the cache
    // lets tests count files from zero.
    void SetUp() override
    {
        Config().Initialize();
        Config().SetApiSessionKey({});
        Config().SetUserId({});
        Config().SetUsername({});
        Cache().deleteRecursively();
        PendingFile().deleteFile();
        // A fatal failure here leaves SetUp before the client is built; gtest then skips the test
        // body but still runs TearDown, where resetting the null pointer is harmless.
        ASSERT_FALSE(Config().SetIdeasRoot(ideas.Get().getChildFile("Ideas").getFullPathName().toStdString()));
        // The client is created after the account and folders are set. It and the controller then
        // point at each other with raw pointers, so neither may be used once the other is gone.
        cloud = std::make_unique<CloudSync>();
        controller.cloud = cloud.get();
        cloud->SetController(&controller);
    }
    // The client goes before the settings are finalized and while the controller it points to
    // still exists.
    void TearDown() override
    {
        cloud.reset();
        Config().Finalize();
    }

    /** An idea document "<id>/<id>.nr" in the ideas root; its full path. */
    std::string MakeDocument(const juce::String& id)
    {
        // Folder and file share the id: for kIdA the result is "<root>/<kIdA>/<kIdA>.nr". This
        // base name is what ties a document to "<kIdA>.json" and "<kIdA>_cloud.json" in the cache.
        const auto file = juce::File(juce::String(Config().GetIdeasRoot())).getChildFile(id).getChildFile(id + ".nr");
        file.getParentDirectory().createDirectory();
        file.replaceWithText("document");
        return file.getFullPathName().toStdString();
    }

    // Members are destroyed in reverse order, so the client would go before the controller and the
    // temporary folder even without TearDown.
    TempFolder ideas;
    FakeCloudController controller;
    std::unique_ptr<CloudSync> cloud;
};

// writeJsonFile is static, so this test needs the folders of the fixture but not its client.
TEST_F(CloudCacheTest, WrittenFilesAreTheJsonTextAndOneZeroByteAndAFailedWriteIsReported)
{
    ASSERT_EQ(CloudSync::writeJsonFile("x.json", "{\"a\": 1}"), kResult_Success);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(Cache().getChildFile("x.json").loadFileAsData(bytes));
    EXPECT_EQ(bytes.toString(), juce::String("{\"a\": 1}")); // toString stops at the zero byte
    // The text {"a": 1} has 8 characters; the zero byte makes 9 and sits at index 8.
    ASSERT_EQ(bytes.getSize(), 9u);
    EXPECT_EQ(bytes[8], 0);

    // Rewriting replaces the content whole, and leaves no temporary file behind.
    ASSERT_EQ(CloudSync::writeJsonFile("x.json", "[]"), kResult_Success);
    // Two characters and the zero byte make 3. The new text is shorter than the old 9 bytes on
    // purpose: writing over the old file without cutting it would leave a tail and a larger size.
    EXPECT_EQ(Cache().getChildFile("x.json").getSize(), 3);
    EXPECT_EQ(Cache().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // Empty text writes nothing; a name with a separator is refused; a target that cannot be replaced is
    // reported, not passed off as written.
    EXPECT_EQ(CloudSync::writeJsonFile("y.json", ""), kResult_Success);
    EXPECT_FALSE(Cache().getChildFile("y.json").exists());
    EXPECT_EQ(CloudSync::writeJsonFile("../y.json", "{}"), kResult_Param);
    // A folder with something in it stands where the file should go, so it cannot be swapped for a
    // file. The full path gets past the name check that refused "../y.json", as the result is
    // kResult_NotWriteable and not kResult_Param.
    const auto folder = Cache().getChildFile("folder.json");
    folder.getChildFile("inside").create();
    EXPECT_EQ(CloudSync::writeJsonFile(folder.getFullPathName().toStdString(), "{}"), kResult_NotWriteable);
    EXPECT_TRUE(folder.isDirectory());
}

TEST_F(CloudCacheTest, PendingListKeepsOneEntryPerIdeaInOrderAndRewritesOnlyOnChange)
{
    const juce::Uuid a(kIdA), b(kIdB);
    EXPECT_EQ(cloud->setIdeaPending(juce::Uuid::null(), true), kResult_Param);
    EXPECT_FALSE(PendingFile().exists());
    // The start value 7 is neither a valid answer nor -1, so the check below proves that a failed
    // lookup writes the index.
    int index = 7;
    EXPECT_FALSE(cloud->isIdeaPending(juce::Uuid::null(), nullptr, &index));
    EXPECT_EQ(index, -1);

    // The larger id goes in first, so a list sorted by id would come out the other way round and
    // fail the order checks below.
    ASSERT_EQ(cloud->setIdeaPending(b, true), kResult_Success);
    ASSERT_EQ(cloud->setIdeaPending(a, true), kResult_Success);
    // juce::Time counts months from 0, so this is 1 January 2001. A date far back makes any
    // rewrite show, where two writes in quick succession might carry the same time.
    const juce::Time old(2001, 0, 1, 0, 0);
    ASSERT_TRUE(PendingFile().setLastModificationTime(old));
    ASSERT_EQ(cloud->setIdeaPending(a, true), kResult_Success);             // already there
    ASSERT_EQ(cloud->setIdeaPending(juce::Uuid(), false), kResult_Success); // a random id, not listed
    EXPECT_EQ(PendingFile().getLastModificationTime(), old);

    juce::MemoryBlock bytes;
    ASSERT_TRUE(PendingFile().loadFileAsData(bytes));
    ASSERT_GT(bytes.getSize(), 0u);
    EXPECT_EQ(bytes[bytes.getSize() - 1], 0);
    const auto list = juce::JSON::parse(bytes.toString());
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toString(), kIdB);
    EXPECT_EQ(list[1].toString(), kIdA);
    // The index is the zero-based place in the file's array: b was added first and has 0, a has 1.
    EXPECT_TRUE(cloud->isIdeaPending(a, nullptr, &index));
    EXPECT_EQ(index, 1);

    // Removing the first entry must leave the later one in place.
    ASSERT_EQ(cloud->setIdeaPending(b, false), kResult_Success);
    EXPECT_FALSE(cloud->isIdeaPending(b));
    EXPECT_TRUE(cloud->isIdeaPending(a));

    // A list that does not parse counts as empty, and the next addition writes a fresh array.
    PendingFile().replaceWithText("not json");
    // The unreadable list is not an error for a lookup; a, listed a moment ago, simply counts as
    // not pending.
    EXPECT_FALSE(cloud->isIdeaPending(a));
    ASSERT_EQ(cloud->setIdeaPending(b, true), kResult_Success);
    EXPECT_TRUE(cloud->isIdeaPending(b));
}

// Both clients work on the same pending file. An addition has to keep what the other client has
// written in between; if both started from the same old list, the later write would drop the
// earlier one's entry.
TEST_F(CloudCacheTest, ConcurrentClientsLoseNoPendingEntry)
{
    // Two clients (as two plug-ins in one host) add different ideas at the same time.
    CloudSync other;
    std::vector<juce::Uuid> first, second;
    for (int i = 0; i < 20; ++i)
    {
        // emplace_back() default-constructs a juce::Uuid, which is a new random id, so the two
        // sets do not overlap.
        first.emplace_back();
        second.emplace_back();
    }
    std::thread t1(
        [&]
        {
            for (const auto& id : first)
                EXPECT_EQ(cloud->setIdeaPending(id, true), kResult_Success);
        });
    std::thread t2(
        [&]
        {
            for (const auto& id : second)
                EXPECT_EQ(other.setIdeaPending(id, true), kResult_Success);
        });
    // Both threads use the vectors and clients by reference, so they must be joined before the
    // lists are checked and before these locals go out of scope.
    t1.join();
    t2.join();
    for (const auto& id : first)
        EXPECT_TRUE(cloud->isIdeaPending(id));
    // These ids were added through the other client, so finding them here shows that the list is
    // taken from the file and not from one client's memory.
    for (const auto& id : second)
        EXPECT_TRUE(cloud->isIdeaPending(id));
}

TEST_F(CloudCacheTest, IdeaListAnswerIsCachedForKeptStatesOnly)
{
    auto idea = [](const char* id, int state)
    {
        // The idea travels as a string inside the answer, so it is encoded twice: here as JSON
        // text, then by JSON::toString as a quoted and escaped string value.
        juce::String ideaJson =
            "{\"UUID\":\"" + juce::String(id) + "\",\"FileName\":\"" + id + ".nr\",\"Name\":\"n\",\"Revision\":3}";
        return "{\"State\":" + juce::String(state) + ",\"IdeaJson\":" + juce::JSON::toString(ideaJson) + "}";
    };
    // Each id repeats the digit of the state at the same index in states, so the two arrays must
    // be kept in step.
    const char* ids[] = {"00000000000000000000000000000000", "11111111111111111111111111111111",
                         "22222222222222222222222222222222", "44444444444444444444444444444444",
                         "66666666666666666666666666666666"};
    const int states[] = {0, 1, 2, 4, 6};
    juce::StringArray entries;
    for (int i = 0; i < 5; ++i)
        entries.add(idea(ids[i], states[i]));

    // The refused answer is tried first, while the cache is empty: a count of 0 afterwards then
    // proves that its ideas were not stored. The service's own Result of 2 comes back as the
    // return value.
    EXPECT_EQ(
        cloud->saveCloudIdeasJson(juce::JSON::parse("{\"Result\":2,\"Ideas\":[" + entries.joinIntoString(",") + "]}")),
        2u);
    EXPECT_EQ(Cache().getNumberOfChildFiles(juce::File::findFiles), 0);
    // An answer without a Result counts as failed and gives 1, even though its idea list is well
    // formed.
    EXPECT_EQ(cloud->saveCloudIdeasJson(juce::JSON::parse("{\"Ideas\":[]}")), 1u);

    ASSERT_EQ(
        cloud->saveCloudIdeasJson(juce::JSON::parse("{\"Result\":0,\"Ideas\":[" + entries.joinIntoString(",") + "]}")),
        kResult_Success);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(states[i]);
        const auto file = Cache().getChildFile(juce::String(ids[i]) + "_cloud.json");
        // Of the five states, only 2 leaves no file.
        EXPECT_EQ(file.existsAsFile(), states[i] != 2);
        if (!file.existsAsFile())
            continue;
        const auto json = ReadCache(file.getFileName());
        EXPECT_EQ(int(json["Revision"]), 3);
        // The state is added to the stored JSON as WebApiIdeaState only when it is not 0, so
        // readers must take an absent property as state 0.
        EXPECT_EQ(json.hasProperty("WebApiIdeaState"), states[i] != 0);
        if (states[i] != 0)
        {
            EXPECT_EQ(int(json["WebApiIdeaState"]), states[i]);
        }
    }

    // A state-0 file holds the service's text as sent.
    EXPECT_EQ(CacheText(juce::String(ids[0]) + "_cloud.json"), "{\"UUID\":\"" + juce::String(ids[0]) +
                                                                   "\",\"FileName\":\"" + ids[0] +
                                                                   ".nr\",\"Name\":\"n\",\"Revision\":3}");
}

TEST_F(CloudCacheTest, HostileFileNamesInTheIdeaListNameNoCacheFile)
{
    // The names cover a parent path, an absolute path, another idea's well-formed name, a
    // subfolder before the right name, and the right base with the wrong extension. The UUID sent
    // is kIdA in each case, so the name has to match it exactly.
    const juce::String names[] = {"../x.nr", "/tmp/x.nr", kIdB + juce::String(".nr"),
                                  "sub/" + juce::String(kIdA) + ".nr", juce::String(kIdA) + ".json"};
    for (const auto& name : names)
    {
        SCOPED_TRACE(name);
        const juce::String ideaJson =
            "{\"UUID\":\"" + juce::String(kIdA) + "\",\"FileName\":" + juce::JSON::toString(name) + "}";
        // A refused name skips the idea but does not fail the answer, so the result is still
        // success.
        ASSERT_EQ(cloud->saveCloudIdeasJson(juce::JSON::parse(
                      "{\"Result\":0,\"Ideas\":[{\"State\":0,\"IdeaJson\":" + juce::JSON::toString(ideaJson) + "}]}")),
                  kResult_Success);
        EXPECT_EQ(Cache().getNumberOfChildFiles(juce::File::findFiles), 0);
        // "../x.nr" has the base "x"; followed naively it would give "x_cloud.json" one folder
        // above the cache.
        EXPECT_FALSE(Cache().getParentDirectory().getChildFile("x_cloud.json").exists());
        EXPECT_FALSE(juce::File("/tmp/x_cloud.json").exists());
    }
}

TEST_F(CloudCacheTest, CachedIdeaListChoosesOneFilePerIdeaOfTheCurrentAccount)
{
    Config().SetApiSessionKey("key");
    Config().SetUserId("User-1");
    Config().SetUsername("alice");
    struct Case
    {
        const char* what;
        const char* client;     // client idea JSON, or null
        const char* cloudState; // cloud state file, or null
        const char* expected;   // "client", "cloud" or "" (not listed)
    };
    // The first rows weigh the two files of one idea: 9 beats 7, but a Modified client file wins
    // even at 7 against 9. The owner rows show that UserId is compared without regard to case and
    // goes before UserName: "user-2" is left out although "alice" matches.
    const Case cases[] = {
        {"newer cloud revision", R"({"Revision":7})", R"({"Revision":9})", "cloud"},
        {"local changes win", R"({"Revision":7,"Modified":true})", R"({"Revision":9})", "client"},
        {"equal: the first in the listing", R"({"Revision":9})", R"({"Revision":9})", "client"},
        {"state 1 is not listed", nullptr, R"({"Revision":1,"WebApiIdeaState":1})", ""},
        {"state 6 is listed", nullptr, R"({"Revision":1,"WebApiIdeaState":6})", "cloud"},
        {"user id in another case", R"({"UserId":"user-1"})", nullptr, "client"},
        {"another user's id", R"({"UserId":"user-2","UserName":"alice"})", nullptr, ""},
        {"another user's name", R"({"UserName":"bob"})", nullptr, ""},
        {"no owner at all", R"({"Revision":2})", nullptr, "client"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Files of the row before would otherwise compete in this row's listing.
        Cache().deleteRecursively();
        // The literals must be JSON objects: getDynamicObject() gives null for anything else.
        auto withUuid = [](const char* json)
        {
            auto value = juce::JSON::parse(json);
            value.getDynamicObject()->setProperty("UUID", kIdA);
            return juce::JSON::toString(value);
        };
        if (c.client != nullptr)
            WriteCache(juce::String(kIdA) + ".json", withUuid(c.client));
        if (c.cloudState != nullptr)
            WriteCache(juce::String(kIdA) + "_cloud.json", withUuid(c.cloudState));
        // value() throws when there is no list, so an idea that is not listed must show as an
        // empty list and not as a missing one.
        const auto list = cloud->GetCachedCloudIdeas().value();
        if (juce::String(c.expected).isEmpty())
        {
            EXPECT_TRUE(list.IsEmpty());
            continue;
        }
        ASSERT_EQ(list.Size(), 1u);
        const auto expected =
            Cache().getChildFile(juce::String(kIdA) + (juce::String(c.expected) == "cloud" ? "_cloud" : "") + ".json");
        EXPECT_EQ(list.Path(0), expected.getFullPathName().toStdString());
    }

    // Logged off, only files without an owner are listed.
    Cache().deleteRecursively();
    WriteCache(juce::String(kIdA) + ".json", R"({"UUID":")" + juce::String(kIdA) + R"(","UserId":"User-1"})");
    WriteCache(juce::String(kIdB) + ".json", R"({"UUID":")" + juce::String(kIdB) + R"("})");
    // Only the session key is cleared. The user id is still "User-1", yet the file owned by that
    // user drops out, so the key alone decides whether an account counts as logged on.
    Config().SetApiSessionKey({});
    const auto list = cloud->GetCachedCloudIdeas().value();
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.Path(0), Cache().getChildFile(juce::String(kIdB) + ".json").getFullPathName().toStdString());

    // Called from a job asked to stop (the program quits), the listing ends early: no list rather than a part of
    // one, which a reconciliation would take for the whole.
    WriteCache(juce::String(kIdA) + ".json", R"({"UUID":")" + juce::String(kIdA) + R"("})");
    BackgroundJobs jobs("CachedList", 1);
    // Starting from true, the flag can become false only if the job ran and got no list.
    bool listed = true;
    (void)jobs.Start("list", this,
                     [&](BackgroundJob& job)
                     {
                         // The job cancels itself before asking, so the stop request is certain to
                         // be there when the listing starts, with no race against another thread.
                         job.Cancel();
                         listed = cloud->GetCachedCloudIdeas().has_value();
                     });
    // The job writes to a local of this test, so it must have ended before the flag is read.
    ASSERT_TRUE(jobs.WaitUntilIdle(60000));
    EXPECT_FALSE(listed);
    // The same two ownerless files, listed outside a job, give the full list.
    EXPECT_EQ(cloud->GetCachedCloudIdeas().value().Size(), 2u);
}

TEST_F(CloudCacheTest, SyncDecisionFollowsRevisionsModifiedFlagAndCloudState)
{
    const auto document = MakeDocument(kIdA);
    struct Case
    {
        const char* what;
        bool documentExists;
        int client, cloudRevision;
        bool modified;
        const char* cloudState; // cloud state file content, null: none
        int expected;
    };
    // Read the results as follows: 1 when the document is missing or only the cloud moved on, 2
    // when the client is ahead or the cloud copy cannot be counted on, 3 when the cloud is newer
    // and there are local changes. 0 needs equal revisions, no changes and a state file whose
    // state is absent or 4; states 1 and 6 give 2.
    const Case cases[] = {
        {"no document", false, 3, 3, false, "{}", 1},
        {"equal, modified", true, 3, 3, true, "{}", 2},
        {"equal, no cloud state", true, 3, 3, false, nullptr, 2},
        {"equal, state absent", true, 3, 3, false, "{}", 0},
        {"equal, state 4", true, 3, 3, false, R"({"WebApiIdeaState":4})", 0},
        {"equal, state 6", true, 3, 3, false, R"({"WebApiIdeaState":6})", 2},
        {"equal, state 1", true, 3, 3, false, R"({"WebApiIdeaState":1})", 2},
        {"cloud newer", true, 3, 5, false, "{}", 1},
        {"cloud newer, local changes", true, 3, 5, true, "{}", 3},
        {"client newer", true, 5, 3, false, "{}", 2},
        {"client newer, modified", true, 5, 3, true, "{}", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Cache().deleteRecursively();
        // A null writes no file at all, which differs from "{}", a state file that names no state.
        if (c.cloudState != nullptr)
            WriteCache(juce::String(kIdA) + "_cloud.json", c.cloudState);
        const std::string path = c.documentExists ? document : document + ".missing";
        EXPECT_EQ(cloud->getSyncAction(path, c.client, c.cloudRevision, c.modified, false), c.expected);
    }
    // A folder is no document.
    EXPECT_EQ(
        cloud->getSyncAction(juce::File(juce::String(document)).getParentDirectory().getFullPathName().toStdString(), 3,
                             3, false, false),
        1);
    // All calls above pass false as the last argument, so even the conflict row must not show a
    // box.
    EXPECT_TRUE(controller.boxes.empty());
}

TEST_F(CloudCacheTest, ConflictTellsTheUserTheIdeasNameOnlyWhenAsked)
{
    const auto document = MakeDocument(kIdA);
    WriteCache(juce::String(kIdA) + ".json", R"({"Name":"Blue Fox","Revision":3})");
    // The last argument only controls the box: the decision is 3 with it and without it.
    EXPECT_EQ(cloud->getSyncAction(document, 3, 5, true, false), 3);
    EXPECT_TRUE(controller.boxes.empty());
    EXPECT_EQ(cloud->getSyncAction(document, 3, 5, true, true), 3);
    ASSERT_EQ(controller.boxes.size(), 1u);
    EXPECT_EQ(controller.boxes[0].kind, 0);
    EXPECT_EQ(controller.boxes[0].icon, 2);
    EXPECT_EQ(controller.boxes[0].title, "Idea Sync Conflict");
    EXPECT_EQ(controller.boxes[0].text, "A sync conflict was detected between 'Blue Fox' and the same idea stored in "
                                        "the cloud.\nSaving a copy of your local idea to avoid overwriting it.");
    // Without a client idea JSON the box names the file base.
    Cache().getChildFile(juce::String(kIdA) + ".json").deleteFile();
    EXPECT_EQ(cloud->getSyncAction(document, 3, 5, true, true), 3);
    // The record is not cleared between calls, so the new box is the second one, at index 1.
    ASSERT_EQ(controller.boxes.size(), 2u);
    EXPECT_NE(controller.boxes[1].text.find(std::string("'") + kIdA + "'"), std::string::npos);
}

TEST_F(CloudCacheTest, SyncDecisionForADocumentReadsItsCacheFiles)
{
    const auto document = MakeDocument(kIdA);
    EXPECT_EQ(cloud->GetSyncActionForIdea(document + "x", nullptr, false, false), 1);
    // The document is there but has no client idea JSON, so no revision can be compared and the
    // answer is 0.
    EXPECT_EQ(cloud->GetSyncActionForIdea(document, nullptr, false, false), 0); // no client idea JSON
    WriteCache(juce::String(kIdA) + ".json", R"({"Revision":4})");
    EXPECT_EQ(cloud->GetSyncActionForIdea(document, nullptr, false, false), 2); // no cloud state file
    WriteCache(juce::String(kIdA) + "_cloud.json", R"({"Revision":4})");
    // Both files say 4, nothing is modified and the state is absent, so there is nothing to do.
    EXPECT_EQ(cloud->GetSyncActionForIdea(document, nullptr, false, false), 0);
    EXPECT_EQ(cloud->GetSyncActionForIdea(document, nullptr, false, true), 2); // forced modified
    // The given JSON stands in for the client's file: its revision 2 against the cloud file's 4
    // makes the cloud newer, hence 1, although the cached client file says 4.
    const auto given = juce::JSON::parse(R"({"Revision":2})");
    EXPECT_EQ(cloud->GetSyncActionForIdea(document, &given, false, false), 1);
}

TEST_F(CloudCacheTest, RevisionsAreSetOnlyInExistingObjectFiles)
{
    const auto document = MakeDocument(kIdA);
    // The second argument picks the file: true is the "_cloud" one, false the client's. A missing
    // file is reported and, as checked below, not created.
    EXPECT_EQ(cloud->SetCloudIdeaRevision(document, true, 4, false), kResult_NotFound);
    EXPECT_EQ(cloud->SetCloudIdeaRevision("", false, 4, false), kResult_NotFound);
    EXPECT_FALSE(Cache().getChildFile(juce::String(kIdA) + "_cloud.json").exists());

    // "[1]" is valid JSON but an array, which has no place for a Revision property.
    WriteCache(juce::String(kIdA) + "_cloud.json", "[1]");
    EXPECT_EQ(cloud->SetCloudIdeaRevision(document, true, 4, false), kResult_NotWriteable);

    WriteCache(juce::String(kIdA) + ".json", R"({"Name":"kept","Revision":1,"Modified":true})");
    ASSERT_EQ(cloud->SetCloudIdeaRevision(document, false, 6, false), kResult_Success);
    // Both variables start with values other than the expected ones, so the checks show that the
    // getter really wrote them.
    int revision = 0;
    bool modified = true;
    ASSERT_EQ(cloud->GetCloudIdeaRevision(document, false, revision, &modified), kResult_Success);
    EXPECT_EQ(revision, 6);
    EXPECT_FALSE(modified);
    // Setting the revision changes properties within the object; the others, such as Name, must
    // survive.
    EXPECT_EQ(ReadCache(juce::String(kIdA) + ".json")["Name"].toString(), "kept");
}

// Only kIdA gets a document. What makes a client file stale is that no document belongs to it, so
// kIdB's goes, while its cloud state stays until ClearCloudStateFiles.
TEST_F(CloudCacheTest, StaleClientFilesGoAndCloudStateFilesStay)
{
    MakeDocument(kIdA);
    WriteCache(juce::String(kIdA) + ".json", "{}");
    WriteCache(juce::String(kIdB) + ".json", "{}");
    WriteCache(juce::String(kIdB) + "_cloud.json", "{}");
    cloud->removeStaleCacheFiles();
    EXPECT_TRUE(Cache().getChildFile(juce::String(kIdA) + ".json").existsAsFile());
    EXPECT_FALSE(Cache().getChildFile(juce::String(kIdB) + ".json").exists());
    EXPECT_TRUE(Cache().getChildFile(juce::String(kIdB) + "_cloud.json").existsAsFile());

    cloud->ClearCloudStateFiles();
    EXPECT_FALSE(Cache().getChildFile(juce::String(kIdB) + "_cloud.json").exists());
}

TEST_F(CloudCacheTest, ClientJsonThatCannotBeRegeneratedIsReplacedByTheCloudState)
{
    // No document: the client idea JSON cannot be made, and the cloud's copy takes its place.
    WriteCache(juce::String(kIdB) + "_cloud.json", R"({"Revision":8})");
    juce::var json;
    // The result is kResult_NotFound even though the call has just written the client file from
    // the cloud state. A caller has to call again to get the JSON with success, as the second call
    // shows.
    EXPECT_EQ(cloud->loadClientIdeaJson(Cache().getChildFile(juce::String(kIdB) + ".json"), json), kResult_NotFound);
    EXPECT_EQ(int(ReadCache(juce::String(kIdB) + ".json")["Revision"]), 8);
    // Present: parsed as it stands.
    EXPECT_EQ(cloud->loadClientIdeaJson(Cache().getChildFile(juce::String(kIdB) + ".json"), json), kResult_Success);
    EXPECT_EQ(int(json["Revision"]), 8);
}

} // namespace nr::test
