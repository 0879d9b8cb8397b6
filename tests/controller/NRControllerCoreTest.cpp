#include "ControllerTestSupport.h"

namespace nr::test
{
namespace
{

TEST_F(ControllerTest, StartupWithoutCloudRunsInlineOnceWithoutDeviceOrTimer)
{
    EXPECT_FALSE(controller->IsStarted());
    EXPECT_EQ(controller->Startup(), kResult_Success);
    EXPECT_TRUE(controller->IsStarted());
    EXPECT_FALSE(controller->isTimerRunning());
    EXPECT_FALSE(NRController::DeviceOpened());
    EXPECT_EQ(controller->GetCloudSync(), nullptr);

    // Started already: nothing runs again (the stored display mode is not read again).
    controller->SetDisplayMode(2);
    EXPECT_EQ(controller->Startup(), kResult_Success);
    EXPECT_EQ(controller->GetDisplayMode(), 2);
}

TEST_F(ControllerTest, StoredIdeaModeWithoutIdeaStartsOnTheIdeaSpace)
{
    controller->SetDisplayMode(1); // kept while no view is attached
    ASSERT_EQ(controller->StartupController(), kResult_Success);
    EXPECT_EQ(controller->GetDisplayMode(), 0);
}

TEST_F(ControllerTest, StartupCodesOfTheCloudIdeaQuery)
{
    struct Case
    {
        Result code;
        bool ideaOpen;
        int expectedMode;
        bool keyKept;
        int syncs;
    };
    const Case cases[] = {
        {kResult_Success, false, 0, true, 1},       // the whole library syncs
        {kResult_NotFound, false, 0, true, 1},      // 9 counts as 0
        {kResult_Configuration, true, 3, false, 0}, // rejected session: key cleared, account screen
        {kResult_State, false, 3, true, 0},         // no session key and no idea: account screen
        {kResult_State, true, 0, true, 0},          // no session key, idea open: the mode stays
        {kResult_NotReadable, false, 0, true, 0},   // unreachable: the cached list only
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " idea " << c.ideaOpen);
        controller.reset();
        auto cloud = std::make_unique<QueryCloud>();
        cloud->code = c.code;
        auto* client = cloud.get();
        controller = std::make_unique<NRController>(std::move(cloud));
        Config().SetApiSessionKey("stored-key");
        controller->SetDisplayMode(0);
        Config().SetViewData({}, 0);
        if (c.ideaOpen)
        {
            ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
        }

        EXPECT_EQ(controller->StartupController(), c.code == kResult_NotFound ? kResult_Success : c.code);
        EXPECT_EQ(controller->GetDisplayMode(), c.expectedMode);
        EXPECT_EQ(Config().GetApiSessionKey().empty(), !c.keyKept);
        EXPECT_EQ(client->syncs, c.syncs);
        EXPECT_TRUE(controller->IsStarted());
    }
}

TEST_F(ControllerTest, AScreenChosenWhileTheStartupRunsStaysWhenItEnds)
{
    // The start-up asks for the account screen (the session is rejected or missing); a screen the user picked
    // once the view was there wins over it.
    struct Case
    {
        Result code;
        int chosen; // -1: the user picked none
        int expectedMode;
    };
    const Case cases[] = {
        {kResult_Configuration, 0, 0},
        {kResult_State, 2, 2},
        {kResult_State, -1, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " chosen " << c.chosen);
        if (controller != nullptr)
            controller->SetMainComponent(nullptr);
        auto cloud = std::make_unique<QueryCloud>();
        cloud->code = c.code;
        controller = std::make_unique<NRController>(std::move(cloud));
        Config().SetApiSessionKey("stored-key");
        controller->SetDisplayMode(0); // kept: no view yet
        view.displayMode = 0;
        controller->SetMainComponent(&view);
        if (c.chosen >= 0)
            controller->SetDisplayMode(c.chosen);
        (void)controller->StartupController();
        EXPECT_EQ(view.displayMode.load(), c.expectedMode);
        EXPECT_EQ(controller->GetDisplayMode(), c.expectedMode);
        // A rejected session is forgotten whichever screen shows.
        EXPECT_EQ(Config().GetApiSessionKey().empty(), c.code == kResult_Configuration);
    }
}

TEST_F(ControllerTest, ReopeningAnIdeaResumesWhereItWasClosedAndAnotherStartsAtZero)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    const std::string pathA = controller->GetDocumentPath();
    juce::Uuid a;
    ASSERT_EQ(controller->GetIdeaUuid(a), kResult_Success);

    TimeManager()->SetSnapMode(0);
    ASSERT_EQ(Transport()->Seek(Time::Samples(123456), false, true), kResult_Success);
    const std::int64_t closedAt = Position();
    ASSERT_EQ(closedAt, 123456);

    controller->SetModel(nullptr);
    ASSERT_EQ(controller->CreateOrLoadModel(pathA, true, a, false), kResult_Success);
    EXPECT_EQ(Position(), closedAt);

    // Another idea opened directly starts at 0, and so does the first one afterwards.
    ASSERT_EQ(controller->NewIdea(false), kResult_Success);
    EXPECT_EQ(Position(), 0);
    ASSERT_EQ(controller->CreateOrLoadModel(pathA, true, a, false), kResult_Success);
    EXPECT_EQ(Position(), 0);
}

