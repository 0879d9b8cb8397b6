/*
 * Writes an object as a chunk with size, id and version in front, and finds, loads or skips such
 * chunks. Save writes a header with a provisional size, lets SaveChunk produce the payload, then
 * patches the size. Load takes the chunk from the table of contents or from the current position,
 * and internalLoad checks the header before LoadChunk sees the payload. A class with a range of
 * schema versions gets one nested chunk per version inside the outer one. The recursive mutex
 * guards the modified flag and lets an object's own chunk methods call back into locked ones.
 */
#include "foundation/persist/VLXPersistStream.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/LittleEndian.h"
#include "interfaces/IPersistTOC.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace nr
{

namespace
{

IPersistTOC* AsTOCStream(IBasicStream* stream)
{
    return dynamic_cast<IPersistTOC*>(stream);
}

// A missing table and a failing GetMode both count as not being in mode 1, so callers fall back to
// reading in place.
bool InTOCMode1(IPersistTOC* toc)
{
    int mode = 0;
    return toc != nullptr && toc->GetMode(&mode) == kResult_Success && mode == 1;
}

Result WriteU64(IBasicStream* stream, std::uint64_t value)
{
    std::uint8_t bytes[8];
    ToLittleEndian(value, bytes);
    return stream->Write(bytes, sizeof(bytes));
}

// Lays out the size at byte 0, the id at 8 and the version at 12, ending at byte 14. ReadHeader
// relies on the same offsets.
Result WriteHeader(IBasicStream* stream, std::uint64_t size, std::uint32_t chunkID, std::uint16_t version)
{
    std::uint8_t bytes[kChunkHeaderSize];
    ToLittleEndian(size, bytes);
    ToLittleEndian(chunkID, bytes + 8);
    ToLittleEndian(version, bytes + 12);
    return stream->Write(bytes, sizeof(bytes));
}

Result ReadU64(IBasicStream* stream, std::uint64_t* value)
{
    std::uint8_t bytes[8];
    const Result result = stream->Read(bytes, sizeof(bytes));
    if (result == kResult_Success)
        *value = FromLittleEndian<std::uint64_t>(bytes);
    return result;
}

struct ChunkHeader
{
    // Counts the whole chunk, header included, so chunk start + size is where the next chunk
    // begins.
    std::uint64_t size = 0;
    std::uint32_t chunkID = 0;
    std::uint16_t version = 0;
};

Result ReadHeader(IBasicStream* stream, ChunkHeader* header)
{
    std::uint8_t bytes[kChunkHeaderSize];
    const Result result = stream->Read(bytes, sizeof(bytes));
    if (result != kResult_Success)
        return result;
    header->size = FromLittleEndian<std::uint64_t>(bytes);
    header->chunkID = FromLittleEndian<std::uint32_t>(bytes + 8);
    header->version = FromLittleEndian<std::uint16_t>(bytes + 12);
    return kResult_Success;
}

/** Ends a chunk written from chunkStart that should be size bytes long: checks that the stream moved by
    exactly that much, writes the size over the header's placeholder and returns to the chunk's end. */
Result PatchChunkSize(IBasicStream* stream, std::uint64_t chunkStart, std::uint64_t size)
{
    std::uint64_t chunkEnd = 0;
    Result result = stream->Tell(&chunkEnd);
    if (result != kResult_Success)
        return result;
    // SaveChunk's reported count is compared with the real movement before anything is patched, so
    // a wrong size never reaches the header.
    if (chunkEnd < chunkStart || size != chunkEnd - chunkStart)
        return kResult_SizeMismatch;
    if ((result = stream->Seek(chunkStart)) != kResult_Success)
        return result;
    // Overwrites just the 8 size bytes; the id and version behind them stay as written.
    if ((result = WriteU64(stream, size)) != kResult_Success)
        return result;
    return stream->Seek(chunkEnd);
}

/** True when a chunk of this size starting at chunkStart can be real: at least a header, no overflow,
    and, when the stream knows its length, not past the end of the stream. */
bool ChunkFits(IBasicStream* stream, std::uint64_t chunkStart, std::uint64_t size)
{
    // The second test guarantees that chunkStart + size below cannot wrap around and pass as a
    // small offset.
    if (size < kChunkHeaderSize || size > std::numeric_limits<std::uint64_t>::max() - chunkStart)
        return false;
    std::uint64_t length = 0;
    if (stream->GetLength(&length) == kResult_Success)
        return chunkStart + size <= length;
    return true;
}

} // namespace

// The mutex cannot be copied, so copying is written out by hand: each object keeps its own mutex
// and takes over just the modified flag.
VLXPersistStream::VLXPersistStream(const VLXPersistStream& other) : modified(other.modified) {}

VLXPersistStream& VLXPersistStream::operator=(const VLXPersistStream& other)
{
    modified = other.modified;
    return *this;
}

// Save holds the same mutex throughout, so a call from another thread waits until a running save
// has ended.
bool VLXPersistStream::IsClean()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return !modified;
}

