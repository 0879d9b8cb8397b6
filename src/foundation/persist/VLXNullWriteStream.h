#pragma once

#include "interfaces/IBasicStream.h"
#include "interfaces/ResultCodes.h"

namespace nr
{

/** A stream that stores nothing and counts: the size of what was written is the largest position
    reached. Used to measure a chunk without writing it. */
class VLXNullWriteStream final : public IBasicStream
{
public:
    /** Not supported: 2. */
    Result Read(void* destination, std::uint64_t count) override;
    Result Write(const void* source, std::uint64_t count) override;
    Result Seek(std::uint64_t offset) override;
    Result Tell(std::uint64_t* offset) override;
    /** Not supported: 2. */
    Result GetLength(std::uint64_t* length) override;

    /** The size of what was written: the largest position reached. */
    std::uint64_t GetMaxPosition() const { return maxPosition; }

private:
    std::uint64_t position = 0;
    std::uint64_t maxPosition = 0;
};

} // namespace nr
