#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** A button whose children fly out on a circle around it when it is toggled on and back into it when it is
    toggled off. The children are not owned and not made its child components: the owner adds them to the
    fly-out button's parent and makes the button toggle on click. */
class FlyOutButton : public juce::DrawableButton
{
public:
    explicit FlyOutButton(const juce::String& name);

    void AddChild(juce::Component* child);
    /** 0: the first child sits straight below the centre; 1: the circle starts 45 degrees further on. */
    void SetLayoutMode(int mode) { layoutMode = mode; }
    int GetLayoutMode() const { return layoutMode; }
    /** The distance of the children from the centre at the last expansion. */
    float GetRadius() const { return radius; }

    /** Places the children for the current toggle state, moving them over 500 ms when animate is set. */
    void LayoutFlyOut(bool animate);

    void clicked() override;
    void resized() override;
    void moved() override;

private:
    void LayoutWhenMoved();

    std::vector<juce::Component*> children;
    float radius = 60.0f;
    int layoutMode = 0;
    juce::Rectangle<int> lastLaidOut;
};
