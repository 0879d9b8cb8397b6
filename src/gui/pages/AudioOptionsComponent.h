#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
class AudioDeviceManager;
}

namespace nr
{
class INRController;
}

class LatencyDeviceSelector;

/** The standalone program's audio options page: the device selector with its latency section in a scrolling
    viewport, and "Close", which stores a changed latency through the controller ("AudioLatency") and tells
    the listeners. */
class AudioOptionsComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void AudioOptionsClosed() = 0;
    };

    /** `deviceManager` null: the program's device manager (the one nr::DeviceManager wraps). */
    explicit AudioOptionsComponent(nr::INRController* controller, juce::AudioDeviceManager* deviceManager = nullptr);
    ~AudioOptionsComponent() override;
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    juce::TextButton& GetCloseButton() { return closeButton; }
    juce::Viewport& GetViewport() { return viewport; }
    /** Null before the page's first layout. */
    LatencyDeviceSelector* GetSelector() const { return selector.get(); }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override { FollowDevice(); }
    void parentHierarchyChanged() override { FollowDevice(); }

private:
    /** The selector reacts to device changes only while the page is open: visible and in the main view. */
    void FollowDevice();

    juce::TextButton closeButton{"Close"};
    juce::Viewport viewport;
    std::unique_ptr<LatencyDeviceSelector> selector; // after the viewport: deleted before it
    nr::INRController* controller = nullptr;
    juce::AudioDeviceManager* deviceManager = nullptr;
    juce::ListenerList<Listener> listeners;
};
