#include "gui/idea/NRViewportComponent.h"

#include "gui/idea/ViewportChild.h"

namespace nr
{

NRViewportComponent::NRViewportComponent()
{
    setName("NRViewportComponent");
    viewport = std::make_unique<juce::Viewport>("FX Viewport");
    addAndMakeVisible(*viewport);
    setAlpha(0.0f);
}

NRViewportComponent::~NRViewportComponent()
{
    // The panel belongs to the idea screen: take it out of the viewport before the viewport goes.
    viewport->setViewedComponent(nullptr, false);
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
}

void NRViewportComponent::SetChild(ViewportChild* newChild)
{
    // A panel replaced by another stays as it is (its edits in effect) but is no longer shown, so that it
    // takes a new snapshot when it is shown again.
    if (child != nullptr && child != newChild)
        child->setVisible(false);
    child = newChild;
    if (child != nullptr)
        viewport->setViewedComponent(child, false);
    resized();
    if (child != nullptr)
    {
        // Laid out first, so that the fade keeps the panel where the layout put it.
        child->setAlpha(0.0f);
        child->setVisible(true);
        juce::Desktop::getInstance().getAnimator().animateComponent(child, child->getBounds(), 1.0f,
                                                                    ViewportChild::kFadeMs, false, 1.0, 1.0);
    }
}

void NRViewportComponent::resized()
{
    viewport->setBounds(getLocalBounds());
    if (child != nullptr)
    {
        child->setAlwaysOnTop(true);
        child->setBounds(getLocalBounds());
    }
}

} // namespace nr
