/*
 * Drives the master, track and metronome effect panels against a test controller that records
 * preset calls, parameter writes and listeners. The fixture gives the master and track panels the
 * same controller and shows them through one shared viewport frame. A test refreshes a panel
 * first, which binds its controls, and then shows it, because Cancel writes back what the panel
 * held when it became visible. Edits and clicks go through the real controls, and the checks read
 * what reached the controller. The two layout tests only set sizes and compare bounds.
 */
#include "IdeaTestSupport.h"

#include "gui/idea/MasterFxComponent.h"
#include "gui/idea/MetronomeComponent.h"
#include "gui/idea/NRViewportComponent.h"
#include "gui/idea/TrackFxComponent.h"

namespace
{

using nr::test::IdeaController;
using PresetCall = IdeaController::PresetCall;
using Rect = juce::Rectangle<int>;

class EffectPanelsTest : public ::testing::Test
{
protected:
    EffectPanelsTest()
    {
        nr::test::Look();
        master.SetController(&controller);
        track.SetController(&controller);
    }

    /** Shows a panel as the idea screen does (it becomes visible: the snapshot is taken). */
    void Show(nr::ViewportChild& panel)
    {
        // Needed on each showing, since closing a panel hides the frame along with it.
        frame.setVisible(true);
        frame.SetChild(&panel);
    }

    // Declared before the panels so that it is destroyed after them: their controls can still
    // unregister from its parameters.
    IdeaController controller;
    nr::NRViewportComponent frame;
    MasterFxComponent master;
    TrackFxComponent track;
};

TEST_F(EffectPanelsTest, MasterRefreshBindsAndSelectsTheCurrentPresetsWithoutWriting)
{
    // Kind 5 is the limiter; its name request fails while the other lists still fill.
    controller.failingKinds = {5};
    master.Refresh();
    // Delivers queued messages first, so a preset write caused by a late list change would show up
    // in presetCalls.
    nr::test::PumpPending();
    auto& reverb = master.GetReverbList();
    ASSERT_EQ(reverb.getNumItems(), 4);
    // Ids start at 1 because a JUCE combo box uses id 0 for "nothing selected".
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reverb.getItemId(i), i + 1);
    EXPECT_EQ(reverb.getSelectedId(), 2) << "the current preset is Hall";
    EXPECT_TRUE(reverb.isEnabled());
    EXPECT_EQ(master.GetLimiterList().getNumItems(), 0) << "a failing name request leaves the list empty";
    EXPECT_FALSE(master.GetLimiterList().isEnabled());
    EXPECT_TRUE(controller.presetCalls.empty()) << "a refresh never writes a preset";
    // Compares addresses: the slider must hold the controller's own parameter, not merely show an
    // equal value.
    EXPECT_EQ(master.GetVolumeSlider().GetParameter(), &controller.Master({0, 6, 0}));
    EXPECT_DOUBLE_EQ(master.GetVolumeSlider().getValue(), 0.75);
    EXPECT_EQ(master.GetStrengthKnob().GetParameter(), &controller.Master({5, 20, 0}));
    EXPECT_TRUE(controller.Master({0, 6, 0}).writes.empty());
}

TEST_F(EffectPanelsTest, MasterCancelPutsBackPresetsAndValuesAndSaveKeepsThem)
{
    // Binding comes before showing, so the snapshot holds Hall and 0.75, the two values Cancel has
    // to bring back.
    master.Refresh();
    Show(master);
    master.GetReverbList().setSelectedId(3, juce::sendNotificationSync);
    master.GetVolumeSlider().setValue(0.25, juce::sendNotificationSync);
    // A call reads track, kind, preset name: -1 stands for the master and 1 for the reverb.
    EXPECT_EQ(controller.presetCalls, (std::vector<PresetCall>{{-1, 1, "Plate"}}));
    EXPECT_DOUBLE_EQ(controller.Master({0, 6, 0}).value, 0.25);

    master.GetCancelButton().triggerClick();
    nr::test::PumpPending();
    // Cancel does not withdraw the first call; it sends a second one with the old name.
    EXPECT_EQ(controller.presetCalls, (std::vector<PresetCall>{{-1, 1, "Plate"}, {-1, 1, "Hall"}}));
    EXPECT_DOUBLE_EQ(controller.Master({0, 6, 0}).value, 0.75);
    EXPECT_FALSE(master.isVisible());

    // Save after the same edit writes nothing more.
    Show(master);
    // Cleared after the panel is shown, so the list holds only what the edit and Save send. A
    // restore by Save would add a second entry, "Hall".
    controller.presetCalls.clear();
    master.GetReverbList().setSelectedId(3, juce::sendNotificationSync);
    master.GetSaveButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(controller.presetCalls, (std::vector<PresetCall>{{-1, 1, "Plate"}}));
    EXPECT_EQ(master.GetReverbList().getSelectedId(), 3);
}

