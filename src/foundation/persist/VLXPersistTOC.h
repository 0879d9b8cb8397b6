#pragma once

#include "foundation/persist/VLXPersistObject.h"
#include "interfaces/IPersistTOC.h"

#include <map>
#include <utility>

namespace nr
{

/** The table of contents of a document: (chunk ID, instance) -> byte offset of the chunk from the start
    of the file, ordered by chunk ID then instance (so IDs sort by their letters). Saved as the last
    chunk of the file, 'toc1'. */
class VLXPersistTOC : public VLXPersistObject, public IPersistTOC
{
public:
    static constexpr std::uint32_t kChunkID = MakeChunkID("toc1");

    using Key = std::pair<std::uint32_t, std::uint32_t>; // chunk ID, instance

    Result SetMode(int mode) override;
    Result GetMode(int* mode) override;
    Result Lookup(std::uint32_t chunkID, std::uint32_t instance, std::uint64_t* offset) override;
    Result AddEntry(std::uint32_t chunkID, std::uint64_t offset, std::uint32_t* instance) override;
    Result RemoveEntry(std::uint32_t chunkID, std::uint32_t instance) override;
    Result Clear() override;
    Result NextInstance(std::uint32_t chunkID, std::uint32_t* instance) override;
    Result ResetInstance(std::uint32_t chunkID) override;

    std::uint32_t GetChunkID() const override { return kChunkID; }
    /** u32 count, then per entry u32 chunk ID, u32 instance, u64 offset. A duplicate key on load is
        logged and the first offset kept. Versions other than 0 exchange nothing. */
    Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

    const std::map<Key, std::uint64_t>& GetEntries() const { return entries; }

private:
    std::map<Key, std::uint64_t> entries;
    std::map<std::uint32_t, std::uint32_t> counters; // next instance per chunk ID
    int mode = 1;
};

} // namespace nr
