#pragma once

#include "interfaces/IBasicStream.h"
#include "interfaces/ResultCodes.h"

#include <cstdint>
#include <mutex>

namespace nr
{

/** A four-character chunk ID: the first character is the most significant byte, so MakeChunkID("docu")
    is 0x646F6375 (written little-endian, the file shows "ucod"). */
constexpr std::uint32_t MakeChunkID(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

/** Size of a chunk header: u64 size (header included), u32 chunk ID, u16 schema version. */
constexpr std::uint64_t kChunkHeaderSize = 14;

/** Base of every object saved in a document: the object is one chunk, its children are chunks nested in
    its payload. When the oldest schema version is below the current one, the payload is a run of nested
    chunks, one per version, each holding the fields that version adds.

    Each object has its own recursive mutex, held by IsClean, Save, GetPersistSize, internalLoad and
    SkipChunk; a document locks from its root downward. A stream belongs to one thread. */
class VLXPersistStream
{
public:
    VLXPersistStream() = default;
    /** Copies the modified flag only; every object keeps its own mutex. */
    VLXPersistStream(const VLXPersistStream& other);
    VLXPersistStream& operator=(const VLXPersistStream& other);
    virtual ~VLXPersistStream() = default;

    /** True while the modified flag is clear. */
    virtual bool IsClean();
    /** Reads this object's chunk at the current position or, in a table-of-contents stream in mode 1,
        where the table puts it. On failure the stream stands past the bad chunk. */
    [[nodiscard]] virtual Result Load(IBasicStream* stream);
    /** Writes this object as one chunk at the current position, leaving the stream just past it. */
    [[nodiscard]] virtual Result Save(IBasicStream* stream, bool clearModified);
    /** The payload size that Save would write now. */
    [[nodiscard]] virtual Result GetPersistSize(std::uint64_t* size);
    /** Loads the given instance of this chunk ID through the table of contents; a stream without a
        table gives 0 and reads nothing. */
    [[nodiscard]] virtual Result LoadInstance(IBasicStream* stream, std::uint32_t instance, bool restorePosition);
    /** Moves the stream past this object's chunk without loading it. */
    [[nodiscard]] virtual Result Skip(IBasicStream* stream);

    /** 0 when every chunk of this class gets a table-of-contents entry; 1 (default) for none. */
    virtual int NeedTOCEntry() const { return 1; }
    virtual std::uint16_t GetSchemaVersion() const { return 0; }
    virtual std::uint16_t GetOldestSchemaVersion() const { return 0; }
    virtual std::uint32_t GetChunkID() const { return MakeChunkID("null"); }

    /** Loads the fields of one version; the payload ends payloadLength bytes after the current position. */
    [[nodiscard]] virtual Result LoadChunk(std::uint32_t chunkID, std::uint16_t version, IBasicStream* stream,
                                           std::uint64_t payloadLength) = 0;
    /** Writes the fields of one version and reports how many bytes that took. */
    [[nodiscard]] virtual Result SaveChunk(std::uint32_t chunkID, std::uint16_t version, IBasicStream* stream,
                                           std::uint64_t* bytesWritten, bool clearModified) = 0;
    /** The byte count of one version's fields. */
    [[nodiscard]] virtual Result ComputeChunkSize(std::uint32_t chunkID, std::uint16_t version,
                                                  std::uint64_t* size) = 0;

protected:
    /** Reads and checks the chunk at the current position (which is chunkStart) and loads it. */
    [[nodiscard]] Result internalLoad(IBasicStream* stream, std::uint64_t chunkStart);
    /** Moves the stream past the chunk that begins at chunkStart. */
    [[nodiscard]] Result SkipChunk(IBasicStream* stream, std::uint64_t chunkStart);
    [[nodiscard]] Result SkipInstance(IBasicStream* stream, std::uint32_t instance);

private:
    Result LoadNestedVersions(IBasicStream* stream, std::uint64_t chunkStart, std::uint16_t outerVersion,
                              std::uint64_t payloadLength);

    std::recursive_mutex mutex;
    bool modified = false;
};

} // namespace nr
