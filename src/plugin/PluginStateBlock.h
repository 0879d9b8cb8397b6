#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace nr
{

/** What the plug-in keeps in the host's project: which idea is open and how the editor was laid out.

    The block is JUCE's binary XML form, little-endian: the magic 0x21324356 ("VC2!"), the length n of the XML
    text, the text itself (UTF-8, one line, no declaration) and a zero byte; n is the block's size minus 9. The
    text is one element "Idea" with "DocVersion", "Name", "Uuid", "FileName" and a child "ViewData" with "X",
    "Y", "Width", "Height" and "DisplayMode". */
struct PluginStateBlock
{
    static constexpr std::uint32_t kMagic = 0x21324356u;
    /** Blocks above this size are not ours: the text of one idea and its view data is a few hundred bytes. */
    static constexpr std::size_t kMaxBlockBytes = 1u << 20;

    std::string name;
    juce::Uuid uuid = juce::Uuid::null();
    std::string fileName;
    bool hasViewData = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int displayMode = 0;

    /** The block's bytes. */
    juce::MemoryBlock Write() const;

    /** Reads a block; false (and this left as it was) for one that is too short, too large, has the wrong magic
        or a zero length, or whose text does not parse. A text shorter than its length field says is read as far
        as it goes. */
    bool Read(const void* data, std::size_t size);

    /** The idea document the block names, inside ideasRoot: only a file name "<32 lower-case hex digits>.nr"
        whose base is the block's own uuid names one (ideasRoot/<uuid>/<uuid>.nr); anything else gives an empty
        File, so a project file can never point the plug-in at another path. */
    juce::File DocumentIn(const juce::File& ideasRoot) const;
};

} // namespace nr
