#include "../GuiTestSupport.h"
#include "WalkthroughSteps.h"

#include "gui/library/IdeaIconPicker.h"
#include "gui/library/IdeaPropertiesComponent.h"
#include "gui/pages/OverlayComponent.h"
#include "gui/workspace/WalkthroughManager.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using Rect = juce::Rectangle<int>;

/** A stand-in for the main view: the controls the tutorial points at, at fixed places, under an overlay
    that covers the whole area. */
class WalkthroughTest : public ::testing::Test, public WalkthroughManager::Listener
{
protected:
    WalkthroughTest()
    {
        nr::test::Look();
        screen.setSize(1024, 768);
        const std::map<juce::Button*, Rect> places = {
            {&track1, {100, 200, 50, 50}},    {&track2, {100, 300, 50, 50}}, {&play, {835, 707, 61, 61}},
            {&record, {950, 700, 60, 60}},    {&rewind, {774, 707, 61, 61}}, {&propertiesButton, {100, 700, 60, 60}},
            {&ideaSpace, {128, 0, 128, 102}}, {&account, {384, 0, 128, 102}}};
        for (const auto& [button, place] : places)
        {
            screen.addAndMakeVisible(*button);
            button->setBounds(place);
        }
        screen.addAndMakeVisible(panel);
        panel.setBounds(237, 112, 550, 544);
        panel.addAndMakeVisible(notes);
        notes.setBounds(10, 50, 200, 100);
        panel.addAndMakeVisible(save);
        save.setBounds(263, 488, 100, 40);
        panel.addAndMakeVisible(cancel);
        cancel.setBounds(500, 6, 44, 44);

        screen.addAndMakeVisible(accountScreen);
        accountScreen.setBounds(0, 102, 1024, 564);
        accountScreen.addAndMakeVisible(password);
        password.setBounds(400, 200, 200, 30);
        accountScreen.addAndMakeVisible(signIn);
        signIn.setBounds(400, 240, 200, 40);
        accountScreen.addAndMakeVisible(forgot);
        forgot.setBounds(400, 300, 200, 24);

        screen.addAndMakeVisible(form);
        form.setBounds(5, 5, 1014, 758);
        form.addAndMakeVisible(language);
        language.setBounds(20, 300, 200, 30);
        form.addAndMakeVisible(submit);
        submit.setBounds(400, 500, 100, 40);
        form.addAndMakeVisible(close);
        close.setBounds(960, 10, 44, 44);

        screen.addAndMakeVisible(overlay);
        overlay.setBounds(screen.getLocalBounds());
        Attach(*manager);
    }

    void Attach(WalkthroughManager& m)
    {
        m.addListener(this);
        m.SetOverlay(&overlay);
        m.SetTransportButtons(&play, &record, &rewind, &propertiesButton);
        m.SetHeaderButtons(&ideaSpace, &account);
        m.SetTrackButtons(&track1, &track2);
        m.SetPropertiesControls(&panel, &panel.GetIconButton(), &notes, &save, &cancel);
        m.SetAccountControls(&accountScreen, &password, &signIn, &forgot);
    }

    void WalkthroughFinished() override { ++finished; }

    /** Puts the manager at a step, shown without animation. */
    void At(int step)
    {
        manager->Start();
        while (manager->GetStep() < step)
            ASSERT_NO_FATAL_FAILURE(Jump(step));
        manager->ShowStep(false);
    }

    /** The event the current step waits for; at the choice, the one that leads towards target. */
    void Jump(int target)
    {
        nr::test::WalkthroughControls controls;
        controls.track1 = &track1;
        controls.track2 = &track2;
        controls.record = &record;
        controls.rewind = &rewind;
        controls.play = &play;
        controls.properties = &propertiesButton;
        controls.icon = &panel.GetIconButton();
        controls.save = &save;
        controls.ideaSpace = &ideaSpace;
        controls.account = &account;
        ASSERT_TRUE(nr::test::SendWalkthroughEvent(*manager, controls, target))
            << "no way on from step " << manager->GetStep();
    }

    const std::vector<OverlayComponent::Highlight>& Shown() const { return overlay.GetHighlights(); }

