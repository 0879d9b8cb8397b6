#include "engine/formats/Mp3Frames.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nr
{

namespace
{

constexpr int kSearchBytes = 64 * 1024;
constexpr int kChainFrames = 3;

struct Frame
{
    int version = 0; // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int layer = 0;
    int sampleRate = 0;
    int bytes = 0;
    int samples = 0;
    bool mono = false;
};

bool ParseHeader(const std::uint8_t* h, Frame& f)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (h[1] >> 3) & 3;
    const int layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = (h[2] >> 4) & 15;
    const int rateIndex = (h[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    f.version = versionBits == 3 ? 1 : (versionBits == 2 ? 2 : 25);
    f.layer = 4 - layerBits;
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    f.sampleRate = rates[f.version == 1 ? 0 : (f.version == 2 ? 1 : 2)][rateIndex];
    static const int kbps[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                       {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    const int bitrate = kbps[f.version == 1 ? 0 : 1][f.layer - 1][bitrateIndex] * 1000;
    const int padding = (h[2] >> 1) & 1;
    if (f.layer == 1)
    {
        f.samples = 384;
        f.bytes = (12 * bitrate / f.sampleRate + padding) * 4;
    }
    else
    {
        f.samples = (f.layer == 3 && f.version != 1) ? 576 : 1152;
        f.bytes = (f.samples / 8) * bitrate / f.sampleRate + padding;
    }
    f.mono = ((h[3] >> 6) & 3) == 3;
    return f.bytes >= 4;
}

std::uint32_t BigEndian(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void ReadTag(const std::vector<std::uint8_t>& data, size_t at, const Frame& f, Mp3Info& info)
{
    const size_t sideInfo = f.version == 1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    size_t p = at + 4 + sideInfo;
    const size_t end = at + static_cast<size_t>(f.bytes);
    if (end > data.size() || p + 8 > end)
        return;
    if (std::memcmp(&data[p], "Xing", 4) != 0 && std::memcmp(&data[p], "Info", 4) != 0)
        return;
    info.infoFrame = true;
    const auto flags = BigEndian(&data[p + 4]);
    p += 8;
    std::int64_t frames = -1;
    if ((flags & 1) != 0)
    {
        if (p + 4 > end)
            return;
        frames = BigEndian(&data[p]);
        p += 4;
    }
    p += (flags & 2) != 0 ? 4 : 0;
    p += (flags & 4) != 0 ? 100 : 0;
    p += (flags & 8) != 0 ? 4 : 0;
    info.frames = frames;
    // The LAME tag: a nine-character encoder name, then delay and padding as two 12-bit fields at +21.
    if (p + 24 > end || !(std::memcmp(&data[p], "LAME", 4) == 0 || std::memcmp(&data[p], "Lavf", 4) == 0 ||
                          std::memcmp(&data[p], "Lavc", 4) == 0))
        return;
    const std::uint8_t* d = &data[p + 21];
    info.hasTag = true;
    info.encoderDelay = (d[0] << 4) | (d[1] >> 4);
    info.encoderPadding = ((d[1] & 0x0F) << 8) | d[2];
}

} // namespace

Mp3Info InspectMp3(juce::InputStream& in)
{
    Mp3Info info;
    const auto total = in.getTotalLength();
    if (total <= 4 || !in.setPosition(0))
        return info;

    // An ID3v2 tag first: 10 bytes of header, its size in four 7-bit bytes, 10 more with a footer.
    std::int64_t start = 0;
    std::uint8_t id3[10];
    if (in.read(id3, 10) == 10 && std::memcmp(id3, "ID3", 3) == 0 && (id3[6] | id3[7] | id3[8] | id3[9]) < 0x80)
    {
        const std::int64_t size = (std::int64_t(id3[6]) << 21) | (std::int64_t(id3[7]) << 14) |
                                  (std::int64_t(id3[8]) << 7) | std::int64_t(id3[9]);
        start = 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
    }
    if (start >= total || !in.setPosition(start))
        return info;
    const auto wanted = static_cast<size_t>(std::min<std::int64_t>(total - start, kSearchBytes + 8 * 4096));
    std::vector<std::uint8_t> data(wanted);
    const int got = in.read(data.data(), static_cast<int>(wanted));
    if (got <= 4)
        return info;
    data.resize(static_cast<size_t>(got));
    const bool wholeFile = start + got >= total;

    const size_t searchEnd = std::min<size_t>(data.size() - 4, kSearchBytes);
    for (size_t at = 0; at < searchEnd; ++at)
    {
        Frame first;
        if (!ParseHeader(&data[at], first))
            continue;
        size_t p = at;
        int chained = 0;
        bool ok = true;
        while (chained < kChainFrames)
        {
            Frame f;
            if (p + 4 > data.size())
            {
                ok = wholeFile && p == data.size() && chained > 0; // the frames end with the file
                break;
            }
            if (!ParseHeader(&data[p], f) || f.version != first.version || f.layer != first.layer ||
                f.sampleRate != first.sampleRate)
            {
                ok = false;
                break;
            }
            p += static_cast<size_t>(f.bytes);
            ++chained;
        }
        if (!ok)
            continue;
        info.audio = true;
        info.sampleRate = first.sampleRate;
        info.samplesPerFrame = first.samples;
        info.firstFrame = start + static_cast<std::int64_t>(at);
        ReadTag(data, at, first, info);
        return info;
    }
    return info;
}

std::int64_t CountMp3Frames(juce::InputStream& in, const Mp3Info& info)
{
    const auto total = in.getTotalLength();
    if (!info.audio || info.firstFrame < 0 || !in.setPosition(info.firstFrame))
        return 0;
    juce::BufferedInputStream buffered(in, 64 * 1024);
    Frame first;
    std::uint8_t header[4];
    std::int64_t at = info.firstFrame;
    std::int64_t frames = 0;
    while (at + 4 <= total && buffered.read(header, 4) == 4)
    {
        Frame f;
        if (!ParseHeader(header, f) ||
            (frames > 0 && (f.version != first.version || f.layer != first.layer || f.sampleRate != first.sampleRate)))
            break;
        if (frames == 0)
            first = f;
        if (at + f.bytes > total)
            break; // a frame cut off at the end holds no whole audio
        ++frames;
        at += f.bytes;
        if (!buffered.setPosition(at))
            break;
    }
    return info.infoFrame ? std::max<std::int64_t>(0, frames - 1) : frames;
}

} // namespace nr
