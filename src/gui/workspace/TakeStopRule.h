#pragma once

#include <functional>

/** Which transport events end a running take on the selected track: a stop always; a relocation whether or
    not the transport runs; a position report (a seek applied during playback, the jump back at the loop end)
    only while the transport runs and once the track's recorder has begun writing. A start never does. */
class TakeStopRule
{
public:
    struct Situation
    {
        bool recording = false; // the controller records a take
        int selectedTrack = -1; // -1 without an idea
        /** Whether the transport runs; asked only when it decides. */
        std::function<bool()> running;
        /** Whether the selected track's recorder has begun writing; asked only when it decides. */
        std::function<bool()> recorderBegun;
    };

    /** kind is a HeardTransportEvents kind. */
    static bool EndsTake(int kind, const Situation& now);
};
