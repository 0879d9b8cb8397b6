// Which transport events end a running take.
#include "gui/workspace/TakeStopRule.h"
#include "gui/workspace/HeardTransportEvents.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Outside a recording no event ends a take. While recording, a stop ends it even with track -1,
// and a relocation needs a track but not a running transport. A position event needs a track, a
// running transport and a recorder that has begun.
TEST(TakeStopRule, StopsAndRelocationsEndATakeAndAPositionOnlyWhileRunningAndWriting)
{
    using E = HeardTransportEvents;
    struct Case
    {
        const char* what;
        int kind;
        bool recording, running;
        int track;
        bool begun, ends;
    };
    // The two seek rows differ only in begun: the same position event on track 2 ends the take
    // when it is true and leaves it alone when false.
    const Case cases[] = {
        {"stop", E::kStopped, true, false, 0, false, true},
        {"stop without an idea", E::kStopped, true, false, -1, false, true},
        {"stop, not recording", E::kStopped, false, false, 0, true, false},
        {"start", E::kStarted, true, true, 0, true, false},
        {"relocation while running", E::kLocated, true, true, 1, true, true},
        {"relocation while stopped", E::kLocated, true, false, 1, false, true},
        {"relocation without a track", E::kLocated, true, true, -1, true, false},
        {"relocation, not recording", E::kLocated, false, true, 1, true, false},
        {"position of a seek made while the take was written", E::kPosition, true, true, 2, true, true},
        {"position of a seek made before the take was written", E::kPosition, true, true, 2, false, false},
        {"position while stopped", E::kPosition, true, false, 2, true, false},
        {"position without a track", E::kPosition, true, true, -1, true, false},
        {"position, not recording", E::kPosition, false, true, 2, true, false},
        {"unknown kind", 7, true, true, 0, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TakeStopRule::Situation now;
        now.recording = c.recording;
        now.selectedTrack = c.track;
        // The rule takes a callable here, not a value. Capturing c by reference works because now
        // is gone before the loop moves on.
        now.running = [&c] { return c.running; };
        now.recorderBegun = c.begun;
        EXPECT_EQ(TakeStopRule::EndsTake(c.kind, now), c.ends);
    }
}

} // namespace
