// An imported MP3 is placed to the sample: the LAME tag's delay and padding say where its audio lies, and a
// file without the tag has the usual delays skipped. Converted first (as a file dropped on a track is), it
// starts with its audio just the same.
#include "ModelTestSupport.h"
#include "TestSupport.h"

#include "engine/LinkedLameEncoderFormat.h"
#include "engine/clips/AudioClip.h"
#include "interfaces/ITimeManager.h"
#include "model/Track.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nr
{
namespace
{

constexpr int kImportRate = 44100;

/** A chirp: every stretch of it looks different, so the decoded audio lines up with it at one lag only. */
float Chirp(int i)
{
    const double t = double(i) / kImportRate;
    return float(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * (200.0 + 1500.0 * t) * t));
}

/** Where the chirp really lies in the file that reader reads: the lag of best match over its first 50 ms. */
int ChirpLag(juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> decoded(1, int(reader.lengthInSamples));
    reader.read(&decoded, 0, decoded.getNumSamples(), 0, true, false);
    int lag = -1;
    double best = -1.0;
    for (int l = 0; l < 2500 && l + 2205 < decoded.getNumSamples(); ++l)
    {
        double sum = 0.0;
        for (int i = 0; i < 2205; ++i)
            sum += double(decoded.getSample(0, l + i)) * Chirp(i);
        if (sum > best)
        {
            best = sum;
            lag = l;
        }
    }
    return lag;
}

TEST(TrackImport, AnMp3SoundsWhereItWasPlacedWithOrWithoutItsTagAsItIsOrConvertedFirst)
{
    test::TempFolder folder;
    const auto audio = folder / "Audio";
    ASSERT_TRUE(audio.createDirectory());
    const auto tagged = folder / "take.mp3";
    const int length = kImportRate;
    {
        LinkedLameEncoderFormat lame;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            lame.createWriterFor(new juce::FileOutputStream(tagged), kImportRate, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> data(1, length);
        for (int i = 0; i < length; ++i)
            data.setSample(0, i, Chirp(i));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(data, 0, length));
    }
    // The same file without its first frame, the Xing/Info frame that carries the LAME tag: as an encoder
    // that writes no tag leaves it.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(tagged.loadFileAsData(bytes));
    const auto* d = static_cast<const std::uint8_t*>(bytes.getData());
    const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}; // MPEG-1 layer III
    const size_t infoFrame = size_t(144 * kbps[d[2] >> 4] * 1000 / kImportRate + ((d[2] >> 1) & 1));
    const auto untagged = folder / "untagged.mp3";
    ASSERT_TRUE(untagged.replaceWithData(d + infoFrame, bytes.getSize() - infoFrame));

    const struct
    {
        juce::File file;
        bool converted; // converted to FLAC first, as a dropped file is
        bool knownEnd;  // the tag gives the padding, which is not played
        int tolerance;  // samples the chirp may sound off its place: 0 with the tag, else 1 ms
    } cases[] = {
        {tagged, false, true, 0},
        {untagged, false, false, 44},
        {tagged, true, true, 0},
        {untagged, true, false, 44},
    };
    test::EngineRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFileName() + (c.converted ? " converted" : " as it is"));
        Track track(&rig.graph);
        track.SetAudioFolder(audio.getFullPathName().toStdString());
        auto source = c.file;
        if (c.converted)
        {
            source = audio.getChildFile(c.file.getFileNameWithoutExtension() + ".flac");
            ASSERT_EQ(rig.engine.ConvertFile(c.file, source), kResult_Success);
        }
        const std::int64_t start = 3 * kImportRate;
        const int index = track.AddAudioClip(source.getFullPathName().toStdString(), false, start);
        ASSERT_GE(index, 0);
        auto* clip = track.GetClips().GetAudioClip(index);
        const auto region = clip->GetRegion(0);
        auto reader = clip->GetAudioReader();
        ASSERT_NE(reader, nullptr);
        const int lag = ChirpLag(*reader);
        RecordProperty("decoded_lag", lag);
        // The chirp's first sample is file sample lag; the region puts file sample 0 at its position and
        // starts to sound at its start offset.
        auto* tm = rig.engine.GetTimeManager();
        EXPECT_NEAR(tm->ToSamples(region.GetRegionStartTime()).int64() + lag, start, c.tolerance);
        EXPECT_NEAR(region.GetStartOffset(), lag, c.tolerance);
        if (c.knownEnd)
            EXPECT_EQ(region.GetEndOffset() - region.GetStartOffset(), length); // the padding is not played
    }
}

} // namespace
} // namespace nr
