/*
 * Drives the metronome panel through its widgets and through the parameters it listens to, then
 * compares what reached the parameters, the controller's recorded calls and the widgets. Refresh
 * binds the panel to the parameters, Show puts it in a visible frame, and Clear or destruction
 * must let the parameters go. Some reactions arrive through the message queue, so tests call
 * PumpPending before checking them. Parameters are addressed by index: 7 on/off, 8 style, 9 tempo,
 * 10 beats, 11 note value, 12 volume, 13 count-in.
 */
#include "IdeaTestSupport.h"

#include "foundation/time/TimeSignature.h"
#include "gui/idea/MetronomeComponent.h"
#include "gui/idea/NRViewportComponent.h"
#include "interfaces/ITimeManager.h"

namespace
{

using nr::test::IdeaController;
using Rect = juce::Rectangle<int>;

class MetronomeTest : public ::testing::Test
{
protected:
    MetronomeTest()
    {
        nr::test::Look();
        panel = std::make_unique<MetronomeComponent>();
        panel->SetController(&controller);
    }

    void Show()
    {
        frame.setVisible(true);
        frame.SetChild(panel.get());
    }

    // The drums item stays in the list and is only disabled, so the test asks for its state by
    // item ID.
    bool DrumsEnabled() { return panel->GetStyleList().isItemEnabled(MetronomeComponent::kDrumsId); }

