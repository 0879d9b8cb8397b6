// The panel's jobs run on the controller's job threads (the fake's: a std::thread of BackgroundJobs); these tests
// also run in the ThreadSanitizer pass.
#include "IdeaTestSupport.h"

#include "gui/idea/BounceComponent.h"

namespace
{

using nr::test::IdeaController;
using Rect = juce::Rectangle<int>;

// Holds a panel wired to a fake controller. Tests click its buttons, pump the message loop until
// the job is over, and compare the panel's widgets with the exports and merges the controller
// recorded.
class BounceTest : public ::testing::Test
{
protected:
    BounceTest()
    {
        nr::test::Look();
        panel = std::make_unique<BounceComponent>();
        panel->SetController(&controller);
        panel->setBounds(0, 0, 400, 300);
    }
    // The drag performer is static and outlives the panel. A test may have set one that refers to
    // its own local variables, so it is cleared before the next test runs.
    ~BounceTest() override { BounceComponent::SetDragPerformer(nullptr); }

    /** A click is delivered on a later turn of the message loop. */
    static void Click(juce::Button& button)
    {
        button.triggerClick();
        nr::test::PumpPending();
    }
    bool Idle() { return panel->GetJobState() == BounceComponent::kIdle; }
    // Waits for the idle state and for the worker to end. Tests change the controller's fields
    // after this, which must not overlap with a job thread still reading them.
    bool WaitIdle()
    {
        return nr::test::PumpUntil([this] { return Idle() && !panel->IsWorkerRunning(); }, 5000);
    }

    // Declared before the panel, so it is destroyed after it: the panel takes its listener off the
    // controller while being destroyed.
    IdeaController controller;
    std::unique_ptr<BounceComponent> panel;
};

TEST_F(BounceTest, ExportWritesEveryTrackWithAudioAndOffersTheFilesForDragging)
{
    // An end of 0 means a track has no audio, so only tracks 1 and 3 are to be exported.
    controller.trackEnd = {0, 44100, 0, 88200};
    // Long enough for the checks on the progress bar below to catch the job while it is still
    // running.
    controller.jobMs = 600;
    Click(panel->GetBounceButton());
    EXPECT_EQ(panel->GetJobState(), BounceComponent::kExporting);
    EXPECT_TRUE(panel->GetProgressBar().isVisible());
    EXPECT_EQ(panel->GetProgressBar().getBounds(), panel->GetBounceButton().getBounds());
    EXPECT_FALSE(panel->GetBounceButton().isVisible());
    // The bar follows the job's own progress while it runs.
    ASSERT_NE(panel->GetJob(), nullptr);
    EXPECT_TRUE(nr::test::PumpUntil([this] { return panel->GetProgressBar().GetProgress() > 0.2f; }, 5000));
    EXPECT_TRUE(panel->IsWorkerRunning());

    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(controller.exportedLists, (std::vector<std::vector<int>>{{1, 3}}));
    EXPECT_FALSE(panel->GetProgressBar().isVisible());
    EXPECT_TRUE(panel->GetDragIcon().isVisible());
    EXPECT_TRUE(panel->GetHintLabel().isVisible());
    EXPECT_FALSE(panel->GetBounceButton().isVisible());
    EXPECT_FALSE(panel->IsExportPending());
    const juce::StringArray paths = panel->GetDragIcon().GetDragPaths();
    ASSERT_EQ(paths.size(), 2);
    // File names count tracks from one: indices 1 and 3 become Track 2 and Track 4.
    EXPECT_TRUE(paths[0].endsWith("Idea - Track 2.wav"));
    EXPECT_TRUE(paths[1].endsWith("Idea - Track 4.wav"));

    // Dragging the icon offers exactly those files; an icon without files offers nothing.
    std::vector<juce::StringArray> drags;
    BounceComponent::SetDragPerformer([&](const juce::StringArray& p, juce::Component*) { drags.push_back(p); });
    auto& icon = panel->GetDragIcon();
    const auto at = icon.getLocalBounds().getCentre().toFloat();
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    // The event is built by hand and passed straight to mouseDrag, and the performer set above
    // only records the paths, so no system drag begins.
    const juce::MouseEvent drag(source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &icon,
                                &icon, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
    icon.mouseDrag(drag);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], paths);
    // With the list emptied, the same drag must not reach the performer, so the count stays at
    // one.
    icon.SetFiles({});
    icon.mouseDrag(drag);
    EXPECT_EQ(drags.size(), 1u);

