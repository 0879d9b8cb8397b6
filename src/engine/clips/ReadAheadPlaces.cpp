/*
 * Lets an engine's clip sources share timeline positions through one board, found by the engine's
 * address. A source claims a row, publishes into it, collects from the whole board and finally
 * releases the row. An empty slot holds -1, which Collect skips.
 */
#include "engine/clips/ReadAheadPlaces.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace nr
{

std::shared_ptr<ReadAheadPlaces> ReadAheadPlaces::For(const void* engine)
{
    if (engine == nullptr)
        return std::make_shared<ReadAheadPlaces>();
    static std::mutex mutex;
    static std::vector<std::pair<const void*, std::weak_ptr<ReadAheadPlaces>>> boards;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto gone = [](const auto& board) { return board.second.expired(); };
    // The list holds weak pointers, so a board dies with its last holder; its dead entry is
    // dropped here.
    boards.erase(std::remove_if(boards.begin(), boards.end(), gone), boards.end());
    for (const auto& board : boards)
        if (board.first == engine)
            if (auto alive = board.second.lock())
                return alive;
    auto made = std::make_shared<ReadAheadPlaces>();
    boards.emplace_back(engine, made);
    return made;
}

ReadAheadPlaces::ReadAheadPlaces()
{
    // Zero is a real place, the timeline's start, so it cannot mark an empty slot.
    for (auto& place : places)
        place.store(-1, std::memory_order_relaxed);
}

int ReadAheadPlaces::Claim() noexcept
{
    for (int row = 0; row < kRows; ++row)
    {
        bool expected = false;
        if (taken[size_t(row)].compare_exchange_strong(expected, true))
            return row;
    }
    return -1;
}

void ReadAheadPlaces::Release(int row) noexcept
{
    if (row < 0 || row >= kRows)
        return;
    // Cleared while still owned: once the flag drops, another source may be publishing here.
    Publish(row, nullptr, 0);
    taken[size_t(row)].store(false);
}

void ReadAheadPlaces::Publish(int row, const std::int64_t* rowPlaces, int count) noexcept
{
    if (row < 0 || row >= kRows)
        return;
    // Row 2 with one place fills slot 8 and clears 9 to 11.
    for (int i = 0; i < kPerRow; ++i)
        places[size_t(row * kPerRow + i)].store(i < count ? rowPlaces[i] : -1, std::memory_order_relaxed);
}

int ReadAheadPlaces::Collect(std::int64_t* into, int max) const noexcept
{
    int count = 0;
    for (const auto& place : places)
    {
        const std::int64_t at = place.load(std::memory_order_relaxed);
        // Repeats are dropped so that they don't use up max.
        if (at >= 0 && count < max && std::find(into, into + count, at) == into + count)
            into[count++] = at;
    }
    return count;
}

} // namespace nr
