#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

/** The main view's keyboard shortcuts, decided without a window: Space plays, the arrows step the play head
    (Shift: a longer step, Alt: to the start or the end), Delete asks to delete the selected idea. The view
    gathers what it knows into a Situation and carries out the Decision. */
class ShortcutKeys
{
public:
    /** One arrow step in samples, without and with Shift. */
    static constexpr std::int64_t kStep = 2000;
    static constexpr std::int64_t kShiftStep = 3500;

    enum class Action
    {
        None,
        Play,
        Seek,
        DeleteSelected
    };

    struct Decision
    {
        Action action = Action::None;
        std::int64_t position = 0; // where a seek goes (samples)
        bool consumed = false;     // false passes the key on
    };

    /** What the view knows when a key arrives. Positions are samples. */
    struct Situation
    {
        bool tutorialRuns = false; // every shortcut is off then
        bool hasTransport = false;
        std::int64_t clock = 0;     // the timeline clock
        std::int64_t autoStop = -1; // the transport's auto-stop point; negative when none is set
        std::int64_t audioEnd = 0;  // the end of the recorded audio
        bool canDelete = false;     // an idea is selected and a session key is stored
        /** Where a snapped seek to a position lands; empty: it lands where it is sent. */
        std::function<std::int64_t(std::int64_t)> snap;
    };

    static Decision Decide(int keyCode, const juce::ModifierKeys& modifiers, const Situation& now);

    /** Where an arrow moves the play head from clock: one step (negative: back) towards bound (0 going back,
        the end going forward), not past it. Seeks snap to the beat or the measure, which would bring a step
        shorter than half a beat back to where the head stands: then the step is taken again until the snapped
        position moves, so the head goes to the next snap point in the key's direction. */
    static std::int64_t ArrowTarget(std::int64_t clock, std::int64_t step, std::int64_t bound,
                                    const std::function<std::int64_t(std::int64_t)>& snap);
};
