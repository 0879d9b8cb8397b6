#pragma once

#include "gui/look/ScreenListeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace nr
{
class INRController;
}
class CloudSyncWaitComponent;
class MainContentComponent;

/** The idea screen: the open idea's track views and side panels. This version keeps what the main view
    sets (selection, recording and playback state, play position, layout flag, panels) and listens to the
    top bar's four buttons; the track views and the effect, metronome and bounce panels come with the idea
    screen's own work. */
class IdeaComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void IdeaComponentChanged() {}
        virtual void TrackViewCreated() = 0;
        virtual void TrackAnimationFinished() = 0;
    };

    IdeaComponent();
    ~IdeaComponent() override;

    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }
    void SetOwner(MainContentComponent* view) { owner = view; }
    void SetController(nr::INRController* controller) { this->controller = controller; }

    /** The top bar's buttons, in the order FX, Mixer, MetronomeButton, Bounce; the screen becomes their
        button listener. */
    void SetTopBarButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome, juce::Button* bounce);
    void buttonClicked(juce::Button* button) override;

    void SetWideLayout(bool wide) { wideLayout = wide; }
    bool IsWideLayout() const { return wideLayout; }
    void SelectTrack(int track, int previous);
    int GetSelectedTrack() const { return selectedTrack; }
    void SetRecording(bool recording) { this->recording = recording; }
    bool IsRecording() const { return recording; }
    void TogglePlayback(bool playing) { this->playing = playing; }
    bool IsPlaying() const { return playing; }
    /** The play position in samples; animate glides the track views there. */
    void SetPosition(std::int64_t samples, bool animate);
    std::int64_t GetPosition() const { return position; }
    /** Brings the track views up to date (null: both). */
    void SyncTrackView(juce::Component* view) { ++trackViewSyncs; }
    int GetTrackViewSyncs() const { return trackViewSyncs; }
    /** Closes the side panel and the bounce panel and untoggles the top bar's Bounce button. */
    void HidePanels();
    bool IsPanelShown() const { return panelShown; }
    /** Binds (RefreshIdea) or unbinds (ClearIdea) the track views and panels to the open idea. */
    void RefreshIdea() { ideaBound = true; }
    void ClearIdea() { ideaBound = false; }
    bool IsIdeaBound() const { return ideaBound; }
    /** true: a cloud-sync wait without cloud client and without its Cancel button over the screen. */
    void ShowCloudSyncWait(bool show);
    CloudSyncWaitComponent* GetCloudSyncWait() const { return cloudSyncWait.get(); }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ScreenListenerList<Listener> listeners;
    MainContentComponent* owner = nullptr;
    nr::INRController* controller = nullptr;
    juce::Button* fxButton = nullptr;
    juce::Button* mixerButton = nullptr;
    juce::Button* metronomeButton = nullptr;
    juce::Button* bounceButton = nullptr;
    std::unique_ptr<CloudSyncWaitComponent> cloudSyncWait;
    bool wideLayout = false;
    int selectedTrack = -1;
    bool recording = false;
    bool playing = false;
    std::int64_t position = 0;
    int trackViewSyncs = 0;
    bool panelShown = false;
    bool ideaBound = false;
};
