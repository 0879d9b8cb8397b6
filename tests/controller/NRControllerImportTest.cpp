// Long imports run as jobs: the window keeps turning while a two-hour file is copied and its peaks made. A file
// that lies about itself, joins streams of different layouts or is damaged in the middle imports as what its
// frames hold, in time, and the user is told where that differs from what it claims or could not all be
// decoded; a rate no interface uses is refused; what a run killed while converting left is gone when its idea
// opens again.
#include "CloudControllerTest.h"
#include "DamagedAudioFiles.h"
#include "MessageThreadWatchdog.h"
#include "SettingsSyncHold.h"

#include "engine/LinkedLameEncoderFormat.h"
#include "engine/formats/ConversionFile.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include <unistd.h>

namespace nr::test
{
namespace
{

class ImportTest : public CloudControllerTest
{
protected:
    /** Writes bytes as file and imports it onto track, cleared first and converted as a drop is, then waits for the
        import and what it posted; boxesBefore is how many boxes the view had shown before. */
    void ImportOnto(int track, const juce::File& file, const juce::MemoryBlock& bytes, std::size_t& boxesBefore)
    {
        ASSERT_EQ(controller->ClearTrack(track), kResult_Success);
        boxesBefore = view.Boxes().size();
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        ASSERT_EQ(controller->ImportAudioFile(track, file.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        PumpPending();
    }
};

/** Writes a two-hour 16-bit mono WAV file at 8 kHz whose first minute holds a 100 Hz tone and the rest
    silence. The silence is a hole in the file (never written), so the 115 MB the header promises take almost
    no disk: the length counts, not what is stored. */
juce::File WriteTwoHourWav(const juce::File& file)
{
    constexpr std::uint32_t kRate = 8000;
    constexpr std::uint32_t kMinute = kRate * 60;
    constexpr std::uint32_t kDataBytes = kMinute * 120 * 2;
    juce::MemoryOutputStream header;
    const auto word = [&](std::uint32_t v) { (void)header.writeInt(int(v)); }; // little-endian
    const auto half = [&](std::uint16_t v) { (void)header.writeShort(short(v)); };
    (void)header.write("RIFF", 4);
    word(36 + kDataBytes);
    (void)header.write("WAVEfmt ", 8);
    word(16);
    half(1); // PCM
    half(1); // mono
    word(kRate);
    word(kRate * 2);
    half(2);
    half(16);
    (void)header.write("data", 4);
    word(kDataBytes);
    {
        (void)file.deleteFile();
        juce::FileOutputStream out(file);
        if (!out.openedOk() || !out.write(header.getData(), header.getDataSize()))
            return {};
        for (std::uint32_t i = 0; i < kMinute; ++i)
            (void)out.writeShort(short(8000.0 * std::sin(2.0 * juce::MathConstants<double>::pi * 100.0 * i / kRate)));
        out.flush();
        if (out.getStatus().failed())
            return {};
    }
    std::error_code error;
    std::filesystem::resize_file(file.getFullPathName().toStdString(), 44 + std::uintmax_t(kDataBytes), error);
    return error ? juce::File() : file;
}

/** A WAV file of the encoding tag (bits per sample, channels at 44.1 kHz; extra bytes after the plain "fmt "
    fields when given) whose "data" chunk holds payload, with the RIFF and data sizes its header gives. */
juce::MemoryBlock WavOf(int tag, int channels, int bits, const juce::MemoryBlock& payload, std::uint32_t riffSize,
                        std::uint32_t dataSize, const juce::MemoryBlock& extra = {})
{
    juce::MemoryOutputStream out;
    const int blockAlign = std::max(1, channels * bits / 8);
    (void)out.write("RIFF", 4);
    (void)out.writeInt(int(riffSize));
    (void)out.write("WAVEfmt ", 8);
    (void)out.writeInt(int(16 + (extra.isEmpty() ? 0 : 2 + extra.getSize())));
    (void)out.writeShort(short(tag));
    (void)out.writeShort(short(channels));
    (void)out.writeInt(44100);
    (void)out.writeInt(44100 * blockAlign);
    (void)out.writeShort(short(blockAlign));
    (void)out.writeShort(short(bits));
    if (!extra.isEmpty())
    {
        (void)out.writeShort(short(extra.getSize()));
        (void)out.write(extra.getData(), extra.getSize());
    }
    (void)out.write("data", 4);
    (void)out.writeInt(int(dataSize));
    (void)out.write(payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

/** The same file with the sizes its RIFF header and "data" chunk give set to riffSize and dataSize. */
juce::MemoryBlock WithWavSizes(const juce::MemoryBlock& wav, std::uint32_t riffSize, std::uint32_t dataSize)
{
    juce::MemoryBlock bytes(wav);
    auto* d = static_cast<char*>(bytes.getData());
    const auto put = [&](size_t at, std::uint32_t v)
    {
        for (int b = 0; b < 4; ++b)
            d[at + size_t(b)] = char(v >> (8 * b));
    };
    put(4, riffSize);
    for (size_t at = 12; at + 8 <= bytes.getSize(); at += 8 + juce::ByteOrder::littleEndianInt(d + at + 4))
        if (std::memcmp(d + at, "data", 4) == 0)
        {
            put(at + 4, dataSize);
            break;
        }
    return bytes;
}

/** The Wave64 form of a 16-bit stereo WAV payload: GUID-named chunks with 64-bit sizes that count their
    headers. */
juce::MemoryBlock Wave64Of(const juce::MemoryBlock& payload)
{
    static const std::uint8_t riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                          0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static const std::uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    juce::MemoryOutputStream out;
    const auto guid = [&](const char* name)
    {
        (void)out.write(name, 4);
        (void)out.write(tail, 12);
    };
    (void)out.write(riff, 16);
    (void)out.writeInt64(40 + 24 + 16 + 24 + juce::int64(payload.getSize()));
    guid("wave");
    guid("fmt ");
    (void)out.writeInt64(24 + 16);
    (void)out.writeShort(1);
    (void)out.writeShort(2);
    (void)out.writeInt(44100);
    (void)out.writeInt(44100 * 4);
    (void)out.writeShort(4);
    (void)out.writeShort(16);
    guid("data");
    (void)out.writeInt64(24 + juce::int64(payload.getSize()));
    (void)out.write(payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

/** An Ogg stream (serial 1) of one packet per page, the first page marked as the first, the last as the last;
    each packet under 255 x 255 bytes. */
juce::MemoryBlock OggOf(const std::vector<juce::MemoryBlock>& packets)
{
    juce::MemoryBlock bytes;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        const auto& packet = packets[i];
        juce::MemoryOutputStream page;
        (void)page.write("OggS", 4);
        (void)page.writeByte(0);
        (void)page.writeByte(char((i == 0 ? 2 : 0) | (i + 1 == packets.size() ? 4 : 0)));
        (void)page.writeInt64(0);
        (void)page.writeInt(1);
        (void)page.writeInt(int(i));
        (void)page.writeInt(0); // the checksum, set below
        const size_t segments = packet.getSize() / 255 + 1;
        (void)page.writeByte(char(segments));
        for (size_t s = 0; s + 1 < segments; ++s)
            (void)page.writeByte(char(255));
        (void)page.writeByte(char(packet.getSize() % 255));
        (void)page.write(packet.getData(), packet.getSize());
        const size_t at = bytes.getSize();
        bytes.append(page.getData(), page.getDataSize());
        SetOggGranule(bytes, at, i < 2 ? 0 : 4096 * (i - 1));
    }
    return bytes;
}

/** The parts' characters one after another, then zeros zero bytes. */
juce::MemoryBlock TextBytes(std::initializer_list<const char*> parts, size_t zeros = 0)
{
    juce::MemoryBlock bytes;
    for (const char* part : parts)
        bytes.append(part, std::strlen(part));
    juce::MemoryBlock padding(zeros, true);
    bytes.append(padding.getData(), padding.getSize());
    return bytes;
}

/** An AIFF file (an AIFF-C file when compression is given: its four-character type) of 16-bit samples at
    44.1 kHz whose sound chunk holds payload, with the frame count its "COMM" chunk gives. */
juce::MemoryBlock AiffOf(int channels, std::uint32_t frames, const juce::MemoryBlock& payload,
                         const char* compression = nullptr)
{
    juce::MemoryOutputStream out;
    const int comm = compression != nullptr ? 24 : 18;
    (void)out.write("FORM", 4);
    (void)out.writeIntBigEndian(int(4 + 8 + comm + 16 + payload.getSize()));
    (void)out.write(compression != nullptr ? "AIFC" : "AIFF", 4);
    (void)out.write("COMM", 4);
    (void)out.writeIntBigEndian(comm);
    (void)out.writeShortBigEndian(short(channels));
    (void)out.writeIntBigEndian(int(frames));
    (void)out.writeShortBigEndian(16);
    const std::uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}; // 44100 as an 80-bit float
    (void)out.write(rate, 10);
    if (compression != nullptr)
    {
        (void)out.write(compression, 4);
        (void)out.writeShort(0); // an empty name, padded
    }
    (void)out.write("SSND", 4);
    (void)out.writeIntBigEndian(int(8 + payload.getSize()));
    (void)out.writeInt64(0); // offset and block size
    (void)out.write(payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

/** AAC in ADTS frames: count frames of 44.1 kHz stereo AAC-LC, each a 7-byte header and 200 bytes of data. */
juce::MemoryBlock AdtsOf(int count)
{
    juce::MemoryBlock bytes;
    constexpr int kFrame = 207;
    for (int f = 0; f < count; ++f)
    {
        const std::uint8_t header[7] = {0xFF,
                                        0xF1,
                                        (1 << 6) | (4 << 2),
                                        std::uint8_t((2 << 6) | (kFrame >> 11)),
                                        std::uint8_t(kFrame >> 3),
                                        std::uint8_t(((kFrame & 7) << 5) | 0x1F),
                                        0xFC};
        bytes.append(header, 7);
        juce::MemoryBlock data(kFrame - 7, true);
        bytes.append(data.getData(), data.getSize());
    }
    return bytes;
}

TEST_F(ImportTest, ATwoHourImportKeepsTheMessageLoopTurningAndReportsItsProgress)
{
    NewIdeaWithAudio(0.0);
    Config().SetRecordingExtension(".wav"); // the import copies the file into the idea's folder
    const auto source = WriteTwoHourWav(temp / "two hours.wav");
    ASSERT_TRUE(source.existsAsFile());

    MessageThreadWatchdog watchdog;
    ASSERT_EQ(controller->ImportAudioFile(1, source.getFullPathName().toStdString(), true, 0), kResult_Success);
    double seen = -1.0;
    bool between = false; // a progress strictly between none and all was reported
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (const auto& job : controller->GetJobs().List())
                if (job.name == "ImportAudioFile")
                {
                    EXPECT_GE(job.progress, seen);
                    seen = job.progress;
                    between = between || (seen > 0.0 && seen < 1.0);
                }
            return !controller->IsTrackEmpty(1);
        },
        240000));
    const double gap = watchdog.LongestGapMs();
    std::cout << "[ measured ] longest message-thread gap during the import: " << gap << " ms ("
              << watchdog.LongestWallGapMs() << " ms with the waits for a CPU)\n";
    EXPECT_LE(gap, 200.0);
    EXPECT_TRUE(between);

    EXPECT_NEAR(controller->GetIdeaDuration().float64(), 7200.0, 0.01);
    EXPECT_TRUE(IdeaFolder(OpenUuid()).getChildFile("Audio").getChildFile("two hours.wav").existsAsFile());
    Config().SetRecordingExtension(".flac");
}

TEST_F(ImportTest, FilesThatLieAboutThemselvesImportAsWhatTheyHoldInTimeAndTheUserIsToldWhereItDiffers)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    const auto data = FiveSeconds();
    constexpr std::int64_t kWritten = 5 * 44100;
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;
    LinkedLameEncoderFormat lame;
    const auto flac = Encode(flacFormat, data);
    const auto ogg = Encode(oggFormat, data);
    const auto mp3 = Encode(lame, data);
    juce::MemoryBlock mp3Claim(mp3); // its Xing frame claims 2^31 - 1 frames
    std::memcpy(static_cast<char*>(mp3Claim.getData()) + XingTag(mp3) + 8, "\x7F\xFF\xFF\xFF", 4);
    juce::MemoryBlock oggClaim(ogg); // its last page claims 1 s
    SetOggGranule(oggClaim, LastOggPage(ogg), 44100);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::int64_t lowest, highest; // the track's end after the import; -1: nothing placed
        const char* box;
    } cases[] = {
        // All 193 frames of 1152 samples, less the delay (529 + 576); the padding stays, as the count lies.
        {"claims-2^31-1-frames.mp3", mp3Claim, 193 * 1152 - 1105, 193 * 1152 - 1105, "Import Incomplete"},
        // About half the frames.
        {"cut-in-half.mp3", juce::MemoryBlock(mp3.getData(), mp3.getSize() / 2), kWritten / 2 - 2304,
         kWritten / 2 + 1152, "Import Incomplete"},
        {"cut-after-its-stream-info.flac", juce::MemoryBlock(flac.getData(), 42), -1, -1, "Import Failed"},
        // All their audio, and the user is told that it is not what their headers say.
        {"claims-1s.flac", WithFlacClaim(flac, 44100), kWritten, kWritten, "Import Notice"},
        {"stream-info-says-8kHz.flac", WithFlacRate(flac, 8000), kWritten, kWritten, "Import Notice"},
        {"claims-1s.ogg", oggClaim, kWritten, kWritten + 2048, "Import Notice"}, // and what decodes of its last block
    };
    int track = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::size_t boxes = 0;
        ASSERT_NO_FATAL_FAILURE(ImportOnto(track, temp / c.name, c.bytes, boxes));
        if (c.lowest < 0)
        {
            EXPECT_TRUE(controller->IsTrackEmpty(track));
        }
        else
        {
            std::int64_t end = -1;
            ASSERT_EQ(controller->GetTrackEnd(track, end), kResult_Success);
            EXPECT_GE(end, c.lowest);
            EXPECT_LE(end, c.highest);
        }
        ASSERT_EQ(view.Boxes().size(), boxes + (c.box != nullptr ? 1 : 0));
        if (c.box != nullptr)
            EXPECT_EQ(view.Boxes().back().title, c.box);
        track = (track + 1) % 4;
    }
}

TEST_F(ImportTest, JoinedAndDamagedFilesImportWhatTheirFramesHoldAndTheUserIsToldWhereThatDiffersFromTheClaim)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    constexpr std::int64_t kFive = 5 * 44100;
    juce::OggVorbisAudioFormat ogg;
    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    juce::WavAudioFormat wav;
    LinkedLameEncoderFormat lame;
    const auto stereoOgg = EncodeAt(ogg, Sine(2, int(kFive / 2), 44100.0, 441.0), 44100.0);
    const auto monoOgg = EncodeAt(ogg, Sine(1, int(kFive / 2), 44100.0, 441.0), 44100.0);
    const auto lowOgg = EncodeAt(ogg, Sine(2, int(kFive / 4), 22050.0, 441.0), 22050.0);

