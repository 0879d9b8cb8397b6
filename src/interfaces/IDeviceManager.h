#pragma once

#include "interfaces/NRTypes.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <string>
#include <vector>

namespace nr
{

/** The standalone program's audio device: driver type ("core"), devices, rate, buffer size and channels,
    the saved set-up "NRDeviceConfig.xml", and the per-block callback handed to its listeners. The
    plug-ins have none. */
class IDeviceManager
{
public:
    class Listener
    {
    public:
        /** The device's yes/no flag changed (polled when the device reports an error). */
        virtual void DeviceFlagChanged(bool newValue) = 0;
        /** The device is about to start; also sent at once to a listener added while it runs. */
        virtual void DeviceStarting(IDeviceManager* manager) = 0;
        virtual void DeviceStopped() = 0;
        /** Audio thread. input holds a copy of the device's input, output refers to the device's
            (cleared) output for this block; both are valid only during the call. */
        virtual void AudioDeviceIOCallback(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) = 0;
        virtual ~Listener() = default;
    };

    [[nodiscard]] virtual Result Initialize(int numInputChannels) = 0;
    virtual Result Finalize() = 0;
    /** Appends the names of the driver types; kResult_NotFound when none. */
    [[nodiscard]] virtual Result EnumerateAvailableCores(std::vector<std::string>& out) = 0;
    virtual Result SelectCore(const std::string* name) = 0;
    virtual Result GetDefaultAudioDevice(std::string& out, bool isInput) = 0;
    [[nodiscard]] virtual Result EnumerateAudioDevices(std::vector<std::string>& out, bool isInput) = 0;
    virtual Result SelectAudioDevice(const std::string& name, bool isInput) = 0;
    virtual std::string GetSelectedAudioDevice(bool isInput) = 0;
    virtual Result Open() = 0;
    virtual Result Close() = 0;
    virtual Result Start() = 0;
    virtual Result Stop() = 0;
    virtual bool IsRunning() = 0;
    virtual Result SetNumChannels(int inputs, int outputs) = 0;
    virtual juce::AudioDeviceManager& GetJuceDeviceManager() = 0;
    virtual Result SetSampleRate(double rate) = 0;
    virtual Result SetBufferSize(int size) = 0;
    virtual Result GetAudioFormat(AudioFormat& out) = 0;
    virtual Result SetAudioFormat(const AudioFormat& format) = 0;
    /** out refers to the current block's input copy or output. */
    virtual Result GetAudioBuffer(juce::AudioBuffer<float>& out, bool isInput) = 0;
    virtual bool GetDeviceFlag() = 0;
    virtual Result SetDeviceFlag(bool value) = 0;
    virtual std::unique_ptr<juce::XmlElement> LoadDeviceConfig() = 0;
    /** Writes the remembered explicit set-up; kResult_NotFound when there is none or no data folder,
        kResult_Error when it could not be written (the file stays as it was), kResult_Busy when the write is still
        held up by the disk after a bounded wait (it lands later). */
    virtual Result SaveDeviceConfig() = 0;
    virtual Result AddListener(Listener* listener) = 0;
    virtual Result RemoveListener(Listener* listener) = 0;

    virtual ~IDeviceManager() = default;
};

} // namespace nr
