// Audio files from outside reach JUCE's readers only behind a check: hostile headers are refused or read
// without their metadata, files cut short read as what they hold, bytes that are not MP3 are refused, and
// every extension JUCE's formats read is accepted; FLAC, Ogg and MP3 files read as the samples that decode,
// whatever their headers claim.
#include "DamagedAudioFiles.h"
#include "TestSupport.h"
#include "ThreadClock.h"

#include "dsp/WaveEnvelope.h"
#include "engine/Engine.h"
#include "engine/LinkedLameEncoderFormat.h"
#include "engine/formats/CheckedAudioFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace nr
{
namespace
{

using namespace test; // the files made in memory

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
        {"crash-47361-channels.wav", -1},          // no such sample size
        {"hang-smpl-loop-count.wav", 4},           // the loop count is never parsed
        {"extensible-every-speaker-bit.wav", 100}, // the speaker mask never becomes a channel layout
        {"short-10000-of-44100.wav", 10000},       // what the file holds
        {"hang-aiff-mark-counts.aiff", 100},       // 2000 chunks of 65535 markers each are never parsed
        {"oom-aiff-inst-4gb.aiff", 100},           // nothing is allocated for a chunk's claimed size
        {"crash-aiff-4-bit-no-sound.aiff", -1},    // no whole bytes per frame, no sound chunk
        {"short-aiff-1000-of-2205.aiff", 1000},    // what the file holds
    };
    test::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The WAV files' chunks are what they test: each is read at 44.1 kHz, as the rate of some (100 Hz) is
        // refused before any chunk is read.
        auto file = Fixture("AudioImport", c.name);
        if (file.hasFileExtension(".wav"))
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE(file.loadFileAsData(bytes));
            const std::uint8_t rate[4] = {0x44, 0xAC, 0, 0};
            bytes.copyFrom(rate, 24, 4);
            file = folder / c.name;
            ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        }
        const test::ThreadClock clock; // the waits for a CPU that other processes held not counted
        juce::StringPairArray metadata;
        EXPECT_EQ(ReadAll(engine, file, &metadata), c.length);
        EXPECT_LT(clock.ElapsedMs(), 5000.0);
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
    const auto length = ReadAll(engine, mp3, &metadata);
    EXPECT_GE(length, 44100);
    EXPECT_TRUE(metadata.containsKey(CheckedAudioFormat::kEncoderDelayKey));

    // Without its first frame (the Xing/Info frame with the frame count and the LAME tag) the variable bit
    // rate file gives no length: its frames are counted, all but the one removed, which held no audio.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(mp3.loadFileAsData(bytes));
    const auto* d = static_cast<const std::uint8_t*>(bytes.getData());
    const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}; // MPEG-1 layer III
    const size_t infoFrame = size_t(144 * kbps[d[2] >> 4] * 1000 / 44100 + ((d[2] >> 1) & 1));
    const auto untagged = folder / "untagged.mp3";
    ASSERT_TRUE(untagged.replaceWithData(d + infoFrame, bytes.getSize() - infoFrame));
    metadata.clear();
    EXPECT_EQ(ReadAll(engine, untagged, &metadata), length);
    EXPECT_FALSE(metadata.containsKey(CheckedAudioFormat::kEncoderDelayKey));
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

/** Where a FLAC file's first frame starts: after the metadata blocks, the last of which has its top bit set. */
size_t FlacFramesStart(const juce::MemoryBlock& bytes)
{
    const auto* d = static_cast<const std::uint8_t*>(bytes.getData());
    size_t at = 4; // "fLaC"
    for (bool last = false; !last && at + 4 <= bytes.getSize();)
    {
        last = (d[at] & 0x80) != 0;
        at += 4 + ((size_t(d[at + 1]) << 16) | (size_t(d[at + 2]) << 8) | d[at + 3]);
    }
    return at;
}

/** The offset of the first Ogg page that ends past sample 0 (its granule position above 0): the headers end there. */
size_t FirstOggAudioPage(const juce::MemoryBlock& bytes)
{
    const auto* d = static_cast<const std::uint8_t*>(bytes.getData());
    for (size_t at = 0; at + 14 < bytes.getSize(); ++at)
        if (std::memcmp(d + at, "OggS", 4) == 0 && std::any_of(d + at + 6, d + at + 14, [](auto b) { return b != 0; }))
            return at;
    return 0;
}

