// The main view's layout arithmetic, without a window: the cases its own view test does not reach.
#include "gui/workspace/MainViewLayout.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Rect = juce::Rectangle<int>;

TEST(MainViewLayout, ScreensPanelAndPopupsForWindowsOfEveryShape)
{
    struct Case
    {
        int w, h;
        Rect header, transportBar, ideaScreen, propertiesPanel, accountCreation, pages, audioOptions;
        bool wide;
    };
    const Case cases[] = {
        // Portrait: the account form ends 5 pixels above the header; the pages cover the idea screen's width
        // from 5 pixels below the top to 10 pixels above its bottom.
        {320,
         480,
         {0, 409, 320, 71},
         {0, 338, 320, 71},
         {0, 71, 320, 267},
         {10, 0, 300, 384},
         {5, 5, 310, 399},
         {5, 5, 310, 328},
         {5, 5, 310, 470},
         false},
        // Portrait but the idea screen and the transport bar together are wider than tall.
        {600,
         700,
         {0, 629, 600, 71},
         {0, 558, 600, 71},
         {0, 71, 600, 487},
         {25, 0, 550, 560},
         {5, 5, 590, 619},
         {5, 5, 590, 548},
         {5, 5, 590, 690},
         true},
        // Landscape, the panel taller than the screens but the window below the top bar tall enough for it:
        // 239 pixels high, centred on that part of the window.
        {800,
         320,
         {0, 0, 400, 71},
         {0, 249, 800, 71},
         {0, 71, 800, 178},
         {125, 76, 550, 239},
         {5, 5, 790, 310},
         {5, 5, 790, 239},
         {5, 5, 790, 310},
         true},
        // A window smaller than the bars: nothing negative where a size is taken at least 0.
        {10,
         10,
         {0, 0, 5, 10},
         {0, 10, 10, 0},
         {0, 10, 10, 0},
         {5, 5, 0, 0},
         {5, 5, 0, 0},
         {5, 5, 0, 0},
         {5, 5, 0, 0},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const MainViewLayout l = MainViewLayout::For(c.w, c.h);
        EXPECT_EQ(l.header, c.header);
        EXPECT_EQ(l.transportBar, c.transportBar);
        EXPECT_EQ(l.ideaScreen, c.ideaScreen);
        EXPECT_EQ(l.propertiesPanel, c.propertiesPanel);
        EXPECT_EQ(l.wide, c.wide);
        EXPECT_EQ(l.covers, Rect(0, 0, c.w, c.h));
        EXPECT_EQ(l.accountCreation, c.accountCreation);
        EXPECT_EQ(l.pages, c.pages);
        EXPECT_EQ(l.audioOptions, c.audioOptions);
    }
}

} // namespace
