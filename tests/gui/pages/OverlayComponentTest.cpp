#include "../GuiTestSupport.h"

#include "gui/pages/OverlayComponent.h"

#include <gtest/gtest.h>

namespace
{

using Rect = juce::Rectangle<int>;
using Highlight = OverlayComponent::Highlight;

struct CountingListener : OverlayComponent::Listener
{
    void ExitClicked() override { ++exits; }
    void OverlayClicked() override { ++clicks; }
    void ChoiceClicked(int index) override { choices.push_back(index); }
    int exits = 0;
    int clicks = 0;
    std::vector<int> choices;
};

/** A white screen with a button under the overlay, as the main view holds its controls. */
class OverlayTest : public ::testing::Test
{
protected:
    struct White : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::white); }
    };

    OverlayTest()
    {
        nr::test::Look();
        screen.setSize(400, 300);
        screen.setVisible(true); // hit testing walks visible components only
        screen.addAndMakeVisible(control);
        control.setBounds(hole);
        screen.addAndMakeVisible(overlay);
        overlay.setBounds(screen.getLocalBounds());
        overlay.addListener(&listener);
    }

    int Ticks()
    {
        int ticks = 0;
        while (overlay.IsFading() && ticks < 100)
        {
            overlay.timerCallback();
            ++ticks;
        }
        return ticks;
    }

    const Rect hole{100, 100, 50, 40};
    White screen;
    juce::TextButton control{"Under"};
    OverlayComponent overlay;
    CountingListener listener;
};

TEST_F(OverlayTest, ClicksInsideAHoleReachTheControlUnderneath)
{
    overlay.SetHighlights({{hole, {}, {}}, {{300, 10, 20, 20}, {}, {}}});
    overlay.Show(false, 0.65f, 0);
    struct Case
    {
        int x, y;
        bool veil;
    };
    // Left and top edges belong to the hole, right and bottom edges to the veil.
    const Case cases[] = {{100, 100, false}, {149, 139, false}, {150, 120, true}, {120, 140, true},
                          {99, 120, true},   {310, 20, false},  {200, 200, true}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(overlay.hitTest(c.x, c.y), c.veil) << c.x << "," << c.y;
        juce::Component* target = screen.getComponentAt(c.x, c.y);
        if (c.x < 300)
            EXPECT_EQ(target, c.veil ? static_cast<juce::Component*>(&overlay) : &control) << c.x << "," << c.y;
    }
    // The exit button stays clickable over the veil.
    EXPECT_EQ(screen.getComponentAt(10, 10), &overlay.GetExitButton());

    // A press on the veil is reported once; nothing else reaches the listener.
    const auto veilPoint = juce::Point<float>(200.0f, 200.0f);
    const juce::MouseEvent press(juce::Desktop::getInstance().getMainMouseSource(), veilPoint,
                                 juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &overlay,
                                 &overlay, juce::Time::getCurrentTime(), veilPoint, juce::Time::getCurrentTime(), 1,
                                 false);
    overlay.mouseDown(press);
    EXPECT_EQ(listener.clicks, 1);
    EXPECT_EQ(listener.exits, 0);
}

TEST_F(OverlayTest, StepsFadeOutThenIn)
{
    // The first step only fades in: at once current, from level 0 up in 15 ticks of 0.07.
    const Highlight first{hole, {200, 50, 150, 60}, "First"};
    overlay.SetHighlight(first);
    overlay.Show(true, 0.65f, 0);
    ASSERT_EQ(overlay.GetHighlights().size(), 1u);
    EXPECT_EQ(overlay.GetHighlights()[0].text, "First");
    EXPECT_TRUE(overlay.GetPendingHighlights().empty());
    EXPECT_FLOAT_EQ(overlay.GetFadeLevel(), 0.0f);
    EXPECT_EQ(Ticks(), 15);
    EXPECT_FLOAT_EQ(overlay.GetFadeLevel(), 1.0f);

    // The next step: the old one stays for 4 ticks of fading out, then the new one fades in over 15.
    overlay.SetHighlight({{10, 200, 30, 30}, {50, 200, 100, 50}, "Second"});
    overlay.Show(true, 0.25f, 0);
    EXPECT_FLOAT_EQ(overlay.GetDimLevel(), 0.25f);
    for (int tick = 1; tick <= 3; ++tick)
    {
        overlay.timerCallback();
        EXPECT_EQ(overlay.GetHighlights()[0].text, "First") << tick;
    }
    overlay.timerCallback();
    EXPECT_EQ(overlay.GetHighlights()[0].text, "Second");
    EXPECT_FLOAT_EQ(overlay.GetFadeLevel(), 0.0f);
    EXPECT_EQ(Ticks(), 15);

    // A new entry during a fade ends it at full level; a Show without animation swaps at once.
    overlay.SetHighlight(first);
    overlay.Show(true, 0.65f, 0);
    overlay.timerCallback();
    overlay.SetHighlight({{}, {}, "Third"});
    EXPECT_FALSE(overlay.IsFading());
    EXPECT_FLOAT_EQ(overlay.GetFadeLevel(), 1.0f);
    overlay.Show(false, 0.65f, 0);
    EXPECT_EQ(overlay.GetHighlights()[0].text, "Third");
    EXPECT_FLOAT_EQ(overlay.GetFadeLevel(), 1.0f);

    // A Show that no entry preceded shows the veil alone.
    overlay.Show(false, 0.65f, 0);
    EXPECT_TRUE(overlay.GetHighlights().empty());
}

