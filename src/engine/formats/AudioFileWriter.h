#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace nr
{

/** The quality option of every audio file the engine writes (takes, bounces, conversions, recovered takes):
    for FLAC the compression level "6" of "0 (Fastest)" .. "8 (Highest quality)". */
constexpr int kWriteQualityOption = 6;

/** bits when format writes that depth, else the deepest depth it writes (bits when it names none). */
int ChooseBitDepth(juce::AudioFormat& format, int bits);

/** A writer of format on a new output stream of file (which should not exist: a stream on an existing file
    appends), at the depth ChooseBitDepth gives for bits, with kWriteQualityOption and no metadata. Null, and
    nothing left open, when the stream or the writer cannot be made. When stream is given it receives the file
    stream the writer owns, so that the caller can flush it to disk. */
std::unique_ptr<juce::AudioFormatWriter> MakeAudioFileWriter(juce::AudioFormat& format, const juce::File& file,
                                                             double sampleRate, int channels, int bits,
                                                             juce::FileOutputStream** stream = nullptr);

} // namespace nr