    juce::Component screen;
    juce::TextButton track1{"Track 1"}, track2{"Track 2"}, play{"Play"}, record{"Record"}, rewind{"Return to Zero"},
        propertiesButton{"ProjectProperties"}, ideaSpace{"IdeaSpace"}, account{"Account"};
    IdeaPropertiesComponent panel;
    juce::TextEditor notes{"Notes"};
    juce::TextButton save{"Save Changes"}, cancel{"Cancel"};
    juce::Component accountScreen;
    juce::TextEditor password{"Password"};
    juce::TextButton signIn{"Sign in"};
    juce::HyperlinkButton forgot{"Forgot password?", juce::URL()};
    juce::Component form;
    juce::ComboBox language{"Language"};
    juce::TextButton submit{"Submit"}, close{"Close"};
    OverlayComponent overlay;
    std::unique_ptr<WalkthroughManager> manager = std::make_unique<WalkthroughManager>();
    int finished = 0;
};

TEST_F(WalkthroughTest, StepGeometry)
{
    struct Case
    {
        int step;
        Rect hole, callout;
    };
    const Case cases[] = {
        {1, {}, {387, 598, 250, 150}},
        {2, {100, 200, 50, 50}, {160, 188, 150, 75}},
        // Record near the right edge: the callout is moved left to end at the overlay's edge.
        {3, {950, 700, 60, 60}, {874, 590, 150, 100}},
        {4, {950, 700, 60, 60}, {905, 640, 150, 50}},
        {5, {774, 707, 61, 61}, {729, 622, 150, 75}},
        {6, {835, 707, 61, 61}, {815, 622, 100, 75}},
        {7, {835, 707, 61, 61}, {815, 647, 100, 50}},
        {8, {774, 707, 61, 61}, {729, 647, 150, 50}},
        {9, {100, 200, 50, 50}, {160, 188, 150, 75}},
        {10, {100, 300, 50, 50}, {160, 288, 125, 75}},
        {11, {950, 700, 60, 60}, {774, 590, 250, 100}},
        {12, {950, 700, 60, 60}, {905, 640, 150, 50}},
        {13, {}, {412, 334, 200, 100}},
        {14, {100, 700, 60, 60}, {10, 640, 150, 50}},
        // Below the notes, measured in the panel's own coordinates (150 + 10).
        {15, {}, {412, 160, 200, 150}},
        // The header along the top: the callout goes below the button.
        {19, {128, 0, 128, 102}, {117, 112, 150, 50}},
        {20, {}, {387, 487, 250, 100}},
        {21, {384, 0, 128, 102}, {522, 5, 250, 100}},
        {22, {}, {387, 30, 250, 150}},
        // The account screen from its top to the link's bottom (102 + 300 + 24).
        {24, {0, 102, 1024, 324}, {412, 436, 200, 100}},
    };
    for (const auto& c : cases)
    {
        At(c.step);
        ASSERT_EQ(Shown().size(), 1u) << "step " << c.step;
        EXPECT_EQ(Shown()[0].area, c.hole) << "step " << c.step;
        EXPECT_EQ(Shown()[0].textBox, c.callout) << "step " << c.step;
        EXPECT_EQ(Shown()[0].text, WalkthroughManager::StepText(c.step)) << "step " << c.step;
        const bool light = c.step == 1 || c.step == 15 || c.step == 20;
        EXPECT_FLOAT_EQ(overlay.GetDimLevel(), light ? 0.25f : 0.65f) << "step " << c.step;
        EXPECT_EQ(overlay.GetExitCorner(), c.step == 19 ? 1 : c.step == 24 ? 2 : 0) << "step " << c.step;
    }
    EXPECT_TRUE(WalkthroughManager::StepText(4) == WalkthroughManager::StepText(12));
    EXPECT_TRUE(WalkthroughManager::StepText(24).contains("\"Forgot password\""));

    // Step 22 offers the two choices in a column at most 568 wide, centred: int((1024 - 568) / 2) = 228.
    At(22);
    EXPECT_TRUE(overlay.GetChoiceButton(0).isVisible());
    EXPECT_EQ(overlay.GetChoiceButton(0).getBounds(), Rect(228, 190, 568, 50));
    EXPECT_EQ(overlay.GetChoiceButton(1).getBounds(), Rect(228, 250, 568, 50));
    EXPECT_EQ(overlay.GetChoiceButton(0).getButtonText(), "I need to create an account.");
    EXPECT_EQ(overlay.GetChoiceButton(1).getButtonText(), "I want to log in to my existing account.");
}

