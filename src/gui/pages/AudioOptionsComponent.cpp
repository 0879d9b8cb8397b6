/*
 * Sets the page up in two stages: the constructor adds the button and an empty viewport, and the
 * first layout creates the selector, fills its latency field and puts it in the viewport. Later
 * layouts just resize it, while visibility and parent changes tell it whether to follow the
 * device. Close hands a changed latency to the controller before the listeners hear of it.
 */
#include "gui/pages/AudioOptionsComponent.h"

#include "engine/DeviceManager.h"
#include "foundation/basics/Palette.h"
#include "gui/pages/LatencyDeviceSelector.h"
#include "gui/pages/PagePainter.h"
#include "interfaces/INRController.h"

#include <algorithm>

AudioOptionsComponent::AudioOptionsComponent(nr::INRController* controller, juce::AudioDeviceManager* deviceManager)
    : controller(controller), deviceManager(deviceManager)
{
    setName("AudioOptions");
    addAndMakeVisible(closeButton);
    closeButton.addListener(this);
    addAndMakeVisible(viewport);
}

AudioOptionsComponent::~AudioOptionsComponent()
{
    closeButton.removeListener(this);
    // The page owns the selector, so the viewport must let go of it before it is deleted.
    viewport.setViewedComponent(nullptr, false);
    selector.reset();
}

void AudioOptionsComponent::buttonClicked(juce::Button* button)
{
    if (button != &closeButton)
        return;
    if (selector != nullptr && selector->IsLatencyChanged())
    {
        selector->ClearLatencyChanged();
        if (controller != nullptr)
            controller->SetAudioLatency(selector->GetLatencyValue());
    }
    // A listener may delete this page: nothing of it is touched afterwards.
    listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.AudioOptionsClosed(); });
}

void AudioOptionsComponent::paint(juce::Graphics& g)
{
    nr::PagePainter::PaintFrame(g, *this, PaletteDarkTeal);
}

void AudioOptionsComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (selector == nullptr)
    {
        juce::AudioDeviceManager& manager =
            deviceManager != nullptr ? *deviceManager : nr::DeviceManager::GetInstance()->GetJuceDeviceManager();
        selector = std::make_unique<LatencyDeviceSelector>(manager);
        if (controller != nullptr)
            selector->GetLatencyField().setText(juce::String(controller->GetAudioLatency()), true);
        // The height is provisional: the selector's own layout resets it to fit its rows, so the
        // viewport can scroll.
        selector->setBounds(0, 0, w, h);
        viewport.setViewedComponent(selector.get(), false);
        // Visibility and parent changes before this point found no selector to tell, so the
        // current state is passed on now.
        FollowDevice();
    }
    else
    {
        selector->setBounds(0, 0, w, h);
    }

    // At 400 by 300, usable is 295: the button gets x 125, y 255, 150 by 40, and the viewport the
    // 255 pixels above. At height 30 the button takes all 25 and the viewport gets none.
    const int usable = h - std::min(h, 5);
    const int buttonHeight = std::min(usable, 40);
    const int buttonWidth = std::min(w, 150);
    closeButton.setBounds(w > 150 ? static_cast<int>((w - 150) * 0.5) : 0, usable - buttonHeight, buttonWidth,
                          buttonHeight);
    viewport.setBounds(0, 0, w, usable - buttonHeight);
}

void AudioOptionsComponent::FollowDevice()
{
    if (selector != nullptr)
        selector->FollowDeviceChanges(isVisible() && getParentComponent() != nullptr);
}
