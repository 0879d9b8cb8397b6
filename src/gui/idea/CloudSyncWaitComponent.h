#pragma once

#include "gui/look/SpinnerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace nr
{
class INRController;
}

/** The busy overlay shown while the cloud client syncs. Without a controller it only spins (the idea
    screen's overlay while an idea is downloaded). With one it covers the main view while quitting waits
    for a sync: it offers "Cancel Cloud Sync" and, once no sync runs, shuts the controller down and quits. */
class CloudSyncWaitComponent : public SpinnerComponent, public juce::Button::Listener
{
public:
    explicit CloudSyncWaitComponent(nr::INRController* controller);
    ~CloudSyncWaitComponent() override;

    void SetController(nr::INRController* controller) { this->controller = controller; }
    nr::INRController* GetController() const { return controller; }
    void HideCancelButton();
    juce::TextButton& GetCancelButton() { return cancelButton; }

    /** Shuts the controller down (not waiting for syncs) and quits the application. Tests replace the quit. */
    void ShutdownAndQuit();
    /** What ends the program; the default asks the running JUCE application to quit. */
    static void SetQuitAction(std::function<void()> action);

    void resized() override;
    void timerCallback() override;
    void buttonClicked(juce::Button*) override;

    /** The wait screens' message panel: a filled, outlined rectangle inset by 5 % on each side with the text
        (font height 30, at most two lines) in its upper third. */
    static void PaintMessagePanel(juce::Graphics& g, const juce::Component& c, juce::Colour fill, juce::Colour outline,
                                  const char* text);
    /** Where a wait screen's button goes: centred in the room below the spinner's spokes inside the panel, at
        most 250 x 70. */
    static juce::Rectangle<int> CancelButtonBounds(const juce::Component& c, const juce::Path& spokes);

protected:
    void PaintMessage(juce::Graphics&) override;

private:
    juce::TextButton cancelButton{"Cancel Cloud Sync"};
    nr::INRController* controller = nullptr;
};
