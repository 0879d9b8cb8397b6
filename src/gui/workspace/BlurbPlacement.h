#pragma once

#include <juce_graphics/juce_graphics.h>

/** The size and place of the main view's hint bubble, from the measured widths of its text and link and the
    bounds of the control it points at. All in the view's pixels. */
class BlurbPlacement
{
public:
    /** Text wraps at this width, or at the link's width when the link is wider. */
    static constexpr int kWrapWidth = 125;
    static constexpr int kLineHeight = 25;
    /** The gap between the bubble and its anchor. */
    static constexpr int kGap = 10;

    struct Place
    {
        juce::Rectangle<int> area;  // the bubble
        juce::Point<float> pointer; // where its pointer touches the anchor
    };

    /** The bubble's size: one line as wide as the text, or the wrap width with one line per started wrap
        width of text. A link (linkWidth > 0) wider than the wrap width widens the bubble to itself. */
    static juce::Point<int> SizeFor(int textWidth, int linkWidth);

    /** Right-aligned with the anchor and above it, the pointer at its top middle; when that leaves the view,
        below it, the pointer at its bottom middle. */
    static Place At(juce::Rectangle<int> anchor, juce::Point<int> size, juce::Rectangle<int> view);
};
