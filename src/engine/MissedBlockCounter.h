#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace nr
{

/** Counts the audio blocks the engine could not render in time: blocks for which the engine's mutex stayed
    busy through every try, and blocks whose processing (waiting for the mutex included) took longer than the
    block lasts. Beside them, the blocks in which a track played silence because its audio was not read into
    memory yet (rendered in time, but not all of what should sound). The audio thread only adds to atomics; any
    thread reads them. While logging is on, the message thread writes a log line when the counts grew since its
    last look, so the audio thread never logs. It looks only when woken: the first block counted after a look
    writes to an event descriptor (non-blocking, no lock, no allocation) that the message loop watches; the look
    then comes at once, and the next one a second later, so a run of missed blocks makes one line a second. While
    nothing is counted nothing wakes. */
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

    /** Start and stop the logging. Starting does nothing off the message thread (or without JUCE's message
        manager); it looks once a second later (reporting what was counted before), then waits to be woken.
        Stopping works from any thread. */
    void StartLogging();
    void StopLogging();
    /** Message thread: a look is due on a timer (after a start, or a second after a woken look). At rest,
        logging or not, it is false: nothing wakes while no block is missed. */
    bool IsLookPending() const { return isTimerRunning(); }

private:
    /** Audio thread: wakes the message thread for a look, unless one is already due. */
    void Signal() noexcept;
    /** Message thread: the event descriptor was written. */
    void Woken();
    /** Message thread: writes a log line for what grew since the last look. */
    void Report();
    void timerCallback() override;

    std::atomic<std::uint64_t> busy{0};
    std::atomic<std::uint64_t> overran{0};
    // The totals the last log line reported; the timer's alone, except Reset which zeroes them.
    std::atomic<std::uint64_t> unread{0};
    std::atomic<std::uint64_t> loggedBusy{0};
    std::atomic<std::uint64_t> loggedOverran{0};
    std::atomic<std::uint64_t> loggedUnread{0};
    // True while a look is due, or while nothing is logged: the audio thread then signals nothing.
    std::atomic<bool> signalled{true};
    // The event descriptor the audio thread writes to (-1 until logging first starts); closed by the destructor
    // only, so a late write never reaches another file.
    std::atomic<int> wakeFd{-1};
    // Message thread: what the registered callback reaches; null once logging stopped (a callback already
    // collected by the message loop may still run then).
    std::shared_ptr<MissedBlockCounter*> watcher;
};

} // namespace nr
