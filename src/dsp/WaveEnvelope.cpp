#include "dsp/WaveEnvelope.h"

#include "dsp/SafeWavStream.h"

#include <algorithm>
#include <cmath>

namespace nr
{

namespace
{

constexpr int kStagedPeaks = 20;

/** The largest magnitude of samples [start, start + count) over every channel; 0 for a buffer marked clear. */
float BlockMagnitude(const juce::AudioBuffer<float>& buffer, int start, int count)
{
    if (buffer.hasBeenCleared() || count <= 0)
        return 0.0f;
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax(buffer.getReadPointer(c, start), count);
        peak = std::max({peak, range.getStart(), -range.getStart(), range.getEnd(), -range.getEnd()});
    }
    return peak;
}

std::int64_t PeaksNeeded(std::int64_t sourceLength, int samplesPerPeak)
{
    return sourceLength <= 0 ? 0 : (sourceLength + samplesPerPeak - 1) / samplesPerPeak;
}

} // namespace

WaveEnvelope::WaveEnvelope()
{
    history.reserve(kMaxHistory);
}

WaveEnvelope::~WaveEnvelope() = default;

int WaveEnvelope::SamplesPerPeakFor(double rateIn, double rateOut)
{
    // Nearest whole number, ties to even (the default rounding mode); at least 1 so a step always ends.
    const double ratio = rateOut > 0.0 ? rateIn / rateOut : 0.0;
    return std::max(1, static_cast<int>(std::nearbyint(ratio)));
}

void WaveEnvelope::setSampleRateIn(double rate)
{
    std::lock_guard<std::mutex> lock(mutex);
    sampleRateIn = rate;
}

void WaveEnvelope::setSampleRateOut(double rate)
{
    std::lock_guard<std::mutex> lock(mutex);
    sampleRateOut = rate;
}

double WaveEnvelope::getSampleRateOut() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sampleRateOut;
}

int WaveEnvelope::getSamplesPerPeak() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return samplesPerPeak;
}

void WaveEnvelope::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    history.clear();
    runningPeak = 0.0f;
    runningCount = 0;
    skippedPeak = 0.0f;
    skippedCount = 0;
}

void WaveEnvelope::process(const juce::AudioBuffer<float>& buffer, int startSample)
{
    const int length = buffer.getNumSamples();
    if (length - startSample <= 0)
        return;
    // Only tried: a reader copying the history (the view's timer) holds the mutex, and the audio thread never
    // waits for it. The samples of a block that found it taken are kept as their magnitude and count, and given
    // to the peak steps they span at the next block that gets it: each of those peaks then holds the whole
    // skipped stretch's magnitude, but every peak keeps its place.
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
    {
        skippedPeak = std::max(skippedPeak, BlockMagnitude(buffer, startSample, length - startSample));
        skippedCount += length - startSample;
        return;
    }
    samplesPerPeak = SamplesPerPeakFor(sampleRateIn, sampleRateOut);
    while (skippedCount > 0)
    {
        const int take = static_cast<int>(std::min<std::int64_t>(samplesPerPeak - runningCount, skippedCount));
        runningPeak = std::max(runningPeak, skippedPeak);
        runningCount += take;
        skippedCount -= take;
        if (runningCount >= samplesPerPeak)
            PushPeakLocked();
    }
    skippedPeak = 0.0f;
    int remaining = length - startSample;
    while (remaining > 0)
    {
        const int need = samplesPerPeak - runningCount;
        const int position = length - remaining;
        if (remaining < need)
        {
            runningPeak = std::max(runningPeak, BlockMagnitude(buffer, position, remaining));
            runningCount += remaining;
            remaining = 0;
        }
        else
        {
            runningPeak = std::max(runningPeak, BlockMagnitude(buffer, position, need));
            PushPeakLocked();
            remaining -= need;
        }
    }
}

void WaveEnvelope::PushPeakLocked()
{
    if (static_cast<int>(history.size()) >= kMaxHistory)
    {
        // Slide in place: the capacity was reserved, so this never allocates.
        std::move(history.begin() + 1, history.end(), history.begin());
        history.back() = runningPeak;
    }
    else
    {
        history.push_back(runningPeak);
    }
    runningPeak = 0.0f;
    runningCount = 0;
}

void WaveEnvelope::getEnvelope(float* destination, int count) const
{
    if (destination == nullptr || count <= 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const int held = static_cast<int>(history.size());
    if (count < held)
        std::copy(history.end() - count, history.end(), destination);
    else
        std::copy(history.begin(), history.end(), destination + (count - held));
}

int WaveEnvelope::getHistorySize() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(history.size());
}

