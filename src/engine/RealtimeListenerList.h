#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nr
{

/** A listener array that the audio thread walks without locking or waiting while other threads add and
    remove listeners. Writers copy the array, publish the copy atomically and keep the old one until no
    walk can still hold it; a removal returns only when the removed listener can no longer be called
    (unless the removing thread is itself inside a walk, as a listener removing itself). */
template <class T> class RealtimeListenerList
{
public:
    RealtimeListenerList() : current(new std::vector<T*>()) {}
    ~RealtimeListenerList() { delete current.load(); }

    RealtimeListenerList(const RealtimeListenerList&) = delete;
    RealtimeListenerList& operator=(const RealtimeListenerList&) = delete;

    /** Appends the listener unless it is null or present; true when appended. */
    bool Add(T* listener)
    {
        if (listener == nullptr)
            return false;
        std::lock_guard<std::mutex> lock(writerMutex);
        const auto& list = *current.load();
        if (std::find(list.begin(), list.end(), listener) != list.end())
            return false;
        auto next = std::make_unique<std::vector<T*>>(list);
        next->push_back(listener);
        Publish(std::move(next));
        return true;
    }

    /** Removes the first occurrence; true when it was present. */
    bool Remove(T* listener)
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        const auto& list = *current.load();
        auto it = std::find(list.begin(), list.end(), listener);
        if (it == list.end())
            return false;
        auto next = std::make_unique<std::vector<T*>>(list);
        next->erase(next->begin() + (it - list.begin()));
        Publish(std::move(next));
        return true;
    }

    bool Contains(T* listener) const
    {
        Walk walk(*this);
        return std::find(walk.list->begin(), walk.list->end(), listener) != walk.list->end();
    }

    /** Calls f on every listener, last added first. Real-time safe: no lock, no allocation. */
    template <class F> void CallReverse(F&& f) const
    {
        Walk walk(*this);
        for (auto i = walk.list->size(); i-- > 0;)
            f((*walk.list)[i]);
    }

private:
    struct Walk
    {
        explicit Walk(const RealtimeListenerList& owner) : owner(owner)
        {
            // Count first, then load: a writer that sees no walkers has already published its array.
            owner.walkers.fetch_add(1);
            ++WalkDepth();
            list = owner.current.load();
        }
        ~Walk()
        {
            --WalkDepth();
            owner.walkers.fetch_sub(1);
        }
        const RealtimeListenerList& owner;
        const std::vector<T*>* list = nullptr;
    };

    static int& WalkDepth()
    {
        thread_local int depth = 0;
        return depth;
    }

    void Publish(std::unique_ptr<std::vector<T*>> next)
    {
        retired.emplace_back(current.exchange(next.release()));
        if (WalkDepth() == 0)
            while (walkers.load() != 0)
                std::this_thread::yield();
        if (walkers.load() == 0)
            retired.clear();
    }

    std::atomic<std::vector<T*>*> current;
    mutable std::atomic<int> walkers{0};
    std::mutex writerMutex;
    std::vector<std::unique_ptr<std::vector<T*>>> retired;
};

} // namespace nr
