#pragma once

#include "interfaces/IProcessorParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{

/** A drop-down list bound both ways to one processor parameter. Its items have ids 1, 2, 3 ... in list
    order; item index i stands for the value minimum + i x step and item id k for the value k (integer
    parameters of minimum 1 and step 1 meet both). Message thread only. */
class ParameterComboBox : public juce::ComboBox, public juce::ComboBox::Listener, public IProcessorParameter::UIListener
{
public:
    explicit ParameterComboBox(const juce::String& name);
    /** Leaves the bound parameter's listeners: in the plug-in the parameters outlive the editor. */
    ~ParameterComboBox() override;

    /** Binds (or unbinds with null): takes the parameter's name and selects the id of its value, rounded
        to the nearest integer (halves to even), without notification. */
    void SetParameter(IProcessorParameter* parameter);
    IProcessorParameter* GetParameter() const { return parameter; }

    /** The item id that shows a parameter value: the value rounded to the nearest integer, halves to even. */
    static int IdForValue(double value);

    void comboBoxChanged(juce::ComboBox* box) override;
    void ParameterChanged(const ParameterID& id, double value) override;

private:
    IProcessorParameter* parameter = nullptr;
};

} // namespace nr
