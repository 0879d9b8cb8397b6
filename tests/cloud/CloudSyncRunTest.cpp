#include "CloudTestServer.h"
#include "ComeBackLaterProxy.h"
#include "FakeCloudController.h"

#include "TestSupport.h"
#include "cloud/CloudSync.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "model/IdeaUuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace nr::test
{

namespace
{

// Each id is 32 hex digits, a UUID without dashes. It names the idea's folder and is also the stem
// of its document, its render and its cache files.
const juce::String kIdeaA = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";
const juce::String kIdeaB = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";
const juce::String kIdeaC = "c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0";
// JUCE counts months from 0, so this is noon on 1 January 2020, local time. A file written during
// a test would not get such an old time by itself, so finding it on a downloaded take shows that
// the client set it.
const juce::Time kTakeTime(2020, 0, 1, 12, 0); // the takes' modification time

// Reads the setting at each call, so the result follows UseNewIdeasRoot. A juce::File taken before
// that call still points into the previous root.
juce::File Root()
{
    return juce::File(juce::String(Config().GetIdeasRoot()));
}

// The server logs a query as an array of [name, value] pairs. The order of sending is kept, so
// comparing the result with a list checks the order too. A request without such an array gives an
// empty list.
juce::StringArray QueryNames(const juce::var& request)
{
    juce::StringArray names;
    if (const auto* pairs = request["query"].getArray())
        for (const auto& pair : *pairs)
            names.add(pair[0].toString());
    return names;
}

// Returns the value of the first pair with that name. A missing name and an empty value both come
// back as an empty string.
juce::String QueryValue(const juce::var& request, const juce::String& name)
{
    if (const auto* pairs = request["query"].getArray())
        for (const auto& pair : *pairs)
            if (pair[0].toString() == name)
                return pair[1].toString();
    return {};
}

/** Every file below the folder, as paths relative to it. */
juce::StringArray FilesBelow(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
        names.add(entry.getFile().getRelativePathFrom(folder));
    // Directory iteration promises no order, so the list is sorted, case-sensitively, to be
    // comparable with a fixed one. An expected list of several names has to be sorted the same
    // way.
    names.sort(false);
    return names;
}

/** An HTTP server on 127.0.0.1 for one download that stalls mid-file: it answers the first request with a
    "200" whose length promises twice the bytes it sends, then sends nothing more until it ends. */
class StallingDownload
{
public:
    // Port 0 lets the system pick a free port, which Url() reads back from the listener. If
    // listening fails, no thread is started and the destructor has nothing to join.
    StallingDownload()
    {
        listening = listener.createListener(0, "127.0.0.1");
        if (listening)
            server = std::thread([this] { Serve(); });
    }
    // The thread can be in one of two waits: the signal ends the one after the first half was
    // sent, closing the listener the one for a connection. Both come before the join, which would
    // otherwise last until the wait ran out. A std::thread destroyed while still joinable would
    // end the program.
    ~StallingDownload()
    {
        done.signal();
        listener.close();
        if (server.joinable())
            server.join();
    }
    juce::String Url() const { return "http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/take"; }
    bool HalfSent() const { return halfSent.load(); }
    // Bytes of the body really sent. The answer promises twice as many, so a client's progress
    // can't pass 100000 / 200000 = 0.5.
    static constexpr int kSent = 100000;

private:
    // Runs on the server thread and handles a single connection. The socket belongs to this
    // method, so it stays open until the method returns.
    void Serve()
    {
        std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
        if (client == nullptr)
            return;
        // Reads the request one byte at a time up to the blank line that ends its head, and then
        // ignores it. A client that sends nothing for 5 s ends the loop as well, so the thread
        // can't hang here.
        std::string head;
        char byte = 0;
        while (head.find("\r\n\r\n") == std::string::npos && client->waitUntilReady(true, 5000) == 1 &&
               client->read(&byte, 1, true) == 1)
            head += byte;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                   std::to_string(2 * kSent) + "\r\n\r\n" + std::string(kSent, 'x');
        // Set when the whole first part was handed to the socket. That doesn't mean the client has
        // read it, so a test also has to look at the client's own progress.
        if (client->write(answer.data(), int(answer.size())) == int(answer.size()))
            halfSent = true;
        // Keeps the connection open without sending. Returning here would close the socket, and
        // the client would see a broken connection instead of a stall.
        done.wait(30000); // the rest never comes
    }

    juce::StreamingSocket listener;
    bool listening = false;
    // Started in the constructor's body, when the members declared below are already built.
    // Started from the initialiser list, the thread could use halfSent and done before they exist.
    std::thread server;
    // Written by the server thread and read by the test's thread, hence atomic.
    std::atomic<bool> halfSent{false};
    juce::WaitableEvent done;
};

/** An HTTP date (IMF-fixdate) this many seconds from now. */
std::string HttpDateIn(int seconds)
{
    // std::time drops the fraction of the running second, so the date lies up to a second nearer
    // than asked. Asked for 3 s at 10.9 s, it names 13.0 s, which is 2.1 s away.
    const std::time_t when = std::time(nullptr) + seconds;
    std::tm utc{};
    gmtime_r(&when, &utc);
    // HTTP dates use English names whatever the locale, so they are spelled out here instead of
    // coming from strftime. The indexes fit struct tm: tm_wday starts at 0 for Sunday and tm_mon
    // at 0 for January.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // Day, hour, minute and second are padded to two digits, as the fixed-length form requires:
    // "Wed, 01 Jan 2020 12:00:00 GMT". That is 29 characters, well inside the buffer.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

} // namespace

/** The controller as the sync sees it. Announcing a download posts, as the real controller does, a
    message whose handler asks on the message thread whether the idea syncs, lets go of the idea and
    signals the client; transcoding copies the bytes. */
class SyncController : public FakeCloudController
{
public:
    bool PostIdeaSyncMessage(const juce::Uuid& idea, bool upload) override
    {
        // The notes have the form "sync <hex id> down" or "sync <hex id> up". Tests compare whole
        // notes, so a change of wording here has to be made in them too.
        Note("sync " + juce::String(UuidToHex(idea)) + (upload ? " up" : " down"));
        // Only a download needs the hand-shake. Its handler runs when the message thread is
        // pumped, so a test that blocks that thread during a download keeps the signal from being
        // given.
        if (!upload)
            juce::MessageManager::callAsync(
                [this, idea]
                {
                    // Asked before the signal, while the client's hand-shake is still open. That
                    // is the moment at which a question from the message thread could be held up
                    // by a lock of the client.
                    askedWhileSyncing = cloud->IsIdeaSyncing(idea);
                    cloud->SignalIdeaReloaded(idea);
                });
        return true;
    }
    bool PostIdeaSyncedMessage(const juce::Uuid& idea, bool upload) override
    {
        // Tests take the count of this note before a run and pump until it has grown. That tells
        // the new event from those of earlier runs in the same test.
        Note("synced " + juce::String(UuidToHex(idea)) + (upload ? " up" : " down"));
        return true;
    }
    bool RefreshIdeaList(PathList) override { return ++refreshes, true; }
    // The path of the copy, the second argument, is left as it was even on success. The answer is
    // whatever the test put in duplicateResult.
    Result DuplicateIdea(const std::string& source, std::string&) override
    {
        Note("duplicate " + juce::File(juce::String(source)).getFileName());
        return duplicateResult;
    }
    Result Transcode(const std::string& source, const std::string& destination) override
    {
        // Holds file names without folders, and is noted before the copying, so a conversion that
        // fails leaves its note as well.
        Note("transcode " + juce::File(juce::String(source)).getFileName() + " > " +
             juce::File(juce::String(destination)).getFileName());
        // The sync button's and the quit screen's polls are answered while a conversion runs.
        auto poll = std::async(std::launch::async, [this] { return cloud->IsIdeaSyncing(juce::Uuid()); });
        // The poll runs on a thread of its own. If it isn't answered within 2 s, the client is
        // taken to hold a lock that polls need for the length of a conversion, and the poll is
        // counted as held up.
        if (poll.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            ++pollsHeldByTranscode;
        {
            // The destructor of a future from std::async waits for its task. Dropping a held-up
            // poll here would therefore wait for a lock that this method's own caller may hold,
            // and neither would go on; storing it lets the method return.
            const std::lock_guard<std::mutex> lock(mutex);
            polls.push_back(std::move(poll)); // one held up ends once the conversion released its locks
        }
        // Copying keeps the bytes, so the text "render of ..." written as the WAV can still be
        // recognised after it went up as a FLAC and came down again.
        return juce::File(juce::String(source)).copyFileTo(juce::File(juce::String(destination))) ? kResult_Success
                                                                                                  : kResult_Error;
    }
    // Notes the request and refuses it, so no render ever comes from here. A test that needs one
    // writes the file itself, as MakeIdea does.
    Result RenderPreviewForIdea(const std::string&) override { return Note("render"), kResult_NotReadable; }
    Result GetIdeaUuid(juce::Uuid& out) override
    {
        // A null openIdea stands for no open idea and is answered with kResult_NotFound.
        out = openIdea;
        return openIdea.isNull() ? kResult_NotFound : kResult_Success;
    }
    bool IsModified() override { return openModified; }

    juce::StringArray Notes()
    {
        // Returns a copy made under the lock, so the caller can go through it while sync threads
        // go on adding notes.
        const std::lock_guard<std::mutex> lock(mutex);
        return notes;
    }
    // Counts notes equal to the whole text; a part of a note doesn't match.
    int Count(const juce::String& note)
    {
        int n = 0;
        for (const auto& made : Notes())
            n += made == note ? 1 : 0;
        return n;
    }

    // Changed in calls from the client and in message handlers while the test reads them, so these
    // three are atomic.
    std::atomic<int> refreshes{0};
    std::atomic<int> pollsHeldByTranscode{0};
    std::atomic<bool> askedWhileSyncing{false};
    // These three have no lock. A test that changes one does so while no sync is running.
    Result duplicateResult = kResult_Success;
    juce::Uuid openIdea = juce::Uuid::null();
    bool openModified = false;

private:
    // The client may call the controller from its own threads, so each note is added under the
    // mutex. std::mutex isn't recursive: calling Notes() or Count() with it held would deadlock.
    void Note(const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        notes.add(text);
    }
    juce::StringArray notes;
    std::vector<std::future<bool>> polls;
};

// Only the server and its account outlive a test; googletest builds a new fixture object, and with
// it a new controller and client, for each one. The client points at the controller and the
// controller at the client, so the client is ended first, in TearDown.
class CloudSyncRunTest : public ::testing::Test
{
protected:
    // Checks nothing itself. A failed start or a failed account shows in the server's state and in
    // userMade, which SetUp asserts, so each test reports the reason.
    static void SetUpTestSuite()
    {
        server = new CloudTestServer();
        if (server->IsRunning())
            userMade = server->AddUser("carol", "carol-pw-3");
    }
    static void TearDownTestSuite()
    {
        Config().Finalize();
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server->IsRunning()) << server->Error().toStdString();
        ASSERT_TRUE(userMade);
        // Set before the settings and the client are brought up, and again for each test, because
        // the come-back-later test leaves it pointing at its own proxy.
        setenv("NORVANE_API_URL", server->ApiUrl().toRawUTF8(), 1);
        Config().Initialize();
        // Undoes what an earlier test may have left: the slow-network test ends with mode 2, and
        // whole-library runs store a sync time.
        Config().SetCloudSyncMode(0);
        Config().SetLastSyncTimeMs(0);
        // This cache is static, so making a new client would not clear it.
        CloudSync::resetAccountStatusCache();
        // Reset lifts the faults set by Control and empties the request log, but keeps accounts
        // and stored ideas. TearDown deletes the ideas for that reason.
        ASSERT_TRUE(server->Reset());
        UseNewIdeasRoot();
        cloud = std::make_unique<CloudSync>();
        // Set before the client can call the controller, whose message handler and transcoding
        // both use this pointer.
        controller.cloud = cloud.get();
        cloud->SetController(&controller);
        // The log-on is a request to the service, so it is made on a worker and not on the message
        // thread. The tests also use the key for the requests they send to the server themselves.
        key = OnWorker([this] { return cloud->getApiSessionKey("carol", "carol-pw-3"); });
        ASSERT_FALSE(key.empty());
        ASSERT_TRUE(server->Reset()); // the log-on is not part of any test's request log
    }
    void TearDown() override
    {
        // Ends the client before its ideas are deleted on the server and before the controller it
        // calls is destroyed.
        cloud.reset();
        // The server keeps nothing between tests.
        server->Delete("/api/Norvane/Ideas?sessionKey=" + juce::String(key));
    }

    /** Stores the idea (its cache record) on the service directly, as another device would; true when it was
        taken. */
    bool PostIdea(const juce::var& idea)
    {
        // The idea travels as JSON text inside JSON. The inner toString writes the record and the
        // outer one turns that text into a quoted, escaped string, so a reader has to parse twice.
        return server
            ->Post("/api/Norvane/Idea", "{\"ApiSessionKey\":\"" + juce::String(key) +
                                            "\",\"Idea\":" + juce::JSON::toString(juce::JSON::toString(idea)) + "}")
            .contains("\"Result\":0");
    }

    /** Another device: a new, empty ideas root and an empty cache. */
    void UseNewIdeasRoot()
    {
        // Picks a name that isn't on disk yet, so the files of an earlier root stay where they
        // are. A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_FALSE(Config().SetIdeasRoot(
            folders.Get().getNonexistentChildFile("Ideas", "", false).getFullPathName().toStdString()));
        Cache().deleteRecursively();
        // The list of pending ideas is a file of its own in the data folder. Left there, it would
        // still name ideas that the new, empty library doesn't have.
        juce::File(juce::String(Config().GetDataFolder(true))).getChildFile("PendingCloudSync.json").deleteFile();
    }

    /** An idea as the program leaves it after a save and a preview render: its document, one take, the
        render and a client idea JSON with local changes. The preview entry carries the recording
        extension, as the idea metadata lists it. */
    juce::File MakeIdea(const juce::String& id, const juce::String& name)
    {
        const auto folder = Root().getChildFile(id);
        const auto document = folder.getChildFile(id + ".nr");
        // Creates the idea's folder along with "Audio", so it has to come before the document is
        // written.
        folder.getChildFile("Audio").createDirectory();
        document.replaceWithText("document of " + name);
        const auto take = folder.getChildFile("Audio").getChildFile("Track 1.flac");
        take.replaceWithText("take of " + name);
        // Set after the text, because writing the file would replace the time.
        take.setLastModificationTime(kTakeTime);
        // On disk the render is a WAV while the metadata below lists a FLAC of the same stem. The
        // client has to have the listed file made before it can upload it.
        folder.getChildFile("Audio").getChildFile(id + ".wav").replaceWithText("render of " + name);
        // Revision 0 with Modified set describes an idea that was never uploaded; its first upload
        // makes it revision 1. The order of "Files" is the order in which the upload test expects
        // them to be sent. The name goes in unescaped, so it must not hold quotes or backslashes.
        const juce::String json =
            "{\"UUID\":\"" + id + "\",\"FileName\":\"" + id + ".nr\",\"Name\":\"" + name +
            "\",\"Revision\":0,\"Modified\":true,\"Duration\":12.5,\"Files\":[\"Track 1.flac\",\"" + id + ".flac\",\"" +
            id + ".nr\"]}";
        // An ASSERT returns without a value and so can't be used in a method that returns one;
        // EXPECT only records the failure.
        EXPECT_EQ(CloudSync::writeJsonFile((id + ".json").toStdString(), json.toStdString()), kResult_Success);
        return document;
    }

    void SetClientModified(const juce::String& id)
    {
        // The var refers to a shared object, so setting the property through getDynamicObject()
        // changes json itself. The cache record must already exist, or there is no object to
        // change.
        auto json = ReadCache(id + ".json");
        json.getDynamicObject()->setProperty("Modified", true);
        ASSERT_EQ(CloudSync::writeJsonFile((id + ".json").toStdString(), juce::JSON::toString(json).toStdString()),
                  kResult_Success);
    }

    /** A threaded sync, pumped on this (the message) thread until it and its downloads have ended. */
    Result SyncAndWait(const juce::String& id)
    {
        // An empty id asks for the whole library, which the client knows as the null UUID.
        const juce::Uuid idea = id.isEmpty() ? juce::Uuid::null() : UuidFromHex(id.toStdString());
        // With a threaded run this code only says whether the run was accepted. A run whose upload
        // or download fails later still gives kResult_Success here, so tests check files, cache
        // and boxes for the real outcome.
        const auto result = cloud->SyncIdeasWithCloud(idea, true, true, Config().GetLastSyncTimeMs());
        // A wait time of 0 makes WaitForSyncCompletion a question instead of a wait. Blocking here
        // would keep the message thread from running the handler that a download waits for. If 60
        // s pass, the test is marked as failed but the result is still returned.
        EXPECT_TRUE(FakeCloudController::PumpUntil(
            [this] {
                return !cloud->IsIdeaSyncing(juce::Uuid::null()) && cloud->WaitForSyncCompletion(juce::Uuid::null(), 0);
            },
            60000));
        return result;
    }

    static CloudTestServer* server;
    static bool userMade;
    // Holds each ideas root of the test side by side, so a search below it also finds files
    // written next to a root.
    TempFolder folders;
    SyncController controller;
    std::unique_ptr<CloudSync> cloud;
    std::string key;
};

