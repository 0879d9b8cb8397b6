#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace nr
{
class AudioLatencyTest;
}

/** The framework's audio device selector (item height 24, up to two input and two output channels shown as
    stereo pairs, advanced settings behind a button, no MIDI lists) with a latency section below it: "Measure
    latency", the "Latency samples:" field and the measuring object. The field shows the device's reported
    latency until the user types a number or a measurement succeeds; the page stores the value when it was
    changed. */
class LatencyDeviceSelector : public juce::AudioDeviceSelectorComponent,
                              public juce::Button::Listener,
                              public juce::TextEditor::Listener,
                              private juce::Timer
{
public:
    /** Shown in the field when a measurement found no test signal. */
    static constexpr const char* kNoSignalText = "Couldn't detect test signal";
    /** The largest latency the field takes, in samples (about 20 s at 48 kHz: past any device's round trip). */
    static constexpr int kMaxLatencySamples = 1000000;

    explicit LatencyDeviceSelector(juce::AudioDeviceManager& manager);
    ~LatencyDeviceSelector() override;

    /** The latency the page will store, and whether it was set since the page last stored it. */
    int GetLatencyValue() const { return latencyValue; }
    bool IsLatencyChanged() const { return latencyChanged; }
    void ClearLatencyChanged() { latencyChanged = false; }

    /** Shows the current device's input plus output latency in samples (0 without a device) and takes it
        over as the value. */
    void updateDeviceLatencyLabel();

    /** While on, a change of the device type, device, sample rate or buffer size (opened or not) replaces the
        field's value by the new device's latency; while off (the page is not shown), the program's own
        device changes leave the field alone. Off at first. */
    void FollowDeviceChanges(bool follow);

    /** The field's text as a latency: leading blanks, an optional sign and digits, as atoi reads them (text
        without a leading number is 0), then held within 0 and kMaxLatencySamples. */
    static int ParseLatencyText(const juce::String& text);

    juce::TextButton& GetMeasureButton() { return measureButton; }
    juce::TextEditor& GetLatencyField() { return latencyField; }
    juce::Label& GetLatencyLabel() { return latencyLabel; }
    nr::AudioLatencyTest& GetLatencyTest() { return *latencyTest; }
    /** True while the timer that shows a measurement's result runs. */
    bool IsWaitingForMeasurement() const { return isTimerRunning(); }

    void resized() override;
    void buttonClicked(juce::Button*) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    /** Every second while a measurement runs: shows its result once it has finished, then stops. */
    void timerCallback() override;

private:
    /** Hears the device manager's change messages for the selector, whose own listener base the framework
        keeps private. */
    class DeviceWatch : public juce::ChangeListener
    {
    public:
        explicit DeviceWatch(LatencyDeviceSelector& owner) : owner(owner) {}
        void changeListenerCallback(juce::ChangeBroadcaster*) override { owner.DeviceChanged(); }

    private:
        LatencyDeviceSelector& owner;
    };

    /** The device type, devices, sample rate and buffer size in use, or what is missing. */
    juce::String DescribeDevice() const;
    /** After any change of the device manager: see FollowDeviceChanges; channel changes leave the field alone. */
    void DeviceChanged();

    juce::TextButton measureButton{"Measure latency"};
    std::unique_ptr<nr::AudioLatencyTest> latencyTest;
    juce::Label latencyLabel{{}, "Latency samples:"};
    juce::TextEditor latencyField;
    int latencyValue = -1;
    bool measuring = false;
    bool latencyChanged = false;
    bool laying = false; // inside resized(): the sizes it sets call it again
    bool following = false;
    juce::String deviceDescription;
    DeviceWatch deviceWatch{*this};
};
