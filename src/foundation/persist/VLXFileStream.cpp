#include "foundation/persist/VLXFileStream.h"

#include <limits>

namespace nr
{

VLXFileStream::VLXFileStream(const std::string& path, int mode)
{
    (void)Open(path, mode);
}

VLXFileStream::~VLXFileStream()
{
    if (file.is_open())
        file.close();
}

Result VLXFileStream::Open(const std::string& path, int mode)
{
    if (file.is_open())
        file.close();
    file.clear();
    failed = true;
    if (mode != kModeRead && mode != kModeWrite && mode != kModeReadWrite)
        return kResult_Param;

    // Probe whether the file can be read as it is now.
    bool missing = false;
    {
        std::ifstream probe(path, std::ios::in | std::ios::binary);
        missing = !probe.is_open();
    }

    std::ios::openmode openMode = std::ios::binary | std::ios::in;
    if (mode == kModeWrite)
        openMode |= std::ios::out | std::ios::trunc;
    else if (mode == kModeReadWrite)
        openMode |= std::ios::out | (missing ? std::ios::trunc : std::ios::openmode());
    // Mode 1 on a missing file simply fails: reading a missing file is an error.

    file.open(path, openMode);
    failed = !file.is_open() || file.fail();
    return failed ? kResult_Error : kResult_Success;
}

Result VLXFileStream::Close()
{
    if (file.is_open())
    {
        file.close();
        if (file.fail())
            failed = true;
    }
    return failed ? kResult_Error : kResult_Success;
}

Result VLXFileStream::Read(void* destination, std::uint64_t count)
{
    if (Failed() || destination == nullptr || count > std::uint64_t(std::numeric_limits<std::streamsize>::max()))
    {
        failed = true;
        return kResult_Error;
    }
    file.read(static_cast<char*>(destination), std::streamsize(count));
    if (!file || std::uint64_t(file.gcount()) != count)
    {
        failed = true;
        return kResult_Error;
    }
    file.seekp(file.tellg());
    if (Failed())
    {
        failed = true;
        return kResult_Error;
    }
    return kResult_Success;
}

Result VLXFileStream::Write(const void* source, std::uint64_t count)
{
    if (Failed() || source == nullptr || count > std::uint64_t(std::numeric_limits<std::streamsize>::max()))
    {
        failed = true;
        return kResult_Error;
    }
    file.write(static_cast<const char*>(source), std::streamsize(count));
    if (!file)
    {
        failed = true;
        return kResult_Error;
    }
    file.seekg(file.tellp());
    if (Failed())
    {
        failed = true;
        return kResult_Error;
    }
    return kResult_Success;
}

Result VLXFileStream::Seek(std::uint64_t offset)
{
    if (Failed() || offset > std::uint64_t(std::numeric_limits<std::streamoff>::max()))
    {
        failed = true;
        return kResult_Error;
    }
    file.seekg(std::streamoff(offset), std::ios::beg);
    file.seekp(std::streamoff(offset), std::ios::beg);
    if (Failed())
    {
        failed = true;
        return kResult_Error;
    }
    return kResult_Success;
}

Result VLXFileStream::Tell(std::uint64_t* offset)
{
    if (Failed() || offset == nullptr)
        return kResult_Error;
    const auto position = file.tellg();
    if (position < 0 || Failed())
    {
        failed = true;
        return kResult_Error;
    }
    *offset = std::uint64_t(position);
    return kResult_Success;
}

Result VLXFileStream::GetLength(std::uint64_t* length)
{
    if (Failed() || length == nullptr)
        return kResult_Error;
    const auto position = file.tellg();
    if (position < 0)
    {
        failed = true;
        return kResult_Error;
    }
    file.seekg(0, std::ios::end);
    const auto end = file.tellg();
    file.seekg(position);
    file.seekp(position);
    if (end < 0 || Failed())
    {
        failed = true;
        return kResult_Error;
    }
    *length = std::uint64_t(end);
    return kResult_Success;
}

Result VLXFileStream::Flush()
{
    if (Failed())
        return kResult_Error;
    file.flush();
    if (Failed())
    {
        failed = true;
        return kResult_Error;
    }
    return kResult_Success;
}

} // namespace nr
