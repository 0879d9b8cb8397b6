// The message thread stays responsive while the service is slow: every answer of our sync server is delayed
// by 5 s, and a watchdog records the longest time the message thread goes without turning its loop
// while the controller opens, saves and deletes ideas, signs in, asks for the account form's lists and quits
// during a sync. Also: a sync that fails and raises its box while another idea is opened ends.

#include "CloudTestServer.h"
#include "ControllerTestSupport.h"
#include "MessageThreadWatchdog.h"
#include "RecordingCloud.h"
#include "cloud/CloudSync.h"
#include "interfaces/IDatabaseController.h"
#include "model/IdeaUuid.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iostream>

namespace nr::test
{
namespace
{

constexpr const char* kUser = "fenna";
constexpr const char* kPassword = "fenna-pw-7";
constexpr int kStepTimeoutMs = 60000;
/** A turn of the loop that waited for one answer shows as a gap of at least 5000 ms. What remains is the
    document's own loading, saving and graph wiring on the message thread, which under the sanitizers on a busy
    machine was measured between 70 and 460 ms (up to 870 ms in wall-clock time on two cores other processes
    kept busy, of which the watchdog counts what the thread did not spend waiting for a CPU: up to 430 ms): the
    bound leaves room for that. */
constexpr double kGapLimitMs = 1000.0;

/** Starts the controller up as the program does: its talk with the service runs as a job and the message thread
    never waits for it. True once the start-up finished and kept the session (a key the service refused goes). */
bool StartUp(NRController& controller, int timeoutMs)
{
    return controller.Startup() == kResult_Success && PumpUntil([&] { return controller.IsStarted(); }, timeoutMs) &&
           !Config().GetApiSessionKey().empty();
}

/** Every endpoint of the service answers after delayMs. */
juce::String DelayEverything(int delayMs)
{
    const char* endpoints[] = {"POST Logon",
                               "POST Create-Account",
                               "GET Languages",
                               "GET Countries",
                               "GET Norvane/Status",
                               "GET Norvane/Ideas",
                               "GET Norvane/Idea",
                               "GET Norvane/IdeaId",
                               "POST Norvane/Idea",
                               "POST Norvane/File",
                               "DELETE Norvane/Idea",
                               "DELETE Norvane/Ideas",
                               "GET Installer/Product/Updates",
                               "GET Norvane/FileData"};
    juce::String json = "{\"delayMs\":{";
    bool first = true;
    for (const char* endpoint : endpoints)
    {
        json << (first ? "" : ",") << "\"" << endpoint << "\":" << delayMs;
        first = false;
    }
    return json + "}}";
}

/** A controller with the real cloud client against our server, logged on, a view on the idea space, its
    engine prepared; automatic sync on, the idle timer left to the test. */
class ControllerWithSlowCloud : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        ASSERT_TRUE(server.AddUser(kUser, kPassword));
        setenv("NORVANE_API_URL", server.ApiUrl().toRawUTF8(), 1);
        EXPECT_FALSE(Config().SetIdeasRoot(home.Get().getChildFile("Ideas").getFullPathName().toStdString()));
        juce::File(juce::String(Config().GetIdeasCacheFolder())).deleteRecursively();
        juce::File(juce::String(Config().GetDataFolder(true))).getChildFile("PendingCloudSync.json").deleteFile();
        Config().SetLastSyncTimeMs(0);
        Config().SetViewData({}, 0);
        SetProgramKind(ProgramKind::Standalone);
        Config().SetIdleTimerFrequencyMs(3600000);
        Config().SetCloudSyncMode(0);
        controller = std::make_unique<NRController>(std::make_unique<CloudSync>());
        cloud = dynamic_cast<CloudSync*>(controller->GetCloudSync());
        // Logged on from a worker: the message thread never waits for the service.
        ASSERT_FALSE(
            std::async(std::launch::async, [this] { return cloud->getApiSessionKey(kUser, kPassword); }).get().empty());
        controller->SetMainComponent(&view);
        PrepareEngine(*controller);
        ASSERT_TRUE(StartUp(*controller, kStepTimeoutMs));
        ASSERT_TRUE(Settled());
    }

    void TearDown() override
    {
        EXPECT_EQ(view.CallsOffMessageThread(), 0);
        if (controller != nullptr)
        {
            controller->SetMainComponent(nullptr);
            controller.reset();
        }
        PumpPending();
        unsetenv("NORVANE_API_URL");
    }

