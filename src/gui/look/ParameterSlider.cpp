/*
 * Ties a slider and a toggle button to a processor parameter in both directions. User input goes
 * to the parameter through valueChanged or clicked, and changes made elsewhere come back through
 * ParameterChanged.
 */
#include "gui/look/ParameterSlider.h"
#include "foundation/basics/JuceText.h"

namespace nr
{

ParameterSlider::ParameterSlider()
{
    SetParameter(nullptr);
}

ParameterSlider::~ParameterSlider()
{
    SetParameter(nullptr);
}

void ParameterSlider::SetParameter(IProcessorParameter* newParameter)
{
    if (parameter != nullptr)
        (void)parameter->RemoveUIListener(this);
    parameter = newParameter;
    if (parameter == nullptr)
        return;

    const ParameterInfo info = parameter->GetInfo();
    setRange(info.min, info.max, info.step);
    setDoubleClickReturnValue(true, info.defaultValue);
    // Set after the range, because the slider clamps a value to the range it has at that moment.
    setValue(parameter->GetValue(), juce::dontSendNotification);
    (void)parameter->AddUIListener(this);
}

void ParameterSlider::valueChanged()
{
    if (parameter != nullptr)
        parameter->SetValue(getValue(), true);
}

void ParameterSlider::ParameterChanged(const ParameterID&, double value)
{
    // Asynchronous: when the value differs, valueChanged writes it back once and the echo settles.
    setValue(value, juce::sendNotificationAsync);
}

ParameterToggleButton::ParameterToggleButton(const juce::String& name)
    : juce::DrawableButton(name, juce::DrawableButton::ImageFitted)
{
}

ParameterToggleButton::~ParameterToggleButton()
{
    SetParameter(nullptr);
}

void ParameterToggleButton::SetParameter(IProcessorParameter* newParameter)
{
    if (parameter != nullptr)
        (void)parameter->RemoveUIListener(this);
    parameter = newParameter;
    if (parameter == nullptr)
        return;

    setName(nr::ToJuceString(parameter->GetInfo().name));
    setToggleState(parameter->GetValue() > 0.5, juce::dontSendNotification);
    (void)parameter->AddUIListener(this);
}

void ParameterToggleButton::clicked()
{
    if (parameter != nullptr)
        parameter->SetValue(getToggleState() ? 1.0 : 0.0, true);
}

void ParameterToggleButton::ParameterChanged(const ParameterID&, double value)
{
    // A changed state runs clicked, which writes 1 or 0 back: 0.7 arriving at a button that is off
    // turns it on and sets the parameter to 1. An unchanged state sends nothing, which ends the
    // echo.
    setToggleState(value > 0.5, juce::sendNotificationSync);
}

} // namespace nr
