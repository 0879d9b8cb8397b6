#pragma once

/** Loads the OpenGL driver for the framework's display connection, as the window's OpenGL context would once
    it is attached to the shown window. Called before the window is shown: on a software driver the load (the
    driver and its compiler, about 100 MB of libraries to map and relocate) takes 100-150 ms, which the message
    thread otherwise spends with the window already on the screen, black and taking no click. False when there
    is no display or no OpenGL on it (the window's context then meets the same). Message thread. */
bool LoadOpenGLDriver();
