/*
 * Checks the button images of the bar and the behaviour of the bar itself. The image test loads
 * each symbol in its states and compares the pixels with the resting image. The bar tests each
 * build their own TopBarComponent after calling Look(), then set a mode or a size before reading
 * the buttons. Simulated clicks take effect only once the pending messages are pumped. The last
 * test hands a bar with one toggled button to the snapshot check.
 */
#include "../GuiTestSupport.h"

#include "gui/look/LookResources.h"
#include "gui/workspace/TopBarComponent.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(BarSymbols, EveryButtonStateDecodesAtItsSize)
{
    struct Symbol
    {
        const char* name;
        int size;
        bool pressed; // has a _down image
        bool toggles; // has _on and _hover_on images
    };
    const Symbol symbols[] = {
        {"effects", 220, false, true},         {"mixer_toggle", 220, false, true}, {"metronome", 180, false, true},
        {"export_bounce", 180, false, true},   {"play", 150, true, true},          {"record", 150, true, true},
        {"rewind", 150, true, false},          {"properties", 150, true, false},   {"idea_view", 150, false, true},
        {"idea_space_view", 150, false, true}, {"settings", 150, false, true},     {"account", 150, false, true},
    };
    for (const auto& symbol : symbols)
    {
        // "normal" must stay first: its pass fills the image that the later states are compared
        // with.
        std::vector<std::string> states = {"normal", "hover"};
        if (symbol.pressed)
            states.push_back("down");
        if (symbol.toggles)
        {
            states.push_back("on");
            states.push_back("hover_on");
        }
        juce::Image normal;
        for (const auto& state : states)
        {
            // Resource names are joined from symbol and state, so "play" with "hover_on" asks for
            // "play_hover_on_png".
            const std::string name = std::string(symbol.name) + "_" + state + "_png";
            juce::Image image = nr::LoadResourceImage(name.c_str());
            ASSERT_TRUE(image.isValid()) << name;
            EXPECT_EQ(image.getWidth(), symbol.size) << name;
            EXPECT_EQ(image.getHeight(), symbol.size) << name;
            if (state == "normal")
                normal = image;
            else
            {
                // Every state must be told apart from rest by its pixels.
                bool differs = false;
                // Samples every second pixel in both directions and stops at the first difference.
                // A 150 pixel image gives at most 75 x 75 samples, and a change confined to odd
                // rows or columns would go unnoticed.
                for (int y = 0; y < image.getHeight() && !differs; y += 2)
                    for (int x = 0; x < image.getWidth() && !differs; x += 2)
                        differs = image.getPixelAt(x, y) != normal.getPixelAt(x, y);
                EXPECT_TRUE(differs) << name;
            }
        }
    }
}

TEST(TopBarComponent, ButtonsShowOnlyOnTheIdeaScreen)
{
    nr::test::Look();
    TopBarComponent bar;
    juce::DrawableButton* buttons[] = {&bar.GetFxButton(), &bar.GetMixerButton(), &bar.GetMetronomeButton(),
                                       &bar.GetBounceButton()};
    EXPECT_EQ(bar.GetFxButton().getName(), "FX");
    EXPECT_EQ(bar.GetMixerButton().getName(), "Mixer");
    EXPECT_EQ(bar.GetMetronomeButton().getName(), "MetronomeButton");
    EXPECT_EQ(bar.GetBounceButton().getName(), "Bounce");
    // Mode 1 is entered from 0 and again from 3, and left both upwards and downwards, so hiding
    // and showing again are both covered.
    for (int mode : {0, 1, 2, 3, 1, 0})
    {
        bar.SetMode(mode);
        for (auto* button : buttons)
        {
            EXPECT_EQ(button->isVisible(), mode == 1) << "mode " << mode;
            EXPECT_FALSE(button->getWantsKeyboardFocus());
        }
    }
}

TEST(TopBarComponent, BounceTakesTheExtraPixels)
{
    nr::test::Look();
    TopBarComponent bar;
    // 402 does not divide by four: each button gets 402 / 4 = 100, and the last one also takes the
    // 2 left over, making 102.
    bar.setSize(402, 90);
    EXPECT_EQ(bar.GetMixerButton().getBounds(), juce::Rectangle<int>(0, 0, 100, 90));
    EXPECT_EQ(bar.GetFxButton().getBounds(), juce::Rectangle<int>(100, 0, 100, 90));
    EXPECT_EQ(bar.GetMetronomeButton().getBounds(), juce::Rectangle<int>(200, 0, 100, 90));
    EXPECT_EQ(bar.GetBounceButton().getBounds(), juce::Rectangle<int>(300, 0, 102, 90));
}

TEST(TopBarComponent, ClickTogglesWithoutAListener)
{
    nr::test::Look();
    TopBarComponent bar;
    bar.SetMode(1);
    bar.setSize(400, 80);
    EXPECT_FALSE(bar.GetFxButton().getToggleState());
    bar.GetFxButton().triggerClick();
    // triggerClick only posts a message, so the toggle state changes when the queue is pumped.
    nr::test::PumpPending();
    EXPECT_TRUE(bar.GetFxButton().getToggleState());
    bar.GetFxButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_FALSE(bar.GetFxButton().getToggleState());
}

TEST(TopBarComponent, Snapshot)
{
    nr::test::Look();
    TopBarComponent bar;
    bar.SetMode(1);
    bar.setSize(400, 90);
    bar.GetMixerButton().setToggleState(true, juce::dontSendNotification);
    nr::test::CheckSnapshot(bar, "top_bar");
}

} // namespace
