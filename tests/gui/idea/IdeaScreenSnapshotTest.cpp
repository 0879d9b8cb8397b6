/*
 * Compares the complete idea screen with named snapshots: both track layouts, then each panel over
 * the strip. The constructor sets track lengths and presets before attaching the controller, Open
 * lays the screen out and places the play head, and Select and Click act on it from there. Each of
 * these helpers ends in Settle, so that no picture catches a fade or selection animation half way.
 */
#include "IdeaTestSupport.h"

#include "gui/idea/IdeaComponent.h"
#include "gui/idea/MasterFxComponent.h"
#include "gui/idea/MetronomeComponent.h"
#include "gui/idea/NRViewportComponent.h"
#include "gui/idea/TrackFxComponent.h"
#include "gui/tracks/TrackComponentBase.h"

namespace
{

using nr::test::IdeaController;

/** The idea screen over a four-track idea whose tracks hold audio of different lengths, with each panel
    opened by its top-bar button as a user would. */
class IdeaScreenSnapshotTest : public ::testing::Test
{
protected:
    IdeaScreenSnapshotTest()
    {
        for (auto* button : {&fx, &mixer, &metronome, &bounce})
            button->setClickingTogglesState(true);
        controller.trackEnd = {441000, 300000, 600000, 200000};
        controller.masterPreset = {{4, "Scooped"}, {1, "Plate"}, {5, "Soft"}};
        // Keys are track, then kind. All four belong to track 1, the one selected for the track
        // effects picture.
        controller.trackPreset = {{{1, 3}, "Normalizer"}, {{1, 2}, "Overdrive"}, {{1, 1}, "Room"}, {{1, 4}, "Off"}};
        screen.SetTopBarButtons(&fx, &mixer, &metronome, &bounce);
        screen.SetController(&controller);
    }
    // Detaches the screen while the controller and the buttons still exist.
    ~IdeaScreenSnapshotTest() override { screen.SetController(nullptr); }

    void Open(int w, int h, bool wide)
    {
        screen.SetWideLayout(wide);
        screen.setBounds(0, 0, w, h);
        screen.RefreshIdea();
        // 220500 samples are half of the first track's 441000. Seek moves the transport; the
        // SetPosition call after it moves the play head on the view.
        controller.engine.GetTransport()->Seek(nr::Time::Samples(std::int64_t{220500}), false, false);
        screen.SetPosition(220500, false);
        Settle();
    }
    void Select(int track)
    {
        controller.selected = track;
        screen.SelectTrack(track, -1);
        Settle();
    }
    void Click(juce::Button& button)
    {
        button.triggerClick();
        nr::test::PumpPending();
        Settle();
    }
    /** Lets the fades and the views' selection animation end. */
    void Settle()
    {
        auto& animator = juce::Desktop::getInstance().getAnimator();
        // Fades run in JUCE's shared animator and the selection in the view itself, so both must
        // be idle. Without a view only the fades count.
        EXPECT_TRUE(nr::test::PumpUntil(
            [&]
            {
                auto* view = screen.GetTrackView();
                return !animator.isAnimating() && (view == nullptr || !view->IsSelectionAnimationRunning());
            }));
    }

    // The look is the default before any member is made: some controls take their colours when they are made.
    const bool lookSet = (nr::test::Look(), true);
    juce::DrawableButton fx{"FX", juce::DrawableButton::ImageOnButtonBackground};
    juce::DrawableButton mixer{"Mixer", juce::DrawableButton::ImageOnButtonBackground};
    juce::DrawableButton metronome{"MetronomeButton", juce::DrawableButton::ImageOnButtonBackground};
    juce::DrawableButton bounce{"Bounce", juce::DrawableButton::ImageOnButtonBackground};
    IdeaController controller;
    IdeaComponent screen;
};

TEST_F(IdeaScreenSnapshotTest, FourTracksOnTheStripAndTheWheel)
{
    Open(800, 360, true);
    Select(2);
    nr::test::CheckSnapshot(screen, "idea_screen_strip");
    Open(400, 400, false);
    // The layout change made a new view, so the track is selected again.
    Select(2);
    nr::test::CheckSnapshot(screen, "idea_screen_wheel");
}

TEST_F(IdeaScreenSnapshotTest, EachPanelOpenOverTheStrip)
{
    Open(800, 360, true);
    Click(fx);
    ASSERT_EQ(screen.GetFxViewport().GetChild(), &screen.GetMasterFx());
    nr::test::CheckSnapshot(screen, "idea_screen_master_fx");
    // Closes the master panel, so track 1 is selected over a bare strip.
    Click(fx);

    Select(1);
    Click(fx);
    ASSERT_EQ(screen.GetFxViewport().GetChild(), &screen.GetTrackFx());
    nr::test::CheckSnapshot(screen, "idea_screen_track_fx");

    // Clicked with the track panel still open: the metronome has to replace it in the same frame.
    Click(metronome);
    ASSERT_EQ(screen.GetFxViewport().GetChild(), &screen.GetMetronome());
    nr::test::CheckSnapshot(screen, "idea_screen_metronome");

    Click(bounce);
    ASSERT_TRUE(screen.GetBouncePanel().isVisible());
    nr::test::CheckSnapshot(screen, "idea_screen_bounce");
}

} // namespace
