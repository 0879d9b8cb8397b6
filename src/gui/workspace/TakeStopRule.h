#pragma once

#include <functional>

/** Which transport events end a running take on the selected track: a stop always; a relocation whether or
    not the transport runs; a position report (a seek applied during playback, the jump back at the loop end)
    only while the transport runs and when the track's recorder had begun writing as the seek was made. A seek in
    the block the take begins with (or before it) places the take rather than moving it, however late the view
    hears of it. A start never does. */
class TakeStopRule
{
public:
    struct Situation
    {
        bool recording = false; // the controller records a take
        int selectedTrack = -1; // -1 without an idea
        /** Whether the transport runs; asked only when it decides. */
        std::function<bool()> running;
        /** Whether the selected track's recorder had begun writing when the event happened. */
        bool recorderBegun = false;
    };

    /** kind is a HeardTransportEvents kind. */
    static bool EndsTake(int kind, const Situation& now);
};
