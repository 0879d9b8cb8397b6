#pragma once

#include "gui/idea/BounceComponent.h"
#include "gui/idea/ViewportChild.h"
#include "gui/tracks/TrackComponentBase.h"
#include "interfaces/ITransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace nr
{
class INRController;
class NRViewportComponent;
} // namespace nr
class CloudSyncWaitComponent;
class MasterFxComponent;
class MetronomeComponent;
class TrackFxComponent;
class TrackStrip;
class TrackWheel;

/** The screen of the open idea: one track view (the wheel, or the strip in the wide layout) and the panels
    the top bar's four buttons open: the track or master effects or the metronome in the effect frame, or
    the bounce panel. At most one panel shows once the fades have ended. Positions exchanged with the track
    views are whole hundredths of a second. The screen reaches the idea only through the controller.
    Message thread only. */
class IdeaComponent : public juce::Component,
                      public juce::Button::Listener,
                      public TrackComponentBase::Listener,
                      public nr::ViewportChild::Listener,
                      public BounceComponent::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Never called by the screen. */
        virtual void IdeaComponentChanged() {}
        /** A track view was created or a hidden one shown. */
        virtual void TrackViewCreated() = 0;
        /** The track view's layout animation has settled. */
        virtual void TrackAnimationFinished() = 0;
    };

    enum TrackViewKind
    {
        kWheel = 0,
        kStrip = 1
    };

    static constexpr int kFadeMs = 250;

    IdeaComponent();
    ~IdeaComponent() override;

    /** The main view; its transport-stopped callback stops a running recording before a bounce. */
    void SetOwner(nr::ITransport::Listener* view) { owner = view; }
    /** Hands the controller (or null) to the screen, its panels and its track views. */
    void SetController(nr::INRController* controller);
    nr::INRController* GetController() const { return controller; }
    /** The top bar's buttons, in the order FX, Mixer, MetronomeButton, Bounce; the screen listens to them. */
    void SetTopBarButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome, juce::Button* bounce);
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    /** true selects the strip, false the wheel, at the next layout. */
    void SetWideLayout(bool wide) { wideLayout = wide; }
    bool IsWideLayout() const { return wideLayout; }
    /** Creates the wheel (0) or the strip (1) in place of the other kind, unless it exists; other kinds do
        nothing. */
    void SetTrackView(int kind);
    /** Copies the transport's position, the selection, recording and playing into a view (null: both). */
    void SyncTrackView(TrackComponentBase* view);

    /** The play position in samples: the track views get it in hundredths; animate glides long jumps. */
    void SetPosition(std::int64_t samples, bool animate);
    std::int64_t GetPosition() const { return positionSamples; }
    void TogglePlayback(bool playing);
    bool IsPlaying() const { return playing; }
    void SetRecording(bool recording);
    /** Refreshes the track panel for the track and shows the selection in the track views. */
    virtual void SelectTrack(int track, int previous);
    int GetSelectedTrack() const { return selectedTrack; }

    /** An idea was opened: binds the views and panels. */
    void RefreshIdea();
    /** The tracks' audio changed (a merge): the track views draw their waveforms again. */
    void RefreshWaveforms();
    /** The idea was closed: unbinds the views and panels before the idea's parameters go. */
    void ClearIdea();
    /** Closes an open panel (its edits undone) and hides the bounce panel at once. */
    void HidePanels();
    /** true: a spinning overlay without Cancel button over the whole screen; false removes it. */
    void ShowCloudSyncWait(bool show);

    /** The transport position in hundredths of a second; 0 without an engine. */
    int GetTimeForTrackWheel();
    void GetWaveform(int track, bool live, int position, int count, std::vector<float>* out);

    void PositionChanged(int position) override;
    void TrackAnimationFinished() override;
    void ViewportChildClosed(nr::ViewportChild* child) override;
    void BounceClosed(BounceComponent* panel) override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The panels' rectangle for the current size and layout flag. */
    juce::Rectangle<int> PanelArea() const;

    TrackWheel* GetTrackWheel() const { return trackWheel.get(); }
    TrackStrip* GetTrackStrip() const { return trackStrip.get(); }
    /** The view shown now, or null. */
    TrackComponentBase* GetTrackView() const;
    nr::NRViewportComponent& GetFxViewport() const { return *fxViewport; }
    TrackFxComponent& GetTrackFx() const { return *trackFx; }
    MasterFxComponent& GetMasterFx() const { return *masterFx; }
    MetronomeComponent& GetMetronome() const { return *metronome; }
    BounceComponent& GetBouncePanel() const { return *bouncePanel; }
    CloudSyncWaitComponent* GetCloudSyncWait() const { return cloudSyncWait.get(); }

private:
    /** Gives a new view its four tracks, the controller's state and the mixer's state, and listens to it. */
    void AttachTrackView(TrackComponentBase& view);
    /** Hundredths of a second of a sample position at the engine's rate (44100 without an engine). */
    int ToHundredths(std::int64_t samples);
    double SampleRate();
    nr::ITransport* Transport();
    /** Restores the panel's snapshot and hides it. */
    static void ClosePanel(nr::ViewportChild& panel);
    void OpenPanel(nr::ViewportChild& target, juce::Button* otherButton, bool otherHolds);
    void FadeOutBounce();
    template <typename Call> void ForEachView(Call call);

    nr::INRController* controller = nullptr;
    juce::ListenerList<Listener> listeners;
    std::unique_ptr<TrackWheel> trackWheel;
    std::unique_ptr<TrackStrip> trackStrip;
    std::unique_ptr<nr::NRViewportComponent> fxViewport;
    juce::Button* fxButton = nullptr;
    juce::Button* mixerButton = nullptr;
    juce::Button* metronomeButton = nullptr;
    juce::Button* bounceButton = nullptr;
    std::unique_ptr<TrackFxComponent> trackFx;
    std::unique_ptr<MasterFxComponent> masterFx;
    std::unique_ptr<MetronomeComponent> metronome;
    std::unique_ptr<BounceComponent> bouncePanel;
    std::unique_ptr<CloudSyncWaitComponent> cloudSyncWait;
    nr::ITransport::Listener* owner = nullptr;
    bool wideLayout = false;
    std::int64_t positionSamples = 0;
    bool playing = false;
    int selectedTrack = -1;
};
