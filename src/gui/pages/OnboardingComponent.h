#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The welcome page of the first start: what the program is, and two ways on, "Start Tutorial" and
    "Log In". The plug-in builds' page offers only "Log In" (the tutorial needs the standalone program). */
class OnboardingComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The page may be deleted inside these calls. */
        virtual void StartTutorialClicked() = 0;
        virtual void LogInClicked() = 0;
    };

    static constexpr const char* kTitle = "Welcome to norvane!";
    static const char* const kIntroduction;
    static const char* const kStandaloneNextSteps;
    static const char* const kPluginNextSteps;

    explicit OnboardingComponent(bool pluginBuild = false);
    ~OnboardingComponent() override;
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    juce::TextButton& GetTutorialButton() { return tutorialButton; }
    juce::TextButton& GetLogInButton() { return logInButton; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    juce::ListenerList<Listener> listeners;
    const bool pluginBuild;
    juce::TextButton tutorialButton{"Start Tutorial"};
    juce::TextButton logInButton{"Log In"};
};
