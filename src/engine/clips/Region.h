#pragma once

#include "foundation/persist/VLXPersistObject.h"
#include "foundation/time/Time.h"

#include <cstdint>

namespace nr
{

/** Places a portion of a clip's audio file on the timeline: the file's sample 0 lies at the position, and
    the region plays file samples [start offset, end offset), counted at the file's own rate. Saved as chunk
    'regn': the position as a 'time' chunk, then the two offsets as 64-bit integers. */
class Region : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kChunkID = MakeChunkID("regn");

    /** Position 0 samples, offsets 0. */
    Region();
    Region(const Time& position, std::int64_t startOffset, std::int64_t endOffset);
    Region(const Region& other);
    Region& operator=(const Region& other);
    ~Region() override = default;

    /** The position: where sample 0 of the file lies on the timeline. */
    Time GetRegionStartTime() const { return position; }
    void SetPosition(const Time& t) { position = t; }
    std::int64_t GetStartOffset() const { return startOffset; }
    std::int64_t GetEndOffset() const { return endOffset; }
    /** Never past the end offset. */
    void SetStartOffset(std::int64_t offset);
    /** Never before the start offset. */
    void SetEndOffset(std::int64_t offset);

    std::uint32_t GetChunkID() const override { return kChunkID; }
    int NeedTOCEntry() const override { return 0; }
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

private:
    Time position;
    std::int64_t startOffset = 0;
    std::int64_t endOffset = 0;
};

} // namespace nr
