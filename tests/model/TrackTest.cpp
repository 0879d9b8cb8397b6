/*
 * Checks how a track picks the file for its next take and what a new track writes when it is
 * saved. The tracks here have no graph, as naming and saving must work without one. Take names
 * depend on the track name, the files already in the audio folder and the recording extension,
 * which is shared state that each fixture setup puts back to .flac.
 */
#include "model/Track.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "foundation/settings/AppConfig.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

class TrackTakes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Config().SetRecordingExtension(".flac");
        track.SetAudioFolder(audio.Get().getFullPathName().toStdString());
        track.SetName("Track 1");
    }
    test::TempFolder audio;
    Track track{nullptr};
};

TEST_F(TrackTakes, TakesAreNamedAfterTheTrackAndNumberedWhenTheNameIsTaken)
{
    EXPECT_EQ(track.MakeTakeFile(), audio / "Track 1.flac");
    ASSERT_TRUE((audio / "Track 1.flac").create());
    EXPECT_EQ(track.MakeTakeFile(), audio / "Track 1(2).flac");
    ASSERT_TRUE((audio / "Track 1(2).flac").create());
    EXPECT_EQ(track.MakeTakeFile(), audio / "Track 1(3).flac");

    // The extension is accepted without its dot as well. Numbering starts afresh, because only
    // files with the same extension occupy a name.
    Config().SetRecordingExtension("wav");
    EXPECT_EQ(track.MakeTakeFile(), audio / "Track 1.wav");
    Config().SetRecordingExtension(".flac");
}

TEST_F(TrackTakes, ATrackNameNeverLeavesTheAudioFolder)
{
    const struct
    {
        const char* name;
        const char* file;
    } cases[] = {
        {"../../etc/passwd", ".._.._etc_passwd.flac"},
        {"..", "Track.flac"},
        {"", "Track.flac"},
        {"a\\b", "a_b.flac"},
        {"line\nbreak", "line_break.flac"},
        {"riff \x80 take (\xC3", "Track.flac"}, // not UTF-8
        {"Riff #2: \xC3\xA9t\xC3\xA9", "Riff #2: \xC3\xA9t\xC3\xA9.flac"},
    };
    for (const auto& c : cases)
    {
        track.SetName(c.name);
        const auto take = track.MakeTakeFile();
        EXPECT_EQ(take.getParentDirectory(), audio.Get()) << c.name;
        EXPECT_EQ(take.getFileName().toStdString(), c.file) << c.name;
    }

    Track homeless(nullptr); // no audio folder yet
    EXPECT_EQ(homeless.MakeTakeFile(), juce::File());

    // A very long name is cut at a whole UTF-8 character.
    track.SetName(std::string(199, 'x') + "\xC3\xA9");
    const auto cut = track.MakeTakeFile().getFileName().toStdString();
    EXPECT_EQ(cut, std::string(199, 'x') + ".flac");
}

TEST(TrackPersist, ANewTrackSavesItsNameAndEmptyReservedFields)
{
    Track track(nullptr);
    std::vector<std::uint8_t> expected;
    test::AppendString(expected, "Track");
    test::AppendString(expected, "");
    test::AppendU32(expected, 0);
    test::AppendDouble(expected, 0.0);
    test::AppendDouble(expected, 0.0);
    expected.push_back(0);
    expected.push_back(0);
    const auto bytes = test::SaveBytes(track);
    // The fields start after a 14-byte header with the chunk id at byte 8; more data may follow
    // them.
    ASSERT_GE(bytes.size(), 14 + expected.size());
    EXPECT_EQ(test::ReadU32At(bytes, 8), MakeChunkID("trak"));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 14, bytes.begin() + 14 + long(expected.size())), expected);

    // Without a stream there is nowhere to write, so the call must report an error.
    VLXPersistDDX ddx(static_cast<IBasicStream*>(nullptr), false, false);
    EXPECT_EQ(track.Persist(1, ddx), kResult_Error);
}

} // namespace
} // namespace nr
