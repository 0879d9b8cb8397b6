#include "engine/formats/AudioContent.h"

#include "dsp/ChannelFold.h"
#include "engine/formats/Mp3Frames.h"
#include "engine/formats/RegularFileStream.h"

#include <algorithm>
#include <cstring>

namespace nr
{

namespace
{

constexpr int kHeadBytes = 64;

bool Is(const std::uint8_t* at, const char* id)
{
    return std::memcmp(at, id, std::strlen(id)) == 0;
}

AudioContent Reads(const char* extension)
{
    return {extension, {}};
}

AudioContent NotRead(const juce::String& what)
{
    return {{}, what};
}

/** A file of a format the engine reads holding more channels than a track can mix down, named with its count;
    empty when it holds no more than that. */
juce::String TooManyChannels(const char* file, int channels)
{
    if (channels <= ChannelFold::kMaxChannels)
        return {};
    return juce::String(file) + " that holds " + juce::String(channels) + " channels (more than " +
           juce::String(ChannelFold::kMaxChannels) + ")";
}

/** The name of a WAV encoding (the format tag of its "fmt " chunk) that the engine does not read. */
juce::String WavEncodingName(int tag, int bits)
{
    switch (tag)
    {
    case 0x0001:
        return juce::String(bits) + "-bit PCM";
    case 0x0002:
        return "MS-ADPCM";
    case 0x0003:
        return juce::String(bits) + "-bit floating-point";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0031:
        return "GSM 6.10";
    case 0x0050:
        return "MPEG";
    case 0x0055:
        return "MP3";
    case 0x2000:
        return "AC-3";
    default:
        return "encoding 0x" + juce::String::toHexString(tag).paddedLeft('0', 4).toUpperCase();
    }
}

/** The most bytes of audio a WAV file's reader takes: what a plain RIFF header describes. */
constexpr std::int64_t kMostWavAudioBytes = 0xFFFFFFF0ll - 64;
/** The most bytes of audio an AIFF file's reader takes: what its signed sizes describe. */
constexpr std::int64_t kMostAiffAudioBytes = 0x7FFFFFFFll - 64;

/** A RIFF or RF64 WAVE stream: read when its "fmt " chunk gives an encoding JUCE's reader takes (PCM of 8, 16,
    24 or 32 bits, 32-bit float, or either as extensible), at most as many channels as a track mixes down, and
    no more audio than its reader takes; else its encoding, channel count or size is named. Chunks are walked
    from the header, at most a few dozen, up to the first "fmt " and "data". */
AudioContent Wav(juce::InputStream& in)
{
    const auto size = in.getTotalLength();
    std::uint8_t riff[12] = {};
    if (!in.setPosition(0) || in.read(riff, 12) != 12)
        return Reads(".wav");
    const bool rf64 = Is(riff, "RF64");
    const std::int64_t riffBytes = juce::ByteOrder::littleEndianInt(riff + 4);
    std::int64_t rf64DataBytes = -1, audioBytes = -1;
    int blockAlign = 0;
    std::int64_t at = 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= size && (blockAlign == 0 || audioBytes < 0); ++chunk)
    {
        std::uint8_t head[8];
        if (!in.setPosition(at) || in.read(head, 8) != 8)
            break;
        const std::int64_t length = juce::ByteOrder::littleEndianInt(head + 4);
        const std::int64_t body = at + 8;
        std::int64_t skip = length;
        if (Is(head, "ds64") && rf64 && length >= 28)
        {
            std::uint8_t ds64[16];
            if (in.read(ds64, 16) == 16)
                rf64DataBytes = std::max<std::int64_t>(0, juce::ByteOrder::littleEndianInt64(ds64 + 8));
        }
        else if (Is(head, "fmt ") && blockAlign == 0)
        {
            std::uint8_t fmt[26] = {};
            if (length < 16 || in.read(fmt, 26) < 16)
                break;
            int tag = juce::ByteOrder::littleEndianShort(fmt);
            const int bits = juce::ByteOrder::littleEndianShort(fmt + 14);
            if (tag == 0xFFFE && length >= 26)
                tag = juce::ByteOrder::littleEndianShort(fmt + 24); // the first two bytes of the sub-format
            const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool floats = tag == 3 && bits == 32;
            if (!pcm && !floats && tag != 0xFFFE)
                return NotRead(WavEncodingName(tag, bits) + " audio in a WAV file");
            if (const auto many = TooManyChannels("a WAV file", juce::ByteOrder::littleEndianShort(fmt + 2));
                many.isNotEmpty())
                return NotRead(many);
            blockAlign = std::max(1, int(juce::ByteOrder::littleEndianShort(fmt + 12)));
        }
        else if (Is(head, "data") && audioBytes < 0)
        {
            // As its reader takes it: RF64 gives the size in "ds64"; a size never written (0xFFFFFFFF, or 0 with
            // a RIFF size that ends before it) runs to the end of the file; never past the end of the file.
            audioBytes = rf64 && rf64DataBytes >= 0 ? rf64DataBytes : length;
            if (!rf64 && (length == 0xFFFFFFFF || (length == 0 && riffBytes + 8 <= body)))
                audioBytes = size - body;
            audioBytes = std::min<std::int64_t>(audioBytes, size - body);
            skip = audioBytes;
        }
        at = body + skip + (length & 1);
    }
    if (audioBytes >= 0 && audioBytes - audioBytes % std::max(1, blockAlign) > kMostWavAudioBytes)
        return NotRead("a WAV file of more than 4 GB of audio");
    return Reads(".wav"); // its own checks say what else is wrong with it
}

/** The name of an AIFF-C compression type that the engine does not read. */
juce::String AiffCompressionName(const std::uint8_t* type)
{
    const juce::String id(reinterpret_cast<const char*>(type), 4);
    if (id.equalsIgnoreCase("ulaw"))
        return "mu-law";
    if (id.equalsIgnoreCase("alaw"))
        return "A-law";
    if (id.equalsIgnoreCase("fl64"))
        return "64-bit floating-point";
    if (id == "ima4")
        return "IMA ADPCM";
    if (id == "MAC3" || id == "MAC6")
        return "MACE";
    if (id == "GSM ")
        return "GSM";
    return "\"" + id.trimEnd() + "\"-compressed";
}

/** An AIFF or AIFF-C stream: read when its "COMM" chunk gives a compression JUCE's reader takes (none, "twos",
    "sowt", "fl32"; a chunk long enough to hold a type has one, as JUCE reads it), at most as many channels as a
    track mixes down, and no more audio than its reader takes; else what it holds is named. Chunks are walked
    from the header, at most a few dozen, up to the first "COMM" and "SSND". */
AudioContent Aiff(juce::InputStream& in)
{
    constexpr std::int64_t kCommBytes = 18;
    const auto size = in.getTotalLength();
    std::int64_t audioBytes = -1;
    int frameBytes = 0;
    std::int64_t at = 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= size && (frameBytes == 0 || audioBytes < 0); ++chunk)
    {
        std::uint8_t head[8];
        if (!in.setPosition(at) || in.read(head, 8) != 8)
            break;
        const std::int64_t length = static_cast<std::uint32_t>(juce::ByteOrder::bigEndianInt(head + 4));
        const std::int64_t body = at + 8;
        if (Is(head, "SSND") && audioBytes < 0)
        {
            // After its offset and block size, to the end of the chunk or of the file.
            std::uint8_t ssnd[8];
            if (length < 8 || in.read(ssnd, 8) != 8)
                break;
            const std::int64_t offset = static_cast<std::uint32_t>(juce::ByteOrder::bigEndianInt(ssnd));
            if (offset > length - 8)
                break;
            audioBytes =
                std::max<std::int64_t>(0, std::min<std::int64_t>(length - 8 - offset, size - (body + 8 + offset)));
        }
        else if (length > size - body)
        {
            break; // a chunk that claims more than the file holds ends the walk
        }
        else if (Is(head, "COMM") && frameBytes == 0)
        {
            std::uint8_t comm[kCommBytes + 4] = {};
            if (length < kCommBytes || in.read(comm, int(sizeof comm)) < int(kCommBytes))
                break;
            if (length >= kCommBytes + 4)
            {
                const std::uint8_t* type = comm + kCommBytes;
                if (!Is(type, "NONE") && !Is(type, "twos") && !Is(type, "sowt") && !Is(type, "fl32") &&
                    !Is(type, "FL32"))
                    return NotRead(AiffCompressionName(type) + " audio in an AIFF-C file");
            }
            const int channels = juce::ByteOrder::bigEndianShort(comm);
            if (const auto many = TooManyChannels("an AIFF file", channels); many.isNotEmpty())
                return NotRead(many);
            frameBytes = std::max(1, channels * int(juce::ByteOrder::bigEndianShort(comm + 6)) / 8);
        }
        at = body + length + (length & 1);
    }
    if (frameBytes > 0 && audioBytes - audioBytes % frameBytes > kMostAiffAudioBytes)
        return NotRead("an AIFF file of more than 2 GB of audio");
    return Reads(".aiff"); // its own checks say what else is wrong with it
}

