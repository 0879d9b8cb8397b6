/*
 * Decides from an event kind and a snapshot of the view's state whether the current take ends;
 * without a recording the answer is no.
 */
#include "gui/workspace/TakeStopRule.h"

#include "gui/workspace/HeardTransportEvents.h"

bool TakeStopRule::EndsTake(int kind, const Situation& now)
{
    if (!now.recording)
        return false;
    switch (kind)
    {
    case HeardTransportEvents::kStopped:
        return true;
    case HeardTransportEvents::kPosition:
        // An empty running counts as stopped, and it is not called without a selected track.
        return now.selectedTrack >= 0 && now.running && now.running() && now.recorderBegun;
    case HeardTransportEvents::kLocated:
        return now.selectedTrack >= 0;
    default:
        return false;
    }
}
