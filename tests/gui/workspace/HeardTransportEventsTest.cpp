// The transport events the main view notes from other threads and takes on its message thread.
#include "gui/workspace/HeardTransportEvents.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{

using Events = HeardTransportEvents;
using Taken = std::vector<std::pair<int, double>>;

// Empties the events into a list in the order they are handed out. It keeps kind and number only:
// the time's format and the flag are dropped, and a test that needs them calls Take itself.
Taken TakeAll(Events& events)
{
    Taken taken;
    events.Take([&](int kind, const nr::Time& time, bool) { taken.emplace_back(kind, time.float64()); });
    return taken;
}

TEST(HeardTransportEvents, EachKindKeepsItsLatestEventAndKindsComeInTheOrderOfThoseEvents)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, double>> noted;
        Taken expected;
    };
    // In the third case, position 10 is noted first and position 20 last. The later one replaces
    // the earlier and takes the place at the end, so the stop comes out first and 10 is never
    // seen.
    const Case cases[] = {
        {"one of each",
         {{Events::kStarted, 0}, {Events::kPosition, 10}, {Events::kStopped, 0}},
         {{Events::kStarted, 0}, {Events::kPosition, 10}, {Events::kStopped, 0}}},
        {"positions collapse to the latest",
         {{Events::kStarted, 0}, {Events::kPosition, 10}, {Events::kPosition, 20}, {Events::kPosition, 30}},
         {{Events::kStarted, 0}, {Events::kPosition, 30}}},
        {"a kind noted again moves behind the others",
         {{Events::kPosition, 10}, {Events::kStopped, 0}, {Events::kLocated, 5}, {Events::kPosition, 20}},
         {{Events::kStopped, 0}, {Events::kLocated, 5}, {Events::kPosition, 20}}},
        {"kinds out of range are ignored",
         {{-1, 1}, {Events::kKinds, 2}, {Events::kLocated, 7}},
         {{Events::kLocated, 7}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new object for each case, so nothing noted by one case can show up in the next.
        Events events;
        for (const auto& [kind, samples] : c.noted)
            events.Note(kind, nr::Time::Samples(samples));
        EXPECT_EQ(TakeAll(events), c.expected);
        EXPECT_TRUE(TakeAll(events).empty()) << "each event is taken once";
    }
}

TEST(HeardTransportEvents, EachEventKeepsItsTimesFormatAndWhetherATakeWasWrittenAndEveryNoteIsCounted)
{
    Events events;
    EXPECT_EQ(events.CountNoted(), 0u);
    // Three notes of two kinds: the second location replaces both the time 44100 and the flag true
    // of the first with 88200 and false. So the count is 3, but only two events are handed out.
    events.Note(Events::kPosition, nr::Time::Seconds(1.5), true);
    events.Note(Events::kLocated, nr::Time::Samples(std::int64_t{44100}), true);
    events.Note(Events::kLocated, nr::Time::Samples(std::int64_t{88200}), false);
    EXPECT_EQ(events.CountNoted(), 3u) << "every event counts, also one that replaces an older of its kind";

    std::vector<nr::Time> times;
    std::vector<bool> takeBegun;
    events.Take(
        [&](int, const nr::Time& time, bool begun)
        {
            times.push_back(time);
            takeBegun.push_back(begun);
        });
    // Stops the test here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_TRUE(times[0].IsInSeconds());
    EXPECT_DOUBLE_EQ(times[0].float64(), 1.5);
    EXPECT_TRUE(times[1].IsInSamples());
    EXPECT_EQ(times[1].int64(), 88200);
    EXPECT_EQ(takeBegun, (std::vector<bool>{true, false})) << "as each kind's latest event was noted";
}

// The events being handed out must form a batch of their own. Position 200 is still waiting when
// the handler notes position 300, and both are expected, so the new note must not replace the one
// in the current batch.
TEST(HeardTransportEvents, EventsAHandlerBringsAboutFollowTheOnesBeingHandled)
{
    // A stopped take pauses the transport, which tells of a stop and a new position while the stop that
    // caused it is handled: those come after, in the same call, and a call from inside the handler takes none.
    Events events;
    events.Note(Events::kLocated, nr::Time::Samples(std::int64_t{100}));
    events.Note(Events::kPosition, nr::Time::Samples(std::int64_t{200}));
    Taken taken;
    Taken takenInside;
    events.Take(
        [&](int kind, const nr::Time& time, bool)
        {
            taken.emplace_back(kind, time.float64());
            // Only the location, which comes once, makes the handler note more. The stop and
            // position it adds bring about nothing further, so the outer call comes to an end.
            if (kind == Events::kLocated)
            {
                events.Note(Events::kStopped, nr::Time::Samples(std::int64_t{0}));
                events.Note(Events::kPosition, nr::Time::Samples(std::int64_t{300}));
                // The two events just noted are pending at this moment, yet this inner call must
                // hand out nothing: the outer call delivers them after position 200.
                events.Take([&](int k, const nr::Time& t, bool) { takenInside.emplace_back(k, t.float64()); });
            }
        });
    const Taken expected{
        {Events::kLocated, 100}, {Events::kPosition, 200}, {Events::kStopped, 0}, {Events::kPosition, 300}};
    // Had the inner call taken the events, they would be in this list and missing from the outer
    // one.
    EXPECT_TRUE(takenInside.empty());
    EXPECT_EQ(taken, expected);
}

} // namespace
