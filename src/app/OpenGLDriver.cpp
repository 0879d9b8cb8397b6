// The framework's X connection and its lock are declared with the X headers, which its module header includes
// only when asked to.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/OpenGLDriver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <GL/glx.h>

bool LoadOpenGLDriver()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    // Held as the framework's own OpenGL code holds it around its calls on this connection.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // Choosing a visual of the kind the window asks for loads the driver for this display.
    int attributes[] = {
        GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
    XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr)
        return false;
    XFree(visual);
    return true;
}
