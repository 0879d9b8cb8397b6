/*
 * Joins the track view, the effect, metronome and bounce panels and the top bar's buttons into one
 * screen. The layout decides whether the tracks show as a wheel or a strip; one replaces the
 * other, and a new view is brought up to date from the controller and the transport. Position,
 * playback, recording and selection are pushed down to the view, while a position set in the view
 * goes back up as a seek. The effect and metronome panels share one viewport and take turns in it,
 * and the bounce panel covers the same area, so opening one closes the others and resets their
 * buttons.
 */
#include "gui/idea/IdeaComponent.h"

#include "foundation/time/Time.h"
#include "gui/idea/CloudSyncWaitComponent.h"
#include "gui/idea/MasterFxComponent.h"
#include "gui/idea/MetronomeComponent.h"
#include "gui/idea/NRViewportComponent.h"
#include "gui/idea/TrackFxComponent.h"
#include "gui/tracks/TrackStrip.h"
#include "gui/tracks/TrackWheel.h"
#include "interfaces/IEngine.h"
#include "interfaces/INRController.h"
#include "interfaces/NRTypes.h"
#include "interfaces/ResultCodes.h"

#include <cmath>

IdeaComponent::IdeaComponent()
{
    setName("IdeaComponent");
    // No controller or buttons exist yet, so this first view only gets its tracks and its
    // listener; SetController and SetTopBarButtons supply the rest.
    SetTrackView(kWheel);

    fxViewport = std::make_unique<nr::NRViewportComponent>();
    addChildComponent(*fxViewport);
    fxViewport->toFront(false);

    trackFx = std::make_unique<TrackFxComponent>();
    masterFx = std::make_unique<MasterFxComponent>();
    metronome = std::make_unique<MetronomeComponent>();
    for (nr::ViewportChild* panel :
         {static_cast<nr::ViewportChild*>(trackFx.get()), static_cast<nr::ViewportChild*>(masterFx.get()),
          static_cast<nr::ViewportChild*>(metronome.get())})
    {
        addChildComponent(*panel);
        panel->toFront(false);
        panel->SetViewport(fxViewport.get());
    }
    trackFx->AddCompanion(metronome.get());
    masterFx->AddCompanion(metronome.get());
    metronome->AddCompanion(trackFx.get());
    metronome->AddCompanion(masterFx.get());
    for (nr::ViewportChild* panel :
         {static_cast<nr::ViewportChild*>(trackFx.get()), static_cast<nr::ViewportChild*>(masterFx.get()),
          static_cast<nr::ViewportChild*>(metronome.get())})
        panel->addListener(this);

    bouncePanel = std::make_unique<BounceComponent>();
    addChildComponent(*bouncePanel);
    bouncePanel->toFront(false);
    bouncePanel->addListener(this);
}

IdeaComponent::~IdeaComponent()
{
    // The buttons are not owned here. They must outlive this component or be taken back earlier by
    // passing null to SetTopBarButtons.
    for (auto* button : {fxButton, mixerButton, metronomeButton, bounceButton})
        if (button != nullptr)
            button->removeListener(this);
    if (controller != nullptr)
    {
        const int selected = controller->GetSelectedTrack();
        if (selected >= 0)
            (void)controller->SelectTrack(selected);
    }
    // Fades still running must not touch the panels once they are gone.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (juce::Component* c :
         {static_cast<juce::Component*>(fxViewport.get()), static_cast<juce::Component*>(bouncePanel.get())})
        animator.cancelAnimation(c, false);
    cloudSyncWait.reset();
    bouncePanel.reset();
    // The viewport lets go of its child before the panels are deleted, and is itself deleted after
    // them because they hold a pointer to it.
    fxViewport->SetChild(nullptr);
    metronome.reset();
    masterFx.reset();
    trackFx.reset();
    fxViewport.reset();
    trackStrip.reset();
    trackWheel.reset();
}

// Calls back for each view that exists, so callers need no null checks. Normally that is one; both
// exist only for a moment inside SetTrackView.
template <typename Call> void IdeaComponent::ForEachView(Call call)
{
    if (trackWheel != nullptr)
        call(static_cast<TrackComponentBase&>(*trackWheel));
    if (trackStrip != nullptr)
        call(static_cast<TrackComponentBase&>(*trackStrip));
}

