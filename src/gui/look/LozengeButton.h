#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A pill-shaped outlined push button; its name is its text. The ends can be made square to join
    neighbours, and the warning flag switches to the red colour set. */
class LozengeButton : public juce::Button
{
public:
    enum EndStyle
    {
        kBothRound = 0,
        kLeftSquare = 1,
        kRightSquare = 2,
        kBothSquare = 3
    };

    explicit LozengeButton(const juce::String& name);

    void SetEndStyle(int style);
    void SetWarning(bool warning);
    const juce::Path& GetOutline() const { return outline; }
    /** The outline and text colour for the current state. */
    juce::Colour CurrentColour(bool isMouseOver, bool isDown) const;

    void resized() override;

protected:
    void paintButton(juce::Graphics&, bool isMouseOver, bool isDown) override;

private:
    juce::Path outline;
    int endStyle = kBothRound;
    bool warning = false;
};
