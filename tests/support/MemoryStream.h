/*
 * Gives tests a stream held in a byte vector, plus helpers that build and pick apart little-endian
 * test data. Reads and writes share one position, which each moves on by the count on success. The
 * vector is public, so a test can fill it beforehand or check it after writing.
 */
#pragma once

#include "interfaces/IBasicStream.h"
#include "interfaces/ResultCodes.h"

#include <cstring>
#include <string>
#include <vector>

namespace nr::test
{

/** A growable in-memory byte stream: reading past the end fails with 1, writing past the end grows it. */
class MemoryStream : public IBasicStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> content) : bytes(std::move(content)) {}

    Result Read(void* destination, std::uint64_t count) override
    {
        // Testing count first keeps the subtraction from wrapping below zero. With 10 bytes,
        // position 8 and count 4, 8 > 6 fails; nothing is copied and the position stays.
        if (count > bytes.size() || position > bytes.size() - count)
            return kResult_Error;
        std::memcpy(destination, bytes.data() + position, size_t(count));
        position += count;
        return kResult_Success;
    }
    Result Write(const void* source, std::uint64_t count) override
    {
        if (position + count > bytes.size())
            bytes.resize(size_t(position + count));
        std::memcpy(bytes.data() + position, source, size_t(count));
        position += count;
        return kResult_Success;
    }
    Result Seek(std::uint64_t offset) override
    {
        // Offsets past the end are accepted; the next Read or Write deals with them.
        position = offset;
        return kResult_Success;
    }
    Result Tell(std::uint64_t* offset) override
    {
        *offset = position;
        return kResult_Success;
    }
    Result GetLength(std::uint64_t* length) override
    {
        *length = bytes.size();
        return kResult_Success;
    }

    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
};

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(std::uint8_t(v));
    return out;
}

inline void AppendU64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

inline void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

inline void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

/** A chunk header: u64 size, u32 chunk ID, u16 version. */
inline void AppendHeader(std::vector<std::uint8_t>& out, std::uint64_t size, std::uint32_t id, std::uint16_t version)
{
    // This order puts the size at offset 0, the ID at 8 and the version at 12, 14 bytes in all.
    AppendU64(out, size);
    AppendU32(out, id);
    AppendU16(out, version);
}

inline std::uint64_t ReadU64At(const std::vector<std::uint8_t>& in, size_t at)
{
    std::uint64_t v = 0;
    // Widened before shifting, since shifts reach 56 bits; at() throws when fewer than 8 bytes
    // remain.
    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t(in.at(at + size_t(i))) << (8 * i);
    return v;
}

inline std::uint32_t ReadU32At(const std::vector<std::uint8_t>& in, size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(in.at(at + size_t(i))) << (8 * i);
    return v;
}

} // namespace nr::test
