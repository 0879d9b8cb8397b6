#include "CloudControllerTest.h"

#include "cloud/CloudSync.h"
#include "model/IdeasCache.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
// While set, a rename onto a document (".nr") waits, for 20 s at most: its save is still on its way.
std::atomic<bool> holdDocumentRenames{false};
std::atomic<int> heldRenames{0};

/** Holds the renames onto documents for its lifetime, or until Release: a failed assertion lets them go. */
struct DocumentRenamesHeld
{
    DocumentRenamesHeld() { holdDocumentRenames = true; }
    ~DocumentRenamesHeld() { Release(); }
    void Release() { holdDocumentRenames = false; }
};
} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const std::size_t length = to != nullptr ? std::strlen(to) : 0;
    if (holdDocumentRenames.load() && length > 3 && std::strcmp(to + length - 3, ".nr") == 0)
    {
        ++heldRenames;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (holdDocumentRenames.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return real(from, to);
}

namespace nr::test
{
namespace
{

class SyncMessagesTest : public CloudControllerTest
{
protected:
    void SetUp() override
    {
        CloudControllerTest::SetUp();
        controller->SetMainComponent(&spaceView);
        PumpPending();
    }

    /** Pumps until the controller's jobs (a refresh's reconciliation) ended and what they posted arrived. */
    bool RefreshEnded()
    {
        const bool ended = PumpUntil([&] { return controller->GetJobs().Pending() == 0; });
        PumpPending();
        return ended;
    }
};

TEST_F(SyncMessagesTest, ADownloadWithoutViewIsReleasedAndMessagesAreQueuedEvenOnTheMessageThread)
{
    controller->SetMainComponent(nullptr);
    ASSERT_TRUE(controller->PostIdeaSyncMessage(juce::Uuid(), false));
    EXPECT_EQ(cloud->signals.load(), 0); // queued, not run inside the post
    ASSERT_TRUE(PumpUntil([&] { return cloud->signals.load() == 1; }));
}

TEST_F(SyncMessagesTest, ADownloadClosesTheOpenIdeaWithAudioButNotAnEmptyOne)
{
    const auto empty = NewIdeaWithAudio(0.0);
    ASSERT_TRUE(controller->PostIdeaSyncMessage(empty, false));
    ASSERT_TRUE(PumpUntil([&] { return cloud->signals.load() == 1; }));
    EXPECT_EQ(OpenUuid(), empty); // zero length: stays open
    EXPECT_EQ(spaceView.space.begun, std::vector<juce::Uuid>{empty});

    const auto idea = NewIdeaWithAudio(1.0);
    ASSERT_TRUE(controller->PostIdeaSyncMessage(idea, false));
    ASSERT_TRUE(PumpUntil([&] { return cloud->signals.load() == 2; }));
    EXPECT_EQ(controller->GetDocument(), nullptr);
    EXPECT_EQ(spaceView.space.begun.back(), idea);
}

TEST_F(SyncMessagesTest, ADownloadOfTheModifiedOpenIdeaKeepsTheChangesAsACopyWithoutWaitingForTheSync)
{
    const auto idea = NewIdeaWithAudio(1.0);
    const auto folder = IdeaFolder(idea);
    controller->MarkModified();
    cloud->syncing.insert(idea); // the download of this very idea runs and waits for the signal

    ASSERT_TRUE(controller->PostIdeaSyncMessage(idea, false));
    ASSERT_TRUE(PumpUntil([&] { return cloud->signals.load() == 1; }, 10000));
    PumpPending();
    const auto copy = OpenUuid();
    EXPECT_NE(copy, idea);
    EXPECT_FALSE(copy.isNull());
    EXPECT_TRUE(IdeaFolder(copy).isDirectory());
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(spaceView.CallCount("IdeaSaved"), 1);
    ASSERT_FALSE(spaceView.Boxes().empty());
    EXPECT_EQ(spaceView.Boxes().back().title, "Idea Sync Conflict");
    cloud->syncing.clear();
}

TEST_F(SyncMessagesTest, AfterADownloadANewerDocumentIsReloadedOnTheScreenItWasShownOn)
{
    SetProgramKind(ProgramKind::Standalone); // a plug-in refuses to load an idea it holds open itself
    const auto idea = NewIdeaWithAudio(1.0);
    controller->SetDisplayMode(1);
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    const int opened = attributes->GetTimesOpened();
    const juce::File document(juce::String(controller->GetDocumentPath()));
    ASSERT_TRUE(document.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::minutes(1)));

    ASSERT_TRUE(controller->PostIdeaSyncedMessage(idea, false));
    ASSERT_TRUE(PumpUntil([&] { return !spaceView.space.ended.empty(); }));
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    EXPECT_EQ(attributes->GetTimesOpened(), opened + 1);
    EXPECT_EQ(OpenUuid(), idea);
    EXPECT_EQ(spaceView.GetDisplayMode(), 1);
    EXPECT_EQ(spaceView.space.ended, std::vector<juce::Uuid>{idea});

    // Unsaved changes are not thrown away by a reload; the busy display still ends.
    controller->MarkModified();
    ASSERT_TRUE(document.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::minutes(2)));
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    attributes->SetNotes("unsaved");
    ASSERT_TRUE(controller->PostIdeaSyncedMessage(idea, false));
    ASSERT_TRUE(PumpUntil([&] { return spaceView.space.ended.size() == 2; }));
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    EXPECT_EQ(attributes->GetNotes(), "unsaved");
}

TEST_F(SyncMessagesTest, AfterAWholeLibraryDownloadAnIdeaWithoutTracksIsClosed)
{
    ASSERT_EQ(controller->NewIdea(false), kResult_Success); // no tracks
    ASSERT_TRUE(controller->PostIdeaSyncedMessage(juce::Uuid::null(), false));
    ASSERT_TRUE(PumpUntil([&] { return !spaceView.space.ended.empty(); }));
    EXPECT_EQ(controller->GetDocument(), nullptr);
    EXPECT_EQ(spaceView.GetDisplayMode(), 0);
    EXPECT_EQ(spaceView.CallCount("HideCloudSyncWait"), 1);

    // An upload's end clears the tile's busy mark.
    const juce::Uuid uploaded;
    ASSERT_TRUE(controller->PostIdeaSyncedMessage(uploaded, true));
    ASSERT_TRUE(PumpUntil([&] { return !spaceView.space.cleared.empty(); }));
    EXPECT_EQ(spaceView.space.cleared, std::vector<juce::Uuid>{uploaded});
}

TEST_F(SyncMessagesTest, ADamagedCacheEntryIsSetAsideAndTheIdeasOwnDocumentKeepsItListed)
{
    const auto idea = NewIdeaWithAudio(1.0);
    const std::string id = UuidToHex(idea);
    const juce::File entry = CacheFile(id + ".json");
    ASSERT_TRUE(HasRow(idea));
    ASSERT_TRUE(entry.replaceWithText("{\"UUID\": broken"));

    // The cloud client's choice among the cache files, as a sync run's refresh makes it.
    CloudSync client;
    const auto chosen = client.GetCachedCloudIdeas().value();
    EXPECT_TRUE(chosen.Contains(entry.getFullPathName().toStdString()));
    ASSERT_TRUE(controller->RefreshIdeaList(chosen));
    ASSERT_TRUE(RefreshEnded());
    EXPECT_TRUE(HasRow(idea));
    EXPECT_EQ(CacheFile(id + ".json.damaged").loadFileAsString(), "{\"UUID\": broken");
    juce::var rebuilt;
    ASSERT_EQ(ReadIdeasCacheJson(id + ".json", rebuilt), kResult_Success);
    EXPECT_EQ(rebuilt.getProperty("UUID", "").toString().toStdString(), id);

    // A damaged cloud state is set aside too; the idea's own entry is listed.
    const juce::File state = CacheFile(id + "_cloud.json");
    ASSERT_TRUE(state.replaceWithText("[1, 2"));
    EXPECT_TRUE(client.GetCachedCloudIdeas().value().Contains(entry.getFullPathName().toStdString()));
    EXPECT_FALSE(state.exists());
    EXPECT_TRUE(CacheFile(id + "_cloud.json.damaged").existsAsFile());
}

/** A started controller with the real cloud client, which without a session key lists the ideas from its cache
    files, and a view. */
class DamagedCacheTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        controller.reset();
        Config().SetApiSessionKey("");
        Config().SetCloudSyncMode(0);
        Config().SetViewData({}, 0);
        controller = std::make_unique<NRController>(std::make_unique<CloudSync>());
        controller->SetMainComponent(&view);
        // Without a session key the start asks for a log-on and lists the ideas from the cache.
        ASSERT_EQ(controller->StartupController(), kResult_State);
        PrepareEngine(*controller);
        ASSERT_TRUE(RefreshEnded());
    }

    bool RefreshEnded()
    {
        const bool ended = PumpUntil([&] { return controller->GetJobs().Pending() == 0; });
        PumpPending();
        return ended;
    }
};

