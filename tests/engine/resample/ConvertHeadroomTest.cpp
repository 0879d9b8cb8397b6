// Resampling a file keeps the float headroom of its samples until the final write: a floating-point
// destination keeps peaks above full scale, an integer one gets the whole file scaled to fit, not clipped.
#include "TestSupport.h"

#include "engine/Engine.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

juce::AudioBuffer<float> ReadAll(const juce::File& file, double* rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    *rate = reader->sampleRate;
    juce::AudioBuffer<float> data(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&data, 0, data.getNumSamples(), 0, true, true);
    return data;
}

TEST(ConvertFile, AResampledSawIsScaledToFitAnIntegerFileInsteadOfClipping)
{
    test::TempFolder folder;
    const auto source = folder / "saw.wav";
    {
        // One second of a 441 Hz saw at 96 kHz peaking at 0.986, in 32-bit float.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(source), 96000.0, 1, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> saw(1, 96000);
        for (int i = 0; i < 96000; ++i)
            saw.setSample(0, i, 0.986f * (2.0f * std::fmod(float(i) * 441.0f / 96000.0f, 1.0f) - 1.0f));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(saw, 0, 96000));
    }
    Engine engine;
    const auto floating = folder / "float.wav";
    const auto integer = folder / "integer.flac";
    ASSERT_EQ(engine.ConvertFile(source, floating), kResult_Success);
    ASSERT_EQ(engine.ConvertFile(source, integer), kResult_Success);

    double rate = 0.0;
    const auto kept = ReadAll(floating, &rate);
    EXPECT_EQ(rate, 48000.0);
    const float overshoot = kept.getMagnitude(0, 0, kept.getNumSamples());
    EXPECT_GT(overshoot, 1.0f); // the resampler's overshoot, kept in float
    const auto fitted = ReadAll(integer, &rate);
    EXPECT_EQ(rate, 48000.0);
    ASSERT_EQ(fitted.getNumSamples(), kept.getNumSamples());
    float worst = 0.0f;
    for (int i = 0; i < kept.getNumSamples(); ++i)
        worst = std::max(worst, std::abs(fitted.getSample(0, i) - kept.getSample(0, i) / overshoot));
    EXPECT_LT(worst, 1.0e-5f); // the same wave, 24-bit rounding only
}

} // namespace
} // namespace nr
