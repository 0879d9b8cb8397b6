#pragma once

#include <juce_core/juce_core.h>

namespace nr
{

/** The extension of the peak files kept beside the audio files of an idea. */
inline constexpr const char* kPeakFileExtension = ".nrpeaks";

/** The peak file of an audio file: in the same folder, named after the audio file's whole name followed by
    ".nrpeaks", so that files differing only in their extension keep peaks of their own. "Track 1.flac" gives
    "Track 1.flac.nrpeaks". */
juce::File GetPeakFile(const juce::File& audioFile);

/** Where earlier versions kept the peak file: named after the audio file up to its last "." (the whole name when
    it has none), followed by ".nrpeaks" ("Track 1.flac" gave "Track 1.nrpeaks"). Files of one base name shared
    it, so it is read only for a take it still fits and deleted only with the last file of that base name. */
juce::File GetOlderPeakFile(const juce::File& audioFile);

} // namespace nr
