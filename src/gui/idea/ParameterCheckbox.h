#pragma once

#include "interfaces/IProcessorParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{

/** A tick box bound to at most one processor parameter, as the parameter toggle button is: a click writes
    1.0 when ticked and 0.0 when cleared; a parameter change ticks it above 0.5 and clears it otherwise, like
    a click (its own write and the button listeners run at once). Unbound it is a plain tick box whose
    listeners hear its clicks. Message thread only. */
class ParameterCheckbox : public juce::ToggleButton, public IProcessorParameter::UIListener
{
public:
    explicit ParameterCheckbox(const juce::String& name);
    /** Leaves the bound parameter's listeners: in the plug-in the parameters outlive the editor. */
    ~ParameterCheckbox() override;

    /** Binds (or unbinds with null): takes the parameter's name and shows its state without writing anything
        back or telling the listeners. */
    void SetParameter(IProcessorParameter* parameter);
    IProcessorParameter* GetParameter() const { return parameter; }

    void clicked() override;
    void ParameterChanged(const ParameterID& id, double value) override;

private:
    IProcessorParameter* parameter = nullptr;
};

} // namespace nr
