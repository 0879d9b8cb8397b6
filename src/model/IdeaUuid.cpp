#include "model/IdeaUuid.h"

#include <array>
#include <cstdint>
#include <random>

namespace nr
{

juce::Uuid MakeVersion4Uuid()
{
    // One device per call: a thread_local one would put its several kilobytes of state into every thread's
    // static TLS, which a plug-in loaded into a host does not have room for. Making an idea is rare.
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4)
    {
        const auto word = static_cast<std::uint32_t>(device());
        for (size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return juce::Uuid(bytes.data());
}

std::string UuidToHex(const juce::Uuid& uuid)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    const auto* bytes = uuid.getRawData();
    for (size_t i = 0; i < 16; ++i)
    {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

juce::Uuid UuidFromHex(const std::string& text)
{
    std::array<std::uint8_t, 16> bytes{};
    size_t digitCount = 0;
    for (const char c : text)
    {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0)
            continue;
        if (digitCount == 32)
            break;
        auto& byte = bytes[digitCount / 2];
        byte = static_cast<std::uint8_t>(digitCount % 2 == 0 ? value << 4 : byte | value);
        ++digitCount;
    }
    if (digitCount % 2 != 0)
        bytes[digitCount / 2] = 0; // a lone last digit makes no byte
    return juce::Uuid(bytes.data());
}

} // namespace nr
