#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nr
{

/** Reduces audio to a coarse envelope of peaks (100 per second by default) for drawing waveforms.

    Live side: a recorder feeds blocks on the audio thread and the newest kMaxHistory peaks stay in memory.
    File side: for an audio clip, the peaks of the whole file are computed once into a peak file (a 16-bit
    mono RIFF WAVE whose rate field is the peak rate) and read back by range afterwards.

    Each peak is the largest magnitude of its samples, so negative-going audio draws as loudly as positive.
    Every field is guarded by one mutex, but for the audio thread's count of samples it could not yet give to the
    history: the audio thread only tries the mutex, once per block. */
class WaveEnvelope
{
public:
    static constexpr int kMaxHistory = 2000;

    WaveEnvelope();
    ~WaveEnvelope();

    WaveEnvelope(const WaveEnvelope&) = delete;
    WaveEnvelope& operator=(const WaveEnvelope&) = delete;

    /** Rate of the audio fed in, in hertz; samplesPerPeak follows at the next process or readFile. */
    void setSampleRateIn(double rate);
    /** Peaks per second. */
    void setSampleRateOut(double rate);
    double getSampleRateOut() const;
    int getSamplesPerPeak() const;

    /** Empties the live history and the running peak (a recording starts). */
    void reset();
    /** Feeds samples startSample .. end of buffer into the live side. Audio thread: no allocation (the
        history is reserved at construction), no I/O. */
    void process(const juce::AudioBuffer<float>& buffer, int startSample);
    /** Copies the newest live peaks right-aligned into destination[0 .. count-1]. With fewer peaks than
        count, the leading positions keep what they held. */
    void getEnvelope(float* destination, int count) const;
    int getHistorySize() const;

    /** Opens the peak file of source, first computing it when it is missing, unreadable, shorter than the
        source needs (a write cut short) or older than audioFile (when given). The file is written under a
        temporary name and renamed, so a half-written peak file never takes the place of a good one.
        Returns the source's length in samples, or 0 when a needed peak file cannot be written. With write false
        an existing peak file is only opened when it fits as it is, and nothing is written (0 otherwise): a peak
        file that may be another audio file's is never replaced. */
    std::int64_t readFile(juce::AudioFormatReader& source, const juce::File& peakFile,
                          const juce::File& audioFile = juce::File(), bool write = true);
    /** Reads count peaks from index start into one channel of buffer (resized to 1 x count when it is not
        already). A negative start leaves the first -start positions as they are; peaks past the end read
        as silence; without a peak file the buffer is cleared. */
    void readEnvelope(juce::AudioBuffer<float>& buffer, std::int64_t start, int count);
    /** The opened peak file's length in peaks. */
    int getLength() const;

    /** Lets the peak file go; getLength keeps its value and reads yield silence. */
    void dropPeakReader();
    /** Shares other's opened peak file, its length and its rates (a copied clip); computes nothing. */
    void sharePeakFile(const WaveEnvelope& other);

private:
    static int SamplesPerPeakFor(double rateIn, double rateOut);
    /** Appends the running peak to the history (sliding out the oldest when full) and starts the next. */
    void PushPeakLocked();
    void OpenPeakFileLocked(const juce::File& peakFile);
    bool WritePeakFile(juce::AudioFormatReader& source, const juce::File& peakFile);

    mutable std::mutex mutex;
    std::vector<float> history; // oldest first, capacity kMaxHistory
    int runningCount = 0;
    int samplesPerPeak = 441;
    float runningPeak = 0.0f;
    // Samples of blocks that found the mutex taken: the audio thread's alone between reset()s, which come while
    // nothing records.
    std::int64_t skippedCount = 0;
    float skippedPeak = 0.0f;
    double sampleRateIn = 44100.0;
    double sampleRateOut = 100.0;
    std::shared_ptr<juce::AudioFormatReader> peakReader;
    int peakCount = 0;
};

} // namespace nr
