// Trimming a track's start or end crops it at the playhead, snapped as the idea's snap mode asks.
#include "ControllerTestSupport.h"

#include "engine/clips/AudioClip.h"
#include "model/Track.h"

#include <utility>

namespace nr::test
{
namespace
{

class TrimTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_EQ(controller->Startup(), kResult_Success);
        ASSERT_EQ(controller->NewIdea(true), kResult_Success);
        PrepareEngine(*controller, 44100.0, 512);
        ASSERT_TRUE(WriteSineWav(wav.getFile(), 4.0).existsAsFile());
        ASSERT_EQ(controller->ImportAudioFile(0, wav.getFile().getFullPathName().toStdString(), false, 0),
                  kResult_Success);
    }

    /** The first and last sample the track's clip plays (its one region, which a trim crops). */
    std::pair<std::int64_t, std::int64_t> Played()
    {
        auto& clips = OpenIdea()->GetTrack(0)->GetClips();
        EXPECT_EQ(clips.GetNumAudioClips(), 1);
        AudioClip* clip = clips.GetAudioClip(0);
        EXPECT_EQ(clip->GetNumRegions(), 1);
        return {TimeManager()->ToSamples(clip->GetRegionStartTime(0)).int64(),
                TimeManager()->ToSamples(clip->GetRegionEndTime(0)).int64()};
    }
    void PlayheadAt(std::int64_t sample) { TimeManager()->SetTimelineClockTime(Time::Samples(sample)); }

    const juce::TemporaryFile wav{".wav"};
};

TEST_F(TrimTest, StartAndEndAreCroppedAtTheSnappedPlayheadAndMarkTheIdeaModified)
{
    using Span = std::pair<std::int64_t, std::int64_t>;
    ASSERT_EQ(Played(), Span(0, 4 * 44100));
    controller->SetSnapMode(1, false); // to the nearest beat
    const auto beatStart = [&](std::uint32_t b)
    { return TimeManager()->ToSamples(Time(MeasureBeatTick(1, b, 0))).int64(); };
    const std::int64_t beat = beatStart(2), fourthBeat = beatStart(4); // the second and fourth beats of the 4/4 bar
    ASSERT_GT(beat, 0);
    ASSERT_LT(fourthBeat, 4 * 44100);

    controller->SetModified(false);
    PlayheadAt(beat + beat / 5);
    EXPECT_EQ(controller->TrimTrackStart(0), kResult_Success);
    EXPECT_EQ(Played(), Span(beat, 4 * 44100));
    EXPECT_TRUE(controller->IsModified());

    controller->SetModified(false);
    PlayheadAt(fourthBeat - beat / 5);
    EXPECT_EQ(controller->TrimTrackEnd(0), kResult_Success);
    EXPECT_EQ(Played(), Span(beat, fourthBeat));
    EXPECT_TRUE(controller->IsModified());

    // A track that is not there: nothing is cropped and the idea is not marked.
    controller->SetModified(false);
    PlayheadAt(2 * beat);
    for (const int bad : {-1, 4})
    {
        EXPECT_EQ(controller->TrimTrackStart(bad), kResult_NotFound) << bad;
        EXPECT_EQ(controller->TrimTrackEnd(bad), kResult_NotFound) << bad;
    }
    EXPECT_FALSE(controller->IsModified());
    EXPECT_EQ(Played(), Span(beat, fourthBeat));
}

} // namespace
} // namespace nr::test
