/*
 * Keeps a growable byte vector and one position that Read, Write and Seek share. Range checks come
 * before copying, so a refused call leaves both bytes and position as they were. Fail sets a flag
 * that nothing here resets.
 */
#include "foundation/persist/VLXMemoryStream.h"

#include <cstring>
#include <limits>

namespace nr
{

namespace
{
/** The largest stream length a vector of bytes can hold here. */
constexpr std::uint64_t kMaxMemoryLength = std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
} // namespace

Result VLXMemoryStream::Fail()
{
    failed = true;
    return kResult_Error;
}

Result VLXMemoryStream::Read(void* destination, std::uint64_t count)
{
    if (failed || destination == nullptr)
        return Fail();
    // The first test keeps the subtraction from wrapping after a seek past the end. With 10 bytes
    // and position 8, a count of 3 exceeds the 2 left and fails.
    if (position > content.size() || count > content.size() - position)
        return Fail(); // a short read at the end
    if (count > 0)
        std::memcpy(destination, content.data() + position, static_cast<size_t>(count));
    position += count;
    return kResult_Success;
}

Result VLXMemoryStream::Write(const void* source, std::uint64_t count)
{
    if (failed || source == nullptr || position > kMaxMemoryLength || count > kMaxMemoryLength - position)
        return Fail();
    const std::uint64_t end = position + count;
    // With 10 bytes, position 12 and count 4, the vector grows to 16, and resize zeroes the gap at
    // 10 and 11.
    if (end > content.size())
        content.resize(static_cast<size_t>(end));
    if (count > 0)
        std::memcpy(content.data() + position, source, static_cast<size_t>(count));
    position = end;
    return kResult_Success;
}

Result VLXMemoryStream::Seek(std::uint64_t offset)
{
    if (failed || offset > kMaxMemoryLength)
        return Fail();
    position = offset;
    return kResult_Success;
}

Result VLXMemoryStream::Tell(std::uint64_t* offset)
{
    if (failed || offset == nullptr)
        return kResult_Error;
    *offset = position;
    return kResult_Success;
}

Result VLXMemoryStream::GetLength(std::uint64_t* length)
{
    if (failed || length == nullptr)
        return kResult_Error;
    *length = content.size();
    return kResult_Success;
}

std::vector<unsigned char> VLXMemoryStream::TakeBytes()
{
    std::vector<unsigned char> bytes = std::move(content);
    // A moved-from vector has unspecified content, so it is emptied explicitly.
    content.clear();
    position = 0;
    return bytes;
}

} // namespace nr
