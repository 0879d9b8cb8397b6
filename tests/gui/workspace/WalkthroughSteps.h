#pragma once

#include "gui/workspace/WalkthroughManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr::test
{

/** The controls a user goes through the walkthrough with, wherever a test holds them. */
struct WalkthroughControls
{
    juce::Button* track1 = nullptr;
    juce::Button* track2 = nullptr;
    juce::Button* record = nullptr;
    juce::Button* rewind = nullptr;
    juce::Button* play = nullptr;
    juce::Button* properties = nullptr;
    juce::Button* icon = nullptr;
    juce::Button* save = nullptr;
    juce::Button* ideaSpace = nullptr;
    juce::Button* account = nullptr;
};

/** Sends the event the manager's current step waits for, as its control would send it; at the choice (step 22)
    the answer that leads towards target. False when no event leads on from the step. */
inline bool SendWalkthroughEvent(WalkthroughManager& manager, const WalkthroughControls& controls, int target)
{
    switch (manager.GetStep())
    {
    case 1:
    case 13:
    case 15:
    case 20:
        manager.OverlayClicked();
        return true;
    case 2:
    case 9:
        manager.buttonClicked(controls.track1);
        return true;
    case 10:
        manager.buttonClicked(controls.track2);
        return true;
    case 3:
    case 4:
    case 11:
    case 12:
        manager.buttonClicked(controls.record);
        return true;
    case 5:
    case 8:
        manager.buttonClicked(controls.rewind);
        return true;
    case 6:
    case 7:
        manager.buttonClicked(controls.play);
        return true;
    case 14:
        manager.buttonClicked(controls.properties);
        return true;
    case 16:
        manager.buttonClicked(controls.icon);
        return true;
    case 17:
        manager.IconSelected();
        return true;
    case 18:
        manager.buttonClicked(controls.save);
        return true;
    case 19:
        manager.buttonClicked(controls.ideaSpace);
        return true;
    case 21:
        manager.buttonClicked(controls.account);
        return true;
    case 22:
        manager.ChoiceClicked(target == 23 ? 0 : 1);
        return true;
    default:
        return false;
    }
}

} // namespace nr::test
