#include "app/WindowFrame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>

namespace
{

/** The ancestor of window that is a child of the root window (the window itself when nothing frames it). */
bool FindFrameWindow(Display* display, ::Window window, ::Window& frame, ::Window& root)
{
    ::Window current = window;
    for (int depth = 0; depth < 32; ++depth)
    {
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
        {
            frame = current;
            return true;
        }
        current = parent;
    }
    return false;
}

bool ReadWindowFrame(Display* display, ::Window window, WindowFrameGeometry& geometry)
{
    ::Window frame = 0, root = 0;
    if (!FindFrameWindow(display, window, frame, root) || frame == window)
        return false;
    ::Window geometryRoot = 0, child = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depthBits = 0;
    if (XGetGeometry(display, window, &geometryRoot, &x, &y, &width, &height, &border, &depthBits) == 0 ||
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0)
        return false;
    geometry.content = {x, y, int(width), int(height)};
    if (XGetGeometry(display, frame, &geometryRoot, &x, &y, &width, &height, &border, &depthBits) == 0)
        return false;
    geometry.border = int(border);
    geometry.frame = {x, y, int(width + 2 * border), int(height + 2 * border)};
    return true;
}

} // namespace

bool FindWindowFrameOrigin(unsigned long nativeWindow, int& x, int& y)
{
    if (nativeWindow == 0)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;

    bool found = false;
    ::Window frame = 0, root = 0;
    if (FindFrameWindow(display, nativeWindow, frame, root))
    {
        ::Window geometryRoot = 0;
        int frameX = 0, frameY = 0;
        unsigned int width = 0, height = 0, border = 0, depthBits = 0;
        // X gives the outer corner of the frame's X border; a window manager places a new window's frame with the
        // corner inside that border at the asked position (twm draws a 2-pixel X border, most others none), so
        // the inner corner is the position that brings the window back.
        if (XGetGeometry(display, frame, &geometryRoot, &frameX, &frameY, &width, &height, &border, &depthBits) != 0)
        {
            x = frameX + int(border);
            y = frameY + int(border);
            found = true;
        }
    }
    XCloseDisplay(display);
    return found;
}

bool GetWindowFrame(unsigned long nativeWindow, WindowFrameGeometry& geometry)
{
    if (nativeWindow == 0)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const bool found = ReadWindowFrame(display, nativeWindow, geometry);
    XCloseDisplay(display);
    return found;
}

bool PublishWindowFrameExtents(unsigned long nativeWindow)
{
    if (nativeWindow == 0)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;

    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool published = XGetWindowProperty(display, nativeWindow, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                        &count, &remaining, &data) == Success &&
                     type == XA_CARDINAL && format == 32 && count == 4;
    if (data != nullptr)
        XFree(data);

    WindowFrameGeometry geometry;
    if (!published && ReadWindowFrame(display, nativeWindow, geometry))
    {
        const juce::Rectangle<int> inner = geometry.frame.reduced(geometry.border);
        const auto& content = geometry.content;
        // Left, right, top, bottom, as the window manager would give them.
        long values[4] = {
            std::max(0, content.getX() - inner.getX()), std::max(0, inner.getRight() - content.getRight()),
            std::max(0, content.getY() - inner.getY()), std::max(0, inner.getBottom() - content.getBottom())};
        XChangeProperty(display, nativeWindow, extents, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values), 4);
        // On the server before this returns: the framework, on a connection of its own, learns of them next.
        XSync(display, False);
        published = true;
    }
    XCloseDisplay(display);
    return published;
}

bool MoveFramedWindow(unsigned long nativeWindow, juce::Rectangle<int> content)
{
    if (nativeWindow == 0 || content.isEmpty())
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    WindowFrameGeometry geometry;
    const bool framed = ReadWindowFrame(display, nativeWindow, geometry);
    if (framed)
    {
        // The position asked for is that of the frame's corner inside its X border (see FindWindowFrameOrigin).
        const auto offset = geometry.content.getPosition() - geometry.frame.reduced(geometry.border).getPosition();
        XMoveResizeWindow(display, nativeWindow, content.getX() - offset.x, content.getY() - offset.y,
                          static_cast<unsigned int>(content.getWidth()),
                          static_cast<unsigned int>(content.getHeight()));
        XSync(display, False);
    }
    XCloseDisplay(display);
    return framed;
}

bool WakeWindowEvents(unsigned long nativeWindow)
{
    if (nativeWindow == 0)
        return false;
    // One connection for the life of the process, opened at the first call (a connection per call would cost a
    // socket and a handshake four times a second).
    static std::mutex mutex;
    static Display* display = nullptr;
    static Atom wake = None;
    const std::lock_guard<std::mutex> lock(mutex);
    if (display == nullptr)
        display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    if (wake == None)
        wake = XInternAtom(display, "NORVANE_WAKE", False); // a round trip to the server: asked once
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = nativeWindow;
    event.xclient.message_type = wake;
    event.xclient.format = 32;
    (void)XSendEvent(display, nativeWindow, False, NoEventMask, &event);
    (void)XFlush(display);
    return true;
}