    // AIFF whose frame count (in its "COMM" chunk) claims 1 s, or nothing, of 5 s.
    const auto aiffBytes = EncodeAt(aiff, Sine(2, int(kFive), 44100.0, 441.0), 44100.0);
    const auto aiffClaiming = [&](std::uint32_t frames)
    {
        juce::MemoryBlock bytes(aiffBytes);
        auto* d = static_cast<std::uint8_t*>(bytes.getData());
        size_t comm = 12;
        while (comm + 14 < bytes.getSize() && std::memcmp(d + comm, "COMM", 4) != 0)
            ++comm;
        for (int b = 0; b < 4; ++b)
            d[comm + 10 + size_t(b)] = std::uint8_t(frames >> (8 * (3 - b)));
        return bytes;
    };

    // An MP3 without its Xing/Info frame (nothing tells its length), broken in the middle.
    const auto tagged = EncodeAt(lame, FiveSeconds(), 44100.0);
    const auto taggedStarts = Mp3FrameStarts(tagged);
    const juce::MemoryBlock mp3(static_cast<const char*>(tagged.getData()) + taggedStarts[1],
                                tagged.getSize() - taggedStarts[1]);
    const auto starts = Mp3FrameStarts(mp3);
    const auto middle = starts[starts.size() / 2];
    const auto mp3End = std::int64_t(starts.size()) * 1152 - 1105; // less the usual delays (529 + 576)
    juce::MemoryBlock junk(4096), zeros(8192), syncZeroed(mp3);
    juce::Random random(5);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = char(random.nextInt(256));
    syncZeroed[middle] = 0;

