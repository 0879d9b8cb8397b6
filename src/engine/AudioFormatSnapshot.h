#pragma once

#include "interfaces/NRTypes.h"

#include <atomic>
#include <cstdint>

namespace nr
{

/** A copy of the engine's audio format that any thread reads without a lock while one thread at a time (the
    engine's mutex holder) publishes changes. The fields are atomics guarded by a version that is odd while a
    change is being written; a reader that sees the version move takes its copy again. Channel masks are kept
    as 64-bit words: a format with a channel above 63 is not kept, and readers are told to ask the engine. */
class AudioFormatSnapshot
{
public:
    /** Writer: no lock, no allocation. */
    void Publish(const AudioFormat& format) noexcept;
    /** Any thread: false when no whole copy was read within a few tries (a writer preempted half-way) or the
        format has channels beyond 63; out is then untouched. No lock, no allocation. */
    bool Read(AudioFormat& out) const noexcept;

private:
    std::atomic<std::uint32_t> version{0};
    std::atomic<bool> kept{false};
    std::atomic<double> sampleRate{0.0};
    std::atomic<int> blockSize{0};
    std::atomic<std::uint64_t> inputChannels{0};
    std::atomic<std::uint64_t> outputChannels{0};
};

} // namespace nr
