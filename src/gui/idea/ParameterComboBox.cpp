/*
 * Keeps a drop-down list and one parameter in step by listening to both itself and the parameter.
 */
#include "gui/idea/ParameterComboBox.h"

#include "foundation/basics/JuceText.h"

#include <cmath>

namespace nr
{

ParameterComboBox::ParameterComboBox(const juce::String& name) : juce::ComboBox(name)
{
    addListener(this);
}

ParameterComboBox::~ParameterComboBox()
{
    SetParameter(nullptr);
    removeListener(this);
}

int ParameterComboBox::IdForValue(double value)
{
    // Converting NaN or infinity to int is undefined, so both give 0, JUCE's id for no selection.
    if (!std::isfinite(value))
        return 0;
    // nearbyint rounds in the default mode, to nearest with halves to even.
    return static_cast<int>(std::nearbyint(value));
}

void ParameterComboBox::SetParameter(IProcessorParameter* newParameter)
{
    if (parameter != nullptr)
        (void)parameter->RemoveUIListener(this);
    parameter = newParameter;
    if (parameter == nullptr)
        return;
    setName(ToJuceString(parameter->GetInfo().name));
    setSelectedId(IdForValue(parameter->GetValue()), juce::dontSendNotification);
    (void)parameter->AddUIListener(this);
}

void ParameterComboBox::comboBoxChanged(juce::ComboBox* box)
{
    if (box != this || parameter == nullptr)
        return;
    const int index = getSelectedItemIndex();
    if (index < 0)
        return;
    const ParameterInfo info = parameter->GetInfo();
    // With minimum 1 and step 1 the third item, index 2, writes 1 + 2 x 1 = 3, which IdForValue
    // turns back into id 3.
    parameter->SetValue(info.min + static_cast<double>(index) * info.step, true);
}

void ParameterComboBox::ParameterChanged(const ParameterID&, double value)
{
    // The write in comboBoxChanged runs later from the message loop and uses the selection held by
    // then.
    setSelectedId(IdForValue(value), juce::sendNotificationAsync);
}

} // namespace nr
