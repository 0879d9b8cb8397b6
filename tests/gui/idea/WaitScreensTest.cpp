#include "../GuiTestSupport.h"
#include "FakeController.h"

#include "gui/idea/CloudSyncWaitComponent.h"
#include "gui/idea/TranscodeWaitComponent.h"

namespace
{

using Rect = juce::Rectangle<int>;

TEST(WaitScreensTest, CancelButtonSitsBelowTheSpinnerAndGetsNoHeightWithoutRoom)
{
    nr::test::Look();
    // 320 x 480: margins 16 and 24, inner 288 x 432; the spinner's square is 64 wide about (160, 240), so its
    // lowest spoke ends at y 272 and 174 pixels are left below it: the button is 190 x 70, centred in the rest.
    // 100 x 20: the spokes end at y 12 and leave no room above the bottom margin.
    struct Case
    {
        int w, h;
        Rect button;
    };
    const Case cases[] = {{320, 480, {65, 359, 190, 70}}, {100, 20, {20, 10, 59, 0}}};
    for (const auto& c : cases)
    {
        CloudSyncWaitComponent wait(nullptr);
        wait.setSize(c.w, c.h);
        EXPECT_EQ(wait.GetCancelButton().getBounds(), c.button) << c.w << "x" << c.h;
        EXPECT_EQ(wait.GetCancelButton().getButtonText(), "Cancel Cloud Sync");
        // The conversions' wait screen places its own button alike.
        TranscodeWaitComponent converting;
        converting.setSize(c.w, c.h);
        EXPECT_EQ(converting.GetCancelButton().getBounds(), c.button) << c.w << "x" << c.h;
    }
}

TEST(WaitScreensTest, TheConversionsWaitScreenStopsThemWhenItsCancelIsClicked)
{
    nr::test::Look();
    nr::test::FakeController controller;
    TranscodeWaitComponent wait(&controller);
    wait.setSize(320, 480);
    EXPECT_EQ(wait.GetCancelButton().getButtonText(), "Cancel");
    EXPECT_TRUE(wait.GetCancelButton().isVisible());
    wait.buttonClicked(&wait.GetCancelButton());
    EXPECT_EQ(controller.CallCount("CancelConversions"), 1);

    TranscodeWaitComponent alone; // without a controller the button does nothing
    alone.buttonClicked(&alone.GetCancelButton());
}

TEST(WaitScreensTest, MessagePanelIsInsetByATwentiethWithItsTextInTheUpperThird)
{
    nr::test::Look();
    TranscodeWaitComponent wait;
    wait.setSize(320, 480);
    wait.setVisible(false); // the spokes stay where the layout put them
    const juce::Image image = nr::test::Snapshot(wait, "transcode_wait");
    // The panel spans (16, 24) to (304, 456): opaque white with a black outline, over the dimmed screen.
    EXPECT_TRUE(nr::test::PixelIs(image, 30, 400, juce::Colours::white));
    EXPECT_TRUE(nr::test::PixelIs(image, 16, 400, juce::Colours::black));
    EXPECT_TRUE(nr::test::PixelIs(image, 8, 400, juce::Colour(0x4c000000u)));
    EXPECT_TRUE(nr::test::PixelIs(image, 160, 10, juce::Colour(0x4c000000u)));
    // "Transcoding audio..." is drawn in black in the panel's upper third (text box y 27 to 164); the band
    // below it, above the spinner, is bare.
    int inkAbove = 0;
    int inkBelow = 0;
    for (int y = 27; y < 200; ++y)
        for (int x = 20; x < 300; ++x)
            if (image.getPixelAt(x, y).getBrightness() < 0.5f)
                ++(y < 165 ? inkAbove : inkBelow);
    EXPECT_GT(inkAbove, 200);
    EXPECT_EQ(inkBelow, 0);
}

} // namespace