    // A FLAC file with a twentieth of its bytes zeroed in the middle.
    juce::MemoryBlock flacZeroed(EncodeAt(flac, FiveSeconds(), 44100.0));
    std::memset(static_cast<char*>(flacZeroed.getData()) + flacZeroed.getSize() / 2, 0, flacZeroed.getSize() / 20);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::int64_t end; // the track's end after the import; -1: nothing placed
        const char* box;
    } cases[] = {
        {"stereo then mono.ogg", Joined(stereoOgg, monoOgg), kFive, nullptr},
        {"44.1 kHz then 22.05 kHz.ogg", Joined(stereoOgg, lowOgg), kFive, nullptr},
        {"2 s claiming 1000 samples.flac", WithFlacClaim(EncodeAt(flac, Sine(2, 88200, 44100.0, 441.0), 44100.0), 1000),
         88200, "Import Notice"},
        {"5 s claiming 1 s.aiff", aiffClaiming(44100), kFive, "Import Notice"},
        {"5 s claiming none.aiff", aiffClaiming(0), kFive, "Import Notice"},
        {"whole.mp3", mp3, mp3End, nullptr},
        {"4 kB of junk in the middle.mp3", WithInserted(mp3, middle, junk), mp3End, "Import Incomplete"},
        {"8 kB of zeros in the middle.mp3", WithInserted(mp3, middle, zeros), mp3End, "Import Incomplete"},
        {"a sync byte zeroed in the middle.mp3", syncZeroed, mp3End - 1152, "Import Incomplete"}, // one frame lost
        // The same with its Xing/Info frame and LAME tag: the count it gives is met, and the user is still told.
        {"4 kB of junk in the middle of a tagged file.mp3",
         WithInserted(tagged, taggedStarts[taggedStarts.size() / 2], junk), mp3End, "Import Incomplete"},
        {"a stretch zeroed in the middle.flac", flacZeroed, kFive, "Import Incomplete"},
        {"at 1 Hz.wav", EncodeAt(wav, Sine(1, 100, 1.0, 0.01), 1.0), -1, "Import Failed"},
    };
    int track = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.getSize(), 0u);
        std::size_t boxes = 0;
        ASSERT_NO_FATAL_FAILURE(ImportOnto(track, temp / c.name, c.bytes, boxes));
        if (c.end < 0)
        {
            EXPECT_TRUE(controller->IsTrackEmpty(track));
        }
        else
        {
            std::int64_t end = -1;
            ASSERT_EQ(controller->GetTrackEnd(track, end), kResult_Success);
            EXPECT_EQ(end, c.end);
        }
        ASSERT_EQ(view.Boxes().size(), boxes + (c.box != nullptr ? 1 : 0));
        if (c.box != nullptr)
            EXPECT_EQ(view.Boxes().back().title, c.box);
        track = (track + 1) % 4;
    }
}

