/*
 * Moves single fields between memory and a stream, in the direction fixed at construction. Numbers
 * and bools all pass through ExchangeInteger, which does the byte order; strings add a length in
 * front, and PersistObject hands the stream to a child's own Save or Load. String loading depends
 * on BytesLeft, so SetPayloadEnd has to be called before the fields are read if the chunk's end is
 * to be the bound.
 */
#include "foundation/persist/VLXPersistDDX.h"

#include "foundation/basics/LittleEndian.h"
#include "foundation/persist/VLXNullWriteStream.h"
#include "foundation/persist/VLXPersistStream.h"
#include "interfaces/IVLXPersist.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace nr
{

void PrintPersistError(const char* file, int line, Result code)
{
    std::printf("%s(%d) PersistDDX error %u\r\n", file, line, static_cast<unsigned>(code));
    // Flushing pushes the line out at once, so it is not lost in the buffer if the process dies
    // soon after.
    std::fflush(stdout);
}

VLXPersistDDX::VLXPersistDDX(IBasicStream* s, bool isStoring, bool clear)
    : stream(s), storing(isStoring), clearModified(clear)
{
}

// Both pointers refer to the same object: fields are written through stream, while measuringStream
// lets a Persist recognise that it is only being measured.
VLXPersistDDX::VLXPersistDDX(VLXNullWriteStream* countingStream, bool isStoring, bool clear)
    : stream(countingStream), measuringStream(countingStream), storing(isStoring), clearModified(clear)
{
}

void VLXPersistDDX::SetPayloadEnd(std::uint64_t endOffset)
{
    hasPayloadEnd = true;
    payloadEnd = endOffset;
}

// Subtracts the position from the payload end: at 40 with the end at 100 it gives 60. At or past
// the end it gives 0 instead of wrapping to a huge count.
Result VLXPersistDDX::BytesLeft(std::uint64_t* left)
{
    std::uint64_t position = 0;
    Result result = stream->Tell(&position);
    if (result != kResult_Success)
        return result;
    std::uint64_t end = payloadEnd;
    if (!hasPayloadEnd)
    {
        // Outside a chunk the end of the stream bounds what can be read.
        if ((result = stream->GetLength(&end)) != kResult_Success)
            return result;
    }
    *left = end > position ? end - position : 0;
    return kResult_Success;
}

// Goes through a byte array, so the stored form does not depend on the machine's byte order: a
// 16-bit 0x1234 is stored as 34 12. After a failed read the field keeps its old value.
template <typename T> static Result ExchangeInteger(VLXPersistDDX& ddx, IBasicStream* stream, T* value)
{
    if (stream == nullptr || value == nullptr)
        return kResult_Error;
    std::uint8_t bytes[sizeof(T)];
    if (ddx.IsStoring())
    {
        ToLittleEndian(*value, bytes);
        return stream->Write(bytes, sizeof(T));
    }
    const Result result = stream->Read(bytes, sizeof(T));
    if (result == kResult_Success)
        *value = FromLittleEndian<T>(bytes);
    return result;
}

Result VLXPersistDDX::PersistByte(std::uint8_t* value)
{
    return ExchangeInteger(*this, stream, value);
}
Result VLXPersistDDX::PersistByte(std::int8_t* value)
{
    return ExchangeInteger(*this, stream, value);
}
Result VLXPersistDDX::PersistByte(char* value)
{
    return ExchangeInteger(*this, stream, value);
}
Result VLXPersistDDX::PersistInt16(std::int16_t* value)
{
    return ExchangeInteger(*this, stream, value);
}
Result VLXPersistDDX::PersistInt16(std::uint16_t* value)
{
    return ExchangeInteger(*this, stream, value);
}
Result VLXPersistDDX::PersistInt32(std::int32_t* value)
{
    return ExchangeInteger(*this, stream, value);
}
Result VLXPersistDDX::PersistInt32(std::uint32_t* value)
{
    return ExchangeInteger(*this, stream, value);
}
Result VLXPersistDDX::PersistUInt64(std::uint64_t* value)
{
    return ExchangeInteger(*this, stream, value);
}
Result VLXPersistDDX::PersistUInt64(std::int64_t* value)
{
    return ExchangeInteger(*this, stream, value);
}

Result VLXPersistDDX::PersistDouble(double* value)
{
    if (stream == nullptr || value == nullptr)
        return kResult_Error;
    static_assert(sizeof(double) == sizeof(std::uint64_t));
    // The double travels as its 64-bit pattern, copied with memcpy because reading it through an
    // integer pointer would break the aliasing rules. The exact bits survive, including those of a
    // NaN.
    std::uint64_t bits = 0;
    if (storing)
        std::memcpy(&bits, value, sizeof(bits));
    const Result result = ExchangeInteger(*this, stream, &bits);
    if (result == kResult_Success && !storing)
        std::memcpy(value, &bits, sizeof(bits));
    return result;
}

Result VLXPersistDDX::PersistBool(bool* value)
{
    if (stream == nullptr || value == nullptr)
        return kResult_Error;
    // The field is looked at only when storing, so loading into an uninitialised bool is fine.
    std::uint8_t byte = (storing && *value) ? 1 : 0;
    const Result result = ExchangeInteger(*this, stream, &byte);
    if (result == kResult_Success && !storing)
        *value = byte != 0;
    return result;
}

// Storing "abc" writes count 4, then the three characters and a zero, 8 bytes in all. A null
// pointer writes count 0 and an empty string count 1, but both load as an empty string.
Result VLXPersistDDX::PersistString(std::string* value)
{
    if (stream == nullptr)
        return kResult_Error;

    if (storing)
    {
        std::uint32_t count = 0;
        if (value != nullptr)
        {
            // The count is length + 1 and must fit 32 bits. A length of 4294967295 would wrap to
            // 0, which is the mark of a null string.
            if (value->size() >= UINT32_MAX)
            {
                PrintPersistError(__FILE__, __LINE__, kResult_Param);
                return kResult_Param;
            }
            count = std::uint32_t(value->size() + 1);
        }
        NR_PERSIST(ExchangeInteger(*this, stream, &count));
        if (count != 0)
            NR_PERSIST(stream->Write(value->c_str(), count)); // the characters and the terminating zero
        return kResult_Success;
    }

    if (value == nullptr)
        return kResult_Param;
    std::uint32_t count = 0;
    NR_PERSIST(ExchangeInteger(*this, stream, &count));
    if (count == 0)
    {
        value->clear();
        return kResult_Success;
    }
    // The stored length comes from the file: it may not claim more bytes than the payload has left.
    std::uint64_t left = 0;
    NR_PERSIST(BytesLeft(&left));
    // Checked before the buffer is allocated, so a corrupt count cannot cause a huge allocation.
    if (count > left)
        NR_PERSIST(kResult_Error);

    std::vector<char> buffer;
    // An allocation failure is turned into a result code, since callers of the exchange check
    // codes and do not expect exceptions.
    try
    {
        buffer.resize(count);
    }
    catch (const std::bad_alloc&)
    {
        NR_PERSIST(kResult_Memory);
    }
    // All count bytes are consumed even if the text is cut short below; the next field starts
    // after them.
    NR_PERSIST(stream->Read(buffer.data(), count));
    // Cut at the first zero byte; without one the whole block is the string (never read past it).
    const void* zero = std::memchr(buffer.data(), 0, buffer.size());
    const size_t length = zero != nullptr ? size_t(static_cast<const char*>(zero) - buffer.data()) : buffer.size();
    value->assign(buffer.data(), length);
    return kResult_Success;
}

// The begin hook runs before the child's chunk is touched and the end hook after it succeeded; a
// failure at one step skips the steps that follow. Each NR_PERSIST prints its own line, so an
// error passing up through nested objects can be printed at several levels.
Result VLXPersistDDX::PersistObject(VLXPersistStream* child)
{
    if (stream == nullptr)
        return kResult_Error;
    if (child == nullptr)
        return kResult_Param;

    // The hooks are optional: a child without this interface gives null and is simply saved or
    // loaded.
    auto* exchange = dynamic_cast<IVLXPersist*>(child);
    if (exchange != nullptr)
        NR_PERSIST(exchange->OnPersistBegin(*this));
    if (storing)
        NR_PERSIST(child->Save(stream, clearModified));
    else
        NR_PERSIST(child->Load(stream));
    if (exchange != nullptr)
        NR_PERSIST(exchange->OnPersistEnd(*this));
    return kResult_Success;
}

} // namespace nr