CloudTestServer* CloudSyncRunTest::server = nullptr;
bool CloudSyncRunTest::userMade = false;

TEST_F(CloudSyncRunTest, UploadPostsTheIdeaJsonThenItsFilesAndSkipsTakesTheCloudHas)
{
    // Two ideas with changes, so that the single-idea run can be shown to leave the other alone.
    MakeIdea(kIdeaA, "Blue Fox");
    MakeIdea(kIdeaB, "Red Owl");

    // One idea: only its document is visited; it is pending while it syncs and leaves the list after.
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    auto posts = server->RequestsTo("POST Norvane/Idea");
    ASSERT_EQ(posts.size(), 1);
    const auto body = juce::JSON::parse(posts[0]["body"].toString());
    EXPECT_EQ(posts[0]["contentType"].toString(), "application/json");
    EXPECT_TRUE(posts[0]["query"].getArray()->isEmpty());
    EXPECT_EQ(body["ApiSessionKey"].toString(), juce::String(key));
    EXPECT_FALSE(body.hasProperty("FlushUnusedFiles"));
    // The second parse is for the "Idea" field, which is itself JSON text. The record sent already
    // carries the revision the upload creates, 0 + 1 = 1, and no local changes.
    const auto posted = juce::JSON::parse(body["Idea"].toString());
    EXPECT_EQ(posted["UUID"].toString(), kIdeaA);
    EXPECT_EQ(int(posted["Revision"]), 1);
    EXPECT_EQ(int(posted["Modified"]), 0);
    EXPECT_EQ(posted["UserId"].toString().toStdString(), Config().GetUserId());

    auto uploads = server->RequestsTo("POST Norvane/File");
    ASSERT_EQ(uploads.size(), 3);
    juce::StringArray sent;
    for (const auto& upload : uploads)
    {
        // Compares names and order in one go.
        EXPECT_EQ(QueryNames(upload),
                  juce::StringArray("sessionKey", "ideaId", "fileName", "modificationTime", "revision"));
        EXPECT_EQ(QueryValue(upload, "ideaId"), kIdeaA);
        EXPECT_EQ(QueryValue(upload, "revision"), "1");
        const auto* parts = upload["parts"].getArray();
        ASSERT_NE(parts, nullptr);
        ASSERT_EQ(parts->size(), 1);
        EXPECT_EQ((*parts)[0]["name"].toString(), "");
        EXPECT_EQ((*parts)[0]["filename"].toString(), QueryValue(upload, "fileName"));
        EXPECT_EQ((*parts)[0]["contentType"].toString(), "application/octet-stream");
        sent.add(QueryValue(upload, "fileName"));
    }
    // The FLAC did not exist locally; it was made from the render during the run.
    EXPECT_EQ(sent, juce::StringArray("Track 1.flac", kIdeaA + ".flac", kIdeaA + ".nr"));
    // Only the take has a time fixed by MakeIdea, so only its value can be compared exactly.
    EXPECT_EQ(QueryValue(uploads[0], "modificationTime"), juce::String(kTakeTime.toMilliseconds()));
    // The listed preview is made from the render through the controller.
    EXPECT_TRUE(controller.Notes().contains("transcode " + kIdeaA + ".wav > " + kIdeaA + ".flac"));
    EXPECT_TRUE(controller.Notes().contains("synced " + kIdeaA + " up"));

    // Both cache files now hold the new revision without local changes; the idea is no longer pending.
    for (const auto& name : {kIdeaA + ".json", kIdeaA + "_cloud.json"})
    {
        EXPECT_EQ(int(ReadCache(name)["Revision"]), 1) << name;
        EXPECT_FALSE(bool(ReadCache(name)["Modified"])) << name;
    }
    EXPECT_FALSE(cloud->isIdeaPending(UuidFromHex(kIdeaA.toStdString())));
    EXPECT_EQ(int(ReadCache(kIdeaB + ".json")["Revision"]), 0); // the other idea was not touched
    EXPECT_EQ(Config().GetLastSyncTimeMs(), 0);                 // a single-idea run never stores it

    // The whole library: only the idea with changes goes up, and a clean run stores the service's time.
    ASSERT_TRUE(server->Reset());
    // Idea A went up a moment ago and has no changes, which leaves one idea to post.
    ASSERT_EQ(SyncAndWait({}), kResult_Success);
    posts = server->RequestsTo("POST Norvane/Idea");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(juce::JSON::parse(juce::JSON::parse(posts[0]["body"].toString())["Idea"].toString())["UUID"].toString(),
              kIdeaB);
    EXPECT_GT(Config().GetLastSyncTimeMs(), 0);

    // A later change of idea A: the idea JSON, its preview and document go again; the take the cloud has
    // with the same time does not.
    SetClientModified(kIdeaA);
    ASSERT_TRUE(server->Reset());
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    uploads = server->RequestsTo("POST Norvane/File");
    sent.clear();
    for (const auto& upload : uploads)
        sent.add(QueryValue(upload, "fileName"));
    EXPECT_EQ(sent, juce::StringArray(kIdeaA + ".flac", kIdeaA + ".nr"));
    // The second upload raises the revision again, from 1 to 2, even though the take stayed
    // behind.
    EXPECT_EQ(int(ReadCache(kIdeaA + ".json")["Revision"]), 2);
}