TEST_F(ImportTest, EveryFileIsReadAsWhatItHoldsWhateverItsNameOrRefusedNamingTheFormatItIs)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    constexpr std::int64_t kFive = 5 * 44100;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::AiffAudioFormat aiff;
    LinkedLameEncoderFormat lame;
    const auto data = FiveSeconds();
    const auto wavBytes = EncodeAt(wav, data, 44100.0);
    const auto flacBytes = EncodeAt(flac, data, 44100.0);
    const juce::MemoryBlock pcm(static_cast<const char*>(wavBytes.getData()) + 44, 4 * 44100); // 1 s, 16-bit stereo

    // Loud from its first byte: a second of 16-bit stereo noise (fixed seed).
    juce::MemoryBlock noise(4 * 44100);
    juce::Random noiseSource(7);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = char(noiseSource.nextInt(256));
    juce::MemoryBlock listChunk;
    listChunk.append("LIST\x0c\0\0\0INFOISFT\0\0\0\0", 20);
    juce::MemoryBlock doubles(16 * 44100, true), alaw(2 * 44100), adpcm(44100);
    for (int i = 0; i < 2 * 44100; ++i)
        reinterpret_cast<double*>(doubles.getData())[i] = 0.25 * std::sin(i * 0.05);
    alaw.fillWith(0xD5); // A-law's silence
    adpcm.fillWith(0x11);
    juce::MemoryBlock adpcmExtra(32, true); // samples per block and the coefficient table
    const auto sized = [](const juce::MemoryBlock& payload) { return std::uint32_t(payload.getSize()); };

    // A FLAC stream in Ogg: the mapping's first packet carries the stream info, the frames follow.
    juce::MemoryBlock flacHeader(TextBytes({"\177FLAC\001"}, 3));
    flacHeader[8] = 1; // mapping 1.0, one header packet after this one
    flacHeader.append("fLaC", 4);
    flacHeader.append(static_cast<const char*>(flacBytes.getData()) + 4, 38);
    const juce::MemoryBlock flacFrames(static_cast<const char*>(flacBytes.getData()) + 42, 60000);
    juce::MemoryBlock opusHead(TextBytes({"OpusHead\x01\x02"}, 9));
    opusHead[10] = 0x38; // 312 samples of pre-skip, then 48 kHz
    opusHead[11] = 0x01;
    opusHead[12] = 0x80;
    opusHead[13] = 0xBB;
    juce::MemoryBlock m4a; // an MPEG-4 file's type box, then its media data
    m4a.append("\0\0\0\030ftypM4A \0\0\0\0M4A isom", 24);
    m4a.append("\0\0\x10\x08mdat", 8);
    m4a.append(juce::MemoryBlock(4096, true).getData(), 4096);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::int64_t placed; // samples; -1: nothing placed
        const char* box;     // the box's title, or none
        const char* says;    // what its text names
    } cases[] = {
        // A recorder stopped before it wrote the sizes, and a writer that streamed: read to the file's end.
        {"sizes never written.wav", WithWavSizes(wavBytes, 0, 0), kFive, "Import Notice", "gives no length"},
        {"streamed.wav", WithWavSizes(wavBytes, 0xFFFFFFFF, 0xFFFFFFFF), kFive, "Import Notice", "gives no length"},
        // ... or stopped after it wrote the RIFF size but before the data size: audio, not a chunk, follows.
        {"data size never written.wav", WithWavSizes(wavBytes, std::uint32_t(wavBytes.getSize() - 8), 0), kFive,
         "Import Notice", "gives no length"},
        {"loud, data size never written.wav", WavOf(1, 2, 16, noise, std::uint32_t(36 + noise.getSize()), 0), 44100,
         "Import Notice", "gives no length"},
        // An empty "data" chunk followed by another chunk holds no audio.
        {"empty data, then a list.wav", WavOf(1, 2, 16, listChunk, std::uint32_t(36 + listChunk.getSize()), 0), -1,
         "Import Failed", "or holds none"},
        // Formats and encodings the engine does not read.
        {"64-bit float.wav", WavOf(3, 2, 64, doubles, 36 + sized(doubles), sized(doubles)), -1, "Import Failed",
         "64-bit floating-point audio in a WAV file"},
        {"a-law.wav", WavOf(6, 2, 8, alaw, 36 + sized(alaw), sized(alaw)), -1, "Import Failed", "A-law"},
        {"ms-adpcm.wav", WavOf(2, 2, 4, adpcm, 70 + sized(adpcm), sized(adpcm), adpcmExtra), -1, "Import Failed",
         "MS-ADPCM"},
        {"wave64.wav", Wave64Of(pcm), -1, "Import Failed", "Wave64"},
        {"opus.ogg", OggOf({opusHead, TextBytes({"OpusTags"}, 16), juce::MemoryBlock(400, true)}), -1, "Import Failed",
         "Opus"},
        {"flac in ogg.ogg", OggOf({flacHeader, flacFrames}), -1, "Import Failed", "FLAC audio in an Ogg"},
        {"aac.ogg", AdtsOf(200), -1, "Import Failed", "AAC"},
        {"aac.mp3", AdtsOf(200), -1, "Import Failed", "AAC"},
        {"m4a.mp3", m4a, -1, "Import Failed", "MPEG-4"},
        // Formats the engine reads, under another format's extension.
        {"flac.wav", flacBytes, kFive, nullptr, nullptr},
        {"wav.mp3", wavBytes, kFive, nullptr, nullptr},
        {"ogg.flac", EncodeAt(ogg, data, 44100.0), kFive, nullptr, nullptr},
        {"aiff.ogg", EncodeAt(aiff, data, 44100.0), kFive, nullptr, nullptr},
        {"mp3.wav", EncodeAt(lame, data, 44100.0), kFive, nullptr, nullptr},
    };
    juce::AudioFormatManager bare; // JUCE's own readers, which believe what a header says
    bare.registerBasicFormats();
    int track = 0;
    // Copied into the idea when its format is the recording format, written anew when not.
    for (const char* recording : {".flac", ".wav"})
    {
        Config().SetRecordingExtension(recording);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " recorded as " + recording);
            std::size_t boxes = 0;
            ASSERT_NO_FATAL_FAILURE(ImportOnto(track, temp / c.name, c.bytes, boxes));
            if (c.placed < 0)
            {
                EXPECT_TRUE(controller->IsTrackEmpty(track));
            }
            else
            {
                std::int64_t end = -1;
                EXPECT_EQ(controller->GetTrackEnd(track, end), kResult_Success);
                EXPECT_EQ(end, c.placed);
                // The idea's copy tells its true length to any reader.
                // The import is the track's newest clip (a cleared track keeps its older clips, marked deleted).
                auto& clips = OpenIdea()->GetTrack(track)->GetClips();
                auto* clip = clips.GetAudioClip(clips.GetNumAudioClips() - 1);
                std::unique_ptr<juce::AudioFormatReader> copy(clip != nullptr ? bare.createReaderFor(clip->GetFile())
                                                                              : nullptr);
                EXPECT_NE(copy, nullptr);
                if (copy != nullptr)
                    EXPECT_EQ(copy->lengthInSamples, c.placed);
            }
            const auto shown = view.Boxes();
            EXPECT_EQ(shown.size(), boxes + (c.box != nullptr ? 1 : 0));
            if (c.box != nullptr && shown.size() > boxes)
            {
                EXPECT_EQ(shown.back().title, c.box);
                EXPECT_NE(shown.back().text.find(c.says), std::string::npos) << shown.back().text;
                EXPECT_NE(shown.back().text.find(std::string("\"") + c.name + "\""), std::string::npos);
            }
            track = (track + 1) % 4;
        }
    }
    Config().SetRecordingExtension(".flac");
}

