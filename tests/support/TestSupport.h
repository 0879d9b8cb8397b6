#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

namespace nr::test
{

/** The temporary folder the test run uses as HOME; JUCE derives the user's data and documents
    folders from it, so nothing touches the real user's files. */
juce::File TestHome();

/** A fresh, empty folder below the test HOME, removed when the object dies. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& Get() const { return folder; }
    juce::File operator/(const juce::String& name) const { return folder.getChildFile(name); }

private:
    juce::File folder;
};

/** Waits until done() is true, at most timeout; false when the time ran out. Every wait of a test on
    another thread goes through it, so a fault fails the test instead of hanging it, and a loaded machine
    only makes the test slower. */
template <class Predicate> bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace nr::test
