#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{
/** The fill, frame and title every page draws behind its content. */
class PagePainter
{
public:
    static const juce::Colour kAccent;
    /** The pages' own background and the hint text of their fields. */
    static const juce::Colour kBackground;
    static const juce::Colour kPlaceholder;
    /** The information pages' fill: an opaque dark grey. */
    static const juce::Colour kTextPageFill;
    /** Fills the whole component and draws a 1-pixel outline of it in the accent colour. */
    static void PaintFrame(juce::Graphics& g, const juce::Component& c, juce::Colour fill);
};
} // namespace nr
