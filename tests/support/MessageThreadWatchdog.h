#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>

namespace nr::test
{

/** Measures how long the message thread goes without turning its loop: a timer on the message thread records
    the longest gap between two of its calls. Made, read and destroyed on the message thread; a test runs its
    step on the message thread and pumps the loop between steps, so a step that blocks shows as one gap. */
class MessageThreadWatchdog : private juce::Timer
{
public:
    explicit MessageThreadWatchdog(int periodMs = 2)
    {
        Reset();
        startTimer(periodMs);
    }
    ~MessageThreadWatchdog() override { stopTimer(); }

    /** Forgets the gaps so far; the next gap is counted from now. */
    void Reset()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        longest = 0.0;
    }

    /** The longest gap in milliseconds since the last Reset, the one running now included. */
    double LongestGapMs() const
    {
        return std::max(longest, juce::Time::getMillisecondCounterHiRes() - last);
    }

private:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        longest = std::max(longest, now - last);
        last = now;
    }

    double last = 0.0;
    double longest = 0.0;
};

} // namespace nr::test
