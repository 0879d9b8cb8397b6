#pragma once

#include "gui/look/ScreenListeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

class AccountComponent;
class IdeaPropertiesComponent;
class MainContentComponent;
class OverlayComponent;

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