TEST_F(ImportTest, AFileOfMoreChannelsThanATrackMixesDownOrOfAnAiffEncodingNorvaneLacksIsRefusedNamingIt)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    constexpr int kFrames = 4410; // 0.1 s
    const auto payload = [](int channels, int bytesPerSample)
    {
        juce::MemoryBlock bytes(size_t(kFrames) * size_t(channels) * size_t(bytesPerSample));
        juce::Random random(3);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = char(random.nextInt(256));
        return bytes;
    };
    const auto wav = [&](int tag, int channels, int bits, const juce::MemoryBlock& extra = {})
    {
        const auto data = payload(channels, bits / 8);
        const auto size = std::uint32_t(data.getSize());
        return WavOf(tag, channels, bits, data,
                     20 + 16 + (extra.isEmpty() ? 0 : 2 + std::uint32_t(extra.getSize())) + size, size, extra);
    };
    // WAVE_FORMAT_EXTENSIBLE: valid bits, no channel mask, then the PCM sub-format's GUID.
    juce::MemoryBlock extensible(TextBytes({"\x10"}, 5));
    extensible.append("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    const auto rf64 = [&](int channels)
    {
        juce::MemoryBlock bytes(wav(1, channels, 16));
        std::memcpy(bytes.getData(), "RF64\xFF\xFF\xFF\xFF", 8); // no "ds64": its "data" chunk gives its size
        return bytes;
    };
    juce::OggVorbisAudioFormat ogg;
    const auto oggOf = [&](int channels)
    {
        juce::AudioBuffer<float> silence(channels, kFrames);
        silence.clear();
        return EncodeAt(ogg, silence, 44100.0);
    };
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* says; // in the box's text; nullptr: placed whole, mixed down
    } cases[] = {
        {"64 channels.wav", wav(1, 64, 16), nullptr},
        {"64 channels.aiff", AiffOf(64, kFrames, payload(64, 2)), nullptr},
        {"65 channels.wav", wav(1, 65, 16), "a WAV file that holds 65 channels (more than 64)"},
        {"70 channels of 24 bits.wav", wav(1, 70, 24), "a WAV file that holds 70 channels (more than 64)"},
        {"65 channels, extensible.wav", wav(0xFFFE, 65, 16, extensible),
         "a WAV file that holds 65 channels (more than 64)"},
        {"96 channels, RF64.wav", rf64(96), "a WAV file that holds 96 channels (more than 64)"},
        {"65 channels.aiff", AiffOf(65, kFrames, payload(65, 2)), "an AIFF file that holds 65 channels (more than 64)"},
        {"70 channels.aifc", AiffOf(70, kFrames, payload(70, 2), "sowt"),
         "an AIFF file that holds 70 channels (more than 64)"},
        {"65 channels.ogg", oggOf(65), "an Ogg Vorbis stream that holds 65 channels (more than 64)"},
        {"mu-law.aifc", AiffOf(2, kFrames, payload(2, 1), "ulaw"), "mu-law audio in an AIFF-C file"},
        {"a-law.aifc", AiffOf(2, kFrames, payload(2, 1), "alaw"), "A-law audio in an AIFF-C file"},
        {"64-bit float.aifc", AiffOf(2, kFrames, payload(2, 8), "fl64"),
         "64-bit floating-point audio in an AIFF-C file"},
        {"ima.aifc", AiffOf(2, kFrames / 64, payload(2, 1), "ima4"), "IMA ADPCM audio in an AIFF-C file"},
        {"unknown.aifc", AiffOf(2, kFrames, payload(2, 2), "QDM2"), "\"QDM2\"-compressed audio in an AIFF-C file"},
    };
    int track = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.getSize(), 0u);
        std::size_t boxes = 0;
        ASSERT_NO_FATAL_FAILURE(ImportOnto(track, temp / c.name, c.bytes, boxes));
        const auto shown = view.Boxes();
        ASSERT_EQ(shown.size(), boxes + 1);
        if (c.says == nullptr)
        {
            std::int64_t end = -1;
            EXPECT_EQ(controller->GetTrackEnd(track, end), kResult_Success);
            EXPECT_EQ(end, kFrames);
            EXPECT_EQ(shown.back().title, "Import Notice");
        }
        else
        {
            EXPECT_TRUE(controller->IsTrackEmpty(track));
            EXPECT_EQ(shown.back().title, "Import Failed");
            EXPECT_NE(shown.back().text.find(c.says), std::string::npos) << shown.back().text;
        }
        track = (track + 1) % 4;
    }
}

