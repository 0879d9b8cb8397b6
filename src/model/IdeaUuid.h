#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace nr
{

/** A random version 4 UUID (RFC 4122): byte 6 is 0x4?, byte 8 is 0x8? to 0xB?. Drawn from the system's
    random device. */
juce::Uuid MakeVersion4Uuid();

/** 32 lower-case hexadecimal digits, no dashes. */
std::string UuidToHex(const juce::Uuid& uuid);

/** Reads hexadecimal digits two a byte, in order, passing over every other character (dashes, braces);
    a text with fewer than 32 digits gives its bytes followed by zero bytes, a lone last digit is dropped
    and digits beyond the 32nd are ignored. */
juce::Uuid UuidFromHex(const std::string& text);

} // namespace nr
