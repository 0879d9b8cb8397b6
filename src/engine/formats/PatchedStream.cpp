/*
 * Reads pass through to a source stream, and a replacement block is then copied over whatever part
 * of the result it overlaps, the source itself staying unwritten.
 */
#include "engine/formats/PatchedStream.h"

#include <algorithm>
#include <cstring>

namespace nr
{

PatchedStream::PatchedStream(juce::InputStream& sourceIn, std::int64_t atIn, juce::MemoryBlock bytesIn)
    : source(sourceIn), at(atIn), bytes(std::move(bytesIn))
{
}

int PatchedStream::read(void* destination, int maxBytes)
{
    // Taken before the read, which moves the source's position on.
    const std::int64_t from = source.getPosition();
    const int got = source.read(destination, maxBytes);
    if (got <= 0)
        return got;
    // The part of what was read that the replacement covers.
    const std::int64_t start = std::max(from, at);
    // With at 100 and 4 replacement bytes, a read of 4 from 98 gives [100, 102): two bytes land at
    // destination + 2.
    const std::int64_t end = std::min(from + got, at + static_cast<std::int64_t>(bytes.getSize()));
    if (start < end)
        std::memcpy(static_cast<char*>(destination) + (start - from),
                    static_cast<const char*>(bytes.getData()) + (start - at), static_cast<size_t>(end - start));
    return got;
}

} // namespace nr
