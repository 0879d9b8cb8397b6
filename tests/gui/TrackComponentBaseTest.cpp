/*
 * Checks the behaviour that track views share, using a minimal view with rows 100 pixels high and
 * a controller that records what it is asked to do. Button handlers, drag callbacks and timer
 * callbacks are called directly, and the tests then compare the controller's records, the
 * listener's reports and the view's own state. The controller does not update its selection when a
 * click asks for one, so tests set its selected track by hand before the steps that depend on it.
 * Timed motion is run tick by tick, which makes glides, flings and selection animations exact
 * sequences.
 */
#include "GuiTestSupport.h"
#include "TrackViewTestSupport.h"

#include "foundation/basics/Singleton.h"
#include "foundation/settings/AppConfig.h"

namespace nr::test
{
namespace
{

/** The shared behaviour alone: no geometry; a drag target chosen by the test; a selection animation that
    settles after two ticks. */
class BareTrackView : public TrackComponentBase
{
public:
    // The callback captures this and reads transportPosition at the time of the call. That member
    // is initialised only after the base class constructor has finished, so the callback gives a
    // meaningful value only from then on.
    BareTrackView() : TrackComponentBase([this] { return transportPosition; }, FixtureWaveform()) {}

    void PaintTracks(juce::Graphics&) override {}
    void LayoutTracks() override { ++layouts; }
    void PointerDown(int, juce::Point<float>) override {}
    void PointerDrag(int, juce::Point<float>) override {}
    void PointerUp(int) override {}
    void WheelMoved(float) override {}
    // Records the request and restarts the tick count, so a later animation again takes two full
    // ticks.
    void StartSelectionAnimation(int track, int previousTrack) override
    {
        animations.push_back({track, previousTrack});
        steps = 0;
    }
    // The first tick only counts. The second clears the running flag and stops the timer before it
    // notifies, so a listener that asks during the notification already finds the animation
    // finished.
    void StepSelectionAnimation() override
    {
        if (++steps < 2)
            return;
        selectionAnimationRunning = false;
        stopTimer(kSelectionTimer);
        NotifyTrackAnimationFinished();
    }
    // Rows are 100 pixels high: y = 150 gives track 1. The negative case needs its own test
    // because integer division would turn y = -1 into 0, the first track.
    int TrackAtPoint(int, int y) override { return y < 0 ? -1 : y / 100; }
    // Gives a fling its starting speed without a pointer drag.
    void SetKineticVelocity(int v) { kineticVelocity = v; }

    int transportPosition = 0;
    int layouts = 0;
    int steps = 0;
    std::vector<std::pair<int, int>> animations;
};

class TrackViewBaseTest : public ::testing::Test
{
protected:
    TrackViewBaseTest()
    {
        Look();
        for (int i = 0; i < 4; ++i)
            view.AddTrack();
        view.SetController(&controller);
        view.addListener(&listener);
    }

