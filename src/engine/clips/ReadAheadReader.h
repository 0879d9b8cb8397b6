#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace nr
{

class AudioReadAhead;

/** One clip's reader of a file's read-ahead: a juce::AudioFormatReader (floats; the file's sample size) over
    AudioReadAhead, so that the clip's resampling reader reads memory instead of the file. While the clip renders
    in real time it never waits: frames not in memory yet read as silence. A render that may wait (offline)
    decodes them from the file instead. Used by the thread rendering the clip, under the clip's mutex. */
class ReadAheadReader : public juce::AudioFormatReader
{
public:
    explicit ReadAheadReader(std::shared_ptr<AudioReadAhead> audio);
    ~ReadAheadReader() override;

    /** True (the start) for a render that may wait for the file; false on the audio thread. */
    void SetMayWait(bool on) { mayWait = on; }
    bool GetMayWait() const { return mayWait; }
    const std::shared_ptr<AudioReadAhead>& GetReadAhead() const { return audio; }

    /** Audio thread when not allowed to wait: no lock, no allocation, no file. */
    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    std::shared_ptr<AudioReadAhead> audio;
    bool mayWait = true;
};

} // namespace nr