TEST_F(ImportTest, AWavOrAiffFileOfMoreAudioThanItsReaderTakesIsRefusedNamingItsSize)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    // Headers of 16-bit stereo files followed by gigabytes of audio, a hole in the file (never written).
    const juce::MemoryBlock frame(4, true);
    const auto withLength = [](juce::MemoryBlock bytes, size_t at, std::uint32_t v, bool bigEndian)
    {
        auto* d = static_cast<std::uint8_t*>(bytes.getData());
        for (int b = 0; b < 4; ++b)
            d[at + size_t(b)] = std::uint8_t(v >> (8 * (bigEndian ? 3 - b : b)));
        return bytes;
    };
    const auto wav = WavOf(1, 2, 16, {}, 36, 0); // "data" at 36, its size at 40
    juce::MemoryOutputStream rf64;
    (void)rf64.write("RF64\xFF\xFF\xFF\xFFWAVEds64", 16);
    (void)rf64.writeInt(28);
    (void)rf64.writeInt64(4 + 36 + 24 + (5ll << 30));
    (void)rf64.writeInt64(5ll << 30); // the data's size
    (void)rf64.writeInt64((5ll << 30) / 4);
    (void)rf64.writeInt(0);
    (void)rf64.write(static_cast<const char*>(wav.getData()) + 12, 24); // "fmt "
    (void)rf64.write("data\xFF\xFF\xFF\xFF", 8);
    const std::uint32_t aiffBytes = 3000000000u;
    const struct
    {
        const char* name;
        juce::MemoryBlock header;
        std::uint64_t audio; // bytes after the header
        const char* says;
    } cases[] = {
        {"5 GB, RF64.wav", rf64.getMemoryBlock(), 5ull << 30, "a WAV file of more than 4 GB of audio"},
        {"5 GB, streamed.wav", withLength(withLength(wav, 4, 0xFFFFFFFF, false), 40, 0xFFFFFFFF, false), 5ull << 30,
         "a WAV file of more than 4 GB of audio"},
        {"5 GB, sizes never written.wav", withLength(withLength(wav, 4, 0, false), 40, 0, false), 5ull << 30,
         "a WAV file of more than 4 GB of audio"},
        {"3 GB.aiff",
         withLength(withLength(AiffOf(2, aiffBytes / 4, {}), 4, 4 + 8 + 18 + 16 + aiffBytes, true), 42, 8 + aiffBytes,
                    true),
         aiffBytes, "an AIFF file of more than 2 GB of audio"},
    };
    int track = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = temp / c.name;
        ASSERT_TRUE(file.replaceWithData(c.header.getData(), c.header.getSize()));
        std::error_code error;
        std::filesystem::resize_file(file.getFullPathName().toStdString(), c.header.getSize() + c.audio, error);
        ASSERT_FALSE(error);
        ASSERT_EQ(controller->ClearTrack(track), kResult_Success);
        const auto boxes = view.Boxes().size();
        ASSERT_EQ(controller->ImportAudioFile(track, file.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        PumpPending();
        EXPECT_TRUE(controller->IsTrackEmpty(track));
        const auto shown = view.Boxes();
        ASSERT_EQ(shown.size(), boxes + 1);
        EXPECT_EQ(shown.back().title, "Import Failed");
        EXPECT_NE(shown.back().text.find(c.says), std::string::npos) << shown.back().text;
        (void)file.deleteFile();
        track = (track + 1) % 4;
    }
}

TEST_F(ImportTest, AnMp3WhoseVbriFrameGivesAFalseCountIsToldAsOneWhoseXingFrameDoes)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    LinkedLameEncoderFormat lame;
    const auto tagged = EncodeAt(lame, FiveSeconds(), 44100.0); // its first frame is a Xing/Info frame
    const auto starts = Mp3FrameStarts(tagged);
    ASSERT_GT(starts.size(), 100u);
    const auto audioFrames = std::uint32_t(starts.size() - 1);
    // Every frame, less the decoder's delay and the usual encoder delay (529 + 576): the padding is known only
    // where the count is true.
    const std::int64_t whole = std::int64_t(audioFrames) * 1152 - 1105;

    const auto withXingCount = [&](std::uint32_t frames)
    {
        juce::MemoryBlock bytes(tagged);
        auto* count = static_cast<std::uint8_t*>(bytes.getData()) + XingTag(tagged) + 8;
        for (int b = 0; b < 4; ++b)
            count[b] = std::uint8_t(frames >> (8 * (3 - b)));
        return bytes;
    };
    // The first frame made a VBRI frame, as Fraunhofer's encoder writes: "VBRI" 32 bytes after the header,
    // version 1, delay, quality, the stream's bytes and its frame count, then an empty table.
    const auto withVbriCount = [&](std::uint32_t frames)
    {
        juce::MemoryBlock bytes(tagged);
        auto* frame = static_cast<std::uint8_t*>(bytes.getData()) + starts[0];
        std::memset(frame + 4, 0, starts[1] - starts[0] - 4);
        std::memcpy(frame + 36, "VBRI\x00\x01\x02\x40\x00\x4B", 10);
        const auto size = std::uint32_t(bytes.getSize());
        for (int b = 0; b < 4; ++b)
        {
            frame[46 + b] = std::uint8_t(size >> (8 * (3 - b)));
            frame[50 + b] = std::uint8_t(frames >> (8 * (3 - b)));
        }
        return bytes;
    };
    const struct
    {
        const char* claim;
        std::uint32_t frames;
        const char* box; // the same for both kinds of frame
    } claims[] = {
        {"half its frames", audioFrames / 2, "Import Notice"},
        {"ten times its frames", audioFrames * 10, "Import Incomplete"},
        {"no frames", 0, "Import Notice"},
        {"its frames", audioFrames, nullptr},
    };
    int track = 0;
    for (const auto& c : claims)
        for (const bool vbri : {false, true})
        {
            const std::string name = std::string(vbri ? "VBRI" : "Xing") + " claiming " + c.claim + ".mp3";
            SCOPED_TRACE(name);
            std::size_t boxes = 0;
            ASSERT_NO_FATAL_FAILURE(
                ImportOnto(track, temp / name, vbri ? withVbriCount(c.frames) : withXingCount(c.frames), boxes));
            std::int64_t end = -1;
            ASSERT_EQ(controller->GetTrackEnd(track, end), kResult_Success);
            // A true count with the LAME tag gives the encoder's padding too: the 5 s it was given.
            EXPECT_EQ(end, c.box == nullptr && !vbri ? 5 * 44100 : whole);
            const auto shown = view.Boxes();
            EXPECT_EQ(shown.size(), boxes + (c.box != nullptr ? 1 : 0));
            if (c.box != nullptr && shown.size() > boxes)
                EXPECT_EQ(shown.back().title, c.box);
            track = (track + 1) % 4;
        }
}

