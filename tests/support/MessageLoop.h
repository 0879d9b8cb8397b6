#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace nr::test
{

/** Runs the message loop until done() or the time-out; true when done. Tests run on the message thread. */
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

} // namespace nr::test