// On failure the stream is left where the failing step put it, with the placeholder possibly still
// in the header, so the caller has to treat the output as unusable.
Result VLXPersistStream::Save(IBasicStream* stream, bool clearModified)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (stream == nullptr)
        return kResult_Param;

    const std::uint32_t chunkID = GetChunkID();
    const std::uint16_t current = GetSchemaVersion();
    const std::uint16_t oldest = GetOldestSchemaVersion();

    std::uint64_t chunkStart = 0;
    Result result = stream->Tell(&chunkStart);
    if (result != kResult_Success)
        return result;
    // The size is not known yet: a placeholder of 8 is patched once the payload is written.
    result = WriteHeader(stream, 8, chunkID, current);
    if (result != kResult_Success)
        return result;
    std::uint64_t runningSize = kChunkHeaderSize;

    // NeedTOCEntry returning 0 means that an entry is wanted. It is added before the payload is
    // written, so an object's entry precedes those of the children inside it, and it records the
    // offset of the header, where Lookup later sends the stream.
    if (NeedTOCEntry() == 0)
    {
        if (auto* toc = AsTOCStream(stream))
        {
            std::uint32_t instance = 0;
            result = toc->AddEntry(chunkID, chunkStart, &instance);
            if (result != kResult_Success)
                return result;
        }
    }

    // With a single schema version the payload follows the outer header directly, without a nested
    // chunk. internalLoad tells the two layouts apart by the version in the header.
    if (oldest >= current)
    {
        std::uint64_t written = 0;
        result = SaveChunk(chunkID, current, stream, &written, clearModified);
        if (result != kResult_Success)
            return result;
        runningSize += written;
    }
    else
    {
        // The counter is wider than the 16-bit version: with current at 65535 a 16-bit counter
        // would wrap to 0 and never end the loop.
        for (std::uint32_t v = oldest; v <= current; ++v)
        {
            const auto version = std::uint16_t(v);
            std::uint64_t nestedStart = 0;
            if ((result = stream->Tell(&nestedStart)) != kResult_Success)
                return result;
            if ((result = WriteHeader(stream, 8, chunkID, version)) != kResult_Success)
                return result;
            std::uint64_t written = 0;
            if ((result = SaveChunk(chunkID, version, stream, &written, clearModified)) != kResult_Success)
                return result;
            // Taking a header of 14 bytes, versions 0 and 1 with payloads of 10 and 6 bytes give
            // nested chunks of 24 and 20, and an outer size of 14 + 24 + 20 = 58.
            const std::uint64_t nestedSize = kChunkHeaderSize + written;
            if ((result = PatchChunkSize(stream, nestedStart, nestedSize)) != kResult_Success)
                return result;
            runningSize += nestedSize;
        }
    }

    if ((result = PatchChunkSize(stream, chunkStart, runningSize)) != kResult_Success)
        return result;

    // Reached only when the whole chunk is written and patched, so a failed save leaves this
    // object's flag as it was.
    if (clearModified)
        modified = false;
    return kResult_Success;
}

// Tries to leave the stream past the chunk even when loading fails, so that the caller can go on
// with the next object. The result is the load's own code; that of the skip is dropped.
Result VLXPersistStream::Load(IBasicStream* stream)
{
    if (stream == nullptr)
        return kResult_Param;
    std::uint64_t chunkStart = 0;
    Result result = stream->Tell(&chunkStart);
    if (result != kResult_Success)
        return result;

    auto* toc = AsTOCStream(stream);
    if (InTOCMode1(toc) && NeedTOCEntry() == 0)
    {
        std::uint32_t instance = 0;
        // Objects of one id are told apart by instance number, which the table hands out here, so
        // the order of loads decides which object gets which chunk.
        result = toc->NextInstance(GetChunkID(), &instance);
        if (result != kResult_Success)
            return result;
        result = LoadInstance(stream, instance, false);
        if (result == kResult_Success)
            return kResult_Success;
        // The chunk is skipped at its table offset; if that fails, the one at the position where
        // Load began is skipped instead.
        if (SkipInstance(stream, instance) != kResult_Success)
            (void)SkipChunk(stream, chunkStart);
        return result;
    }

    result = internalLoad(stream, chunkStart);
    if (result != kResult_Success)
        (void)SkipChunk(stream, chunkStart);
    return result;
}