TEST_F(ImportTest, APathSwappedBetweenAWavAndAPipeNeverHoldsAnImportOrTheControllersClose)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    const auto wav = WriteSineWav(temp / "the wav", 1.0);
    NamedPipe pipe(temp / "the pipe");
    ASSERT_TRUE(pipe.Made());
    const auto path = (temp / "x.wav").getFullPathName().toStdString();
    const auto spare = (temp / "x.wav.next").getFullPathName().toStdString();
    ASSERT_EQ(::link(wav.getFullPathName().toRawUTF8(), path.c_str()), 0);

    // x.wav names the WAV file and the pipe in turn, each for 2 ms, swapped at once (a link renamed over it).
    std::atomic<bool> swapping{true};
    std::thread swapper(
        [&]
        {
            for (int turn = 0; swapping; ++turn)
            {
                const auto& from = turn % 2 == 0 ? (temp / "the pipe") : wav;
                if (::link(from.getFullPathName().toRawUTF8(), spare.c_str()) == 0)
                    (void)::rename(spare.c_str(), path.c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    constexpr int kImports = 20;
    int refusedAtOnce = 0;
    for (int i = 0; i < kImports; ++i)
    {
        if (controller->ImportAudioFile(i % 4, path, true, -1) != kResult_Success)
            ++refusedAtOnce;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(3);
    }
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const bool ended = controller->WaitForImports(30000);
    swapping = false;
    swapper.join();
    // Imports stuck in an open of the pipe are let go, so that the test ends either way.
    std::atomic<bool> closed{false};
    std::thread release(
        [&]
        {
            while (!closed)
            {
                pipe.LetReadersGo();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    EXPECT_TRUE(ended) << "imports still held after " << (juce::Time::getMillisecondCounterHiRes() - started) << " ms";
    PumpPending();

    // Each import placed the whole second of the WAV file, or was refused.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    int placed = 0;
    for (int t = 0; t < 4; ++t)
    {
        auto& clips = OpenIdea()->GetTrack(t)->GetClips();
        for (int c = 0; c < clips.GetNumAudioClips(); ++c, ++placed)
        {
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(clips.GetAudioClip(c)->GetFile()));
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(reader->lengthInSamples, 44100);
        }
    }
    int toldNotAFile = 0;
    for (const auto& box : view.Boxes())
        if (box.title == "Import Failed" && box.text.find("not a regular file") != std::string::npos)
            ++toldNotAFile;
    std::cout << "[ measured ] of " << kImports << " imports: " << placed << " placed, " << toldNotAFile
              << " refused as no regular file (" << refusedAtOnce << " of them at once)\n";
    EXPECT_EQ(placed + toldNotAFile, kImports);
    EXPECT_EQ(view.Boxes().size(), size_t(toldNotAFile));

    const auto closing = juce::Time::getMillisecondCounterHiRes();
    controller->SetMainComponent(nullptr);
    controller.reset();
    const double closeSeconds = (juce::Time::getMillisecondCounterHiRes() - closing) / 1000.0;
    closed = true;
    release.join();
    std::cout << "[ measured ] the controller closed in " << closeSeconds << " s\n";
    EXPECT_LT(closeSeconds, 5.0);
}

/** The level (RMS) of channel c of data over [from, from + count). */
double Level(const juce::AudioBuffer<float>& data, int channel, int from, int count)
{
    double sum = 0.0;
    for (int i = from; i < from + count; ++i)
        sum += double(data.getSample(channel, i)) * data.getSample(channel, i);
    return std::sqrt(sum / count);
}

TEST_F(ImportTest, AChainThatRepeatsSerialNumbersImportsEveryLinkInFileOrder)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    constexpr int kLink = 44100 * 5 / 2; // 2.5 s at 44.1 kHz
    juce::OggVorbisAudioFormat ogg;
    // Each link a sine of its own pitch at a quarter of full scale (its right channel at 1.5 times the pitch of
    // its left); the mono one sounds on both sides.
    const struct
    {
        char name;
        int channels;
        double left, right; // Hz
    } kinds[] = {{'a', 2, 440.0, 660.0}, {'m', 1, 660.0, 660.0}, {'b', 2, 550.0, 825.0}, {'c', 2, 880.0, 1320.0}};
    std::map<char, juce::MemoryBlock> encoded;
    for (const auto& k : kinds)
        encoded[k.name] =
            WithOggSerial(EncodeAt(ogg, Sine(k.channels, kLink, 44100.0, k.left), 44100.0), std::uint32_t(k.name));
    for (const std::string links : {"aa", "ama", "ambcambcambcambcambc"}) // the last: 4 serial numbers, 5 times each
    {
        SCOPED_TRACE(links);
        juce::MemoryBlock bytes;
        for (const char link : links)
            bytes.append(encoded[link].getData(), encoded[link].getSize());
        const auto file = temp / (links + ".ogg");
        std::size_t boxes = 0;
        ASSERT_NO_FATAL_FAILURE(ImportOnto(0, file, bytes, boxes));
        std::int64_t end = -1;
        ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
        EXPECT_EQ(end, std::int64_t(links.size()) * kLink);
        EXPECT_EQ(view.Boxes().size(), boxes); // every link is read as it is: nothing to tell

        // What was placed: each link in its place, at its pitch and level.
        const auto placed =
            IdeaFolder(OpenUuid()).getChildFile("Audio").getChildFile(links + Config().GetRecordingExtension());
        std::unique_ptr<juce::AudioFormatReader> reader(
            controller->GetEngine()->GetAudioFormatManager()->createReaderFor(placed));
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->lengthInSamples, std::int64_t(links.size()) * kLink);
        juce::AudioBuffer<float> data(2, int(reader->lengthInSamples));
        ASSERT_TRUE(reader->read(&data, 0, data.getNumSamples(), 0, true, true));
        for (size_t i = 0; i < links.size(); ++i)
        {
            SCOPED_TRACE("link " + std::to_string(i + 1));
            const auto& kind =
                *std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return k.name == links[i]; });
            const int from = int(i) * kLink + 2048, count = kLink - 4096;
            EXPECT_NEAR(Frequency(data, 0, from, count, 44100.0), kind.left, 5.0);
            EXPECT_NEAR(Frequency(data, 1, from, count, 44100.0), kind.right, 5.0);
            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR(Level(data, c, from, count), 0.25 / std::sqrt(2.0), 0.02) << c;
        }
    }
}

/** The resident memory of this process, in bytes. */
std::int64_t Resident()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::int64_t(sysconf(_SC_PAGESIZE));
}

