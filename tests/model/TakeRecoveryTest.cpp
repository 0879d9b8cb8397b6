// A take whose program died while recording is found through its journal and placed where it started,
// as much of it as decodes; a crash at any moment of a take loses at most a second of what was fed.
#include "ChildProcess.h"
#include "ModelTestSupport.h"
#include "RecordLoopSignal.h"
#include "TestSupport.h"

#include "engine/TakeJournal.h"
#include "engine/clips/AudioClip.h"
#include "interfaces/ITimeManager.h"
#include "model/Idea.h"
#include "model/TakeRecovery.h"
#include "model/Track.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace nr
{
namespace
{

constexpr int kRate = 44100;

float Ramp(std::int64_t i)
{
    return float(2 * ((i % 7000) + 1)) / 32768.0f; // exact in 16 bits
}

/** The 36-bit sample count of a FLAC file's stream info. */
std::int64_t FlacHeaderLength(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() < 26)
        return -1;
    const auto* b = static_cast<const std::uint8_t*>(bytes.getData());
    std::int64_t n = b[21] & 0x0f;
    for (int i = 22; i < 26; ++i)
        n = (n << 8) | b[i];
    return n;
}

/** A stereo FLAC of count ramp samples as a crash leaves it: no length in its stream info, the end cut off
    in the middle of a frame. */
void WriteCutOffFlac(const juce::File& file, int count)
{
    juce::FlacAudioFormat flac;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(new juce::FileOutputStream(file), kRate, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> data(2, count);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                data.setSample(c, i, Ramp(i));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(data, 0, count));
    }
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    auto* b = static_cast<std::uint8_t*>(bytes.getData());
    b[21] &= 0xf0;
    for (int i = 22; i < 26; ++i)
        b[i] = 0;
    bytes.setSize(bytes.getSize() - 1000);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    ASSERT_EQ(FlacHeaderLength(file), 0);
}

AudioFormat Stereo()
{
    AudioFormat format;
    format.sampleRate = kRate;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    return format;
}

struct RecoveryRig
{
    explicit RecoveryRig(const juce::File& audio, int tracks = 2)
    {
        (void)rig.engine.SetAudioFormat(Stereo());
        for (int n = 0; n < tracks; ++n)
        {
            int index = 0;
            (void)idea.AddTrack(index);
        }
        idea.SetAudioFolder(audio.getFullPathName().toStdString());
    }
    std::int64_t RegionStart(int track, int clip)
    {
        auto* c = idea.GetTrack(track)->GetClips().GetAudioClip(clip);
        return rig.engine.GetTimeManager()->ToSamples(c->GetRegionStartTime(0)).int64();
    }
    test::EngineRig rig;
    Idea idea{&rig.graph};
};

