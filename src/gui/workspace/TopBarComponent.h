#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The strip of four toggle buttons above the idea screen ("Mixer", "FX", "MetronomeButton", "Bounce").
    It only owns, draws and lays out the buttons: the idea screen listens to them, and the main view shows
    them only on the idea screen (display mode 1). */
class TopBarComponent : public juce::Component
{
public:
    TopBarComponent();
    ~TopBarComponent() override;

    /** All four buttons visible in display mode 1, hidden in every other mode (the bar itself stays). */
    void SetMode(int displayMode);

    juce::DrawableButton& GetFxButton() { return *fxButton; }
    juce::DrawableButton& GetMixerButton() { return *mixerButton; }
    juce::DrawableButton& GetMetronomeButton() { return *metronomeButton; }
    juce::DrawableButton& GetBounceButton() { return *bounceButton; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    std::unique_ptr<juce::DrawableButton> fxButton;
    std::unique_ptr<juce::DrawableButton> mixerButton;
    std::unique_ptr<juce::DrawableButton> metronomeButton;
    std::unique_ptr<juce::DrawableButton> bounceButton;
};
