// The framework's X connection and its lock are declared with the X headers, which its module header includes
// only when asked to.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/OpenGLDriver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <GL/glx.h>

#include <utility>
#include <vector>

bool LoadOpenGLDriver(int bitsPerColour, int alphaBits, int depthBits, int stencilBits)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    // Held as the framework's own OpenGL code holds it around its calls on this connection.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // The framework's own request when it has no multisampling to ask for; the first GLX call on the
    // connection loads the driver for it.
    std::vector<int> attributes;
    for (const auto& [name, value] : {std::pair{GLX_RENDER_TYPE, GLX_RGBA_BIT},
                                      {GLX_DOUBLEBUFFER, True},
                                      {GLX_RED_SIZE, bitsPerColour},
                                      {GLX_GREEN_SIZE, bitsPerColour},
                                      {GLX_BLUE_SIZE, bitsPerColour},
                                      {GLX_ALPHA_SIZE, alphaBits},
                                      {GLX_DEPTH_SIZE, depthBits},
                                      {GLX_STENCIL_SIZE, stencilBits},
                                      {GLX_ACCUM_RED_SIZE, 0},
                                      {GLX_ACCUM_GREEN_SIZE, 0},
                                      {GLX_ACCUM_BLUE_SIZE, 0},
                                      {GLX_ACCUM_ALPHA_SIZE, 0}})
        attributes.insert(attributes.end(), {name, value});
    attributes.push_back(None);
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes.data(), &count);
    if (configs != nullptr)
        XFree(configs);
    return configs != nullptr && count > 0;
}
