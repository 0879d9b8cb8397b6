/*
 * Draws a button as an outline and text in one colour. The outline is rebuilt when the size or the
 * end style changes, and painting strokes the stored path in a colour picked from the enabled,
 * pressed, hover and warning states.
 */
#include "gui/look/LozengeButton.h"

LozengeButton::LozengeButton(const juce::String& name) : juce::Button(name)
{
    // The drawn button is kept as an image, so a change of its look must call repaint to show, as
    // both setters do.
    setBufferedToImage(true);
}

void LozengeButton::SetEndStyle(int style)
{
    endStyle = style;
    resized();
    repaint();
}

void LozengeButton::SetWarning(bool shouldWarn)
{
    warning = shouldWarn;
    repaint();
}

void LozengeButton::resized()
{
    const float c = getHeight() < 5 ? 0.0f : static_cast<float>(getHeight() - 4);
    // At 100 x 30, c is 26 and d is 98 - 26 = 72: the left end spans x 2 to 28, the right one 72
    // to 98.
    const float d = (getWidth() >= 5 ? static_cast<float>(getWidth() - 2) : 2.0f) - c;
    const bool roundLeft = endStyle == kBothRound || endStyle == kRightSquare;
    const bool roundRight = endStyle == kBothRound || endStyle == kLeftSquare;
    const float pi = juce::MathConstants<float>::pi;

    outline.clear();
    // Below 5 pixels the ends have no height: a round end shrinks to its point on the line y = 2 (an arc
    // of zero size would add nothing and lose the line).
    if (roundLeft && c <= 0.0f)
    {
        outline.startNewSubPath(2.0f, 2.0f);
    }
    else if (roundLeft)
    {
        outline.addArc(2.0f, 2.0f, c, c, pi, 2.0f * pi, true);
    }
    else
    {
        outline.startNewSubPath(2.0f, c + 2.0f);
        outline.lineTo(2.0f, 2.0f);
    }
    if (roundRight && c <= 0.0f)
    {
        outline.lineTo(c + d, 2.0f);
    }
    else if (roundRight)
    {
        // The arc continues the subpath, which draws the top edge; closing it draws the bottom
        // one.
        outline.addArc(d, 2.0f, c, c, 0.0f, pi, false);
    }
    else
    {
        outline.lineTo(c + d, 2.0f);
        outline.lineTo(c + d, c + 2.0f);
    }
    outline.closeSubPath();
}

juce::Colour LozengeButton::CurrentColour(bool isMouseOver, bool isDown) const
{
    // Disabled wins over pressed, and pressed over hover.
    if (!isEnabled())
        return juce::Colour(warning ? 0x7fef0600 : 0x7f00bbcc);
    if (isDown)
        return juce::Colour(0xffcccccc);
    if (isMouseOver)
        return juce::Colour(warning ? 0xffff4e46 : 0xff94d2d8);
    return juce::Colour(warning ? 0xffef0600 : 0xff00bbcc);
}

void LozengeButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isDown)
{
    g.setColour(CurrentColour(isMouseOver, isDown));
    g.strokePath(outline, juce::PathStrokeType(2.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
    g.drawFittedText(getButtonText(), getLocalBounds(), juce::Justification::centred, 3);
}
