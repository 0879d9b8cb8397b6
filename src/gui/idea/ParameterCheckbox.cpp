#include "gui/idea/ParameterCheckbox.h"

namespace nr
{

ParameterCheckbox::ParameterCheckbox(const juce::String& name) : juce::ToggleButton(name)
{
    setName(name);
    setClickingTogglesState(true);
}

ParameterCheckbox::~ParameterCheckbox()
{
    SetParameter(nullptr);
}

void ParameterCheckbox::SetParameter(IProcessorParameter* newParameter)
{
    if (parameter != nullptr)
        (void)parameter->RemoveUIListener(this);
    parameter = newParameter;
    if (parameter == nullptr)
        return;
    setToggleState(parameter->GetValue() > 0.5, juce::dontSendNotification);
    (void)parameter->AddUIListener(this);
}

void ParameterCheckbox::clicked()
{
    if (parameter != nullptr)
        parameter->SetValue(getToggleState() ? 1.0 : 0.0, true);
}

void ParameterCheckbox::ParameterChanged(const ParameterID&, double value)
{
    setToggleState(value > 0.5, juce::sendNotificationSync);
}

} // namespace nr
