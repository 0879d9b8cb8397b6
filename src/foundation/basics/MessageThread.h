#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

namespace nr
{

/** Tells the message thread from the others where JUCE's own check cannot be used: that one locks a mutex
    (in this JUCE), which the audio thread must not wait for. The message thread is remembered once JUCE has
    confirmed it on a thread that may lock; the audio thread then compares thread ids only. A thread that was
    never confirmed counts as another thread, which costs a caller only the slower road it takes for those. */
class MessageThread
{
public:
    /** Remembers the calling thread when it is the message thread; returns whether it is. Locks: never on the
        audio thread (a constructor or a timer on the message thread calls it). */
    static bool Remember()
    {
        if (!juce::MessageManager::existsAndIsCurrentThread())
            return false;
        Known().store(juce::Thread::getCurrentThreadId(), std::memory_order_release);
        return true;
    }

    /** True when the calling thread is the remembered message thread. Any thread; real-time safe. */
    static bool IsCurrent()
    {
        const juce::Thread::ThreadID known = Known().load(std::memory_order_acquire);
        return known != nullptr && known == juce::Thread::getCurrentThreadId();
    }

private:
    static std::atomic<juce::Thread::ThreadID>& Known()
    {
        static std::atomic<juce::Thread::ThreadID> known{nullptr}; // constant-initialised: no guard, no lock
        return known;
    }
};

} // namespace nr