TEST_F(CloudSyncRunTest, DownloadFillsAnEmptyLibraryPreviewFirstThenTheWholeIdea)
{
    MakeIdea(kIdeaA, "Blue Fox");
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);

    // A second device: the whole library brings only the preview, converted to WAV.
    UseNewIdeasRoot();
    const auto first = controller.Count("synced " + kIdeaA + " down");
    ASSERT_EQ(SyncAndWait({}), kResult_Success);
    // Pumped for separately, because the note need not have been made by the time the sync counts
    // as ended.
    ASSERT_TRUE(FakeCloudController::PumpUntil([&] { return controller.Count("synced " + kIdeaA + " down") > first; }));
    EXPECT_TRUE(controller.askedWhileSyncing.load()); // the message thread asked during the hand-shake
    // One file in all: no document, no take, and the downloaded FLAC is gone after its conversion.
    EXPECT_EQ(FilesBelow(Root()), juce::StringArray(kIdeaA + "/Audio/" + kIdeaA + ".wav"));
    // The text passed through two conversions, WAV to FLAC before the upload and FLAC to WAV after
    // the download.
    EXPECT_EQ(Root().getChildFile(kIdeaA + "/Audio/" + kIdeaA + ".wav").loadFileAsString(), "render of Blue Fox");
    EXPECT_EQ(controller.pollsHeldByTranscode.load(), 0);
    // The run leaves the sync time to its last download, which stores it.
    ASSERT_TRUE(FakeCloudController::PumpUntil([] { return Config().GetLastSyncTimeMs() > 0; }));

    // One idea: everything it lacks, with the cloud's modification times.
    const auto before = controller.Count("synced " + kIdeaA + " down");
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    ASSERT_TRUE(
        FakeCloudController::PumpUntil([&] { return controller.Count("synced " + kIdeaA + " down") > before; }));
    const auto take = Root().getChildFile(kIdeaA + "/Audio/Track 1.flac");
    // The take was just created here, so it has this time only if the client puts the cloud's
    // value on it.
    ASSERT_TRUE(FakeCloudController::PumpUntil([&] { return take.getLastModificationTime() == kTakeTime; }));
    juce::StringArray expected(kIdeaA + "/" + kIdeaA + ".nr", kIdeaA + "/Audio/" + kIdeaA + ".wav",
                               kIdeaA + "/Audio/Track 1.flac");
    expected.sort(false);
    EXPECT_EQ(FilesBelow(Root()), expected);
    EXPECT_EQ(take.loadFileAsString(), "take of Blue Fox");
    EXPECT_EQ(Root().getChildFile(kIdeaA + "/" + kIdeaA + ".nr").loadFileAsString(), "document of Blue Fox");
    // A download takes over the cloud's revision and doesn't raise it.
    EXPECT_EQ(int(ReadCache(kIdeaA + ".json")["Revision"]), 1); // in step with the cloud
    EXPECT_TRUE(controller.Titles().empty());
}

