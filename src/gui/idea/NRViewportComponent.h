#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace nr
{

class ViewportChild;

/** The frame that shows one of the idea screen's side panels: a viewport "FX Viewport" over its whole area
    that scrolls the panel. It starts fully transparent, so its owner's first showing fades it in. The panels
    belong to the idea screen. Message thread only. */
class NRViewportComponent : public juce::Component, public juce::Button::Listener
{
public:
    NRViewportComponent();
    ~NRViewportComponent() override;

    /** Shows the panel (fading it in over 250 ms) or, with null, forgets the shown one; then lays out. */
    void SetChild(ViewportChild* child);
    ViewportChild* GetChild() const { return child; }
    juce::Viewport& GetViewport() { return *viewport; }

    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button*) override {}

private:
    std::unique_ptr<juce::Viewport> viewport;
    ViewportChild* child = nullptr;
};

} // namespace nr