    // A change of the idea brings "Bounce to Files" back.
    for (auto* l : controller.modelListeners)
        l->ModelChanged();
    // Lets whatever the panel posted to the message loop in reply run before its buttons are
    // checked.
    nr::test::PumpPending();
    EXPECT_TRUE(panel->GetBounceButton().isVisible());
    EXPECT_FALSE(panel->GetDragIcon().isVisible());
}

TEST_F(BounceTest, AnIdeaWithoutAudioBouncesTheMixAndAMergeTargetsTheFirstTrack)
{
    Click(panel->GetBounceButton());
    ASSERT_TRUE(WaitIdle());
    // This is one export call with an empty track list, not an absence of calls; the empty list
    // stands for the mix and gives a single file.
    EXPECT_EQ(controller.exportedLists, (std::vector<std::vector<int>>{{}}));
    EXPECT_EQ(panel->GetDragIcon().GetDragPaths().size(), 1);

    // Keeps the merge running while the hidden button is checked right after the click.
    controller.jobMs = 200;
    Click(panel->GetMergeButton());
    EXPECT_FALSE(panel->GetMergeButton().isVisible());
    ASSERT_TRUE(WaitIdle());
    // One merge, with an empty list of tracks and track 0 as its target. The merge button then
    // returns at once, whereas a finished export leaves the drag icon in place of its button.
    EXPECT_EQ(controller.merges, (std::vector<std::pair<std::vector<int>, int>>{{{}, 0}}));
    EXPECT_TRUE(panel->GetMergeButton().isVisible());
    EXPECT_TRUE(controller.boxes.empty());
}

TEST_F(BounceTest, JobClicksAreIgnoredWhileAJobRunsOrWithoutController)
{
    controller.jobMs = 200;
    Click(panel->GetMergeButton());
    // Arrives while the 200 ms merge is still running. It must be dropped and not queued, or an
    // export would show up once the panel is idle.
    Click(panel->GetBounceButton());
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(controller.exportedLists.empty()) << "no export while the merge runs";
    EXPECT_EQ(controller.merges.size(), 1u);

    panel->SetController(nullptr);
    EXPECT_TRUE(controller.modelListeners.empty()) << "the registration leaves with the controller";
    // With no controller there is nothing to run the job, so the click must leave the panel idle
    // and the merge count unchanged.
    Click(panel->GetMergeButton());
    EXPECT_TRUE(Idle());
    EXPECT_EQ(controller.merges.size(), 1u);
}

TEST_F(BounceTest, FailedJobsGiveTheirButtonBackAndLeaveTellingTheUserToTheController)
{
    controller.exportResult = nr::kResult_Error;
    controller.trackEnd = {44100, 0, 0, 0};
    Click(panel->GetBounceButton());
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(panel->GetDragIcon().isVisible()) << "nothing to drag after a failed export";
    EXPECT_TRUE(panel->GetBounceButton().isVisible());
    // A failed export does not count as done: the idea still waits to be bounced, and the button
    // is there for another try.
    EXPECT_TRUE(panel->IsExportPending());

    controller.mergeResult = nr::kResult_Error;
    Click(panel->GetMergeButton());
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(panel->GetMergeButton().isVisible());
    // The controller's export and merge tell the user themselves: a second box from the panel would repeat it.
    EXPECT_TRUE(controller.boxes.empty());
}

