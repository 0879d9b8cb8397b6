#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A close button drawn as a thin cyan cross inset 10 pixels from every edge, lighter while hovered or
    pressed. */
class CancelButton : public juce::Button
{
public:
    explicit CancelButton(const juce::String& name);

    /** The cross colour for the given mouse state. */
    static juce::Colour CrossColour(bool isMouseOver, bool isDown);

protected:
    void paintButton(juce::Graphics&, bool isMouseOver, bool isDown) override;
};