    // Declared before the view and therefore destroyed after it: the view's destructor still
    // removes its controls from the parameters that this controller holds.
    TrackViewController controller;
    BareTrackView view;
    TrackViewListener listener;
};

TEST_F(TrackViewBaseTest, RowsStopAtFourAndCarryTheirWidgets)
{
    // The constructor has already added four rows, so this fifth request must change nothing, and
    // index 4 must give a null handle.
    view.AddTrack();
    ASSERT_EQ(view.GetTrackCount(), 4u);
    EXPECT_EQ(view.GetTrackHandle(4), nullptr);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.GetTrackHandle(i)->getName(), "Track Handle");
        EXPECT_TRUE(view.GetTrackHandle(i)->isVisible());
        auto* volume = view.GetVolumeKnob(i);
        EXPECT_EQ(volume->getName(), "Volume");
        EXPECT_EQ(volume->getComponentID(), "unipolar");
        EXPECT_EQ(view.GetPanKnob(i)->getComponentID(), "bipolar");
        EXPECT_EQ(volume->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        // JUCE measures rotary angles clockwise from the top. The sweep from 1.28 pi to 2.72 pi
        // reaches 0.72 pi to either side of 2 pi, so the middle value points straight up and the
        // gap lies at the bottom.
        EXPECT_NEAR(volume->getRotaryParameters().startAngleRadians, 1.28 * juce::MathConstants<double>::pi, 1e-6);
        EXPECT_NEAR(volume->getRotaryParameters().endAngleRadians, 2.72 * juce::MathConstants<double>::pi, 1e-6);
        EXPECT_TRUE(volume->getRotaryParameters().stopAtEnd);
        EXPECT_FALSE(volume->isVisible());
        EXPECT_EQ(view.GetMuteButton(i)->getName(), "Mute");
        EXPECT_TRUE(view.GetMuteButton(i)->getClickingTogglesState());
    }
    EXPECT_EQ(view.GetOptionsButton().getName(), "OptionsButton");
    EXPECT_FALSE(view.GetOptionsButton().isVisible());
    EXPECT_FALSE(view.GetOptionsButton().isEnabled());
    EXPECT_EQ(view.GetDeleteButton().getName(), "Delete");
    EXPECT_EQ(view.GetLoopToggleButton().getName(), "Toggle Looping");
    EXPECT_EQ(view.GetLoopStartButton().getName(), "FlyoutChild");
}

TEST_F(TrackViewBaseTest, ControlsBindToTheTrackParametersAndUnbindOnClearAndDestruction)
{
    controller.selected = 1;
    view.RefreshTrackControls();
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        // Parameter indexes within a track are 0 for volume, 1 for pan and 2 for mute.
        EXPECT_EQ(view.GetVolumeKnob(i)->GetParameter(), &controller.Parameter(i, 0));
        EXPECT_EQ(view.GetPanKnob(i)->GetParameter(), &controller.Parameter(i, 1));
        EXPECT_EQ(view.GetMuteButton(i)->GetParameter(), &controller.Parameter(i, 2));
        // Exactly one listener means the button is registered once; a second registration would
        // survive a single removal.
        EXPECT_EQ(controller.Parameter(i, 2).listeners.size(), 1u);
    }
    EXPECT_TRUE(view.GetOptionsButton().isVisible());
    EXPECT_TRUE(view.GetOptionsButton().isEnabled());

    // A track whose parameters can no longer be had must not stay bound to the old ones.
    controller.failingTracks = {2};
    view.RefreshTrackControls();
    EXPECT_EQ(view.GetVolumeKnob(2)->GetParameter(), nullptr);
    EXPECT_EQ(view.GetMuteButton(2)->GetParameter(), nullptr);
    EXPECT_TRUE(controller.Parameter(2, 0).listeners.empty());
    // The failure on track 2 must not end the refresh early: the track after it is still bound.
    EXPECT_EQ(view.GetVolumeKnob(3)->GetParameter(), &controller.Parameter(3, 0));

    view.ClearTrackControls();
    for (int i = 0; i < 4; ++i)
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE(controller.Parameter(i, p).listeners.empty()) << i << "/" << p;
    EXPECT_FALSE(view.GetOptionsButton().isVisible());

    {
        // The first view was cleared above, so the single listener counted inside this block
        // belongs to the second view. Leaving the block destroys that view without an explicit
        // clear, and the destructor alone has to unbind it.
        BareTrackView other;
        other.AddTrack();
        other.SetController(&controller);
        other.RefreshTrackControls();
        ASSERT_EQ(controller.Parameter(0, 1).listeners.size(), 1u);
    }
    EXPECT_TRUE(controller.Parameter(0, 1).listeners.empty());

    view.RefreshTrackControls();
    // Detaching the controller must release the parameters bound just before, and a refresh
    // without a controller must neither fail nor bind them again.
    view.SetController(nullptr);
    view.RefreshTrackControls();
    EXPECT_TRUE(controller.Parameter(0, 0).listeners.empty());
}

