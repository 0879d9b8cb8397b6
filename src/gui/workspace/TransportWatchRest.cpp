/*
 * Counts consecutive quiet ticks; a newly noted event or a moving transport restarts the count.
 */
#include "gui/workspace/TransportWatchRest.h"

bool TransportWatchRest::Tick(std::uint64_t noted, bool standing)
{
    if (noted != watchedEvents || !standing)
    {
        watchedEvents = noted;
        quietTicks = 0;
        return false;
    }
    return ++quietTicks >= restTicks;
}