TrackComponentBase* IdeaComponent::GetTrackView() const
{
    if (trackWheel != nullptr && trackWheel->isVisible())
        return trackWheel.get();
    if (trackStrip != nullptr && trackStrip->isVisible())
        return trackStrip.get();
    return nullptr;
}

// Null is passed on as well. A view created later gets the controller in AttachTrackView instead.
void IdeaComponent::SetController(nr::INRController* newController)
{
    controller = newController;
    trackFx->SetController(controller);
    masterFx->SetController(controller);
    metronome->SetController(controller);
    bouncePanel->SetController(controller);
    ForEachView([this](TrackComponentBase& view) { view.SetController(controller); });
}

void IdeaComponent::SetTopBarButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronomeToggle,
                                     juce::Button* bounce)
{
    juce::Button** slots[] = {&fxButton, &mixerButton, &metronomeButton, &bounceButton};
    juce::Button* given[] = {fx, mixer, metronomeToggle, bounce};
    for (int i = 0; i < 4; ++i)
    {
        // The old button is released before its slot is overwritten, otherwise its clicks would
        // still arrive here. Giving the same button again leaves it registered once.
        if (*slots[i] != nullptr)
            (*slots[i])->removeListener(this);
        *slots[i] = given[i];
        if (*slots[i] != nullptr)
            (*slots[i])->addListener(this);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Track views

void IdeaComponent::SetTrackView(int kind)
{
    if (kind != kWheel && kind != kStrip)
        return;
    // Making one kind deletes the other, so a view of this kind is the only one and has been shown since its
    // creation.
    if ((kind == kWheel ? trackWheel != nullptr : trackStrip != nullptr))
        return;
    // The view fetches position and waveforms through these. They capture this, which is sound
    // because the view is owned here and destroyed first.
    auto position = [this] { return GetTimeForTrackWheel(); };
    auto waveform = [this](int track, bool live, int at, int count, std::vector<float>* out)
    { GetWaveform(track, live, at, count, out); };
    TrackComponentBase* view = nullptr;
    if (kind == kWheel)
    {
        trackWheel = std::make_unique<TrackWheel>(position, waveform);
        view = trackWheel.get();
    }
    else
    {
        trackStrip = std::make_unique<TrackStrip>(position, waveform);
        view = trackStrip.get();
    }
    // Index 0 puts the view behind all other children, so a view swapped in later does not cover
    // the panels or the sync overlay.
    addAndMakeVisible(*view, 0);
    // The old view goes before the new one is attached and the listeners are told, so they find a
    // single view.
    if (kind == kWheel)
        trackStrip.reset();
    else
        trackWheel.reset();
    AttachTrackView(*view);
    listeners.call([](Listener& l) { l.TrackViewCreated(); });
}

// Prepares a new view with four tracks. The controller is set before anything is read through it,
// and the listener is added last, so nothing the view reports during its set-up comes back here,
// for example as a seek.
void IdeaComponent::AttachTrackView(TrackComponentBase& view)
{
    for (int i = 0; i < 4; ++i)
        view.AddTrack();
    if (controller != nullptr)
    {
        view.SetController(controller);
        SyncTrackView(&view);
        view.RefreshTrackControls();
    }
    if (mixerButton != nullptr)
        view.ShowMixer(mixerButton->getToggleState(), false);
    view.addListener(this);
}

// Copies the current transport and controller state into one view, or into every view when given
// null. Recording and playback are only switched on here, never off, which suits a view that has
// just been created.
void IdeaComponent::SyncTrackView(TrackComponentBase* view)
{
    if (view == nullptr)
    {
        ForEachView([this](TrackComponentBase& v) { SyncTrackView(&v); });
        return;
    }
    nr::ITransport* transport = Transport();
    if (transport == nullptr)
        return;
    // Stays 0 if the position cannot be read.
    std::int64_t samples = 0;
    (void)transport->GetPosition(&samples);
    view->SetPosition(ToHundredths(samples), false);
    view->repaint();
    // The controller cannot be null here, since Transport() found an engine through it.
    const int selected = controller->GetSelectedTrack();
    if (selected >= 0)
        view->SetSelectedTrack(selected, -1, false);
    if (controller->IsRecording())
        view->SetRecording(true);
    if (transport->GetState() == nr::kTransportState_Running)
        view->TogglePlayback(true);
}

// ---------------------------------------------------------------------------------------------------------
// Time

nr::ITransport* IdeaComponent::Transport()
{
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

double IdeaComponent::SampleRate()
{
    nr::AudioFormat format;
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    if (engine != nullptr)
        (void)engine->GetAudioFormat(format);
    // Without an engine or a usable format the rate is taken as 44100, which also keeps
    // ToHundredths from dividing by zero.
    return format.sampleRate > 0.0 ? format.sampleRate : 44100.0;
}

int IdeaComponent::ToHundredths(std::int64_t samples)
{
    return static_cast<int>(static_cast<double>(samples) / (SampleRate() / 100.0));
}

int IdeaComponent::GetTimeForTrackWheel()
{
    nr::ITransport* transport = Transport();
    if (transport == nullptr)
        return 0;
    std::int64_t samples = 0;
    (void)transport->GetPosition(&samples);
    return ToHundredths(samples);
}

// Without a controller the buffer is left as it was, so the caller must not take its content as
// fresh data.
void IdeaComponent::GetWaveform(int track, bool live, int position, int count, std::vector<float>* out)
{
    if (controller == nullptr || out == nullptr)
        return;
    (void)controller->GetWaveform(track, live, position, count, *out);
}

void IdeaComponent::PositionChanged(int position)
{
    nr::ITransport* transport = Transport();
    if (transport == nullptr)
        return;
    // The reverse of ToHundredths, exact only to a hundredth: at 48000 Hz, sample 1000 shows as 2,
    // and seeking to 2 gives sample 960.
    const auto samples = static_cast<std::int64_t>(SampleRate() / 100.0 * position);
    (void)transport->Seek(nr::Time::Samples(samples), true, false);
}

void IdeaComponent::SetPosition(std::int64_t samples, bool animate)
{
    // Kept in samples, because the hundredths given to the views lose precision.
    positionSamples = samples;
    const int position = ToHundredths(samples);
    ForEachView([&](TrackComponentBase& view) { view.SetPosition(position, animate); });
}

void IdeaComponent::TogglePlayback(bool isPlaying)
{
    playing = isPlaying;
    ForEachView([&](TrackComponentBase& view) { view.TogglePlayback(isPlaying); });
}

void IdeaComponent::SetRecording(bool recording)
{
    ForEachView([&](TrackComponentBase& view) { view.SetRecording(recording); });
}

// A track of -1 means that none is selected. The effects panel is refreshed along with the views
// so that both show the same track.
void IdeaComponent::SelectTrack(int track, int previous)
{
    selectedTrack = track;
    trackFx->Refresh(track);
    ForEachView([&](TrackComponentBase& view) { view.SetSelectedTrack(track, previous, true); });
}

// ---------------------------------------------------------------------------------------------------------
// The idea

void IdeaComponent::RefreshIdea()
{
    ForEachView(
        [](TrackComponentBase& view)
        {
            view.RefreshTrackControls();
            view.repaint();
        });
    masterFx->Refresh();
    metronome->Refresh();
    // A refreshed idea starts with no track selected. This call also refreshes the track effects
    // panel, which is why it is not refreshed above with the other two.
    SelectTrack(-1, -1);
}

void IdeaComponent::RefreshWaveforms()
{
    ForEachView([](TrackComponentBase& view) { view.RefreshWaveforms(); });
}

void IdeaComponent::ClearIdea()
{
    ForEachView([](TrackComponentBase& view) { view.ClearTrackControls(); });
    trackFx->Refresh(-1);
    masterFx->Clear();
    metronome->Clear();
}

// ---------------------------------------------------------------------------------------------------------
// Panels

void IdeaComponent::ClosePanel(nr::ViewportChild& panel)
{
    // The top bar button is not touched here; ViewportChildClosed resets it when the panel reports
    // that it has closed.
    panel.RestoreSnapshot();
    panel.Hide();
}

void IdeaComponent::FadeOutBounce()
{
    // JUCE hides the panel at once and fades a picture of it, so isVisible() is already false
    // while the fade runs and another click opens the panel again.
    juce::Desktop::getInstance().getAnimator().fadeOut(bouncePanel.get(), kFadeMs);
    // Sent without notification, since a notified change would arrive in buttonClicked as a click
    // and reopen the panel.
    if (bounceButton != nullptr)
        bounceButton->setToggleState(false, juce::dontSendNotification);
}

// Acts as a toggle: if the target is already showing, it closes. Otherwise it takes over the
// viewport, and otherHolds tells whether the other button's panel was in there. With the metronome
// open, a click on the effects button switches the metronome button off and swaps the panels
// inside the viewport, which stays visible.
void IdeaComponent::OpenPanel(nr::ViewportChild& target, juce::Button* otherButton, bool otherHolds)
{
    if (fxViewport->isVisible() && fxViewport->GetChild() == &target)
    {
        ClosePanel(target);
        return;
    }
    if (otherHolds && otherButton != nullptr)
        otherButton->setToggleState(false, juce::dontSendNotification);
    if (bouncePanel->isVisible())
        FadeOutBounce();
    fxViewport->SetChild(&target);
    if (!fxViewport->isVisible())
        juce::Desktop::getInstance().getAnimator().fadeIn(fxViewport.get(), kFadeMs);
    juce::Desktop::getInstance().getAnimator().fadeIn(&target, kFadeMs);
    resized();
}

void IdeaComponent::buttonClicked(juce::Button* button)
{
    // Read before OpenPanel swaps the child, as it decides which other button has to be switched
    // off.
    auto* shown = fxViewport->GetChild();
    if (button == nullptr)
        return;
    if (button == fxButton)
    {
        // One button serves two panels: the track effects when the controller has a track
        // selected, otherwise the master effects, also when there is no controller.
        const bool trackPanel = controller != nullptr && controller->GetSelectedTrack() != -1;
        nr::ViewportChild& target =
            trackPanel ? static_cast<nr::ViewportChild&>(*trackFx) : static_cast<nr::ViewportChild&>(*masterFx);
        OpenPanel(target, metronomeButton, shown == metronome.get());
    }
    else if (button == metronomeButton)
        OpenPanel(*metronome, fxButton, shown == trackFx.get() || shown == masterFx.get());
    else if (button == mixerButton)
    {
        if (fxViewport->isVisible() && shown != nullptr)
            ClosePanel(*shown);
        if (bouncePanel->isVisible())
            FadeOutBounce();
        // The button's toggle state is the only record of whether the mixer shows; AttachTrackView
        // reads it too, so the mixer survives a change of view.
        const bool show = mixerButton->getToggleState();
        ForEachView([show](TrackComponentBase& view) { view.ShowMixer(show, true); });
    }
    else if (button == bounceButton)
    {
        if (controller != nullptr)
        {
            nr::ITransport* transport = Transport();
            const bool running = transport != nullptr && transport->GetState() == nr::kTransportState_Running;
            // Playing or recording ends before the bounce panel opens. The owner is asked first,
            // then the transport is set to stopped in any case, which covers a missing owner.
            if ((controller->IsRecording() || running) && owner != nullptr)
                owner->TransportStop();
            if (transport != nullptr)
                transport->SetState(nr::kTransportState_Stopped);
        }
        if (fxViewport->isVisible() && fxViewport->GetChild() != nullptr)
            ClosePanel(*fxViewport->GetChild());
        // Unlike FadeOutBounce, this leaves the toggle state alone, because the bounce button
        // itself was clicked.
        if (bouncePanel->isVisible())
            juce::Desktop::getInstance().getAnimator().fadeOut(bouncePanel.get(), kFadeMs);
        else
            juce::Desktop::getInstance().getAnimator().fadeIn(bouncePanel.get(), kFadeMs);
    }
}

// Switches off the button of a panel that closed, however it was closed. Both effects panels
// answer to the same button.
void IdeaComponent::ViewportChildClosed(nr::ViewportChild* child)
{
    if (child == metronome.get())
    {
        if (metronomeButton != nullptr)
            metronomeButton->setToggleState(false, juce::dontSendNotification);
    }
    else if (child == trackFx.get() || child == masterFx.get())
    {
        if (fxButton != nullptr)
            fxButton->setToggleState(false, juce::dontSendNotification);
    }
}

void IdeaComponent::BounceClosed(BounceComponent* panel)
{
    if (panel == bouncePanel.get())
        FadeOutBounce();
}

void IdeaComponent::TrackAnimationFinished()
{
    listeners.call([](Listener& l) { l.TrackAnimationFinished(); });
}

void IdeaComponent::HidePanels()
{
    if (fxViewport->isVisible() && fxViewport->GetChild() != nullptr)
        ClosePanel(*fxViewport->GetChild());
    if (bouncePanel->isVisible())
    {
        // Hides at once instead of fading; a fade still running is stopped first so that it does
        // not go on animating a hidden panel.
        juce::Desktop::getInstance().getAnimator().cancelAnimation(bouncePanel.get(), false);
        bouncePanel->setVisible(false);
        if (bounceButton != nullptr)
            bounceButton->setToggleState(false, juce::dontSendNotification);
    }
}

void IdeaComponent::ShowCloudSyncWait(bool show)
{
    if (!show)
    {
        cloudSyncWait.reset();
        return;
    }
    if (cloudSyncWait == nullptr)
    {
        // With a null controller the overlay only spins and can never quit the program. Its cancel
        // button would do nothing, so it is hidden.
        cloudSyncWait = std::make_unique<CloudSyncWaitComponent>(nullptr);
        cloudSyncWait->HideCancelButton();
        addAndMakeVisible(*cloudSyncWait);
        cloudSyncWait->toFront(false);
    }
    // Gives a new overlay its bounds; repeated calls with true keep the existing one.
    resized();
}

// ---------------------------------------------------------------------------------------------------------
// Painting and layout

void IdeaComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
}

// The area shared by the viewport and the bounce panel, with margins in proportion to the size. A
// 1000 x 800 component in the narrow layout gets 16 at each side, 13 on top and 12 below, leaving
// 968 x 775 at (16, 13).
juce::Rectangle<int> IdeaComponent::PanelArea() const
{
    const double W = getWidth();
    const double H = getHeight();
    const double a = wideLayout ? 0.009057971 : 0.016103059;
    const double b = wideLayout ? 0.029161604 : 0.016170762;
    const double c = wideLayout ? 0.038882140 : 0.015523933;
    // Rounded to nearest, halves to even (the default rounding mode).
    const int side = static_cast<int>(std::nearbyint(W * a));
    const int top = static_cast<int>(std::nearbyint(H * b));
    const int bottom = static_cast<int>(std::nearbyint(H * c));
    juce::Rectangle<int> area = getLocalBounds();
    area.removeFromLeft(side);
    area.removeFromRight(side);
    area.removeFromTop(top);
    area.removeFromBottom(bottom);
    return area;
}

void IdeaComponent::resized()
{
    // A change of wideLayout takes effect here, on the next layout. When the right kind of view
    // exists already, the call returns at once, so ordinary resizing keeps the view and its state.
    SetTrackView(wideLayout ? kStrip : kWheel);
    TrackComponentBase* view = nullptr;
    if (!wideLayout && trackWheel != nullptr)
        view = trackWheel.get();
    else if (trackStrip != nullptr)
        view = trackStrip.get();
    if (view != nullptr)
    {
        // Bounds come first, so that the tracks are laid out for the new size.
        view->setBounds(getLocalBounds());
        view->LayoutTracks();
    }
    const auto panels = PanelArea();
    fxViewport->setBounds(panels);
    bouncePanel->setBounds(panels);
    if (cloudSyncWait != nullptr)
        cloudSyncWait->setBounds(getLocalBounds());
    // These panels get no bounds here, so their layout is run by hand once the viewport has its
    // new size.
    trackFx->resized();
    masterFx->resized();
    metronome->resized();
}