TEST(TakeRecovery, AnOrphanedTakeIsPlacedWhereItStartedAndItsJournalGoesOnceItIsPlaced)
{
    test::TempFolder folder;
    const auto audio = folder / "Audio";
    ASSERT_TRUE(audio.createDirectory());
    const auto take = audio.getChildFile("Track 2.flac");
    WriteCutOffFlac(take, 3 * kRate);
    TakeJournal journal;
    journal.take = take.getFileName();
    journal.track = 1;
    journal.start = 2 * kRate;
    journal.sampleRate = kRate;
    ASSERT_TRUE(journal.Write(TakeJournal::For(take)));
    // A journal whose take is gone, and one that points out of the folder.
    TakeJournal gone = journal;
    gone.take = "Track 1.flac";
    ASSERT_TRUE(gone.Write(TakeJournal::For(audio.getChildFile("Track 1.flac"))));
    ASSERT_TRUE(audio.getChildFile("outside.nrtake")
                    .replaceWithText(R"({"Take":"../x.flac","Track":0,"Start":0,"SampleRate":44100})"));
    // What a full disk left of a journal: an empty file.
    ASSERT_TRUE(audio.getChildFile("Track 4.flac.nrtake").create());

    std::int64_t length = 0;
    {
        RecoveryRig rig(audio);
        const auto recovered = RecoverOrphanedTakes(rig.idea);
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0], "Track 2.flac");
        auto& clips = rig.idea.GetTrack(1)->GetClips();
        ASSERT_EQ(clips.GetNumAudioClips(), 1);
        EXPECT_EQ(rig.RegionStart(1, 0), 2 * kRate);
        EXPECT_EQ(rig.idea.GetTrack(0)->GetClips().GetNumAudioClips(), 0);

        // All of what decodes, in place, and the header now says how long it is.
        length = FlacHeaderLength(take);
        // The cut loses the frames it reaches (4096 samples each here) and nothing before them.
        EXPECT_GE(length, 2 * kRate);
        EXPECT_LT(length, 3 * kRate);
        EXPECT_EQ(length % 4096, 0);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(take));
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->lengthInSamples, length);
        juce::AudioBuffer<float> data(2, int(length));
        reader->read(&data, 0, int(length), 0, true, true);
        int wrong = 0;
        for (int i = 0; i < int(length); ++i)
            wrong += data.getSample(1, i) != Ramp(i);
        EXPECT_EQ(wrong, 0);

        EXPECT_FALSE(TakeJournal::For(audio.getChildFile("Track 1.flac")).exists());
        EXPECT_TRUE(audio.getChildFile("outside.nrtake").exists()); // not ours to judge: left alone
        EXPECT_FALSE(audio.getChildFile("Track 4.flac.nrtake").exists()) << "an empty journal names no take";
        // Until the idea is saved with the take the journal stays, so a second crash cannot lose it.
        EXPECT_TRUE(TakeJournal::For(take).exists());
    }
    {
        // Opened again before it was saved: the take is placed again where it started, and being whole now it
        // is not written again.
        const juce::Time longAgo(2001, 0, 1, 12, 0);
        ASSERT_TRUE(take.setLastModificationTime(longAgo));
        RecoveryRig rig(audio);
        const auto recovered = RecoverOrphanedTakes(rig.idea);
        ASSERT_EQ(recovered.size(), 1u);
        ASSERT_EQ(rig.idea.GetTrack(1)->GetClips().GetNumAudioClips(), 1);
        EXPECT_EQ(rig.RegionStart(1, 0), 2 * kRate);
        EXPECT_EQ(take.getLastModificationTime(), longAgo);
        EXPECT_EQ(FlacHeaderLength(take), length);
        // A second look finds the take placed: nothing is placed twice, and the journal goes.
        EXPECT_TRUE(RecoverOrphanedTakes(rig.idea).empty());
        EXPECT_FALSE(TakeJournal::For(take).exists());
    }
}

TEST(TakeRecovery, ATakeCutOffBeforeItsFirstFrameIsRemovedAndATrackIndexOutOfRangeFallsBackToTheFirst)
{
    test::TempFolder folder;
    const auto audio = folder / "Audio";
    ASSERT_TRUE(audio.createDirectory());
    const auto empty = audio.getChildFile("Track 1.flac");
    ASSERT_TRUE(empty.replaceWithText("fLaC"));
    const auto whole = audio.getChildFile("Track 3.flac");
    WriteCutOffFlac(whole, kRate);
    TakeJournal journal;
    journal.sampleRate = kRate;
    journal.take = empty.getFileName();
    journal.track = 0;
    journal.start = 0;
    ASSERT_TRUE(journal.Write(TakeJournal::For(empty)));
    journal.take = whole.getFileName();
    journal.track = 7;
    journal.start = 100;
    ASSERT_TRUE(journal.Write(TakeJournal::For(whole)));

    RecoveryRig rig(audio);
    const auto recovered = RecoverOrphanedTakes(rig.idea);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0], "Track 3.flac");
    ASSERT_EQ(rig.idea.GetTrack(0)->GetClips().GetNumAudioClips(), 1);
    EXPECT_EQ(rig.RegionStart(0, 0), 100);
    EXPECT_FALSE(empty.exists());
    EXPECT_FALSE(TakeJournal::For(empty).exists());
}

