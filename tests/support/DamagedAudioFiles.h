#pragma once

// Good audio files made in memory, and the byte edits that make them lie about themselves: what the tests of
// the checks before JUCE's readers, and of imports, feed them.
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nr::test
{

/** Five seconds of a noisy chirp in stereo at 44.1 kHz: compressed files of it keep many frames and pages. */
inline juce::AudioBuffer<float> FiveSeconds()
{
    juce::AudioBuffer<float> data(2, 5 * 44100);
    juce::Random random(7);
    for (int i = 0; i < data.getNumSamples(); ++i)
    {
        const double t = i / 44100.0;
        for (int c = 0; c < 2; ++c)
            data.setSample(c, i,
                           float(0.3 * std::sin(2.0 * M_PI * (300.0 + 400.0 * t + c) * t)) +
                               0.2f * (random.nextFloat() - 0.5f));
    }
    return data;
}

inline juce::MemoryBlock Encode(juce::AudioFormat& format, const juce::AudioBuffer<float>& data)
{
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::MemoryOutputStream(bytes, false), 44100.0, 2, 16, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples()))
        return {};
    writer.reset();
    return bytes;
}

/** length samples of a sine of frequency Hz at rate, at a quarter of full scale, in each of channels channels
    (channel c a little higher than the one before it, so that the channels differ). */
inline juce::AudioBuffer<float> Sine(int channels, int length, double rate, double frequency)
{
    juce::AudioBuffer<float> data(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            data.setSample(c, i, float(0.25 * std::sin(2.0 * M_PI * frequency * (1.0 + 0.5 * c) * i / rate)));
    return data;
}

/** The frequency of the sine in channel c of data over [from, from + count), from its rising zero crossings. */
inline double Frequency(const juce::AudioBuffer<float>& data, int channel, int from, int count, double rate)
{
    int crossings = 0;
    for (int i = from + 1; i < from + count; ++i)
        crossings += data.getSample(channel, i - 1) < 0.0f && data.getSample(channel, i) >= 0.0f;
    return crossings * rate / count;
}

/** The file format writes of data at rate (as many channels as data has), 16 bits. */
inline juce::MemoryBlock EncodeAt(juce::AudioFormat& format, const juce::AudioBuffer<float>& data, double rate)
{
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        new juce::MemoryOutputStream(bytes, false), rate, unsigned(data.getNumChannels()), 16, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples()))
        return {};
    writer.reset();
    return bytes;
}

/** a's bytes followed by b's. */
inline juce::MemoryBlock Joined(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    juce::MemoryBlock joined(a);
    joined.append(b.getData(), b.getSize());
    return joined;
}

/** bytes with inserted put in at `at`. */
inline juce::MemoryBlock WithInserted(const juce::MemoryBlock& bytes, size_t at, const juce::MemoryBlock& inserted)
{
    juce::MemoryBlock result(bytes.getData(), at);
    result.append(inserted.getData(), inserted.getSize());
    result.append(static_cast<const char*>(bytes.getData()) + at, bytes.getSize() - at);
    return result;
}

/** Where each MPEG-1 Layer III frame of an MP3 file made by our writer starts, walked from its first frame by
    the sizes their headers give (144 x bit rate / sample rate bytes, one more when padded). */
inline std::vector<size_t> Mp3FrameStarts(const juce::MemoryBlock& bytes)
{
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[] = {44100, 48000, 32000};
    const auto* d = static_cast<const std::uint8_t*>(bytes.getData());
    std::vector<size_t> starts;
    size_t at = 0;
    while (at + 4 <= bytes.getSize() && !(d[at] == 0xFF && (d[at + 1] & 0xFE) == 0xFA))
        ++at;
    while (at + 4 <= bytes.getSize() && d[at] == 0xFF && (d[at + 1] & 0xFE) == 0xFA && (d[at + 2] >> 4) < 15 &&
           ((d[at + 2] >> 2) & 3) < 3)
    {
        starts.push_back(at);
        at += size_t(144 * kbps[d[at + 2] >> 4] * 1000 / rates[(d[at + 2] >> 2) & 3] + ((d[at + 2] >> 1) & 1));
    }
    return starts;
}

