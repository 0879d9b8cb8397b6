/*
 * Holds a timeline position and two file offsets, saved in a fixed order. The constructor and the
 * setters clamp the offsets so that the start doesn't pass the end; an inverted pair becomes an
 * empty region.
 */
#include "engine/clips/Region.h"

#include "foundation/persist/VLXPersistDDX.h"

#include <algorithm>

namespace nr
{

Region::Region() = default;

Region::Region(const Time& positionIn, std::int64_t start, std::int64_t end)
    : position(positionIn), startOffset(start), endOffset(std::max(start, end))
{
}

Region::Region(const Region& other)
    : VLXPersistObject(other), position(other.position), startOffset(other.startOffset), endOffset(other.endOffset)
{
}

Region& Region::operator=(const Region& other)
{
    if (this != &other)
    {
        VLXPersistObject::operator=(other);
        position = other.position;
        startOffset = other.startOffset;
        endOffset = other.endOffset;
    }
    return *this;
}

void Region::SetStartOffset(std::int64_t offset)
{
    // To move 0..100 to 200..300, set the end first: the start would otherwise stop at 100.
    startOffset = std::min(offset, endOffset);
}

void Region::SetEndOffset(std::int64_t offset)
{
    endOffset = std::max(offset, startOffset);
}

Result Region::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    // An unknown version is refused before any field is touched.
    if (version != 0)
        return kResult_Error;
    NR_PERSIST(ddx.PersistObject(&position));
    NR_PERSIST(ddx.PersistUInt64(&startOffset));
    NR_PERSIST(ddx.PersistUInt64(&endOffset));
    return kResult_Success;
}

} // namespace nr
