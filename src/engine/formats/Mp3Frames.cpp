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
    // A VBRI frame (Fraunhofer's encoder): "VBRI" 32 bytes after the header, then version, delay and quality
    // (two bytes each), the stream's bytes and its frame count (four each, big-endian).
    constexpr size_t kVbri = 4 + 32;
    if (at + kVbri + 18 <= std::min(data.size(), at + static_cast<size_t>(f.bytes)) &&
        std::memcmp(&data[at + kVbri], "VBRI", 4) == 0)
    {
        info.vbriFrame = true;
        info.frames = BigEndian(&data[at + kVbri + 14]);
        return;
    }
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

namespace
{

/** The frame kind a walk keeps to: frames of another version, layer, rate or channel count are no part of it
    (JUCE's decoder passes over them too). */
bool SameKind(const Frame& a, const Frame& b)
{
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate && a.mono == b.mono;
}

/** The file's bytes, read through a buffer: headers are looked at byte by byte where the frames break. */
class Bytes
{
public:
    Bytes(juce::InputStream& in, std::int64_t totalIn) : buffered(in, 64 * 1024), total(totalIn) {}

    /** The count bytes at at, when the stream holds them. */
    bool Read(std::int64_t at, std::uint8_t* out, int count)
    {
        return at >= 0 && at + count <= total && buffered.setPosition(at) && buffered.read(out, count) == count;
    }

    /** The frame whose header is at at, when it is one of kind. */
    bool FrameAt(std::int64_t at, const Frame& kind, Frame& f)
    {
        std::uint8_t h[4];
        return Read(at, h, 4) && ParseHeader(h, f) && SameKind(f, kind);
    }

private:
    juce::BufferedInputStream buffered;
    const std::int64_t total;
};

/** Where the audio frames end: before an ID3v1 tag and an APEv2 tag at the end of the file. */
std::int64_t AudioEnd(Bytes& bytes, std::int64_t total)
{
    std::int64_t end = total;
    std::uint8_t tag[32];
    if (end >= 128 && bytes.Read(end - 128, tag, 3) && std::memcmp(tag, "TAG", 3) == 0)
        end -= 128;
    // An APEv2 footer: "APETAGEX", version, then the tag's size (with the footer, without a header) and a flag
    // whose top bit says a header of 32 bytes comes first.
    if (end >= 32 && bytes.Read(end - 32, tag, 32) && std::memcmp(tag, "APETAGEX", 8) == 0)
    {
        const std::int64_t size = std::int64_t(tag[12]) | (std::int64_t(tag[13]) << 8) | (std::int64_t(tag[14]) << 16) |
                                  (std::int64_t(tag[15]) << 24);
        const std::int64_t whole = size + ((tag[23] & 0x80) != 0 ? 32 : 0);
        if (whole >= 32 && whole <= end)
            end -= whole;
    }
    return end;
}

/** The size of an ID3v2 tag at at (a file made by joining tagged files holds some between frames); 0: none. */
std::int64_t Id3TagAt(Bytes& bytes, std::int64_t at)
{
    std::uint8_t h[10];
    if (!bytes.Read(at, h, 10) || std::memcmp(h, "ID3", 3) != 0 || (h[6] | h[7] | h[8] | h[9]) >= 0x80)
        return 0;
    return 10 + ((std::int64_t(h[6]) << 21) | (std::int64_t(h[7]) << 14) | (std::int64_t(h[8]) << 7) | h[9]) +
           ((h[5] & 0x10) != 0 ? 10 : 0);
}

/** The first frame of kind at or after from that is followed by further frames of kind back to back (or by the
    end of the audio), as the first frame of a file is found; -1 when none is. */
std::int64_t Resync(Bytes& bytes, std::int64_t from, std::int64_t end, const Frame& kind)
{
    for (std::int64_t at = from; at + 4 <= end; ++at)
    {
        Frame f;
        if (!bytes.FrameAt(at, kind, f))
            continue;
        std::int64_t p = at + f.bytes;
        int chained = 1;
        while (chained < kChainFrames && p + 4 <= end && bytes.FrameAt(p, kind, f))
        {
            p += f.bytes;
            ++chained;
        }
        if (chained == kChainFrames || p >= end)
            return at;
    }
    return -1;
}

/** The Layer III frames at the start of a run after lost bytes whose data begins in frames before the run (the
    bit reservoir): their side information is cleared, so that they decode as silence rather than as the bytes
    of other frames, while their own data stays for the frames after them. */
void SilenceFramesReachingBack(Bytes& bytes, std::int64_t at, std::int64_t end, const Frame& kind,
                               std::vector<Mp3Frames::Patch>& patches)
{
    if (kind.layer != 3)
        return;
    const int sideBytes = kind.version == 1 ? (kind.mono ? 17 : 32) : (kind.mono ? 9 : 17);
    const int reservoirLimit = kind.version == 1 ? 511 : 255;
    int available = 0; // bytes of frame data since the run began
    for (Frame f; available < reservoirLimit && at + 4 <= end && bytes.FrameAt(at, kind, f); at += f.bytes)
    {
        std::uint8_t h[6];
        if (!bytes.Read(at, h, 6))
            return;
        const int crc = (h[1] & 1) == 0 ? 2 : 0;
        std::uint8_t side[2];
        if (!bytes.Read(at + 4 + crc, side, 2))
            return;
        const int dataBegin = kind.version == 1 ? (side[0] << 1) | (side[1] >> 7) : side[0];
        if (dataBegin > available)
            patches.push_back({at + 4 + crc, sideBytes});
        available += std::max(0, f.bytes - 4 - crc - sideBytes);
    }
}

} // namespace

Mp3Frames WalkMp3Frames(juce::InputStream& in, const Mp3Info& info)
{
    Mp3Frames walk;
    const auto total = in.getTotalLength();
    if (!info.audio || info.firstFrame < 0 || total <= info.firstFrame)
        return walk;
    Bytes bytes(in, total);
    Frame kind;
    std::uint8_t h[4];
    if (!bytes.Read(info.firstFrame, h, 4) || !ParseHeader(h, kind))
        return walk;
    const std::int64_t end = AudioEnd(bytes, total);
    std::int64_t at = info.vbriFrame ? info.firstFrame + kind.bytes : info.firstFrame;
    std::int64_t frames = 0;
    bool inRun = false;
    while (at + 4 <= end)
    {
        Frame f;
        if (bytes.FrameAt(at, kind, f))
        {
            if (at + f.bytes > end)
            {
                walk.cutOff = true; // a frame cut off at the end holds no whole audio
                break;
            }
            if (!inRun)
            {
                if (!walk.runs.empty())
                    SilenceFramesReachingBack(bytes, at, end, kind, walk.patches);
                walk.runs.push_back({at, 0});
                inRun = true;
            }
            walk.runs.back().bytes += f.bytes;
            ++frames;
            at += f.bytes;
            continue;
        }
        inRun = false;
        if (const auto tag = Id3TagAt(bytes, at); tag > 0 && at + tag <= end)
        {
            at += tag;
            continue;
        }
        // Bytes that are no frame: decoding goes on at the next frame that others follow, as decoders resync.
        const auto next = Resync(bytes, at + 1, end, kind);
        const std::int64_t resumed = next < 0 ? end : next;
        walk.skippedBytes += resumed - at;
        at = resumed;
    }
    if (!walk.cutOff && at < end)
        walk.skippedBytes += end - at;
    walk.frames = info.infoFrame ? std::max<std::int64_t>(0, frames - 1) : frames;
    return walk;
}

} // namespace nr
