#include "ClipTestSupport.h"

#include "MemoryStream.h"
#include "dsp/WaveEnvelope.h"
#include "engine/clips/PeakFile.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "interfaces/ResultCodes.h"

#include <future>
#include <limits>

namespace nr
{
namespace
{

using AudioClipTest = test::ClipFixture;

/** A document stand-in that saves and loads one clip as its child chunk. */
class ClipHolder : public VLXPersistObject
{
public:
    explicit ClipHolder(AudioClip& held) : clip(held) {}
    std::uint32_t GetChunkID() const override { return MakeChunkID("test"); }
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override { return ddx.PersistObject(&clip); }
    AudioClip& clip;
};

/** A clip as builds before the clip's gain wrote it, and read it: its chunk's first version only. */
class ClipWithoutGain : public AudioClip
{
public:
    using AudioClip::AudioClip;
    std::uint16_t GetSchemaVersion() const override { return 0; }
    std::uint16_t GetOldestSchemaVersion() const override { return 0; }
};

TEST_F(AudioClipTest, RegionTimesAndEdgesFollowTheFileRate)
{
    auto clip = MakeClip("take.wav", 441000);
    ASSERT_EQ(clip.AddRegion(Time::Seconds(10.0), Time::Seconds(0.0), Time::Seconds(10.0)), 0);
    EXPECT_EQ(Seconds(clip.GetRegionStartTime(0)), 10.0);
    EXPECT_EQ(Seconds(clip.GetRegionEndTime(0)), 20.0);
    EXPECT_TRUE(clip.GetRegionStartTime(1).IsZero());
    EXPECT_TRUE(clip.GetRegionEndTime(-1).IsZero());

    struct Case
    {
        bool moveEnd;
        double to;
        std::int64_t startOffset, endOffset;
    };
    const Case cases[] = {
        {true, 15.0, 0, 220500}, // shortened
        {true, 25.0, 0, 441000}, // a region is never lengthened
        {true, 5.0, 0, 0},       // never before its start
        {false, 12.0, 88200, 441000},
        {false, 8.0, 0, 441000},
        {false, 30.0, 441000, 441000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.moveEnd ? "end to " : "start to ") << c.to);
        auto edited = clip;
        if (c.moveEnd)
            edited.SetRegionEndTime(0, Time::Seconds(c.to));
        else
            edited.SetRegionStartTime(0, Time::Seconds(c.to));
        EXPECT_EQ(edited.GetRegion(0).GetStartOffset(), c.startOffset);
        EXPECT_EQ(edited.GetRegion(0).GetEndOffset(), c.endOffset);
        EXPECT_EQ(Seconds(edited.GetStartTime()), Seconds(edited.GetRegionStartTime(0)));
        EXPECT_EQ(Seconds(edited.GetEndTime()), Seconds(edited.GetRegionEndTime(0)));
    }
}

TEST_F(AudioClipTest, AddRegionCutsItsEndToTheFile)
{
    auto clip = MakeClip("take.wav", 100000);
    EXPECT_EQ(clip.AddRegion(Time::Seconds(1.0), Time::Seconds(0.5), Time(-1)), 0); // end none: the whole file
    EXPECT_EQ(clip.AddRegion(Time::Seconds(1.0), Time::Samples(10), Time::Seconds(60.0)), 1);
    EXPECT_EQ(clip.GetRegion(0).GetStartOffset(), 22050);
    EXPECT_EQ(clip.GetRegion(0).GetEndOffset(), 100000);
    EXPECT_EQ(clip.GetRegion(1).GetStartOffset(), 10);
    EXPECT_EQ(clip.GetRegion(1).GetEndOffset(), 100000);
    EXPECT_EQ(Seconds(clip.GetStartTime()), 1.0 + 10.0 / 44100.0);
    EXPECT_DOUBLE_EQ(Seconds(clip.GetEndTime()), 1.0 + 100000.0 / 44100.0);
    EXPECT_EQ(Seconds(clip.GetLength()), 100000.0 / 44100.0);

    AudioClip silent(&engine);
    EXPECT_EQ(silent.AddRegion(Time::Seconds(0.0), Time::Seconds(0.0), Time(-1)), -1);
    EXPECT_EQ(silent.GetNumRegions(), 0);
}

TEST_F(AudioClipTest, CopiesShareTheReaderAndThePeakFile)
{
    auto clip = MakeClip("take.wav", 44100);
    clip.SetAudioReader(clip.GetAudioReader(), true);
    ASSERT_TRUE((folder / "take.wav.nrpeaks").existsAsFile());
    ASSERT_EQ(clip.GetEnvelope().getLength(), 100);
    clip.AddRegion(Time::Seconds(0.0), Time::Seconds(0.0), Time(-1));
    clip.SetDeleted(true);
    clip.SetFolder(folder.Get().getFullPathName().toStdString());

    AudioClip copy(clip);
    EXPECT_EQ(copy.GetAudioReader(), clip.GetAudioReader());
    EXPECT_EQ(copy.GetEnvelope().getLength(), 100);
    EXPECT_EQ(copy.GetNumRegions(), 1);
    EXPECT_TRUE(copy.IsDeleted());
    EXPECT_EQ(copy.GetFileName(), clip.GetFileName());
    EXPECT_EQ(copy.GetFolder(), ""); // the folder is not copied
}

TEST_F(AudioClipTest, RenderRegionPlacesTheRegionWithFadesThatContinueAcrossBlocks)
{
    // A constant file at 0.5; region at 1000 samples playing file samples 100 .. 1099, fade 132.
    auto clip = MakeClip("take.wav", 5000);
    ASSERT_EQ(clip.AddRegion(Time::Samples(1000), Time::Samples(100), Time::Samples(1100)), 0);
    // The region sounds on timeline samples 1100 .. 2099.
    std::vector<float> timeline(2400, -1.0f);
    juce::AudioBuffer<float> block(1, 128);
    for (int blockStart = 1100 - 2 - 128; blockStart < 2300; blockStart += 128)
    {
        block.clear();
        int first = 99;
        int rendered = 0;
        ASSERT_EQ(clip.RenderRegion(0, Time::Samples(blockStart), 128, block, first, 44100, 132, &rendered),
                  kResult_Success);
        for (int i = std::max(first, 0); i < std::max(first, 0) + rendered; ++i)
            timeline[size_t(blockStart + i)] = block.getSample(0, i);
        if (blockStart + 128 <= 1100 || blockStart >= 2100)
        {
            EXPECT_EQ(first, -1) << blockStart;
        }
        if (blockStart == 1100 - 2)
        {
            EXPECT_EQ(first, 2);
        }
    }
    EXPECT_EQ(timeline[1099], -1.0f); // nothing rendered before the region
    EXPECT_EQ(timeline[1100], 0.0f);
    EXPECT_FLOAT_EQ(timeline[1101], 0.5f * 1.0f / 132.0f);
    EXPECT_FLOAT_EQ(timeline[1102], 0.5f * 2.0f / 132.0f);
    // 1100 + 128 - 2 = 1226 starts the second block: the fade goes on from where it stopped.
    EXPECT_FLOAT_EQ(timeline[1226], 0.5f * 126.0f / 132.0f);
    EXPECT_FLOAT_EQ(timeline[1231], 0.5f * 131.0f / 132.0f);
    EXPECT_EQ(timeline[1232], 0.5f);
    EXPECT_EQ(timeline[2100 - 132], 0.5f);
    EXPECT_FLOAT_EQ(timeline[2100 - 131], 0.5f * 131.0f / 132.0f);
    EXPECT_FLOAT_EQ(timeline[2099], 0.5f * 1.0f / 132.0f);
    EXPECT_EQ(timeline[2100], -1.0f);
}

TEST_F(AudioClipTest, RenderRegionReadsTheRightFileSamples)
{
    auto clip = MakeClip("ramp.wav", 5000, 44100.0, 2,
                         [](int c, std::int64_t i) { return float(i) / 8192.0f * (c == 0 ? 1.0f : -1.0f); });
    ASSERT_EQ(clip.AddRegion(Time::Samples(1000), Time::Samples(100), Time::Samples(1100)), 0);
    juce::AudioBuffer<float> block(1, 64); // a mono buffer takes the clip's two channels
    int first = -1;
    ASSERT_EQ(clip.RenderRegion(0, Time::Samples(1500), 64, block, first, 44100, 0), kResult_Success);
    ASSERT_EQ(block.getNumChannels(), 2);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(block.getSample(0, 0), 500.0f / 8192.0f); // timeline 1500 is file sample 500
    EXPECT_EQ(block.getSample(1, 63), -563.0f / 8192.0f);
}

TEST_F(AudioClipTest, RenderRegionWithABadIndexOrABusyClipRendersNothingAndReleasesTheMutex)
{
    auto clip = MakeClip("take.wav", 5000);
    clip.AddRegion(Time::Samples(0), Time::Samples(0), Time(-1));
    clip.AddRegion(Time::Samples(0), Time::Samples(0), Time(-1));
    juce::AudioBuffer<float> block(1, 64);
    int first = 5;
    EXPECT_EQ(clip.RenderRegion(2, Time::Samples(0), 64, block, first, 44100, 0), kResult_OutOfRange);
    EXPECT_EQ(first, -1);
    auto otherThreadLocks = [&clip]
    {
        return std::async(std::launch::async,
                          [&clip]
                          {
                              if (!clip.GetMutex().try_lock())
                                  return false;
                              clip.GetMutex().unlock();
                              return true;
                          })
            .get();
    };
    EXPECT_TRUE(otherThreadLocks());

    // Held by another thread: silence for this block, never a wait.
    std::promise<void> taken, release;
    std::thread holder(
        [&]
        {
            std::lock_guard<std::recursive_mutex> lock(clip.GetMutex());
            taken.set_value();
            release.get_future().wait();
        });
    taken.get_future().wait();
    block.clear();
    EXPECT_EQ(clip.RenderRegion(0, Time::Samples(0), 64, block, first, 44100, 0), kResult_Success);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(block.getMagnitude(0, 64), 0.0f);
    release.set_value();
    holder.join();
}

TEST_F(AudioClipTest, RenderRegionAtAnotherEngineRateConvertsTheFile)
{
    StartEngine(48000.0);
    // One second of 441 Hz at 44.1 kHz: at 48 kHz a period is 108.84 samples.
    auto clip = MakeClip("sine.wav", 44100, 44100.0, 1,
                         [](int, std::int64_t i) { return 0.5f * float(std::sin(2.0 * M_PI * 441.0 * i / 44100.0)); });
    ASSERT_EQ(clip.AddRegion(Time::Samples(0), Time::Samples(0), Time(-1)), 0);
    EXPECT_EQ(engine.GetTimeManager()->ToSamples(clip.GetRegionEndTime(0)).int64(), 48000);
    juce::AudioBuffer<float> block(1, 480);
    int first = -1;
    ASSERT_EQ(clip.RenderRegion(0, Time::Samples(4800), 480, block, first, 48000, 0), kResult_Success);
    // Past the filter's run-in after the jump to 4800, the output follows the sine (a 441 Hz period now
    // spans 108.84 samples).
    for (int i = 16; i < 480; i += 7)
        EXPECT_NEAR(block.getSample(0, i), 0.5 * std::sin(2.0 * M_PI * 441.0 * (4800 + i) / 48000.0), 2e-3) << i;
}

TEST_F(AudioClipTest, TheClipsGainAndFadedEdgesPlayAreSavedAndAChunkWithoutThemPlaysAsBefore)
{
    const std::string folderPath = folder.Get().getFullPathName().toStdString();
    // The clip's one region over a constant 0.5 file from its first sample, after a save and a load: sample 10 of
    // the first block, 10 samples into a 132-sample fade unless the file's edges are faded already.
    const auto played = [&](AudioClip& saved, AudioClip& loaded)
    {
        test::MemoryStream stream;
        ClipHolder holder(saved);
        EXPECT_EQ(holder.Save(&stream, false), kResult_Success);
        EXPECT_EQ(stream.Seek(0), kResult_Success);
        loaded.SetFolder(folderPath);
        ClipHolder loadedHolder(loaded);
        EXPECT_EQ(loadedHolder.Load(&stream), kResult_Success);
        juce::AudioBuffer<float> block(1, 64);
        int first = -1;
        EXPECT_EQ(loaded.RenderRegion(0, Time::Samples(0), 64, block, first, 44100, 132), kResult_Success);
        EXPECT_EQ(first, 0);
        return block.getSample(0, 10);
    };
    constexpr float kFadedIn = 10.0f / 132.0f;
    struct Case
    {
        double gain;
        bool edgesFaded;
        float plays; // after a save and a load
    };
    const Case cases[] = {
        {1.5, false, 0.75f * kFadedIn},
        {4.0, true, 2.0f},
        {1.0, false, 0.5f * kFadedIn},
        // Gains no merge chooses play at 1: a document's value never blasts the output.
        {-2.0, true, 0.5f},
        {std::numeric_limits<double>::quiet_NaN(), false, 0.5f * kFadedIn},
        {1e9, true, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.gain << (c.edgesFaded ? ", edges faded" : ""));
        auto clip = MakeClip("take.wav", 5000);
        ASSERT_EQ(clip.AddRegion(Time::Samples(0), Time::Samples(0), Time(-1)), 0);
        clip.SetGain(c.gain);
        clip.SetEdgesFaded(c.edgesFaded);
        AudioClip loaded(&engine);
        EXPECT_FLOAT_EQ(played(clip, loaded), c.plays);
        AudioClip copy(loaded);
        EXPECT_EQ(copy.GetGain(), loaded.GetGain()) << "copies play alike";
        EXPECT_EQ(copy.AreEdgesFaded(), c.edgesFaded);
    }

    // A document of an earlier build (no gain in its chunk) plays at 1, and an earlier build reads a document
    // with the gain, which it passes over.
    ClipWithoutGain older(&engine);
    older.SetFileName((folder / "take.wav").getFullPathName().toStdString());
    older.SetAudioReader(test::OpenReader(folder / "take.wav"), false);
    ASSERT_EQ(older.AddRegion(Time::Samples(0), Time::Samples(0), Time(-1)), 0);
    older.SetGain(3.0); // not saved by such a build
    older.SetEdgesFaded(true);
    AudioClip current(&engine);
    EXPECT_FLOAT_EQ(played(older, current), 0.5f * kFadedIn);
    EXPECT_EQ(current.GetGain(), 1.0);
    current.SetGain(3.0);
    current.SetEdgesFaded(true);
    ClipWithoutGain olderLoaded(&engine);
    EXPECT_FLOAT_EQ(played(current, olderLoaded), 0.5f * kFadedIn);
    EXPECT_EQ(olderLoaded.GetNumRegions(), 1);
}

TEST_F(AudioClipTest, ALoadedTakeReadsTheOlderPeakFileOnlyWhileItFitsAndNeverRewritesIt)
{
    const std::string folderPath = folder.Get().getFullPathName().toStdString();
    const auto constant = [](int, std::int64_t) { return 0.5f; };
    // x.wav (1 s) has the peak file an earlier version made under the base name; x.flac (2 s) shares that name.
    ASSERT_TRUE(test::WriteWav(folder / "x.wav", 1, 44100, 44100.0, constant));
    {
        juce::FlacAudioFormat flac;
        auto stream = std::make_unique<juce::FileOutputStream>(folder / "x.flac");
        std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        (void)stream.release();
        juce::AudioBuffer<float> audio(1, 88200);
        audio.clear();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, 88200));
    }
    WaveEnvelope maker;
    ASSERT_GT(maker.readFile(*test::OpenReader(folder / "x.wav"), folder / "x.nrpeaks"), 0);
    juce::MemoryBlock olderPeaks;
    ASSERT_TRUE((folder / "x.nrpeaks").loadFileAsData(olderPeaks));

    const auto load = [&](AudioClip& clip, const char* name)
    {
        clip.SetFolder(folderPath);
        clip.SetFileName(name);
        VLXPersistDDX loading(static_cast<IBasicStream*>(nullptr), false, false);
        EXPECT_EQ(clip.OnPersistEnd(loading), kResult_Success);
    };
    AudioClip wav(&engine);
    load(wav, "x.wav");
    EXPECT_EQ(wav.GetPeakFile(), folder / "x.nrpeaks") << "read as it was: nothing computed again";
    EXPECT_FALSE((folder / "x.wav.nrpeaks").exists());
    EXPECT_EQ(wav.GetEnvelope().getLength(), 100);

    AudioClip flacTake(&engine);
    load(flacTake, "x.flac");
    EXPECT_EQ(flacTake.GetPeakFile(), folder / "x.flac.nrpeaks") << "x.wav's peaks do not fit it";
    EXPECT_EQ(flacTake.GetEnvelope().getLength(), 200);
    juce::MemoryBlock after;
    ASSERT_TRUE((folder / "x.nrpeaks").loadFileAsData(after));
    EXPECT_EQ(after, olderPeaks) << "x.wav's peaks are never rewritten for another file";

    // A new take of a base name whose older peak file would fit still gets its own.
    ASSERT_TRUE((folder / "x.nrpeaks").copyFileTo(folder / "y.nrpeaks"));
    auto take = MakeClip("y.wav", 44100);
    take.SetAudioReader(take.GetAudioReader(), true);
    EXPECT_EQ(take.GetPeakFile(), folder / "y.wav.nrpeaks");
    EXPECT_TRUE((folder / "y.wav.nrpeaks").existsAsFile());
}

} // namespace
} // namespace nr
