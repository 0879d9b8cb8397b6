#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace nr
{
class INRController;
}

/** The bar of four image buttons that switch the main view's display mode: "Idea" (1), "IdeaSpace" (0),
    "Settings" (2) and "Account" (3). It switches nothing itself: it reports clicks to its listeners and
    shows the mode the main view gives it. */
class HeaderComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void IdeaClicked() = 0;
        virtual void HomeClicked() = 0;
        virtual void SettingsClicked() = 0;
        /** Only once the controller reports that its start-up has finished. */
        virtual void AccountClicked() = 0;
    };

    HeaderComponent();
    ~HeaderComponent() override;

    void SetController(nr::INRController* controller) { this->controller = controller; }
    /** No duplicates; null is ignored. Listeners are told last added first. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Toggles the button of the mode (0-3) on and the others off, without notification; any other value
        changes nothing. Lays the buttons out again only when the mode changed. */
    void SetMode(int displayMode);
    int GetMode() const { return currentMode; }
    void EnableIdeaButton();
    void DisableIdeaButton();

    juce::DrawableButton& GetIdeaButton() { return *ideaButton; }
    juce::DrawableButton& GetIdeaSpaceButton() { return *ideaSpaceButton; }
    juce::DrawableButton& GetSettingsButton() { return *settingsButton; }
    juce::DrawableButton& GetAccountButton() { return *accountButton; }

    void resized() override;
    void paint(juce::Graphics&) override;
    void buttonClicked(juce::Button* button) override;

private:
    nr::INRController* controller = nullptr;
    std::unique_ptr<juce::DrawableButton> ideaButton;
    std::unique_ptr<juce::DrawableButton> ideaSpaceButton;
    std::unique_ptr<juce::DrawableButton> settingsButton;
    std::unique_ptr<juce::DrawableButton> accountButton;
    juce::ListenerList<Listener> listeners;
    int currentMode = 0;
};
