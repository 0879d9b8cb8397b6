/*
 * Follows the position a writer would have and remembers the highest one reached, so that a save
 * can be measured without storing bytes.
 */
#include "foundation/persist/VLXNullWriteStream.h"

#include <algorithm>

namespace nr
{

Result VLXNullWriteStream::Read(void*, std::uint64_t)
{
    return kResult_NotImpl;
}

Result VLXNullWriteStream::Write(const void*, std::uint64_t count)
{
    position += count;
    // Going back to patch must not shrink the result: 20 bytes written, then Seek(0) and 8 more,
    // still gives 20.
    maxPosition = std::max(maxPosition, position);
    return kResult_Success;
}

Result VLXNullWriteStream::Seek(std::uint64_t offset)
{
    position = offset;
    maxPosition = std::max(maxPosition, position);
    return kResult_Success;
}

Result VLXNullWriteStream::Tell(std::uint64_t* offset)
{
    if (offset == nullptr)
        return kResult_Param;
    *offset = position;
    return kResult_Success;
}

Result VLXNullWriteStream::GetLength(std::uint64_t*)
{
    return kResult_NotImpl;
}

} // namespace nr
