#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

namespace nr::test
{

/** A device without hardware: it calls its callback only when a test pumps it. Two inputs, two outputs,
    44100 or 48000 Hz, 256 or 512 samples, fixed latencies. */
class SoftwareDevice : public juce::AudioIODevice
{
public:
    static constexpr int kInputLatency = 100;
    static constexpr int kOutputLatency = 200;

    SoftwareDevice(const juce::String& name) : juce::AudioIODevice(name, "Software") { Current() = this; }
    ~SoftwareDevice() override
    {
        close();
        if (Current() == this)
            Current() = nullptr;
    }

    /** The device most recently created and still alive. */
    static SoftwareDevice*& Current()
    {
        static SoftwareDevice* device = nullptr;
        return device;
    }

    juce::StringArray getOutputChannelNames() override { return {"Out 1", "Out 2"}; }
    juce::StringArray getInputChannelNames() override { return {"In 1", "In 2"}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {256, 512}; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open(const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int size) override
    {
        activeIns = ins;
        activeIns.setRange(2, juce::jmax(0, activeIns.getHighestBit() + 1 - 2), false);
        activeOuts = outs;
        activeOuts.setRange(2, juce::jmax(0, activeOuts.getHighestBit() + 1 - 2), false);
        sampleRate = rate > 0 ? rate : 44100.0;
        bufferSize = size > 0 ? size : 512;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* cb) override
    {
        if (cb == nullptr || callback != nullptr)
            return;
        cb->audioDeviceAboutToStart(this);
        callback = cb;
    }
    void stop() override
    {
        if (auto* cb = callback.exchange(nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override { return activeIns; }
    int getOutputLatencyInSamples() override { return kOutputLatency; }
    int getInputLatencyInSamples() override { return kInputLatency; }

    /** Runs one device block: the input channels hold `inputValue`, the output channels come back in
        `output` (resized to the active outputs and n samples). */
    void Pump(int n, float inputValue, juce::AudioBuffer<float>& output)
    {
        juce::AudioBuffer<float> input(activeIns.countNumberOfSetBits(), n);
        for (int c = 0; c < input.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(input.getWritePointer(c), inputValue, n);
        output.setSize(activeOuts.countNumberOfSetBits(), n);
        output.clear();
        if (auto* cb = callback.load())
            cb->audioDeviceIOCallbackWithContext(input.getArrayOfReadPointers(), input.getNumChannels(),
                                                 output.getArrayOfWritePointers(), output.getNumChannels(), n, {});
    }

    /** Runs one device block on buffers the caller prepared: allocates nothing, for tests that watch the
        device thread. */
    void PumpPrepared(const float* const* input, int numInputs, float* const* output, int numOutputs, int n)
    {
        if (auto* cb = callback.load())
            cb->audioDeviceIOCallbackWithContext(input, numInputs, output, numOutputs, n, {});
    }

    /** What a JACK device does when its connections change: the callback stops and starts again at once,
        within this call, with the first `inputs` input channels active. */
    void Reconnect(int inputs)
    {
        auto* cb = callback.load();
        stop();
        activeIns.clear();
        activeIns.setRange(0, inputs, true);
        if (cb != nullptr)
            start(cb);
    }

    void ReportError(const juce::String& message)
    {
        if (auto* cb = callback.load())
            cb->audioDeviceError(message);
    }

private:
    juce::BigInteger activeIns, activeOuts;
    double sampleRate = 44100.0;
    int bufferSize = 512;
    bool opened = false;
    std::atomic<juce::AudioIODeviceCallback*> callback{nullptr};
};

/** The device type "Software" with one device, "Software Device", for input and output. */
class SoftwareDeviceType : public juce::AudioIODeviceType
{
public:
    SoftwareDeviceType() : juce::AudioIODeviceType("Software") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {"Software Device"}; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override
    {
        return device != nullptr && device->getName() == "Software Device" ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& out, const juce::String& in) override
    {
        if (out != "Software Device" && in != "Software Device")
            return nullptr;
        return new SoftwareDevice("Software Device");
    }
};

/** Makes "Software" the device manager's current type (once per process) before a test initialises it. */
inline void UseSoftwareDevices(juce::AudioDeviceManager& manager)
{
    bool present = false;
    for (auto* type : manager.getAvailableDeviceTypes())
        present = present || type->getTypeName() == "Software";
    if (!present)
        manager.addAudioDeviceType(std::make_unique<SoftwareDeviceType>());
    manager.setCurrentAudioDeviceType("Software", false);
}

} // namespace nr::test