TEST_F(OverlayTest, VeilHolesAndCalloutsOnScreen)
{
    // Black at 0.65 over white leaves 255 x (1 - 166 / 255) = 89.
    const Rect open{250, 180, 60, 40}; // a hole over the bare white screen
    const Rect box{20, 150, 150, 100};
    overlay.SetHighlight({open, box, "Hi"});
    overlay.Show(false, 0.65f, 0);
    auto image = nr::test::Snapshot(screen, "overlay_hole");
    const juce::Colour veil(89, 89, 89);
    EXPECT_TRUE(nr::test::PixelIs(image, 300, 40, veil)) << image.getPixelAt(300, 40).toDisplayString(true);
    EXPECT_TRUE(nr::test::PixelIs(image, 390, 290, veil));
    EXPECT_TRUE(nr::test::PixelIs(image, 120, 120, veil)) << "a control outside the holes is dimmed";
    EXPECT_TRUE(nr::test::PixelIs(image, 250, 180, juce::Colours::white));
    EXPECT_TRUE(nr::test::PixelIs(image, 309, 219, juce::Colours::white));
    EXPECT_TRUE(nr::test::PixelIs(image, 310, 219, veil));
    // The callout's body (away from its text) is near-white, its top edge (half a pixel of black) darker.
    EXPECT_TRUE(nr::test::PixelIs(image, box.getX() + 8, box.getY() + 8, juce::Colour(0xfff5f5f5u)));
    EXPECT_LT(image.getPixelAt(box.getX() + 60, box.getY()).getBrightness(), 0.6f);

    // Fading out, the hole darkens towards the veil and the callout pales; the veil itself stays.
    overlay.SetHighlight({open, box, "Hi"});
    overlay.Show(true, 0.65f, 0); // the current list is not empty: it fades out first
    overlay.timerCallback();
    overlay.timerCallback(); // level 1 - 2 x 0.33 = 0.34
    image = nr::test::Snapshot(screen, "overlay_fading");
    // Black at 0.65 x 0.66 = 0.429 (alpha 109) over white: 255 - 109 = 146.
    EXPECT_NEAR(image.getPixelAt(280, 200).getRed(), 146, 3);
    EXPECT_TRUE(nr::test::PixelIs(image, 300, 40, veil));
    // The body at alpha 0.34 (87) over the veil: 89 + (245 - 89) x 87 / 255 = 142.
    EXPECT_NEAR(image.getPixelAt(box.getX() + 8, box.getY() + 8).getRed(), 142, 4);

    // Without a hole the veil is unbroken.
    overlay.SetHighlight({{}, box, "Hi"});
    overlay.Show(false, 0.65f, 0);
    image = nr::test::Snapshot(screen, "overlay_no_hole");
    EXPECT_TRUE(nr::test::PixelIs(image, 280, 200, veil));
}

