#pragma once

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/RealtimeListenerArray.h"
#include "foundation/basics/Singleton.h"
#include "interfaces/IDeviceManager.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace nr
{

/** The answer of a device to the yes/no query that the device manager polls when a device reports an
    error. JUCE's devices have no such query; every device type of this system answers yes. */
bool QueryDeviceFlag(const juce::AudioIODevice* device);

/** The standalone program's device manager: a process-wide wrapper of juce::AudioDeviceManager that
    restores and saves "NRDeviceConfig.xml" in the user's data folder and hands each device block to its
    listeners (the engine). Operations run on the message thread (or the start-up thread); the JUCE
    callbacks arrive on the device thread. */
class DeviceManager : public IDeviceManager, public Singleton<DeviceManager>, public juce::AudioIODeviceCallback
{
public:
    /** The process-wide device manager, created on first use and destroyed at process exit. */
    static IDeviceManager* GetInstance();

    Result Initialize(int numInputChannels) override;
    Result Finalize() override;
    Result EnumerateAvailableCores(std::vector<std::string>& out) override;
    Result SelectCore(const std::string* name) override;
    Result GetDefaultAudioDevice(std::string& out, bool isInput) override;
    Result EnumerateAudioDevices(std::vector<std::string>& out, bool isInput) override;
    Result SelectAudioDevice(const std::string& name, bool isInput) override;
    std::string GetSelectedAudioDevice(bool isInput) override;
    Result Open() override;
    Result Close() override;
    Result Start() override;
    Result Stop() override;
    bool IsRunning() override;
    Result SetNumChannels(int inputs, int outputs) override;
    juce::AudioDeviceManager& GetJuceDeviceManager() override;
    Result SetSampleRate(double rate) override;
    Result SetBufferSize(int size) override;
    Result GetAudioFormat(AudioFormat& out) override;
    Result SetAudioFormat(const AudioFormat& format) override;
    Result GetAudioBuffer(juce::AudioBuffer<float>& out, bool isInput) override;
    bool GetDeviceFlag() override;
    Result SetDeviceFlag(bool value) override;
    std::unique_ptr<juce::XmlElement> LoadDeviceConfig() override;
    Result SaveDeviceConfig() override;
    Result AddListener(Listener* listener) override;
    Result RemoveListener(Listener* listener) override;

    /** The set-up file: "NRDeviceConfig.xml" in the user's data folder. */
    static juce::File GetDeviceConfigFile();
    /** How long SaveDeviceConfig waits for its write: the file is written whole (a temporary file synced, then
        renamed over it) by a job, so that a disk that holds the write up holds up neither the options screen
        nor the quit. A write still running after the wait lands when the disk answers; the call then answers
        kResult_Busy. */
    static constexpr int kConfigWriteWaitMs = 2000;
    /** True while a write of the set-up file is still under way (any thread; creates no device manager). */
    static bool IsWritingConfig();

    // juce::AudioIODeviceCallback
    /** Device thread. Real-time: copies the input into a buffer sized at device start (a longer block in
        pieces of that size), no locks. */
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError(const juce::String& errorMessage) override;

    ~DeviceManager() override;

private:
    friend class Singleton<DeviceManager>;
    DeviceManager();

    /** Closes a playing device and opens it again at once with the set-up as it stood, so that a setter
        can store its value for the next Open or Start. */
    void PauseDevice();

    bool running = false;
    bool setupChanged = false;
    std::atomic<bool> deviceFlag{false};
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    std::unique_ptr<juce::AudioDeviceManager> juceManager;
    juce::AudioIODeviceType* deviceType = nullptr;
    juce::AudioBuffer<float> inputCopy;
    int preparedSamples = 0; // the device's buffer size at its start: the longest piece a callback passes on
    juce::AudioBuffer<float> outputReference;
    juce::AudioBuffer<float> noOutput;
    bool outputPresent = false;
    RealtimeListenerArray<Listener, 32> listeners;
    // Last: its jobs hold only what they write, and it goes first.
    BackgroundJobs configWrites{"DeviceConfig", 1};
};

} // namespace nr
