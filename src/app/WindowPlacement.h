#pragma once

#include <juce_graphics/juce_graphics.h>

namespace nr
{

/** Where the main window opens. */
struct WindowPlacement
{
    juce::Rectangle<int> bounds; // the window's position and content size
    bool centred = false;        // the position is the centre of the main display's user area
};

/** The main window's first placement.
    Without stored geometry (width or height not above 0): H = the main display's user-area height minus the
    title bar, W = 0.75 H (truncated), centred. With stored geometry: its size, at its position, provided
    that position lies on a present display; a position on no display (a monitor that was removed, a
    resolution that shrank) keeps the size and centres the window on the main display instead, so the window
    can never open out of reach. */
WindowPlacement PlaceMainWindow(const juce::Array<juce::Rectangle<int>>& userAreas, int mainDisplay,
                                int titleBarHeight, juce::Rectangle<int> stored);

} // namespace nr
