#include "engine/formats/OggLengthCheck.h"

#include "engine/formats/VorbisStreamCallbacks.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace nr
{

namespace
{

/** The page checksum of Ogg: CRC-32 with polynomial 0x04c11db7, no reflection, starting from 0. */
std::uint32_t PageChecksum(const std::uint8_t* bytes, size_t count)
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

/** The byte count of the page starting at data[at] when it is a whole page with the right checksum, else 0. */
size_t WholePage(const std::vector<std::uint8_t>& data, size_t at)
{
    return at < data.size() ? WholeOggPage(&data[at], data.size() - at) : 0;
}

/** The file's last whole pages (their checksums right) within its last 128 kB, two pages of the largest size:
    whether the last one ends its stream, and where the last one giving a position lies. */
void ReadLastPages(juce::InputStream& in, OggLength& result)
{
    constexpr juce::int64 kTail = 128 * 1024;
    const auto total = in.getTotalLength();
    const auto start = std::max<juce::int64>(0, total - kTail);
    if (total <= 0 || !in.setPosition(start))
        return;
    std::vector<std::uint8_t> tail(static_cast<size_t>(total - start));
    if (in.read(tail.data(), static_cast<int>(tail.size())) != static_cast<int>(tail.size()))
        return;
    bool last = true;
    for (size_t at = tail.size() >= 27 ? tail.size() - 27 : 0;; --at)
    {
        if (tail[at] == 'O' && WholePage(tail, at) > 0)
        {
            if (last)
                result.ended = (tail[at + 5] & 0x04) != 0;
            last = false;
            // A position of -1 (all bits set): no packet ends on this page.
            if (std::any_of(&tail[at + 6], &tail[at + 14], [](std::uint8_t b) { return b != 0xFF; }))
            {
                result.lastPage = start + static_cast<std::int64_t>(at);
                return;
            }
        }
        if (at == 0)
            return;
    }
}

/** True when a seek to sample succeeds and decoding from there gives at least one sample. */
bool Decodes(OggVorbis_File& file, std::int64_t sample)
{
    if (ov_pcm_seek(&file, sample) != 0)
        return false;
    float** pcm = nullptr;
    int section = 0;
    return ov_read_float(&file, &pcm, 1, &section) > 0;
}

} // namespace

std::size_t WholeOggPage(const std::uint8_t* data, std::size_t available)
{
    constexpr size_t kHeader = 27;
    if (available < kHeader || std::memcmp(data, "OggS", 4) != 0 || data[4] != 0)
        return 0;
    const size_t segments = data[26];
    if (kHeader + segments > available)
        return 0;
    size_t size = kHeader + segments;
    for (size_t s = 0; s < segments; ++s)
        size += data[kHeader + s];
    if (size > available)
        return 0;
    std::vector<std::uint8_t> page(data, data + size);
    const std::uint32_t stored = std::uint32_t(page[22]) | (std::uint32_t(page[23]) << 8) |
                                 (std::uint32_t(page[24]) << 16) | (std::uint32_t(page[25]) << 24);
    std::memset(&page[22], 0, 4);
    return PageChecksum(page.data(), page.size()) == stored ? size : 0;
}

OggLength CheckOggLength(juce::InputStream& in)
{
    OggLength result;
    if (!in.setPosition(0))
        return result;
    OggVorbis_File file;
    if (ov_open_callbacks(&in, &file, nullptr, 0, VorbisStreamCallbacks()) != 0)
        return result;
    result.claimed = ov_pcm_total(&file, -1);
    result.read = result.claimed >= 0;
    result.single = ov_streams(&file) == 1;
    if (const vorbis_info* info = ov_info(&file, 0))
    {
        result.rate = double(info->rate);
        result.channels = info->channels;
    }
    if (result.claimed > 0)
    {
        if (Decodes(file, result.claimed - 1))
        {
            // Nothing follows the last claimed sample in a file whose claim is true; what does is counted.
            result.decodable = result.claimed;
            for (int holes = 0;;)
            {
                float** pcm = nullptr;
                int section = 0;
                const long got = ov_read_float(&file, &pcm, 4096, &section);
                if (got == OV_HOLE && ++holes < 16)
                    continue; // a page missing: decoding goes on after it
                if (got <= 0)
                    break;
                result.decodable += got;
            }
        }
        else if (Decodes(file, 0))
        {
            // The samples that decode come first: lo always decodes, hi never does.
            std::int64_t lo = 0, hi = result.claimed - 1;
            while (hi - lo > 1)
            {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (Decodes(file, mid) ? lo : hi) = mid;
            }
            result.decodable = lo + 1;
        }
    }
    ov_clear(&file);
    result.claimed = std::max<std::int64_t>(result.claimed, 0);
    if (result.read)
        ReadLastPages(in, result);
    return result;
}

} // namespace nr
