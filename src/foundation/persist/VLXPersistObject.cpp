/*
 * Runs a class's Persist for the three chunk operations: loading, saving and measuring a payload.
 * Each first checks the id and version, then builds a VLXPersistDDX on the stack with the fitting
 * direction and stream. Headers are left to the caller.
 */
#include "foundation/persist/VLXPersistObject.h"

#include "foundation/persist/VLXNullWriteStream.h"
#include "foundation/persist/VLXPersistDDX.h"

namespace nr
{

bool VLXPersistObject::AcceptsChunk(std::uint32_t chunkID, std::uint16_t version) const
{
    return chunkID == GetChunkID() && version <= GetSchemaVersion();
}

// Tells the exchange where the payload ends: starting at 114 with length 30 gives 144. If the
// position is unknown or the sum would overflow, no end is set and string lengths are bounded by
// the stream's length.
Result VLXPersistObject::LoadChunk(std::uint32_t chunkID, std::uint16_t version, IBasicStream* stream,
                                   std::uint64_t payloadLength)
{
    if (!AcceptsChunk(chunkID, version) || stream == nullptr)
        return kResult_Param;
    VLXPersistDDX ddx(stream, false, true);
    std::uint64_t payloadStart = 0;
    if (stream->Tell(&payloadStart) == kResult_Success && payloadLength <= UINT64_MAX - payloadStart)
        ddx.SetPayloadEnd(payloadStart + payloadLength);
    return Persist(version, ddx);
}

// The byte count is the distance the stream moved during Persist, and it is set only on success.
Result VLXPersistObject::SaveChunk(std::uint32_t chunkID, std::uint16_t version, IBasicStream* stream,
                                   std::uint64_t* bytesWritten, bool clearModified)
{
    if (!AcceptsChunk(chunkID, version) || stream == nullptr || bytesWritten == nullptr)
        return kResult_Param;
    std::uint64_t start = 0;
    Result result = stream->Tell(&start);
    if (result != kResult_Success)
        return result;
    VLXPersistDDX ddx(stream, true, clearModified);
    NR_PERSIST(Persist(version, ddx));
    std::uint64_t end = 0;
    if ((result = stream->Tell(&end)) != kResult_Success)
        return result;
    *bytesWritten = end - start;
    return kResult_Success;
}

Result VLXPersistObject::ComputeChunkSize(std::uint32_t chunkID, std::uint16_t version, std::uint64_t* size)
{
    if (!AcceptsChunk(chunkID, version) || size == nullptr)
        return kResult_Param;
    VLXNullWriteStream counter;
    // Passing false for clearing keeps a measurement from marking anything as saved.
    VLXPersistDDX ddx(&counter, true, false);
    const Result result = Persist(version, ddx);
    *size = counter.GetMaxPosition();
    return result;
}

} // namespace nr
