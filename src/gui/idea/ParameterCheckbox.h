#pragma once

#include "interfaces/IProcessorParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{

/** A tick box with the binding contract of ParameterToggleButton: ticked means a value above 0.5, a click
    writes 1.0 or 0.0. Unbound it is a plain tick box. Message thread only. */
class ParameterCheckbox : public juce::ToggleButton, public IProcessorParameter::UIListener
{
public:
    explicit ParameterCheckbox(const juce::String& name);
    /** Leaves the bound parameter's listeners. */
    ~ParameterCheckbox() override;

    /** Binds (or unbinds with null) and shows the parameter's state without notification. */
    void SetParameter(IProcessorParameter* parameter);
    IProcessorParameter* GetParameter() const { return parameter; }

    void clicked() override;
    /** Ticks or clears with notification, as a user's click would: clicked and the listeners run at once. */
    void ParameterChanged(const ParameterID& id, double value) override;

private:
    IProcessorParameter* parameter = nullptr;
};

} // namespace nr
