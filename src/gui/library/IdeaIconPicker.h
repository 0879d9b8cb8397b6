#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

/** The pop-up grid in which an idea's icon is chosen: one image button per icon of the library, in the
    library's order, each named with its icon name. Message thread only. */
class IdeaIconPicker : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual void IconPicked(const std::string& iconName) = 0;

    protected:
        ~Listener() = default;
    };

    static constexpr int kButtonSide = 50;
    static constexpr int kPitch = 52;

    /** Builds the buttons and sizes itself: 210 wide, four 52-pixel rows of four for the sixteen icons. */
    IdeaIconPicker();
    ~IdeaIconPicker() override;

    void addListener(Listener* listener);
    int GetNumButtons() const { return static_cast<int>(buttons.size()); }
    juce::ImageButton* GetButton(int index) const;

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

private:
    std::vector<std::unique_ptr<juce::ImageButton>> buttons;
    juce::ListenerList<Listener> listeners;
};
