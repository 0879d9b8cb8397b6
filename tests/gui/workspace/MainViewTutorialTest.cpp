#include "WalkthroughSteps.h"
#include "WorkspaceTestSupport.h"

#include "foundation/settings/AppConfig.h"
#include "gui/tracks/TrackStrip.h"
#include "gui/workspace/MainContentComponent.h"

#include <gtest/gtest.h>

namespace
{

using Rect = juce::Rectangle<int>;

/** The tutorial as the main view runs it: started from the welcome page over a new idea at 1024 x 768. */
class MainViewTutorialTest : public ::testing::Test
{
protected:
    MainViewTutorialTest()
    {
        nr::test::Look();
        nr::Config().Initialize();
        nr::Config().SetApiSessionKey("");
        view = std::make_unique<MainContentComponent>();
        view->setSize(1024, 768);
        view->SetController(&controller);
        controller.newIdeaTracks = 4;
    }

    ~MainViewTutorialTest() override
    {
        view.reset();
        nr::Config().Finalize();
    }

    /** Starts the tutorial from the welcome page; the controller's answer to the new idea shows its screen. */
    void StartFromWelcomePage()
    {
        ASSERT_NE(view->GetOnboarding(), nullptr);
        view->GetOnboarding()->GetTutorialButton().triggerClick();
        nr::test::PumpPending();
        ASSERT_NE(view->GetWalkthrough(), nullptr);
        view->SetDisplayMode(MainContentComponent::kDisplayMode_Idea);
        controller.ideaOpen = true;
        view->ModelLoaded();
        view->resized();
    }

    /** The shortest way to a step up to 22: each waiting event sent as its control would send it. */
    void WalkTo(int target)
    {
        WalkthroughManager* manager = view->GetWalkthrough();
        nr::test::WalkthroughControls controls;
        controls.track1 = manager->GetTrackButton(0);
        controls.track2 = manager->GetTrackButton(1);
        controls.record = &view->GetTransportBar().GetRecordButton();
        controls.rewind = &view->GetTransportBar().GetReturnToZeroButton();
        controls.play = &view->GetTransportBar().GetPlayButton();
        controls.properties = &view->GetTransportBar().GetPropertiesButton();
        controls.icon = &view->GetPropertiesPanel().GetIconButton();
        controls.save = &view->GetPropertiesPanel().GetSaveButton();
        controls.ideaSpace = &view->GetHeader().GetIdeaSpaceButton();
        controls.account = &view->GetHeader().GetAccountButton();
        for (int step = manager->GetStep(); step < target; step = manager->GetStep())
        {
            ASSERT_TRUE(nr::test::SendWalkthroughEvent(*manager, controls, target)) << step;
            ASSERT_GT(manager->GetStep(), step);
        }
    }

    void EndFade()
    {
        for (int tick = 0; tick < 40 && view->GetOverlay()->IsFading(); ++tick)
            view->GetOverlay()->timerCallback();
    }

