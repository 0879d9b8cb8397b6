#include "gui/pages/SettingsComponent.h"

#include "interfaces/INRController.h"

SettingsComponent::SettingsComponent()
{
    setName("Settings");
    addAndMakeVisible(inputEchoButton);
    inputEchoButton.onClick = [this] {
        if (controller != nullptr)
            controller->SetInputEcho(inputEchoButton.getToggleState());
    };
    for (auto* button : {&tutorialButton, &audioOptionsButton, &aboutButton, &privacyButton, &termsButton})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
}

SettingsComponent::~SettingsComponent()
{
    for (auto* button : {&tutorialButton, &audioOptionsButton, &aboutButton, &privacyButton, &termsButton})
        button->removeListener(this);
}

void SettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == &tutorialButton)
        listeners.Notify([](Listener& l) { l.TutorialClicked(); });
    else if (button == &audioOptionsButton)
        listeners.Notify([](Listener& l) { l.AudioOptionsClicked(); });
    else if (button == &aboutButton)
        listeners.Notify([](Listener& l) { l.AboutClicked(); });
    else if (button == &privacyButton)
        listeners.Notify([](Listener& l) { l.PrivacyClicked(); });
    else if (button == &termsButton)
        listeners.Notify([](Listener& l) { l.TermsClicked(); });
}

void SettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
}

void SettingsComponent::resized()
{
    auto area = getLocalBounds().reduced(20);
    for (juce::Component* c : {static_cast<juce::Component*>(&inputEchoButton),
                               static_cast<juce::Component*>(&tutorialButton),
                               static_cast<juce::Component*>(&audioOptionsButton),
                               static_cast<juce::Component*>(&aboutButton),
                               static_cast<juce::Component*>(&privacyButton),
                               static_cast<juce::Component*>(&termsButton)})
        c->setBounds(area.removeFromTop(std::min(40, area.getHeight())).reduced(0, 5));
}
