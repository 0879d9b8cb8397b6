#pragma once

#include "gui/look/ScreenListeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The first-launch page: "Start Tutorial" or "Log In". */
class OnboardingComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void StartTutorialClicked() = 0;
        virtual void LogInClicked() = 0;
    };

    OnboardingComponent();
    ~OnboardingComponent() override;
    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }
    juce::TextButton& GetTutorialButton() { return tutorialButton; }
    juce::TextButton& GetLogInButton() { return logInButton; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ScreenListenerList<Listener> listeners;
    juce::TextButton tutorialButton{"Start Tutorial"};
    juce::TextButton logInButton{"Log In"};
};
