#pragma once

#include "interfaces/NRTypes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace nr::json
{

/** Bounds on what one text may cost to read. A text past either bound is refused before it can exhaust
    memory or the stack of the code that walks the result. */
struct Limits
{
    std::size_t maxBytes = 16u * 1024u * 1024u; // length of the UTF-8 text
    int maxDepth = 64;                          // arrays and objects nested in one another; the root is 1
};

/** The one reader for JSON that comes from outside (files, caches, the web service). Strict RFC 8259:
    one value and nothing but white space after it, double-quoted UTF-8 strings (ill-formed UTF-8 and lone
    surrogates are refused), no comments, trailing commas, NaN or Infinity. Where JSON allows more than a
    juce::var can hold, the text is refused rather than changed silently: a key that appears twice in one
    object, an empty key, a string holding U+0000, a number beyond a double's range. A leading UTF-8 byte
    order mark is skipped.

    Numbers become int when they fit, else int64, else double (integers beyond 64 bits lose precision, as
    any double would). Objects become DynamicObjects, arrays juce::Array<var>. The walk is iterative, so a
    deep text cannot overflow the stack; no exception leaves it.

    Returns kResult_Success with the value in out; kResult_OutOfRange when a limit was exceeded and
    kResult_Error when the text is not JSON, both with out void and a one-line reason in error (the byte
    offset where reading stopped, for a text that is not JSON). */
[[nodiscard]] Result Parse(const char* data, std::size_t size, juce::var& out, juce::String& error,
                           const Limits& limits = {});
[[nodiscard]] Result Parse(const std::string& text, juce::var& out, juce::String& error, const Limits& limits = {});
[[nodiscard]] Result Parse(const juce::String& text, juce::var& out, juce::String& error, const Limits& limits = {});
[[nodiscard]] Result Parse(const juce::MemoryBlock& bytes, juce::var& out, juce::String& error,
                           const Limits& limits = {});

/** For JSON this program wrote itself (an idea's metadata, made with juce::JSON::toString): the value, or a
    void var when the text is not JSON. JUCE's own reader turns a character beyond U+FFFF, which its writer
    escapes as two UTF-16 halves, into the two halves apart, whose UTF-8 no other reader accepts; this one
    joins them. */
juce::var ParseOrVoid(const std::string& text);

} // namespace nr::json
