#pragma once

/** Prepares the window's OpenGL renderer before its first frame, and releases the context. Called by the
    window's renderer when the framework has created its context (on the OpenGL thread, with the new context
    current): the usual kinds of drawing go once into a small buffer nobody sees, so that the shader programs
    (and a software driver's variants of them) are ready before the first frame, which the renderer paints
    holding the message thread's lock. When it returns no context is current on the calling thread (see the
    definition for why). */
void PrepareOpenGLRenderer();
