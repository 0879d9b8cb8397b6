#pragma once

#include "interfaces/IBasicStream.h"
#include "interfaces/ResultCodes.h"

#include <vector>

namespace nr
{

/** A byte stream over bytes in memory, with the file stream's rules: reading and writing share one position,
    a write past the end grows the bytes (a gap reads as zeros), and once a read or write fails (a short read
    at the end counts) every later operation gives 1. It carries no table of contents: objects are written and
    read back in the same order. A document written into it is a copy of the idea that another thread can load
    without touching the one it was taken from. */
class VLXMemoryStream : public IBasicStream
{
public:
    /** Empty, for writing. */
    VLXMemoryStream() = default;
    /** Over bytes, for reading them (or writing over them). */
    explicit VLXMemoryStream(std::vector<unsigned char> bytes) : content(std::move(bytes)) {}

    Result Read(void* destination, std::uint64_t count) override;
    Result Write(const void* source, std::uint64_t count) override;
    Result Seek(std::uint64_t offset) override;
    Result Tell(std::uint64_t* offset) override;
    Result GetLength(std::uint64_t* length) override;

    const std::vector<unsigned char>& GetBytes() const { return content; }
    /** Hands the bytes over; the stream is empty afterwards. */
    std::vector<unsigned char> TakeBytes();

private:
    Result Fail();

    std::vector<unsigned char> content;
    std::uint64_t position = 0;
    bool failed = false;
};

} // namespace nr