TEST_F(TrackViewBaseTest, RecordingNeedsASelectionAndEndsWithPlayback)
{
    // With no track selected the request is ignored, since a recording needs a track to go to.
    view.SetRecording(true);
    EXPECT_FALSE(view.IsRecording());
    controller.selected = 0;
    view.SetRecording(true);
    EXPECT_TRUE(view.IsRecording());

    view.TogglePlayback(true);
    EXPECT_TRUE(view.isTimerRunning(TrackComponentBase::kFollowTimer));
    EXPECT_EQ(view.getTimerInterval(TrackComponentBase::kFollowTimer), 30);
    view.TogglePlayback(false);
    EXPECT_FALSE(view.IsRecording());
    EXPECT_FALSE(view.isTimerRunning(TrackComponentBase::kFollowTimer));

    auto* config = &Config();
    config->Initialize();
    // The follow timer's interval is chosen when playback starts, so the setting has to change
    // before the toggle. Low frame rate stretches it from 30 to 300 ms.
    config->SetEnableLowFramerate(true);
    view.TogglePlayback(true);
    EXPECT_EQ(view.getTimerInterval(TrackComponentBase::kFollowTimer), 300);
    // The configuration is shared beyond this fixture, so the setting is put back before it is
    // finalized.
    config->SetEnableLowFramerate(false);
    config->Finalize();
    view.TogglePlayback(false);
}

TEST_F(TrackViewBaseTest, FollowingTakesTheTransportPositionOnlyWithAnEngine)
{
    view.transportPosition = 321;
    view.timerCallback(TrackComponentBase::kFollowTimer);
    EXPECT_EQ(view.GetPosition(), 321);

    view.transportPosition = 500;
    // Without an engine the tick must keep the old position, 321, and not take over the 500 that
    // the callback now offers.
    controller.withEngine = false;
    view.timerCallback(TrackComponentBase::kFollowTimer);
    EXPECT_EQ(view.GetPosition(), 321);
}