// Loads the chunk the table lists for this id and instance, wherever it lies. On a stream without
// a table it reads nothing and returns 0.
Result VLXPersistStream::LoadInstance(IBasicStream* stream, std::uint32_t instance, bool restorePosition)
{
    if (stream == nullptr)
        return kResult_Param;
    auto* toc = AsTOCStream(stream);
    if (toc == nullptr)
        return kResult_Success;

    std::uint64_t position = 0;
    Result result = stream->Tell(&position);
    if (result != kResult_Success)
        return result;

    // An object that takes no table entry cannot be looked up, so it is read from the current
    // position.
    if (NeedTOCEntry() != 0)
        return internalLoad(stream, position);

    // Stays at the current position unless the lookup succeeds, so an instance the table does not
    // know is read in place.
    std::uint64_t chunkStart = position;
    std::uint64_t offset = 0;
    if (toc->Lookup(GetChunkID(), instance, &offset) == kResult_Success)
    {
        if ((result = stream->Seek(offset)) != kResult_Success)
            return result;
        chunkStart = offset;
    }
    result = internalLoad(stream, chunkStart);
    // The old position is restored only after a successful load; on failure the stream stays where
    // reading stopped.
    if (result == kResult_Success && restorePosition)
        return stream->Seek(position);
    return result;
}

// In mode 1 this also takes the next instance number, just as Load would, so that later loads of
// the same id still get their own chunks.
Result VLXPersistStream::Skip(IBasicStream* stream)
{
    if (stream == nullptr)
        return kResult_Param;
    auto* toc = AsTOCStream(stream);
    if (InTOCMode1(toc) && NeedTOCEntry() == 0)
    {
        std::uint32_t instance = 0;
        Result result = toc->NextInstance(GetChunkID(), &instance);
        if (result != kResult_Success)
            return result;
        if (SkipInstance(stream, instance) == kResult_Success)
            return kResult_Success;
    }
    std::uint64_t position = 0;
    const Result result = stream->Tell(&position);
    if (result != kResult_Success)
        return result;
    return SkipChunk(stream, position);
}

// Returns 0 without moving the stream when there is no table or the table does not know the
// instance.
Result VLXPersistStream::SkipInstance(IBasicStream* stream, std::uint32_t instance)
{
    if (stream == nullptr)
        return kResult_Param;
    auto* toc = AsTOCStream(stream);
    if (toc == nullptr)
        return kResult_Success;
    if (NeedTOCEntry() != 0)
        return kResult_Error;
    std::uint64_t offset = 0;
    if (toc->Lookup(GetChunkID(), instance, &offset) != kResult_Success)
        return kResult_Success;
    return SkipChunk(stream, offset);
}

// Needs just the size at the front of the chunk: a start of 100 and a size of 58 move the stream
// to 158. The id is not compared, so the caller must pass the start of the right chunk.
Result VLXPersistStream::SkipChunk(IBasicStream* stream, std::uint64_t chunkStart)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (stream == nullptr)
        return kResult_Param;
    std::uint64_t position = 0;
    Result result = stream->Tell(&position);
    if (result != kResult_Success)
        return result;
    if ((result = stream->Seek(chunkStart)) != kResult_Success)
        return result;
    std::uint64_t size = 0;
    if ((result = ReadU64(stream, &size)) != kResult_Success)
        return result;

    // A size that cannot be a chunk would move the stream backwards, not at all, or nowhere real:
    // the stream goes back to where it was and the skip fails.
    if (!ChunkFits(stream, chunkStart, size))
    {
        result = stream->Seek(position);
        if (result != kResult_Success)
            return result;
        modified = false;
        return kResult_Error;
    }
    if ((result = stream->Seek(chunkStart + size)) != kResult_Success)
        return result;
    modified = false;
    return kResult_Success;
}

// The stream must already stand at chunkStart: the header is read from the current position, while
// chunkStart serves for the bounds and for the offsets of nested chunks.
Result VLXPersistStream::internalLoad(IBasicStream* stream, std::uint64_t chunkStart)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (stream == nullptr)
        return kResult_Param;

    ChunkHeader header;
    Result result = ReadHeader(stream, &header);
    if (result != kResult_Success)
        return result;

    if (header.chunkID != GetChunkID())
    {
        dbg_message(std::string("VLXPersistStream::internalLoad: Invalid chunk header detected!\r\n"));
        return kResult_Error;
    }
    // A chunk shorter than its header or running past the end of the stream is corrupt.
    if (!ChunkFits(stream, chunkStart, header.size))
        return kResult_Error;

    // ChunkFits has made sure that the size covers the header, so this cannot wrap below zero.
    const std::uint64_t payloadLength = header.size - kChunkHeaderSize;
    // A version up to the oldest one was stored flat, so its payload goes straight to LoadChunk. A
    // newer one holds nested chunks: with oldest 1, a header version of 3 goes to
    // LoadNestedVersions.
    if (header.version <= GetOldestSchemaVersion())
        return LoadChunk(header.chunkID, header.version, stream, payloadLength);

    result = LoadNestedVersions(stream, chunkStart, header.version, payloadLength);
    if (result == kResult_Success)
        modified = false;
    return result;
}

