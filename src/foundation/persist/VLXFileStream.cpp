/*
 * Holds a file's bytes in a vector over which reads, writes and seeks move one position; the
 * descriptor is used only to open, flush, sync and close. Write widens a single dirty range, which
 * Flush writes back and then empties. A failure sets a flag that blocks later work, including the
 * flush on closing, until Open succeeds.
 */
#include "foundation/persist/VLXFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace nr
{

namespace
{

/** The largest stream length: positions stay within what the file offsets hold. */
constexpr std::uint64_t kMaxLength = std::uint64_t(std::numeric_limits<off_t>::max());

bool ReadAll(int fd, std::vector<unsigned char>& out)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    out.clear();
    // The reported size is only a hint for the allocation; the loop reads until the end, whatever
    // the size was.
    out.reserve(info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0);
    unsigned char chunk[65536];
    for (;;)
    {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.insert(out.end(), chunk, chunk + got);
    }
}

// pwrite may take fewer bytes than asked, so the loop advances by what was taken. The explicit
// offset makes the descriptor's own position, left at the end by ReadAll, irrelevant.
bool WriteAllAt(int fd, const unsigned char* data, std::uint64_t count, std::uint64_t offset)
{
    while (count > 0)
    {
        const ssize_t put = ::pwrite(fd, data, static_cast<size_t>(std::min<std::uint64_t>(count, 1u << 30)),
                                     static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (put <= 0)
            return false;
        data += put;
        count -= static_cast<std::uint64_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

} // namespace

VLXFileStream::VLXFileStream(const std::string& path, int mode)
{
    (void)Open(path, mode);
}

VLXFileStream::~VLXFileStream()
{
    (void)Close();
}

Result VLXFileStream::Fail()
{
    failed = true;
    return kResult_Error;
}

Result VLXFileStream::Open(const std::string& path, int mode)
{
    (void)Close();
    // Stays set until the content is loaded, so each early return below leaves the stream failed.
    failed = true;
    content.clear();
    position = 0;
    dirtyFrom = dirtyTo = 0;
    if (mode != kModeRead && mode != kModeWrite && mode != kModeReadWrite)
        return kResult_Param;

    // Mode 1 on a missing file simply fails: reading a missing file is an error.
    int flags = O_CLOEXEC;
    if (mode == kModeRead)
        flags |= O_RDONLY;
    else if (mode == kModeWrite)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else
        flags |= O_RDWR | O_CREAT;
    do
        fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kResult_Error;
    writable = mode != kModeRead;
    if (mode != kModeWrite && !ReadAll(fd, content))
    {
        ::close(fd);
        fd = -1;
        content.clear();
        return kResult_Error;
    }
    failed = false;
    return kResult_Success;
}

Result VLXFileStream::Close()
{
    // A stream that was never opened gives an error here; one that closed cleanly gives success
    // again.
    if (fd < 0)
        return failed ? kResult_Error : kResult_Success;
    if (!failed && Flush() != kResult_Success)
        failed = true;
    // An interrupted close is not repeated, because the descriptor may already be released and its
    // number reused.
    if (::close(fd) != 0 && errno != EINTR)
        failed = true;
    fd = -1;
    content.clear();
    content.shrink_to_fit();
    return failed ? kResult_Error : kResult_Success;
}

Result VLXFileStream::Read(void* destination, std::uint64_t count)
{
    if (Failed() || destination == nullptr)
        return Fail();
    // Seek may go past the end, so the first test keeps the subtraction from wrapping. With 10
    // bytes and position 8, a count of 3 exceeds the 2 left and fails.
    if (position > content.size() || count > content.size() - position)
        return Fail(); // a short read at the end of the file
    if (count > 0)
        std::memcpy(destination, content.data() + position, static_cast<size_t>(count));
    position += count;
    return kResult_Success;
}

Result VLXFileStream::Write(const void* source, std::uint64_t count)
{
    // Seek and Write both keep position within kMaxLength, so this subtraction cannot wrap.
    if (Failed() || !writable || source == nullptr || count > kMaxLength - position)
        return Fail();
    const std::uint64_t end = position + count;
    if (end > content.size())
        content.resize(static_cast<size_t>(end)); // a gap after a seek past the end reads as zeros
    if (count > 0)
        std::memcpy(content.data() + position, source, static_cast<size_t>(count));
    // One range covers all pending writes: 4 bytes at 0 and 4 at 100 give 0 to 104, and the
    // unchanged bytes between are rewritten from the copy.
    if (dirtyFrom >= dirtyTo)
    {
        dirtyFrom = position;
        dirtyTo = end;
    }
    else
    {
        dirtyFrom = std::min(dirtyFrom, position);
        dirtyTo = std::max(dirtyTo, end);
    }
    position = end;
    return kResult_Success;
}

Result VLXFileStream::Seek(std::uint64_t offset)
{
    if (Failed() || offset > kMaxLength)
        return Fail();
    position = offset;
    return kResult_Success;
}

Result VLXFileStream::Tell(std::uint64_t* offset)
{
    // Unlike Read and Seek, a null pointer here returns an error without marking the stream
    // failed.
    if (Failed() || offset == nullptr)
        return kResult_Error;
    *offset = position;
    return kResult_Success;
}

Result VLXFileStream::GetLength(std::uint64_t* length)
{
    if (Failed() || length == nullptr)
        return kResult_Error;
    *length = content.size();
    return kResult_Success;
}

Result VLXFileStream::Flush()
{
    if (Failed())
        return kResult_Error;
    if (dirtyFrom < dirtyTo)
    {
        // The changed range in one call. A write that starts past the end of the file leaves a hole there,
        // which reads as zeros, as the copy holds.
        if (!WriteAllAt(fd, content.data() + dirtyFrom, dirtyTo - dirtyFrom, dirtyFrom))
            return Fail();
        // Emptied only after a full write, so a following Close does not write the same bytes
        // again.
        dirtyFrom = dirtyTo = 0;
    }
    return kResult_Success;
}

Result VLXFileStream::Sync()
{
    // The flush must come first, as fsync covers only bytes already passed to the system, not
    // those still in content.
    if (Flush() != kResult_Success)
        return kResult_Error;
    if (::fsync(fd) != 0)
        return Fail();
    return kResult_Success;
}

} // namespace nr