TEST_F(DamagedCacheTest, DamagedCacheFilesAreToldInOneMessageOnceAndEveryIdeaStaysListed)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(controller->NewIdea(true), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000));
        juce::Uuid idea;
        ASSERT_EQ(controller->GetIdeaUuid(idea), kResult_Success);
        ids.push_back(UuidToHex(idea));
    }
    const juce::File cache(juce::String(Config().GetIdeasCacheFolder()));
    ASSERT_TRUE(cache.getChildFile(juce::String(ids[0] + ".json")).replaceWithText("{\"UUID\": broken"));
    ASSERT_TRUE(cache.getChildFile(juce::String(ids[1] + ".json")).replaceWithText("not json"));
    const auto shown = view.Boxes().size();

    ASSERT_TRUE(controller->RefreshIdeaListFromCache());
    ASSERT_TRUE(RefreshEnded());
    IdeaInfo info;
    for (const auto& id : ids)
        EXPECT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(id, info), kResult_Success) << id;
    const auto boxes = view.Boxes();
    ASSERT_EQ(boxes.size(), shown + 1);
    EXPECT_EQ(boxes.back().title, "Idea List Repaired");
    EXPECT_NE(boxes.back().text.find(cache.getFullPathName().toStdString()), std::string::npos) << boxes.back().text;
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(boxes.back().text.find(ids[size_t(i)] + ".json.damaged"), std::string::npos) << boxes.back().text;

    // The files set aside are not met again: the next refresh tells nothing.
    ASSERT_TRUE(controller->RefreshIdeaListFromCache());
    ASSERT_TRUE(RefreshEnded());
    EXPECT_EQ(view.Boxes().size(), shown + 1);
    EXPECT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(ids[1], info), kResult_Success);
}

