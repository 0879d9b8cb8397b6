/*
 * Reads a font file's character table into a list of character ranges, so that asking whether the
 * font has a character is a binary search. The constructor finds the table, picks one Unicode
 * sub-table and feeds its characters to AddRange(); SortAndMerge() then puts the list into the
 * order Contains() relies on. All reads go through a bounds-checked reader, and a failed one ends
 * the parsing: before any characters are read the map stays empty, later it keeps what it has. The
 * font data is used only during construction.
 */
#include "gui/look/TrueTypeCharacterMap.h"

#include <algorithm>
#include <cstdint>

namespace nr
{

namespace
{

/** Big-endian reads that answer false instead of reading past the end. */
class FontBytes
{
public:
    FontBytes(const void* data, size_t size) : bytes(static_cast<const std::uint8_t*>(data)), size(size) {}

    bool U16(size_t at, std::uint32_t& value) const
    {
        // Testing at > size first keeps the unsigned subtraction from wrapping, and subtracting
        // avoids an overflow that at + 2 could have. On failure the value is left as it was.
        if (bytes == nullptr || at > size || size - at < 2)
            return false;
        value = (std::uint32_t(bytes[at]) << 8) | bytes[at + 1];
        return true;
    }

    bool U32(size_t at, std::uint32_t& value) const
    {
        if (bytes == nullptr || at > size || size - at < 4)
            return false;
        value = (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
                (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
        return true;
    }

private:
    const std::uint8_t* bytes;
    size_t size;
};

constexpr std::uint32_t kCmapTag = 0x636d6170u; // "cmap"
constexpr std::uint32_t kLastCharacter = 0x10ffffu;

/** The offset of the "cmap" table, or 0 when there is none. */
size_t FindCmap(const FontBytes& font)
{
    std::uint32_t tables = 0;
    if (!font.U16(4, tables))
        return 0;
    for (std::uint32_t i = 0; i < tables; ++i)
    {
        // The table records follow a 12-byte header, 16 bytes each, with the tag first and the
        // offset 8 bytes in: record 2 starts at 44 and its offset is at 52.
        const size_t record = 12 + 16 * size_t(i);
        std::uint32_t tag = 0, offset = 0;
        if (!font.U32(record, tag) || !font.U32(record + 8, offset))
            return 0;
        if (tag == kCmapTag)
            return offset;
    }
    return 0;
}

} // namespace

TrueTypeCharacterMap::TrueTypeCharacterMap(const void* fontFileData, size_t sizeInBytes)
{
    const FontBytes font(fontFileData, sizeInBytes);
    const size_t cmap = FindCmap(font);
    std::uint32_t count = 0;
    if (cmap == 0 || !font.U16(cmap + 2, count))
        return;

    // The Unicode sub-table: the full-range one (format 12) when there is one, else the basic plane's (format 4).
    size_t best = 0;
    std::uint32_t bestFormat = 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const size_t record = cmap + 4 + 8 * size_t(i);
        std::uint32_t platform = 0, encoding = 0, offset = 0, format = 0;
        if (!font.U16(record, platform) || !font.U16(record + 2, encoding) || !font.U32(record + 4, offset) ||
            !font.U16(cmap + offset, format))
            return;
        // Platform 0 is Unicode; platform 3 is Windows, where encoding 1 covers the basic plane
        // and 10 the full range.
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        // Format 12 replaces whatever was found before, while format 4 is taken only as long as no
        // format 12 has been seen, so the order of the records does not matter between the two.
        if (unicode && (format == 12 || (format == 4 && bestFormat != 12)))
        {
            best = cmap + offset;
            bestFormat = format;
        }
    }

