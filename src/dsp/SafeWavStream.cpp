/*
 * Turns a RIFF or RF64 WAVE stream into a view with a freshly written header in front of the
 * original audio bytes. Open walks the chunks to find the format and the audio range, checks the
 * format, cuts the audio to whole frames and then writes the header. Findings go into the check as
 * they are made, so a rejected file can still leave its format there. OpenSafeWavFile does the
 * same for a file and ties the file stream's lifetime to the view.
 */
#include "dsp/SafeWavStream.h"

#include <algorithm>
#include <cstring>

namespace nr
{

namespace
{

// Bounds what a file can make Open allocate for its format chunk; a longer one rejects the file.
constexpr std::uint32_t kMaxFmtBytes = 1024;

// Reads the four characters in the same byte order as the ids from the file, so a plain integer
// comparison matches them.
std::uint32_t Id(const char (&text)[5])
{
    return juce::ByteOrder::littleEndianInt(text);
}

} // namespace

std::unique_ptr<SafeWavStream> OpenSafeWavFile(const juce::File& file, WavCheck* check)
{
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        return nullptr;
    auto safe = SafeWavStream::Open(*stream, check);
    // Moving the pointer leaves the stream object where it is, so the reference the view took in
    // Open stays valid. Without a view, the stream closes on return.
    if (safe != nullptr)
        safe->AdoptSource(std::move(stream));
    return safe;
}

std::unique_ptr<SafeWavStream> SafeWavStream::Open(juce::InputStream& sourceIn, WavCheck* checkOut)
{
    WavCheck local;
    WavCheck& check = checkOut != nullptr ? *checkOut : local;
    check = WavCheck();
    auto* source = &sourceIn;
    const std::int64_t size = source->getTotalLength();
    if (size < 12 || !source->setPosition(0))
        return nullptr;

    std::uint8_t riff[12];
    if (!ReadExactly(*source, riff, 12))
        return nullptr;
    const auto kind = juce::ByteOrder::littleEndianInt(riff);
    const bool rf64 = kind == Id("RF64");
    const std::int64_t riffBytes = static_cast<std::uint32_t>(juce::ByteOrder::littleEndianInt(riff + 4));
    if ((kind != Id("RIFF") && !rf64) || juce::ByteOrder::littleEndianInt(riff + 8) != Id("WAVE"))
        return nullptr;

    juce::MemoryBlock fmt;
    // Stays -1 until a "ds64" chunk is read, so only one that comes before the audio can replace
    // the 32-bit length.
    std::int64_t rf64DataBytes = -1;
    std::int64_t dataStart = -1, dataBytes = 0;
    for (std::int64_t at = 12; at + 8 <= size;)
    {
        std::uint8_t head[8];
        if (!source->setPosition(at) || !ReadExactly(*source, head, 8))
            break;
        const auto id = juce::ByteOrder::littleEndianInt(head);
        const std::int64_t length = juce::ByteOrder::littleEndianInt(head + 4);
        const std::int64_t body = at + 8;
        // Tested before the general length check, so that audio claiming more than the file holds
        // is cut short instead of ending the walk.
        if (id == Id("data"))
        {
            dataStart = body;
            dataBytes = rf64 && rf64DataBytes >= 0 ? rf64DataBytes : length;
            // A writer that streams, or a recorder stopped before it went back to write the sizes, leaves
            // 0xFFFFFFFF, or 0 with a RIFF size that ends before the data, or 0 after a RIFF size it did write
            // while audio, not another chunk, follows: the audio runs to the end of the file.
            const bool noSize =
                length == 0xFFFFFFFF || (length == 0 && (riffBytes + 8 <= body || !ChunkFollows(*source, body, size)));
            // RF64 is left out because 0xFFFFFFFF is its normal sign that the size stands in
            // "ds64". For a 1044-byte RIFF file with both sizes 0 and body at 44, 0 + 8 <= 44
            // holds, so dataBytes becomes 1000.
            if (!rf64 && noSize && size > body)
            {
                check.unsized = true;
                dataBytes = size - body;
            }
            if (dataBytes > size - body)
            {
                check.truncated = true;
                dataBytes = size - body;
            }
            // With no format yet, the walk goes on past the audio, as "fmt " may follow it.
            if (!fmt.isEmpty())
                break;
        }
        else if (length > size - body)
        {
            break; // a chunk that claims more than the file holds ends the walk
        }
        else if (id == Id("fmt ") && fmt.isEmpty())
        {
            if (length < 16 || length > kMaxFmtBytes)
                return nullptr;
            fmt.setSize(static_cast<size_t>(length));
            if (!ReadExactly(*source, fmt.getData(), static_cast<int>(length)))
                return nullptr;
        }
        else if (id == Id("ds64") && rf64 && length >= 28)
        {
            std::uint8_t ds64[28];
            if (!ReadExactly(*source, ds64, 28))
                return nullptr;
            rf64DataBytes = static_cast<std::int64_t>(juce::ByteOrder::littleEndianInt64(ds64 + 8));
            if (rf64DataBytes < 0)
                rf64DataBytes = 0;
        }
        // Chunks start at even offsets: a 17-byte body at 20 is followed by a pad byte, so the
        // next header is at 38.
        const std::int64_t next = body + (id == Id("data") ? dataBytes : length) + (length & 1);
        if (next <= at)
            break;
        at = next;
    }
    if (fmt.isEmpty() || dataStart < 0)
        return nullptr;

    auto* f = static_cast<std::uint8_t*>(fmt.getData());
    check.formatTag = juce::ByteOrder::littleEndianShort(f);
    check.channels = juce::ByteOrder::littleEndianShort(f + 2);
    // A rate above the int range turns negative here and fails the check for less than 1 below.
    check.sampleRate = static_cast<int>(juce::ByteOrder::littleEndianInt(f + 4));
    const int blockAlign = juce::ByteOrder::littleEndianShort(f + 12);
    check.bitsPerSample = juce::ByteOrder::littleEndianShort(f + 14);
    // An extensible format needs 40 bytes because the sub-format read below occupies bytes 24 to
    // 39.
    const bool pcm = check.formatTag == 1 || (check.formatTag == 0xFFFE && fmt.getSize() >= 40);
    const bool floats = check.formatTag == 3;
    const int bits = check.bitsPerSample;
    const bool bitsOk =
        pcm ? (bits == 8 || bits == 16 || bits == 24 || bits == 32) : (floats && (bits == 32 || bits == 64));
    // The block size must agree with the other fields, such as 6 for two channels of 24 bits. This
    // also keeps it above zero for the remainder taken below.
    if (!bitsOk || check.channels < 1 || check.channels > kMaxChannels || check.sampleRate < 1 ||
        check.sampleRate > kMaxSampleRate || blockAlign != check.channels * bits / 8)
        return nullptr;
    if (check.formatTag == 0xFFFE)
    {
        // The sub-format must be PCM or float, as JUCE reads it; the speaker mask is cleared, so no mask of
        // the file becomes a channel layout.
        static const std::uint8_t pcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        const int subFormat = juce::ByteOrder::littleEndianShort(f + 24);
        if ((subFormat != 1 && subFormat != 3) || std::memcmp(f + 26, pcmGuidTail, sizeof pcmGuidTail) != 0)
            return nullptr;
        f[20] = f[21] = f[22] = f[23] = 0;
    }
    // Drops a partial last frame: 1003 bytes at 4 per frame leave 1000.
    dataBytes -= dataBytes % blockAlign;
    check.dataBytes = dataBytes;
    if (dataBytes > 0xFFFFFFF0ll - 64)
        return nullptr; // beyond what a plain RIFF header can describe
    check.ok = true;

    juce::MemoryOutputStream header;
    header.write("RIFF", 4);
    // Counts everything after this field: a 16-byte format and 1000 audio bytes give 4 + 8 + 16 +
    // 0 + 8 + 1000 = 1036.
    header.writeInt(static_cast<int>(4 + 8 + fmt.getSize() + (fmt.getSize() & 1) + 8 + dataBytes));
    header.write("WAVE", 4);
    header.write("fmt ", 4);
    header.writeInt(static_cast<int>(fmt.getSize()));
    header.write(fmt.getData(), fmt.getSize());
    if ((fmt.getSize() & 1) != 0)
        header.writeByte(0);
    header.write("data", 4);
    header.writeInt(static_cast<int>(dataBytes));
    // The constructor is not public, so std::make_unique could not call it.
    return std::unique_ptr<SafeWavStream>(new SafeWavStream(header.getMemoryBlock(), *source, dataStart, dataBytes));
}

bool SafeWavStream::ChunkFollows(juce::InputStream& source, std::int64_t at, std::int64_t size)
{
    std::uint8_t head[8];
    // Too few bytes for a header count as a chunk boundary only when none are left; one to seven
    // stray bytes do not.
    if (at + 8 > size || !source.setPosition(at) || !ReadExactly(source, head, 8))
        return at >= size;
    for (int i = 0; i < 4; ++i)
        if (head[i] < 0x20 || head[i] > 0x7E)
            return false;
    const std::int64_t length = static_cast<std::uint32_t>(juce::ByteOrder::littleEndianInt(head + 4));
    return length <= size - (at + 8);
}

} // namespace nr
