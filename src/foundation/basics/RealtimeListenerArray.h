#pragma once

#include "foundation/basics/BoundedWait.h"
#include "foundation/basics/Debug.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace nr
{

/** A listener array of fixed capacity that one thread may walk without locking, waiting or allocating (the
    audio thread notifying) while other threads add and remove listeners.

    Writers (serialised by a mutex) rebuild the inactive one of two buffers, each with a fill count (odd while
    a writer rebuilds it), and publish it by replacing the active word: the buffer's index together with the
    fill count it was published with. A walker copies the active buffer to its stack and accepts the copy only
    when the buffer still holds that fill, so it never takes a buffer rebuilt after it read the active word
    for the active one; since writers only touch the inactive buffer, a walker never waits for a writer that
    was preempted halfway. All ordering is on atomics, with no standalone fences, so ThreadSanitizer checks it.
    Remove returns once no walk on another thread can still call the removed listener; a walk skips listeners
    removed after its copy was taken.

    Remove waits for the walks in progress at most kRemoveWaitLimitMs (walks only notify, so they take
    microseconds). A walk still running then (a listener that blocks) is logged and Remove returns false: the
    listener is out of the array and no later walk calls it; only that late walk may still reach it, so a
    caller that can keep the listener alive a while longer should do so.

    Rule: a listener called from a walk must not wait for a thread that is removing a listener from the same
    array. */
template <class T, int Capacity> class RealtimeListenerArray
{
public:
    RealtimeListenerArray() = default;
    RealtimeListenerArray(const RealtimeListenerArray&) = delete;
    RealtimeListenerArray& operator=(const RealtimeListenerArray&) = delete;

    /** Appends the listener unless it is null, present or the array is full; true when appended. */
    bool Add(T* listener)
    {
        if (listener == nullptr)
            return false;
        std::lock_guard<std::mutex> lock(writerMutex);
        T* items[Capacity];
        const int n = ReadActive(items);
        if (Find(items, n, listener) >= 0 || n >= Capacity)
            return false;
        items[n] = listener;
        Publish(items, n + 1);
        return true;
    }

    /** How long Remove waits for the walks in progress before it gives up on them. */
    static constexpr int kRemoveWaitLimitMs = 1000;

    /** Removes the listener when present. True when it was present and no other thread's walk can call it
        any more; false when it was absent, or when a walk on another thread outlived kRemoveWaitLimitMs (then
        logged: the listener is removed, but must outlive that walk). */
    bool Remove(T* listener)
    {
        {
            std::lock_guard<std::mutex> lock(writerMutex);
            T* items[Capacity];
            const int n = ReadActive(items);
            const int at = Find(items, n, listener);
            if (at < 0)
                return false;
            for (int i = at; i + 1 < n; ++i)
                items[i] = items[i + 1];
            Publish(items, n - 1);
        }
        // Walks that may hold a copy taken before the switch are counted in activeWalks.
        const int own = OwnWalks();
        // Short by construction: a walk is one notification, on the audio thread at most one block's worth.
        if (WaitBriefly([&] { return activeWalks.load(std::memory_order_seq_cst) <= own; }, kRemoveWaitLimitMs))
            return true;
        dbg_message("Listener array: a notification on another thread still runs after " +
                    std::to_string(kRemoveWaitLimitMs) +
                    " ms; the removed listener is no longer called "
                    "by new notifications and is left to its owner");
        return false;
    }

    bool Contains(T* listener) const
    {
        T* items[Capacity];
        return Find(items, ReadActive(items), listener) >= 0;
    }

    int Size() const
    {
        T* items[Capacity];
        return ReadActive(items);
    }

    /** Calls f on every listener, the most recently added first. Real-time safe: no lock, no allocation. */
    template <class F> void CallReverse(F&& f) const
    {
        WalkFrame frame{this, TopFrame()};
        TopFrame() = &frame;
        activeWalks.fetch_add(1, std::memory_order_seq_cst);

        T* items[Capacity];
        for (int i = ReadActive(items); i-- > 0;)
            if (Contains(items[i]))
                f(items[i]);

        activeWalks.fetch_sub(1, std::memory_order_seq_cst);
        TopFrame() = frame.previous;
    }

private:
    struct Buffer
    {
        std::atomic<T*> slots[Capacity]{};
        std::atomic<int> count{0};
        std::atomic<std::uint64_t> fills{0}; // odd while a writer rebuilds this buffer
    };

    // The active word: the buffer's index in bit 0, the fill count it was published with above it.
    static std::uint64_t ActiveWord(int index, std::uint64_t fill) { return fill << 1 | std::uint64_t(index); }

    // The walks in progress on this thread, innermost first: lets Remove skip waiting for its own thread.
    struct WalkFrame
    {
        const RealtimeListenerArray* list;
        WalkFrame* previous;
    };

    // Initial-exec TLS: inside a plug-in loaded at run time the default model would allocate this slot on
    // the first walk of each host thread, which may be the audio thread.
    static WalkFrame*& TopFrame()
    {
        __attribute__((tls_model("initial-exec"))) static thread_local WalkFrame* top = nullptr;
        return top;
    }

    int OwnWalks() const
    {
        int own = 0;
        for (auto* frame = TopFrame(); frame != nullptr; frame = frame->previous)
            if (frame->list == this)
                ++own;
        return own;
    }

    static int Find(T* const* items, int n, T* listener)
    {
        for (int i = 0; i < n; ++i)
            if (items[i] == listener)
                return i;
        return -1;
    }

    // Copies the active buffer; retries only when a writer rebuilt it after the active word was read.
    int ReadActive(T** items) const
    {
        for (;;)
        {
            // Sequentially consistent with the switch in Publish and the walk count: see Remove.
            const std::uint64_t word = active.load(std::memory_order_seq_cst);
            const Buffer& buffer = buffers[word & 1u];
            const std::uint64_t fill = word >> 1;
            if (buffer.fills.load(std::memory_order_acquire) != fill)
                continue; // rebuilt since it was published, so no longer the active one: read the word again
            // Acquire loads: a value stored by a later rebuild brings its odd count along, which the check below
            // then sees.
            int n = buffer.count.load(std::memory_order_acquire);
            n = n < 0 ? 0 : (n > Capacity ? Capacity : n);
            for (int i = 0; i < n; ++i)
                items[i] = buffer.slots[i].load(std::memory_order_acquire);
            if (buffer.fills.load(std::memory_order_relaxed) == fill)
                return n;
        }
    }

    // Writer mutex held: rebuilds the inactive buffer and makes it the active one.
    void Publish(T* const* items, int n)
    {
        const int next = 1 - int(active.load(std::memory_order_relaxed) & 1u);
        Buffer& buffer = buffers[next];
        const std::uint64_t before = buffer.fills.load(std::memory_order_relaxed);
        buffer.fills.store(before + 1, std::memory_order_relaxed);
        // Release stores: a walker that sees one of these values also sees the odd count stored above.
        for (int i = 0; i < n; ++i)
            buffer.slots[i].store(items[i], std::memory_order_release);
        buffer.count.store(n, std::memory_order_release);
        buffer.fills.store(before + 2, std::memory_order_release);
        active.store(ActiveWord(next, before + 2), std::memory_order_seq_cst);
    }

    Buffer buffers[2];
    std::atomic<std::uint64_t> active{0}; // buffer 0, never filled: empty
    mutable std::atomic<int> activeWalks{0};
    std::mutex writerMutex;
};

} // namespace nr
