#include "gui/pages/PagePainter.h"

namespace nr
{
const juce::Colour PagePainter::kAccent(0xff00bbccu);
const juce::Colour PagePainter::kBackground(0xff001e23u);
const juce::Colour PagePainter::kPlaceholder(0xff007c88u);
// The dark grey the pages used to show at alpha 201 over the settings screen, now opaque: nothing beneath
// shows through.
const juce::Colour PagePainter::kTextPageFill(0xff161c1du);

void PagePainter::PaintFrame(juce::Graphics& g, const juce::Component& c, juce::Colour fill)
{
    g.setColour(fill);
    g.fillRect(c.getLocalBounds());
    g.setColour(kAccent);
    g.drawRect(c.getLocalBounds(), 1);
}
} // namespace nr