TEST_F(CloudSyncRunTest, FailedDownloadKeepsTheLocalFilesAndIsRetriedByTheNextRun)
{
    const auto document = MakeIdea(kIdeaA, "Blue Fox");
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    // Another device stores a new take under revision 2.
    auto idea = ReadCache(kIdeaA + ".json");
    idea.getDynamicObject()->setProperty("Revision", 2);
    ASSERT_TRUE(PostIdea(idea));
    // Stored straight on the service, so the client under test knows nothing of it. Both the time
    // and the revision differ from what this device has.
    ASSERT_TRUE(server
                    ->Upload("/api/Norvane/File?sessionKey=" + juce::String(key) + "&ideaId=" + kIdeaA +
                                 "&fileName=Track%201.flac&modificationTime=1600000000000&revision=2",
                             "Track 1.flac", "new take")
                    .contains("\"Result\":0"));

    // Makes file downloads answer 404 while the other requests go on working, so the client does
    // learn of the newer take.
    ASSERT_TRUE(server->Control(R"({"downloadStatus":404})"));
    const auto before = controller.Count("synced " + kIdeaA + " down");
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    ASSERT_TRUE(
        FakeCloudController::PumpUntil([&] { return controller.Count("synced " + kIdeaA + " down") > before; }));
    const auto take = document.getSiblingFile("Audio").getChildFile("Track 1.flac");
    EXPECT_EQ(take.loadFileAsString(), "take of Blue Fox");
    EXPECT_EQ(document.loadFileAsString(), "document of Blue Fox");
    EXPECT_FALSE(take.getSiblingFile("Track 1.flac.part").exists());
    // Staying at revision 1 is what lets the next run see that the cloud's revision 2 is still to
    // be fetched.
    EXPECT_EQ(int(ReadCache(kIdeaA + ".json")["Revision"]), 1);
    ASSERT_EQ(controller.boxes.size(), 1u);
    EXPECT_EQ(controller.boxes[0].title, "Idea Sync Failed");
    EXPECT_EQ(controller.boxes[0].text, "Idea 'Blue Fox' failed to download successfully. You may have a bad internet "
                                        "connection. err = 1,404\nPlease retry loading this idea later.");

    // A status of 0 takes the forced answer away again.
    ASSERT_TRUE(server->Control(R"({"downloadStatus":0})"));
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    // The juce::File is only a path, so each pass reads the file anew until the replaced content
    // shows up.
    ASSERT_TRUE(FakeCloudController::PumpUntil([&] { return take.loadFileAsString() == "new take"; }));
    EXPECT_EQ(int(ReadCache(kIdeaA + ".json")["Revision"]), 2);
}

TEST_F(CloudSyncRunTest, ServiceFailuresLeaveTheIdeaPendingWithItsFilesIntact)
{
    // One fault of the service each. A refused idea record passes without a box, a file that fails
    // to go up raises one, and a failed query for the idea or the id list gives the run an error
    // code.
    struct Case
    {
        const char* control;
        Result expected; // of a run that waits
        bool alert;
    };
    const Case cases[] = {
        {R"({"forceResult":{"POST Norvane/Idea":1}})", kResult_Success, false},
        {R"({"drop":["POST Norvane/File"]})", kResult_Success, true},
        {R"({"forceResult":{"POST Norvane/File":4}})", kResult_Success, true},
        {R"({"forceResult":{"GET Norvane/Idea":2}})", kResult_Configuration, false},
        {R"({"drop":["GET Norvane/IdeaId"]})", kResult_NotReadable, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.control);
        // Each row starts from an idea at revision 0 and an empty cache, so nothing of the row
        // before can count.
        UseNewIdeasRoot();
        const auto document = MakeIdea(kIdeaA, "Blue Fox");
        controller.boxes.clear();
        ASSERT_TRUE(server->Reset());
        ASSERT_TRUE(server->Control(c.control));
        // Not threaded (asked from a worker, as the controller's jobs ask): the run's own code comes back.
        EXPECT_EQ(
            OnWorker([&] { return cloud->SyncIdeasWithCloud(UuidFromHex(kIdeaA.toStdString()), true, false, 0); }),
            c.expected);
        EXPECT_EQ(document.loadFileAsString(), "document of Blue Fox");
        EXPECT_EQ(document.getSiblingFile("Audio").getChildFile("Track 1.flac").loadFileAsString(), "take of Blue Fox");
        // The idea is remembered in two places, the pending list and the Modified flag of its
        // record. Both have to survive the failure for a later run to send it.
        EXPECT_TRUE(cloud->isIdeaPending(UuidFromHex(kIdeaA.toStdString())));
        EXPECT_TRUE(bool(ReadCache(kIdeaA + ".json")["Modified"]));
        // Compares the exact number, so a second box about the same failure would be noticed.
        EXPECT_EQ(controller.Titles().size(), c.alert ? 1u : 0u);
        if (c.alert)
        {
            EXPECT_EQ(controller.boxes[0].title, "Idea Sync Failed");
            EXPECT_NE(controller.boxes[0].text.find("failed to upload successfully"), std::string::npos);
        }
        // In the rows that fail at a file, the idea record may already be on the service. Without
        // the deletion the next row would meet that revision instead of an empty account.
        server->Delete("/api/Norvane/Ideas?sessionKey=" + juce::String(key));
    }
}