    /** Waits, pumping the loop, until no save is being written, no sync and no job of the controller runs and what
        they posted arrived. What arrives can start more (a written save's follow-up starts the idea's upload), so
        it is settled only when a pump of the loop leaves nothing running. */
    bool Settled()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32(kStepTimeoutMs);
        const auto idle = [&]
        { return !cloud->IsIdeaSyncing(juce::Uuid::null()) && controller->GetJobs().Pending() == 0; };
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const int left = int(deadline - juce::Time::getMillisecondCounter());
            // A save's write, and what follows it (a new idea's upload), first.
            if (!controller->WaitForSaves(left) || !PumpUntil(idle, left))
                return false;
            PumpPending();
            PumpPending();
            if (idle() && controller->WaitForSaves(0))
                return true;
        }
        return false;
    }

    /** A new idea, saved and uploaded; the open one afterwards. */
    juce::Uuid NewUploadedIdea()
    {
        EXPECT_EQ(controller->NewIdea(true), kResult_Success);
        juce::Uuid idea;
        EXPECT_EQ(controller->GetIdeaUuid(idea), kResult_Success);
        EXPECT_TRUE(Settled()); // the new idea's upload, started by NewIdea
        EXPECT_FALSE(controller->IsIdeaSyncPending(idea));
        return idea;
    }

    bool HasRow(const juce::Uuid& idea)
    {
        IdeaInfo info;
        return controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(idea), info) == kResult_Success;
    }

    /** Runs step on the message thread with the watchdog reset before it, then pumps until done(); the longest
        gap over both, reported under name. */
    template <typename Step, typename Done> double MeasureGap(const char* name, Step step, Done done)
    {
        watchdog.Reset();
        step();
        EXPECT_TRUE(PumpUntil(done, kStepTimeoutMs)) << name;
        const double gap = watchdog.LongestGapMs();
        std::cout << "[ measured ] longest message-thread gap, " << name << ": " << gap << " ms ("
                  << watchdog.LongestWallGapMs() << " ms with the waits for a CPU)\n";
        return gap;
    }

    CloudTestServer server;
    TempFolder home;
    DeviceSetupKept deviceSetup;  // the controller opens the system's device and saves its set-up
    SettingsOpenForTest settings; // what SetUp sets before the controller starts is kept
    FakeMainView view;
    std::unique_ptr<NRController> controller;
    CloudSync* cloud = nullptr;
    MessageThreadWatchdog watchdog;
};

TEST_F(ControllerWithSlowCloud, OpeningSavingAndDeletingIdeasNeverBlocksTheMessageThread)
{
    const juce::Uuid first = NewUploadedIdea();
    const std::string firstPath = controller->GetDocumentPath();
    const juce::Uuid second = NewUploadedIdea();
    ASSERT_NE(first, second);
    ASSERT_TRUE(server.Control(DelayEverything(5000).toRawUTF8()));

    // Opening asks the service whether the idea changed there: in a job, while the idea is open already.
    bool checked = false;
    EXPECT_LT(MeasureGap(
                  "opening an idea",
                  [&]
                  {
                      ASSERT_EQ(controller->CreateOrLoadModel(firstPath, true, first, true), kResult_Success);
                      EXPECT_TRUE(controller->IsOpenIdea(first));
                  },
                  [&] { return checked = controller->GetJobs().Pending() == 0; }),
              kGapLimitMs);
    EXPECT_TRUE(checked);

    // Saving a modified idea asks the service nothing and waits for no sync.
    controller->MarkModified();
    EXPECT_LT(MeasureGap(
                  "saving an idea", [&] { ASSERT_EQ(controller->SaveModel(), kResult_Success); }, [] { return true; }),
              kGapLimitMs);
    EXPECT_TRUE(controller->IsIdeaSyncPending(first));
    ASSERT_TRUE(Settled());

    // Deleting asks the service in a job; the files and the row go once it answered.
    IdeaInfo info;
    ASSERT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(second), info), kResult_Success);
    const juce::File folder =
        juce::File(juce::String(firstPath)).getParentDirectory().getSiblingFile(juce::String(UuidToHex(second)));
    ASSERT_TRUE(folder.isDirectory());
    EXPECT_LT(MeasureGap(
                  "deleting an idea",
                  [&] { ASSERT_EQ(controller->DeleteIdea(second, false, false, {info}), kResult_Success); },
                  [&] { return !folder.exists() && !HasRow(second); }),
              kGapLimitMs);
}

TEST_F(ControllerWithSlowCloud, SigningInAndTheAccountFormsListsNeverBlockTheMessageThread)
{
    ASSERT_TRUE(server.Control(DelayEverything(5000).toRawUTF8()));
    EXPECT_LT(MeasureGap(
                  "signing in", [&] { ASSERT_EQ(cloud->LogIn(kUser, kPassword, true), kResult_Success); },
                  [&] { return view.CallCount("LoginCompleted") == 1; }),
              kGapLimitMs);
    EXPECT_LT(MeasureGap(
                  "opening the account-creation form",
                  [&] { ASSERT_EQ(cloud->RequestLanguagesAndCountries(), kResult_Success); },
                  [&] { return view.CallCount("SetLanguagesAndCountries") == 1; }),
              kGapLimitMs);
}

TEST_F(ControllerWithSlowCloud, AStartUpAskedForAgainWhileTheFirstTalksToTheServiceReturnsAtOnce)
{
    ASSERT_TRUE(server.Control(DelayEverything(5000).toRawUTF8()));
    SetProgramKind(ProgramKind::Plugin); // no audio device to open: the start-up only talks to the service
    NRController second(std::make_unique<CloudSync>());
    ASSERT_EQ(second.Startup(), kResult_Success); // on a thread of its own, waiting for the slow service
    const double before = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ(second.Startup(), kResult_Success);
    const double took = juce::Time::getMillisecondCounterHiRes() - before;
    std::cout << "[ measured ] a second start-up call took " << took << " ms\n";
    EXPECT_LT(took, kGapLimitMs);
    SetProgramKind(ProgramKind::Standalone);
}

