/*
 * Maps positions in the joined frames to source offsets: the constructor sums run lengths into
 * start offsets, and read looks these up, copies run by run and zeroes patched bytes. Seeking
 * moves only the position kept here, as read places the source before each copy.
 */
#include "engine/formats/Mp3FrameStream.h"

#include <algorithm>
#include <cstring>

namespace nr
{

Mp3FrameStream::Mp3FrameStream(juce::InputStream& sourceIn, Mp3Frames walkIn)
    : source(sourceIn), walk(std::move(walkIn))
{
    for (const auto& run : walk.runs)
    {
        runStarts.push_back(total);
        total += run.bytes;
    }
}

bool Mp3FrameStream::setPosition(juce::int64 newPosition)
{
    position = std::clamp<juce::int64>(newPosition, 0, total);
    return true;
}

int Mp3FrameStream::read(void* destination, int maxBytes)
{
    auto* out = static_cast<char*>(destination);
    int done = 0;
    while (done < maxBytes && position < total)
    {
        // The run holding the position, and where in the source it lies.
        const auto next = std::upper_bound(runStarts.begin(), runStarts.end(), position);
        // With runs starting at 0 and 1000, position 1000 gives index 1 and within 0.
        const auto index = static_cast<size_t>(std::distance(runStarts.begin(), next) - 1);
        const auto& run = walk.runs[index];
        const std::int64_t within = position - runStarts[index];
        const int count = static_cast<int>(std::min<std::int64_t>(maxBytes - done, run.bytes - within));
        const std::int64_t from = run.start + within;
        // A short read counts for nothing, so position stays after the last complete piece.
        if (!source.setPosition(from) || source.read(out + done, count) != count)
            break;
        for (const auto& patch : walk.patches)
        {
            // Patches are in source offsets: from 500 and count 100, one of 32 bytes at 590 clears
            // 590 to 599 here, the rest when those bytes are read.
            const std::int64_t start = std::max(from, patch.at);
            const std::int64_t end = std::min(from + count, patch.at + patch.bytes);
            if (start < end)
                std::memset(out + done + (start - from), 0, static_cast<size_t>(end - start));
        }
        done += count;
        position += count;
    }
    return done;
}

} // namespace nr
