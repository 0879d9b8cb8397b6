#pragma once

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

/** Sends our window an event that nobody handles, through a connection of its own: its arrival makes the
    framework's X connection readable, so the message loop wakes and handles every event already queued there.
    Returns false when no X display is reachable. */
bool WakeWindowEvents(unsigned long nativeWindow);