    nr::test::WorkspaceController controller;
    std::unique_ptr<MainContentComponent> view;
};

TEST_F(MainViewTutorialTest, StartsOverTheIdeaScreenAndLeavesByTheExitButton)
{
    StartFromWelcomePage();
    EXPECT_EQ(view->GetOnboarding(), nullptr);
    EXPECT_EQ(controller.CallCount("NewIdea"), 1);
    OverlayComponent* overlay = view->GetOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(view->getChildren().getLast(), overlay);
    EXPECT_EQ(overlay->getBounds(), Rect(0, 0, 1024, 768));
    EXPECT_EQ(view->GetWalkthrough()->GetStep(), 1);
    ASSERT_EQ(overlay->GetHighlights().size(), 1u);
    EXPECT_EQ(overlay->GetHighlights()[0].textBox, Rect(387, 598, 250, 150));

    // The track strip's select buttons are handed over.
    TrackStrip* strip = view->GetIdeaScreen().GetTrackStrip();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(view->GetWalkthrough()->GetTrackButton(0), strip->GetTrackHandle(0));
    EXPECT_EQ(view->GetWalkthrough()->GetTrackButton(1), strip->GetTrackHandle(1));

    // A click on the veil leads to the first track; the hole follows the strip's handle.
    view->GetWalkthrough()->OverlayClicked();
    EXPECT_EQ(view->GetWalkthrough()->GetStep(), 2);
    EndFade();
    const juce::Button* handle = strip->GetTrackHandle(0);
    EXPECT_EQ(overlay->GetHighlights()[0].area, view->getLocalArea(handle->getParentComponent(), handle->getBounds()));

    // Keys are off while the tutorial runs and come back with the exit; the veil goes.
    EXPECT_FALSE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    overlay->GetExitButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(view->GetWalkthrough(), nullptr);
    EXPECT_EQ(view->GetOverlay(), nullptr);
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_TRUE(controller.ideaOpen) << "the tutorial's idea stays";
}

TEST_F(MainViewTutorialTest, ARestartThatCannotMakeItsIdeaLeavesNoVeil)
{
    StartFromWelcomePage();
    ASSERT_NE(view->GetOverlay(), nullptr);
    // The settings screen's "Tutorial" while the controller cannot make a new idea.
    controller.newIdeaResult = nr::kResult_State;
    view->TutorialClicked();
    EXPECT_EQ(view->GetWalkthrough(), nullptr);
    EXPECT_EQ(view->GetOverlay(), nullptr) << "a veil without a tutorial would have no way out";
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
}

TEST_F(MainViewTutorialTest, CreatingAnAccountOpensTheFormBehindTheVeil)
{
    StartFromWelcomePage();
    WalkTo(22);
    WalkthroughManager* manager = view->GetWalkthrough();
    view->GetOverlay()->GetChoiceButton(0).triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(manager->GetStep(), 23);
    AccountCreationComponent* form = view->GetAccountCreation();
    ASSERT_NE(form, nullptr);
    const auto& children = view->getChildren();
    EXPECT_EQ(children.indexOf(form) + 1, children.indexOf(view->GetOverlay())) << "just behind the veil";

    // The form's "Close" ends the tutorial and closes the form.
    juce::Button* close = nullptr;
    for (auto* child : form->getChildren())
        if (child->getName() == "Close")
            close = dynamic_cast<juce::Button*>(child);
    ASSERT_NE(close, nullptr);
    close->triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(view->GetWalkthrough(), nullptr);
    EXPECT_EQ(view->GetOverlay(), nullptr);
    EXPECT_EQ(view->GetAccountCreation(), nullptr);
}

TEST_F(MainViewTutorialTest, ThePropertiesPanelOpensBehindTheVeil)
{
    // Steps 15 to 18 point into the properties panel: the veil and the callouts must stay over it, so that
    // only the holes reach the panel.
    view->setVisible(true);
    StartFromWelcomePage();
    WalkTo(14);
    const juce::Uuid idea;
    const std::string hex = idea.toString().toStdString();
    controller.openIdea = idea;
    controller.documentPath = nr::Config().GetIdeaFolder(hex) + "/" + hex + ".nr";
    view->ShowIdeaProperties(idea);
    WalkthroughManager* manager = view->GetWalkthrough();
    manager->buttonClicked(&view->GetTransportBar().GetPropertiesButton());
    EndFade();
    ASSERT_EQ(manager->GetStep(), 15);
    auto& panel = view->GetPropertiesPanel();
    ASSERT_TRUE(panel.isVisible());
    const auto& children = view->getChildren();
    EXPECT_GT(children.indexOf(view->GetOverlay()), children.indexOf(&panel));
    const auto callout = view->GetOverlay()->GetHighlights()[0].textBox;
    ASSERT_TRUE(panel.getBounds().contains(callout.getCentre()));
    EXPECT_EQ(view->getComponentAt(callout.getCentre()), view->GetOverlay());

    // Step 16's hole still lets the click through to the panel's icon button.
    manager->OverlayClicked();
    EndFade();
    ASSERT_EQ(manager->GetStep(), 16);
    const auto& icon = view->GetPropertiesPanel().GetIconButton();
    const auto iconCentre = view->getLocalArea(icon.getParentComponent(), icon.getBounds()).getCentre();
    juce::Component* hit = view->getComponentAt(iconCentre);
    EXPECT_TRUE(hit == &icon || icon.isParentOf(hit));
}

TEST_F(MainViewTutorialTest, StepSnapshots)
{
    StartFromWelcomePage();
    WalkthroughManager* manager = view->GetWalkthrough();
    EndFade();
    nr::test::CheckSnapshot(*view, "tutorial_step1");
    manager->OverlayClicked();
    manager->buttonClicked(manager->GetTrackButton(0));
    EndFade();
    EXPECT_EQ(manager->GetStep(), 3);
    nr::test::CheckSnapshot(*view, "tutorial_step3_record");
    const auto& recordButton = view->GetTransportBar().GetRecordButton();
    EXPECT_EQ(view->GetOverlay()->GetHighlights()[0].area,
              view->getLocalArea(&view->GetTransportBar(), recordButton.getBounds()));

    // The account choice (drawn over the idea screen here: the account screen has its own snapshots).
    WalkTo(22);
    EndFade();
    nr::test::CheckSnapshot(*view, "tutorial_step22_choices");
}

} // namespace