    // The order of the members matters: they are destroyed from last to first, so the panel goes
    // while the controller and its parameters still exist and can take its listeners off.
    IdeaController controller;
    nr::NRViewportComponent frame;
    std::unique_ptr<MetronomeComponent> panel;
};

TEST_F(MetronomeTest, RefreshBindsAndPushesStyleTempoCountInAndSnapWithoutMarkingModified)
{
    // Assigned directly, so no listener is told: Refresh has to read the values itself for the
    // checks below to hold.
    controller.Metronome(8).value = 2.0;
    controller.Metronome(13).value = 3.0;
    controller.snapMode = 2;
    panel->Refresh();
    EXPECT_EQ(panel->GetStyleList().getSelectedId(), 2);
    EXPECT_EQ(controller.styles, std::vector<int>{2});
    // The second value is the persist flag. Refresh only repeats what is already set, so the tempo
    // must go out with false, as must the snap mode.
    EXPECT_EQ(controller.tempos, (std::vector<std::pair<double, bool>>{{95.0, false}}));
    EXPECT_EQ(controller.countIns, std::vector<int>{3});
    EXPECT_EQ(controller.snapCalls, (std::vector<std::pair<int, bool>>{{2, false}}));
    EXPECT_TRUE(panel->GetSnapBox().getToggleState());
    EXPECT_TRUE(panel->GetEnableToggle().getToggleState());
    EXPECT_EQ(panel->GetTempoStepper().GetParameter(), &controller.Metronome(9));
    EXPECT_EQ(controller.modifiedMarks, 0);
    // Filling the widgets must not echo their values back into the parameters, or opening the
    // panel would count as an edit.
    for (int index : {7, 8, 9, 10, 11, 12, 13})
        EXPECT_TRUE(controller.Metronome(index).writes.empty()) << index;
}

TEST_F(MetronomeTest, DrumsAreOfferedOnlyInFourFour)
{
    controller.Metronome(8).value = 2.0; // drums
    panel->Refresh();
    // Drops the style that Refresh pushed, so that the list holds only reactions to the change of
    // time signature.
    controller.styles.clear();
    EXPECT_TRUE(DrumsEnabled());

    // Three beats of a quarter (the time manager follows the parameters): drums go, "Click" is chosen and
    // reaches the parameter and the source.
    auto* timeManager = controller.engine.GetTimeManager();
    // The time manager does not follow this controller's parameters, so the test sets it by hand,
    // and does so before Change makes the panel react.
    timeManager->SetCurrentTimeSignature(nr::TimeSignature(3, 4));
    controller.Metronome(10).Change(3.0);
    nr::test::PumpPending();
    EXPECT_FALSE(DrumsEnabled());
    EXPECT_EQ(panel->GetStyleList().getSelectedId(), MetronomeComponent::kClickId);
    EXPECT_DOUBLE_EQ(controller.Metronome(8).value, 1.0);
    ASSERT_FALSE(controller.styles.empty());
    // Every recorded style must be 1, while the number of pushes is left open.
    EXPECT_EQ(std::count(controller.styles.begin(), controller.styles.end(), 1), int(controller.styles.size()))
        << "the source hears only \"Click\"";

    // Four beats of an eighth: still none; four quarters: offered again, the selection stays "Click".
    timeManager->SetCurrentTimeSignature(nr::TimeSignature(4, 8));
    controller.Metronome(10).Change(4.0);
    controller.Metronome(11).Change(3.0);
    nr::test::PumpPending();
    EXPECT_FALSE(DrumsEnabled());
    timeManager->SetCurrentTimeSignature(nr::TimeSignature(4, 4));
    controller.Metronome(11).Change(2.0);
    nr::test::PumpPending();
    EXPECT_TRUE(DrumsEnabled());
    // Offering the drums again must not bring back the earlier choice; the user has to pick them.
    EXPECT_EQ(panel->GetStyleList().getSelectedId(), MetronomeComponent::kClickId);
}

TEST_F(MetronomeTest, CountInChangesReachTheTimeManagerAndSnapTickMarksModified)
{
    panel->Refresh();
    controller.countIns.clear();
    controller.Metronome(13).Change(3.0);
    // Checked without pumping: the count-in has to arrive within the Change call itself.
    EXPECT_EQ(controller.countIns, std::vector<int>{3});
    controller.Metronome(10).Change(4.0);
    EXPECT_EQ(controller.countIns, std::vector<int>{3}) << "only the count-in parameter sets the count-in";

    controller.snapCalls.clear();
    panel->GetSnapBox().triggerClick();
    nr::test::PumpPending();
    // The snap mode starts at 0, so one click turns it on as mode 1. The flag is true here
    // because, unlike Refresh, a click is an edit.
    EXPECT_EQ(controller.snapCalls, (std::vector<std::pair<int, bool>>{{1, true}}));

    panel->GetEnableToggle().triggerClick();
    nr::test::PumpPending();
    // The parameter starts at 1.0, so the click switches it off and writes a single 0.0.
    EXPECT_EQ(controller.Metronome(7).writes, std::vector<double>{0.0});
    EXPECT_EQ(controller.modifiedMarks, 1);
}

TEST_F(MetronomeTest, TempoBeatsAndNoteValueAreEditableOnlyWhileEveryTrackIsEmpty)
{
    panel->Refresh();
    // Changing the field tells nobody. The panel has to look when it is shown, which is why the
    // test hides it and shows it again after the second change.
    controller.allEmpty = false;
    Show();
    EXPECT_FALSE(panel->GetTempoStepper().isEnabled());
    EXPECT_FALSE(panel->GetBeatsStepper().isEnabled());
    EXPECT_FALSE(panel->GetNoteList().isEnabled());
    EXPECT_TRUE(panel->GetCountInStepper().isEnabled());
    panel->Hide();
    controller.allEmpty = true;
    Show();
    EXPECT_TRUE(panel->GetTempoStepper().isEnabled());
    EXPECT_TRUE(panel->GetNoteList().isEnabled());
}

TEST_F(MetronomeTest, CancelRestoresTheSettingsNotedWhenShown)
{
    panel->Refresh();
    Show();
    // Synchronous notification runs the widget's callback before setValue returns, so the
    // parameter can be checked without pumping.
    panel->GetCountInStepper().setValue(3.0, juce::sendNotificationSync);
    panel->GetTempoStepper().setValue(120.0, juce::sendNotificationSync);
    panel->GetNoteList().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(controller.Metronome(9).value, 120.0);
    panel->GetCancelButton().triggerClick();
    nr::test::PumpPending();
    // The expected values are the controller's starting ones, 95, 1 and 2, which were in place
    // when the panel was shown.
    EXPECT_DOUBLE_EQ(controller.Metronome(9).value, 95.0);
    EXPECT_DOUBLE_EQ(controller.Metronome(13).value, 1.0);
    EXPECT_DOUBLE_EQ(controller.Metronome(11).value, 2.0);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(MetronomeTest, ClearAndDestructionLeaveEveryParameter)
{
    panel->Refresh();
    panel->Clear();
    for (auto* parameter : controller.AllParameters())
        EXPECT_TRUE(parameter->listeners.empty()) << parameter->info.name;
    // Binds again so that the destructor, this time without a Clear before it, has listeners to
    // remove.
    panel->Refresh();
    panel.reset();
    for (auto* parameter : controller.AllParameters())
        EXPECT_TRUE(parameter->listeners.empty()) << parameter->info.name;
}

TEST_F(MetronomeTest, LayoutIsWideBelow251PixelsOfSettingsAndTallAbove)
{
    // The bottom 55 pixels belong to the enable toggle; the settings get the rest. A height of 300
    // leaves 245 and stays wide, while 306 leaves 251, the first tall height. In the wide layout
    // the beats stand in the fourth column: 50 + 3 * 150 + 65 = 565.
    const struct
    {
        int w, h;
        Rect volume, snapBox, beats, countIn, tempo, note;
    } cases[] = {
        // Wide: a centred 600-pixel content from x = 50 in four 150-pixel columns; label cells 65 wide.
        {700,
         300,
         {115, 5, 230, 40},
         {415, 5, 80, 40},
         {565, 5, 80, 40},
         {265, 50, 80, 40},
         {415, 50, 80, 40},
         {565, 50, 80, 40}},
        // Tall: a centred 350-pixel content from x = 175; 56 pixels are left under the beats, so the note
        // value fits on the left and count-in and tempo start the right column.
        {700,
         306,
         {250, 5, 270, 40},
         {250, 105, 40, 40},
         {250, 155, 100, 40},
         {425, 55, 95, 40},
         {425, 105, 95, 40},
         {250, 205, 100, 40}},
        // Tall with 285 pixels of settings: the note value still fits on the left, count-in and tempo go right.
        {700,
         340,
         {250, 5, 270, 40},
         {250, 105, 40, 40},
         {250, 155, 100, 40},
         {425, 55, 95, 40},
         {425, 105, 95, 40},
         {250, 205, 100, 40}},
    };
    for (const auto& c : cases)
    {
        panel->setSize(c.w, c.h);
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(panel->GetVolumeSlider().getBounds(), c.volume) << size;
        EXPECT_EQ(panel->GetSnapBox().getBounds(), c.snapBox) << size;
        EXPECT_EQ(panel->GetBeatsStepper().getBounds(), c.beats) << size;
        EXPECT_EQ(panel->GetCountInStepper().getBounds(), c.countIn) << size;
        EXPECT_EQ(panel->GetTempoStepper().getBounds(), c.tempo) << size;
        EXPECT_EQ(panel->GetNoteList().getBounds(), c.note) << size;
        // Toggle and cancel button hang on the bottom edge in both layouts: at 700 x 300 they
        // start at (0, 245) and (509, 251), each ending 5 pixels above the bottom.
        EXPECT_EQ(panel->GetEnableToggle().getBounds(), Rect(0, c.h - 55, 50, 50)) << size;
        EXPECT_EQ(panel->GetCancelButton().getBounds(), Rect(c.w - 191, c.h - 49, 88, 44)) << size;
    }
}

TEST_F(MetronomeTest, EveryLabelShowsItsWholeTextAndTheStepperArrowsAreWideEnoughToHit)
{
    // One size for each layout: 300 high gives the wide one, 360 high the tall one.
    for (const auto& [w, h] : {std::pair{700, 300}, std::pair{800, 360}})
    {
        panel->setSize(w, h);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const char* text : {"Enable metronome", "Style", "Tempo (BPM)", "Beats per measure", "Note value",
                                 "Volume", "Snap To Beat", "Count-In Measures"})
        {
            auto* label = panel->GetLabel(text);
            ASSERT_NE(label, nullptr) << text;
            // Spaces are taken out of the expected text to match the form TextAsDrawn returns; a
            // shortened label would then differ.
            EXPECT_EQ(nr::test::TextAsDrawn(*label), juce::String(text).removeCharacters(" ")) << size;
        }
        for (auto* stepper : {&panel->GetBeatsStepper(), &panel->GetCountInStepper(), &panel->GetTempoStepper()})
        {
            int buttons = 0;
            for (auto* child : stepper->getChildren())
                if (dynamic_cast<juce::Button*>(child) != nullptr)
                {
                    ++buttons;
                    EXPECT_GE(child->getWidth(), 24) << size;
                }
            // The arrows are found by type among the children. Counting them keeps the width check
            // from passing because no button was found.
            EXPECT_EQ(buttons, 2) << size;
        }
    }
}

} // namespace
