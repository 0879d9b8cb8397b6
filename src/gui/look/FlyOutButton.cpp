/*
 * Spreads a set of other components on a circle around the button, or folds them back onto it,
 * according to the toggle state. A click lays them out with animation, while a move or resize of
 * the button lays them out at once so that they follow it. The order in which children were added
 * is their order round the circle.
 */
#include "gui/look/FlyOutButton.h"

#include <algorithm>
#include <cmath>

FlyOutButton::FlyOutButton(const juce::String& name) : juce::DrawableButton(name, juce::DrawableButton::ImageFitted) {}

void FlyOutButton::AddChild(juce::Component* child)
{
    children.push_back(child);
}

void FlyOutButton::clicked()
{
    LayoutFlyOut(true);
}

void FlyOutButton::resized()
{
    juce::DrawableButton::resized();
    LayoutWhenMoved();
}

void FlyOutButton::moved()
{
    LayoutWhenMoved();
}

void FlyOutButton::LayoutWhenMoved()
{
    // One change of bounds can raise both moved and resized; the second call finds the bounds
    // already noted and does nothing.
    if (getBounds() != lastLaidOut)
        LayoutFlyOut(false);
    lastLaidOut = getBounds();
}

void FlyOutButton::LayoutFlyOut(bool animate)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const auto own = getBounds();

    if (getToggleState())
    {
        if (children.empty())
            return;
        const double step = juce::MathConstants<double>::twoPi / static_cast<double>(children.size());
        double angle = layoutMode == 1 ? juce::MathConstants<double>::pi / 4.0 : 0.0;
        radius = 1.1f * static_cast<float>(std::max(own.getWidth(), own.getHeight()));
        const int cx = own.getX() + own.getWidth() / 2;
        const int cy = own.getY() + own.getHeight() / 2;
        for (auto* child : children)
        {
            if (child == nullptr)
                continue;
            // With the button 40 x 40 at (100, 100) and four children, the radius is 44: the first
            // child lands at (100, 144), the second at (144, 100).
            const juce::Rectangle<int> target(juce::roundToInt(cx + radius * std::sin(angle) - own.getWidth() / 2.0),
                                              juce::roundToInt(cy + radius * std::cos(angle) - own.getHeight() / 2.0),
                                              own.getWidth(), own.getHeight());
            if (animate)
                animator.animateComponent(child, target, 1.0f, 500, false, 0.0, 0.0);
            else
                child->setBounds(target);
            angle += step;
            child->setEnabled(true);
        }
        return;
    }

    for (auto* child : children)
    {
        if (child == nullptr)
            continue;
        if (animate)
        {
            animator.animateComponent(child, own, 0.0f, 500, false, 0.0, 0.0);
        }
        else
        {
            child->setBounds(own);
            child->setVisible(false);
        }
        // Disabled at once, so a button among the children does not react to a click while it is
        // still flying back.
        child->setEnabled(false);
    }
}
