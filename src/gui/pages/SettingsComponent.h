#pragma once

#include "gui/look/ScreenListeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{
class INRController;
}

/** The settings screen. This version has the buttons that open the tutorial, the audio options and the
    information pages, and the input-monitoring switch the controller sets; the settings themselves come
    with the settings screen's own work. */
class SettingsComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void TutorialClicked() = 0;
        virtual void AudioOptionsClicked() = 0;
        virtual void AboutClicked() = 0;
        virtual void PrivacyClicked() = 0;
        virtual void TermsClicked() = 0;
    };

    SettingsComponent();
    ~SettingsComponent() override;

    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }
    void SetController(nr::INRController* controller) { this->controller = controller; }
    /** Sets the "Input Echo" switch without telling anyone. */
    void SetInputEchoButton(bool on) { inputEchoButton.setToggleState(on, juce::dontSendNotification); }
    juce::ToggleButton& GetInputEchoButton() { return inputEchoButton; }

    juce::TextButton& GetTutorialButton() { return tutorialButton; }
    juce::TextButton& GetAudioOptionsButton() { return audioOptionsButton; }
    juce::TextButton& GetAboutButton() { return aboutButton; }
    juce::TextButton& GetPrivacyButton() { return privacyButton; }
    juce::TextButton& GetTermsButton() { return termsButton; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ScreenListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    juce::ToggleButton inputEchoButton{"Input Echo"};
    juce::TextButton tutorialButton{"Tutorial"};
    juce::TextButton audioOptionsButton{"Audio Options"};
    juce::TextButton aboutButton{"About"};
    juce::TextButton privacyButton{"Privacy"};
    juce::TextButton termsButton{"Terms"};
};
