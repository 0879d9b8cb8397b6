#pragma once

#include <juce_core/juce_core.h>

#include <type_traits>
#include <utility>

namespace nr
{

/** A named thread that owns one callable and keeps its int result (0 for a callable returning nothing).
    Used two ways: on the stack, started and waited for by RunAndWait so that the callable's captured
    results can be read afterwards; or on the heap, kept by its owner while it runs in the background. */
template <typename Callable>
class NRJuceThread : public juce::Thread
{
public:
    NRJuceThread(const juce::String& name, Callable callable) : juce::Thread(name), callable(std::move(callable)) {}

    /** Stops nothing: the owner waits for the thread before deleting it. */
    ~NRJuceThread() override { stopThread(-1); }

    void run() override
    {
        if constexpr (std::is_same_v<std::invoke_result_t<Callable&>, void>)
            callable();
        else
            result = int(callable());
    }

    /** Starts the thread and waits for it without a time limit (polling every 2 ms); returns its result. */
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
