/*
 * Checks the paths derived for an audio file's peaks, in the current naming and in the older one,
 * over a table of file names.
 */
#include "engine/clips/PeakFile.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

TEST(PeakFile, LiesBesideItsAudioNamedAfterTheWholeNameAndEarlierVersionsNamedItUpToTheLastDot)
{
    const juce::File folder("/ideas/0123/Audio");
    const struct
    {
        const char* audio;
        const char* peaks;
        // Only the last extension is dropped here, so Track 1.flac and Track 1.wav share Track
        // 1.nrpeaks, while a name without a dot gives the same result both ways.
        const char* olderPeaks;
    } cases[] = {
        {"Track 1.flac", "Track 1.flac.nrpeaks", "Track 1.nrpeaks"},
        {"Track 1.wav", "Track 1.wav.nrpeaks", "Track 1.nrpeaks"}, // its own, not Track 1.flac's
        {"Track 2 (1).flac", "Track 2 (1).flac.nrpeaks", "Track 2 (1).nrpeaks"},
        {"take.v2.wav", "take.v2.wav.nrpeaks", "take.v2.nrpeaks"},
        {"take", "take.nrpeaks", "take.nrpeaks"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetPeakFile(folder.getChildFile(c.audio)), folder.getChildFile(c.peaks)) << c.audio;
        EXPECT_EQ(GetOlderPeakFile(folder.getChildFile(c.audio)), folder.getChildFile(c.olderPeaks)) << c.audio;
    }
}

} // namespace
} // namespace nr