TEST_F(ControllerWithSlowCloud, QuittingDuringASyncEndsPromptlyWithoutBlockingTheMessageThread)
{
    (void)NewUploadedIdea();
    ASSERT_TRUE(server.Control(DelayEverything(5000).toRawUTF8()));
    ASSERT_EQ(cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), kResult_Success);
    ASSERT_TRUE(cloud->IsIdeaSyncing(juce::Uuid::null()));

    // The quit request covers the view with the wait screen; quitting then ends the controller.
    const auto start = juce::Time::getMillisecondCounter();
    const double gap = MeasureGap(
        "quitting during a sync",
        [&]
        {
            controller->RequestQuit();
            EXPECT_EQ(view.CallCount("ShowQuitSyncWait"), 1);
            controller->Shutdown(false);
        },
        [] { return true; });
    const auto quitMs = juce::Time::getMillisecondCounter() - start;
    std::cout << "[ measured ] quit during a sync took " << quitMs << " ms\n";
    EXPECT_LT(gap, kGapLimitMs);
    EXPECT_LT(quitMs, 2000u);
}

/** The sync runs as a job of the controller's one list, which the quit reads: the wait screen's cancel ends it,
    and a quit that waits for a sync (the service silent for 5 s) cancels and joins it within its bound. */
TEST_F(ControllerWithSlowCloud, ASyncIsAJobOfTheControllersListAndAQuitEndsItWithinTheBound)
{
    (void)NewUploadedIdea();
    ASSERT_TRUE(server.Control(DelayEverything(5000).toRawUTF8()));
    auto syncJobs = [&]
    {
        int count = 0;
        for (const auto& job : controller->GetJobs().List())
            count += job.name == CloudSync::kSyncJobName && job.owner == cloud ? 1 : 0;
        return count;
    };

    ASSERT_EQ(cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), kResult_Success);
    EXPECT_EQ(syncJobs(), 1);
    controller->RequestQuit();
    EXPECT_EQ(view.CallCount("ShowQuitSyncWait"), 1);
    const auto cancelled = juce::Time::getMillisecondCounter();
    ASSERT_EQ(cloud->CancelIdeaSync(juce::Uuid::null()), kResult_Success); // the wait screen's cancel button
    ASSERT_TRUE(PumpUntil([&] { return !cloud->IsIdeaSyncing(juce::Uuid::null()); }, kStepTimeoutMs));
    const auto cancelMs = juce::Time::getMillisecondCounter() - cancelled;
    EXPECT_EQ(syncJobs(), 0);

    ASSERT_EQ(cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), kResult_Success);
    ASSERT_EQ(syncJobs(), 1);
    const auto quit = juce::Time::getMillisecondCounter();
    controller->Shutdown(true);
    const auto quitMs = juce::Time::getMillisecondCounter() - quit;
    std::cout << "[ measured ] a sync ended " << cancelMs << " ms after its cancel; a quit waiting for a sync took "
              << quitMs << " ms\n";
    EXPECT_LT(cancelMs, 2000u); // the request in flight is broken, not waited out (the service answers after 5 s)
    EXPECT_LT(quitMs, 2000u);
    EXPECT_EQ(controller->GetJobs().Pending(), 0);
}

/** A failed upload raises its box on the sync thread while the message thread opens another idea, which
    saves the modified one: neither waits for the other. */
TEST_F(ControllerWithSlowCloud, AFailedUploadWhileAnotherIdeaOpensEndsWithItsBoxShown)
{
    const juce::Uuid other = NewUploadedIdea();
    const std::string otherPath = controller->GetDocumentPath();
    const juce::Uuid changed = NewUploadedIdea();
    view.holdAnswers = true; // the box stays open until the test answers it

    ASSERT_TRUE(server.Control(R"({"forceResult":{"POST Norvane/File":1},"delayMs":{"POST Norvane/File":500}})"));
    IdeaInfo info;
    ASSERT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(changed), info), kResult_Success);
    info.color = info.color + 1;
    ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_EQ(cloud->SyncIdeasWithCloud(changed, true, true, 0), kResult_Success);
    controller->MarkModified();

    watchdog.Reset();
    ASSERT_EQ(controller->CreateOrLoadModel(otherPath, true, other, false), kResult_Success);
    EXPECT_LT(watchdog.LongestGapMs(), kGapLimitMs);
    EXPECT_TRUE(controller->IsOpenIdea(other));
    ASSERT_TRUE(Settled());
    const auto boxes = view.Boxes();
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [](const auto& b) { return b.title == "Idea Sync Failed"; }));
    EXPECT_TRUE(view.AnswerBox(0));
    EXPECT_TRUE(controller->IsIdeaSyncPending(changed)); // kept for the next sync
}

} // namespace
} // namespace nr::test
