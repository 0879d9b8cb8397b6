#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace nr
{

/** Carries log lines out of the audio thread: the audio thread posts a pointer to a string literal into a
    fixed ring (no allocation, no lock, no I/O) and a non-audio thread writes the posted lines to the log with
    dbg_message. One posting thread and one draining thread at a time. When the ring is full further lines
    are counted as dropped, never blocked on. */
class AudioThreadLog
{
public:
    /** Audio thread: text must be a string literal (or live as long as the program). */
    void Post(const char* text);
    /** Non-audio thread: writes every posted line to the log, oldest first; the number written. */
    int Drain();
    /** Lines that did not fit in the ring. */
    std::uint32_t GetDropped() const { return dropped.load(); }

private:
    static constexpr std::uint32_t kCapacity = 64;
    std::array<const char*, kCapacity> ring{};
    std::atomic<std::uint32_t> head{0}; // next slot the poster writes
    std::atomic<std::uint32_t> tail{0}; // next slot the drainer reads
    std::atomic<std::uint32_t> dropped{0};
};

} // namespace nr
