#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nr
{

/** One small value of plain bytes that any thread may read and replace without locking or waiting: a
    reader always gets a whole value that some Store published, never parts of two, never one still being
    published, and never one older than a value the same thread has already read.

    The value lives in one of Slots slots, each with a fill count (odd while its bytes change) and a claim
    flag. The published word holds the published slot's index together with the fill count that slot had
    when it was published, so a reader accepts a copy only when the slot still holds that very fill: a slot
    that was refilled since (published over, then claimed by another store) is never taken for the published
    one. A writer claims a slot that is not the published one, fills it and publishes it by replacing the
    published word, so a reader is never held up by a writer preempted halfway; a reader only retries when
    its slot was published over and refilled while it copied, which takes Slots - 1 whole stores by other
    threads during one copy. Stores are whole replacements (the last published one wins); Update makes a
    read-change-store that no other store slips into.

    An Update that keeps losing to other stores (a thread slowed down by the machine, racing threads that
    store without pause) would lose round after round: after kPatientRounds lost rounds it asks the others to
    hold off, and each Store and Update that sees the request waits at most kHoldOffSpins spins for it to end
    before it goes on, so the slow one gets rounds nobody publishes into. Only timing depends on it: a thread
    that asked and was then preempted holds the others up by at most that bound per call.

    All ordering is on atomics (acquire/release), with no standalone fences, so ThreadSanitizer checks it.

    Bounds: a Store tries kClaimRounds rounds over the slots; with fewer than Slots - 1 threads storing at
    the same moment it always finds one in the first round. A Load makes at most kReadTries copies; should
    every copy be overtaken it gives the value a default-constructed T holds. An Update makes at most
    kUpdateRounds attempts, each lost only to a store published during it. (All three need writers storing
    without pause thousands of times during one call, which no caller does.) */
template <typename T, int Slots = 8> class SnapshotCell
{
    static_assert(std::is_trivially_copyable<T>::value, "the value is copied as bytes");
    static_assert(std::is_default_constructible<T>::value, "a failed read gives a default value");
    static_assert(Slots >= 3, "the published slot, a writer's and one spare");
    static_assert(Slots <= 256, "the slot index takes the low byte of the published word");

public:
    static constexpr int kClaimRounds = 64;
    static constexpr int kReadTries = 1024;
    static constexpr int kUpdateRounds = 1024;
    static constexpr int kPatientRounds = 8;
    static constexpr int kHoldOffSpins = 1024;

    explicit SnapshotCell(const T& initial = T())
    {
        published.store(Publishable(0, Fill(slots[0], initial)), std::memory_order_release);
    }

    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    /** Publishes value; false (and nothing changes) only when no slot could be claimed within the bound.
        Any thread; real-time safe. */
    bool Store(const T& value)
    {
        HoldOffForAnUrgentUpdate();
        for (int round = 0; round < kClaimRounds; ++round)
        {
            const int i = ClaimSlot(published.load(std::memory_order_acquire));
            if (i < 0)
                continue;
            const std::uint64_t fill = Fill(slots[i], value);
            published.store(Publishable(i, fill), std::memory_order_release);
            slots[i].claimed.store(false, std::memory_order_release);
            return true;
        }
        return false;
    }

    /** Replaces the value with change(value) as one step: when another store publishes between the read and
        the publication, the change is made again on the newer value. False (nothing changed) when other
        stores kept overtaking it for the whole bound. Any thread; real-time safe. */
    template <typename F> bool Update(F&& change)
    {
        bool urgent = false; // this call asked the others to hold off; withdrawn however the call ends
        struct Withdraw
        {
            std::atomic<bool>& flag;
            const bool& asked;
            ~Withdraw()
            {
                if (asked)
                    flag.store(false, std::memory_order_release);
            }
        } withdraw{urgentUpdate, urgent};
        for (int round = 0; round < kUpdateRounds; ++round)
        {
            if (!urgent && round >= kPatientRounds)
            {
                bool expected = false;
                urgent = urgentUpdate.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
            }
            if (!urgent)
                HoldOffForAnUrgentUpdate();
            std::uint64_t seen = published.load(std::memory_order_acquire);
            T value;
            if (!CopyPublished(seen, value))
                continue;
            const int i = ClaimSlot(seen);
            if (i < 0)
                continue;
            const std::uint64_t fill = Fill(slots[i], change(value));
            const bool won = published.compare_exchange_strong(seen, Publishable(i, fill), std::memory_order_acq_rel,
                                                               std::memory_order_acquire);
            slots[i].claimed.store(false, std::memory_order_release);
            if (won)
                return true;
        }
        return false;
    }

    /** A copy of the last published value. Any thread; real-time safe. */
    T Load() const
    {
        T value;
        for (int attempt = 0; attempt < kReadTries; ++attempt)
            if (CopyPublished(published.load(std::memory_order_acquire), value))
                return value;
        return T();
    }

private:
    static constexpr int kWords = int((sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));

    struct Slot
    {
        std::atomic<bool> claimed{false};
        std::atomic<std::uint64_t> fills{0}; // odd while the bytes change
        std::atomic<std::uint64_t> words[kWords]{};
    };

    // The fill count grows by 2 per fill; 56 bits of it outlast any program run.
    static std::uint64_t Publishable(int index, std::uint64_t fill) { return fill << 8 | std::uint64_t(index); }
    static int IndexOf(std::uint64_t word) { return int(word & 0xFFu); }
    static std::uint64_t FillOf(std::uint64_t word) { return word >> 8; }

    /** Copies the slot the published word names, if it still holds the fill that word was published with. */
    bool CopyPublished(std::uint64_t word, T& value) const
    {
        const Slot& slot = slots[IndexOf(word)];
        const std::uint64_t fill = FillOf(word);
        if (slot.fills.load(std::memory_order_acquire) != fill)
            return false; // refilled since it was published: read the published word again
        std::uint64_t words[kWords];
        // Acquire loads: a word written by a later fill brings that fill's odd count with it, so the check
        // below cannot miss a refill that the copy saw part of.
        for (int w = 0; w < kWords; ++w)
            words[w] = slot.words[w].load(std::memory_order_acquire);
        if (slot.fills.load(std::memory_order_relaxed) != fill)
            return false;
        std::memcpy(&value, words, sizeof(T));
        return true;
    }

    /** Claims a slot other than the one published in seen; -1 when every slot is taken or published. The
        claimed slot can become the published one only through its claimer, so once it is found unpublished
        after the claim, new readers leave it alone until this claimer publishes it. */
    int ClaimSlot(std::uint64_t seen)
    {
        const int start = IndexOf(seen) + 1;
        for (int k = 0; k < Slots; ++k)
        {
            const int i = (start + k) % Slots;
            bool expected = false;
            if (!slots[i].claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
                continue;
            if (IndexOf(published.load(std::memory_order_acquire)) != i)
                return i;
            slots[i].claimed.store(false, std::memory_order_release);
        }
        return -1;
    }

    /** Waits, spinning at most kHoldOffSpins times, while another thread's Update has asked to go first. */
    void HoldOffForAnUrgentUpdate() const
    {
        for (int spin = 0; spin < kHoldOffSpins && urgentUpdate.load(std::memory_order_acquire); ++spin)
            SpinPause();
    }

    static void SpinPause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield");
#endif
    }

    // The caller owns the slot (claimed, or the constructor). Returns the slot's new fill count.
    static std::uint64_t Fill(Slot& slot, const T& value)
    {
        std::uint64_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        const std::uint64_t before = slot.fills.load(std::memory_order_relaxed);
        slot.fills.store(before + 1, std::memory_order_relaxed);
        // Release stores: the odd count above is visible to any reader that sees one of these words.
        for (int w = 0; w < kWords; ++w)
            slot.words[w].store(words[w], std::memory_order_release);
        slot.fills.store(before + 2, std::memory_order_release);
        return before + 2;
    }

    Slot slots[Slots];
    std::atomic<std::uint64_t> published{0};
    std::atomic<bool> urgentUpdate{false};
};

} // namespace nr
