#pragma once

#include "interfaces/NRTypes.h"

#include <cstdint>

namespace nr
{

/** A seekable byte stream that every chunk is read and written through. Every operation returns a
    result code, kResult_Success for success. Positions and counts are bytes from the start of the stream. */
class IBasicStream
{
public:
    virtual ~IBasicStream() = default;

    /** Reads exactly count bytes into destination. */
    [[nodiscard]] virtual Result Read(void* destination, std::uint64_t count) = 0;
    /** Writes count bytes from source. */
    [[nodiscard]] virtual Result Write(const void* source, std::uint64_t count) = 0;
    /** Moves to an absolute offset from the start. */
    [[nodiscard]] virtual Result Seek(std::uint64_t offset) = 0;
    [[nodiscard]] virtual Result Tell(std::uint64_t* offset) = 0;
    [[nodiscard]] virtual Result GetLength(std::uint64_t* length) = 0;
};

} // namespace nr