TEST_F(TrackViewBaseTest, AnimatedPositionJumpsOrGlidesOntoTheTarget)
{
    struct Case
    {
        int from;
        int to;
        // Positions after each glide tick (the tick that comes within one step lands on the target);
        // empty: the jump is immediate.
        std::vector<int> steps;
    };
    // A distance of 44 still jumps and 45 is the first to glide. The steps match a fifteenth of
    // the distance, truncated: 45 gives 3 and 100 gives 6. From 90 the next step would reach 96,
    // less than one step short of 100, so that tick lands on 100 and the remainder of the division
    // is not lost. The last case mirrors this downwards, from 10 straight to 0.
    const Case cases[] = {
        {0, 44, {}},
        {100, 56, {}},
        {0, 45, {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45}},
        {0, 100, {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78, 84, 90, 100}},
        {100, 0, {94, 88, 82, 76, 70, 64, 58, 52, 46, 40, 34, 28, 22, 16, 10, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        // The unanimated call places the view at the start value at once, so the glide that
        // follows is measured from a known position.
        view.SetPosition(c.from, false);
        view.SetPosition(c.to, true);
        if (c.steps.empty())
        {
            EXPECT_EQ(view.GetPosition(), c.to);
            EXPECT_FALSE(view.isTimerRunning(TrackComponentBase::kGlideTimer));
            continue;
        }
        // Starting a glide does not move the view; the first step comes with the first tick.
        EXPECT_EQ(view.GetPosition(), c.from);
        EXPECT_EQ(view.getTimerInterval(TrackComponentBase::kGlideTimer), 30);
        EXPECT_EQ(RunTimer(view, TrackComponentBase::kGlideTimer), c.steps);
    }
}

TEST_F(TrackViewBaseTest, FlingDecaysAndReportsOnceWhereItStops)
{
    view.SetPosition(1000, false);
    view.SetKineticVelocity(20);
    view.startTimer(TrackComponentBase::kKineticTimer, 30);
    // 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1: each tick keeps 95 %, truncated.
    const auto positions = RunTimer(view, TrackComponentBase::kKineticTimer);
    ASSERT_EQ(positions.size(), 20u);
    EXPECT_EQ(positions.front(), 980);
    // A positive velocity lowers the position. The speeds 20 down to 1 add up to 210, so the fling
    // ends at 790. Truncation is what ends it: 95 % of 1 becomes 0. The listener hears only of the
    // final position, not of the twenty on the way.
    EXPECT_EQ(positions.back(), 1000 - 210);
    EXPECT_EQ(listener.positions, std::vector<int>{790});

    listener.positions.clear();
    view.SetPosition(30, false);
    view.SetKineticVelocity(25);
    view.startTimer(TrackComponentBase::kKineticTimer, 30);
    // The first tick goes from 30 to 5 and the speed falls from 25 to 23. The second would reach
    // -18, so the position is held at 0 and the fling ends there, although speed is left, with a
    // single report.
    EXPECT_EQ(RunTimer(view, TrackComponentBase::kKineticTimer), (std::vector<int>{5, 0}));
    EXPECT_EQ(listener.positions, std::vector<int>{0});
}

TEST_F(TrackViewBaseTest, HandleClicksSelectOrDeselectUnlessRecordingOrAnimating)
{
    view.buttonClicked(view.GetTrackHandle(2));
    // The click above only recorded the request. Setting the selection here makes the next click
    // on the same handle a deselection, recorded as -1.
    controller.selected = 2;
    view.buttonClicked(view.GetTrackHandle(2));
    view.buttonClicked(view.GetTrackHandle(0));
    EXPECT_EQ(controller.selections, (std::vector<int>{2, -1, 0}));

    controller.selections.clear();
    // Track 2 is still selected, so recording really starts, and the clicks below are ignored for
    // that reason and not for want of a selection.
    view.SetRecording(true);
    view.buttonClicked(view.GetTrackHandle(1));
    view.buttonClicked(&view.GetDeleteButton());
    view.buttonClicked(&view.GetLoopToggleButton());
    EXPECT_TRUE(controller.selections.empty());
    EXPECT_TRUE(controller.boxes.empty());
    EXPECT_TRUE(controller.toggledLoops.empty());

    // Stopping playback ends the recording. Otherwise the last click would be ignored because of
    // the recording and would say nothing about the animation.
    view.TogglePlayback(false);
    view.SetSelectedTrack(1, 2, true);
    ASSERT_TRUE(view.IsSelectionAnimationRunning());
    view.buttonClicked(view.GetTrackHandle(1));
    EXPECT_TRUE(controller.selections.empty());
}

TEST_F(TrackViewBaseTest, DestructiveEditsAskFirstAndActOnlyOnYes)
{
    struct Case
    {
        juce::Button* button;
        const char* text;
        const char* edit;
    };
    const Case cases[] = {
        {&view.GetDeleteButton(), "Are you sure you want to delete this track?", "ClearTrack"},
        {&view.GetTrimStartButton(), "Are you sure you want to trim the start of this track?", "TrimTrackStart"},
        {&view.GetTrimEndButton(), "Are you sure you want to trim the end of this track?", "TrimTrackEnd"},
    };
    controller.selected = 3;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.edit);
        controller.boxes.clear();
        controller.edits.clear();
        view.buttonClicked(c.button);
        ASSERT_EQ(controller.boxes.size(), 1u);
        const auto& box = controller.boxes[0];
        EXPECT_EQ(box.kind, 2);
        EXPECT_EQ(box.icon, 1);
        EXPECT_EQ(box.title, "Confirm Edit");
        EXPECT_EQ(box.text, c.text);
        // Showing the question must not edit anything yet. Answer 0 leaves the track alone, and
        // only answer 1 performs the edit, on the selected track 3.
        EXPECT_TRUE(controller.edits.empty());
        box.callback(0);
        EXPECT_TRUE(controller.edits.empty());
        box.callback(1);
        EXPECT_EQ(controller.edits, (std::vector<std::pair<std::string, int>>{{c.edit, 3}}));
    }

    // An answer that arrives after the view is gone changes nothing and does not crash.
    controller.edits.clear();
    auto gone = std::make_unique<BareTrackView>();
    gone->SetController(&controller);
    gone->buttonClicked(&gone->GetDeleteButton());
    // The callback is copied out so that it can be called after the view it came from is
    // destroyed. Track 3 is still selected and the controller still exists, so the missing edit
    // can only be due to the view being gone.
    auto late = controller.boxes.back().callback;
    gone.reset();
    late(1);
    EXPECT_TRUE(controller.edits.empty());
}

