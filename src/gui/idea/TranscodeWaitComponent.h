#pragma once

#include "gui/look/SpinnerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{
class INRController;
}

/** The busy overlay shown over the main view while the controller converts or imports audio files. Its
    "Cancel" button stops them through the controller (without one the button does nothing). */
class TranscodeWaitComponent : public SpinnerComponent, public juce::Button::Listener
{
public:
    TranscodeWaitComponent() : TranscodeWaitComponent(nullptr) {}
    explicit TranscodeWaitComponent(nr::INRController* controller);
    ~TranscodeWaitComponent() override;

    juce::TextButton& GetCancelButton() { return cancelButton; }

    void resized() override;
    void buttonClicked(juce::Button*) override;

protected:
    void PaintMessage(juce::Graphics&) override;

private:
    juce::TextButton cancelButton{"Cancel"};
    nr::INRController* const controller;
};
