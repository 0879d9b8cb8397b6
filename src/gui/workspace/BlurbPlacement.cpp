/*
 * Computes the bubble's size from measured widths, then its place beside the anchor. The result of
 * SizeFor is meant as the size given to At.
 */
#include "gui/workspace/BlurbPlacement.h"

juce::Point<int> BlurbPlacement::SizeFor(int textWidth, int linkWidth)
{
    int wrap = kWrapWidth;
    bool wideLink = false;
    if (linkWidth > kWrapWidth)
    {
        wrap = linkWidth;
        wideLink = true;
    }
    // Text 300 wide without a link gives 300 / 125 + 1 = 3 lines, so 125 by 75.
    if (textWidth > wrap)
        return {wrap, kLineHeight * (textWidth / wrap + 1)};
    return {wideLink ? wrap : textWidth, kLineHeight};
}

BlurbPlacement::Place BlurbPlacement::At(juce::Rectangle<int> anchor, juce::Point<int> size, juce::Rectangle<int> view)
{
    Place place{{anchor.getRight() - size.x, anchor.getY() - size.y - kGap, size.x, size.y},
                {static_cast<float>(anchor.getX()) + static_cast<float>(anchor.getWidth()) / 2.0f,
                 static_cast<float>(anchor.getY())}};
    // Only the vertical values change here; the right alignment and the pointer's x stay.
    if (!view.contains(place.area))
    {
        place.area.setY(anchor.getBottom() + kGap);
        place.pointer.setY(static_cast<float>(anchor.getBottom()));
    }
    return place;
}
