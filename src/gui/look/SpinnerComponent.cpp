/*
 * Keeps the spokes as a ready-made path: resized() builds it for the current size, timerCallback()
 * turns it in place and asks for a repaint, and paint() only draws it. The angle is held nowhere
 * but in the path itself, so a new layout starts the fan again from its first position.
 */
#include "gui/look/SpinnerComponent.h"

#include <cmath>

namespace
{
constexpr int kTickMs = 33;
}

SpinnerComponent::SpinnerComponent()
{
    startTimer(kTickMs);
}

SpinnerComponent::~SpinnerComponent()
{
    stopTimer();
}

void SpinnerComponent::setVisible(bool shouldBeVisible)
{
    // A hidden spinner needs no ticks; the path keeps its last position until it is shown again.
    if (shouldBeVisible)
        startTimer(kTickMs);
    else
        stopTimer();
    juce::Component::setVisible(shouldBeVisible);
}

void SpinnerComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    juce::Rectangle<int> square;
    if (width < height)
    {
        // The shorter side gives the square, centred along the longer one: 100 by 200 gives e = 50
        // and a square of 100 at 0, 50.
        const int e = static_cast<int>((height - width) * 0.5);
        square = juce::Rectangle<int>(0, e, width, height - 2 * e).getIntersection(getLocalBounds());
    }
    else
    {
        const int e = static_cast<int>((width - height) * 0.5);
        square = {e, 0, width - 2 * e, height};
    }
    // reduced() takes 40 percent off at each edge, so a side of 100 becomes 20.
    if (!solid)
        square = square.reduced(static_cast<int>(0.4 * square.getWidth()));

    spokes.clear();
    const float s = static_cast<float>(square.getWidth());
    const float cx = static_cast<float>(square.getX() + square.getWidth() / 2);
    const float cy = static_cast<float>(square.getY() + square.getHeight() / 2);
    // Seven spokes over the lower half (0 to pi in steps of pi/6); the timer turns them about the centre.
    float angle = 0.0f;
    for (int i = 0; i < 7; ++i, angle += 0.5235988f)
    {
        const float c = std::cos(angle);
        const float si = std::sin(angle);
        spokes.addLineSegment(
            juce::Line<float>(cx + c * s / 4.0f, cy + si * s / 4.0f, cx + c * s / 2.0f, cy + si * s / 2.0f), 2.0f);
    }
}

void SpinnerComponent::timerCallback()
{
    // 15 degrees a tick makes a full turn in 24 ticks, about 0.8 seconds.
    spokes.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::pi / 12.0f,
                                                          static_cast<float>(getWidth()) / 2.0f,
                                                          static_cast<float>(getHeight()) / 2.0f));
    repaint();
}

void SpinnerComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0x4c000000));
    PaintMessage(g);
    g.setColour(juce::Colour(0xff00bbcc));
    if (solid)
        g.fillPath(spokes);
    else
        g.strokePath(spokes, juce::PathStrokeType(4.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));
}
