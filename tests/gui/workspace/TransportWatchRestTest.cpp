// When the main view's transport watch may rest.
#include "gui/workspace/TransportWatchRest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(TransportWatchRest, RestsOnlyAfterAQuietStretchWithTheTransportStanding)
{
    struct Tick
    {
        // A running count of events: only a change from the previous tick matters, so a steady 1
        // is as quiet as a steady 0.
        std::uint64_t noted;
        bool standing;
        bool rests;
    };
    struct Case
    {
        const char* what;
        std::vector<Tick> ticks;
        // Set only in the last row, where the third quiet tick would otherwise rest.
        bool wakeBeforeLast = false;
    };
    const Case cases[] = {
        {"three quiet ticks", {{0, true, false}, {0, true, false}, {0, true, true}}},
        {"an event starts the stretch over",
         {{0, true, false}, {0, true, false}, {1, true, false}, {1, true, false}, {1, true, false}, {1, true, true}}},
        {"a moving transport starts it over",
         {{0, true, false}, {0, true, false}, {0, false, false}, {0, true, false}, {0, true, false}, {0, true, true}}},
        {"never while it moves", {{0, false, false}, {0, false, false}, {0, false, false}, {0, false, false}}},
        {"a wake starts it over", {{0, true, false}, {0, true, false}, {0, true, false}}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Rests on the third quiet tick in a row. In the second row the count changes at tick 2,
        // which does not count itself, so ticks 3, 4 and 5 make up the new stretch.
        TransportWatchRest rest(3);
        for (std::size_t i = 0; i < c.ticks.size(); ++i)
        {
            // The wake comes just before the final tick, when two quiet ticks have already been
            // counted.
            if (c.wakeBeforeLast && i + 1 == c.ticks.size())
                rest.Wake();
            EXPECT_EQ(rest.Tick(c.ticks[i].noted, c.ticks[i].standing), c.ticks[i].rests) << "tick " << i;
        }
    }
}

} // namespace