// Every panel edits the idea live; "Save" has the idea written at once (the idle save would come up to 20 s later,
// and a crash meanwhile would lose what the user saved), "Cancel" writes nothing.
TEST_F(EffectPanelsTest, EachPanelsSaveWritesTheIdeaAndCancelDoesNot)
{
    MetronomeComponent metronome;
    metronome.SetController(&controller);
    master.Refresh();
    track.Refresh(0);
    metronome.Refresh();
    // The casts give the list one element type; a braced list of three different pointer types
    // would not compile in a range-based for.
    for (nr::ViewportChild* panel : {static_cast<nr::ViewportChild*>(&master), static_cast<nr::ViewportChild*>(&track),
                                     static_cast<nr::ViewportChild*>(&metronome)})
    {
        SCOPED_TRACE(panel == &master ? "master" : panel == &track ? "track" : "metronome");
        controller.ClearCalls();
        Show(*panel);
        panel->GetCancelButton().triggerClick();
        nr::test::PumpPending();
        EXPECT_EQ(controller.CallCount("SaveModel"), 0);
        // Cancel has hidden the panel and the frame, so both are shown again. The call count is
        // not cleared in between: going from 0 to 1 is the work of Save alone.
        Show(*panel);
        panel->GetSaveButton().triggerClick();
        nr::test::PumpPending();
        EXPECT_EQ(controller.CallCount("SaveModel"), 1);
        EXPECT_FALSE(panel->isVisible());
    }
    frame.SetChild(nullptr); // the metronome panel goes first
}

TEST_F(EffectPanelsTest, MasterCancelSendsNoEmptyPresetForAListThatShowedNoSelection)
{
    // The stored name matches no list entry, so the refresh leaves the list at id 0 and the
    // snapshot has no name to restore.
    controller.masterPreset[4] = "Not In The List";
    master.Refresh();
    ASSERT_EQ(master.GetEqualiserList().getSelectedId(), 0);
    Show(master);
    master.GetEqualiserList().setSelectedId(2, juce::sendNotificationSync);
    master.GetCancelButton().triggerClick();
    nr::test::PumpPending();
    // The only call is the edit itself. With no earlier name to send, Cancel leaves "Jazz Guitar"
    // as the last preset sent.
    EXPECT_EQ(controller.presetCalls, (std::vector<PresetCall>{{-1, 4, "Jazz Guitar"}}))
        << "no preset named \"\" is sent";
}

TEST_F(EffectPanelsTest, ClearingUnbindsEveryControlSoNoParameterKeepsAListener)
{
    master.Refresh();
    track.Refresh(1);
    master.Clear();
    // A track index of -1 unbinds the track panel, as Clear() does for the master panel.
    track.Refresh(-1);
    // A listener left behind would let a parameter go on calling a control that no longer shows
    // it.
    for (auto* parameter : controller.AllParameters())
        EXPECT_TRUE(parameter->listeners.empty()) << parameter->info.name;
    EXPECT_FALSE(master.GetVolumeSlider().isEnabled());
    EXPECT_EQ(master.GetReverbList().getNumItems(), 0);
    EXPECT_FALSE(track.GetCompressorList().isEnabled());
    EXPECT_EQ(track.GetCompressorList().getNumItems(), 0);
    EXPECT_FALSE(track.GetVolumeSlider().isEnabled());
}

