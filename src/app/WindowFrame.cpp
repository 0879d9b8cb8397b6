#include "app/WindowFrame.h"

#include <X11/Xlib.h>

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
