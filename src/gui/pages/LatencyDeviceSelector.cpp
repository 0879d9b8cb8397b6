#include "gui/pages/LatencyDeviceSelector.h"

#include "engine/AudioLatencyTest.h"
#include "foundation/basics/Palette.h"

#include <algorithm>

namespace
{

constexpr int kItemHeight = 24;
constexpr int kRefreshMs = 1000;

int DeviceLatency(juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getInputLatencyInSamples() + device->getOutputLatencyInSamples() : 0;
}

} // namespace

LatencyDeviceSelector::LatencyDeviceSelector(juce::AudioDeviceManager& manager)
    : juce::AudioDeviceSelectorComponent(manager, 0, 2, 0, 2, false, false, true, true)
{
    setItemHeight(kItemHeight);
    addAndMakeVisible(measureButton);
    measureButton.addListener(this);
    latencyTest = std::make_unique<nr::AudioLatencyTest>(&manager);
    latencyLabel.setJustificationType(juce::Justification::centredRight);
    addAndMakeVisible(latencyLabel);

    latencyField.setColour(juce::TextEditor::backgroundColourId, PaletteDarkTeal);
    latencyField.setColour(juce::CaretComponent::caretColourId, PaletteCyan);
    // The first text is no change of the value: it is set without a notification.
    latencyField.setText(
        manager.getCurrentAudioDevice() != nullptr ? juce::String(DeviceLatency(manager)) : juce::String("-"), false);
    addAndMakeVisible(latencyField);
    latencyField.addListener(this);

    deviceDescription = DescribeDevice();
    manager.addChangeListener(&deviceWatch);
    resized();
}

LatencyDeviceSelector::~LatencyDeviceSelector()
{
    stopTimer();
    deviceManager.removeChangeListener(&deviceWatch);
    latencyField.removeListener(this);
    measureButton.removeListener(this);
    latencyTest.reset(); // leaves the device manager's callbacks
}

void LatencyDeviceSelector::resized()
{
    if (laying)
        return;
    const juce::ScopedValueSetter<bool> guard(laying, true);

    // The framework lays out its column and sets the height to where it ended plus one item.
    juce::AudioDeviceSelectorComponent::resized();
    const int item = getItemHeight();
    const int gap = item / 4;
    const int x = proportionOfWidth(0.35f);
    int y = getHeight() - item;

    // As wide as the settings panel's own "Show advanced settings..." button.
    juce::TextButton widthProbe("Show advanced settings...");
    measureButton.setBounds(x, y, getLookAndFeel().getTextButtonWidthToFitText(widthProbe, item), item);
    y += item + gap;
    latencyField.setBounds(x, y, proportionOfWidth(0.6f), item);
    // Right-aligned up to the field, as the framework's labels end at their lists.
    latencyLabel.setBounds(0, y, x, item);
    y += item;
    setSize(getWidth(), y + item);
}

void LatencyDeviceSelector::buttonClicked(juce::Button* button)
{
    if (button != &measureButton)
        return;
    measuring = true;
    latencyTest->StartMeasurement();
    // Looks for the result only while a measurement runs: at rest the page costs no timer.
    startTimer(kRefreshMs);
}

void LatencyDeviceSelector::textEditorTextChanged(juce::TextEditor& editor)
{
    if (&editor != &latencyField)
        return;
    latencyValue = ParseLatencyText(latencyField.getText());
    latencyChanged = true;
}

void LatencyDeviceSelector::timerCallback()
{
    if (measuring && latencyTest->IsRunning())
        return;
    stopTimer();
    if (!measuring)
        return;
    measuring = false;
    const int measured = latencyTest->GetResult();
    if (measured > 0)
    {
        latencyField.setText(juce::String(measured), false);
        latencyValue = std::min(measured, kMaxLatencySamples);
        latencyChanged = true;
        return;
    }
    // The message is no number: shown without a notification, so the value the user had stays.
    latencyField.setText(kNoSignalText, false);
}

void LatencyDeviceSelector::updateDeviceLatencyLabel()
{
    latencyField.setText(juce::String(DeviceLatency(deviceManager)), true);
}

int LatencyDeviceSelector::ParseLatencyText(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    juce::int64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min<juce::int64>(value * 10 + (*p - '0'), juce::int64{kMaxLatencySamples} + 1);
    if (negative)
        return 0;
    return static_cast<int>(std::min<juce::int64>(value, kMaxLatencySamples));
}

juce::String LatencyDeviceSelector::DescribeDevice() const
{
    juce::String description = deviceManager.getCurrentAudioDeviceType();
    const auto setup = deviceManager.getAudioDeviceSetup();
    description << "|" << setup.inputDeviceName << "|" << setup.outputDeviceName;
    if (auto* device = deviceManager.getCurrentAudioDevice())
        description << "|" << device->getName() << "|" << device->getCurrentSampleRate() << "|"
                    << device->getCurrentBufferSizeSamples();
    else
        description << "|closed";
    return description;
}

void LatencyDeviceSelector::FollowDeviceChanges(bool follow)
{
    // What changed while the page was away is not the user's doing.
    if (follow && !following)
        deviceDescription = DescribeDevice();
    following = follow;
}

void LatencyDeviceSelector::DeviceChanged()
{
    const juce::String now = DescribeDevice();
    if (now == deviceDescription)
        return;
    deviceDescription = now;
    if (following)
        updateDeviceLatencyLabel();
}