/** The offset of the last Ogg page ("OggS" at a page start). */
inline size_t LastOggPage(const juce::MemoryBlock& bytes)
{
    const auto* d = static_cast<const char*>(bytes.getData());
    for (size_t at = bytes.getSize() - 4; at > 0; --at)
        if (std::memcmp(d + at, "OggS", 4) == 0)
            return at;
    return 0;
}

/** The byte count of the Ogg page at page (from its header and segment table). */
inline size_t OggPageSize(const std::uint8_t* page)
{
    size_t size = 27 + page[26];
    for (int s = 0; s < page[26]; ++s)
        size += page[27 + s];
    return size;
}

/** Sets the checksum of the Ogg page at page after an edit. */
inline void SetOggChecksum(std::uint8_t* page)
{
    const size_t size = OggPageSize(page);
    std::memset(page + 22, 0, 4);
    std::uint32_t crc = 0; // CRC-32, polynomial 0x04c11db7, not reflected
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= std::uint32_t(page[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int b = 0; b < 4; ++b)
        page[22 + b] = std::uint8_t(crc >> (8 * b));
}

/** Sets the granule position of the Ogg page at `at` (the samples it claims to end at) and its checksum. */
inline void SetOggGranule(juce::MemoryBlock& bytes, size_t at, std::uint64_t granule)
{
    auto* page = static_cast<std::uint8_t*>(bytes.getData()) + at;
    for (int b = 0; b < 8; ++b)
        page[6 + b] = std::uint8_t(granule >> (8 * b));
    SetOggChecksum(page);
}

/** The Ogg Vorbis file (one logical stream) with serial as its serial number on every page: joined files of
    chosen serial numbers make a chain that repeats them. */
inline juce::MemoryBlock WithOggSerial(juce::MemoryBlock bytes, std::uint32_t serial)
{
    auto* d = static_cast<std::uint8_t*>(bytes.getData());
    for (size_t at = 0; at + 27 <= bytes.getSize() && std::memcmp(d + at, "OggS", 4) == 0; at += OggPageSize(d + at))
    {
        for (int b = 0; b < 4; ++b)
            d[at + 14 + size_t(b)] = std::uint8_t(serial >> (8 * b));
        SetOggChecksum(d + at);
    }
    return bytes;
}

/** The Ogg Vorbis file with the sample rate of its identification header (on its first page: "\x01vorbis",
    the version, the channel count, then the rate) set to rate. */
inline juce::MemoryBlock WithOggRate(juce::MemoryBlock bytes, std::uint32_t rate)
{
    auto* d = static_cast<std::uint8_t*>(bytes.getData());
    const size_t packet = 27 + d[26];
    for (int b = 0; b < 4; ++b)
        d[packet + 12 + size_t(b)] = std::uint8_t(rate >> (8 * b));
    SetOggChecksum(d);
    return bytes;
}

/** The FLAC file with its stream info's 36-bit sample count (file bytes 21 to 25) set to samples. */
inline juce::MemoryBlock WithFlacClaim(juce::MemoryBlock bytes, std::uint64_t samples)
{
    auto* d = static_cast<std::uint8_t*>(bytes.getData());
    d[21] = std::uint8_t((d[21] & 0xF0) | ((samples >> 32) & 0x0F));
    for (int b = 0; b < 4; ++b)
        d[22 + b] = std::uint8_t(samples >> (8 * (3 - b)));
    return bytes;
}

/** The FLAC file with its stream info's 20-bit sample rate (bytes 18, 19 and the top of 20) set to rate. */
inline juce::MemoryBlock WithFlacRate(juce::MemoryBlock bytes, std::uint32_t rate)
{
    auto* d = static_cast<std::uint8_t*>(bytes.getData());
    d[18] = std::uint8_t(rate >> 12);
    d[19] = std::uint8_t(rate >> 4);
    d[20] = std::uint8_t((d[20] & 0x0F) | ((rate & 0x0F) << 4));
    return bytes;
}

/** Where the Xing/Info frame's fields start ("Xing" or "Info", then four bytes of flags and the frame count). */
inline size_t XingTag(const juce::MemoryBlock& bytes)
{
    const auto* d = static_cast<const char*>(bytes.getData());
    for (size_t at = 0; at + 12 < std::min<size_t>(bytes.getSize(), 4096); ++at)
        if (std::memcmp(d + at, "Xing", 4) == 0 || std::memcmp(d + at, "Info", 4) == 0)
            return at;
    return 0;
}

} // namespace nr::test
