// Audio files from outside reach JUCE's readers only behind a check: hostile headers are refused or read
// without their metadata, files cut short read as what they hold, bytes that are not MP3 are refused, and
// every extension JUCE's formats read is accepted.
#include "TestSupport.h"

#include "dsp/WaveEnvelope.h"
#include "engine/Engine.h"
#include "engine/LinkedLameEncoderFormat.h"
#include "engine/formats/CheckedAudioFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace nr
{
namespace
{

juce::File Fixture(const juce::String& target, const juce::String& name)
{
    return juce::File(NR_FUZZ_CORPUS_DIR).getChildFile(target).getChildFile(name);
}

/** Reads every sample of the file through the engine's formats; the reader's length, or -1 when refused. */
std::int64_t ReadAll(Engine& engine, const juce::File& file, juce::StringPairArray* metadata = nullptr)
{
    std::unique_ptr<juce::AudioFormatReader> reader(engine.GetAudioFormatManager()->createReaderFor(file));
    if (reader == nullptr)
        return -1;
    juce::AudioBuffer<float> data(int(std::min(reader->numChannels, 8u)), 4096);
    for (std::int64_t at = 0; at < reader->lengthInSamples; at += 4096)
        reader->read(&data, 0, 4096, at, true, true);
    if (metadata != nullptr)
        *metadata = reader->metadataValues;
    return reader->lengthInSamples;
}

TEST(AudioFileCheck, HostileWavAndAiffFilesAreRefusedOrReadWithoutTheirMetadataQuickly)
{
    Engine engine;
    const struct
    {
        const char* name;
        std::int64_t length; // -1: refused
    } cases[] = {
        {"crash-47361-channels.wav", -1},           // no such sample size
        {"hang-smpl-loop-count.wav", 4},            // the loop count is never parsed
        {"extensible-every-speaker-bit.wav", 100},  // the speaker mask never becomes a channel layout
        {"short-10000-of-44100.wav", 10000},        // what the file holds
        {"hang-aiff-mark-counts.aiff", 100},        // 2000 chunks of 65535 markers each are never parsed
        {"oom-aiff-inst-4gb.aiff", 100},            // nothing is allocated for a chunk's claimed size
        {"crash-aiff-4-bit-no-sound.aiff", -1},     // no whole bytes per frame, no sound chunk
        {"short-aiff-1000-of-2205.aiff", 1000},     // what the file holds
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        juce::StringPairArray metadata;
        EXPECT_EQ(ReadAll(engine, Fixture("AudioImport", c.name), &metadata), c.length);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(metadata.containsKey(CheckedAudioFormat::kShortFileKey), juce::String(c.name).startsWith("short"));
    }
}

TEST(AudioFileCheck, AiffSamplesReadAsWrittenWhateverTheChunkOrder)
{
    // An AIFC file with little-endian samples 0, 100, 200 ... (of 32768), its sound chunk (at offset 4) before
    // its common chunk, and a marker and a comment that never reach the metadata.
    Engine engine;
    const auto file = Fixture("AudioImport", "aifc-sowt-sound-first.aiff");
    std::unique_ptr<juce::AudioFormatReader> reader(engine.GetAudioFormatManager()->createReaderFor(file));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    ASSERT_EQ(reader->lengthInSamples, 100);
    juce::AudioBuffer<float> data(1, 100);
    ASSERT_TRUE(reader->read(&data, 0, 100, 0, true, false));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(data.getSample(0, i), float(i * 100) / 32768.0f) << i;
    EXPECT_FALSE(reader->metadataValues.containsKey("NumCuePoints"));

    // A plain AIFF file reads as JUCE's own reader reads it.
    const auto seed = Fixture("AudioImport", "seed-sound.aiff");
    std::unique_ptr<juce::AudioFormatReader> ours(engine.GetAudioFormatManager()->createReaderFor(seed));
    juce::AiffAudioFormat aiff;
    std::unique_ptr<juce::AudioFormatReader> plain(aiff.createReaderFor(seed.createInputStream().release(), true));
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(ours->lengthInSamples, 2205);
    ASSERT_EQ(plain->lengthInSamples, 2205);
    juce::AudioBuffer<float> a(2, 2205), b(2, 2205);
    ours->read(&a, 0, 2205, 0, true, true);
    plain->read(&b, 0, 2205, 0, true, true);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(a.getReadPointer(c), b.getReadPointer(c), 2205 * sizeof(float)), 0) << c;
}

TEST(AudioFileCheck, BytesThatAreNotMp3AreRefusedAndOurOwnMp3IsRead)
{
    Engine engine;
    EXPECT_EQ(ReadAll(engine, Fixture("AudioImport", "noise-5000-bytes.mp3")), -1);

    test::TempFolder folder;
    const auto mp3 = folder / "take.mp3";
    {
        LinkedLameEncoderFormat lame;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            lame.createWriterFor(new juce::FileOutputStream(mp3), 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> data(1, 44100);
        for (int i = 0; i < 44100; ++i)
            data.setSample(0, i, 0.5f * std::sin(0.06f * float(i)));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(data, 0, 44100));
    }
    juce::StringPairArray metadata;
    EXPECT_GE(ReadAll(engine, mp3, &metadata), 44100);
    EXPECT_TRUE(metadata.containsKey(CheckedAudioFormat::kEncoderDelayKey));
}

TEST(AudioFileCheck, EveryExtensionOfTheFormatsIsAccepted)
{
    Engine engine;
    test::TempFolder folder;
    juce::AudioBuffer<float> data(2, 4410);
    for (int i = 0; i < data.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            data.setSample(c, i, 0.25f * std::sin(0.05f * float(i)));
    const struct
    {
        const char* name;
        std::function<juce::AudioFormat*()> make;
    } cases[] = {
        {"a.wav", [] { return new juce::WavAudioFormat(); }},
        {"a.bwf", [] { return new juce::WavAudioFormat(); }},
        {"a.aif", [] { return new juce::AiffAudioFormat(); }},
        {"a.aiff", [] { return new juce::AiffAudioFormat(); }},
        {"a.flac", [] { return new juce::FlacAudioFormat(); }},
        {"a.ogg", [] { return new juce::OggVorbisAudioFormat(); }},
        {"a.oga", [] { return new juce::OggVorbisAudioFormat(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        std::unique_ptr<juce::AudioFormat> format(c.make());
        {
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format->createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 16, {}, 0));
            ASSERT_NE(writer, nullptr);
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples()));
        }
        EXPECT_GT(ReadAll(engine, file), 4000);
    }
}

TEST(AudioFileCheck, OnlyOurOwnPeakFormatIsReadAndAnythingElseIsComputedAgain)
{
    test::TempFolder folder;
    juce::MemoryBlock wavBytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(wavBytes, false), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer(1, 4410);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, 0.5f);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
    }
    // Peak files that are not ours: hostile ones, and WAV files of another shape (stereo; another rate).
    const auto stereo = folder / "stereo.wav";
    const auto otherRate = folder / "rate.wav";
    for (const auto& [file, channels, rate] : {std::tuple{stereo, 2, 100.0}, std::tuple{otherRate, 1, 44100.0}})
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), rate, unsigned(channels), 16, {}, 0));
        juce::AudioBuffer<float> buffer(channels, 20);
        buffer.clear();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 20));
    }
    for (const auto& source : {Fixture("PeakFile", "crash-47361-channels.wav"),
                               Fixture("PeakFile", "hang-smpl-loop-count.wav"), stereo, otherRate})
    {
        SCOPED_TRACE(source.getFileName());
        const auto peaks = folder / "take.nrpeaks";
        ASSERT_TRUE(source.copyFileTo(peaks));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(new juce::MemoryInputStream(wavBytes, false), true));
        WaveEnvelope envelope;
        EXPECT_EQ(envelope.readFile(*reader, peaks), 4410);
        EXPECT_EQ(envelope.getLength(), 10); // computed again: one peak per 441 samples
        juce::AudioBuffer<float> out;
        envelope.readEnvelope(out, 0, 10);
        EXPECT_NEAR(out.getSample(0, 9), 0.5f, 1e-3f);
    }
}

} // namespace
} // namespace nr
