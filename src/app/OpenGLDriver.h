#pragma once

/** Loads the OpenGL driver for the framework's display connection, as the window's OpenGL context would once
    it is attached to the shown window, and says whether that context can be made there. Called before the
    window is shown: on a software driver the load (the driver and its compiler, about 100 MB of libraries to
    map and relocate) takes 100-150 ms, which the message thread otherwise spends with the window already on the
    screen, black and taking no click.

    The frame buffer configuration is chosen as the framework's context chooses it, from the sizes of its pixel
    format (colour bits per component, alpha, depth and stencil bits): false when there is no display, no OpenGL
    on it (an X server without its GLX extension, as some remote displays are) or no such configuration. The
    framework's context does not check that before using the configuration, and its OpenGL thread crashes on
    such a display, so the window then draws without it. Message thread. */
bool LoadOpenGLDriver(int bitsPerColour, int alphaBits, int depthBits, int stencilBits);
