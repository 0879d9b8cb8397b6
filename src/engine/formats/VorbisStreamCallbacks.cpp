/*
 * Adapts a juce::InputStream to the stdio-style read, seek and tell calls of libvorbisfile. Each
 * callback casts the void pointer straight back, so the data source must be passed as a
 * juce::InputStream pointer.
 */
#include "engine/formats/VorbisStreamCallbacks.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>

namespace nr
{

namespace
{

size_t StreamRead(void* buffer, size_t size, size_t count, void* source)
{
    const auto wanted = static_cast<int>(std::min<size_t>(size * count, 1 << 20));
    // A size of 0 stops here, before the division below.
    const int got = size > 0 && wanted > 0 ? static_cast<juce::InputStream*>(source)->read(buffer, wanted) : 0;
    return got > 0 ? static_cast<size_t>(got) / size : 0;
}

int StreamSeek(void* source, ogg_int64_t offset, int whence)
{
    auto* in = static_cast<juce::InputStream*>(source);
    // SEEK_SET needs no branch: its offset is already absolute.
    if (whence == SEEK_CUR)
        offset += in->getPosition();
    else if (whence == SEEK_END)
        offset += in->getTotalLength();
    return in->setPosition(offset) ? 0 : -1;
}

long StreamTell(void* source)
{
    return static_cast<long>(static_cast<juce::InputStream*>(source)->getPosition());
}

} // namespace

ov_callbacks VorbisStreamCallbacks()
{
    return ov_callbacks{StreamRead, StreamSeek, nullptr, StreamTell};
}

} // namespace nr
