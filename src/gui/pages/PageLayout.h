#pragma once

#include <juce_graphics/juce_graphics.h>

namespace nr
{

/** The area, when wider than width, made width (or width + 1) pixels wide and kept centred: its left edge
    moves right by half the excess, truncated, and it loses twice that. */
inline juce::Rectangle<int> NarrowedTo(juce::Rectangle<int> area, int width)
{
    if (area.getWidth() <= width)
        return area;
    const int margin = (area.getWidth() - width) / 2;
    return area.withTrimmedLeft(margin).withTrimmedRight(margin);
}

} // namespace nr