// Reads the nested chunks in stored order, calling LoadChunk once for each known version, so the
// object is filled step by step. For an outer payload of 44 holding chunks of 24 and 20 bytes,
// remaining goes 44, 20, 0, and the loop ends at the chunk whose version equals the outer one.
Result VLXPersistStream::LoadNestedVersions(IBasicStream* stream, std::uint64_t chunkStart, std::uint16_t outerVersion,
                                            std::uint64_t payloadLength)
{
    const std::uint32_t chunkID = GetChunkID();
    // position + remaining equals the outer chunk's size at the start of each turn. As ChunkFits
    // accepted that size, the offsets computed from them stay inside the outer chunk.
    std::uint64_t position = kChunkHeaderSize; // relative to the chunk start
    std::uint64_t remaining = payloadLength;
    Result result = kResult_Success;

    for (;;)
    {
        // Every nested chunk needs at least its header inside what is left of the outer payload; this
        // also guarantees that each turn of the loop moves forward by at least a header.
        if (remaining < kChunkHeaderSize)
            return kResult_Error;
        ChunkHeader nested;
        if ((result = ReadHeader(stream, &nested)) != kResult_Success)
            return result;
        if (nested.size < kChunkHeaderSize)
            return kResult_Error;
        // A nested size reaching beyond the outer chunk is cut to what is left: 50 claimed with 20
        // remaining counts as 20. Both values are at least a header here, so the payload length
        // below cannot wrap.
        const std::uint64_t length = std::min(nested.size, remaining);
        // Nested chunks carry the id of their outer chunk; a different id or a version above the
        // outer one means the data is not what Save writes.
        if (nested.chunkID != chunkID || nested.version > outerVersion)
            return kResult_Error;

        const std::uint64_t nextPosition = position + length;
        remaining -= length;
        const std::uint64_t nestedPayload = length - kChunkHeaderSize;
        const std::uint64_t expected = chunkStart + nextPosition;

        if (nested.version > GetSchemaVersion())
        {
            // A version this build does not know: passed over by its size.
            if ((result = stream->Seek(expected)) != kResult_Success)
                return result;
        }
        else
        {
            if ((result = LoadChunk(chunkID, nested.version, stream, nestedPayload)) != kResult_Success)
                return result;
            std::uint64_t actual = 0;
            if ((result = stream->Tell(&actual)) != kResult_Success)
                return result;
            // Going back to the computed end keeps a version that read too little or too much from
            // shifting the ones after it: stopping at 134 with 138 expected moves the stream to
            // 138.
            if (nestedPayload != 0 && actual != expected)
            {
                std::ostringstream text;
                text << "Object (ID=" << chunkID << ", Schema=" << nested.version
                     << ") read more or less than the expected amount of data. (Expected Position=" << expected
                     << ", Actual=" << actual << ")\r\n"
                     << "Resetting file pointer before proceeding.\r\n";
                dbg_message(text);
                if ((result = stream->Seek(expected)) != kResult_Success)
                    return result;
            }
            else if (actual < expected)
            {
                // An empty payload is not checked: the stream goes on from wherever Persist left it, only
                // never from before the nested chunk's end (a child found through a hostile table could
                // have moved it there). The loop ends regardless: each turn uses up at least a header.
                if ((result = stream->Seek(expected)) != kResult_Success)
                    return result;
            }
        }

        position = nextPosition;
        // Save writes the outer version last, so this chunk ends the sequence. Versions above it
        // were refused earlier, which leaves equality as the case that stops the loop.
        if (nested.version >= outerVersion)
            break;
    }

    // Bytes left over after the last version mean that the sizes do not add up, so the load fails
    // although the versions themselves were read.
    return remaining != 0 ? kResult_Error : kResult_Success;
}

// Gives the size of the payload, without the outer header. For nested payloads of 10 and 6 bytes
// and a 14-byte header it gives 24 + 20 = 44, where Save would put 58 in the outer header.
Result VLXPersistStream::GetPersistSize(std::uint64_t* size)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (size == nullptr)
        return kResult_Param;
    const std::uint32_t chunkID = GetChunkID();
    const std::uint16_t current = GetSchemaVersion();
    const std::uint16_t oldest = GetOldestSchemaVersion();
    if (oldest >= current)
        return ComputeChunkSize(chunkID, current, size);

    // Summed in a local, so with several versions the caller's value changes only when all of them
    // could be measured.
    std::uint64_t total = 0;
    for (std::uint32_t v = oldest; v <= current; ++v)
    {
        std::uint64_t versionSize = 0;
        const Result result = ComputeChunkSize(chunkID, std::uint16_t(v), &versionSize);
        if (result != kResult_Success)
            return result;
        total += kChunkHeaderSize + versionSize;
    }
    *size = total;
    return kResult_Success;
}

} // namespace nr
