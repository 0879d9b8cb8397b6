/*
 * Turns a key press and a snapshot of the view's state into an action, a target position and a
 * consumed flag, without touching the transport or the window. Decide picks the action; for the
 * plain arrows it has ArrowTarget work out the position.
 */
#include "gui/workspace/ShortcutKeys.h"

#include <algorithm>

ShortcutKeys::Decision ShortcutKeys::Decide(int keyCode, const juce::ModifierKeys& modifiers, const Situation& now)
{
    Decision decision;
    if (now.tutorialRuns)
        return decision;

    const std::int64_t step = modifiers.isShiftDown() ? kShiftStep : kStep;
    const bool alt = modifiers.isAltDown();
    const auto seekTo = [&decision](std::int64_t position)
    {
        decision.action = Action::Seek;
        decision.position = position;
    };

    if (keyCode == juce::KeyPress::spaceKey)
    {
        decision.action = Action::Play;
        decision.consumed = true;
    }
    else if (keyCode == juce::KeyPress::leftKey)
    {
        if (now.hasTransport)
            seekTo(alt ? 0 : ArrowTarget(now.clock, -step, 0, now.snap));
        // Only the Alt form is consumed, even without a transport; a plain arrow seeks and is
        // still passed on.
        decision.consumed = alt;
    }
    else if (keyCode == juce::KeyPress::rightKey)
    {
        if (now.hasTransport)
        {
            // The end of the recorded audio, unless an auto-stop point is set.
            const std::int64_t end = now.autoStop >= 0 ? now.autoStop : std::max<std::int64_t>(now.audioEnd, 0);
            seekTo(alt ? end : ArrowTarget(now.clock, step, end, now.snap));
        }
        decision.consumed = alt;
    }
    else if (keyCode == juce::KeyPress::deleteKey)
    {
        if (now.canDelete)
            decision.action = Action::DeleteSelected;
        // Consumed even when nothing can be deleted.
        decision.consumed = true;
    }
    return decision;
}

std::int64_t ShortcutKeys::ArrowTarget(std::int64_t clock, std::int64_t step, std::int64_t bound,
                                       const std::function<std::int64_t(std::int64_t)>& snap)
{
    const auto towardsBound = [step, bound](std::int64_t t)
    { return step < 0 ? std::max(t + step, bound) : std::min(t + step, bound); };
    const auto snapped = [&snap](std::int64_t t) { return snap ? snap(t) : t; };
    std::int64_t target = towardsBound(clock);
    // With snapping to the nearest multiple of 10000 and clock at 10000, a step of 2000 tries
    // 12000 and 14000, which snap back to 10000, then returns 16000, which snaps to 20000.
    // Clamping to bound ends the loop, provided step is not 0.
    while (target != bound && (step < 0 ? snapped(target) >= clock : snapped(target) <= clock))
        target = towardsBound(target);
    return target;
}
