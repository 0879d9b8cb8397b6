/*
 * Runs tracks and ideas over real audio files in a temporary folder and checks what becomes of
 * their clips, takes and waveform peaks. The shared fixture gives a track an audio folder and
 * keeps a second folder beside it, so an import can come from inside or outside. A test writes its
 * files, adds them as clips, then judges positions, file names, the transport end, JSON or a saved
 * chunk loaded again. The waveform fixture adds a 20 s file whose peaks have known levels. The
 * last two tests bring an engine and graph of their own, so that real track sources and a real
 * metronome take part.
 */
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "engine/LinkedLameEncoderFormat.h"
#include "engine/MetronomeProcessorSource.h"
#include "engine/TrackSource.h"
#include "foundation/time/TimeManager.h"
#include "interfaces/ITransport.h"
#include "model/Idea.h"
#include "model/Track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace nr
{
namespace
{

// The rate of every file written here, so a count or position of kClipsRate samples is exactly one
// second.
constexpr int kClipsRate = 44100;
// At this size the 20 s fixture file holds 2000 peaks, and second 1.0 of the timeline falls on
// peak 100.
constexpr int kSamplesPerPeak = 441; // 100 peaks a second at 44.1 kHz

/** Writes a mono 16-bit WAV of count samples, sample i having the value f(i). */
void WriteWav(const juce::File& file, int count, const std::function<float(int)>& f = {})
{
    (void)file.deleteFile();
    // The old file has to go first, because juce::FileOutputStream appends to an existing file and
    // the new header would land behind the old audio.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), kClipsRate, 1, 16, {}, 0));
    // The ASSERT macros return from the function they stand in, so the helper must return void,
    // and a failure here ends the helper but not the calling test.
    ASSERT_NE(writer, nullptr);
    // A count of 0 still gets a buffer of one sample, but nothing of it is written: the result is
    // a valid WAV with a header and no audio, as the empty import test needs.
    juce::AudioBuffer<float> buffer(1, std::max(count, 1));
    for (int i = 0; i < count; ++i)
        buffer.setSample(0, i, f ? f(i) : 0.25f);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, count));
}

void WriteMp3(const juce::File& file, int count)
{
    // The format object only has to make the writer. The writer takes over the stream and finishes
    // the file when it is destroyed at the end of the function, so the file is complete once the
    // helper returns.
    LinkedLameEncoderFormat mp3;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        mp3.createWriterFor(new juce::FileOutputStream(file), kClipsRate, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> buffer(1, count);
    for (int i = 0; i < count; ++i)
        buffer.setSample(0, i, 0.5f * std::sin(i * 0.05f));
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, count));
}

/** The level of peak i in the waveform fixtures: every peak distinct within 200, all exact in 16 bits. */
float PeakLevel(std::int64_t i)
{
    // Levels run from 1/256 to 200/256, each a multiple of 128 sample steps at 16 bits. Neighbours
    // differ by about 0.0039, so the tolerance of 0.001 used by the waveform tests rejects a peak
    // that is off by one. Peak 200 has the level of peak 0 again.
    return float((i % 200) + 1) / 256.0f;
}

// Base of the tests here: a named track with an audio folder, on a graph that belongs to the rig.
// Each test gets a fresh instance and with it fresh folders, so file counts start at zero.
class TrackClips : public ::testing::Test
{
protected:
    void SetUp() override
    {
        audioFolder = (folder / "Audio");
        ASSERT_TRUE(audioFolder.createDirectory());
        // Lies beside the audio folder and not in it, so a file from here counts as the user's own
        // and must survive an import.
        elsewhere = (folder / "Elsewhere");
        ASSERT_TRUE(elsewhere.createDirectory());
        track.SetAudioFolder(audioFolder.getFullPathName().toStdString());
        track.SetName("Track 1");
    }

