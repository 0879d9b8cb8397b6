#include "gui/pages/OverlayComponent.h"

OverlayComponent::OverlayComponent()
{
    setName("Overlay");
    setInterceptsMouseClicks(false, false);
}

void OverlayComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0x66000000u));
}
