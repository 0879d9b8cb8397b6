#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A translucent busy overlay with a fan of cyan spokes that turns while it is visible. Wait screens
    derive from it and draw their message through PaintMessage. */
class SpinnerComponent : public juce::Component, public juce::Timer
{
public:
    SpinnerComponent();
    ~SpinnerComponent() override;

    /** Solid spokes are thin filled bars over the whole centred square; otherwise thick rounded strokes in
        a square of a fifth of the side. Set before the spinner is laid out. */
    void SetSolid(bool shouldBeSolid) { solid = shouldBeSolid; }
    bool IsSolid() const { return solid; }
    /** The spokes in the component's own coordinates, as last rotated. */
    const juce::Path& GetSpokes() const { return spokes; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void setVisible(bool shouldBeVisible) override;
    void timerCallback() override;

protected:
    /** Draws over the dimmed area, under the spokes; empty here. */
    virtual void PaintMessage(juce::Graphics&) {}

private:
    juce::Path spokes;
    bool solid = false;
};
