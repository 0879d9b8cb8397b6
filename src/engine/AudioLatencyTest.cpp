#include "engine/AudioLatencyTest.h"

#include <algorithm>
#include <cmath>

namespace nr
{
namespace
{

constexpr int kTimerMs = 50;
constexpr double kRecordingSeconds = 1.5;
constexpr float kNoiseLevel = 0.06f;
constexpr float kClickLevel = 0.99f;
constexpr int kFirstSpacing = 50;
// Click detection: a sample louder than three times the running average of the levels, at least 21
// samples after the previous detection.
constexpr double kThresholdFactor = 3.0;
constexpr int kMinGap = 20;
constexpr double kAverageKeep = 0.975;
constexpr double kAverageTake = 1.0 - kAverageKeep;
// A played click matches a detection within this many samples of its place.
constexpr int kTolerance = 5;
// The search leaves out the last offsets: too little of the train would fit after them.
constexpr int kSearchMargin = 2048;

/** The number of clicks that have a detection within the tolerance of offset + their position; with
    `deviations`, the detection's distance from that place for each match. `found` is not empty. */
int CountMatches(const std::vector<int>& found, const std::vector<int>& spikes, int offset,
                 std::vector<int>* deviations)
{
    const std::size_t lastIndex = found.size() - 1;
    std::size_t k = 0;
    int matches = 0;
    for (const int q : spikes)
    {
        const int expected = offset + q;
        while (found[k] < expected - kTolerance && k < lastIndex)
            ++k;
        if (found[k] >= expected - kTolerance && found[k] <= expected + kTolerance)
        {
            ++matches;
            if (deviations != nullptr)
                deviations->push_back(found[k] - expected);
        }
    }
    return matches;
}

} // namespace

AudioLatencyTest::AudioLatencyTest(juce::AudioDeviceManager* manager) : deviceManager(manager)
{
    // Calls audioDeviceAboutToStart at once when a device is open.
    if (deviceManager != nullptr)
        deviceManager->addAudioCallback(this);
}

AudioLatencyTest::~AudioLatencyTest()
{
    stopTimer();
    if (deviceManager != nullptr)
        deviceManager->removeAudioCallback(this);
}

void AudioLatencyTest::StartMeasurement()
{
    result = -1;
    startPending = true;
    startTimer(kTimerMs);
    TryBeginRun();
}

bool AudioLatencyTest::IsRunning() const
{
    return startPending || running.load();
}

void AudioLatencyTest::TryBeginRun()
{
    const juce::ScopedTryLock tryLock(lock);
    if (!tryLock.isLocked())
        return; // the audio thread is inside a block: the timer tries again
    buildTestSignal(sampleRate, random, testSignal, spikePositions);
    recording.clear();
    playingPosition = 0;
    recordingPosition = 0;
    startPending = false;
    running = true;
}

void AudioLatencyTest::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // The device's own callbacks are not running yet; the lock only keeps the message thread's analysis
    // and hand-over out, which are short.
    const juce::ScopedLock sl(lock);
    running = false;
    playingPosition = 0;
    recordingPosition = 0;
    sampleRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    recording.setSize(1, static_cast<int>(sampleRate * kRecordingSeconds));
    recording.clear();
    recordingLength = recording.getNumSamples();
}

void AudioLatencyTest::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                        float* const* outputChannelData, int numOutputChannels,
                                                        int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedTryLock tryLock(lock);
    if (!tryLock.isLocked() || !running.load())
    {
        for (int c = 0; c < numOutputChannels; ++c)
            if (outputChannelData[c] != nullptr)
                juce::FloatVectorOperations::clear(outputChannelData[c], numSamples);
        return;
    }

    const int capacity = recording.getNumSamples();
    const int signalLength = testSignal.getNumSamples();
    float* recorded = recording.getWritePointer(0);
    const float* played = testSignal.getReadPointer(0);
    int position = recordingPosition.load(std::memory_order_relaxed);
    for (int i = 0; i < numSamples; ++i)
    {
        if (position < capacity)
        {
            float sum = 0.0f;
            for (int c = 0; c < numInputChannels; ++c)
                if (inputChannelData[c] != nullptr)
                    sum += inputChannelData[c][i];
            recorded[position++] = sum;
        }
        const float out = playingPosition < signalLength ? played[playingPosition++] : 0.0f;
        for (int c = 0; c < numOutputChannels; ++c)
            if (outputChannelData[c] != nullptr)
                outputChannelData[c][i] = out;
    }
    // Publishes the recorded samples with the position.
    recordingPosition.store(position, std::memory_order_release);
}

