/*
 * Builds both peak file paths from the audio file's name alone, without looking at the disk.
 */
#include "engine/clips/PeakFile.h"

namespace nr
{

juce::File GetPeakFile(const juce::File& audioFile)
{
    return audioFile.getSiblingFile(audioFile.getFileName() + kPeakFileExtension);
}

juce::File GetOlderPeakFile(const juce::File& audioFile)
{
    const juce::String name = audioFile.getFileName();
    // Only the last dot counts: "a.b.wav" gives "a.b".
    const int dot = name.lastIndexOfChar('.');
    const juce::String base = dot >= 0 ? name.substring(0, dot) : name;
    return audioFile.getSiblingFile(base + kPeakFileExtension);
}

} // namespace nr
