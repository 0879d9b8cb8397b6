/*
 * Holds the state the idea screen is given, follows the top bar's buttons and lays a wait screen
 * over itself during a cloud sync. The buttons are borrowed as raw pointers, any of which may be
 * null.
 */
#include "gui/workspace/IdeaComponent.h"

#include "gui/workspace/WaitScreens.h"

IdeaComponent::IdeaComponent()
{
    setName("IdeaComponent");
}

IdeaComponent::~IdeaComponent()
{
    // Buttons still set here are dereferenced, so they must outlive this component or be replaced
    // through SetTopBarButtons first.
    for (auto* button : {fxButton, mixerButton, metronomeButton, bounceButton})
        if (button != nullptr)
            button->removeListener(this);
}

void IdeaComponent::SetTopBarButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome,
                                     juce::Button* bounce)
{
    // Leaves the old buttons before the pointers are overwritten; otherwise they would keep
    // calling a screen that can no longer unregister from them.
    for (auto* button : {fxButton, mixerButton, metronomeButton, bounceButton})
        if (button != nullptr)
            button->removeListener(this);
    fxButton = fx;
    mixerButton = mixer;
    metronomeButton = metronome;
    bounceButton = bounce;
    for (auto* button : {fxButton, mixerButton, metronomeButton, bounceButton})
        if (button != nullptr)
            button->addListener(this);
}

void IdeaComponent::buttonClicked(juce::Button* button)
{
    // FX and the metronome open a side panel; the mixer only changes the track views.
    if (button == fxButton || button == metronomeButton)
        panelShown = button->getToggleState();
}

void IdeaComponent::SelectTrack(int track, int previous)
{
    selectedTrack = track;
    repaint();
}

void IdeaComponent::SetPosition(std::int64_t samples, bool animate)
{
    position = samples;
    repaint();
}

void IdeaComponent::HidePanels()
{
    // Set directly because the buttons below are untoggled without notification, so buttonClicked
    // does not run for them. The mixer button keeps its state.
    panelShown = false;
    for (auto* button : {fxButton, metronomeButton, bounceButton})
        if (button != nullptr)
            button->setToggleState(false, juce::dontSendNotification);
}

void IdeaComponent::ShowCloudSyncWait(bool show)
{
    if (!show)
    {
        cloudSyncWait.reset();
        return;
    }
    // A repeated show keeps the existing wait screen instead of building a second one.
    if (cloudSyncWait != nullptr)
        return;
    cloudSyncWait = std::make_unique<CloudSyncWaitComponent>(nullptr);
    cloudSyncWait->HideCancelButton();
    addAndMakeVisible(*cloudSyncWait);
    cloudSyncWait->toFront(false);
    // The new child has no bounds yet; resized() gives it the full area at once.
    resized();
}

void IdeaComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
}

void IdeaComponent::resized()
{
    if (cloudSyncWait != nullptr)
        cloudSyncWait->setBounds(getLocalBounds());
}