TEST_F(CloudSyncRunTest, AnUploadOverTheAccountsBoundIsToldOnceAndNotSentAgainUntilRoomIsMade)
{
    struct Case
    {
        const char* bound;
        juce::StringArray serverArguments;
        size_t takeBytes;  // the idea's take
        size_t notesBytes; // notes in the idea's metadata
        const char* told;
    };
    // Each row goes over one bound and stays far below the other. The first has a take of 1536 *
    // 1024 = 1572864 bytes against 1 MB (1048576) and no notes; the second has a take of 100 bytes
    // but notes of 1126400 bytes.
    const Case cases[] = {
        {"what the account stores",
         {"--account-quota-mb", "1"},
         1536 * 1024,
         0,
         "your cloud storage is full. Your account may store at most 1.0 MB of ideas and recordings"},
        {"its ideas' texts",
         {"--account-ideas-mb", "1"},
         100,
         1100 * 1024,
         "the details of your ideas in the cloud (names, notes, tags and lists of files, recordings not included) may "
         "take at most 1.0 MB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bound);
        // The bounds are given when a server starts, so each row needs its own. It lives until the
        // end of the loop's body.
        CloudTestServer small(c.serverArguments);
        ASSERT_TRUE(small.IsRunning()) << small.Error().toStdString();
        ASSERT_TRUE(small.AddUser("dave", "dave-pw-4"));
        setenv("NORVANE_API_URL", small.ApiUrl().toRawUTF8(), 1);
        UseNewIdeasRoot();
        const auto document = MakeIdea(kIdeaA, "Blue Fox");
        document.getSiblingFile("Audio")
            .getChildFile("Track 1.flac")
            .replaceWithText(juce::String::repeatedString("t", int(c.takeBytes)));
        auto json = ReadCache(kIdeaA + ".json");
        json.getDynamicObject()->setProperty("Notes", juce::String::repeatedString("n", int(c.notesBytes)));
        ASSERT_EQ(CloudSync::writeJsonFile((kIdeaA + ".json").toStdString(), juce::JSON::toString(json).toStdString()),
                  kResult_Success);
        // Logs on as this server's user; the key in the fixture belongs to an account on the
        // shared server.
        const auto daveKey = OnWorker([this] { return cloud->getApiSessionKey("dave", "dave-pw-4"); });
        ASSERT_FALSE(daveKey.empty());
        // Another device's idea, which a deletion later takes away.
        ASSERT_TRUE(small
                        .Post("/api/Norvane/Idea", "{\"ApiSessionKey\":\"" + juce::String(daveKey) +
                                                       "\",\"Idea\":\"{\\\"UUID\\\":\\\"" + kIdeaB +
                                                       "\\\",\\\"Revision\\\":1,\\\"Files\\\":[]}\"}")
                        .contains("\"Result\":0"));
        controller.boxes.clear();

        // Refused: the user is told which bound and what frees it, not that the connection may be bad.
        ASSERT_EQ(SyncAndWait({}), kResult_Success);
        ASSERT_EQ(controller.boxes.size(), 1u);
        EXPECT_EQ(controller.boxes[0].title, "Cloud Storage Full");
        EXPECT_NE(controller.boxes[0].text.find(c.told), std::string::npos) << controller.boxes[0].text;
        EXPECT_NE(controller.boxes[0].text.find("Delete ideas you no longer need"), std::string::npos);
        EXPECT_TRUE(bool(ReadCache(kIdeaA + ".json")["Modified"]));

        // The next syncs send nothing the service would refuse again, and say nothing more.
        ASSERT_TRUE(small.Reset());
        ASSERT_EQ(SyncAndWait({}), kResult_Success);
        ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
        EXPECT_EQ(small.RequestsTo("POST Norvane/Idea").size(), 0);
        EXPECT_EQ(small.RequestsTo("POST Norvane/File").size(), 0);
        EXPECT_EQ(controller.boxes.size(), 1u);
        EXPECT_TRUE(bool(ReadCache(kIdeaA + ".json")["Modified"]));

        // A deletion on the service may have made room: the idea is sent again.
        ASSERT_EQ(OnWorker([this] { return cloud->DeleteIdeaOnCloud(UuidFromHex(kIdeaB.toStdString()), false); }),
                  kResult_Success);
        // The deletion went through the client, so it can tell that room may have been made and
        // give up holding the idea back.
        ASSERT_TRUE(small.Reset());
        ASSERT_EQ(SyncAndWait({}), kResult_Success);
        // Checks the attempt, not its success: the row's idea is over its bound even in an empty
        // account.
        EXPECT_EQ(small.RequestsTo("POST Norvane/Idea").size(), 1);
    }
    // Back to the shared server and its user, because the row's server is gone and TearDown
    // deletes ideas there with this key.
    setenv("NORVANE_API_URL", server->ApiUrl().toRawUTF8(), 1);
    key = OnWorker([this] { return cloud->getApiSessionKey("carol", "carol-pw-3"); });
}

TEST_F(CloudSyncRunTest, SlowNetworkAnswerYesStopsAutomaticSyncAndKeepsThePendingIdea)
{
    MakeIdea(kIdeaA, "Blue Fox");
    // Each request seems to take 20 s: the request timer reads this clock.
    auto fakeNow = std::make_shared<std::atomic<std::int64_t>>(0);
    // Each reading moves the time on by 20000 ms, so the readings before and after a request
    // differ by at least that, above the 15000 checked below.
    cloud->SetClock([fakeNow] { return *fakeNow += 20000; });
    ASSERT_TRUE(server->Control(R"({"delayMs":{"GET Norvane/IdeaId":100}})"));
    // Makes one timed request, so that the client has seen a slow one before the sync starts.
    EXPECT_TRUE(OnWorker([&] { return cloud->IsCloudReachable(); }));
    ASSERT_GT(cloud->GetLongestRequestMs(), 15000);

    controller.reply = 1; // Yes
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    EXPECT_EQ(controller.Titles(), std::vector<std::string>{"Slow Network"});
    // The answer turns automatic syncing off for good, not just for this run; the setting holds
    // the new mode.
    EXPECT_EQ(Config().GetCloudSyncMode(), 2);
    EXPECT_FALSE(cloud->IsAutoSyncEnabled());
    EXPECT_TRUE(cloud->isIdeaPending(UuidFromHex(kIdeaA.toStdString())));
    EXPECT_GT(controller.refreshes.load(), 0);
    EXPECT_TRUE(server->RequestsTo("POST Norvane/Idea").isEmpty());
}

TEST_F(CloudSyncRunTest, IdeasDeletedOnTheServiceAreRemovedLocallyAndNothingElse)
{
    MakeIdea(kIdeaA, "Blue Fox");
    MakeIdea(kIdeaB, "Red Owl");
    ASSERT_EQ(SyncAndWait({}), kResult_Success);
    MakeIdea(kIdeaC, "Never Uploaded"); // no cloud state file; its uploads are refused below
    // Starts with an empty pending list, so idea B, marked next, is the one that is kept for being
    // pending.
    juce::File(juce::String(Config().GetDataFolder(true))).getChildFile("PendingCloudSync.json").deleteFile();
    ASSERT_EQ(cloud->setIdeaPending(UuidFromHex(kIdeaB.toStdString()), true), kResult_Success);
    // A cache file whose name loses everything to "_cloud" must not name the ideas root.
    ASSERT_EQ(CloudSync::writeJsonFile("_cloud.json", ("{\"UUID\":\"" + kIdeaA + "\"}").toStdString()),
              kResult_Success);
    // Deleted straight on the service, so the client can find out only by asking for the list of
    // ids.
    for (const auto& id : {kIdeaA, kIdeaB})
        ASSERT_TRUE(server->Delete("/api/Norvane/Idea?sessionKey=" + juce::String(key) + "&ideaId=" + id)
                        .contains("\"Result\":0"));

    // "Not found", or no answer: nothing is removed.
    for (const char* control :
         {R"({"forceResult":{"GET Norvane/IdeaId":4,"POST Norvane/Idea":1}})", R"({"drop":["GET Norvane/IdeaId"]})",
          R"({"forceResult":{"POST Norvane/Idea":1},"forceBody":{"GET Norvane/IdeaId":"{\"Result\":0}"}})"})
    {
        SCOPED_TRACE(control);
        // In the third answer the result says success but the list of ids is absent. Read as an
        // empty list, it would mean that every idea had been deleted. The forced result for posts
        // keeps ideas B and C from going up and so back into the cloud.
        ASSERT_TRUE(server->Reset());
        ASSERT_TRUE(server->Control(control));
        // The code isn't compared, because the three faults need not give the same one; what
        // counts is what is left on disk.
        SyncAndWait({});
        EXPECT_TRUE(Root().getChildFile(kIdeaA).isDirectory());
        EXPECT_TRUE(Cache().getChildFile(kIdeaA + "_cloud.json").existsAsFile());
    }

    ASSERT_TRUE(server->Reset());
    ASSERT_TRUE(server->Control(R"({"forceResult":{"POST Norvane/Idea":1}})"));
    ASSERT_EQ(SyncAndWait({}), kResult_Success);
    // Idea A meets all the conditions for removal: it has a cloud state file, isn't pending and is
    // absent from a complete list of ids. Ideas B and C each miss one of them.
    EXPECT_FALSE(Root().getChildFile(kIdeaA).exists());
    EXPECT_FALSE(Cache().getChildFile(kIdeaA + ".json").exists());
    EXPECT_FALSE(Cache().getChildFile(kIdeaA + "_cloud.json").exists());
    EXPECT_TRUE(Root().isDirectory());
    EXPECT_TRUE(Root().getChildFile(kIdeaB).isDirectory()); // pending upload
    EXPECT_TRUE(Root().getChildFile(kIdeaC).isDirectory()); // never in the cloud
    EXPECT_TRUE(Cache().getChildFile(kIdeaC + ".json").existsAsFile());
}

TEST_F(CloudSyncRunTest, CancelEndsTheRunWithoutPartialFiles)
{
    MakeIdea(kIdeaA, "Blue Fox");
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    UseNewIdeasRoot();
    // Holds each file's data back for 3 s, which leaves time to cancel while a download is under
    // way.
    ASSERT_TRUE(server->Control(R"({"delayMs":{"GET Norvane/FileData":3000}})"));

    const auto before = controller.Count("synced " + kIdeaA + " down");
    ASSERT_EQ(cloud->SyncIdeasWithCloud(UuidFromHex(kIdeaA.toStdString()), true, true, 0), kResult_Success);
    // The request has reached the server, so the cancel below meets a download that has really
    // begun.
    ASSERT_TRUE(FakeCloudController::PumpUntil([&] { return !server->RequestsTo("GET Norvane/FileData").isEmpty(); }));
    EXPECT_TRUE(cloud->IsIdeaSyncing(juce::Uuid::null()));
    ASSERT_EQ(cloud->CancelIdeaSync(juce::Uuid::null()), kResult_Success);
    // Cancelling with the null UUID covers all ideas, so even one that wasn't part of the run
    // counts as cancelled.
    EXPECT_TRUE(cloud->IsSyncCancelled(UuidFromHex(kIdeaB.toStdString())));
    // The download's closing note is waited for as well: a cancelled download still has to end its
    // hand-shake with the controller.
    ASSERT_TRUE(FakeCloudController::PumpUntil(
        [&]
        {
            return !cloud->IsIdeaSyncing(juce::Uuid::null()) && cloud->WaitForSyncCompletion(juce::Uuid::null(), 0) &&
                   controller.Count("synced " + kIdeaA + " down") > before;
        }));
    for (const auto& name : FilesBelow(Root()))
        ADD_FAILURE() << "left behind: " << name;
    // A stored time would tell later runs that everything up to then had been fetched.
    EXPECT_EQ(Config().GetLastSyncTimeMs(), 0);

    // The next accepted request clears the cancel.
    ASSERT_TRUE(server->Reset());
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    EXPECT_FALSE(cloud->IsSyncCancelled(UuidFromHex(kIdeaA.toStdString())));
}

TEST_F(CloudSyncRunTest, ADownloadCancelledMidFileStopsPromptlyAndKeepsTheGoodFile)
{
    MakeIdea(kIdeaA, "Blue Fox");
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    const auto take = Root().getChildFile(kIdeaA + "/Audio/Track 1.flac");
    ASSERT_EQ(take.loadFileAsString(), "take of Blue Fox");

    // The cloud has a newer revision whose take comes from a download that stalls halfway.
    StallingDownload stalling;
    // Revision 5 is above the local revision 1, which makes the client fetch the listed take.
    const juce::String ideaJson =
        "{\"UUID\":\"" + kIdeaA + "\",\"FileName\":\"" + kIdeaA + ".nr\",\"Name\":\"Blue Fox\",\"Revision\":5}";
    // JSON is nested three deep: the idea as text in this body, and the body as text in the
    // control request. Each toString adds one level of quoting.
    const juce::String body =
        "{\"Result\":0,\"CurrentUtcTimeMS\":1,\"Ideas\":[{\"State\":0,\"IdeaJson\":" + juce::JSON::toString(ideaJson) +
        ",\"Files\":[{\"Name\":\"Track 1.flac\",\"DownloadUrl\":" + juce::JSON::toString(stalling.Url()) +
        ",\"ModificationTime\":1,\"Revision\":5}]}]}";
    ASSERT_TRUE(server->Reset());
    const juce::String control = "{\"forceBody\":{\"GET Norvane/Idea\":" + juce::JSON::toString(body) + "}}";
    ASSERT_TRUE(server->Control(control.toRawUTF8()));
    ASSERT_EQ(cloud->SyncIdeasWithCloud(UuidFromHex(kIdeaA.toStdString()), true, true, 0), kResult_Success);

    // The download is a job of the client in its list, with its progress; its bytes so far are in its own file.
    auto progress = [&]
    {
        // Looks for the download job of this client alone. Without one the result is -1, so
        // waiting for progress above 0 also waits for the job to appear.
        for (const auto& job : cloud->GetJobs().List())
            if (job.name == CloudSync::kDownloadJobName && job.owner == cloud.get())
                return job.progress;
        return -1.0;
    };
    const auto partial = take.getSiblingFile("Track 1.flac.part");
    // Needs both sides: the server has sent its half, and the client has read and counted some of
    // it.
    ASSERT_TRUE(FakeCloudController::PumpUntil([&] { return stalling.HalfSent() && progress() > 0.0; }, 20000));
    // The client measures against the promised 200000 bytes, and no more than 100000 arrive.
    EXPECT_LE(progress(), 0.5);
    EXPECT_GT(partial.getSize(), 0);

    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_EQ(cloud->CancelIdeaSync(juce::Uuid::null()), kResult_Success);
    ASSERT_TRUE(FakeCloudController::PumpUntil(
        [&]
        { return !cloud->IsIdeaSyncing(juce::Uuid::null()) && cloud->WaitForSyncCompletion(juce::Uuid::null(), 0); },
        10000));
    // Unsigned subtraction gives the right difference even if the millisecond counter wraps in
    // between.
    const auto stoppedMs = juce::Time::getMillisecondCounter() - start;
    std::cout << "[ measured ] a download cancelled mid-file stopped after " << stoppedMs << " ms\n";
    EXPECT_LT(stoppedMs, 2000u); // the stalled read is broken, not waited out (its time-out is 30 s)
    EXPECT_EQ(cloud->GetJobs().Count(CloudSync::kDownloadJobName, cloud.get()), 0);
    // The new bytes went to the .part file, so the old take was never opened for writing.
    EXPECT_EQ(take.loadFileAsString(), "take of Blue Fox");
    EXPECT_FALSE(partial.exists());
}

TEST_F(CloudSyncRunTest, HostileAnswersWriteNothingOutsideTheIdeaFolder)
{
    const auto id = kIdeaA;
    // Builds an answer that is valid except for the piece under test: the idea's document name, a
    // listed file's name or its download address.
    auto answer = [&](const juce::String& fileName, const juce::String& name, const juce::String& url)
    {
        const juce::String ideaJson = "{\"UUID\":\"" + id + "\",\"FileName\":" + juce::JSON::toString(fileName) +
                                      ",\"Name\":\"x\",\"Revision\":5}";
        return "{\"Result\":0,\"CurrentUtcTimeMS\":1,\"Ideas\":[{\"State\":0,\"IdeaJson\":" +
               juce::JSON::toString(ideaJson) + ",\"Files\":[{\"Name\":" + juce::JSON::toString(name) +
               ",\"DownloadUrl\":" + juce::JSON::toString(url) + ",\"ModificationTime\":1,\"Revision\":5}]}]}";
    };
    // An address the service itself would answer, so in the first three bodies only the names can
    // be the reason for a refusal.
    const juce::String good =
        server->ApiUrl() + "/Norvane/FileData?sessionKey=" + juce::String(key) + "&ideaId=" + id + "&fileName=x.nr";
    // In order: a document name that climbs out of the folder, a listed name that climbs, one with
    // a subfolder, an address that isn't HTTP, an address on another host, and idea text that
    // breaks off.
    const juce::String bodies[] = {
        answer("../x.nr", "x.nr", good),
        answer(id + ".nr", "../../evil.flac", good),
        answer(id + ".nr", "sub/evil.flac", good),
        answer(id + ".nr", id + ".nr", "file:///etc/hostname"),
        answer(id + ".nr", id + ".nr", "http://198.51.100.7/x"),
        "{\"Result\":0,\"Ideas\":[{\"State\":0,\"IdeaJson\":\"{broken",
    };
    // The parent of the ideas root. The test makes no files of its own, so whatever is found below
    // it was written by the client.
    const auto outside = folders.Get();
    for (const auto& body : bodies)
    {
        SCOPED_TRACE(body);
        ASSERT_TRUE(server->Reset());
        ASSERT_TRUE(
            server->Control(("{\"forceBody\":{\"GET Norvane/Idea\":" + juce::JSON::toString(body) + "}}").toRawUTF8()));
        SyncAndWait(id);
        // The condition is never true, so this pumps messages for the full 200 ms.
        FakeCloudController::PumpUntil([] { return false; }, 200); // let any clean-up message run
        EXPECT_TRUE(server->RequestsTo("GET Norvane/FileData").isEmpty());
        for (const auto& name : FilesBelow(outside))
            ADD_FAILURE() << "written: " << name;
        EXPECT_FALSE(juce::File("/etc").getChildFile("x.nr").exists());
    }
}

TEST_F(CloudSyncRunTest, RequestsAreRefusedWhileTheSameIdeaSyncsAndWaitsCoverLoggedOffRuns)
{
    // Keeps the first run busy for 1.5 s, so the requests below arrive while it is running.
    ASSERT_TRUE(server->Control(R"({"delayMs":{"GET Norvane/Ideas":1500}})"));
    ASSERT_EQ(cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), kResult_Success);
    // A run over the whole library covers each single idea, so asking for one of them counts as a
    // duplicate.
    EXPECT_EQ(cloud->SyncIdeasWithCloud(UuidFromHex(kIdeaA.toStdString()), true, true, 0), kResult_Duplicate);
    EXPECT_EQ(cloud->SyncIdeasWithCloud(juce::Uuid::null(), false, true, 0), kResult_Duplicate);
    // A refused request leaves no mark, or the idea would be sent later although nothing was
    // accepted.
    EXPECT_FALSE(cloud->isIdeaPending(UuidFromHex(kIdeaA.toStdString())));

    // Logging off meanwhile does not make the wait return under the running thread.
    Config().SetApiSessionKey({});
    // Blocks the message thread without a time limit. That works here because the account has no
    // ideas, so the run has no download whose hand-shake needs this thread.
    EXPECT_TRUE(cloud->WaitForSyncCompletion(juce::Uuid::null(), -1));
    EXPECT_FALSE(cloud->IsIdeaSyncing(juce::Uuid::null()));
    EXPECT_EQ(cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), kResult_Configuration);
}

