#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace nr
{

/** The text with every byte that does not begin a whole UTF-8 sequence (a stray continuation byte, a
    lead byte of no sequence or one cut short) replaced by U+FFFD; well-formed text comes back unchanged. */
inline std::string WellFormedUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto byteAt = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned char lead = byteAt(i);
        const std::size_t length = lead < 0x80                    ? 1
                                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (byteAt(i + k) & 0xC0) == 0x80;
        if (whole)
        {
            out.append(text, i, length);
            i += length;
        }
        else
        {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

/** UTF-8 text of ours (it may come from a document, a file name or the web service, so it may hold any
    bytes) as a JUCE string. JUCE's conversion of a zero-terminated text sizes its copy by the decoded
    characters but copies the raw bytes, which overruns the copy for malformed input; with the length
    given it decodes and copies alike. Use this instead of juce::String::fromUTF8(text.c_str()). */
inline juce::String ToJuceString(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

/** A path of ours as a JUCE file (through ToJuceString). */
inline juce::File ToJuceFile(const std::string& path)
{
    return juce::File(ToJuceString(path));
}

} // namespace nr
