#include "gui/pages/AudioOptionsComponent.h"

#include "gui/pages/PagePainter.h"

AudioOptionsComponent::AudioOptionsComponent(nr::INRController* controller) : controller(controller)
{
    setName("AudioOptions");
    addAndMakeVisible(closeButton);
    closeButton.addListener(this);
}

AudioOptionsComponent::~AudioOptionsComponent()
{
    closeButton.removeListener(this);
}

void AudioOptionsComponent::buttonClicked(juce::Button* button)
{
    if (button == &closeButton)
        listeners.Notify([](Listener& l) { l.AudioOptionsClosed(); });
}

void AudioOptionsComponent::paint(juce::Graphics& g)
{
    nr::PagePainter::PaintPage(g, *this, "Audio Options");
}

void AudioOptionsComponent::resized()
{
    closeButton.setBounds(getWidth() - std::min(80, getWidth()), 0, std::min(80, getWidth()), std::min(30, getHeight()));
}
