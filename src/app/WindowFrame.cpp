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
            // The position of a child of the root is that of its border's outer corner, in root coordinates.
            if (XGetGeometry(display, current, &geometryRoot, &frameX, &frameY, &width, &height, &border,
                             &depthBits) != 0)
            {
                x = frameX;
                y = frameY;
                found = true;
            }
            break;
        }
        current = parent;
    }
    XCloseDisplay(display);
    return found;
}
