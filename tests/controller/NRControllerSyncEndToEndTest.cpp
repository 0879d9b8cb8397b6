// Two program instances keep one idea in step through our sync server on 127.0.0.1. The first instance is
// this test; the second runs as a child process of the same test program (a fresh HOME: its own settings,
// ideas root, cache and library), started once to edit the idea and once to delete it.

#include "CloudTestServer.h"
#include "ControllerTestSupport.h"
#include "RecordingCloud.h"
#include "cloud/CloudSync.h"
#include "engine/AudioRecorderSource.h"
#include "interfaces/IDatabaseController.h"
#include "model/IdeaUuid.h"

#include <algorithm>
#include <cstdlib>
#include <future>

namespace nr::test
{
namespace
{

constexpr const char* kSyncUser = "erin";
constexpr const char* kSyncPassword = "erin-pw-5";
constexpr const char* kEditedName = "Edited on the other device";
constexpr int kSyncStepTimeoutMs = 60000;

juce::String Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String(value) : juce::String();
}

/** One program instance: a controller with the real cloud client, logged on, a view showing the idea space,
    its engine prepared. The idle timer is not started: the test ticks it. */
/** Starts the controller up as the program does: its talk with the service runs as a job and the message thread
    never waits for it. True once the start-up finished and kept the session (a key the service refused goes). */
bool StartUpWithTheService(NRController& controller, int timeoutMs)
{
    return controller.Startup() == kResult_Success && PumpUntil([&] { return controller.IsStarted(); }, timeoutMs) &&
           !Config().GetApiSessionKey().empty();
}

struct Instance
{
    Instance()
    {
        // Nothing of earlier tests in this process: an ideas root, cache and pending list of its own.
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
        key =
            std::async(std::launch::async, [this] { return cloud->getApiSessionKey(kSyncUser, kSyncPassword); }).get();
        controller->SetMainComponent(&view);
        PrepareEngine(*controller);
    }
    ~Instance()
    {
        // The idle, render and sync threads reached the view only through the message thread.
        EXPECT_EQ(view.CallsOffMessageThread(), 0);
        controller->SetMainComponent(nullptr);
        controller.reset();
        PumpPending();
    }

    /** Waits, pumping the message loop, until no save is being written, no sync runs and the posted results are
        delivered. */
    bool SyncsEnded()
    {
        // A save's write, and what follows it (a new idea's upload), first.
        const bool written = controller->WaitForSaves(kSyncStepTimeoutMs);
        const bool ended =
            written && PumpUntil([&] { return !cloud->IsIdeaSyncing(juce::Uuid::null()); }, kSyncStepTimeoutMs);
        PumpPending();
        PumpPending();
        return ended;
    }

    /** One idle tick, waited for to its end (the render and the sync it started included). */
    bool Tick()
    {
        controller->timerCallback();
        controller->WaitForIdleProcessing();
        PumpPending(); // the run asks the message thread for the preview render
        controller->WaitForPreviewRender();
        return SyncsEnded();
    }

    juce::File Document(const juce::Uuid& idea)
    {
        const auto hex = juce::String(UuidToHex(idea));
        return juce::File(juce::String(Config().GetIdeasRoot())).getChildFile(hex).getChildFile(hex + ".nr");
    }

    std::string RowName(const juce::Uuid& idea)
    {
        IdeaInfo info;
        return controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(idea), info) == kResult_Success ? info.name : "";
    }

    TempFolder home;
    DeviceSetupKept deviceSetup;  // the controller opens the system's device and saves its set-up
    SettingsOpenForTest settings; // what the instance sets before its controller starts is kept
    ViewWithIdeaSpace view;
    std::unique_ptr<NRController> controller;
    CloudSync* cloud = nullptr;
    std::string key;
};

/** Feeds a 440 Hz sine at half scale through host blocks until count samples went in, giving the take's
    writer time to keep up as a real-time host does. */
void RecordSine(NRController& controller, std::int64_t count)
{
    constexpr int kBlock = 512;
    auto* recorder = controller.GetDocument()->GetIdea()->GetRecordingSource();
    ASSERT_NE(recorder, nullptr);
    juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
    for (std::int64_t fed = 0; fed < count; fed += kBlock)
    {
        ASSERT_TRUE(WaitUntil(
            [&] {
                return recorder->GetRecordedSamples() - recorder->GetWrittenSamples() <=
                       AudioRecorderSource::kFifoSamples / 2;
            }));
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample(
                    c, i,
                    float(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * double(fed + i) / 44100.0)));
        output.clear();
        ASSERT_EQ(controller.GetEngine()->ProcessBlock(input, output), kResult_Success);
    }
}

