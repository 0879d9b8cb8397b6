#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace nr
{

/** The text as well-formed UTF-8, the only form the library, the documents and the log keep. A character
    whose two UTF-16 halves were encoded one by one (ED A0-AF .. ED B0-BF .., as text converted a UTF-16 unit
    at a time comes out) is joined into the one sequence that stands for it; a lone half becomes one U+FFFD, and
    so does every other byte that does not begin a well-formed sequence (a stray continuation byte, a lead byte
    of no sequence or one cut short, an overlong form, a value past U+10FFFF). Well-formed text comes back
    unchanged. */
inline std::string WellFormedUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto byteAt = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const auto continues = [&byteAt](std::size_t i) { return (byteAt(i) & 0xC0) == 0x80; };
    // The UTF-16 half encoded at i (ED followed by A0-BF and a continuation byte), or 0.
    const auto halfAt = [&](std::size_t i) -> unsigned
    {
        if (byteAt(i) != 0xED || byteAt(i + 1) < 0xA0 || byteAt(i + 1) > 0xBF || !continues(i + 2))
            return 0;
        return 0xD000u | (byteAt(i + 1) & 0x3Fu) << 6 | (byteAt(i + 2) & 0x3Fu);
    };
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned lead = byteAt(i);
        if (const unsigned high = halfAt(i); high != 0)
        {
            const unsigned low = halfAt(i + 3);
            if (high < 0xDC00 && low >= 0xDC00)
            {
                const unsigned c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
                out += static_cast<char>(0xF0 | c >> 18);
                out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
                i += 6;
            }
            else
            {
                out += "\xEF\xBF\xBD";
                i += 3;
            }
            continue;
        }
        // The range the second byte must lie in; the bytes after it are plain continuation bytes.
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // E0 80-9F would be overlong
            high = lead == 0xED ? 0x9F : 0xBF; // ED A0-BF are the UTF-16 halves
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;  // F0 80-8F would be overlong
            high = lead == 0xF4 ? 0x8F : 0xBF; // F4 90 and above lie past U+10FFFF
        }
        bool whole = length == 1 || (length > 1 && byteAt(i + 1) >= low && byteAt(i + 1) <= high);
        for (std::size_t k = 2; whole && k < length; ++k)
            whole = continues(i + k);
        if (whole && i + length <= text.size())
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