TEST_F(SyncMessagesTest, ALargeRefreshShowsTheWaitHintAndAnyRefreshClosesAnIdeaThatVanished)
{
    TempFolder cache;
    std::set<std::string> paths;
    for (int i = 0; i < 26; ++i)
        paths.insert((cache / ("idea" + juce::String(i) + ".json")).getFullPathName().toStdString());
    const std::set<std::string> few(paths.begin(), std::next(paths.begin(), 25));

    ASSERT_TRUE(controller->RefreshIdeaList(few));
    EXPECT_TRUE(spaceView.blurbTexts.empty());
    // Its reconciliation ends, and what it posts arrives, before the next refresh begins: else, late on a machine
    // short of CPU, it would remove the row of the idea made now or hide the next refresh's hint.
    ASSERT_TRUE(RefreshEnded());
    EXPECT_TRUE(spaceView.blurbTexts.empty());

    // The open idea's row goes with a refresh that does not list it; its document is gone as well.
    const auto idea = NewIdeaWithAudio(0.0);
    ASSERT_TRUE(juce::File(juce::String(controller->GetDocumentPath())).deleteFile());
    std::thread refresher([&] { EXPECT_TRUE(controller->RefreshIdeaList(paths)); });
    // The hint is the first blurb; the refresh's end may already have hidden it again by the time the loop is
    // looked at.
    ASSERT_TRUE(PumpUntil([&] { return !spaceView.blurbTexts.empty(); }));
    EXPECT_EQ(spaceView.blurbTexts.front(), "Updating Ideas\nPlease wait...");
    refresher.join();
    ASSERT_TRUE(RefreshEnded());
    ASSERT_TRUE(PumpUntil([&] { return controller->GetDocument() == nullptr; }));
    EXPECT_FALSE(HasRow(idea));
    EXPECT_FALSE(spaceView.IsBlurbShown()); // the wait hint goes with the refresh
}

