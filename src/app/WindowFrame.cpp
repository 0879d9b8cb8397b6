#include "app/WindowFrame.h"

#include <X11/Xlib.h>

#include <mutex>

bool FindWindowFrameOrigin(unsigned long nativeWindow, int& x, int& y)
{
    if (nativeWindow == 0)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;

    ::Window current = nativeWindow;
    bool found = false;
    for (int depth = 0; depth < 32; ++depth)
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
        {
            ::Window geometryRoot = 0;
            int frameX = 0, frameY = 0;
            unsigned int width = 0, height = 0, border = 0, depthBits = 0;
            // X gives the outer corner of the frame's X border; a window manager places a new window's frame
            // with the corner inside that border at the asked position (twm draws a 2-pixel X border, most
            // others none), so the inner corner is the position that brings the window back.
            if (XGetGeometry(display, current, &geometryRoot, &frameX, &frameY, &width, &height, &border,
                             &depthBits) != 0)
            {
                x = frameX + int(border);
                y = frameY + int(border);
                found = true;
            }
            break;
        }
        current = parent;
    }
    XCloseDisplay(display);
    return found;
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