void WaveEnvelope::OpenPeakFileLocked(const juce::File& peakFile)
{
    peakReader.reset();
    peakCount = 0;
    // Only our own format is read: a damaged or foreign file (any WAV JUCE would open, with any channel count
    // or sample size, or metadata that hangs its parser) counts as missing, and the peaks are computed again.
    WavCheck check;
    auto safe = OpenSafeWavFile(peakFile, &check);
    if (safe == nullptr || check.formatTag != 1 || check.channels != 1 || check.bitsPerSample != 16 ||
        check.sampleRate != static_cast<int>(std::lround(sampleRateOut)))
        return;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(safe.release(), true));
    if (reader == nullptr)
        return;
    peakCount = static_cast<int>(std::min<std::int64_t>(reader->lengthInSamples, INT32_MAX));
    peakReader = std::move(reader);
}

bool WaveEnvelope::WritePeakFile(juce::AudioFormatReader& source, const juce::File& peakFile)
{
    juce::TemporaryFile temporary(peakFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
        if (!stream->openedOk())
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), sampleRateOut, 1, 16, juce::StringPairArray(), 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns it now

        const std::int64_t length = source.lengthInSamples;
        float staged[kStagedPeaks];
        int stagedCount = 0;
        for (std::int64_t position = 0; position < length;)
        {
            float lowLeft = 0.0f, highLeft = 0.0f, lowRight = 0.0f, highRight = 0.0f;
            source.readMaxLevels(position, samplesPerPeak, lowLeft, highLeft, lowRight, highRight);
            staged[stagedCount++] = std::max({highLeft, -lowLeft, highRight, -lowRight});
            position += samplesPerPeak;
            if (stagedCount == kStagedPeaks || position >= length)
            {
                const float* channels[] = {staged};
                if (!writer->writeFromFloatArrays(channels, 1, stagedCount))
                    return false;
                stagedCount = 0;
            }
        }
        if (!writer->flush())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

std::int64_t WaveEnvelope::readFile(juce::AudioFormatReader& source, const juce::File& peakFile,
                                    const juce::File& audioFile, bool write)
{
    std::lock_guard<std::mutex> lock(mutex);
    sampleRateIn = source.sampleRate;
    samplesPerPeak = SamplesPerPeakFor(sampleRateIn, sampleRateOut);
    const std::int64_t length = source.lengthInSamples;

    if (peakFile.existsAsFile())
    {
        OpenPeakFileLocked(peakFile);
        const bool complete = peakReader != nullptr && peakCount >= PeaksNeeded(length, samplesPerPeak);
        const bool older =
            audioFile.existsAsFile() && audioFile.getLastModificationTime() > peakFile.getLastModificationTime();
        if (complete && !older)
            return length;
        peakReader.reset();
        peakCount = 0;
    }

    if (!write || !WritePeakFile(source, peakFile))
        return 0;
    history.clear();
    OpenPeakFileLocked(peakFile);
    return length;
}

void WaveEnvelope::readEnvelope(juce::AudioBuffer<float>& buffer, std::int64_t start, int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (count < 0)
        count = 0;
    if (buffer.getNumChannels() != 1 || buffer.getNumSamples() != count)
        buffer.setSize(1, count);
    if (peakReader == nullptr)
    {
        buffer.clear();
        return;
    }
    if (start <= -static_cast<std::int64_t>(count))
        return;
    // The reader is asked only for peaks the file holds and the rest is cleared here: JUCE's readers turn a
    // start more than 2^31 samples past their end into a huge read count.
    const int skip = start < 0 ? static_cast<int>(-start) : 0; // positions before the file keep their values
    const std::int64_t from = start + skip;
    const int held = static_cast<int>(
        std::clamp<std::int64_t>(peakReader->lengthInSamples - from, 0, static_cast<std::int64_t>(count - skip)));
    if (held > 0)
        peakReader->read(&buffer, skip, held, from, true, false);
    if (skip + held < count)
        buffer.clear(0, skip + held, count - skip - held);
}

int WaveEnvelope::getLength() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return peakCount;
}

void WaveEnvelope::dropPeakReader()
{
    std::lock_guard<std::mutex> lock(mutex);
    peakReader.reset();
}

void WaveEnvelope::sharePeakFile(const WaveEnvelope& other)
{
    if (&other == this)
        return;
    std::scoped_lock lock(mutex, other.mutex);
    peakReader = other.peakReader;
    peakCount = other.peakCount;
    sampleRateIn = other.sampleRateIn;
    sampleRateOut = other.sampleRateOut;
    samplesPerPeak = other.samplesPerPeak;
}

} // namespace nr
