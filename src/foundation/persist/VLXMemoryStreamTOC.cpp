#include "foundation/persist/VLXMemoryStreamTOC.h"

#include "foundation/persist/VLXPersistDDX.h"

#include <cstring>
#include <limits>

namespace nr
{

namespace
{
/** Positions stay addressable in memory. */
constexpr std::uint64_t kMaxMemoryLength = std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
} // namespace

Result VLXMemoryStreamTOC::Read(void* destination, std::uint64_t count)
{
    if (destination == nullptr || position > content.size() || count > content.size() - position)
        return kResult_Error;
    if (count > 0)
        std::memcpy(destination, content.data() + position, static_cast<size_t>(count));
    position += count;
    return kResult_Success;
}

Result VLXMemoryStreamTOC::Write(const void* source, std::uint64_t count)
{
    if (source == nullptr || count > kMaxMemoryLength - position)
        return kResult_Error;
    const std::uint64_t end = position + count;
    if (end > content.size())
        content.resize(static_cast<size_t>(end));
    if (count > 0)
        std::memcpy(content.data() + position, source, static_cast<size_t>(count));
    position = end;
    return kResult_Success;
}

Result VLXMemoryStreamTOC::Seek(std::uint64_t offset)
{
    if (offset > kMaxMemoryLength)
        return kResult_Error;
    position = offset;
    return kResult_Success;
}

Result VLXMemoryStreamTOC::Tell(std::uint64_t* offset)
{
    if (offset == nullptr)
        return kResult_Error;
    *offset = position;
    return kResult_Success;
}

Result VLXMemoryStreamTOC::GetLength(std::uint64_t* length)
{
    if (length == nullptr)
        return kResult_Error;
    *length = content.size();
    return kResult_Success;
}

Result VLXMemoryStreamTOC::Finish()
{
    if (finished)
        return kResult_Success;
    VLXPersistDDX ddx(this, true, true);
    const Result result = ddx.PersistObject(&toc); // prints the persistence error line on failure
    finished = result == kResult_Success;
    return result;
}

} // namespace nr
