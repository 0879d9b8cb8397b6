#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nr
{

/** One small value of plain bytes that any thread may read and replace without locking or waiting: a
    reader always gets a whole value that some Store wrote, never parts of two.

    The value lives in one of Slots slots, each guarded by a version counter (odd while its bytes change)
    and a claim flag. A writer claims a slot that is not the published one, fills it and publishes it by
    switching the index, so a reader of the published slot is never held up by a writer preempted halfway;
    a reader only retries when its slot was published over and refilled while it copied, which takes
    Slots - 1 whole stores by other threads during one copy. Stores are whole replacements (the last
    published one wins); a read-change-store is not atomic and belongs to one thread.

    Bounds: a Store tries kClaimRounds rounds over the slots; with fewer than Slots - 1 threads storing at
    the same moment it always finds one in the first round. A Load makes at most kReadTries copies; should
    every copy be overtaken it gives the value a default-constructed T holds (both need writers storing
    without pause thousands of times during one read, which no caller does). */
template <typename T, int Slots = 8> class SnapshotCell
{
    static_assert(std::is_trivially_copyable<T>::value, "the value is copied as bytes");
    static_assert(std::is_default_constructible<T>::value, "a failed read gives a default value");
    static_assert(Slots >= 3, "the published slot, a writer's and one spare");

public:
    static constexpr int kClaimRounds = 64;
    static constexpr int kReadTries = 1024;

    explicit SnapshotCell(const T& initial = T())
    {
        Fill(slots[0], initial);
        current.store(0, std::memory_order_release);
    }

    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    /** Publishes value; false (and nothing changes) only when no slot could be claimed within the bound.
        Any thread; real-time safe. */
    bool Store(const T& value)
    {
        for (int round = 0; round < kClaimRounds; ++round)
        {
            const int start = current.load(std::memory_order_seq_cst) + 1;
            for (int k = 0; k < Slots; ++k)
            {
                const int i = (start + k) % Slots;
                Slot& slot = slots[i];
                bool expected = false;
                if (!slot.claimed.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
                    continue;
                // Claimed: the slot can become the published one only through its claimer, so once it is
                // not published now it stays unread by new readers until this store publishes it.
                if (current.load(std::memory_order_seq_cst) == i)
                {
                    slot.claimed.store(false, std::memory_order_seq_cst);
                    continue;
                }
                Fill(slot, value);
                current.store(i, std::memory_order_seq_cst);
                slot.claimed.store(false, std::memory_order_seq_cst);
                return true;
            }
        }
        return false;
    }

    /** A copy of the last published value. Any thread; real-time safe. */
    T Load() const
    {
        for (int attempt = 0; attempt < kReadTries; ++attempt)
        {
            const Slot& slot = slots[current.load(std::memory_order_seq_cst)];
            const std::uint64_t before = slot.version.load(std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue; // refilled since it was published over: read the index again
            std::uint64_t words[kWords];
            for (int w = 0; w < kWords; ++w)
                words[w] = slot.words[w].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot.version.load(std::memory_order_relaxed) != before)
                continue;
            T value;
            std::memcpy(&value, words, sizeof(T));
            return value;
        }
        return T();
    }

private:
    static constexpr int kWords = int((sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));

    struct Slot
    {
        std::atomic<bool> claimed{false};
        std::atomic<std::uint64_t> version{0};
        std::atomic<std::uint64_t> words[kWords]{};
    };

    // The caller owns the slot (claimed, or the constructor).
    static void Fill(Slot& slot, const T& value)
    {
        std::uint64_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        const std::uint64_t version = slot.version.load(std::memory_order_relaxed);
        slot.version.store(version + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (int w = 0; w < kWords; ++w)
            slot.words[w].store(words[w], std::memory_order_relaxed);
        slot.version.store(version + 2, std::memory_order_release);
    }

    Slot slots[Slots];
    std::atomic<int> current{0};
};

} // namespace nr
