#pragma once

#include "interfaces/NRTypes.h"

#include <cstdint>

namespace nr
{

/** The table of contents of a document stream: maps (chunk ID, instance) to the byte offset of the
    chunk, and hands out instance numbers per chunk ID in order of appearance. In mode 1 a loading
    object that keeps a table entry is found through the table; in any other mode at the current
    position of the stream. */
class IPersistTOC
{
public:
    virtual ~IPersistTOC() = default;

    virtual Result SetMode(int mode) = 0;
    /** 4 for a null pointer. */
    virtual Result GetMode(int* mode) = 0;
    /** kResult_Param for a null pointer, kResult_Error when there is no such entry. */
    [[nodiscard]] virtual Result Lookup(std::uint32_t chunkID, std::uint32_t instance, std::uint64_t* offset) = 0;
    /** Adds (chunk ID, next instance of that ID) at offset and reports the instance (pointer may be
        null). 1 when that key is already present: its offset stays and the counter does not advance. */
    [[nodiscard]] virtual Result AddEntry(std::uint32_t chunkID, std::uint64_t offset, std::uint32_t* instance) = 0;
    /** 1 when there is no such entry; the counter keeps its value. */
    virtual Result RemoveEntry(std::uint32_t chunkID, std::uint32_t instance) = 0;
    /** Removes all entries and all counters. */
    virtual Result Clear() = 0;
    /** Reports the chunk ID's counter (a new one starts at 0) and advances it. 4 for a null pointer. */
    [[nodiscard]] virtual Result NextInstance(std::uint32_t chunkID, std::uint32_t* instance) = 0;
    /** Sets the counter back to 0; kResult_Error when the chunk ID has no counter. */
    virtual Result ResetInstance(std::uint32_t chunkID) = 0;
};

} // namespace nr
