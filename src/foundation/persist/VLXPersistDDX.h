#pragma once

#include "interfaces/IBasicStream.h"
#include "interfaces/ResultCodes.h"

#include <cstdint>
#include <string>

namespace nr
{

class VLXPersistStream;
class VLXNullWriteStream;

/** Prints the persistence error line "<file>(<line>) PersistDDX error <code>" to standard output. */
void PrintPersistError(const char* file, int line, Result code);

/** One step of a Persist: on failure prints the persistence error line for this source line and returns
    the code from the enclosing function. */
#define NR_PERSIST(expression)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        const ::nr::Result nrPersistResult_ = (expression);                                                            \
        if (nrPersistResult_ != ::nr::kResult_Success)                                                                 \
        {                                                                                                              \
            ::nr::PrintPersistError(__FILE__, __LINE__, nrPersistResult_);                                             \
            return nrPersistResult_;                                                                                   \
        }                                                                                                              \
    } while (false)

/** The field exchange: one Persist serves both directions; storing writes each field in its fixed
    encoding (little-endian, no padding), loading reads it back into the field. Lives on the stack for
    one Persist call; owns neither stream.

    While loading, the exchange knows where the current payload ends (the chunk's end, else the end of
    the stream), so a stored string length can never make it allocate or read beyond the bytes that are
    really there. */
class VLXPersistDDX
{
public:
    /** The ordinary exchange over a stream (may be null: every exchange then gives 1). */
    VLXPersistDDX(IBasicStream* stream, bool storing, bool clearModified);
    /** The measuring exchange: the counting stream is both the stream and the measuring stream. */
    VLXPersistDDX(VLXNullWriteStream* countingStream, bool storing, bool clearModified);

    VLXPersistDDX(const VLXPersistDDX&) = delete;
    VLXPersistDDX& operator=(const VLXPersistDDX&) = delete;

    bool IsStoring() const { return storing; }
    bool GetClearModified() const { return clearModified; }
    IBasicStream* GetStream() const { return stream; }
    /** The counting stream of a measuring exchange, else null. */
    VLXNullWriteStream* GetMeasuringStream() const { return measuringStream; }

    /** While loading: the absolute offset at which the current payload ends. */
    void SetPayloadEnd(std::uint64_t endOffset);

    // Fixed-size fields. A null field or a missing stream gives 1; else the stream's code. They print nothing.
    [[nodiscard]] Result PersistByte(std::uint8_t* value);
    [[nodiscard]] Result PersistByte(std::int8_t* value);
    [[nodiscard]] Result PersistByte(char* value);
    [[nodiscard]] Result PersistInt16(std::int16_t* value);
    [[nodiscard]] Result PersistInt16(std::uint16_t* value);
    [[nodiscard]] Result PersistInt32(std::int32_t* value);
    [[nodiscard]] Result PersistInt32(std::uint32_t* value);
    [[nodiscard]] Result PersistDouble(double* value);
    [[nodiscard]] Result PersistUInt64(std::uint64_t* value);
    [[nodiscard]] Result PersistUInt64(std::int64_t* value);
    /** Writes 1 or 0; on loading any non-zero byte is true. */
    [[nodiscard]] Result PersistBool(bool* value);

    /** u32 n = length + 1, then the bytes and one zero byte; a null string stores u32 0. Loading a null
        string gives 4; a stored length beyond the bytes left in the payload gives 1. Loads cut at the
        first zero byte; the whole stored length is consumed. */
    [[nodiscard]] Result PersistString(std::string* value);

    /** Saves or loads a child object as one nested chunk (with its OnPersistBegin/End when it is an
        IVLXPersist). A failing child load leaves the stream past the child's chunk. Null child: 4. */
    [[nodiscard]] Result PersistObject(VLXPersistStream* child);

private:
    Result BytesLeft(std::uint64_t* left);

    IBasicStream* stream = nullptr;
    VLXNullWriteStream* measuringStream = nullptr;
    bool storing = false;
    bool clearModified = false;
    bool hasPayloadEnd = false;
    std::uint64_t payloadEnd = 0;
};

} // namespace nr
