/*
 * Checks a bar of four equal buttons that shows the current mode and reports clicks. State and
 * clicks are kept apart: SetMode alone turns a button on, while a click only tells the registered
 * listeners, which here collect words in a list. A click is handled later on the message loop, so
 * each test that clicks pumps pending messages before it looks at the result. The last tests draw
 * the bar and look at single pixels or at a whole stored picture.
 */
#include "WorkspaceTestSupport.h"

#include "gui/workspace/HeaderComponent.h"

#include <gtest/gtest.h>

namespace
{

// Writes down one word for each callback, so one comparison of the list checks which events came,
// in what order and how often.
struct HeaderEvents : HeaderComponent::Listener
{
    void IdeaClicked() override { events.push_back("Idea"); }
    void HomeClicked() override { events.push_back("Home"); }
    void SettingsClicked() override { events.push_back("Settings"); }
    void AccountClicked() override { events.push_back("Account"); }
    std::vector<std::string> events;
};

TEST(HeaderComponent, ModeTogglesExactlyOneButton)
{
    nr::test::Look();
    HeaderComponent header;
    // The index in this array is the mode that turns the button on: 0 is the idea space, 1 the
    // idea. The layout test below lists the same buttons from left to right, where these two are
    // swapped.
    juce::DrawableButton* buttons[] = {&header.GetIdeaSpaceButton(), &header.GetIdeaButton(),
                                       &header.GetSettingsButton(), &header.GetAccountButton()};
    for (auto* button : buttons)
        EXPECT_FALSE(button->getToggleState()) << "no button is on before the first mode";
    for (int mode : {1, 0, 2, 3})
    {
        header.SetMode(mode);
        // All four are checked after each change, so a button left on from the mode before fails
        // here too.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(buttons[i]->getToggleState(), i == mode) << "mode " << mode << " button " << i;
    }
    // Any other mode changes nothing.
    header.SetMode(5);
    EXPECT_TRUE(header.GetAccountButton().getToggleState());
    EXPECT_EQ(header.GetMode(), 3);
}

TEST(HeaderComponent, QuarterWidthsLeaveTheRemainderEmpty)
{
    nr::test::Look();
    HeaderComponent header;
    // 402 / 4 = 100 in whole pixels; the 2 pixels left over stay free at the right edge.
    header.setSize(402, 80);
    const juce::DrawableButton* buttons[] = {&header.GetIdeaButton(), &header.GetIdeaSpaceButton(),
                                             &header.GetSettingsButton(), &header.GetAccountButton()};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buttons[i]->getBounds(), juce::Rectangle<int>(100 * i, 0, 100, 80));
}

TEST(HeaderComponent, ClicksReportTheirModeButAccountWaitsForStartUp)
{
    nr::test::Look();
    HeaderComponent header;
    header.setSize(400, 80);
    HeaderEvents first, second;
    header.addListener(&first);
    header.addListener(&second);
    header.addListener(&first); // no duplicate

    // "Idea" is disabled until an idea is loaded: a click reports nothing.
    header.GetIdeaButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_TRUE(first.events.empty());

    header.EnableIdeaButton();
    header.GetIdeaButton().triggerClick();
    header.GetIdeaSpaceButton().triggerClick();
    header.GetSettingsButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(first.events, (std::vector<std::string>{"Idea", "Home", "Settings"}));
    // The same list for both listeners also shows that adding the first one twice did not make it
    // hear each click twice.
    EXPECT_EQ(second.events, first.events);
    // Clicking does not toggle: only SetMode does.
    EXPECT_FALSE(header.GetSettingsButton().getToggleState());

    // Without a controller, or before its start-up has finished, "Account" is ignored.
    header.GetAccountButton().triggerClick();
    nr::test::PumpPending();
    nr::test::WorkspaceController controller;
    controller.started = false;
    header.SetController(&controller);
    header.GetAccountButton().triggerClick();
    nr::test::PumpPending();
    // Still three events: neither the click without a controller nor the one before start-up had
    // finished was reported or kept for later.
    EXPECT_EQ(first.events.size(), 3u);
    controller.started = true;
    header.GetAccountButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(first.events.back(), "Account");
}

TEST(HeaderComponent, SeparatorOnlyWhenNarrowerThanTheWindow)
{
    nr::test::Look();
    juce::Component window;
    window.setSize(800, 100);
    HeaderComponent header;
    window.addAndMakeVisible(header);
    header.setBounds(0, 0, 400, 80);
    auto landscape = nr::test::Snapshot(header, "header_landscape");
    // Column 399 is the last one of a header 400 wide. It is black at half height but not at y =
    // 2, so the line stops short of the top.
    EXPECT_TRUE(nr::test::PixelIs(landscape, 399, 40, juce::Colour(0xff000000u)));
    EXPECT_FALSE(nr::test::PixelIs(landscape, 399, 2, juce::Colour(0xff000000u)));

    header.setBounds(0, 0, 800, 80);
    auto portrait = nr::test::Snapshot(header, "header_portrait");
    // Here the header is as wide as its parent, so its last column, 799, carries no line.
    EXPECT_FALSE(nr::test::PixelIs(portrait, 799, 40, juce::Colour(0xff000000u)));
}

TEST(HeaderComponent, Snapshot)
{
    nr::test::Look();
    HeaderComponent header;
    header.setSize(400, 90);
    header.SetMode(0);
    nr::test::CheckSnapshot(header, "header_bar");
}

} // namespace