TEST_F(EffectPanelsTest, TrackPanelFollowsTheSelectedTrackAndSendsPresetsForIt)
{
    // The key is track, then kind: kind 2 on track 2 is the distortion.
    controller.trackPreset[{2, 2}] = "Overdrive";
    controller.TrackFx(2, {0, 0, 0}).value = 1.5;
    // Track 0 is bound first, so the move to track 2 must also let go of the old parameters.
    track.Refresh(0);
    track.Refresh(2);
    nr::test::PumpPending();
    EXPECT_EQ(track.GetVolumeSlider().GetParameter(), &controller.TrackFx(2, {0, 0, 0}));
    EXPECT_DOUBLE_EQ(track.GetVolumeSlider().getValue(), 1.5);
    EXPECT_EQ(track.GetWetDryKnob().GetParameter(), &controller.TrackFx(2, {1, 30, 0}));
    EXPECT_EQ(track.GetDistortionList().getText(), "Overdrive");
    EXPECT_TRUE(controller.presetCalls.empty());
    EXPECT_TRUE(controller.TrackFx(0, {0, 0, 0}).listeners.empty()) << "track 0's parameters are left";

    track.GetDistortionList().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(controller.presetCalls, (std::vector<PresetCall>{{2, 2, "Fuzz"}}));
}

TEST_F(EffectPanelsTest, TrackWithoutParametersLeavesTheControlsUnboundAndDisabled)
{
    track.Refresh(0);
    // Set only after track 0 is bound, so the failure meets controls that already hold parameters.
    controller.failingTracks = {3};
    track.Refresh(3);
    // Kept bound, the sliders would go on editing track 0.
    EXPECT_EQ(track.GetVolumeSlider().GetParameter(), nullptr);
    EXPECT_FALSE(track.GetVolumeSlider().isEnabled());
    EXPECT_TRUE(controller.TrackFx(0, {0, 0, 0}).listeners.empty());
    track.GetVolumeSlider().setValue(0.1, juce::sendNotificationSync);
    EXPECT_TRUE(controller.TrackFx(0, {0, 0, 0}).writes.empty());
}

TEST_F(EffectPanelsTest, TrackSwitchWhileShownRetakesTheSnapshotSoCancelNeverWritesOneTrackIntoAnother)
{
    controller.trackPreset[{0, 1}] = "Hall";
    controller.trackPreset[{1, 1}] = "Room";
    // The two tracks differ in preset and volume so that a stale snapshot shows: Cancel would then
    // send "Hall" and 0.5 to track 1 in place of "Room" and 1.5.
    controller.TrackFx(0, {0, 0, 0}).value = 0.5;
    controller.TrackFx(1, {0, 0, 0}).value = 1.5;
    track.Refresh(0);
    Show(track);
    // The panel stays visible, so no new showing takes the snapshot; the refresh itself has to.
    track.Refresh(1);
    track.GetReverbList().setSelectedId(3, juce::sendNotificationSync);
    track.GetVolumeSlider().setValue(1.0, juce::sendNotificationSync);
    track.GetCancelButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(controller.presetCalls, (std::vector<PresetCall>{{1, 1, "Plate"}, {1, 1, "Room"}}));
    EXPECT_DOUBLE_EQ(controller.TrackFx(1, {0, 0, 0}).value, 1.5);
    EXPECT_TRUE(controller.TrackFx(0, {0, 0, 0}).writes.empty());
}

