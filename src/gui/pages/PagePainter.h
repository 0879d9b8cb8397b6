#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{
/** The fill, frame and title every page draws behind its content. */
class PagePainter
{
public:
    static const juce::Colour kPageFill;
    static const juce::Colour kAccent;
    static void PaintPage(juce::Graphics& g, juce::Component& c, const juce::String& title);
};
} // namespace nr
