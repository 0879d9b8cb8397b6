#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace nr
{

/** UTF-8 text of ours (it may come from a document, a file name or the web service, so it may hold any
    bytes) as a JUCE string. JUCE's conversion of a zero-terminated text sizes its copy by the decoded
    characters but copies the raw bytes, which overruns the copy for malformed input; with the length
    given it decodes and copies alike. Use this instead of juce::String::fromUTF8(text.c_str()). */
inline juce::String ToJuceString(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

/** A path of ours as a JUCE file (through ToJuceString). */
inline juce::File ToJuceFile(const std::string& path)
{
    return juce::File(ToJuceString(path));
}

} // namespace nr
