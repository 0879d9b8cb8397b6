// An imported MP3 is placed to the sample: the LAME tag's delay and padding say where its audio lies.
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

TEST(TrackImport, AnMp3FromOurLameWriterSoundsExactlyWhereItWasPlaced)
{
    test::TempFolder folder;
    const auto audio = folder / "Audio";
    ASSERT_TRUE(audio.createDirectory());
    const auto mp3 = audio.getChildFile("take.mp3");
    const int length = kImportRate;
    {
        LinkedLameEncoderFormat lame;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            lame.createWriterFor(new juce::FileOutputStream(mp3), kImportRate, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> data(1, length);
        for (int i = 0; i < length; ++i)
            data.setSample(0, i, Chirp(i));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(data, 0, length));
    }

    test::EngineRig rig;
    Track track(&rig.graph);
    track.SetAudioFolder(audio.getFullPathName().toStdString());
    const std::int64_t start = 3 * kImportRate;
    const int index = track.AddAudioClip(mp3.getFullPathName().toStdString(), false, start);
    ASSERT_GE(index, 0);
    auto* clip = track.GetClips().GetAudioClip(index);
    const auto region = clip->GetRegion(0);

    // Where the chirp really lies in the decoded file: the lag of best match over the first 0.2 s.
    auto reader = clip->GetAudioReader();
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> decoded(1, int(reader->lengthInSamples));
    reader->read(&decoded, 0, decoded.getNumSamples(), 0, true, false);
    int lag = -1;
    double best = -1.0;
    for (int l = 0; l < 5000 && l + 8820 < decoded.getNumSamples(); ++l)
    {
        double sum = 0.0;
        for (int i = 0; i < 8820; ++i)
            sum += double(decoded.getSample(0, l + i)) * Chirp(i);
        if (sum > best)
        {
            best = sum;
            lag = l;
        }
    }
    RecordProperty("decoded_lag", lag);
    EXPECT_EQ(region.GetStartOffset(), lag);
    EXPECT_EQ(region.GetEndOffset() - region.GetStartOffset(), length); // the padding is not played
    EXPECT_EQ(rig.engine.GetTimeManager()->ToSamples(clip->GetRegionStartTime(0)).int64(), start);
}

} // namespace
} // namespace nr