TEST(TakeJournal, AWriteThatCannotCompleteLeavesTheLastWholeJournal)
{
    test::TempFolder folder;
    const auto file = folder.Get().getChildFile("Track 1.flac.nrtake");
    TakeJournal journal;
    journal.take = "Track 1.flac";
    journal.track = 0;
    journal.sampleRate = kRate;
    ASSERT_TRUE(journal.Write(file));

    // The start becomes known when the disk is full: files may grow to 16 bytes only (this test runs in a
    // process of its own; the limit is lifted again at once). The write says so, and the first journal stays.
    journal.start = 12345;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 16;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = journal.Write(file);
    (void)setrlimit(RLIMIT_FSIZE, &old);
    (void)std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    TakeJournal read;
    ASSERT_TRUE(TakeJournal::Read(file, read));
    EXPECT_EQ(read.take, "Track 1.flac");
    EXPECT_EQ(read.start, -1);
    EXPECT_EQ(folder.Get().findChildFiles(juce::File::findFiles, false).size(), 1) << "no temporary file is left";
}

/** After Kill: the last "fed" count the record loop wrote. */
std::int64_t LastFed(test::ChildProcess& loop)
{
    std::int64_t fed = -1;
    for (auto line = loop.ReadLine(); !line.empty(); line = loop.ReadLine())
        if (line.rfind("fed ", 0) == 0)
            fed = std::stoll(line.substr(4));
    return fed;
}

TEST(KillDuringRecording, TheTakeIsPlacedAfterARestartMissingAtMostOneSecond)
{
    const auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(50, 2500);
    std::int64_t worstMissing = 0;
    for (int kill = 0; kill < 20; ++kill)
    {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        test::TempFolder folder;
        const auto audio = folder / "Audio";
        ASSERT_TRUE(audio.createDirectory());
        std::int64_t fed = -1;
        {
            test::ChildProcess loop(NR_RECORD_LOOP_PATH, audio.getFullPathName().toStdString());
            ASSERT_EQ(loop.ReadLine(), "recording");
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
            ASSERT_TRUE(loop.Kill()) << "the record loop ended by itself";
            fed = LastFed(loop);
        }
        ASSERT_GT(fed, 0);

        RecoveryRig rig(audio, 1);
        const auto recovered = RecoverOrphanedTakes(rig.idea);
        std::int64_t length = 0;
        if (!recovered.empty())
        {
            auto& clips = rig.idea.GetTrack(0)->GetClips();
            ASSERT_EQ(clips.GetNumAudioClips(), 1);
            EXPECT_EQ(rig.RegionStart(0, 0), 0);
            auto reader = clips.GetAudioClip(0)->GetAudioReader();
            ASSERT_NE(reader, nullptr);
            length = reader->lengthInSamples;
            ASSERT_LE(length, fed);
            // The take is the signal from its first sample: nothing shifted, nothing foreign.
            const int check = int(std::min<std::int64_t>(length, 4096));
            juce::AudioBuffer<float> data(2, check);
            reader->read(&data, 0, check, 0, true, true);
            float worst = 0.0f;
            for (int i = 0; i < check; ++i)
                worst = std::max(worst, std::abs(data.getSample(0, i) - test::RecordLoopSignal(i)));
            EXPECT_LE(worst, 1.0f / 32768.0f);
        }
        const auto missing = fed - length;
        worstMissing = std::max(worstMissing, missing);
        EXPECT_LE(missing, kRate) << "fed " << fed << ", recovered " << length;
    }
    RecordProperty("worst_missing_samples", int(worstMissing));
}

} // namespace
} // namespace nr
