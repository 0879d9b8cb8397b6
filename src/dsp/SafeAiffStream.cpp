#include "dsp/SafeAiffStream.h"

#include <algorithm>
#include <cstring>

namespace nr
{

namespace
{

constexpr int kCommBytes = 18;    // channels, frames, bits, 80-bit rate
constexpr int kSsndHeadBytes = 8; // offset, block size

bool IsId(const std::uint8_t* at, const char (&id)[5])
{
    return std::memcmp(at, id, 4) == 0;
}

/** The whole-number rate of an 80-bit extended float, as JUCE's reader takes it; 0 for what it refuses. */
int RateOf(const std::uint8_t* extended)
{
    const int exponent = juce::ByteOrder::bigEndianShort(extended);
    if (exponent < 0x4000 || exponent > 0x401C)
        return 0;
    const auto mantissa = static_cast<std::uint32_t>(juce::ByteOrder::bigEndianInt(extended + 2));
    return static_cast<int>(mantissa >> (16414 - exponent));
}

} // namespace

std::unique_ptr<SafeAiffStream> SafeAiffStream::Open(juce::InputStream& source, AiffCheck* checkOut)
{
    AiffCheck local;
    AiffCheck& check = checkOut != nullptr ? *checkOut : local;
    check = AiffCheck();
    const std::int64_t size = source.getTotalLength();
    if (size < 12 || !source.setPosition(0))
        return nullptr;

    std::uint8_t form[12];
    if (!ReadExactly(source, form, 12) || !IsId(form, "FORM"))
        return nullptr;
    const bool aifc = IsId(form + 8, "AIFC");
    if (!aifc && !IsId(form + 8, "AIFF"))
        return nullptr;

    // The FORM size is not trusted: the walk ends where the file does.
    std::uint8_t comm[kCommBytes + 4] = {};
    bool hasComm = false, hasCompression = false;
    std::int64_t dataStart = -1, dataBytes = 0;
    for (std::int64_t at = 12; at + 8 <= size;)
    {
        std::uint8_t head[8];
        if (!source.setPosition(at) || !ReadExactly(source, head, 8))
            break;
        const std::int64_t length = static_cast<std::uint32_t>(juce::ByteOrder::bigEndianInt(head + 4));
        const std::int64_t body = at + 8;
        std::int64_t skip = length;
        if (IsId(head, "SSND") && dataStart < 0)
        {
            std::uint8_t ssnd[kSsndHeadBytes];
            if (length < kSsndHeadBytes || !ReadExactly(source, ssnd, kSsndHeadBytes))
                break;
            const std::int64_t offset = static_cast<std::uint32_t>(juce::ByteOrder::bigEndianInt(ssnd));
            const std::int64_t start = body + kSsndHeadBytes + offset;
            if (offset > length - kSsndHeadBytes || start > size)
                break;
            dataStart = start;
            dataBytes = length - kSsndHeadBytes - offset;
            if (dataBytes > size - start)
            {
                check.truncated = true;
                dataBytes = size - start;
            }
            skip = kSsndHeadBytes + offset + dataBytes;
            if (hasComm)
                break;
        }
        else if (length > size - body)
        {
            break; // a chunk that claims more than the file holds ends the walk
        }
        else if (IsId(head, "COMM") && !hasComm)
        {
            if (length < kCommBytes)
                return nullptr;
            // JUCE's reader takes a compression type from any longer chunk, as here.
            hasCompression = length >= kCommBytes + 4;
            if (!ReadExactly(source, comm, hasCompression ? kCommBytes + 4 : kCommBytes))
                return nullptr;
            hasComm = true;
        }
        const std::int64_t next = body + skip + (skip & 1);
        if (next <= at)
            break;
        at = next;
    }
    if (!hasComm || dataStart < 0)
        return nullptr;

    check.channels = juce::ByteOrder::bigEndianShort(comm);
    const std::int64_t commFrames = static_cast<std::uint32_t>(juce::ByteOrder::bigEndianInt(comm + 2));
    check.bitsPerSample = juce::ByteOrder::bigEndianShort(comm + 6);
    check.sampleRate = RateOf(comm + 8);
    const int bits = check.bitsPerSample;
    bool floats = false;
    if (hasCompression)
    {
        const auto* type = comm + kCommBytes;
        floats = IsId(type, "fl32") || IsId(type, "FL32");
        if (!floats && !IsId(type, "NONE") && !IsId(type, "twos") && !IsId(type, "sowt"))
            return nullptr;
    }
    const bool bitsOk = floats ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!bitsOk || check.channels < 1 || check.channels > kMaxChannels || check.sampleRate < 1 ||
        check.sampleRate > kMaxSampleRate)
        return nullptr;

    const int frameBytes = check.channels * bits / 8;
    // The sound chunk's frames are the audio: a frame count that claims fewer (or none) does not cut them off.
    const std::int64_t frames = dataBytes / frameBytes;
    check.commFrames = commFrames;
    if (commFrames > frames)
        check.truncated = true;
    if (frames * frameBytes > 0x7FFFFFFFll - 64)
        return nullptr; // beyond what the reader's signed sizes can describe
    check.frames = frames;
    check.ok = true;

    // FORM, COMM (with its compression type and an empty name when it had one), SSND at offset 0.
    const int commBytes = hasCompression ? kCommBytes + 6 : kCommBytes;
    const std::int64_t audioBytes = frames * frameBytes;
    juce::MemoryOutputStream header;
    header.write("FORM", 4);
    header.writeIntBigEndian(static_cast<int>(4 + 8 + commBytes + 8 + kSsndHeadBytes + audioBytes));
    header.write(aifc ? "AIFC" : "AIFF", 4);
    header.write("COMM", 4);
    header.writeIntBigEndian(commBytes);
    header.write(comm, 2);
    header.writeIntBigEndian(static_cast<int>(frames));
    header.write(comm + 6, kCommBytes - 6);
    if (hasCompression)
    {
        header.write(comm + kCommBytes, 4);
        header.writeShort(0);
    }
    header.write("SSND", 4);
    header.writeIntBigEndian(static_cast<int>(kSsndHeadBytes + audioBytes));
    header.writeIntBigEndian(0);
    header.writeIntBigEndian(0);
    return std::unique_ptr<SafeAiffStream>(new SafeAiffStream(header.getMemoryBlock(), source, dataStart, audioBytes));
}

} // namespace nr
