#include "gui/workspace/WalkthroughManager.h"

void WalkthroughManager::SetTransportButtons(juce::Button* play, juce::Button* record, juce::Button* returnToZero,
                                             juce::Button* propertiesButton)
{
    transport[0] = play;
    transport[1] = record;
    transport[2] = returnToZero;
    transport[3] = propertiesButton;
}

void WalkthroughManager::SetHeaderButtons(juce::Button* ideaSpace, juce::Button* accountButton)
{
    header[0] = ideaSpace;
    header[1] = accountButton;
}

void WalkthroughManager::SetTrackButtons(juce::Button* first, juce::Button* second)
{
    firstTrack = first;
    secondTrack = second;
}

void WalkthroughManager::SetPropertiesControls(IdeaPropertiesComponent* panel)
{
    properties = panel;
}

void WalkthroughManager::SetAccountControls(AccountComponent* screen)
{
    account = screen;
}

void WalkthroughManager::Finish()
{
    listeners.Notify([](Listener& l) { l.WalkthroughFinished(); });
}
