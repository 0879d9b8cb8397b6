#pragma once

#include "gui/look/SpinnerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{
class INRController;
}

/** The busy overlay shown over the main view while the controller converts an audio file. */
class TranscodeWaitComponent : public SpinnerComponent
{
public:
    TranscodeWaitComponent() { setName("TranscodeWait"); }
    /** The main view passes its controller; the overlay needs none. */
    explicit TranscodeWaitComponent(nr::INRController*) : TranscodeWaitComponent() {}

protected:
    void PaintMessage(juce::Graphics&) override;
};
