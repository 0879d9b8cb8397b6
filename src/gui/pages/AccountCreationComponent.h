#pragma once

#include "gui/look/ScreenListeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>

namespace nr
{
class INRController;
}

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
