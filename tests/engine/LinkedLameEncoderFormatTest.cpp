#include "engine/LinkedLameEncoderFormat.h"
#include "AudioFileSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace nr
{
namespace
{

// Writes `seconds` of a 440 Hz sine through our writer and returns the file.
juce::File WriteSine(const juce::File& file, double rate, int channels, int option, int numSamples, int blockSize)
{
    LinkedLameEncoderFormat format;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        file.createOutputStream().release(), rate, static_cast<unsigned int>(channels), 16, {}, option));
    EXPECT_NE(writer, nullptr);
    if (writer == nullptr)
        return file;

    juce::AudioBuffer<float> block(channels, blockSize);
    double phase = 0.0;
    for (int done = 0; done < numSamples; done += blockSize)
    {
        const int n = juce::jmin(blockSize, numSamples - done);
        for (int i = 0; i < n; ++i)
        {
            const auto v = static_cast<float>(0.5 * std::sin(phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / rate;
            for (int c = 0; c < channels; ++c)
                block.setSample(c, i, v);
        }
        EXPECT_TRUE(writer->writeFromAudioSampleBuffer(block, 0, n));
    }
    writer.reset();
    return file;
}

// LAME adds its encoder delay (576 samples) and pads the end up to whole frames of 1152 samples, and
// JUCE's reader counts both; the decoded length may exceed the input by at most that much.
constexpr juce::int64 kDelayAndPadding = 576 + 2 * 1152;

TEST(LinkedLameEncoderFormat, AnswersTheFormatQueries)
{
    LinkedLameEncoderFormat format;
    EXPECT_EQ(format.getFormatName(), "MP3 file");
    EXPECT_EQ(format.getFileExtensions(), juce::StringArray(".mp3"));
    EXPECT_FALSE(format.canHandleFile(juce::File("/tmp/x.mp3")));
    EXPECT_EQ(format.getPossibleSampleRates(), juce::Array<int>({32000, 44100, 48000}));
    EXPECT_EQ(format.getPossibleBitDepths(), juce::Array<int>({16}));
    EXPECT_TRUE(format.canDoStereo());
    EXPECT_TRUE(format.canDoMono());
    EXPECT_TRUE(format.isCompressed());
    EXPECT_EQ(format.createReaderFor(new juce::MemoryInputStream(nullptr, 0, false), true), nullptr);
    EXPECT_EQ(format.createWriterFor(nullptr, 44100.0, 2, 16, {}, 6), nullptr);

    const auto options = format.getQualityOptions();
    ASSERT_EQ(options.size(), 24);
    EXPECT_EQ(options[0], "VBR quality 0 (best)");
    EXPECT_EQ(options[4], "VBR quality 4 (normal)");
    EXPECT_EQ(options[6], "VBR quality 6");
    EXPECT_EQ(options[9], "VBR quality 9 (smallest)");
    EXPECT_EQ(options[10], "32 Kb/s CBR");
    EXPECT_EQ(options[18], "128 Kb/s CBR");
    EXPECT_EQ(options[23], "320 Kb/s CBR");
}

TEST(LinkedLameEncoderFormat, QualityOptionsMapToLameSettings)
{
    struct Case
    {
        juce::String text;
        bool vbr;
        int quality;
        int bitrate;
    };
    const Case cases[] = {
        {"128 Kb/s CBR", false, 4, 128},
        {"VBR quality 0 (best)", true, 0, 0},
        {"VBR quality 6", true, 6, 0},
        {"VBR quality 9 (smallest)", true, 9, 0},
        {"", false, 4, 0}, // an index past the list
    };
    for (const auto& c : cases)
    {
        const auto s = LinkedLameEncoderFormat::SettingsForOption(c.text);
        EXPECT_EQ(s.vbr, c.vbr) << c.text;
        EXPECT_EQ(s.vbrQuality, c.quality) << c.text;
        EXPECT_EQ(s.bitrate, c.bitrate) << c.text;
    }
}

TEST(LinkedLameEncoderFormat, FilesDecodeBackAtTheirRateAndLength)
{
    test::TempFolder dir;
    struct Case
    {
        double rate;
        int channels;
        int option;
    };
    const Case cases[] = {
        {44100.0, 2, 18}, // 128 kbit/s CBR
        {44100.0, 2, 6},  // VBR quality 6, what bounces and conversions use
        {48000.0, 1, 0},  // VBR, mono
        {32000.0, 2, 30}, // past the list: LAME's defaults
    };
    const int numSamples = 3 * 44100 + 123;
    for (const auto& c : cases)
    {
        const auto file =
            WriteSine(dir / ("out" + juce::String(c.option) + ".mp3"), c.rate, c.channels, c.option, numSamples, 4096);
        auto reader = nr::test::OpenReader(file);
        ASSERT_NE(reader, nullptr) << c.option;
        EXPECT_EQ(reader->sampleRate, c.rate) << c.option;
        EXPECT_GE(reader->lengthInSamples, numSamples) << c.option;
        EXPECT_LE(reader->lengthInSamples, numSamples + kDelayAndPadding) << c.option;

        // The sound survives: the decoded middle carries the sine's level (peak 0.5).
        juce::AudioBuffer<float> decoded(static_cast<int>(reader->numChannels), 4096);
        reader->read(&decoded, 0, 4096, 44100, true, true);
        EXPECT_NEAR(decoded.getMagnitude(0, 0, 4096), 0.5f, 0.1f) << c.option;
    }
}

TEST(LinkedLameEncoderFormat, VbrFileIsSmallerThanHighCbrFile)
{
    // A VBR option really switches LAME into VBR: quality 9 of a plain sine is far below 320 kbit/s.
    test::TempFolder dir;
    const auto vbr = WriteSine(dir / "vbr.mp3", 44100.0, 2, 9, 5 * 44100, 1000);
    const auto cbr = WriteSine(dir / "cbr.mp3", 44100.0, 2, 23, 5 * 44100, 1000);
    EXPECT_LT(vbr.getSize() * 3, cbr.getSize());
}

TEST(LinkedLameEncoderFormat, LargeBlocksAndEmptyFiles)
{
    test::TempFolder dir;
    // A block far larger than the initial output buffer is encoded whole.
    const auto big = WriteSine(dir / "big.mp3", 44100.0, 2, 18, 100000, 100000);
    auto reader = nr::test::OpenReader(big);
    ASSERT_NE(reader, nullptr);
    EXPECT_GE(reader->lengthInSamples, 100000);

    // A writer that never received samples still produces a valid, short file.
    const auto empty = WriteSine(dir / "empty.mp3", 44100.0, 2, 6, 0, 1000);
    EXPECT_GT(empty.getSize(), 0);
    EXPECT_LT(empty.getSize(), 2000);
}

// A stream that accepts a limited number of bytes, then refuses.
class FailingStream : public juce::OutputStream
{
public:
    explicit FailingStream(size_t room) : room(room) {}
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return written; }
    bool write(const void*, size_t n) override
    {
        if (written + static_cast<juce::int64>(n) > static_cast<juce::int64>(room))
            return false;
        written += static_cast<juce::int64>(n);
        return true;
    }

private:
    size_t room;
    juce::int64 written = 0;
};

TEST(LinkedLameEncoderFormat, RefusedStreamWriteFailsTheWrite)
{
    LinkedLameEncoderFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new FailingStream(0), 44100.0, 2, 16, {}, 18));
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> block(2, 44100);
    for (int i = 0; i < 44100; ++i)
        block.setSample(0, i, std::sin(0.06f * static_cast<float>(i)));
    block.copyFrom(1, 0, block, 0, 0, 44100);
    EXPECT_FALSE(writer->writeFromAudioSampleBuffer(block, 0, 44100));
}

} // namespace
} // namespace nr
