#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nr
{

/** Every integer in a document is stored little-endian, whatever the host's byte order. */
template <typename T> void ToLittleEndian(T value, std::uint8_t* bytes)
{
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    const auto bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = std::uint8_t(bits >> (8 * i));
}

template <typename T> T FromLittleEndian(const std::uint8_t* bytes)
{
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits = U(bits | (U(bytes[i]) << (8 * i)));
    return static_cast<T>(bits);
}

} // namespace nr