TEST_F(OverlayTest, ExitCornersAndChoices)
{
    struct Case
    {
        int corner;
        Rect exit;
    };
    const Case cases[] = {{0, {5, 5, 70, 44}},
                          {1, {325, 5, 70, 44}},
                          {2, {5, 251, 70, 44}},
                          {3, {325, 251, 70, 44}},
                          {7, {325, 251, 70, 44}}};
    for (const auto& c : cases)
    {
        overlay.Show(false, 0.65f, c.corner);
        EXPECT_EQ(overlay.GetExitButton().getBounds(), c.exit) << c.corner;
    }

    // Choices survive exactly one Show.
    overlay.SetChoices("Left", {10, 100, 380, 50}, "Right", {10, 160, 380, 50});
    overlay.Show(true, 0.65f, 0);
    EXPECT_TRUE(overlay.GetChoiceButton(0).isVisible());
    EXPECT_EQ(overlay.GetChoiceButton(1).getButtonText(), "Right");
    EXPECT_EQ(overlay.GetChoiceButton(1).getBounds(), Rect(10, 160, 380, 50));
    overlay.Show(false, 0.65f, 0);
    EXPECT_FALSE(overlay.GetChoiceButton(0).isVisible());
    EXPECT_FALSE(overlay.GetChoiceButton(1).isVisible());
}

TEST_F(OverlayTest, TheLongestCalloutStaysInsideItsBubbleAndChoicesHideTheScreenBeneath)
{
    // The first step's text in its 250 x 150 bubble, over the white screen with the veil at 0.25.
    const juce::String text =
        "This is the Idea view, where you can record and edit your Ideas.  In this tutorial, we will be recording "
        "and playing back audio.  Please make sure sound is enabled on your device and that the volume is turned "
        "up.\r\n\r\n  Touch or click anywhere to continue.";
    const Rect box{75, 130, 250, 150};
    const auto layout = OverlayComponent::LayOutCallout(text, box.reduced(2));
    EXPECT_LE(layout.getHeight(), 146.0f);
    // One break per CR LF: laid out as the same text with plain line feeds.
    const auto plain = OverlayComponent::LayOutCallout(text.replace("\r\n", "\n"), box.reduced(2));
    EXPECT_EQ(layout.getNumLines(), plain.getNumLines());
    EXPECT_GE(layout.getNumLines(), 7) << "the text wrapped, not squeezed onto few lines";

    overlay.SetHighlight({{}, box, text});
    overlay.SetChoices("Create", {10, 10, 380, 50}, "Log in", {10, 70, 380, 50});
    overlay.Show(false, 0.25f, 3);
    const auto image = nr::test::Snapshot(screen, "overlay_long_callout");
    // Nothing of the text lies outside the bubble: above and below it only the veil over white (191).
    for (int x = box.getX() + 10; x < box.getRight() - 10; ++x)
        for (const int y : {box.getY() - 6, box.getY() - 3, box.getBottom() + 2, box.getBottom() + 5})
            if (!hole.contains(x, y)) // the button under the veil
                ASSERT_TRUE(nr::test::PixelIs(image, x, y, juce::Colour(191, 191, 191)))
                    << x << ", " << y << ": " << image.getPixelAt(x, y).toDisplayString(true);

    // Inside a choice button's outline, above its text, the white screen does not show through.
    for (const auto& b : {overlay.GetChoiceButton(0).getBounds(), overlay.GetChoiceButton(1).getBounds()})
        for (int x = b.getX() + 6; x < b.getRight() - 6; ++x)
            ASSERT_LT(image.getPixelAt(x, b.getY() + 6).getBrightness(), 0.2f) << x << ", " << b.getY() + 6;
}

TEST_F(OverlayTest, ButtonsReportAndTheOverlayMayGoInsideTheCall)
{
    overlay.SetChoices("A", {10, 100, 100, 50}, "B", {10, 160, 100, 50});
    overlay.Show(false, 0.65f, 0);
    overlay.GetChoiceButton(1).triggerClick();
    overlay.GetChoiceButton(0).triggerClick();
    overlay.GetExitButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(listener.choices, (std::vector<int>{1, 0}));
    EXPECT_EQ(listener.exits, 1);

    // Ending the tutorial deletes the overlay from inside its exit button's call.
    struct Deleter : OverlayComponent::Listener
    {
        void ExitClicked() override { owned.reset(); }
        void OverlayClicked() override {}
        void ChoiceClicked(int) override {}
        std::unique_ptr<OverlayComponent> owned;
    } deleter;
    deleter.owned = std::make_unique<OverlayComponent>();
    CountingListener second;
    deleter.owned->addListener(&second);
    deleter.owned->addListener(&deleter); // told first: the later listener is never reached
    deleter.owned->buttonClicked(&deleter.owned->GetExitButton());
    EXPECT_EQ(deleter.owned, nullptr);
    EXPECT_EQ(second.exits, 0);
}

} // namespace
