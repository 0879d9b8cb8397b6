/*
 * Keeps a tick box and one parameter in step: binding moves the listener registration from the old
 * parameter to the new one, and a change of tick from either side runs clicked.
 */
#include "gui/idea/ParameterCheckbox.h"

#include "foundation/basics/JuceText.h"

namespace nr
{

ParameterCheckbox::ParameterCheckbox(const juce::String& name) : juce::ToggleButton(name)
{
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
    setName(ToJuceString(parameter->GetInfo().name));
    setToggleState(parameter->GetValue() > 0.5, juce::dontSendNotification);
    (void)parameter->AddUIListener(this);
}

void ParameterCheckbox::clicked()
{
    // JUCE flips the toggle state before it calls this, so the state read here is already the new
    // one.
    if (parameter != nullptr)
        parameter->SetValue(getToggleState() ? 1.0 : 0.0, true);
}

void ParameterCheckbox::ParameterChanged(const ParameterID&, double value)
{
    // Only a change of state reaches clicked and the listeners, as a click would.
    setToggleState(value > 0.5, juce::sendNotificationSync);
}

} // namespace nr
