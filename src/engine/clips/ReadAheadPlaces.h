#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace nr
{

/** The places on one engine's timeline where a locate must sound at once because a track's region starts there,
    shared by the engine's clip sources: each track's source publishes the region starts of its own clips in a
    row of its own and reads every row, so that each clip keeps in memory what it plays at any track's region
    start, not only at its own.

    Threads: a row is claimed and given back where sources are made and destroyed (no lock: atomics); the
    places are atomics the audio thread writes and reads without a lock or an allocation. Getting an engine's
    board (For) takes a short lock. */
class ReadAheadPlaces
{
public:
    static constexpr int kRows = 8;
    static constexpr int kPerRow = 4;
    static constexpr int kPlaces = kRows * kPerRow;

    /** The board of engine (a board of its own for a null engine). */
    static std::shared_ptr<ReadAheadPlaces> For(const void* engine);

    ReadAheadPlaces();

    /** A row of the caller's own; -1 when every row is taken (its places then go unpublished). */
    int Claim() noexcept;
    /** Clears row's places and gives the row back. */
    void Release(int row) noexcept;
    /** Audio thread: row's places (timeline samples at the engine's rate), at most kPerRow; the rest of the row
        is cleared. */
    void Publish(int row, const std::int64_t* places, int count) noexcept;
    /** Audio thread: every published place, at most max of them, into into; returns how many. */
    int Collect(std::int64_t* into, int max) const noexcept;

private:
    std::array<std::atomic<bool>, kRows> taken{};
    std::array<std::atomic<std::int64_t>, kPlaces> places{};
};

} // namespace nr