TEST_F(EffectPanelsTest, MasterLayoutChoosesItsArrangementBySize)
{
    // Height takes part in the choice: 600 x 320 gets the wide arrangement and 600 x 330 the
    // narrow one. At 500 x 200 the reverb list would begin at the bottom edge, y = 200, and so
    // ends up with no height.
    const struct
    {
        int w, h;
        Rect volumeLabel, reverbList, limiterList, cancel;
    } cases[] = {
        // Wide: content 600 wide from 0; reverb list at 600 - 5 - 100.
        {600, 320, {0, 5, 70, 40}, {495, 5, 100, 40}, {335, 5, 100, 40}, {409, 271, 88, 44}},
        // Wide at 800: content 650 wide from 75.
        {800, 320, {75, 5, 70, 40}, {620, 5, 100, 40}, {460, 5, 100, 40}, {609, 271, 88, 44}},
        // Narrow: content 300 wide centred; lists half of what is right of the 70-pixel column.
        {600, 330, {150, 10, 70, 40}, {220, 220, 115, 40}, {220, 120, 115, 40}, {409, 281, 88, 44}},
        {500, 200, {100, 10, 70, 40}, {170, 200, 115, 0}, {170, 120, 115, 40}, {309, 151, 88, 44}},
    };
    for (const auto& c : cases)
    {
        master.setSize(c.w, c.h);
        EXPECT_EQ(master.GetVolumeLabel().getBounds(), c.volumeLabel) << c.w << "x" << c.h;
        EXPECT_EQ(master.GetReverbList().getBounds(), c.reverbList) << c.w << "x" << c.h;
        EXPECT_EQ(master.GetLimiterList().getBounds(), c.limiterList) << c.w << "x" << c.h;
        EXPECT_EQ(master.GetCancelButton().getBounds(), c.cancel) << c.w << "x" << c.h;
        // Save keeps 5 pixels from the right and bottom edges, and Cancel ends 10 pixels left of
        // it. At width 600, Save starts at 600 - 93 = 507 and Cancel spans 409 to 497.
        EXPECT_EQ(master.GetSaveButton().getBounds(), Rect(c.w - 93, c.h - 49, 88, 44));
    }
}

TEST_F(EffectPanelsTest, TrackLayoutHidesLabelsAndMovesButtonsBySize)
{
    const struct
    {
        // At width 300 a full-size Cancel would start at 300 - 186 = 114 and y = 251, over a
        // distortion list reaching x = 160 and y = 265. Both buttons therefore shrink to 65. At
        // width 400 the list ends at 207, left of Cancel at 214, and they keep 88.
        int w, h;
        Rect compressor, distortion, cancel, save;
        bool labelsShown;
    } cases[] = {
        // Narrow and short: the distortion list 35 below the compressor list, labels hidden.
        {400, 300, {95, 150, 112, 40}, {95, 225, 112, 40}, {214, 251, 88, 44}, {307, 251, 88, 44}, false},
        // Narrow 300 x 300: the cancel button would cover the distortion list, so both move beside it.
        {300, 300, {70, 150, 90, 40}, {70, 225, 90, 40}, {165, 251, 65, 44}, {235, 251, 65, 44}, false},
        // Wide and low: the list column ends 5 + 100 + 5 + 50 + 5 left of 675; the compressor list 30 below.
        {700, 180, {410, 75, 100, 40}, {410, 5, 100, 40}, {514, 131, 88, 44}, {607, 131, 88, 44}, false},
        // Wide and tall enough for every label.
        {700, 300, {410, 95, 100, 40}, {410, 5, 100, 40}, {514, 251, 88, 44}, {607, 251, 88, 44}, true},
    };
    // One panel goes through the cases in order, so labels hidden at 700 x 180 must come back at
    // 700 x 300.
    for (const auto& c : cases)
    {
        track.setSize(c.w, c.h);
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(track.GetCompressorList().getBounds(), c.compressor) << size;
        EXPECT_EQ(track.GetDistortionList().getBounds(), c.distortion) << size;
        EXPECT_EQ(track.GetCancelButton().getBounds(), c.cancel) << size;
        EXPECT_EQ(track.GetSaveButton().getBounds(), c.save) << size;
        for (juce::Label* label : {&track.GetStrengthLabel(), &track.GetIntensityLabel(), &track.GetWetDryLabel()})
            EXPECT_EQ(label->isVisible(), c.labelsShown) << size << " " << label->getText();
        // The tone label and knob get no room in any of these arrangements.
        EXPECT_TRUE(track.GetToneLabel().getBounds().isEmpty());
        EXPECT_TRUE(track.GetToneKnob().getBounds().isEmpty());
    }
}

} // namespace
