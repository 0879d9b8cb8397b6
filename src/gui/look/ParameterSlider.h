#pragma once

#include "interfaces/IProcessorParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{

/** A slider bound both ways to one processor parameter: moving it writes the parameter at once, and a
    change made elsewhere reaches it through the parameter's UI listeners on the message thread.
    The owner chooses style, text box and rotary range. Message thread only. */
class ParameterSlider : public juce::Slider, public IProcessorParameter::UIListener
{
public:
    ParameterSlider();
    /** Leaves the bound parameter's listeners, so that a later change cannot call a dead widget. */
    ~ParameterSlider() override;

    /** Binds the parameter (or unbinds with null): takes its range, step and default (for double-click)
        and shows its value without writing anything back. Unbinding keeps range and value. */
    void SetParameter(IProcessorParameter* parameter);
    IProcessorParameter* GetParameter() const { return parameter; }

    void valueChanged() override;
    void ParameterChanged(const ParameterID& id, double value) override;

private:
    IProcessorParameter* parameter = nullptr;
};

/** An image toggle button bound both ways to one on/off processor parameter: on means a value above 0.5.
    The owner sets its images and makes it toggle on click. Message thread only. */
class ParameterToggleButton : public juce::DrawableButton, public IProcessorParameter::UIListener
{
public:
    explicit ParameterToggleButton(const juce::String& name);
    /** Leaves the bound parameter's listeners, so that a later change cannot call a dead widget. */
    ~ParameterToggleButton() override;

    /** Binds the parameter (or unbinds with null): takes its name and shows its state without writing
        anything back. */
    void SetParameter(IProcessorParameter* parameter);
    IProcessorParameter* GetParameter() const { return parameter; }

    void clicked() override;
    void ParameterChanged(const ParameterID& id, double value) override;

private:
    IProcessorParameter* parameter = nullptr;
};

} // namespace nr
