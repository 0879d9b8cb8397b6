#pragma once

#include "foundation/persist/VLXPersistTOC.h"
#include "interfaces/IPersistTOC.h"

#include <cstdint>

namespace nr
{

/** The table of contents a document stream carries: the stream answers as its table (the persistence finds it
    by IPersistTOC on the stream) and keeps it for writing out or after reading it in. */
class VLXStreamTOC : public IPersistTOC
{
public:
    Result SetMode(int mode) override { return toc.SetMode(mode); }
    Result GetMode(int* mode) override { return toc.GetMode(mode); }
    Result Lookup(std::uint32_t chunkID, std::uint32_t instance, std::uint64_t* offset) override
    {
        return toc.Lookup(chunkID, instance, offset);
    }
    Result AddEntry(std::uint32_t chunkID, std::uint64_t offset, std::uint32_t* instance) override
    {
        return toc.AddEntry(chunkID, offset, instance);
    }
    Result RemoveEntry(std::uint32_t chunkID, std::uint32_t instance) override
    {
        return toc.RemoveEntry(chunkID, instance);
    }
    Result Clear() override { return toc.Clear(); }
    Result NextInstance(std::uint32_t chunkID, std::uint32_t* instance) override
    {
        return toc.NextInstance(chunkID, instance);
    }
    Result ResetInstance(std::uint32_t chunkID) override { return toc.ResetInstance(chunkID); }

protected:
    VLXPersistTOC toc;
};

} // namespace nr