TEST_F(WalkthroughTest, StepsWithTwoHolesOrMovingParts)
{
    // Step 18: the cancel button bare, then "Save Changes" grown by 5 with the callout above it.
    At(18);
    ASSERT_EQ(Shown().size(), 2u);
    EXPECT_EQ(Shown()[0].area, Rect(737, 118, 44, 44));
    EXPECT_TRUE(Shown()[0].textBox.isEmpty());
    EXPECT_EQ(Shown()[1].area, Rect(495, 595, 110, 50));
    EXPECT_EQ(Shown()[1].textBox, Rect(475, 485, 150, 100));
    EXPECT_EQ(overlay.GetExitCorner(), 2);

    // Step 17: the panel's icon picker, made for the tutorial once; the callout shrinks at the window's bottom.
    At(17);
    IdeaIconPicker* picker = panel.GetOpenIconPicker();
    ASSERT_NE(picker, nullptr);
    const Rect b = picker->getBounds() + panel.getPosition();
    EXPECT_EQ(Shown()[0].area, b);
    EXPECT_EQ(Shown()[0].textBox, Rect(b.getCentreX() - 75, b.getBottom() + 10, 150, 100));
    manager->ShowStep(false);
    EXPECT_EQ(panel.GetOpenIconPicker(), picker) << "no second picker";
    struct Case
    {
        int height, top, calloutHeight;
    };
    for (const auto& c : {Case{b.getBottom() + 60, b.getBottom() + 10, 45}, Case{b.getBottom(), b.getBottom() - 5, 0}})
    {
        overlay.setSize(1024, c.height);
        manager->ShowStep(false);
        EXPECT_EQ(Shown()[0].textBox, Rect(b.getCentreX() - 75, c.top, 150, c.calloutHeight)) << c.height;
    }
    overlay.setSize(1024, 768);

    // Step 23 (the form chosen): its top down to the language list, then "Submit" grown by 3.
    manager->SetAccountCreationControls(&form, &language, &submit, &close);
    At(22);
    manager->ChoiceClicked(0); // without a main view nothing opens; the form above is attached already
    ASSERT_EQ(manager->GetStep(), 23);
    manager->ShowStep(false);
    ASSERT_EQ(Shown().size(), 2u);
    EXPECT_EQ(Shown()[0].area, Rect(5, 5, 1014, 330));
    EXPECT_EQ(Shown()[0].textBox, Rect(462, 345, 100, 75));
    EXPECT_EQ(Shown()[1].area, Rect(402, 502, 106, 46));
    // No room between the list and "Submit": the callout fills the space right of the button.
    submit.setBounds(400, 380, 100, 40);
    manager->ShowStep(false);
    EXPECT_EQ(Shown()[0].textBox, Rect(510, 340, 509, 423));
    EXPECT_EQ(overlay.GetExitCorner(), 2);

    // Step 24 near the bottom: the callout keeps what is left of the window.
    forgot.setBounds(400, 620, 200, 24);
    At(24);
    EXPECT_EQ(Shown()[0].textBox, Rect(412, 756, 200, 12));
}

TEST_F(WalkthroughTest, PortraitPlaces)
{
    // A 320 x 480 window: the header along the bottom, the choices across the whole width.
    overlay.setSize(320, 480);
    ideaSpace.setBounds(80, 409, 80, 71);
    account.setBounds(240, 409, 80, 71);
    struct Case
    {
        int step;
        Rect callout;
        int corner;
    };
    for (const auto& c :
         {Case{19, {45, 349, 150, 50}, 0}, Case{21, {70, 299, 250, 100}, 0}, Case{22, {35, 30, 250, 150}, 2}})
    {
        At(c.step);
        EXPECT_EQ(Shown()[0].textBox, c.callout) << "step " << c.step;
        EXPECT_EQ(overlay.GetExitCorner(), c.corner) << "step " << c.step;
    }
    EXPECT_EQ(overlay.GetChoiceButton(0).getBounds(), Rect(0, 190, 320, 50));
    EXPECT_EQ(overlay.GetChoiceButton(1).getBounds(), Rect(0, 250, 320, 50));
}

