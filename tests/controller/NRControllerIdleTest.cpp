#include "CloudControllerTest.h"

namespace nr::test
{
namespace
{

using IdleTest = CloudControllerTest;

TEST_F(IdleTest, AutoSaveSavesOnlyAModifiedIdeaThatNeitherPlaysNorSyncs)
{
    EXPECT_EQ(controller->AutoSave(), kResult_NotFound); // no idea
    const auto idea = NewIdeaWithAudio(0.0);
    EXPECT_EQ(controller->AutoSave(), kResult_State); // not modified

    controller->MarkModified();
    for (const auto state : {kTransportState_Waiting, kTransportState_Running})
    {
        Transport()->SetState(state);
        EXPECT_EQ(controller->AutoSave(), kResult_State) << state;
    }
    Transport()->SetState(kTransportState_Stopped);

    cloud->syncing.insert(idea);
    EXPECT_EQ(controller->AutoSave(), kResult_NotWriteable);
    cloud->syncing.clear();

    EXPECT_EQ(controller->AutoSave(), kResult_Success);
    EXPECT_FALSE(controller->IsModified());
}

TEST_F(IdleTest, AutoSyncIsOffWithoutSessionKeyInManualModeOrWhileASyncRuns)
{
    NewIdeaWithAudio(0.0);
    EXPECT_EQ(controller->AutoSync(), kResult_State); // no session key
    Config().SetApiSessionKey("key");
    for (const int mode : {2, 3, -1})
    {
        Config().SetCloudSyncMode(mode);
        EXPECT_EQ(controller->AutoSync(), kResult_State) << mode;
    }
    Config().SetCloudSyncMode(1);
    cloud->syncing.insert(juce::Uuid());
    EXPECT_EQ(controller->AutoSync(), kResult_State);
    cloud->syncing.clear();
    for (const Result code : {kResult_NotReadable, kResult_Configuration})
    {
        cloud->idsCode = code;
        EXPECT_EQ(controller->AutoSync(), code);
    }
    EXPECT_TRUE(cloud->SyncRequests().empty());
    Config().SetApiSessionKey("");
}

TEST_F(IdleTest, OnePendingIdeaLeavesPerRunSmallestFirstAndCloudChangesSyncTheLibrary)
{
    controller->SetMainComponent(&spaceView);
    const auto a = NewIdeaWithAudio(0.0);
    const auto b = NewIdeaWithAudio(0.0);
    const auto first = a < b ? a : b;
    const auto second = a < b ? b : a;
    Config().SetApiSessionKey("key");

    ASSERT_EQ(controller->AutoSync(), kResult_Success);
    EXPECT_EQ(cloud->SyncRequests(), std::vector<juce::Uuid>{first});
    PumpPending();
    EXPECT_EQ(spaceView.space.begun, std::vector<juce::Uuid>{first});
    EXPECT_FALSE(controller->IsIdeaSyncPending(first));
    EXPECT_TRUE(controller->IsIdeaSyncPending(second));

    // A refused request keeps the idea waiting.
    cloud->syncResult = kResult_Error;
    EXPECT_EQ(controller->AutoSync(), kResult_Error);
    EXPECT_TRUE(controller->IsIdeaSyncPending(second));

    // The cloud reports changes: the whole library syncs, and the pending idea leaves with it.
    cloud->syncResult = kResult_Success;
    cloud->changed = {"0123456789abcdef0123456789abcdef"};
    ASSERT_EQ(controller->AutoSync(), kResult_Success);
    EXPECT_EQ(cloud->SyncRequests().back(), juce::Uuid::null());
    EXPECT_FALSE(controller->IsIdeaSyncPending(juce::Uuid::null()));
    Config().SetApiSessionKey("");
}

TEST_F(IdleTest, ATickRunsNothingWhilePlayingOrCountingInAndARunSavesButSyncsOnlyInTheIdeaSpace)
{
    controller->SetMainComponent(&spaceView);
    Config().SetApiSessionKey("key");
    NewIdeaWithAudio(1.5);
    controller->SetDisplayMode(1); // the idea screen
    controller->MarkModified();

    for (const auto state : {kTransportState_Waiting, kTransportState_Running})
    {
        Transport()->SetState(state);
        controller->timerCallback();
        PumpPending();
        EXPECT_TRUE(controller->IsModified()) << state;
    }
    Transport()->SetState(kTransportState_Stopped);

    // Idea screen: saved, but no preview and no sync.
    controller->timerCallback();
    controller->WaitForIdleProcessing();
    PumpPending();
    EXPECT_FALSE(controller->IsModified());
    EXPECT_TRUE(cloud->SyncRequests().empty());
    EXPECT_FALSE(controller->IsRenderingPreview());
    const auto preview =
        juce::File(juce::String(controller->GetDocumentPath()))
            .getSiblingFile("Audio")
            .getChildFile(juce::File(juce::String(controller->GetDocumentPath())).getFileNameWithoutExtension() +
                          ".wav");
    EXPECT_FALSE(preview.exists());

    // Idea space: the missing preview is rendered and the pending idea is synced.
    controller->SetDisplayMode(0);
    controller->timerCallback();
    controller->WaitForIdleProcessing();
    // The run asks the message thread for the render.
    ASSERT_TRUE(PumpUntil([&] { return controller->IsRenderingPreview() || preview.existsAsFile(); }));
    controller->WaitForPreviewRender();
    EXPECT_TRUE(preview.existsAsFile());
    EXPECT_EQ(cloud->SyncRequests().size(), 1u);
    Config().SetApiSessionKey("");
}

TEST_F(IdleTest, TheTimerRestsOnAnUnchangedIdeaOutsideTheIdeaSpaceAndAnEditOrTheIdeaSpaceWakesIt)
{
    controller->SetMainComponent(&spaceView);
    NewIdeaWithAudio(1.5);
    controller->SetDisplayMode(1);             // the idea screen
    ASSERT_TRUE(controller->isTimerRunning()); // a change of screen: a tick decides
    controller->MarkModified();
    controller->timerCallback(); // saves
    controller->WaitForIdleProcessing();
    PumpPending();
    ASSERT_TRUE(PumpUntil([&] { return !controller->IsModified(); }));
    EXPECT_TRUE(controller->isTimerRunning());
    // A tick while a write is still going leaves the save to the next tick: the write ends first here.
    ASSERT_TRUE(controller->WaitForSaves(10000));

    // The saved idea: the next tick has nothing to do and the timer rests.
    controller->timerCallback();
    EXPECT_FALSE(controller->isTimerRunning());
    PumpPending();
    EXPECT_FALSE(controller->isTimerRunning());

    // An edit wakes it, and the tick saves it.
    controller->MarkModified();
    EXPECT_TRUE(controller->isTimerRunning());
    controller->timerCallback();
    controller->WaitForIdleProcessing();
    ASSERT_TRUE(PumpUntil([&] { return !controller->IsModified(); }));
    ASSERT_TRUE(controller->WaitForSaves(10000));
    controller->timerCallback();
    EXPECT_FALSE(controller->isTimerRunning());

    // The idea space: the automatic sync looks at every tick, so the timer keeps running there.
    controller->SetDisplayMode(0);
    EXPECT_TRUE(controller->isTimerRunning());
    controller->timerCallback();
    controller->WaitForIdleProcessing();
    PumpPending();
    EXPECT_TRUE(controller->isTimerRunning());
}

TEST_F(IdleTest, ARunHidesAStaleWaitHintUnlessTheUpdateNoticeShows)
{
    controller->SetMainComponent(&spaceView);
    controller->ShowBlurbText("Updating Ideas\nPlease wait...", 2);
    PumpPending();
    ASSERT_TRUE(spaceView.IsBlurbShown());
    controller->timerCallback();
    controller->WaitForIdleProcessing();
    PumpPending();
    EXPECT_FALSE(spaceView.IsBlurbShown());

    // The update notice is a kind-2 hint too, and stays.
    cloud->updateVersion = "2.0";
    controller->ShowUpdateNotice();
    PumpPending();
    ASSERT_TRUE(spaceView.IsBlurbShown());
    controller->timerCallback();
    controller->WaitForIdleProcessing();
    PumpPending();
    EXPECT_TRUE(spaceView.IsBlurbShown());
}

} // namespace
} // namespace nr::test
