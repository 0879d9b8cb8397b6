#pragma once

#include "foundation/persist/VLXMemoryStream.h"
#include "foundation/persist/VLXStreamTOC.h"
#include "interfaces/IBasicStream.h"

#include <cstdint>
#include <vector>

namespace nr
{

/** A document stored into memory instead of a file: the same bytes, table of contents included, that a
    storing VLXFileStreamTOC writes. A save gathers the document here on the thread that owns it and hands
    the bytes to whoever writes the file. Writing past the end grows the content (a gap reads as zeros). */
class VLXMemoryStreamTOC : public IBasicStream, public VLXStreamTOC
{
public:
    VLXMemoryStreamTOC() = default;

    VLXMemoryStreamTOC(const VLXMemoryStreamTOC&) = delete;
    VLXMemoryStreamTOC& operator=(const VLXMemoryStreamTOC&) = delete;

    // The bytes are kept by a memory stream: the table of contents is all this class adds.
    Result Read(void* destination, std::uint64_t count) override { return bytes.Read(destination, count); }
    Result Write(const void* source, std::uint64_t count) override { return bytes.Write(source, count); }
    Result Seek(std::uint64_t offset) override { return bytes.Seek(offset); }
    Result Tell(std::uint64_t* offset) override { return bytes.Tell(offset); }
    Result GetLength(std::uint64_t* length) override { return bytes.GetLength(length); }

    /** Writes the table after what was stored (once). 0, or the table's failing code. */
    [[nodiscard]] Result Finish();
    /** The stored bytes (complete once Finish returned 0). */
    const std::vector<unsigned char>& GetBytes() const { return bytes.GetBytes(); }

private:
    VLXMemoryStream bytes;
    bool finished = false;
};

} // namespace nr
