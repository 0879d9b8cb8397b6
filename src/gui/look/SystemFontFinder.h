#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace nr
{

/** Asks the system's font configuration (fontconfig) which installed font draws a character, for the
    characters none of our own faces has (an emoji, a script we ship no face for). */
class SystemFontFinder
{
public:
    /** The file of the installed font fontconfig prefers for the character among those that have an outline
        glyph for it (JUCE draws glyph outlines; the colour bitmaps of an emoji font would come out empty);
        empty when there is none. Safe from any thread. */
    static std::string FileFor(juce::juce_wchar character);
};

} // namespace nr
