#include "gui/pages/PagePainter.h"

namespace nr
{
const juce::Colour PagePainter::kPageFill(0xdc001e23u);
const juce::Colour PagePainter::kAccent(0xff00bbccu);
const juce::Colour PagePainter::kBackground(0xff001e23u);
const juce::Colour PagePainter::kPlaceholder(0xff007c88u);
// The dark grey the pages used to show at alpha 201 over the settings screen, now opaque: nothing beneath
// shows through.
const juce::Colour PagePainter::kTextPageFill(0xff161c1du);

void PagePainter::PaintPage(juce::Graphics& g, juce::Component& c, const juce::String& title)
{
    g.setColour(kPageFill);
    g.fillRect(c.getLocalBounds());
    g.setColour(kAccent);
    g.drawRect(c.getLocalBounds(), 2);
    g.setFont(juce::Font(24.0f));
    g.drawFittedText(title, c.getLocalBounds().reduced(10).removeFromTop(40), juce::Justification::centred, 1);
}

void PagePainter::PaintFrame(juce::Graphics& g, const juce::Component& c, juce::Colour fill)
{
    g.setColour(fill);
    g.fillRect(c.getLocalBounds());
    g.setColour(kAccent);
    g.drawRect(c.getLocalBounds(), 1);
}
} // namespace nr
