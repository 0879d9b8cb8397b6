#pragma once

#include "engine/resample/AudResampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace nr
{

/** Delivers any range of frames of a shared audio file reader at a requested rate. Rates within 1 % of the
    file's pass straight through (the file plays at its own speed); otherwise the frames stream through an
    AudResampler. Consecutive reads continue one stream, so many short reads give the same frames as one long
    read; a read more than one frame away from where the last one ended restarts the stream there.
    Passing through, the file is read ahead in stretches of kReadAheadFrames frames kept in memory, so that a
    clip playing in blocks of a few hundred frames asks the file (a system call for a file on disk) once every
    sixteen blocks of 512 instead of once per block; the frames are the file's own, so the output does not change.
    Used by one thread at a time (the audio thread for clips, after Prepare on the message thread). */
class ResamplingReader
{
public:
    /** No reader; target rate 1. */
    ResamplingReader();
    /** Target rate 44100. */
    explicit ResamplingReader(std::shared_ptr<juce::AudioFormatReader> reader);

    /** A new reader restarts the stream at the next read. */
    void SetReader(std::shared_ptr<juce::AudioFormatReader> reader);
    const std::shared_ptr<juce::AudioFormatReader>& GetReader() const { return source; }
    /** Configures the converter from the file's rate to rate for that many channels; nothing when both equal
        the present ones. */
    void SetTarget(double rate, int channels);
    /** Off the audio thread: SetTarget, then sizes every work area for reads of up to maxFrames frames at that
        rate, so that reads of that rate and channel count neither allocate nor configure. */
    void Prepare(double rate, int channels, int maxFrames);
    /** Writes count frames starting at frame start (counted at rate) into destination from offset onwards.
        Without a reader, or when the conversion yields nothing, the destination stays as it was. Always 0. */
    Result Read(double rate, std::int64_t start, int count, int offset, juce::AudioBuffer<float>& destination);

    double GetTargetRate() const { return targetRate; }
    /** Source rate / target rate. */
    double GetSourceToTargetRatio() const { return ratio; }
    bool IsPassThrough() const { return std::abs(ratio - 1.0) < 0.01; }
    AudResampler& GetResampler() { return resampler; }

    /** Frames read from the file at a time (at the file's rate). */
    static constexpr int kReadAheadFrames = 8192;

private:
    void Reconfigure();
    void Restart();
    /** count frames of the file from start into into's channels from offset on, as the reader's read with
        both channels would give them, from the frames read ahead where they hold the range (else a new
        stretch is read from start on; a range longer than a stretch is read directly). */
    void ReadSource(juce::AudioBuffer<float>& into, int offset, int count, std::int64_t start);

    std::shared_ptr<juce::AudioFormatReader> source;
    AudResampler resampler;
    WaveFormatHeader inputFormat;
    std::uint32_t sourceRate = 0;
    double targetRate = 1.0;
    int channels = 2;
    double ratio = 1.0;
    std::int64_t expectedPosition = 0;
    std::int64_t sourcePosition = 0;
    juce::AudioBuffer<float> carry; // resampled frames not yet delivered
    int carryStart = 0;
    int carryCount = 0;
    juce::AudioBuffer<float> sourceBlock;
    juce::AudioBuffer<float> converted;
    juce::AudioBuffer<float> readAhead; // frames readAheadStart .. + readAheadCount of the file
    std::int64_t readAheadStart = 0;
    int readAheadCount = 0;
};

} // namespace nr
