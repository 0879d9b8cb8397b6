#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

namespace nr
{

/** Measures the round trip from the device's outputs back to its inputs, in samples. A measurement plays
    half a second of quiet noise with sharp clicks, ever further apart, on every output, records the sum of
    every input for 1.5 s, and finds the offset at which the recorded clicks line up with the played ones.
    The result is the whole delay: device output latency, the path outside and device input latency.

    It is an audio callback of the device manager for its whole life (the manager mixes its output with the
    engine's). The audio thread only try-locks the shared state and plays silence while the message thread
    holds it; the message thread only try-locks as well and retries on its 50 ms timer, so neither side
    ever waits for the other. */
class AudioLatencyTest final : public juce::AudioIODeviceCallback, private juce::Timer
{
public:
    /** Registers with the device manager for the object's life; null registers nowhere (the callback is then
        driven by hand). */
    explicit AudioLatencyTest(juce::AudioDeviceManager* deviceManager);
    ~AudioLatencyTest() override;

    AudioLatencyTest(const AudioLatencyTest&) = delete;
    AudioLatencyTest& operator=(const AudioLatencyTest&) = delete;

    /** Message thread: starts a measurement (the result is -1 until it completes). */
    void StartMeasurement();
    /** Message thread: a measurement was started and has neither completed nor been ended by a device restart. */
    bool IsRunning() const;
    /** Message thread: the last measurement's delay in samples; -1 when no test signal was found. */
    int GetResult() const { return result; }

    // juce::AudioIODeviceCallback
    /** The device (re)starts: any measurement ends without a result; the recording is sized for the new rate. */
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    /** Audio thread. Real-time: try-lock only, no allocation. Records the inputs and plays the test signal
        while measuring, else plays silence. */
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override {}

    /** Message thread, every 50 ms while measuring: begins a started measurement that could not take the lock
        at once, and analyses the recording once it is full. */
    void timerCallback() override;

    /** Fills `signal` (one channel, int(sampleRate) / 2 samples) with quiet noise and clicks (+0.99 then -0.99)
        whose spacing starts at 50 samples and grows by a sixth plus 0 to 4 samples each time; their first
        sample indexes go to `spikes`. */
    static void buildTestSignal(double sampleRate, juce::Random& random, juce::AudioBuffer<float>& signal,
                                std::vector<int>& spikes);
    /** The offset in samples at which channel 0 of `buffer` holds the most of the clicks at `spikes` (each
        within 5 samples), centred on the clicks it matched; -1 when it holds no more than a third of them. */
    static int locateSpikeTrain(const juce::AudioBuffer<float>& buffer, const std::vector<int>& spikes);

private:
    /** Message thread: hands the new test signal to the audio side when the lock is free at once. */
    void TryBeginRun();

    juce::AudioDeviceManager* deviceManager = nullptr;
    juce::CriticalSection lock; // the buffers, the positions and the sample rate

    // Guarded by `lock`.
    juce::AudioBuffer<float> testSignal{1, 0};
    juce::AudioBuffer<float> recording{1, 0};
    std::vector<int> spikePositions;
    int playingPosition = 0;
    double sampleRate = 0.0;

    // Written under `lock`; the timer reads them without it while the recording fills.
    std::atomic<int> recordingPosition{-1};
    std::atomic<int> recordingLength{0};
    std::atomic<bool> running{false};
    // Message thread only.
    bool startPending = false;
    int result = -1;
    juce::Random random;
};

} // namespace nr
