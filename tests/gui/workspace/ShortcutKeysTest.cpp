// The main view's shortcut decisions, without a window: what each key asks for in a given situation.
#include "gui/workspace/ShortcutKeys.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Action = ShortcutKeys::Action;

constexpr int kNoMods = 0;
constexpr int kShiftMod = juce::ModifierKeys::shiftModifier;
constexpr int kAltMod = juce::ModifierKeys::altModifier;

/** Snaps to the nearest multiple of 10,000 samples, as a time manager snapping to a beat of that length. */
std::int64_t SnapTo10000(std::int64_t t)
{
    return (t + 5000) / 10000 * 10000;
}

TEST(ShortcutKeys, EachKeyAsksForItsActionAndSaysWhetherItIsConsumed)
{
    ShortcutKeys::Situation stopped;
    stopped.hasTransport = true;
    stopped.clock = 10000;
    stopped.audioEnd = 500000;

    ShortcutKeys::Situation autoStopSet = stopped;
    autoStopSet.autoStop = 11000; // before the end of the audio: the arrows stop there

    ShortcutKeys::Situation noTransport;
    noTransport.clock = 10000;

    ShortcutKeys::Situation nearStart = stopped;
    nearStart.clock = 1500;

    ShortcutKeys::Situation tutorial = stopped;
    tutorial.tutorialRuns = true;
    tutorial.canDelete = true;

    ShortcutKeys::Situation deletable = stopped;
    deletable.canDelete = true;

    struct Case
    {
        const char* what;
        const ShortcutKeys::Situation& now;
        int key;
        int mods;
        Action action;
        std::int64_t position; // checked for seeks only
        bool consumed;
    };
    const Case cases[] = {
        {"space plays", stopped, juce::KeyPress::spaceKey, kNoMods, Action::Play, 0, true},
        {"left steps back", stopped, juce::KeyPress::leftKey, kNoMods, Action::Seek, 8000, false},
        {"shift+left steps further", stopped, juce::KeyPress::leftKey, kShiftMod, Action::Seek, 6500, false},
        {"left stops at zero", nearStart, juce::KeyPress::leftKey, kNoMods, Action::Seek, 0, false},
        {"alt+left goes to zero", stopped, juce::KeyPress::leftKey, kAltMod, Action::Seek, 0, true},
        {"right steps on", stopped, juce::KeyPress::rightKey, kNoMods, Action::Seek, 12000, false},
        {"shift+right steps further", stopped, juce::KeyPress::rightKey, kShiftMod, Action::Seek, 13500, false},
        {"alt+right goes to the end of the audio", stopped, juce::KeyPress::rightKey, kAltMod, Action::Seek, 500000,
         true},
        {"right stops at the auto-stop point", autoStopSet, juce::KeyPress::rightKey, kNoMods, Action::Seek, 11000,
         false},
        {"alt+right goes to the auto-stop point", autoStopSet, juce::KeyPress::rightKey, kAltMod, Action::Seek, 11000,
         true},
        {"no transport: left moves nothing", noTransport, juce::KeyPress::leftKey, kNoMods, Action::None, 0, false},
        {"no transport: alt+left still consumed", noTransport, juce::KeyPress::leftKey, kAltMod, Action::None, 0, true},
        {"no transport: alt+right still consumed", noTransport, juce::KeyPress::rightKey, kAltMod, Action::None, 0,
         true},
        {"delete without a selection or session", stopped, juce::KeyPress::deleteKey, kNoMods, Action::None, 0, true},
        {"delete with both", deletable, juce::KeyPress::deleteKey, kNoMods, Action::DeleteSelected, 0, true},
        {"another key", deletable, 'a', kNoMods, Action::None, 0, false},
        {"tutorial: space", tutorial, juce::KeyPress::spaceKey, kNoMods, Action::None, 0, false},
        {"tutorial: alt+left", tutorial, juce::KeyPress::leftKey, kAltMod, Action::None, 0, false},
        {"tutorial: delete", tutorial, juce::KeyPress::deleteKey, kNoMods, Action::None, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto decision = ShortcutKeys::Decide(c.key, juce::ModifierKeys(c.mods), c.now);
        EXPECT_EQ(decision.action, c.action);
        if (c.action == Action::Seek)
        {
            EXPECT_EQ(decision.position, c.position);
        }
        EXPECT_EQ(decision.consumed, c.consumed);
    }
}

TEST(ShortcutKeys, SnappedArrowsGoToTheNextSnapPointInTheirDirection)
{
    struct Case
    {
        std::int64_t clock, step, bound, target;
    };
    // A step that snaps back to where the head stands is taken again, until the snapped position moves.
    const Case cases[] = {
        {10000, 2000, 500000, 16000},  // 12000 and 14000 snap back to 10000; 16000 snaps to 20000
        {10000, -2000, 0, 4000},       // 8000 and 6000 snap back to 10000; 4000 snaps to 0
        {10000, 3500, 500000, 17000},  // 13500 snaps back; 17000 snaps to 20000
        {1000, -2000, 0, 0},           // the bound is reached
        {98000, 2000, 100000, 100000}, // no further than the bound
        {96000, 2000, 99000, 98000},   // 98000 snaps on to 100000: one step is enough
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.clock) + " by " + std::to_string(c.step));
        EXPECT_EQ(ShortcutKeys::ArrowTarget(c.clock, c.step, c.bound, SnapTo10000), c.target);
    }
}

} // namespace
