#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** A grid of square colour swatches, three per row; a click on one tells the listeners its colour. */
class SimpleColorPicker : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void ColourPicked(juce::Colour colour) = 0;
    };

    explicit SimpleColorPicker(std::vector<juce::Colour> colours);
    ~SimpleColorPicker() override;

    /** Listeners are told the last added first; adding one twice has no effect. */
    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

    int GetNumSwatches() const { return static_cast<int>(swatches.size()); }
    juce::ShapeButton* GetSwatch(int index) const;

    void resized() override;
    void paint(juce::Graphics&) override;
    void buttonClicked(juce::Button*) override;

private:
    std::vector<juce::Colour> colours;
    std::vector<std::unique_ptr<juce::ShapeButton>> swatches;
    std::vector<Listener*> listeners;
};
