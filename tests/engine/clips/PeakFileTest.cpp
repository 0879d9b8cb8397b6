#include "engine/clips/PeakFile.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

TEST(PeakFile, LiesBesideItsAudioNamedUpToTheLastDot)
{
    const juce::File folder("/ideas/0123/Audio");
    const struct
    {
        const char* audio;
        const char* peaks;
    } cases[] = {
        {"Track 1.flac", "Track 1.nrpeaks"},
        {"Track 2 (1).flac", "Track 2 (1).nrpeaks"},
        {"take.v2.wav", "take.v2.nrpeaks"},
        {"take", "take.nrpeaks"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPeakFile(folder.getChildFile(c.audio)), folder.getChildFile(c.peaks)) << c.audio;
}

} // namespace
} // namespace nr