TEST(AudioFileCheck, FlacAndOggFilesReadAsWhatDecodesAndThoseCutShortOrClaimingMoreAreMarkedShort)
{
    Engine engine;
    test::TempFolder folder;
    const auto data = FiveSeconds();
    constexpr std::int64_t kWritten = 5 * 44100;
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;
    const auto flac = Encode(flacFormat, data);
    const auto ogg = Encode(oggFormat, data);
    ASSERT_GT(flac.getSize(), 100000u);
    ASSERT_GT(ogg.getSize(), 30000u);

    const auto oggEndingAt = [&](std::uint64_t granule) // the last page ends at sample granule
    {
        juce::MemoryBlock bytes(ogg);
        SetOggGranule(bytes, LastOggPage(ogg), granule);
        return bytes;
    };
    const auto cut = [](const juce::MemoryBlock& bytes, size_t size)
    { return juce::MemoryBlock(bytes.getData(), size); };

    enum Expect
    {
        kWhole,   // the written length, not short
        kPart,    // short; fewer samples, every one as written
        kAll,     // short; all written samples decode (a few more from the codec's last block at most)
        kMore,    // not short; as kAll, of a file claiming less than it holds
        kRefused, // no reader: nothing decodes
    };
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        Expect expect;
    } cases[] = {
        {"whole.flac", flac, kWhole},
        {"half.flac", cut(flac, flac.getSize() / 2), kPart},
        {"claims-2^32-1.flac", WithFlacClaim(flac, 0xFFFFFFFFu), kAll},
        {"claims-1s.flac", WithFlacClaim(flac, 44100), kWhole},           // the frames after the claim read too
        {"stream-info-says-8kHz.flac", WithFlacRate(flac, 8000), kWhole}, // at the rate its frames carry
        {"headers-only.flac", cut(flac, FlacFramesStart(flac)), kRefused},
        {"cut-after-its-stream-info.flac", cut(flac, 42), kRefused},
        {"cut-inside-its-second-block.flac", cut(flac, 50), kRefused},
        {"whole.ogg", ogg, kWhole},
        {"half.ogg", cut(ogg, ogg.getSize() / 2), kPart},
        {"without-its-last-page.ogg", cut(ogg, LastOggPage(ogg)), kPart},
        {"claims-2^32-1.ogg", oggEndingAt(0xFFFFFFFFu), kAll},
        {"claims-2^62.ogg", oggEndingAt(std::uint64_t(1) << 62), kAll},
        {"claims-1s.ogg", oggEndingAt(44100), kMore},
        {"headers-only.ogg", cut(ogg, FirstOggAudioPage(ogg)), kRefused},
    };
    std::unique_ptr<juce::AudioFormatReader> flacReader(
        flacFormat.createReaderFor(new juce::MemoryInputStream(flac, false), true));
    std::unique_ptr<juce::AudioFormatReader> oggReader(
        oggFormat.createReaderFor(new juce::MemoryInputStream(ogg, false), true));
    juce::AudioBuffer<float> decodedFlac(2, int(kWritten)), decodedOgg(2, int(kWritten));
    flacReader->read(&decodedFlac, 0, int(kWritten), 0, true, true);
    oggReader->read(&decodedOgg, 0, int(kWritten), 0, true, true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        const test::ThreadClock clock; // the waits for a CPU that other processes held not counted
        std::unique_ptr<juce::AudioFormatReader> reader(engine.GetAudioFormatManager()->createReaderFor(file));
        EXPECT_LT(clock.ElapsedMs(), 2000.0);
        if (c.expect == kRefused)
        {
            EXPECT_EQ(reader, nullptr);
            continue;
        }
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->sampleRate, 44100.0);
        const auto length = reader->lengthInSamples;
        EXPECT_EQ(reader->metadataValues.containsKey(CheckedAudioFormat::kShortFileKey),
                  c.expect != kWhole && c.expect != kMore);
        if (c.expect == kWhole)
        {
            EXPECT_EQ(length, kWritten);
        }
        if (c.expect == kPart)
        {
            EXPECT_GT(length, 0);
            EXPECT_LT(length, kWritten);
        }
        if (c.expect == kAll || c.expect == kMore)
        {
            EXPECT_GE(length, kWritten);
            EXPECT_LT(length, kWritten + 2048);
        }
        // Every sample the reader gives is one the file holds: nothing is padded with silence. Read in blocks
        // from the start, as a conversion reads, and once more from the middle, as a seek does.
        const int compared = int(std::min<std::int64_t>(length, kWritten));
        juce::AudioBuffer<float> read(2, compared);
        for (int at = 0; at < compared; at += 4096)
            reader->read(&read, at, std::min(4096, compared - at), at, true, true);
        const auto& expected = juce::String(c.name).endsWith(".flac") ? decodedFlac : decodedOgg;
        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < compared; ++i)
                differing += read.getSample(ch, i) != expected.getSample(ch, i);
        EXPECT_EQ(differing, 0);
        const int tail = std::min(compared, 1000);
        reader->read(&read, 0, tail, compared - tail, true, true);
        differing = 0;
        for (int i = 0; i < tail; ++i)
            differing += read.getSample(0, i) != expected.getSample(0, compared - tail + i);
        EXPECT_EQ(differing, 0);
    }
}

