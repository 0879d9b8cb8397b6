#pragma once

#include "foundation/basics/SnapshotCell.h"
#include "foundation/time/Time.h"

#include <atomic>
#include <cstdint>
#include <functional>

/** The transport events the main view hears from other threads (the audio thread's loop jumps and applied
    seeks, a host's start and stop), kept in atomics until the message thread takes them: noting one neither
    allocates nor locks. Of each kind only the latest is kept; the kinds are taken in the order of their latest
    events. */
class HeardTransportEvents
{
public:
    enum Kind
    {
        kStopped = 0,
        kStarted = 1,
        kPosition = 2,
        kLocated = 3
    };
    static constexpr int kKinds = 4;

    /** Any thread; real-time safe. takeBegun: whether the take being recorded had begun writing as the event
        happened (the message thread takes the event later, when a take begun meanwhile writes). */
    void Note(int kind, const nr::Time& time, bool takeBegun = false);
    /** Any thread: how many events were noted so far (it changes with every one). */
    std::uint64_t CountNoted() const { return counter.load(); }
    /** Message thread: calls handle(kind, time, takeBegun) for each kind noted since it was last taken, oldest
        first; events that handle itself brings about follow once those are done. A call made from within handle
        returns at once (the running call takes its events). */
    void Take(const std::function<void(int kind, const nr::Time& time, bool takeBegun)>& handle);

private:
    struct Entry
    {
        // No member initialisers: the cell needs the type default-constructible.
        Entry() : value(0.0), format(0), sequence(0), takeBegun(false) {}
        Entry(double v, std::uint64_t f, std::uint64_t s, bool b) : value(v), format(f), sequence(s), takeBegun(b) {}
        double value;
        std::uint64_t format;
        std::uint64_t sequence; // 0: never noted
        bool takeBegun;
    };
    std::atomic<std::uint64_t> counter{0};
    nr::SnapshotCell<Entry> latest[kKinds];
    // Message thread only:
    std::uint64_t taken[kKinds] = {}; // the sequence of each kind's last handled event
    bool taking = false;
};