/** Runs the second instance in a child process; true when its test passed. */
bool RunSecondInstance(const char* role, const juce::Uuid& idea)
{
    setenv("NR_E2E_ROLE", role, 1);
    setenv("NR_E2E_IDEA", UuidToHex(idea).c_str(), 1);
    juce::ChildProcess child;
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    if (!child.start(
            juce::StringArray{program.getFullPathName(), "--gtest_filter=ControllerSyncEndToEnd.SecondInstance"},
            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    const auto output = child.readAllProcessOutput();
    const bool finished = child.waitForProcessToFinish(kSyncStepTimeoutMs * 2);
    unsetenv("NR_E2E_ROLE");
    if (const char* log = std::getenv("NR_E2E_CHILD_LOG"))
        juce::File(log).replaceWithText(output);
    if (!finished || child.getExitCode() != 0 || !output.contains("[  PASSED  ] 1 test"))
    {
        ADD_FAILURE() << "second instance (" << role << ") failed:\n" << output.getLastCharacters(6000).toStdString();
        return false;
    }
    return true;
}

TEST(ControllerSyncEndToEnd, AnIdeaRecordedHereIsEditedAndDeletedOnAnotherDeviceAndBothSidesFollow)
{
    CloudTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    ASSERT_TRUE(server.AddUser(kSyncUser, kSyncPassword));
    setenv("NORVANE_API_URL", server.ApiUrl().toRawUTF8(), 1);

    juce::Uuid idea;
    {
        Instance first;
        ASSERT_FALSE(first.key.empty());
        ASSERT_TRUE(StartUpWithTheService(*first.controller, kSyncStepTimeoutMs));
        ASSERT_TRUE(first.SyncsEnded());

        // A new idea with a take; the idle tick saves it, renders its preview and uploads it.
        ASSERT_EQ(first.controller->NewIdea(true), kResult_Success);
        ASSERT_TRUE(first.SyncsEnded());
        ASSERT_EQ(first.controller->SelectTrack(0), kResult_Success);
        ASSERT_EQ(first.controller->StartRecording(0), kResult_Success);
        RecordSine(*first.controller, 66150); // 1.5 s through host blocks
        first.controller->StopRecording(0);
        ASSERT_FALSE(first.controller->IsTrackEmpty(0));
        ASSERT_EQ(first.controller->GetIdeaUuid(idea), kResult_Success);
        ASSERT_TRUE(first.controller->IsModified());
        // Nothing is saved while the transport runs; stopped, the tick saves.
        ASSERT_TRUE(first.Tick());
        EXPECT_TRUE(first.controller->IsModified());
        (void)first.controller->GetEngine()->GetTransport()->Stop();
        ASSERT_TRUE(first.Tick());
        EXPECT_FALSE(first.controller->IsModified());
        const auto document = first.Document(idea);
        EXPECT_TRUE(document.getSiblingFile("Audio")
                        .getChildFile(document.getFileNameWithoutExtension() + ".wav")
                        .existsAsFile());
        EXPECT_FALSE(first.controller->IsIdeaSyncPending(idea));
        EXPECT_TRUE(juce::File(juce::String(Config().GetIdeasCacheFolder()))
                        .getChildFile(juce::String(UuidToHex(idea)) + "_cloud.json")
                        .existsAsFile());

        // The other device downloads it, renames it and syncs it back; this one sees the new name.
        ASSERT_TRUE(RunSecondInstance("edit", idea));
        ASSERT_TRUE(first.Tick());
        ASSERT_TRUE(PumpUntil([&] { return first.RowName(idea) == kEditedName; }, kSyncStepTimeoutMs))
            << first.RowName(idea);

        // The other device deletes it everywhere; the next sync here removes it on this device too.
        ASSERT_TRUE(RunSecondInstance("delete", idea));
        ASSERT_EQ(first.cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), kResult_Success);
        ASSERT_TRUE(first.SyncsEnded());
        EXPECT_TRUE(PumpUntil([&] { return !first.Document(idea).exists(); }, kSyncStepTimeoutMs));
        EXPECT_TRUE(PumpUntil([&] { return first.RowName(idea).empty(); }, kSyncStepTimeoutMs));
    }
    unsetenv("NORVANE_API_URL");
}

/** The second instance; runs only as the child process of the test above. */
TEST(ControllerSyncEndToEnd, SecondInstance)
{
    const auto role = Env("NR_E2E_ROLE");
    if (role.isEmpty())
        GTEST_SKIP() << "runs only as the second instance of the end-to-end test";
    const juce::Uuid idea = UuidFromHex(Env("NR_E2E_IDEA").toStdString());

    Instance second;
    ASSERT_FALSE(second.key.empty());
    // Start-up syncs the whole library: the idea arrives through the download hand-shake.
    ASSERT_TRUE(StartUpWithTheService(*second.controller, kSyncStepTimeoutMs));
    ASSERT_TRUE(second.SyncsEnded());
    ASSERT_TRUE(PumpUntil([&] { return !second.RowName(idea).empty(); }, kSyncStepTimeoutMs));
    // A library sync brings the idea's listing and preview; asking for the idea itself brings its files.
    const auto document = second.Document(idea);
    ASSERT_EQ(second.cloud->SyncIdeasWithCloud(idea, true, true, 0), kResult_Success);
    ASSERT_TRUE(second.SyncsEnded());
    ASSERT_TRUE(PumpUntil([&] { return document.existsAsFile(); }, kSyncStepTimeoutMs));
    const auto& begun = second.view.space.begun;
    EXPECT_NE(std::find(begun.begin(), begun.end(), idea), begun.end()); // kind 0 reached the idea space

    if (role == "edit")
    {
        ASSERT_EQ(second.controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, idea, false),
                  kResult_Success);
        EXPECT_FALSE(second.controller->IsTrackEmpty(0));
        IdeaInfo info;
        ASSERT_EQ(second.controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(idea), info), kResult_Success);
        info.name = kEditedName;
        ASSERT_EQ(second.controller->SetIdeaInfo(info), kResult_Success);
        ASSERT_TRUE(second.Tick()); // saved and uploaded
        EXPECT_FALSE(second.controller->IsIdeaSyncPending(idea));
    }
    else if (role == "delete")
    {
        IdeaInfo info;
        ASSERT_EQ(second.controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(idea), info), kResult_Success);
        ASSERT_EQ(second.controller->DeleteIdea(idea, false, false, {info}), kResult_Success);
        EXPECT_TRUE(PumpUntil([&] { return !document.exists(); }, kSyncStepTimeoutMs)); // once the service answered
    }
}

} // namespace
} // namespace nr::test