TEST(AudioFileCheck, Mp3FilesReadAsTheFramesTheyHoldWhateverTheirXingFrameClaims)
{
    Engine engine;
    test::TempFolder folder;
    const auto data = FiveSeconds();
    LinkedLameEncoderFormat lame;
    const auto mp3 = Encode(lame, data);
    const size_t xing = XingTag(mp3);
    ASSERT_GT(xing, 0u);
    ASSERT_NE(static_cast<const std::uint8_t*>(mp3.getData())[xing + 7] & 1, 0); // it gives a frame count
    const auto claiming = [&](std::uint32_t frames)
    {
        juce::MemoryBlock bytes(mp3);
        auto* count = static_cast<std::uint8_t*>(bytes.getData()) + xing + 8;
        for (int b = 0; b < 4; ++b)
            count[b] = std::uint8_t(frames >> (8 * (3 - b)));
        return bytes;
    };

    std::unique_ptr<juce::AudioFormatReader> whole(
        engine.GetAudioFormatManager()->createReaderFor(std::make_unique<juce::MemoryInputStream>(mp3, false)));
    ASSERT_NE(whole, nullptr);
    // The LAME tag's delay and padding leave exactly the samples that were encoded.
    EXPECT_EQ(CheckedAudioFormat::AudioRange(*whole).getLength(), data.getNumSamples());
    const auto frames = whole->lengthInSamples;
    juce::AudioBuffer<float> decoded(2, int(frames));
    whole->read(&decoded, 0, int(frames), 0, true, true);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool shortFile;
    } cases[] = {
        {"claims-2^31-1-frames.mp3", claiming(0x7FFFFFFF), true}, // all it holds, and said to be short
        {"claims-10-frames.mp3", claiming(10), false},            // all it holds
        {"cut-in-half.mp3", juce::MemoryBlock(mp3.getData(), mp3.getSize() / 2), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        const test::ThreadClock clock;
        std::unique_ptr<juce::AudioFormatReader> reader(engine.GetAudioFormatManager()->createReaderFor(file));
        ASSERT_NE(reader, nullptr);
        EXPECT_LT(clock.ElapsedMs(), 2000.0);
        EXPECT_EQ(reader->metadataValues.containsKey(CheckedAudioFormat::kShortFileKey), c.shortFile);
        const auto length = reader->lengthInSamples;
        if (juce::String(c.name).startsWith("cut"))
        {
            // Half the bytes hold about half the frames (of 1152 samples); the last one may be cut off.
            EXPECT_GT(length, frames / 2 - 2 * 1152);
            EXPECT_LE(length, frames / 2 + 1152);
        }
        else
        {
            EXPECT_EQ(length, frames);
        }
        // The samples are the whole file's, up to the end of what it holds; the delay is still skipped, and a
        // padding that may lie elsewhere is not cut off.
        const auto range = CheckedAudioFormat::AudioRange(*reader);
        EXPECT_EQ(range.getStart(), CheckedAudioFormat::AudioRange(*whole).getStart());
        EXPECT_EQ(range.getEnd(), length);
        const int compared = int(std::min<std::int64_t>(length, frames));
        juce::AudioBuffer<float> read(2, compared);
        reader->read(&read, 0, compared, 0, true, true);
        int differing = 0;
        for (int i = 0; i < compared; ++i)
            differing += read.getSample(0, i) != decoded.getSample(0, i);
        EXPECT_EQ(differing, 0);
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
