#pragma once

#include <cstdint>

/** When the main view's transport watch may rest: after a stretch of ticks in which no event was noted and the
    transport stood stopped. The audio thread stops the transport before it tells of the stop: the stretch lets
    that tell arrive while the watch still runs. Message thread only. */
class TransportWatchRest
{
public:
    explicit TransportWatchRest(int restTicks) : restTicks(restTicks) {}

    /** One tick of the watch: noted is the count of events noted so far, standing whether the transport stands
        stopped where nothing else may move it. Returns true when the watch may stop now. */
    bool Tick(std::uint64_t noted, bool standing);
    /** The watch was woken (or started): the quiet stretch starts over. */
    void Wake() { quietTicks = 0; }

private:
    const int restTicks;
    std::uint64_t watchedEvents = 0; // the events noted by the last tick
    int quietTicks = 0;              // ticks since then with the transport standing
};
