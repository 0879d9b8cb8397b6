#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The walkthrough's dimming layer. */
class OverlayComponent : public juce::Component
{
public:
    OverlayComponent();
    void paint(juce::Graphics&) override;
};