TEST_F(TrackViewBaseTest, LoopButtonsActAtTheSnappedPlayPosition)
{
    controller.selected = 1;
    // Positions snap down to whole multiples of 44100 here: 133534 becomes 132300, and 308799
    // becomes 308700. Toggling the loop needs no position, which is why three clicks give only two
    // snaps.
    controller.SetPlayPosition(44100 * 3 + 1234);
    view.buttonClicked(&view.GetLoopStartButton());
    controller.SetPlayPosition(44100 * 7 + 99);
    view.buttonClicked(&view.GetLoopEndButton());
    view.buttonClicked(&view.GetLoopToggleButton());
    EXPECT_EQ(controller.loopPoints,
              (std::vector<TrackViewController::LoopPoint>{{"start", 1, 44100 * 3}, {"end", 1, 44100 * 7}}));
    EXPECT_EQ(controller.toggledLoops, std::vector<int>{1});
    EXPECT_EQ(controller.CallCount("SnapTime"), 2);
}

TEST_F(TrackViewBaseTest, DropsGoToTheHoveredTrackAndOnwards)
{
    // A real folder: one dropped item is a folder whose name ends like an audio file's.
    const juce::File dropFolder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("drop", "");
    ASSERT_TRUE(dropFolder.getChildFile("folder.wav").createDirectory());
    const juce::String folder = dropFolder.getFullPathName() + "/";
    // Only the folder is created on disk. Whether a file is missing is answered by the controller
    // through this list, so the other names need no real files.
    controller.missingFiles = {(folder + "gone.wav").toStdString()};
    struct Case
    {
        const char* name;
        int hover;
        bool alt;
        std::vector<const char*> files;
        std::vector<TrackViewController::Import> expected;
        std::vector<const char*> named; // every item not imported, named in one message
    };
    const std::int64_t t = 44100 * 2 + 500;
    const auto at = [&](const char* file) { return (folder + file).toStdString(); };
    // Each item uses up a track even when it is refused: with track 1 hovered, "notes.txt" takes
    // track 1 and "b.wav" goes to track 2. Tracks count from 0 in the code but from 1 in messages,
    // so index 3 is "track 4". With alt the track stays the same and the time advances instead,
    // from 88700 to 132800 for the second file. Imports start at the play position itself, without
    // snapping.
    const Case cases[] = {
        {"each further file on the next track",
         1,
         false,
         {"a.wav", "b.flac", "c.MP3"},
         {{1, at("a.wav"), true, t}, {2, at("b.flac"), true, t}, {3, at("c.MP3"), true, t}},
         {}},
        {"files past the last track are named",
         3,
         false,
         {"a.wav", "b.wav", "notes.txt", "c.wav"},
         {{3, at("a.wav"), true, t}},
         {"b.wav", "notes.txt", "c.wav", "no track after track 4"}},
        {"with alt the files are appended on the hovered track",
         0,
         true,
         {"a.wav", "b.ogg"},
         {{0, at("a.wav"), true, t}, {0, at("b.ogg"), true, t + 44100}},
         {}},
        {"a file that is not audio is refused and still counts",
         1,
         false,
         {"notes.txt", "b.wav"},
         {{2, at("b.wav"), true, t}},
         {"notes.txt", "WAV", "AIFF", "FLAC", "Ogg", "MP3"}},
        {"a folder named like audio and a file gone are named and still count",
         0,
         false,
         {"folder.wav", "gone.wav", "c.wav"},
         {{2, at("c.wav"), true, t}},
         {"folder.wav", "a folder", "gone.wav", "not be found"}},
        {"no hovered track", -1, false, {"a.wav"}, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        controller.imports.clear();
        controller.boxes.clear();
        // The recorded track ends are reset as well, because imports from an earlier case would
        // otherwise shift where appended files start.
        controller.trackEnd = {};
        controller.SetPlayPosition(t);
        juce::StringArray files;
        for (const auto* f : c.files)
            files.add(folder + f);
        // The pointer is placed in the middle of the row, so track 1 is hovered at y = 150; y = -1
        // lies on no track.
        view.fileDragMove(files, 10, c.hover < 0 ? -1 : c.hover * 100 + 50);
        EXPECT_EQ(view.GetHoverTrack(), c.hover);
        view.DropFiles(files, c.alt);
        // The hover mark must go after every drop, including one that imports nothing.
        EXPECT_EQ(view.GetHoverTrack(), -1);
        EXPECT_EQ(controller.imports, c.expected);
        ASSERT_EQ(controller.boxes.size(), c.named.empty() ? 0u : 1u);
        for (const char* word : c.named)
            EXPECT_NE(controller.boxes[0].text.find(word), std::string::npos)
                << word << " in " << controller.boxes[0].text;
    }

    // One audio file among the dragged items is enough, and the extension is matched regardless of
    // case. Files that do not fit are dealt with at the drop, not here.
    EXPECT_TRUE(view.isInterestedInFileDrag({"/x/notes.txt", "/x/TAKE.WAV"}));
    EXPECT_TRUE(view.isInterestedInFileDrag({"/x/notes.txt", "/x/song.aiff", "/x/take.oga"}));
    EXPECT_FALSE(view.isInterestedInFileDrag({"/x/notes.txt", "/x/song.mid"}));

    view.fileDragMove({"/x/a.wav"}, 10, 150);
    view.fileDragExit({"/x/a.wav"});
    EXPECT_EQ(view.GetHoverTrack(), -1);

    controller.imports.clear();
    view.fileDragMove({"/x/a.wav"}, 10, 150);
    // Without a controller the drop has nowhere to go, but it must still clear the hover mark set
    // by the move above.
    view.SetController(nullptr);
    view.DropFiles({"/x/a.wav"}, false);
    EXPECT_TRUE(controller.imports.empty());
    EXPECT_EQ(view.GetHoverTrack(), -1);
    (void)dropFolder.deleteRecursively();
}

TEST_F(TrackViewBaseTest, SelectionShowsTheOptionsAndAnimatesOnce)
{
    controller.looping[2] = true;
    // An unanimated selection updates the buttons at once, including the loop button, which takes
    // its state from the controller, and starts no animation.
    view.SetSelectedTrack(2, -1, false);
    EXPECT_TRUE(view.GetOptionsButton().isVisible());
    EXPECT_TRUE(view.GetOptionsButton().isEnabled());
    EXPECT_TRUE(view.GetLoopToggleButton().getToggleState());
    EXPECT_TRUE(view.animations.empty());

    view.SetSelectedTrack(-1, 2, false);
    EXPECT_FALSE(view.GetOptionsButton().isVisible());
    EXPECT_FALSE(view.GetOptionsButton().isEnabled());

    view.SetSelectedTrack(1, -1, true);
    EXPECT_EQ(view.animations, (std::vector<std::pair<int, int>>{{1, -1}}));
    EXPECT_TRUE(view.IsSelectionAnimationRunning());
    EXPECT_EQ(view.getTimerInterval(TrackComponentBase::kSelectionTimer), 30);
    view.SetSelectedTrack(3, 1, true); // ignored while the animation runs
    EXPECT_EQ(view.animations.size(), 1u);
    // Two ticks finish the animation. The single report also shows that the ignored selection of
    // track 3 was not queued to run afterwards.
    RunTimer(view, TrackComponentBase::kSelectionTimer);
    EXPECT_FALSE(view.IsSelectionAnimationRunning());
    EXPECT_EQ(listener.animationsFinished, 1);

    // No animation is running any more, so this request is refused for its index alone.
    view.SetSelectedTrack(7, 1, true); // past the rows
    EXPECT_EQ(view.animations.size(), 1u);

    controller.selected = 3;
    // The replay takes the track from the controller, not from the view's last animation, and
    // passes -1 as the previous track, as if nothing had been selected before.
    view.ReplaySelectionAnimation();
    EXPECT_EQ(view.animations.back(), (std::pair<int, int>{3, -1}));
    EXPECT_TRUE(view.IsSelectionAnimationRunning());
}

} // namespace
} // namespace nr::test