/** An Ogg stream, by its first packet (on the first page, after the segment table). */
AudioContent Ogg(const std::uint8_t* head, int got)
{
    if (got < 27 || 27 + head[26] + 8 > got)
        return Reads(".ogg");
    const std::uint8_t* packet = head + 27 + head[26];
    if (Is(packet, "\x01vorbis"))
    {
        // The identification header: "\x01vorbis", its version (4 bytes), then its channel count.
        if (const auto many = TooManyChannels("an Ogg Vorbis stream", 27 + head[26] + 12 <= got ? packet[11] : 0);
            many.isNotEmpty())
            return NotRead(many);
        return Reads(".ogg");
    }
    if (Is(packet, "OpusHead"))
        return NotRead("Opus audio in an Ogg stream");
    if (Is(packet, "\177FLAC"))
        return NotRead("FLAC audio in an Ogg stream");
    if (Is(packet, "Speex   "))
        return NotRead("Speex audio in an Ogg stream");
    if (Is(packet, "\x80theora"))
        return NotRead("Theora video in an Ogg stream");
    return NotRead("an Ogg stream that holds no Vorbis audio");
}

/** What follows an ID3v2 tag, or starts the stream: FLAC, or AAC in ADTS frames (whose sync word has layer 0,
    which no MPEG audio frame has). */
