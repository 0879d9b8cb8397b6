/*
 * Puts a cancel button and a fixed text on the inherited spinner, takes the button's place and the
 * message panel from CloudSyncWaitComponent's static helpers, and passes a click on to the
 * controller.
 */
#include "gui/idea/TranscodeWaitComponent.h"

#include "gui/idea/CloudSyncWaitComponent.h"
#include "interfaces/INRController.h"

TranscodeWaitComponent::TranscodeWaitComponent(nr::INRController* controllerIn) : controller(controllerIn)
{
    setName("TranscodeWait");
    addAndMakeVisible(cancelButton);
    cancelButton.addListener(this);
}

TranscodeWaitComponent::~TranscodeWaitComponent()
{
    // Members are destroyed only after this body has run, so the button is still valid here.
    cancelButton.removeListener(this);
}

void TranscodeWaitComponent::resized()
{
    SpinnerComponent::resized();
    cancelButton.setBounds(CloudSyncWaitComponent::CancelButtonBounds(*this, GetSpokes()));
}

void TranscodeWaitComponent::buttonClicked(juce::Button* button)
{
    if (button == &cancelButton && controller != nullptr)
        controller->CancelConversions();
}

void TranscodeWaitComponent::PaintMessage(juce::Graphics& g)
{
    CloudSyncWaitComponent::PaintMessagePanel(g, *this, juce::Colour(0xffffffffu), juce::Colour(0xff000000u),
                                              "Transcoding audio...");
}