TEST_F(ImportTest, AChainLinkClaimingARateNoFileHasIsRefusedByItsNumberBeforeAnythingIsSizedFromIt)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    juce::OggVorbisAudioFormat ogg;
    const auto link = EncodeAt(ogg, Sine(2, 44100, 44100.0, 440.0), 44100.0);
    // Growth the refusal stays far below; a claim sized from reaches it within seconds and would go on to take
    // the machine's memory, so the process ends there.
    constexpr std::int64_t kBound = 256ll << 20, kRunaway = 1ll << 30;
    for (const std::uint32_t rate : {1u, 4294967295u})
    {
        SCOPED_TRACE(rate);
        const auto bytes = Joined(WithOggSerial(link, 1), WithOggRate(WithOggSerial(link, 2), rate));
        const auto file = temp / "claims.ogg";
        ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
        const auto boxes = view.Boxes().size();
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        const auto before = Resident();
        std::int64_t peak = before;
        ASSERT_EQ(controller->ImportAudioFile(0, file.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(PumpUntil(
            [&]
            {
                peak = std::max(peak, Resident());
                if (peak - before > kRunaway)
                {
                    std::cerr << "the import grew the process by " << (peak - before) / (1 << 20) << " MB\n";
                    std::_Exit(1); // nothing stops the job's allocation from here
                }
                return controller->WaitForImports(0);
            },
            60000));
        PumpPending();
        std::cout << "[ measured ] resident growth during the import: " << (peak - before) / 1024 << " kB\n";
        EXPECT_LT(peak - before, kBound);
        EXPECT_TRUE(controller->IsTrackEmpty(0));
        ASSERT_EQ(view.Boxes().size(), boxes + 1);
        EXPECT_EQ(view.Boxes().back().title, "Import Failed");
        const auto text = view.Boxes().back().text;
        EXPECT_NE(text.find("stream 2 gives a sample rate of " + std::to_string(rate) + " Hz"), std::string::npos)
            << text;
    }
}

TEST_F(ImportTest, WhatAConversionKilledMidwayLeftIsGoneWhenItsIdeaOpensAgainAndAFreshOneIsWhole)
{
    const auto idea = NewIdeaWithAudio(1.0);
    const auto document = juce::File(controller->GetDocumentPath());
    const auto audio = IdeaFolder(idea).getChildFile("Audio");
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    controller->SetModel(nullptr);

    // A run killed while it converted "song.wav" into the idea: the temporary file, half written.
    const auto song = WriteSineWav(temp / "song.wav", 0.5);
    const auto left = ConversionFile::TemporaryFor(audio.getChildFile("song.flac"));
    ASSERT_TRUE(left.replaceWithText("what a killed conversion had written"));
    const auto placed = audio.findChildFiles(juce::File::findFiles, false, "*");

    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, idea, false),
              kResult_Success);
    EXPECT_FALSE(left.exists());
    EXPECT_EQ(audio.findChildFiles(juce::File::findFiles, false, "*").size(), placed.size() - 1);

    // A conversion to a destination whose temporary file a killed run left writes it anew, not after it.
    ASSERT_TRUE(left.replaceWithText("what a killed conversion had written"));
    ASSERT_EQ(controller->GetEngine()->ConvertFile(song, audio.getChildFile("song.flac")), kResult_Success);
    EXPECT_FALSE(left.exists());
    std::unique_ptr<juce::AudioFormatReader> reader(
        controller->GetEngine()->GetAudioFormatManager()->createReaderFor(audio.getChildFile("song.flac")));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 22050);
}

TEST_F(ImportTest, APipeIsRefusedAtOnceWithAMessageAndALongImportStopsWhenTheUserCancelsIt)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    const auto audio = IdeaFolder(OpenUuid()).getChildFile("Audio");
    const auto before = audio.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size();

    // A pipe named like audio, with no writer: opening it would wait for good.
    NamedPipe pipe(temp / "x.wav");
    ASSERT_TRUE(pipe.Made());
    EXPECT_NE(controller->ImportAudioFile(0, (temp / "x.wav").getFullPathName().toStdString(), true, 0),
              kResult_Success);
    EXPECT_TRUE(controller->WaitForImports(5000));
    PumpPending();
    ASSERT_EQ(view.Boxes().size(), 1u);
    EXPECT_EQ(view.Boxes()[0].title, "Import Failed");
    EXPECT_NE(view.Boxes()[0].text.find("\"x.wav\""), std::string::npos) << view.Boxes()[0].text;
    EXPECT_TRUE(controller->IsTrackEmpty(0));

    // A two-hour import, stopped from the wait screen: the screen goes at once, nothing is placed or left.
    const auto source = WriteTwoHourWav(temp / "two hours.wav");
    ASSERT_TRUE(source.existsAsFile());
    ASSERT_EQ(controller->ImportAudioFile(1, source.getFullPathName().toStdString(), true, 0), kResult_Success);
    ASSERT_TRUE(PumpUntil([&] { return view.CallCount("ShowTranscodeWait") == 1; }));
    controller->CancelConversions();
    EXPECT_EQ(view.CallCount("HideTranscodeWait"), 1);
    EXPECT_TRUE(controller->WaitForImports(20000));
    PumpPending();
    EXPECT_TRUE(controller->IsTrackEmpty(1));
    EXPECT_EQ(audio.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), before);
    EXPECT_EQ(view.Boxes().size(), 1u); // stopping needs no word
}

TEST_F(ImportTest, TheProgramsQuitWaitsForAJobStuckInAReadOnlyAsLongAsItsLimitAndForTheSettingsWithinTheirs)
{
    NewIdeaWithAudio(0.0);
    // A job that does not see its cancel, as one held in a read of a file that never answers: here it gives
    // up by itself after 30 s, or once the test lets it go.
    std::atomic<bool> letGo{false};
    const auto stuck = controller->GetJobs().Start(
        "ImportAudioFile", nullptr,
        [&](BackgroundJob&) { (void)WaitUntil([&] { return letGo.load(); }, std::chrono::seconds(30)); });
    ASSERT_NE(stuck, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return stuck->IsRunning(); }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    controller->RequestQuit();
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    std::cout << "[ measured ] the quit returned after " << seconds << " s with a job stuck\n";
    EXPECT_LT(seconds, 15.0);
    EXPECT_TRUE(controller->IsWorkOverdue());
    EXPECT_TRUE(stuck->IsRunning()); // nothing it uses was taken down under it

    // The program then stores what it keeps and ends its process, while the disk holds a write of the settings
    // up: that last step waits for it within its bound, and the last change lands once the disk answers.
    using Hold = SettingsSyncHold;
    Hold::Held() = true;
    const int waiting = Hold::Waiting().load();
    Config().SetUsername("before the quit");
    Config().SaveInBackground();
    ASSERT_TRUE(WaitUntil([&] { return Hold::Waiting().load() > waiting; }));
    Config().SetUsername("at the quit");
    const auto storing = juce::Time::getMillisecondCounterHiRes();
    controller->StoreForProcessEnd();
    const double storeSeconds = (juce::Time::getMillisecondCounterHiRes() - storing) / 1000.0;
    std::cout << "[ measured ] the settings were stored for the process's end after " << storeSeconds
              << " s with their write held\n";
    EXPECT_LT(storeSeconds, AppConfig::kLastWriteWaitMs / 1000.0 + 1.0);
    EXPECT_FALSE(Config().IsOpen());
    Hold::Held() = false;
    EXPECT_TRUE(WaitUntil([] { return !Config().IsWriting(); }));
    EXPECT_TRUE(Config().GetSettingsFile().loadFileAsString().contains("at the quit"));

    letGo = true;
    ASSERT_TRUE(WaitUntil([&] { return stuck->IsFinished(); }));
}

} // namespace
} // namespace nr::test
