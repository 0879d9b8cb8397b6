#pragma once

#include "gui/look/ScreenListeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{
class INRController;
}

/** The audio device options page (standalone program only). */
class AudioOptionsComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void AudioOptionsClosed() = 0;
    };

    explicit AudioOptionsComponent(nr::INRController* controller);
    ~AudioOptionsComponent() override;
    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }
    juce::TextButton& GetCloseButton() { return closeButton; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ScreenListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    juce::TextButton closeButton{"Close"};
};
