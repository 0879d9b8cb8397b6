#pragma once

#include "foundation/basics/SnapshotCell.h"
#include "interfaces/NRTypes.h"

#include <cstdint>

namespace nr
{

/** The published format as plain values: the channel masks as 64-bit words. */
struct PackedAudioFormat
{
    bool published = false;
    bool kept = false;
    double sampleRate = 0.0;
    int blockSize = 0;
    std::uint64_t inputChannels = 0;
    std::uint64_t outputChannels = 0;
};

/** A copy of the engine's audio format that any thread reads without a lock while the engine's mutex holder
    publishes changes; the copy is one whole value in a SnapshotCell. Channel masks are kept as 64-bit words: a
    format with a channel above 63 is not kept, and readers are told to ask the engine. */
class AudioFormatSnapshot
{
public:
    /** Writer: no lock, no allocation. */
    void Publish(const AudioFormat& format) noexcept;
    /** Any thread: false when nothing was published yet, no whole copy could be read (writers storing without
        pause meanwhile) or the format has channels beyond 63; out is then untouched. No lock, no allocation. */
    bool Read(AudioFormat& out) const noexcept;

private:
    SnapshotCell<PackedAudioFormat> cell;
};

} // namespace nr