void AudioLatencyTest::timerCallback()
{
    if (startPending)
    {
        TryBeginRun();
        return;
    }
    if (!running.load())
    {
        stopTimer(); // a device restart ended the measurement
        return;
    }
    // While the recording fills, the lock stays free: a block the audio thread skipped for it would be missing
    // from the recording but not from the room, and would shorten the measured delay.
    if (recordingPosition.load(std::memory_order_acquire) < recordingLength.load(std::memory_order_relaxed))
        return;
    const juce::ScopedTryLock tryLock(lock);
    if (!tryLock.isLocked() || !running.load() || recordingPosition.load() < recording.getNumSamples())
        return; // busy, or the device restarted in between: the next tick sees which

    // The recording is full, so the audio thread no longer writes it; holding the lock keeps it playing
    // silence while the clicks are searched for.
    stopTimer();
    const int reference = locateSpikeTrain(testSignal, spikePositions);
    const int recorded = locateSpikeTrain(recording, spikePositions);
    result = reference < 0 || recorded < 0 ? -1 : recorded - reference;
    running = false;
}

void AudioLatencyTest::buildTestSignal(double rate, juce::Random& rng, juce::AudioBuffer<float>& signal,
                                       std::vector<int>& spikes)
{
    const int length = std::max(0, static_cast<int>(rate) / 2);
    signal.setSize(1, length);
    signal.clear();
    spikes.clear();
    if (length == 0)
        return;

    float* s = signal.getWritePointer(0);
    for (int i = 0; i < length; ++i)
    {
        const float r1 = rng.nextFloat();
        const float r2 = rng.nextFloat();
        const float r3 = rng.nextFloat();
        const float r4 = rng.nextFloat();
        s[i] = (r1 - r2 + r3 - r4) * kNoiseLevel;
    }

    // The spacing grows by a sixth and a little randomness each time, so no stretch of the train looks like
    // another and only one offset can line it up.
    int p = 0;
    int d = kFirstSpacing;
    while (p < length - 1)
    {
        spikes.push_back(p);
        s[p] = kClickLevel;
        s[p + 1] = -kClickLevel;
        p += d;
        d = d + d / 6 + rng.nextInt(5);
    }
}

int AudioLatencyTest::locateSpikeTrain(const juce::AudioBuffer<float>& buffer, const std::vector<int>& spikes)
{
    const int n = buffer.getNumChannels() > 0 ? buffer.getNumSamples() : 0;
    std::vector<int> found;
    if (n > 0)
    {
        const float* data = buffer.getReadPointer(0);
        double average = 0.0;
        int last = 0;
        for (int j = 0; j < n - 10; ++j)
        {
            const float x = std::abs(data[j]);
            if (x > kThresholdFactor * average && j > last + kMinGap)
            {
                found.push_back(j);
                last = j;
            }
            average = x * kAverageTake + average * kAverageKeep;
        }
    }

    const int expected = static_cast<int>(spikes.size());
    int best = expected / 3;
    if (found.empty() || static_cast<int>(found.size()) < best)
        return -1;

    int offset = -1;
    for (int o = 0; o < n - kSearchMargin; ++o)
    {
        const int matches = CountMatches(found, spikes, o, nullptr);
        if (matches > best)
        {
            best = matches;
            offset = o;
            if (matches == expected)
                break;
        }
    }
    if (offset < 0)
        return -1;

    // Every offset within the tolerance of the true one matches the same clicks, and the search meets the
    // lowest of them first: move to where the matched clicks actually are (their median distance).
    std::vector<int> deviations;
    CountMatches(found, spikes, offset, &deviations);
    auto middle = deviations.begin() + static_cast<std::ptrdiff_t>(deviations.size() / 2);
    std::nth_element(deviations.begin(), middle, deviations.end());
    return std::max(0, offset + *middle);
}

} // namespace nr
