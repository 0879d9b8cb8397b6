#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

namespace nr
{

/** Counts the audio blocks the engine could not render in time: blocks for which the engine's mutex stayed
    busy through every try, and blocks whose processing (waiting for the mutex included) took longer than the
    block lasts. Beside them, the blocks in which a track played silence because its audio was not read into
    memory yet (rendered in time, but not all of what should sound). The audio thread only adds to atomics; any
    thread reads them. While logging is on, a message-thread timer writes a log line when the counts grew since
    its last look, so the audio thread never logs. */
class MissedBlockCounter : private juce::Timer
{
public:
    struct Counts
    {
        std::uint64_t busy = 0;    // the engine's mutex stayed busy through every try
        std::uint64_t overran = 0; // the block took longer than its own length
        std::uint64_t unread = 0;  // a track's audio was not in memory yet (not a missed block)
        std::uint64_t Total() const { return busy + overran; }
    };

    MissedBlockCounter() = default;
    ~MissedBlockCounter() override;

    MissedBlockCounter(const MissedBlockCounter&) = delete;
    MissedBlockCounter& operator=(const MissedBlockCounter&) = delete;

    /** Audio thread: the block found the mutex busy. No lock, no allocation. */
    void NoteBusy() noexcept;
    /** Audio thread: a block of numSamples at sampleRate took elapsedSeconds; counted when that is longer than
        the block lasts. A rate of 0 or less counts nothing. No lock, no allocation. */
    void NoteBlockTime(double elapsedSeconds, int numSamples, double sampleRate) noexcept;
    /** Audio thread: a track played part of the block as silence, its audio not read yet. No lock, no allocation. */
    void NoteUnread() noexcept;

    /** Any thread. */
    Counts Get() const;
    /** Back to 0 (any thread); the log then counts from 0 too. */
    void Reset();

    /** Start and stop the logging timer. Starting does nothing off the message thread (or without JUCE's
        message manager); stopping works from any thread. */
    void StartLogging();
    void StopLogging();

private:
    void timerCallback() override;

    std::atomic<std::uint64_t> busy{0};
    std::atomic<std::uint64_t> overran{0};
    // The totals the last log line reported; the timer's alone, except Reset which zeroes them.
    std::atomic<std::uint64_t> unread{0};
    std::atomic<std::uint64_t> loggedBusy{0};
    std::atomic<std::uint64_t> loggedOverran{0};
    std::atomic<std::uint64_t> loggedUnread{0};
};

} // namespace nr
