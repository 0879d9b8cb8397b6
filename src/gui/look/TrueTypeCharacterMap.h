#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace nr
{

/** Which characters a TrueType or OpenType font file has glyphs for, read from its "cmap" table (the
    Unicode sub-tables of format 4 and 12). A character the table maps to glyph 0 (the empty box) counts as
    missing. Every offset is checked against the data's size: a damaged file gives an empty map. */
class TrueTypeCharacterMap
{
public:
    TrueTypeCharacterMap() = default;
    TrueTypeCharacterMap(const void* fontFileData, size_t sizeInBytes);

    /** True when the font has a glyph of its own for the character. */
    bool Contains(juce::juce_wchar character) const;
    /** True when a Unicode table was found and read. */
    bool IsValid() const { return !ranges.empty(); }

private:
    void AddRange(juce::juce_wchar first, juce::juce_wchar last);
    void SortAndMerge();

    /** Covered characters as sorted, disjoint, inclusive ranges. */
    std::vector<std::pair<juce::juce_wchar, juce::juce_wchar>> ranges;
};

} // namespace nr
