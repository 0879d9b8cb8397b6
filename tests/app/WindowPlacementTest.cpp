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

} // namespace