    if (bestFormat == 12)
    {
        std::uint32_t groups = 0;
        if (!font.U32(best + 12, groups))
            return;
        for (std::uint32_t i = 0; i < groups; ++i)
        {
            const size_t group = best + 16 + 12 * size_t(i);
            std::uint32_t first = 0, last = 0, glyph = 0;
            // The group count comes from the file and may be far too large; the first read past
            // the end stops the loop.
            if (!font.U32(group, first) || !font.U32(group + 4, last) || !font.U32(group + 8, glyph))
                break;
            if (first > last || first > kLastCharacter)
                continue;
            // A group starting at glyph 0 maps its first character to the empty box.
            if (glyph == 0)
                ++first;
            if (first <= last)
                AddRange(juce::juce_wchar(first), juce::juce_wchar(std::min(last, kLastCharacter)));
        }
    }
    else if (bestFormat == 4)
    {
        std::uint32_t segmentsTimesTwo = 0;
        if (!font.U16(best + 6, segmentsTimesTwo))
            return;
        const size_t segments = segmentsTimesTwo / 2;
        const size_t ends = best + 14;
        // The end codes are followed by two bytes of padding, hence the + 2. With 3 segments the
        // arrays start 14, 22, 28 and 34 bytes into the sub-table.
        const size_t starts = ends + 2 * segments + 2;
        const size_t deltas = starts + 2 * segments;
        const size_t rangeOffsets = deltas + 2 * segments;
        for (size_t i = 0; i < segments; ++i)
        {
            std::uint32_t first = 0, last = 0, delta = 0, rangeOffset = 0;
            if (!font.U16(ends + 2 * i, last) || !font.U16(starts + 2 * i, first) || !font.U16(deltas + 2 * i, delta) ||
                !font.U16(rangeOffsets + 2 * i, rangeOffset))
                break;
            // The 32-bit counter cannot wrap when last is 0xffff, and that value is left out
            // because it only marks the closing segment.
            for (std::uint32_t c = first; c <= last && c != 0xffffu; ++c)
            {
                std::uint32_t glyph = 0;
                // The sum is taken modulo 65536, so a large delta acts as a negative one: 0x41 +
                // 0xffe4 gives glyph 0x25. Otherwise the range offset counts from its own position
                // in the file to the glyph entry; a failed read leaves glyph 0, the missing
                // character.
                if (rangeOffset == 0)
                    glyph = (c + delta) & 0xffffu;
                else if (font.U16(rangeOffsets + 2 * i + rangeOffset + 2 * size_t(c - first), glyph) && glyph != 0)
                    glyph = (glyph + delta) & 0xffffu;
                if (glyph != 0)
                    AddRange(juce::juce_wchar(c), juce::juce_wchar(c));
            }
        }
    }
    // A damaged table may list its groups out of order or overlapping.
    SortAndMerge();
}

void TrueTypeCharacterMap::AddRange(juce::juce_wchar first, juce::juce_wchar last)
{
    // The tables list their characters in ascending order: a range that continues the last one extends it.
    if (!ranges.empty() && first >= ranges.back().first && first <= ranges.back().second + 1)
        ranges.back().second = std::max(ranges.back().second, last);
    else
        ranges.emplace_back(first, last);
}

void TrueTypeCharacterMap::SortAndMerge()
{
    // Afterwards the ranges are ascending and at least one character apart: 5 to 9 and 10 to 12
    // become 5 to 12. The maximum keeps a range that lies inside an earlier one from shortening
    // it.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<juce::juce_wchar, juce::juce_wchar>> merged;
    for (const auto& range : ranges)
    {
        if (!merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    ranges = std::move(merged);
}

bool TrueTypeCharacterMap::Contains(juce::juce_wchar character) const
{
    // Finds the first range starting after the character; only the one before it can hold it. With
    // 32 to 126 and 160 to 255, 140 steps back to the first range and fails against 126. An empty
    // map answers false.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), character,
                                  [](juce::juce_wchar c, const auto& range) { return c < range.first; });
    if (after == ranges.begin())
        return false;
    --after;
    return character <= after->second;
}

} // namespace nr