    // Converts through the rig's time manager, so that times are compared as whole samples and not
    // as fractions of a second.
    std::int64_t Samples(const Time& t) { return rig.engine.GetTimeManager()->ToSamples(t).int64(); }

    // Gives the index of the new clip, or -1 when the file yields none. The start is in samples on
    // the timeline.
    int Add(const juce::File& file, bool copy, std::int64_t start)
    {
        return track.AddAudioClip(file.getFullPathName().toStdString(), copy, start);
    }

    int FilesIn(const juce::File& dir) { return dir.getNumberOfChildFiles(juce::File::findFiles); }

    // Members are destroyed in reverse order: the track goes before the graph it points to, and
    // the folder goes last, after whatever may still use its files.
    test::TempFolder folder;
    juce::File audioFolder, elsewhere;
    test::EngineRig rig;
    Track track{&rig.graph};
};

TEST_F(TrackClips, AnMp3SkipsTheEncoderDelayAndStillStartsAtTheGivenPosition)
{
    const struct
    {
        const char* name;
        std::int64_t position;
        // For an MP3 the region begins 1105 samples into the file, and its raw position lies as
        // much earlier: 44100 - 1105 = 42995. File sample 1105 therefore sounds at 44100. A WAV
        // has no delay and keeps both values plain. The upper-case name shows that the extension
        // is matched without regard to case.
        std::int64_t fileStart;
    } cases[] = {{"take.wav", 44100, 0}, {"take.mp3", 42995, 1105}, {"TAKE.MP3", 42995, 1105}};
    for (const auto& c : cases)
    {
        const auto file = audioFolder.getChildFile(c.name);
        if (file.hasFileExtension("wav"))
            WriteWav(file, kClipsRate);
        else
            WriteMp3(file, kClipsRate);
        const int index = Add(file, false, 44100);
        ASSERT_GE(index, 0) << c.name;
        AudioClip* clip = track.GetClips().GetAudioClip(index);
        ASSERT_EQ(clip->GetNumRegions(), 1);
        const auto region = clip->GetRegion(0);
        EXPECT_EQ(Samples(region.GetRegionStartTime()), c.position) << c.name;
        EXPECT_EQ(region.GetStartOffset(), c.fileStart) << c.name;
        // The clip's own accessor gives the audible start, with the skipped samples already added:
        // 42995 + 1105 = 44100. The region's start time above is the raw position without them.
        EXPECT_EQ(Samples(clip->GetRegionStartTime(0)), 44100) << c.name;
        EXPECT_EQ(clip->GetFileName(), file.getFullPathName().toStdString());
    }
}

