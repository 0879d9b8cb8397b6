#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

namespace
{

using Rect = juce::Rectangle<int>;

TEST(WindowPlacement, FirstStartTakesItsHeightFromTheDisplay)
{
    // A display whose user area is 1040 high: H = 1040 - 26 = 1014, W = int(0.75 * 1014) = 760, centred.
    const juce::Array<Rect> displays{Rect(0, 0, 1920, 1040)};
    const auto placement = nr::PlaceMainWindow(displays, 0, 26, Rect());
    EXPECT_TRUE(placement.centred);
    EXPECT_EQ(placement.bounds.getWidth(), 760);
    EXPECT_EQ(placement.bounds.getHeight(), 1014);
    EXPECT_EQ(placement.bounds.getCentre(), Rect(0, 0, 1920, 1040).getCentre());
}

TEST(WindowPlacement, StoredGeometryIsUsedOnlyOnAPresentDisplay)
{
    const juce::Array<Rect> displays{Rect(0, 0, 1920, 1040), Rect(1920, 0, 1280, 1024)};
    struct Case
    {
        Rect stored;
        Rect expected;
        bool centred;
    };
    const Case cases[] = {
        // Kept as stored: on the main display, and on the second one.
        {{100, 50, 900, 600}, {100, 50, 900, 600}, false},
        {{2000, 100, 800, 700}, {2000, 100, 800, 700}, false},
        // A position on no display (a monitor that is gone, or far off) keeps the size, centred on the main one.
        {{4000, 100, 800, 700}, Rect(800, 700).withCentre(Rect(0, 0, 1920, 1040).getCentre()), true},
        {{-900, -700, 800, 600}, Rect(800, 600).withCentre(Rect(0, 0, 1920, 1040).getCentre()), true},
        // No stored size (0 or less): the default size, centred.
        {{100, 50, 0, 600}, Rect(760, 1014).withCentre(Rect(0, 0, 1920, 1040).getCentre()), true},
        {{100, 50, 900, -1}, Rect(760, 1014).withCentre(Rect(0, 0, 1920, 1040).getCentre()), true},
    };
    for (const auto& c : cases)
    {
        const auto placement = nr::PlaceMainWindow(displays, 0, 26, c.stored);
        EXPECT_EQ(placement.bounds, c.expected) << c.stored.toString();
        EXPECT_EQ(placement.centred, c.centred) << c.stored.toString();
    }
}

TEST(WindowPlacement, AFrameThatDoesNotFitTheWorkAreaIsFittedAndCentred)
{
    // twm's frame: a 27-pixel title bar and an X border of 2 pixels around it all.
    const auto twmFrame = [](Rect content)
    { return Rect(content.getX() - 2, content.getY() - 27 - 2, content.getWidth() + 4, content.getHeight() + 27 + 4); };
    struct Case
    {
        Rect area;
        Rect content;
        Rect expected;
    };
    const Case cases[] = {
        // The first start on a 1024-pixel screen: 748 x 998 at y 40 reaches 16 pixels below it. The frame may be
        // 1024 - 27 - 4 = 993 high: 993 x int(748 * 993 / 998) = 744, the frame (748 x 1024) centred.
        {{0, 0, 1280, 1024}, {266, 40, 748, 998}, {268, 29, 744, 993}},
        // Inside already: left as it is.
        {{0, 0, 1280, 1024}, {100, 80, 600, 400}, {100, 80, 600, 400}},
        // Small enough but off the right edge: centred, same size (frame 604 x 431).
        {{0, 0, 1280, 1024}, {1000, 40, 600, 400}, {340, 326, 600, 400}},
        // Too wide for the area: 1020 wide at most, 500 * 1020 / 1200 = 425 high, the frame (1024 x 456) centred.
        {{0, 0, 1024, 600}, {0, 40, 1200, 500}, {2, 101, 1020, 425}},
        // A second display to the right, with a panel taking its top 30 pixels.
        {{1280, 30, 1280, 994}, {1500, 20, 600, 400}, {1620, 341, 600, 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nr::FitFrameInside(c.area, c.content, twmFrame(c.content)), c.expected) << c.content.toString();
}

} // namespace
