/*
 * Tests the reduction of audio to one peak magnitude for about every hundredth of a second, along
 * two separate paths. On the file path a test writes a WAV, opens a reader on it and passes it to
 * readFile, which computes or reuses a peak file that readEnvelope then copies from by peak index.
 * On the live path setSampleRateIn fixes the samples per peak, process gathers blocks into a
 * bounded history, and getEnvelope copies its newest peaks. File peaks pass through 16-bit samples
 * and are compared within one step, live peaks exactly or nearly so. The tests share no state:
 * envelopes and folders are local to them.
 */
#include "dsp/WaveEnvelope.h"

#include "AudioFileSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace nr
{
namespace
{

using test::OpenReader;
using test::TempFolder;
using test::WriteWav;

/** Every peak of the envelope's opened peak file. */
std::vector<float> AllPeaks(WaveEnvelope& envelope)
{
    // Starts with no channels or samples, so readEnvelope has to size it before the copy below can
    // read channel 0.
    juce::AudioBuffer<float> buffer;
    envelope.readEnvelope(buffer, 0, envelope.getLength());
    return std::vector<float>(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
}

// One 16-bit step, the tolerance for values that were rounded when they were stored in a file.
constexpr float k16BitStep = 1.0f / 32767.0f;

TEST(WaveEnvelopeFile, PeakCountsFollowTheSourceRateAndLength)
{
    struct Case
    {
        double rate;
        std::int64_t length;
        int samplesPerPeak;
        int peaks;
    };
    // Samples per peak are the rate / 100, rounded, and a part-filled last step counts as a peak:
    // 11026 / 441 gives 25 full steps and one sample, so 26 peaks, and 22050 / 220 gives 100 steps
    // and 50 samples, so 101.
    const Case cases[] = {
        {44100.0, 44100, 441, 100}, // one second
        {48000.0, 48000, 480, 100},
        {44100.0, 441 * 25, 441, 25}, // an exact multiple: the last step is written too
        {44100.0, 441 * 25 + 1, 441, 26},
        {44100.0, 1, 441, 1},
        {22050.0, 22050, 220, 101}, // 220.5 rounds to even
        {44100.0, 0, 441, 0},
    };
    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.length << " samples");
        const auto audio = folder / "take.wav";
        const auto peaks = folder / "take.nrpeaks";
        // The cases share one file name, so the last case's peaks must go, or they could be taken
        // up instead of computed.
        peaks.deleteFile();
        ASSERT_TRUE(WriteWav(audio, 1, c.length, c.rate, [](int, std::int64_t) { return 0.25f; }));
        auto reader = OpenReader(audio);
        ASSERT_NE(reader, nullptr);

        WaveEnvelope envelope;
        // The result counts source samples, not peaks. An empty source gives 0, the same value as
        // a failed write.
        EXPECT_EQ(envelope.readFile(*reader, peaks), c.length);
        EXPECT_EQ(envelope.getSamplesPerPeak(), c.samplesPerPeak);
        EXPECT_EQ(envelope.getLength(), c.peaks);

        // The file itself: 16-bit mono WAV whose rate field holds the peak rate.
        auto peakReader = OpenReader(peaks);
        ASSERT_NE(peakReader, nullptr);
        // The rate field is 100 even for the 22050 Hz case, where 220 samples per peak make about
        // 100.2 peaks a second.
        EXPECT_EQ(peakReader->sampleRate, 100.0);
        EXPECT_EQ(peakReader->numChannels, 1u);
        EXPECT_EQ(peakReader->bitsPerSample, 16u);
        EXPECT_EQ(peakReader->lengthInSamples, c.peaks);
    }
}

TEST(WaveEnvelopeFile, EachPeakIsTheLargestMagnitudeOfItsOwnSamplesOverTheFirstTwoChannels)
{
    TempFolder folder;
    const auto audio = folder / "stereo.wav";
    // Peak 0: quiet left, negative-going right at -0.75 (must not read as silence).
    // Peak 1: its last sample (881) is 0.5 on the left; peak 2: its first sample (882) is -0.25.
    // Peak 3: all samples negative at -0.125 on both channels.
    ASSERT_TRUE(WriteWav(audio, 2, 441 * 4, 44100.0,
                         [](int channel, std::int64_t i) -> float
                         {
                             if (i < 441)
                                 return channel == 0 ? 0.1f : (i == 17 ? -0.75f : 0.0f);
                             if (i == 881)
                                 return channel == 0 ? 0.5f : 0.0f;
                             if (i == 882)
                                 return channel == 0 ? -0.25f : 0.0f;
                             if (i >= 441 * 3)
                                 return -0.125f;
                             return 0.0f;
                         }));
    auto reader = OpenReader(audio);
    WaveEnvelope envelope;
    ASSERT_EQ(envelope.readFile(*reader, folder / "stereo.nrpeaks"), 441 * 4);
    const auto peaks = AllPeaks(envelope);
    ASSERT_EQ(peaks.size(), 4u);
    // Samples 881 and 882 lie on either side of the boundary at 2 * 441. A boundary one sample
    // early would put 0.5 into peak 2, one sample late would leave peak 2 at 0.
    const float expected[] = {0.75f, 0.5f, 0.25f, 0.125f};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(peaks[size_t(k)], expected[k], k16BitStep) << "peak " << k;
}

TEST(WaveEnvelopeFile, AnExistingCompletePeakFileIsReusedAndAStaleOneIsRecomputed)
{
    TempFolder folder;
    const auto audio = folder / "take.wav";
    const auto peakFile = folder / "take.nrpeaks";
    ASSERT_TRUE(WriteWav(audio, 1, 44100, 44100.0, [](int, std::int64_t) { return 0.5f; }));
    auto reader = OpenReader(audio);
    {
        WaveEnvelope first;
        ASSERT_EQ(first.readFile(*reader, peakFile, audio), 44100);
    }
    // Reused: a marker in the file's last peak survives a second open.
    {
        // Overwrites the last two bytes, which hold the last 16-bit peak. The scope closes the
        // stream, so the marker is on disk before the file is dated and opened again.
        juce::FileOutputStream patch(peakFile);
        ASSERT_TRUE(patch.setPosition(peakFile.getSize() - 2));
        patch.writeShort(1000);
    }
    peakFile.setLastModificationTime(audio.getLastModificationTime() + juce::RelativeTime::seconds(5));
    {
        WaveEnvelope second;
        ASSERT_EQ(second.readFile(*reader, peakFile, audio), 44100);
        // The marker reads back as about 0.03; a recomputed peak would be 0.5.
        EXPECT_NEAR(AllPeaks(second).back(), 1000.0f / 32768.0f, k16BitStep);
    }

    // A peak file of 60 peaks, as a write cut short after 60 peaks leaves it (the header follows every peak).
    TempFolder other;
    const auto shortPeaks = other / "short.nrpeaks";
    {
        ASSERT_TRUE(WriteWav(other / "short.wav", 1, 441 * 60, 44100.0, [](int, std::int64_t) { return 0.5f; }));
        WaveEnvelope cut;
        ASSERT_GT(cut.readFile(*OpenReader(other / "short.wav"), shortPeaks), 0);
    }

    struct Stale
    {
        const char* what;
        std::function<void()> spoil;
    };
    // The entries run in order on one path, each spoiling the file that the recompute before it
    // left there.
    const Stale stale[] = {
        {"cut short by a crash",
         [&]
         {
             // Dated after the audio, so that age cannot be the reason for refusal: only the 60
             // peaks, where 44100 samples need 100, give it away.
             ASSERT_TRUE(shortPeaks.copyFileTo(peakFile));
             peakFile.setLastModificationTime(audio.getLastModificationTime() + juce::RelativeTime::seconds(5));
         }},
        {"older than its audio",
         [&] { peakFile.setLastModificationTime(audio.getLastModificationTime() - juce::RelativeTime::seconds(60)); }},
        {"not a WAV file", [&] { peakFile.replaceWithText("garbage"); }},
        {"missing", [&] { peakFile.deleteFile(); }},
    };
    for (const auto& s : stale)
    {
        SCOPED_TRACE(s.what);
        s.spoil();
        WaveEnvelope envelope;
        ASSERT_EQ(envelope.readFile(*reader, peakFile, audio), 44100);
        ASSERT_EQ(envelope.getLength(), 100);
        const auto peaks = AllPeaks(envelope);
        EXPECT_NEAR(peaks.back(), 0.5f, k16BitStep);
        EXPECT_FALSE(peakFile.getSiblingFile("take.nrpeaks.tmp").exists());
    }
    // No temporary files stay behind.
    EXPECT_EQ(folder.Get().getNumberOfChildFiles(juce::File::findFiles), 2);
}

TEST(WaveEnvelopeFile, APeakFileThatCannotBeWrittenGivesZeroAndSilence)
{
    TempFolder folder;
    const auto audio = folder / "take.wav";
    ASSERT_TRUE(WriteWav(audio, 1, 4410, 44100.0, [](int, std::int64_t) { return 0.5f; }));
    auto reader = OpenReader(audio);
    WaveEnvelope envelope;
    EXPECT_EQ(envelope.readFile(*reader, (folder / "no such folder").getChildFile("take.nrpeaks")), 0);
    EXPECT_EQ(envelope.getLength(), 0);
    juce::AudioBuffer<float> buffer(1, 4);
    // A non-zero sample, so that the silence below proves readEnvelope wrote to the buffer.
    buffer.setSample(0, 0, 9.0f);
    envelope.readEnvelope(buffer, 0, 4);
    EXPECT_EQ(buffer.getMagnitude(0, 4), 0.0f);
}

TEST(WaveEnvelopeFile, ReadEnvelopeWithANegativeStartFillsOnlyTheTail)
{
    TempFolder folder;
    const auto audio = folder / "ramp.wav";
    // Peak k has magnitude (k + 1) / 100.
    ASSERT_TRUE(WriteWav(audio, 1, 441 * 8, 44100.0, [](int, std::int64_t i) { return float(i / 441 + 1) / 100.0f; }));
    auto reader = OpenReader(audio);
    WaveEnvelope envelope;
    ASSERT_GT(envelope.readFile(*reader, folder / "ramp.nrpeaks"), 0);

    juce::AudioBuffer<float> buffer(1, 10);
    for (int i = 0; i < 10; ++i)
        buffer.setSample(0, i, -1.0f);
    // Index i stands for peak i - 5. Indices 0 to 4 have no peak and must keep their -1, while
    // index 5 gets peak 0 (0.01) and index 9 peak 4 (0.05).
    envelope.readEnvelope(buffer, -5, 10);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(buffer.getSample(0, i), -1.0f) << i;
    for (int i = 5; i < 10; ++i)
        EXPECT_NEAR(buffer.getSample(0, i), float(i - 5 + 1) / 100.0f, k16BitStep) << i;

    // Past the end reads as silence.
    envelope.readEnvelope(buffer, 6, 4);
    // Peaks 6 and 7 are the last of eight. Unlike the places before peak 0, those after the end
    // are overwritten with zeros.
    EXPECT_NEAR(buffer.getSample(0, 0), 0.07f, k16BitStep);
    EXPECT_NEAR(buffer.getSample(0, 1), 0.08f, k16BitStep);
    EXPECT_EQ(buffer.getSample(0, 2), 0.0f);
    EXPECT_EQ(buffer.getSample(0, 3), 0.0f);

    // Far past the end too: more than 2^31 peaks past it, where the reader's own count wraps (to 108 here).
    for (const std::int64_t start : {(std::int64_t(1) << 33) - 100, std::int64_t(1) << 40})
    {
        // The -1 makes an untouched buffer fail. Cut to 32 bits, 8 - 2^40 becomes 8, as if all
        // eight peaks still lay ahead.
        buffer.setSample(0, 0, -1.0f);
        envelope.readEnvelope(buffer, start, 10);
        EXPECT_EQ(buffer.getMagnitude(0, 0, 10), 0.0f) << start;
    }
}

TEST(WaveEnvelopeLive, PeaksSpanBlockBoundariesAndCoverExactlyTheirSamples)
{
    // Blocks of 100 samples at 44.1 kHz: sample i holds -(i % 441) / 1000 on the right channel only, so each
    // peak's magnitude names the last sample it covered; one sample more or less would change it.
    WaveEnvelope envelope;
    envelope.setSampleRateIn(44100.0);
    juce::AudioBuffer<float> block(2, 100);
    std::int64_t fed = 0;
    for (int b = 0; b < 45; ++b)
    {
        block.clear();
        // Adding the peak's number makes neighbours differ: sample 440 gives 0.440, sample 881
        // gives 0.441.
        for (int i = 0; i < 100; ++i, ++fed)
            block.setSample(1, i, -float((fed % 441) + (fed / 441)) / 1000.0f);
        // Peaks end inside blocks, the first at index 40 of block 4, so the running maximum must
        // carry over between calls. The last 90 samples fill no peak and stay out of the history.
        envelope.process(block, 0);
    }
    ASSERT_EQ(envelope.getHistorySize(), 10); // 4500 samples make 10 whole peaks of 441
    float peaks[10];
    envelope.getEnvelope(peaks, 10);
    for (int k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ(peaks[k], float(440 + k) / 1000.0f) << k;
}

TEST(WaveEnvelopeLive, HistoryKeepsTheNewest2000AndCopiesRightAligned)
{
    WaveEnvelope envelope;
    envelope.setSampleRateIn(44100.0);
    juce::AudioBuffer<float> block(1, 441);
    // Each block is exactly one peak long, so 2001 blocks overfill the history by one. Dividing by
    // 4096 is exact in float, which allows the strict comparisons.
    for (int k = 0; k < 2001; ++k)
    {
        block.clear();
        block.setSample(0, 7, float(k + 1) / 4096.0f);
        envelope.process(block, 0);
    }
    ASSERT_EQ(envelope.getHistorySize(), 2000);
    std::vector<float> all(2000);
    envelope.getEnvelope(all.data(), 2000);
    EXPECT_EQ(all.front(), 2.0f / 4096.0f); // the first peak was dropped
    EXPECT_EQ(all.back(), 2001.0f / 4096.0f);

    // Empties the history but keeps the rate: 441 samples still make a peak without another
    // setSampleRateIn.
    envelope.reset();
    for (int k = 0; k < 3; ++k)
    {
        block.clear();
        block.setSample(0, 0, float(k + 1));
        envelope.process(block, 0);
    }
    float wide[10];
    std::fill(std::begin(wide), std::end(wide), -1.0f);
    // With three peaks for ten places only the last three are written, so a caller has to fill the
    // leading ones itself.
    envelope.getEnvelope(wide, 10);
    const float expectedWide[10] = {-1, -1, -1, -1, -1, -1, -1, 1, 2, 3};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(wide[i], expectedWide[i]) << i;
    float narrow[2];
    // With fewer places than peaks the oldest are left out, here the 1.
    envelope.getEnvelope(narrow, 2);
    EXPECT_EQ(narrow[0], 2.0f);
    EXPECT_EQ(narrow[1], 3.0f);
}

TEST(WaveEnvelopeLive, StartSampleSkipsTheLeadingSamples)
{
    WaveEnvelope envelope;
    envelope.setSampleRateIn(44100.0);
    // Starting at 10 leaves exactly 441 samples, one peak. Starting at 9 would let the 0.9 in, and
    // at 11 the peak would stay unfinished.
    juce::AudioBuffer<float> block(1, 441 + 10);
    block.clear();
    block.setSample(0, 9, 0.9f); // skipped
    block.setSample(0, 10, 0.3f);
    envelope.process(block, 10);
    ASSERT_EQ(envelope.getHistorySize(), 1);
    float peak = 0.0f;
    envelope.getEnvelope(&peak, 1);
    EXPECT_FLOAT_EQ(peak, 0.3f);
}

} // namespace
} // namespace nr