TEST_F(ControllerTest, OpenIdeasAreTrackedPerControllerAndSetModelWithTheOpenDocumentDoesNothing)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(false), kResult_Success);
    juce::Uuid idea;
    ASSERT_EQ(controller->GetIdeaUuid(idea), kResult_Success);
    EXPECT_TRUE(controller->IsIdeaTracked(idea));

    // Another plug-in instance of this process may not open it as well.
    {
        NRController second(0, 0, false);
        EXPECT_EQ(second.CreateOrLoadModel(controller->GetDocumentPath(), true, idea, false), kResult_Duplicate);
        EXPECT_EQ(second.GetDocument(), nullptr);
    }
    // The controller that has it open may load it again, as it must after a download replaced its files.
    ASSERT_EQ(controller->CreateOrLoadModel(controller->GetDocumentPath(), true, idea, false), kResult_Success);
    EXPECT_TRUE(controller->IsIdeaTracked(idea));
    // A second controller of the standalone program opens the same idea and closes it again: the first
    // still has it open, so it stays tracked.
    SetProgramKind(ProgramKind::Standalone);
    {
        NRController second(0, 0, false);
        ASSERT_EQ(second.CreateOrLoadModel(controller->GetDocumentPath(), true, idea, false), kResult_Success);
        EXPECT_TRUE(second.IsIdeaTracked(idea));
        second.SetModel(nullptr);
        EXPECT_TRUE(controller->IsIdeaTracked(idea));
    }
    EXPECT_TRUE(controller->IsIdeaTracked(idea));

    controller->SetModel(nullptr);
    EXPECT_FALSE(controller->IsIdeaTracked(idea));
    controller->SetModel(nullptr); // nothing open: nothing happens
    EXPECT_EQ(controller->GetDocument(), nullptr);
}

TEST_F(ControllerTest, TheAudioPreviewNeverEntersTheOpenIdeasSet)
{
    TempFolder folder;
    const auto audio = WriteSineWav(folder / "take.wav", 0.5);
    ASSERT_EQ(controller->OpenAudioPreview(audio.getFullPathName().toStdString(), "Preview"), kResult_Success);
    juce::Uuid idea;
    ASSERT_EQ(controller->GetIdeaUuid(idea), kResult_Success);
    EXPECT_FALSE(controller->IsIdeaTracked(idea));
}

TEST_F(ControllerTest, AttachingAViewAppliesTheKeptModeAndDetachingTellsItTheIdeaClosed)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    controller->SetViewBounds(1, 2, 300, 400);
    controller->SetDisplayMode(1); // no idea open: the view gets the idea space
    controller->SetMainComponent(&view);
    EXPECT_EQ(view.controller.load(), controller.get());
    EXPECT_EQ(view.displayModes, std::vector<int>{0});
    EXPECT_EQ(controller->GetViewBounds(), view.windowBounds);

    ASSERT_EQ(controller->NewIdea(false), kResult_Success);
    EXPECT_EQ(view.CallCount("ModelLoaded"), 1);
    controller->SetMainComponent(nullptr);
    EXPECT_EQ(view.controller.load(), nullptr);
    EXPECT_EQ(view.CallCount("ModelClosed"), 1);
}

TEST_F(ControllerTest, ExplicitShutdownStoresTheViewDataButTheDestructorDoesNot)
{
    SetProgramKind(ProgramKind::Standalone);
    ASSERT_EQ(controller->Startup(), kResult_Success);
    controller->SetMainComponent(&view);
    view.windowBounds = {5, 6, 700, 800};
    view.displayMode = 2;
    controller->Shutdown(false);
    EXPECT_FALSE(controller->IsStarted());
    EXPECT_EQ(controller->GetEngine(), nullptr);
    EXPECT_EQ(view.controller.load(), nullptr);
    juce::Rectangle<int> stored;
    int mode = -1;
    Config().GetViewData(stored, mode);
    EXPECT_EQ(stored, view.windowBounds);
    EXPECT_EQ(mode, 2);
    controller->Shutdown(false); // a second shutdown does nothing

    controller = std::make_unique<NRController>(0, 0, false);
    ASSERT_EQ(controller->Startup(), kResult_Success);
    controller->SetMainComponent(&view);
    view.windowBounds = {9, 9, 900, 900};
    controller.reset();
    Config().Initialize();
    Config().GetViewData(stored, mode);
    EXPECT_EQ(stored, juce::Rectangle<int>(5, 6, 700, 800));
    Config().Finalize();
}

/** A cloud client that reports a running sync until told otherwise. */
class SyncingCloud : public QueryCloud
{
public:
    bool IsIdeaSyncing(const juce::Uuid&) override { return syncing; }
    bool syncing = true;
};

TEST_F(ControllerTest, QuitDuringASyncCoversTheViewWithTheWaitScreenAndOtherwiseShutsDown)
{
    controller.reset();
    auto cloud = std::make_unique<SyncingCloud>();
    auto* client = cloud.get();
    controller = std::make_unique<NRController>(std::move(cloud));
    ASSERT_EQ(controller->StartupController(), kResult_Success);
    ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
    controller->SetMainComponent(&view);

    controller->RequestQuit();
    EXPECT_EQ(controller->GetDocument(), nullptr); // the idea is saved and closed in any case
    EXPECT_EQ(view.CallCount("ShowQuitSyncWait"), 1);
    EXPECT_TRUE(controller->IsStarted()); // the program keeps running until the sync ends

    client->syncing = false;
    controller->RequestQuit();
    EXPECT_FALSE(controller->IsStarted());
    EXPECT_EQ(controller->GetCloudSync(), nullptr);
}

} // namespace
} // namespace nr::test