AudioContent AfterTag(const std::uint8_t* at, int got)
{
    if (got >= 4 && Is(at, "fLaC"))
        return Reads(".flac");
    if (got >= 2 && at[0] == 0xFF && (at[1] & 0xF6) == 0xF0)
        return NotRead("AAC audio (an ADTS stream)");
    if (got >= 4 && Is(at, "ADIF"))
        return NotRead("AAC audio (an ADIF stream)");
    return {};
}

} // namespace

AudioContent IdentifyAudioContent(juce::InputStream& in)
{
    std::uint8_t head[kHeadBytes] = {};
    if (!in.setPosition(0))
        return {};
    const int got = in.read(head, kHeadBytes);
    if (got >= 12 && (Is(head, "RIFF") || Is(head, "RF64")) && Is(head + 8, "WAVE"))
        return Wav(in);
    if (got >= 12 && Is(head, "RIFX") && Is(head + 8, "WAVE"))
        return NotRead("a big-endian WAV file (RIFX)");
    if (got >= 8 && Is(head, "riff") && Is(head + 4, "\x2E\x91\xCF\x11"))
        return NotRead("a Wave64 (W64) file");
    if (got >= 12 && Is(head, "FORM") && (Is(head + 8, "AIFF") || Is(head + 8, "AIFC")))
        return Aiff(in);
    if (got >= 4 && Is(head, "OggS"))
        return Ogg(head, got);
    if (got >= 12 && Is(head + 4, "ftyp"))
        return NotRead("an MPEG-4 file (M4A: AAC or ALAC audio)");
    if (got >= 4 && Is(head, "caff"))
        return NotRead("a Core Audio (CAF) file");
    if (got >= 4 && Is(head, "wvpk"))
        return NotRead("a WavPack file");
    if (got >= 4 && Is(head, "MAC "))
        return NotRead("a Monkey's Audio (APE) file");
    if (got >= 4 && Is(head, ".snd"))
        return NotRead("a Sun/NeXT audio (AU) file");
    if (got >= 5 && Is(head, "#!AMR"))
        return NotRead("AMR audio");
    if (got >= 4 && Is(head, "\x30\x26\xB2\x75"))
        return NotRead("a Windows Media (ASF/WMA) file");
    if (got >= 4 && Is(head, "\x1A\x45\xDF\xA3"))
        return NotRead("a Matroska or WebM file");
    if (got >= 4 && Is(head, "MThd"))
        return NotRead("a MIDI file (notes, not audio)");

    std::int64_t start = 0;
    if (got >= 10 && Is(head, "ID3") && (head[6] | head[7] | head[8] | head[9]) < 0x80)
        start = 10 +
                ((std::int64_t(head[6]) << 21) | (std::int64_t(head[7]) << 14) | (std::int64_t(head[8]) << 7) |
                 std::int64_t(head[9])) +
                ((head[5] & 0x10) != 0 ? 10 : 0);
    std::uint8_t after[8] = {};
    const int afterGot = start == 0 ? std::min(got, 8) : (in.setPosition(start) ? in.read(after, 8) : 0);
    if (auto found = AfterTag(start == 0 ? &head[0] : &after[0], afterGot);
        found.extension.isNotEmpty() || found.unsupported.isNotEmpty())
        return found;
    // MP3 has no header of its own: its frames, one after another, are what shows it.
    if (InspectMp3(in).audio)
        return Reads(".mp3");
    return {};
}

juce::AudioFormat* FindFormatByContent(juce::AudioFormatManager& formats, juce::InputStream& stream,
                                       const juce::File& name, AudioContent& content)
{
    content = IdentifyAudioContent(stream);
    if (content.unsupported.isNotEmpty())
        return nullptr;
    return formats.findFormatForFileExtension(content.extension.isNotEmpty() ? content.extension
                                                                             : name.getFileExtension());
}

juce::AudioFormatReader* CreateReaderByContent(juce::AudioFormatManager& formats, const juce::File& file,
                                               AudioContent* contentOut)
{
    AudioContent local;
    AudioContent& content = contentOut != nullptr ? *contentOut : local;
    content = {};
    auto stream = RegularFileStream::Open(file);
    if (stream == nullptr)
        return nullptr;
    auto* format = FindFormatByContent(formats, *stream, file, content);
    if (format == nullptr || !stream->setPosition(0))
        return nullptr;
    return format->createReaderFor(stream.release(), true);
}

} // namespace nr