TEST_F(TrackClips, ImportCopiesIntoTheAudioFolderUnderAFreeName)
{
    const auto take = audioFolder.getChildFile("Track 1.wav");
    WriteWav(take, 1000, [](int) { return 0.5f; });
    // Holds the whole content of the take, so that the check after the import would notice an
    // overwrite and not only a missing file.
    const auto takeBytes = take.loadFileAsString();

    const auto outside = elsewhere.getChildFile("Track 1.wav");
    WriteWav(outside, 2000);
    // The outside file has the same name as the take, so the copy must move on to the next free
    // name, with (2) before the extension.
    const int index = Add(outside, true, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(track.GetClips().GetAudioClip(index)->GetFileName(),
              audioFolder.getChildFile("Track 1(2).wav").getFullPathName().toStdString());
    EXPECT_EQ(take.loadFileAsString(), takeBytes); // the take is untouched
    EXPECT_TRUE(outside.existsAsFile());

    // A file already in the audio folder is used where it is.
    const int before = FilesIn(audioFolder);
    // Written after the count was taken, so the file itself is one of the two new entries. A copy
    // made in spite of its place would be a third.
    const auto inside = audioFolder.getChildFile("loop.wav");
    WriteWav(inside, 500);
    ASSERT_GE(Add(inside, true, 0), 0);
    EXPECT_EQ(FilesIn(audioFolder), before + 2); // the file and its peak file, no copy
    // The names come without their folder and in the order the clips were added.
    EXPECT_EQ(track.GetClipFileNames(), (std::vector<std::string>{"Track 1(2).wav", "loop.wav"}));
}

TEST_F(TrackClips, AnEmptyImportDeletesOnlyWhatLiesInTheAudioFolder)
{
    const auto outside = elsewhere.getChildFile("empty.wav");
    WriteWav(outside, 0);
    EXPECT_EQ(Add(outside, true, 0), -1);
    EXPECT_TRUE(outside.existsAsFile()); // the user's original stays
    EXPECT_EQ(FilesIn(audioFolder), 0);  // the copy and its peak file are gone
    // Without copying, the clip would refer to the outside file directly. The failed import must
    // still leave it alone, since only files in the audio folder may be deleted.
    EXPECT_EQ(Add(outside, false, 0), -1);
    EXPECT_TRUE(outside.existsAsFile());

    // The same empty file inside the audio folder is treated as a useless take: it is removed
    // although no copy was asked for.
    const auto take = audioFolder.getChildFile("Track 1.wav");
    WriteWav(take, 0);
    EXPECT_EQ(Add(take, false, 0), -1);
    EXPECT_EQ(FilesIn(audioFolder), 0);

    // Nine bytes of text are no more than a header could be, so there is no audio to lose and the
    // file is deleted.
    const auto garbage = audioFolder.getChildFile("Track 1.wav");
    ASSERT_TRUE(garbage.replaceWithText("not audio"));
    EXPECT_EQ(Add(garbage, false, 0), -1);
    EXPECT_FALSE(garbage.exists());
    EXPECT_EQ(track.GetClips().GetNumAudioClips(), 0);

    // A take no reader takes that holds more than a header may be damaged, its audio still there for a repair:
    // it stays as it is. Its first word spoilt, its form word spoilt, or all of it.
    for (const int spoilt : {0, 8, -1})
    {
        SCOPED_TRACE(spoilt);
        const auto damaged = audioFolder.getChildFile("Track 2.wav");
        // Writes a sound file anew in each round, so the damage of one round does not carry over
        // into the next.
        WriteWav(damaged, kClipsRate);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(damaged.loadFileAsData(bytes));
        if (spoilt < 0)
            bytes.fillWith('J');
        else
            std::memcpy(static_cast<char*>(bytes.getData()) + spoilt, "JUNK", 4);
        ASSERT_TRUE(damaged.replaceWithData(bytes.getData(), bytes.getSize()));
        EXPECT_EQ(Add(damaged, false, 0), -1);
        // Comparing all bytes shows that the refused file was neither deleted nor rewritten.
        juce::MemoryBlock kept;
        EXPECT_TRUE(damaged.loadFileAsData(kept));
        EXPECT_EQ(kept, bytes);
        EXPECT_EQ(track.GetClips().GetNumAudioClips(), 0);
    }
}

TEST_F(TrackClips, TheTransportAudioEndGrowsWithTheClipsOnly)
{
    auto* transport = rig.engine.GetTransport();
    // The end is set to 10 s by hand first. A clip ending at 3 s must not pull it back, while one
    // from 12 s to 13 s must push it out.
    ASSERT_EQ(transport->SetAudioEnd(Time::Samples(10 * kClipsRate)), kResult_Success);
    const auto file = audioFolder.getChildFile("a.wav");
    WriteWav(file, kClipsRate);
    ASSERT_GE(Add(file, false, 2 * kClipsRate), 0); // ends at 3 s
    EXPECT_EQ(Samples(transport->GetAudioEnd()), 10 * kClipsRate);
    const auto later = audioFolder.getChildFile("b.wav");
    WriteWav(later, kClipsRate);
    ASSERT_GE(Add(later, false, 12 * kClipsRate), 0); // ends at 13 s
    EXPECT_EQ(Samples(transport->GetAudioEnd()), 13 * kClipsRate);
}

// Adds one clip at sample 0 to the base fixture, so peak numbers on the timeline and in the file
// are the same.
class TrackWaveform : public TrackClips
{
protected:
    void SetUp() override
    {
        TrackClips::SetUp();
        // 20 s from the timeline's start; the largest magnitude of each 441 samples is the peak's level.
        const auto file = audioFolder.getChildFile("wave.wav");
        // Only sample 7 of each peak reaches the full level, and it is negative; the others stay
        // at half. A reader that looked at positive values only, or skipped samples, would report
        // half the level.
        WriteWav(file, 20 * kClipsRate,
                 [](int i) { return (i % kSamplesPerPeak == 7 ? -1.0f : 0.5f) * PeakLevel(i / kSamplesPerPeak); });
        ASSERT_GE(Add(file, false, 0), 0);
    }

    /** out[i] == level of peak first + i for i in [from, to), the sentinel elsewhere. */
    void ExpectPeaks(const std::vector<float>& out, int from, int to, std::int64_t first)
    {
        for (int i = 0; i < int(out.size()); ++i)
        {
            // Index from holds peak first, and the count goes on from there. With from 50 and
            // first 0, out[50] must be peak 0 and out[49] still the sentinel.
            const float expected = i >= from && i < to ? PeakLevel(first + i - from) : kSentinel;
            ASSERT_NEAR(out[size_t(i)], expected, 1.0e-3) << "index " << i;
        }
    }

    // Lies outside the range of a peak magnitude, so an element that was left alone cannot be
    // taken for a written one.
    static constexpr float kSentinel = -3.0f;
};

TEST_F(TrackWaveform, TheWindowIsCentredOnThePositionAndCutByTheLimit)
{
    const struct
    {
        // The window starts at position - count / 2, so 1000 with 200 peaks begins at 900. At
        // position 50 it begins at -50, which leaves the first 50 elements alone. At 1950 it
        // begins at 1850, and the audio ends at peak 2000, which gives 150 peaks. The offset moves
        // only the place in the output, not the first peak, and a limit of -1 means no limit.
        std::int64_t position;
        int count, offset, limit;
        int from, to;
        std::int64_t firstPeak;
    } cases[] = {
        {1000, 200, 0, -1, 0, 200, 900},  // peaks 900 to 1099
        {1000, 200, 0, 50, 0, 50, 900},   // peaks 900 to 949 only
        {50, 200, 0, -1, 50, 200, 0},     // the window starts before the audio
        {1950, 200, 0, -1, 0, 150, 1850}, // and ends after it
        {1000, 200, 20, 50, 20, 70, 900},
    };
    for (const auto& c : cases)
    {
        std::vector<float> out(size_t(c.count), kSentinel);
        track.GetWaveform(false, c.position, c.count, c.offset, out, c.limit);
        SCOPED_TRACE(testing::Message() << "position " << c.position << " limit " << c.limit);
        ExpectPeaks(out, c.from, c.to, c.firstPeak);
    }

    std::vector<float> untouched(100, kSentinel);
    track.GetWaveform(true, 1000, 100, 0, untouched, -1); // nothing records
    EXPECT_EQ(untouched, std::vector<float>(100, kSentinel));
}

TEST_F(TrackWaveform, ALoopFillsTheWindowAgainAndAgain)
{
    // A loop of 2 s (200 peaks) from 1 s; a window of 600 peaks starting at the loop start.
    std::vector<float> out(600, kSentinel);
    // Position 400 with 600 peaks starts at 400 - 300 = 100, the loop start. The loop covers peaks
    // 100 to 299, so index 250 shows peak 150 in its second pass.
    track.GetLoopedWaveform(false, 400, 600, out, Time::Seconds(1.0), Time::Seconds(3.0));
    for (int i = 0; i < 600; ++i)
        ASSERT_NEAR(out[size_t(i)], PeakLevel(100 + i % 200), 1.0e-3) << i;

    // A window that ends before the loop end is the plain waveform.
    std::vector<float> plain(100, kSentinel);
    // This window covers peaks 100 to 199, all before the loop end at peak 300.
    track.GetLoopedWaveform(false, 150, 100, plain, Time::Seconds(1.0), Time::Seconds(3.0));
    ExpectPeaks(plain, 0, 100, 100);
}

TEST_F(TrackWaveform, ALoopWhoseEndsFallBetweenPeaksRepeatsWithoutGapsOrDoubledPeaks)
{
    // The loop runs from 200 samples into peak 100 to 300 samples into peak 150: 50.23 peaks long, so its
    // repeats start at a different place within a peak each time.
    const std::int64_t loopStart = 100 * kSamplesPerPeak + 200;
    // The loop is 66450 - 44300 = 22150 samples long, which is no multiple of 441. Stepping back
    // by a rounded number of peaks would drift further from the truth with every pass.
    const std::int64_t loopEnd = 150 * kSamplesPerPeak + 300;
    // Peak p shows what plays from its first sample on: the audio itself before the loop end, after it the
    // loop's audio from the loop start again, one loop length back for every pass.
    const auto expectedPeak = [&](std::int64_t p)
    {
        // Works in samples and divides only at the end. Peak 151 starts at sample 66591, one pass
        // back is 44441, in peak 100. Peak 201 starts at 88641 and needs two passes back, to
        // 44341, again in peak 100.
        std::int64_t played = p * kSamplesPerPeak;
        while (played >= loopEnd)
            played -= loopEnd - loopStart;
        return PeakLevel(played / kSamplesPerPeak);
    };
    // Windows across the loop end, wholly after it, one and two peaks further on (a scrolled view), and far on.
    for (const std::int64_t position : {180, 181, 400, 401, 402, 5003})
    {
        std::vector<float> out(300, kSentinel);
        track.GetLoopedWaveform(false, position, 300, out, Time::Samples(loopStart), Time::Samples(loopEnd));
        for (int i = 0; i < 300; ++i)
            ASSERT_NEAR(out[size_t(i)], expectedPeak(position - 150 + i), 1.0e-3)
                << "position " << position << ", index " << i;
    }
}

TEST_F(TrackClips, ClearMarksEveryClipDeletedAndKeepsTheFilesUntilTheSave)
{
    const auto file = audioFolder.getChildFile("a.wav");
    WriteWav(file, kClipsRate);
    ASSERT_GE(Add(file, false, 0), 0);
    EXPECT_TRUE(track.HoldsAudioOrMonitors());
    track.Clear();
    // The cleared clip can still be reached under its index. It is only marked deleted and has
    // lost its regions, which is why the end, the names and the audio test below all ignore it.
    AudioClip* clip = track.GetClips().GetAudioClip(0);
    EXPECT_TRUE(clip->IsDeleted());
    EXPECT_EQ(clip->GetNumRegions(), 0);
    EXPECT_EQ(track.GetClips().GetEndSamples(), 0);
    EXPECT_FALSE(track.HoldsAudioOrMonitors());
    EXPECT_TRUE(track.GetClipFileNames().empty());
    EXPECT_TRUE(file.existsAsFile());
}

TEST_F(TrackClips, TheTrackChunkCarriesItsClipsThroughSaveAndLoad)
{
    const auto file = audioFolder.getChildFile("a.wav");
    WriteWav(file, kClipsRate);
    ASSERT_GE(Add(file, false, kClipsRate), 0);
    track.SetName("Lead");
    const auto bytes = test::SaveBytes(track);
    ASSERT_FALSE(bytes.empty());

    Track loaded(&rig.graph);
    // The new track is given the same audio folder before loading, so that the clip's file can be
    // found there.
    loaded.SetAudioFolder(audioFolder.getFullPathName().toStdString());
    test::MemoryStream stream(bytes);
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    EXPECT_EQ(loaded.GetName(), "Lead");
    ASSERT_EQ(loaded.GetClips().GetNumAudioClips(), 1);
    EXPECT_EQ(loaded.GetClipFileNames(), (std::vector<std::string>{"a.wav"}));
    EXPECT_EQ(Samples(loaded.GetClips().GetAudioClip(0)->GetRegionStartTime(0)), kClipsRate);
}

TEST_F(TrackClips, TheTrackSourceTravelsInTheTrackChunkAndItsFailureIsReported)
{
    IProcessorParameter* gain = nullptr;
    ASSERT_EQ(track.GetParameter(ParameterID{0, 0, 0}, gain), kResult_Success);
    // Differs from the value a fresh track should have, so finding 1.5 after the load shows that
    // it came from the saved bytes.
    gain->SetValue(1.5, false);
    auto bytes = test::SaveBytes(track);

    Track loaded(&rig.graph);
    {
        test::MemoryStream stream(bytes);
        ASSERT_EQ(loaded.Load(&stream), kResult_Success);
        IProcessorParameter* loadedGain = nullptr;
        ASSERT_EQ(loaded.GetParameter(ParameterID{0, 0, 0}, loadedGain), kResult_Success);
        EXPECT_DOUBLE_EQ(loadedGain->GetValue(), 1.5);
    }

    // The track source's chunk ('proc', stored as "corp") made unreadable: the load fails.
    const std::vector<std::uint8_t> id{'c', 'o', 'r', 'p'};
    // The first match in the bytes is overwritten in place. The length stays the same, so nothing
    // but the chunk's id is wrong.
    const auto at = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    ASSERT_NE(at, bytes.end());
    std::fill(at, at + 4, std::uint8_t('x'));
    test::MemoryStream stream(bytes);
    EXPECT_NE(loaded.Load(&stream), kResult_Success);
}

TEST_F(TrackClips, JsonListsTheLiveClipsOfEveryTrackAndCountsTracksWithAudio)
{
    Idea idea(&rig.graph);
    for (int n = 0; n < 3; ++n)
    {
        int index = 0;
        ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    }
    idea.SetAudioFolder(audioFolder.getFullPathName().toStdString());
    const char* names[] = {"one.wav", "two.wav", "three.wav"};
    for (const auto* name : names)
        WriteWav(audioFolder.getChildFile(name), kClipsRate);
    const auto path = [&](const char* name) { return audioFolder.getChildFile(name).getFullPathName().toStdString(); };
    // Clips are added to the last track first, so the order of the files below can only come from
    // the order of the tracks. The middle track stays empty and must not be counted.
    ASSERT_GE(idea.GetTrack(2)->AddAudioClip(path("one.wav"), false, 0), 0);
    ASSERT_GE(idea.GetTrack(0)->AddAudioClip(path("two.wav"), false, 0), 0);
    ASSERT_GE(idea.GetTrack(0)->AddAudioClip(path("three.wav"), false, 5 * kClipsRate), 0);
    idea.GetAttributes().SetFileName("ab12.nr");

    std::string text;
    ASSERT_EQ(idea.GetAttributes().ToJson(text, false), kResult_Success);
    juce::var json;
    ASSERT_TRUE(juce::JSON::parse(juce::String(text), json).wasOk());
    std::vector<std::string> files;
    for (const auto& f : *json["Files"].getArray())
        files.push_back(f.toString().toStdString());
    // Tracks come in order, each with its clips in order, and the idea's own file name stands
    // last.
    EXPECT_EQ(files, (std::vector<std::string>{"two.wav", "three.wav", "one.wav", "ab12.nr"}));
    EXPECT_EQ(static_cast<int>(json["NumTracksUsed"]), 2);
    EXPECT_EQ(idea.GetAttributes().GetNumTracksUsed(), 2);
    // The longest reach is the clip that starts at 5 s and lasts 1 s.
    EXPECT_EQ(idea.GetLengthSamples(), 6 * kClipsRate);
}

// Sets the given number of input channels and always two outputs. With 0 the input set stays
// empty, which the recording test uses to make a start fail.
AudioFormat WithInputs(int inputs)
{
    AudioFormat format;
    format.inputChannels.setRange(0, inputs, true);
    format.outputChannels.setRange(0, 2, true);
    return format;
}

TEST_F(TrackClips, ATakeGoesToTheNextFreeTakeFileOfTheTrack)
{
    // Engine and graph each hold a format, and both are set before recording, since the take needs
    // an input channel.
    ASSERT_EQ(rig.engine.SetAudioFormat(WithInputs(1)), kResult_Success);
    ASSERT_EQ(rig.graph.SetAudioFormat(WithInputs(1)), kResult_Success);
    Idea idea(&rig.graph);
    int index = 0;
    ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    idea.SetAudioFolder(audioFolder.getFullPathName().toStdString());
    Track* take = idea.GetTrack(0);
    // An empty file is enough to occupy the name: the choice depends on whether the file exists,
    // not on what it holds.
    ASSERT_TRUE(audioFolder.getChildFile("Track 1.flac").create());

    EXPECT_EQ(take->StopRecording(), ""); // nothing records yet
    ASSERT_EQ(take->StartRecording(), kResult_Success);
    EXPECT_TRUE(take->IsRecording());
    const auto expected = audioFolder.getChildFile("Track 1(2).flac");
    EXPECT_EQ(take->GetTakeFile(), expected);
    std::vector<float> live(50, -1.0f);
    take->GetWaveform(true, 0, 50, 0, live, -1);
    EXPECT_EQ(live, std::vector<float>(50, 0.0f)); // nothing heard yet: zero-filled
    std::int64_t start = 5, end = 5;
    // With false the range of a running take is left out, so the values 5 stay as they were. With
    // true both become -1 until audio arrives.
    idea.GetRecordRange(false, &start, &end);
    EXPECT_EQ(start, 5);
    idea.GetRecordRange(true, &start, &end);
    EXPECT_EQ(start, -1); // no block has reached the take yet
    EXPECT_EQ(end, -1);
    EXPECT_EQ(take->StopRecording(), expected.getFullPathName().toStdString());
    EXPECT_FALSE(take->IsRecording());
    // A second stop finds no running take and gives an empty name, just as the stop before the
    // first start did.
    EXPECT_EQ(take->StopRecording(), "");

    // Without an input channel the take does not start; the take file name stays.
    ASSERT_EQ(rig.graph.SetAudioFormat(WithInputs(0)), kResult_Success);
    EXPECT_EQ(take->StartRecording(), kResult_Error);
    EXPECT_FALSE(take->IsRecording());
    EXPECT_FALSE(take->GetTakeFile().getFullPathName().isEmpty());
}

TEST_F(TrackClips, InputEchoMakesEveryTrackCountAsUsed)
{
    Idea idea(&rig.graph);
    for (int n = 0; n < 4; ++n)
    {
        int index = 0;
        ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    }
    EXPECT_EQ(idea.GetAttributes().GetNumTracksUsed(), 0);
    // The echo is switched on at one track and read at another, as the state is shared. An empty
    // track then counts as used, hence 4 of 4, and switching it off at a third track brings the
    // count back to 0.
    idea.GetTrack(1)->SetInputEcho(true);
    EXPECT_TRUE(idea.GetTrack(3)->GetInputEcho()); // one recording source for all tracks
    EXPECT_EQ(idea.GetAttributes().GetNumTracksUsed(), 4);
    idea.GetTrack(0)->SetInputEcho(false);
    EXPECT_EQ(idea.GetAttributes().GetNumTracksUsed(), 0);
}

/** An engine with the graph every document uses: real track sources, recorder and metronome. */
struct DocumentRig
{
    // The body runs after all members exist, so the engine is ready when the graph is connected.
    // On destruction the graph goes first, then the controller, then the engine both refer to.
    DocumentRig() { graph.SetEngine(&engine); }
    Engine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
};

TEST_F(TrackClips, WithTheDocumentGraphTheTrackSourcePlaysTheClipsAndFollowsTheTake)
{
    DocumentRig document;
    ASSERT_EQ(document.engine.SetAudioFormat(WithInputs(1)), kResult_Success);
    ASSERT_EQ(document.graph.SetAudioFormat(WithInputs(1)), kResult_Success);
    Idea idea(&document.graph);
    int index = 0;
    ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    idea.SetAudioFolder(audioFolder.getFullPathName().toStdString());
    Track* lead = idea.GetTrack(0);
    ASSERT_NE(lead->GetTrackSource(), nullptr);

    ASSERT_EQ(lead->StartRecording(), kResult_Success);
    // The track's source has to follow the recording state in both directions, not only the track
    // itself.
    EXPECT_TRUE(lead->GetTrackSource()->IsRecording());
    (void)lead->StopRecording();
    EXPECT_FALSE(lead->GetTrackSource()->IsRecording());

    // The looped waveform takes the loop range of the track's clip source.
    const auto file = audioFolder.getChildFile("wave.wav");
    WriteWav(file, 20 * kClipsRate, [](int i) { return PeakLevel(i / kSamplesPerPeak); });
    ASSERT_GE(lead->AddAudioClip(file.getFullPathName().toStdString(), false, 0), 0);
    auto* clipSource = lead->GetTrackSource()->GetClipSource();
    clipSource->SetLoopStart(Time::Seconds(1.0));
    clipSource->SetLoopEnd(Time::Seconds(3.0));
    std::vector<float> out(600, -3.0f);
    // No range is passed here, so it must come from the clip source set just above. The expected
    // peaks are those of the call with an explicit loop from 1 s to 3 s.
    lead->GetLoopedWaveform(false, 400, 600, out);
    for (int i = 0; i < 600; ++i)
        ASSERT_NEAR(out[size_t(i)], PeakLevel(100 + i % 200), 1.0e-3) << i;
}

TEST_F(TrackClips, WithTheDocumentGraphAnIdeaRoundTripsWithItsMetronomeStyle)
{
    // Declared outside the block so that the first document is gone before the second is built:
    // only these bytes can carry the names and the style across.
    std::vector<std::uint8_t> bytes;
    {
        DocumentRig document;
        Idea idea(&document.graph);
        for (int n = 0; n < 4; ++n)
        {
            int index = 0;
            ASSERT_EQ(idea.AddTrack(index), kResult_Success);
        }
        EXPECT_EQ(idea.GetMetronomeStyle(), 1);
        // The cast gives null for another kind of metronome, so this step relies on the graph of
        // the document rig. Style 2 is chosen because 1 is the default and would prove nothing
        // after loading.
        dynamic_cast<MetronomeProcessorSource*>(idea.GetMetronome())->SetStyle(2);
        EXPECT_EQ(idea.GetMetronomeStyle(), 2);
        idea.GetTrack(3)->SetName("Drums");
        test::Holder holder(&idea);
        bytes = test::SaveBytes(holder);
        ASSERT_FALSE(bytes.empty());
    }
    DocumentRig document;
    Idea idea(&document.graph);
    test::Holder holder(&idea);
    test::MemoryStream stream(bytes);
    ASSERT_EQ(holder.Load(&stream), kResult_Success);
    // No track was added to the second idea, so all four come from the load.
    ASSERT_EQ(idea.GetNumTracks(), 4);
    EXPECT_EQ(idea.GetTrack(3)->GetName(), "Drums");
    EXPECT_EQ(idea.GetMetronomeStyle(), 2); // the chosen style comes back with the idea
}

} // namespace
} // namespace nr