TEST_F(CloudSyncRunTest, ConflictsKeepTheLocalChangesAndNeverOverwriteTheNewerCloudVersion)
{
    const auto document = MakeIdea(kIdeaA, "Blue Fox");
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    // Another device raised the idea to revision 2; this one has local changes on revision 1.
    auto idea = ReadCache(kIdeaA + ".json");
    idea.getDynamicObject()->setProperty("Revision", 2);
    ASSERT_TRUE(PostIdea(idea));
    SetClientModified(kIdeaA);
    // Asks the service directly for the revision it stores; -1 means it has no such idea.
    auto serverRevision = [&]
    {
        const auto answer =
            juce::JSON::parse(server->Get("/api/Norvane/Idea?sessionKey=" + juce::String(key) + "&ideaId=" + kIdeaA));
        const auto* ideas = answer["Ideas"].getArray();
        return ideas != nullptr && !ideas->isEmpty()
                   ? int(juce::JSON::parse(ideas->getReference(0)["IdeaJson"].toString())["Revision"])
                   : -1;
    };

    // The copy cannot be made: neither direction touches the idea, and the user is told of the conflict.
    controller.duplicateResult = kResult_NotReadable;
    ASSERT_TRUE(server->Reset());
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    EXPECT_TRUE(server->RequestsTo("POST Norvane/Idea").isEmpty());
    EXPECT_TRUE(server->RequestsTo("GET Norvane/FileData").isEmpty());
    EXPECT_EQ(serverRevision(), 2);
    EXPECT_EQ(document.loadFileAsString(), "document of Blue Fox");
    EXPECT_TRUE(bool(ReadCache(kIdeaA + ".json")["Modified"]));
    EXPECT_EQ(int(ReadCache(kIdeaA + ".json")["Revision"]), 1);
    ASSERT_FALSE(controller.Titles().empty());
    EXPECT_EQ(controller.Titles()[0], "Idea Sync Conflict");

    // The upload pass meets the same conflict when the idea list could not be had: with a copy made, the
    // source is not sent over the newer cloud version.
    controller.duplicateResult = kResult_Success;
    ASSERT_TRUE(server->Reset());
    // Without the idea from the service the download pass can't see the newer revision, so the
    // upload pass has to find the conflict itself.
    ASSERT_TRUE(server->Control(R"({"forceResult":{"GET Norvane/Idea":1}})"));
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    EXPECT_TRUE(controller.Notes().contains("duplicate " + kIdeaA + ".nr"));
    EXPECT_TRUE(server->RequestsTo("POST Norvane/Idea").isEmpty());
    EXPECT_TRUE(server->RequestsTo("POST Norvane/File").isEmpty());
    // The revision is read through the same endpoint that was just made to fail, so the fault has
    // to be lifted first.
    ASSERT_TRUE(server->Reset());
    EXPECT_EQ(serverRevision(), 2);
    EXPECT_FALSE(bool(ReadCache(kIdeaA + ".json")["Modified"])); // the next download replaces the source
}