TEST_F(SyncMessagesTest, ARefreshEndingWhileANewIdeasFirstSaveIsWrittenLeavesItOpen)
{
    // Right after a start-up, say: the refresh's end finds the new idea neither in the library nor on the disk
    // yet, since its first save is still being written.
    DocumentRenamesHeld held;
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    const auto idea = OpenUuid();
    ASSERT_TRUE(PumpUntil([] { return heldRenames.load() > 0; }));
    ASSERT_TRUE(controller->RefreshIdeaList({}));
    ASSERT_TRUE(RefreshEnded());
    const bool openDuringTheSave = controller->GetDocument() != nullptr && OpenUuid() == idea;
    held.Release();
    EXPECT_TRUE(openDuringTheSave);

    // Once written it is on the disk and in the library, and still the open idea.
    ASSERT_TRUE(controller->WaitForSaves(10000));
    PumpPending();
    EXPECT_TRUE(juce::File(juce::String(controller->GetDocumentPath())).existsAsFile());
    EXPECT_TRUE(HasRow(idea));
    EXPECT_EQ(OpenUuid(), idea);
    EXPECT_EQ(controller->StartRecording(0), kResult_Success);
    controller->StopRecording(0);
}

TEST_F(SyncMessagesTest, TheUpdateNoticeIsOfferedOnceInTheIdeaSpace)
{
    cloud->updateVersion = "9.9";
    controller->SetDisplayMode(2);
    controller->ShowUpdateNotice();
    PumpPending();
    EXPECT_TRUE(spaceView.blurbTexts.empty()); // not in the settings

    controller->SetDisplayMode(0);
    ASSERT_TRUE(controller->RefreshIdeaList({}));
    ASSERT_TRUE(PumpUntil([&] { return !spaceView.blurbTexts.empty(); }));
    EXPECT_EQ(spaceView.blurbTexts.back(), "A Norvane update is available");
    controller->HideBlurb();
    PumpPending();
    const auto shown = spaceView.blurbTexts.size();
    ASSERT_TRUE(controller->RefreshIdeaList({}));
    PumpPending();
    PumpPending();
    EXPECT_EQ(spaceView.blurbTexts.size(), shown);
}

/** What a sync asks of the controller from its own thread runs where the open idea lives; a preview it asks
    for is rendered once, in a job of the controller, from the idea's saved file. */
TEST_F(SyncMessagesTest, ASyncsRequestsRunOnTheMessageThreadAndItsPreviewIsRenderedOnce)
{
    const juce::Uuid idea = NewIdeaWithAudio(2.0);
    const std::string path = controller->GetDocumentPath();
    const auto hex = juce::String(UuidToHex(idea));
    const auto preview = IdeaFolder(idea).getChildFile("Audio").getChildFile(hex + ".wav");
    (void)preview.deleteFile();

    std::atomic<int> askedOnMessageThread{-1};
    std::atomic<int> rendered{-1}, renderedAgain{-1};
    std::thread sync(
        [&]
        {
            EXPECT_TRUE(controller->CallOnMessageThread(
                [&](INRController& c)
                {
                    juce::Uuid open;
                    askedOnMessageThread =
                        juce::MessageManager::existsAndIsCurrentThread() && c.GetIdeaUuid(open) == 0 && open == idea;
                }));
            EXPECT_TRUE(controller->RequestPreviewRender(path, [&](Result r) { rendered = int(r); }));
        });
    sync.join();
    ASSERT_TRUE(PumpUntil([&] { return askedOnMessageThread.load() >= 0 && rendered.load() >= 0; }));
    EXPECT_EQ(askedOnMessageThread.load(), 1);
    EXPECT_EQ(rendered.load(), kResult_Success);
    EXPECT_GT(preview.getSize(), 2 * 44100); // two seconds of audio

    ASSERT_TRUE(controller->RequestPreviewRender(path, [&](Result r) { renderedAgain = int(r); }));
    ASSERT_TRUE(PumpUntil([&] { return renderedAgain.load() >= 0; }));
    EXPECT_EQ(renderedAgain.load(), kResult_Duplicate);
}

TEST_F(SyncMessagesTest, LogOnForwardsTheKeyAndAnswersReachTheViewOnTheMessageThread)
{
    std::thread logOn(
        [&]
        {
            EXPECT_FALSE(controller->Login("", "pw", false));
            EXPECT_TRUE(controller->Login("me", "pw", true));
            controller->OnLoginResult(1);
            controller->OnAccountCreated(3);
        });
    logOn.join();
    EXPECT_EQ(cloud->SyncRequests(), std::vector<juce::Uuid>{juce::Uuid::null()});
    ASSERT_TRUE(PumpUntil([&] { return spaceView.CallCount("HandleAccountCreationResult") == 1; }));
    EXPECT_EQ(spaceView.CallCount("LoginCompleted"), 1);
    EXPECT_EQ(spaceView.CallsOffMessageThread(), 0);
}

} // namespace
} // namespace nr::test
