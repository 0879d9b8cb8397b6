#pragma once

#include "gui/look/ScreenListeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>

namespace nr
{
class INRController;
}
class AccountComponent;
class IdeaPropertiesComponent;
class MainContentComponent;

/** The pop-up screens the main view creates on demand and deletes when they close. These versions have
    the names, listeners and operations the main view uses; their content comes with each screen's own
    work. */

/** A page with a title and a close button; About, Privacy and Terms differ only in their title. */
class InformationPage : public juce::Component
{
public:
    explicit InformationPage(const juce::String& title);
    void paint(juce::Graphics&) override;
};

class AboutComponent : public InformationPage
{
public:
    AboutComponent() : InformationPage("About") {}
};

class PrivacyComponent : public InformationPage
{
public:
    PrivacyComponent() : InformationPage("Privacy") {}
};

class TermsAndConditionsComponent : public InformationPage
{
public:
    TermsAndConditionsComponent() : InformationPage("Terms") {}
};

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

/** The walkthrough's dimming layer. */
class OverlayComponent : public juce::Component
{
public:
    OverlayComponent();
    void paint(juce::Graphics&) override;
};

/** The guided tutorial: steps shown over the screens it is handed. */
class WalkthroughManager
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The manager may be deleted inside this call. */
        virtual void WalkthroughFinished() = 0;
    };

    void addListener(Listener* listener) { listeners.Add(listener); }
    void SetOverlay(OverlayComponent* overlay) { this->overlay = overlay; }
    void SetMainComponent(MainContentComponent* view) { this->view = view; }
    void SetTransportButtons(juce::Button* play, juce::Button* record, juce::Button* returnToZero,
                             juce::Button* properties);
    void SetHeaderButtons(juce::Button* ideaSpace, juce::Button* account);
    void SetTrackButtons(juce::Button* first, juce::Button* second);
    void SetPropertiesControls(IdeaPropertiesComponent* panel);
    void SetAccountControls(AccountComponent* screen);
    /** Shows step 1. */
    void Start() { step = 1; }
    /** Shows the current step again without animation. */
    void Refresh() { ++refreshes; }
    /** Ends the tutorial: tells the listeners, which may delete the manager. */
    void Finish();

    int GetStep() const { return step; }
    int GetRefreshCount() const { return refreshes; }
    OverlayComponent* GetOverlay() const { return overlay; }
    MainContentComponent* GetMainComponent() const { return view; }
    juce::Button* GetTrackButton(int index) const { return index == 0 ? firstTrack : secondTrack; }

private:
    nr::ScreenListenerList<Listener> listeners;
    OverlayComponent* overlay = nullptr;
    MainContentComponent* view = nullptr;
    juce::Button* transport[4] = {};
    juce::Button* header[2] = {};
    juce::Button* firstTrack = nullptr;
    juce::Button* secondTrack = nullptr;
    IdeaPropertiesComponent* properties = nullptr;
    AccountComponent* account = nullptr;
    int step = 0;
    int refreshes = 0;
};

/** The account creation form. */
class AccountCreationComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void AccountCreated(const std::string& user, const std::string& password) = 0;
        virtual void AccountCreationClosed() = 0;
    };

    explicit AccountCreationComponent(nr::INRController* controller) : controller(controller) { Build(); }
    ~AccountCreationComponent() override;
    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }

    /** The web service's answer to the creation request (-1 when the request failed). */
    void HandleAccountCreationResult(int status) { lastStatus = status; }
    int GetLastStatus() const { return lastStatus; }
    void SetLanguagesAndCountries(const std::map<int, std::string>& languages,
                                  const std::map<std::string, std::string>& countries);
    std::size_t GetLanguageCount() const { return languageCount; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void Build();

    nr::ScreenListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    juce::TextButton closeButton{"Close"};
    int lastStatus = 0;
    std::size_t languageCount = 0;
};

/** The audio device options page (standalone program only). */
class AudioOptionsComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void AudioOptionsClosed() = 0;
    };

    explicit AudioOptionsComponent(nr::INRController* controller);
    ~AudioOptionsComponent() override;
    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }
    juce::TextButton& GetCloseButton() { return closeButton; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ScreenListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    juce::TextButton closeButton{"Close"};
};