TEST_F(CloudSyncRunTest, PreviewListedUnderTheRenderNameIsSentAsItIs)
{
    MakeIdea(kIdeaA, "Blue Fox");
    auto json = ReadCache(kIdeaA + ".json");
    // Lists the render under its real name and leaves the take out, which gives two uploads
    // instead of three.
    json.getDynamicObject()->setProperty("Files", juce::Array<juce::var>{kIdeaA + ".wav", kIdeaA + ".nr"});
    ASSERT_EQ(CloudSync::writeJsonFile((kIdeaA + ".json").toStdString(), juce::JSON::toString(json).toStdString()),
              kResult_Success);
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    const auto render = Root().getChildFile(kIdeaA + "/Audio/" + kIdeaA + ".wav");
    EXPECT_EQ(render.loadFileAsString(), "render of Blue Fox");
    const auto uploads = server->RequestsTo("POST Norvane/File");
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(QueryValue(uploads[0], "fileName"), kIdeaA + ".wav");
    // The logged size equals that of the file on disk, in line with a preview sent without
    // conversion.
    EXPECT_EQ(int(uploads[0]["parts"][0]["size"]), int(render.getSize()));
    for (const auto& note : controller.Notes())
        EXPECT_FALSE(note.startsWith("transcode")) << note;
    EXPECT_TRUE(controller.Titles().empty());
}

TEST_F(CloudSyncRunTest, SessionKeyNeverReachesTheLogDuringASync)
{
    const auto logFile = folders.Get().getChildFile("norvane.log");
    // Logs from before the first sync, so that the upload, the download and the deletion all leave
    // their lines.
    SetLogFile(logFile.getFullPathName().toStdString(), "** test **");
    MakeIdea(kIdeaA, "Blue Fox");
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    UseNewIdeasRoot();
    ASSERT_EQ(SyncAndWait(kIdeaA), kResult_Success);
    ASSERT_TRUE(FakeCloudController::PumpUntil(
        []
        {
            return juce::File(juce::String(Config().GetIdeasRoot()))
                .getChildFile(kIdeaA + "/" + kIdeaA + ".nr")
                .existsAsFile();
        }));
    EXPECT_EQ(OnWorker([&] { return cloud->DeleteIdeaOnCloud(UuidFromHex(kIdeaA.toStdString()), false); }),
              kResult_Success);
    // Stops logging before the file is read.
    SetLogFile({}, {});

    const auto log = logFile.loadFileAsString();
    // These two lines show that uploads and downloads were logged at all; otherwise a log without
    // the key would prove nothing.
    EXPECT_TRUE(log.contains("Norvane/File"));
    EXPECT_TRUE(log.contains("downloadFileFromUrl"));
    EXPECT_FALSE(log.contains(juce::String(key)));
}

} // namespace nr::test

