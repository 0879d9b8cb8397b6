#pragma once

#include <juce_core/juce_core.h>

#include <type_traits>
#include <utility>

namespace nr
{

/** A named thread that owns one callable and keeps its int result (0 for a callable returning nothing).
    Used two ways: on the stack, started and waited for by RunAndWait so that the callable's captured
    results can be read afterwards; or on the heap, kept by its owner while it runs in the background.
    The cloud client no longer uses it (its work runs as jobs); the controller's last threads still do, and the
    header goes with them. */
template <typename Callable>
class NRJuceThread : public juce::Thread
{
public:
    NRJuceThread(const juce::String& name, Callable callable) : juce::Thread(name), callable(std::move(callable)) {}

    /** Asks the thread to exit and joins it. Short by construction for every owner: a sync thread's entry goes
        only once its body returned; the start-up's and the idle run's requests are cancelled by their owner
        first; a preview render (an offline bounce) stops at its next block when its thread is asked to exit. */
    ~NRJuceThread() override { stopThread(-1); }

    void run() override
    {
        if constexpr (std::is_same_v<std::invoke_result_t<Callable&>, void>)
            callable();
        else
            result = int(callable());
    }

    /** Starts the thread and waits for it as the caller would for the callable itself (its requests are bounded
        by their time-out and fail at once when the client cancels them); returns its result. */
    int RunAndWait()
    {
        if (startThread())
            waitForThreadToExit(-1);
        else
            run(); // no thread could be made: do the work here rather than not at all
        return result;
    }

    int GetResult() const { return result; }

private:
    Callable callable;
    int result = 0;
};

/** Builds an NRJuceThread from a lambda without naming its type. */
template <typename Callable>
NRJuceThread<std::decay_t<Callable>> MakeJuceThread(const juce::String& name, Callable&& callable)
{
    return NRJuceThread<std::decay_t<Callable>>(name, std::forward<Callable>(callable));
}

} // namespace nr
