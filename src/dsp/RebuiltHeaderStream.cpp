/*
 * Joins an in-memory header and one range of another stream into a single seekable stream. One
 * position runs over both parts: below the header's size the bytes come from memory, above it from
 * the source. With a 44-byte header and dataStart 100, position 50 reads source byte 106.
 */
#include "dsp/RebuiltHeaderStream.h"

#include <algorithm>
#include <cstring>

namespace nr
{

RebuiltHeaderStream::RebuiltHeaderStream(juce::MemoryBlock headerIn, juce::InputStream& sourceIn,
                                         std::int64_t dataStartIn, std::int64_t dataBytesIn)
    : header(std::move(headerIn)), source(sourceIn), dataStart(dataStartIn), dataBytes(dataBytesIn)
{
}

bool RebuiltHeaderStream::ReadExactly(juce::InputStream& in, void* destination, int bytes)
{
    return in.read(destination, bytes) == bytes;
}

void RebuiltHeaderStream::AdoptSource(std::unique_ptr<juce::InputStream> adopted)
{
    // Reads still go through the source reference, so adopted must be that same stream; the
    // pointer only keeps it alive.
    ownedSource = std::move(adopted);
}

juce::int64 RebuiltHeaderStream::getTotalLength()
{
    return static_cast<juce::int64>(header.getSize()) + dataBytes;
}

bool RebuiltHeaderStream::isExhausted()
{
    return position >= getTotalLength();
}

juce::int64 RebuiltHeaderStream::getPosition()
{
    return position;
}

bool RebuiltHeaderStream::setPosition(juce::int64 newPosition)
{
    // The source is not touched here; read seeks it when audio is needed.
    position = std::clamp<juce::int64>(newPosition, 0, getTotalLength());
    return true;
}

int RebuiltHeaderStream::read(void* destination, int maxBytes)
{
    auto* out = static_cast<char*>(destination);
    int done = 0;
    const auto headerSize = static_cast<juce::int64>(header.getSize());
    while (done < maxBytes && position < getTotalLength())
    {
        if (position < headerSize)
        {
            const int n = static_cast<int>(std::min<juce::int64>(maxBytes - done, headerSize - position));
            std::memcpy(out + done, static_cast<const char*>(header.getData()) + position, static_cast<size_t>(n));
            done += n;
            position += n;
            continue;
        }
        const auto offset = position - headerSize;
        const int want = static_cast<int>(std::min<juce::int64>(maxBytes - done, dataBytes - offset));
        // Seeks on each pass, since the source keeps a position of its own.
        if (!source.setPosition(dataStart + offset))
            break;
        const int got = source.read(out + done, want);
        if (got <= 0)
            break;
        // A short read advances only by what arrived, and the loop asks for the rest.
        done += got;
        position += got;
    }
    return done;
}

} // namespace nr