TEST_F(WalkthroughTest, OnlyTheUncoveredControlMovesTheTutorialOn)
{
    // The real controls, clicked as the user would, through the whole tutorial.
    manager->Start();
    auto click = [](juce::Button& b)
    {
        b.triggerClick();
        nr::test::PumpPending();
    };
    click(record);
    click(play);
    EXPECT_EQ(manager->GetStep(), 1) << "step 1 waits for the veil";
    manager->OverlayClicked();
    EXPECT_EQ(manager->GetStep(), 2);
    click(record);
    EXPECT_EQ(manager->GetStep(), 2) << "Record at step 2 does not count";
    const std::pair<juce::Button*, int> road[] = {{&track1, 3},  {&record, 4},  {&record, 5},  {&rewind, 6},
                                                  {&play, 7},    {&play, 8},    {&rewind, 9},  {&track1, 10},
                                                  {&track1, 10}, {&track2, 11}, {&record, 12}, {&record, 13}};
    for (const auto& [button, after] : road)
    {
        click(*button);
        EXPECT_EQ(manager->GetStep(), after) << button->getName();
    }
    manager->OverlayClicked();
    click(propertiesButton);
    manager->OverlayClicked();
    EXPECT_EQ(manager->GetStep(), 16);
    manager->IconSelected();
    EXPECT_EQ(manager->GetStep(), 16) << "a picked icon counts only at step 17";
    click(panel.GetIconButton());
    EXPECT_EQ(manager->GetStep(), 17);
    manager->IconSelected();
    click(cancel);
    EXPECT_EQ(manager->GetStep(), 19);
    click(ideaSpace);
    manager->OverlayClicked();
    click(account);
    EXPECT_EQ(manager->GetStep(), 22);
    click(signIn);
    manager->ChoiceClicked(1);
    EXPECT_EQ(manager->GetStep(), 24);
    EXPECT_EQ(finished, 0);

    // Return in the password field ends it.
    manager->textEditorReturnKeyPressed(notes);
    EXPECT_EQ(finished, 0);
    manager->textEditorReturnKeyPressed(password);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(manager->GetStep(), WalkthroughManager::kFinished);
}

TEST_F(WalkthroughTest, EveryStepHasAWayOut)
{
    for (int step : {1, 2, 13, 17, 22, 24})
    {
        manager = std::make_unique<WalkthroughManager>();
        Attach(*manager);
        finished = 0;
        At(step);
        overlay.GetExitButton().triggerClick();
        nr::test::PumpPending();
        EXPECT_EQ(finished, 1) << "step " << step;
        EXPECT_EQ(manager->GetStep(), step) << "leaving keeps the step";
    }

    // "Sign in", "Submit" or "Close" end the last steps; before them they do nothing.
    manager = std::make_unique<WalkthroughManager>();
    Attach(*manager);
    manager->SetAccountCreationControls(&form, &language, &submit, &close);
    finished = 0;
    At(21);
    for (juce::Button* b : {&submit, &close, &signIn})
        manager->buttonClicked(b);
    EXPECT_EQ(finished, 0);
    At(23);
    manager->buttonClicked(&signIn);
    EXPECT_EQ(finished, 1);
    At(24);
    manager->buttonClicked(&close);
    EXPECT_EQ(finished, 2);
}

TEST_F(WalkthroughTest, DeletedControlsAreNeverTouched)
{
    // A rebuilt track view: the old buttons go, the step shows the veil alone until new ones come.
    auto old = std::make_unique<juce::TextButton>("Old");
    screen.addAndMakeVisible(*old);
    old->setBounds(10, 10, 50, 50);
    manager->SetTrackButtons(old.get(), nullptr);
    At(2);
    ASSERT_EQ(Shown().size(), 1u);
    old.reset();
    manager->ShowStep(false);
    EXPECT_TRUE(Shown().empty());
    manager->SetTrackButtons(&track1, &track2);
    manager->ShowStep(false);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].area, Rect(100, 200, 50, 50));

    // Buttons replaced while alive no longer lead to the manager.
    juce::TextButton other("Other");
    manager->SetTrackButtons(&other, nullptr);
    manager->SetTrackButtons(&track1, &track2);
    At(2);
    manager.reset(); // unregisters from every attached control that still exists
    other.triggerClick();
    track1.triggerClick();
    nr::test::PumpPending();

    // A closed account creation form: step 23 shows the veil alone; the manager goes without touching it.
    manager = std::make_unique<WalkthroughManager>();
    Attach(*manager);
    auto closing = std::make_unique<juce::TextButton>("Close");
    manager->SetAccountCreationControls(&form, &language, &submit, closing.get());
    At(22);
    manager->ChoiceClicked(0);
    closing.reset();
    manager->ShowStep(false);
    EXPECT_TRUE(Shown().empty());
    manager.reset();
}

} // namespace