namespace nr::test
{

TEST_F(CloudSyncRunTest, IdeaFileAndListRequestsToldToComeBackLaterWaitTheTimeAndSendAgain)
{
    // A server of its own behind the proxy, whose download addresses lead through the proxy too.
    ComeBackLaterProxy proxy;
    ASSERT_TRUE(proxy.IsListening());
    // The server needs the proxy's address when it starts, and the proxy needs the server's port,
    // known only afterwards. So the proxy comes first and learns the port on the second line after
    // this.
    CloudTestServer own({"--public-url", proxy.ApiUrl()});
    ASSERT_TRUE(own.IsRunning()) << own.Error().toStdString();
    proxy.SetServerPort(own.Port());
    ASSERT_TRUE(own.AddUser("dave", "dave-pw-4"));
    setenv("NORVANE_API_URL", proxy.ApiUrl().toRawUTF8(), 1);
    const auto daveKey = juce::String(OnWorker([&] { return cloud->getApiSessionKey("dave", "dave-pw-4"); }));
    ASSERT_TRUE(daveKey.isNotEmpty());
    // Asks the server directly, past the proxy, so the question uses up no prepared refusal and
    // isn't counted as an arrival.
    const auto listedFiles = [&]
    {
        const auto answer = Parse(own.Get("/api/Norvane/Idea?sessionKey=" + daveKey + "&ideaId=" + kIdeaA));
        const auto* ideas = answer["Ideas"].getArray();
        const auto* files =
            ideas != nullptr && !ideas->isEmpty() ? ideas->getReference(0)["Files"].getArray() : nullptr;
        return files != nullptr ? files->size() : 0;
    };

    struct Case
    {
        const char* endpoint;
        int status;
        const char* retryAfter;             // "date": an HTTP date three seconds ahead
        double shortestGapMs, longestGapMs; // between the refused request and the same one sent again
    };
    // A date three seconds ahead: the same request comes again once that second has begun, and soon after.
    const Case cases[] = {
        {"GET /api/Norvane/Ideas", 429, "1", 950, 3000},     {"GET /api/Norvane/Ideas", 503, "0", 0, 900},
        {"GET /api/Norvane/Ideas", 429, "date", 0, 4500},    {"POST /api/Norvane/Idea", 503, "1", 950, 3000},
        {"POST /api/Norvane/Idea", 429, "0", 0, 900},        {"POST /api/Norvane/Idea", 503, "date", 0, 4500},
        {"POST /api/Norvane/File", 429, "1", 950, 3000},     {"POST /api/Norvane/File", 503, "0", 0, 900},
        {"POST /api/Norvane/File", 429, "date", 0, 4500},    {"GET /api/Norvane/FileData", 503, "1", 950, 3000},
        {"GET /api/Norvane/FileData", 429, "date", 0, 4500},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.endpoint) + " " + std::to_string(c.status) + " Retry-After: " + c.retryAfter);
        const bool download = std::string(c.endpoint) == "GET /api/Norvane/FileData";
        UseNewIdeasRoot();
        // A stored sync time from the row before could leave the idea out of what the service
        // lists.
        Config().SetLastSyncTimeMs(0);
        // Upload rows start from an empty account and a new local idea. Download rows keep the
        // account's idea and have an empty local library.
        if (!download)
        {
            own.Delete("/api/Norvane/Ideas?sessionKey=" + daveKey);
            MakeIdea(kIdeaA, "Blue Fox");
        }
        controller.boxes.clear();
        proxy.Clear();
        const bool date = std::string(c.retryAfter) == "date";
        // Taken before the header's date is made. If a second passes in between, the date sent is
        // later than this one, so the check below still holds.
        const auto dateMs = (std::int64_t(std::time(nullptr)) + 3) * 1000;
        proxy.Answer(c.endpoint, c.status, date ? HttpDateIn(3) : c.retryAfter);
        const auto before = controller.Count("synced " + kIdeaA + " down");
        EXPECT_EQ(SyncAndWait(download ? kIdeaA : juce::String()), kResult_Success);

        const double gap = proxy.GapToRepeat(c.endpoint);
        EXPECT_GE(gap, c.shortestGapMs);
        EXPECT_LE(gap, c.longestGapMs);
        // The gap alone can't show that the date was respected, because its distance depends on
        // the part of the second already gone.
        if (date)
            EXPECT_GE(proxy.RepeatedAt(c.endpoint), dateMs);
        EXPECT_TRUE(controller.Titles().empty());
        if (download)
        {
            ASSERT_TRUE(FakeCloudController::PumpUntil(
                [&] { return controller.Count("synced " + kIdeaA + " down") > before; }));
            EXPECT_EQ(Root().getChildFile(kIdeaA + "/Audio/Track 1.flac").loadFileAsString(), "take of Blue Fox");
        }
        else
        {
            EXPECT_FALSE(bool(ReadCache(kIdeaA + ".json")["Modified"]));
            // The take, the preview and the document: the run completed in spite of the refusal.
            EXPECT_EQ(listedFiles(), 3);
        }
    }

    // Told to come back in an hour: the run stops with the idea still to upload and no alert, and nothing at all
    // is sent until the hour has passed (the client's clock is moved on, for the rest of the test); then the
    // next run completes the upload.
    UseNewIdeasRoot();
    Config().SetLastSyncTimeMs(0);
    own.Delete("/api/Norvane/Ideas?sessionKey=" + daveKey);
    MakeIdea(kIdeaA, "Blue Fox");
    controller.boxes.clear();
    proxy.Clear();
    proxy.Answer("GET /api/Norvane/Ideas", 429, "3600");
    (void)SyncAndWait({});
    EXPECT_TRUE(proxy.Arrivals("POST /api/Norvane/Idea").empty());
    EXPECT_TRUE(bool(ReadCache(kIdeaA + ".json")["Modified"]));
    EXPECT_EQ(listedFiles(), 0);
    EXPECT_TRUE(controller.Titles().empty());
    // The wait is 3600 s = 3600000 ms; 10 s of that are left for the run itself.
    EXPECT_GT(cloud->GetServiceWaitMs(), 3590 * 1000);
    const auto idQueries = proxy.Arrivals("GET /api/Norvane/IdeaId").size();
    (void)SyncAndWait({});
    EXPECT_EQ(proxy.Arrivals("GET /api/Norvane/IdeaId").size(), idQueries);
    // The one arrival is the refused request, so it was not repeated within the first run or in
    // the second.
    EXPECT_EQ(proxy.Arrivals("GET /api/Norvane/Ideas").size(), 1u);
    // Real time plus 3601 s, one second past the hour. The clock goes on running, so later waits
    // are measured as usual.
    cloud->SetClock([] { return std::int64_t(juce::Time::currentTimeMillis()) + 3601 * 1000; });
    EXPECT_EQ(SyncAndWait({}), kResult_Success);
    EXPECT_FALSE(bool(ReadCache(kIdeaA + ".json")["Modified"]));
    EXPECT_EQ(listedFiles(), 3);

    // The message thread never waits for the service: a request asked for there fails at once and is not sent;
    // a worker told to wait waits the time and then sends again.
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    // Empties the arrivals, so the counts below start from 0.
    proxy.Clear();
    proxy.Answer("GET /api/Norvane/IdeaId", 503, "2");
    std::set<std::string> ids;
    const double start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_NE(cloud->GetCloudIdeaUuids(0, ids), kResult_Success);
    EXPECT_NE(cloud->GetCloudIdeaUuids(0, ids), kResult_Success);
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1500.0);
    // Neither call on the message thread got as far as the proxy, so the prepared refusal is still
    // there for the worker.
    EXPECT_EQ(proxy.Arrivals("GET /api/Norvane/IdeaId").size(), 0u);
    auto onWorker = std::async(std::launch::async, [&] { return cloud->GetCloudIdeaUuids(0, ids); });
    // get() waits for the worker, so ids is in use by one thread at a time.
    EXPECT_EQ(onWorker.get(), kResult_Success);
    // The refused request and its repeat, about 2 s apart; the check below allows for half a
    // second less.
    EXPECT_EQ(proxy.Arrivals("GET /api/Norvane/IdeaId").size(), 2u);
    EXPECT_GE(proxy.GapToRepeat("GET /api/Norvane/IdeaId"), 1500.0);
}

} // namespace nr::test