TEST_F(BounceTest, AnEditMadeDuringAnExportLeavesTheExportPending)
{
    controller.trackEnd = {44100, 0, 0, 0};
    // Keeps the render open, so the edit below falls between its start and its end.
    controller.jobMs = 300;
    Click(panel->GetBounceButton());
    // Guards the index on the next line and shows that the panel registered exactly once.
    ASSERT_EQ(controller.modelListeners.size(), 1u);
    controller.modelListeners[0]->ModelChanged(); // the user edits the idea while it renders
    ASSERT_TRUE(WaitIdle());
    nr::test::PumpPending();
    // The job itself succeeds, but its files are already out of date, so the panel must neither
    // clear the pending mark nor offer them for dragging.
    EXPECT_TRUE(panel->IsExportPending()) << "the files written miss the edit";
    EXPECT_TRUE(panel->GetBounceButton().isVisible());
    EXPECT_FALSE(panel->GetDragIcon().isVisible());
}

TEST_F(BounceTest, DestroyingThePanelDuringAJobCancelsItsRenderWithoutWaitingForIt)
{
    for (const bool merge : {false, true})
    {
        SCOPED_TRACE(merge ? "merge" : "export");
        // Each pass needs a new panel, since the pass before destroyed its own. The panel being
        // replaced takes its own listener along, or the check for an empty listener list below
        // would fail.
        panel = std::make_unique<BounceComponent>();
        panel->SetController(&controller);
        controller.jobMs = 60000; // far longer than any wait below
        // The counter runs on across both passes, so each pass compares with its value at the
        // start.
        const int stopped = controller.jobsStopped;
        Click(merge ? panel->GetMergeButton() : panel->GetBounceButton());
        ASSERT_TRUE(panel->IsWorkerRunning());
        // The test holds the job itself, because it asks for its state after the panel is gone.
        const auto job = panel->GetJob();
        panel.reset();
        // Checked straight after the reset: destruction only asks the job to stop. The job would
        // last 60 seconds, so finishing within the 5 second wait below can only come from the
        // cancel.
        EXPECT_TRUE(job->IsCancelled());
        EXPECT_TRUE(controller.modelListeners.empty());
        // The render stops at its next block (or never begins); its result then finds no panel.
        EXPECT_TRUE(nr::test::PumpUntil([&] { return job->IsFinished(); }, 5000));
        // At most one more, not exactly one: a job cancelled before its render began has nothing
        // to stop.
        EXPECT_LE(controller.jobsStopped, stopped + 1);
        nr::test::PumpPending();
    }
    // Neither pass may let a render run to completion.
    EXPECT_EQ(controller.jobsFinished, 0);
}

TEST_F(BounceTest, LayoutStacksCancelMergeAndBounceInAColumnOfAtMost450)
{
    // The column is the panel's width less 10 on each side, capped at 450 and centred: 700 gives x
    // = (700 - 450) / 2 = 125. At a height of 200 the bottom margin ends the column at 190, so the
    // bounce button shrinks to 190 - 154 = 36 and the hint is left with height 0. The icon is
    // centred on the bounce button: 154 + 18 - 25 = 147.
    const struct
    {
        int w, h;
        Rect cancel, merge, bounce, icon, hint;
    } cases[] = {
        {400, 300, {10, 10, 44, 44}, {10, 74, 380, 40}, {10, 154, 380, 40}, {175, 149, 50, 50}, {10, 194, 380, 50}},
        {700, 200, {10, 10, 44, 44}, {125, 74, 450, 40}, {125, 154, 450, 36}, {325, 147, 50, 50}, {125, 190, 450, 0}},
    };
    for (const auto& c : cases)
    {
        panel->setSize(c.w, c.h);
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(panel->GetCancelButton().getBounds(), c.cancel) << size;
        EXPECT_EQ(panel->GetMergeButton().getBounds(), c.merge) << size;
        EXPECT_EQ(panel->GetBounceButton().getBounds(), c.bounce) << size;
        EXPECT_EQ(panel->GetDragIcon().getBounds(), c.icon) << size;
        EXPECT_EQ(panel->GetHintLabel().getBounds(), c.hint) << size;
    }
}

} // namespace
