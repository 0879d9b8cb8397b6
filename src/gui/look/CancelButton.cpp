/*
 * Draws two crossing diagonal lines whose colour depends on the mouse state, with the lighter
 * shades computed from one base cyan.
 */
#include "gui/look/CancelButton.h"

#include <algorithm>

namespace
{

/** Moves each colour byte towards white, keeping keepNinths / 9 of its distance to 255 (rounded down). */
juce::Colour Lighten(juce::Colour c, int keepNinths)
{
    // keepNinths has to lie between 0 (white) and 9 (unchanged). With 6, the cyan's green byte 187
    // becomes 255 - 68 * 6 / 9 = 209.67, cut to 209.
    auto lift = [keepNinths](juce::uint8 b)
    { return static_cast<juce::uint8>(255.0 - (255.0 - static_cast<double>(b)) * keepNinths / 9.0); };
    return juce::Colour(lift(c.getRed()), lift(c.getGreen()), lift(c.getBlue()), c.getAlpha());
}

} // namespace

CancelButton::CancelButton(const juce::String& name) : juce::Button(name) {}

juce::Colour CancelButton::CrossColour(bool isMouseOver, bool isDown)
{
    const juce::Colour cyan(0xff00bbcc);
    // Hover is tested first, so a button both hovered and pressed gets the hover shade.
    if (isMouseOver)
        return Lighten(cyan, 6); // 2/3 of the distance kept
    if (isDown)
        return Lighten(cyan, 5);
    return cyan;
}

void CancelButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isDown)
{
    g.setColour(CrossColour(isMouseOver, isDown));
    // Below 20 pixels the extent stops at zero instead of turning negative and drawing backwards.
    const float w = static_cast<float>(std::max(0, getWidth() - 20));
    const float h = static_cast<float>(std::max(0, getHeight() - 20));
    g.drawLine(10.0f, 10.0f, 10.0f + w, 10.0f + h, 1.0f);
    g.drawLine(10.0f + w, 10.0f, 10.0f, 10.0f + h, 1.0f);
}
