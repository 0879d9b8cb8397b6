#pragma once

#include <juce_graphics/juce_graphics.h>

/** One of our top-level windows as the window manager framed it, in physical screen pixels. */
struct WindowFrameGeometry
{
    juce::Rectangle<int> content; // the window itself (what the framework calls its bounds)
    juce::Rectangle<int> frame;   // the frame's outer edge, its X border included
    int border = 0;               // the frame's X border
};

/** Where the window manager put the frame around one of our top-level windows.
    The framework reports a native-title-bar window's position as that of its content (below the title
    bar), while a window placed before it is shown is placed by its frame's corner: storing the one and
    restoring the other moves the window down by a title bar at every start. Window managers that do not
    publish their frame sizes (twm, for one) leave the framework no way to know the difference, so it is
    read from the window tree: the frame is the ancestor of our window that is a child of the root window.

    Returns false when no X display or window is reachable; x and y are then unchanged. Coordinates are
    physical screen pixels of the frame's top-left corner inside its X border; a window without a frame
    gives its own. */
bool FindWindowFrameOrigin(unsigned long nativeWindow, int& x, int& y);

/** The frame around the window; false when no X display is reachable or the window has no frame (yet). */
bool GetWindowFrame(unsigned long nativeWindow, WindowFrameGeometry& geometry);

/** Makes sure the framework knows how far the frame reaches beyond the window. The framework asks for a
    window's position as the position of its content less the frame's extents (_NET_FRAME_EXTENTS, which the
    window manager publishes on the window); without them it asks for the content's own position, and a window
    manager that places the frame there moves the window down by its title bar. It asks so on every resize and
    whenever it paints the window again after a rest (after a pop-up menu or a message box closed). For a window
    manager that publishes no extents, the extents measured from the window tree are published on the window:
    measured from the frame's corner inside its X border, which is where such a window manager puts the
    position asked for.
    True once the window carries extents (the window manager's or ours); false while it has no frame yet. */
bool PublishWindowFrameExtents(unsigned long nativeWindow);

/** Asks the window manager to put the window's content at content (physical pixels, with its size), the
    frame as it is around it. False when no X display is reachable or the window has no frame. */
bool MoveFramedWindow(unsigned long nativeWindow, juce::Rectangle<int> content);

/** Sends our window an event that nobody handles, through a connection of its own: its arrival makes the
    framework's X connection readable, so the message loop wakes and handles every event already queued there.
    Returns false when no X display is reachable. */
bool WakeWindowEvents(unsigned long nativeWindow);
