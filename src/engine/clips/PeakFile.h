#pragma once

#include <juce_core/juce_core.h>

namespace nr
{

/** The extension of the peak files kept beside the audio files of an idea. */
inline constexpr const char* kPeakFileExtension = ".nrpeaks";

/** The peak file of an audio file: in the same folder, named after the audio file up to its last "."
    (the whole name when it has none), followed by ".nrpeaks". "Track 1.flac" gives "Track 1.nrpeaks". */
juce::File GetPeakFile(const juce::File& audioFile);

} // namespace nr
