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
WindowPlacement PlaceMainWindow(const juce::Array<juce::Rectangle<int>>& userAreas, int mainDisplay, int titleBarHeight,
                                juce::Rectangle<int> stored);

/** The window's content rectangle that keeps its frame (the content and what the window manager draws around
    it: title bar and borders, given as the frame's outer rectangle) inside the work area. A frame that lies
    inside already leaves the content as it is; otherwise the content shrinks, keeping its proportions, as far as
    the frame needs to fit, and the frame is centred in the area. Rectangles in one coordinate system. */
juce::Rectangle<int> FitFrameInside(juce::Rectangle<int> area, juce::Rectangle<int> content,
                                    juce::Rectangle<int> frame);

} // namespace nr
