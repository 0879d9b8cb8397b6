#pragma once

#include "foundation/persist/VLXPersistStream.h"
#include "interfaces/IVLXPersist.h"

namespace nr
{

/** The base every persisted class derives from: implements the chunk operations by running the class's
    own Persist over a VLXPersistDDX. A class supplies GetChunkID, Persist and, where it needs them,
    NeedTOCEntry returning 0 and a schema version range. */
class VLXPersistObject : public VLXPersistStream, public IVLXPersist
{
public:
    VLXPersistObject() = default;
    VLXPersistObject(const VLXPersistObject&) = default;
    VLXPersistObject& operator=(const VLXPersistObject&) = default;
    ~VLXPersistObject() override = default;

    [[nodiscard]] Result LoadChunk(std::uint32_t chunkID, std::uint16_t version, IBasicStream* stream,
                                   std::uint64_t payloadLength) override;
    [[nodiscard]] Result SaveChunk(std::uint32_t chunkID, std::uint16_t version, IBasicStream* stream,
                                   std::uint64_t* bytesWritten, bool clearModified) override;
    [[nodiscard]] Result ComputeChunkSize(std::uint32_t chunkID, std::uint16_t version, std::uint64_t* size) override;

private:
    bool AcceptsChunk(std::uint32_t chunkID, std::uint16_t version) const;
};

} // namespace nr
