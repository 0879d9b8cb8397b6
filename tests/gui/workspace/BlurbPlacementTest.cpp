// The hint bubble's size from its measured text and link, and its place beside its anchor.
#include "gui/workspace/BlurbPlacement.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Rect = juce::Rectangle<int>;
using Size = juce::Point<int>;

TEST(BlurbPlacement, TextWrapsAtTheWrapWidthOrAtAWiderLink)
{
    struct Case
    {
        int text, link;
        Size size;
    };
    const Case cases[] = {
        {100, 0, {100, 25}},   // one line as wide as the text
        {125, 0, {125, 25}},   // exactly the wrap width: still one line
        {126, 0, {125, 50}},   // one pixel more: a second line
        {300, 0, {125, 75}},   // 300 / 125 = 2, plus one line
        {250, 0, {125, 75}},   // exactly two widths: still one line more (250 / 125 + 1)
        {60, 100, {60, 25}},   // a link narrower than the wrap width changes nothing
        {60, 200, {200, 25}},  // a wider link widens a short text's bubble to itself
        {450, 200, {200, 75}}, // and is the wrap width: 450 / 200 = 2, plus one line
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("text " + std::to_string(c.text) + ", link " + std::to_string(c.link));
        EXPECT_EQ(BlurbPlacement::SizeFor(c.text, c.link), c.size);
    }
}

TEST(BlurbPlacement, AboveTheAnchorUnlessThatLeavesTheViewThenBelow)
{
    const Rect view(0, 0, 320, 480);
    struct Case
    {
        const char* what;
        Rect anchor;
        Size size;
        Rect area;
        juce::Point<float> pointer;
    };
    const Case cases[] = {
        {"room above", {200, 300, 50, 40}, {100, 25}, {150, 265, 100, 25}, {225.0f, 300.0f}},
        {"exactly room above", {200, 35, 50, 40}, {100, 25}, {150, 0, 100, 25}, {225.0f, 35.0f}},
        {"near the top edge", {200, 20, 50, 40}, {100, 25}, {150, 70, 100, 25}, {225.0f, 60.0f}},
        {"left of the view", {10, 300, 40, 20}, {125, 25}, {-75, 330, 125, 25}, {30.0f, 320.0f}},
        {"right of the view", {300, 300, 41, 20}, {20, 25}, {321, 330, 20, 25}, {320.5f, 320.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto place = BlurbPlacement::At(c.anchor, c.size, view);
        EXPECT_EQ(place.area, c.area);
        EXPECT_EQ(place.pointer, c.pointer);
    }
}

} // namespace
