// The test framework first: the X headers' macros (None among them) would meet its names.
#include <gtest/gtest.h>

// The framework's X symbols and their types are declared with the X headers, which its module header includes
// only when asked to (this file is compiled on its own for that).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "MessageLoop.h"
#include "app/OpenGLPreparation.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{

/** A virtual screen of its own for this process (Xvfb, drawn by the software OpenGL driver), named in DISPLAY
    before the framework opens its connection: ctest runs each suite in a process of its own, so no earlier test
    has opened one. The server ends when that connection closes. */
class VirtualScreen
{
public:
    VirtualScreen()
    {
        for (int number = 300; number < 400 && !started; ++number)
        {
            const juce::File socket("/tmp/.X11-unix/X" + juce::String(number));
            if (juce::File("/tmp/.X" + juce::String(number) + "-lock").exists() || socket.exists())
                continue;
            const juce::String name = ":" + juce::String(number);
            if (!server.start(
                    juce::StringArray{"Xvfb", name, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-terminate"}, 0))
                return;
            started = nr::test::PumpUntil([&] { return socket.exists() || !server.isRunning(); }, 20000) &&
                      server.isRunning();
            if (started)
                setenv("DISPLAY", name.toRawUTF8(), 1);
        }
    }
    bool Started() const { return started; }

private:
    juce::ChildProcess server;
    bool started = false;
};

/** A renderer that runs the window's preparation when its context is created, then looks at what the
    preparation left current on the OpenGL thread, and counts the frames drawn after it. */
class Probe : public juce::OpenGLRenderer
{
public:
    void newOpenGLContextCreated() override
    {
        PrepareOpenGLRenderer();
        leftCurrent = juce::OpenGLContext::getCurrentContext() != nullptr ? 1 : 0;
    }
    void renderOpenGL() override
    {
        currentInFrame = juce::OpenGLContext::getCurrentContext() != nullptr;
        ++frames;
    }
    void openGLContextClosing() override {}

    std::atomic<int> leftCurrent{-1};
    std::atomic<bool> currentInFrame{false};
    std::atomic<int> frames{0};
};

// The framework leaves a new context current on its OpenGL thread and releases it only in frames that go on to
// draw: a first frame given up because the window closes returns before that, and the context is then destroyed
// while that thread still holds it. The preparation releases it; the frames after it still draw.
TEST(OpenGLPreparation, LeavesNoContextCurrentOnTheOpenGLThreadAndTheFramesStillDraw)
{
    VirtualScreen screen;
    ASSERT_TRUE(screen.Started()) << "Xvfb could not be started (scripts/deps installs it)";
    // A standalone program gets the framework's X error handler, which logs and goes on; a test program keeps
    // Xlib's, which ends the process. With no window manager on this screen the framework names atoms none has
    // made (its minimised check asks for WM_STATE): those requests fail harmlessly.
    ASSERT_NE(juce::XWindowSystem::getInstance()->getDisplay(), nullptr); // the connection, and the symbols
    juce::X11Symbols::getInstance()->xSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });

    juce::Component window;
    window.setSize(320, 240);
    window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible(true);
    Probe probe;
    juce::OpenGLContext context;
    context.setRenderer(&probe);
    {
#if defined(__SANITIZE_ADDRESS__)
        // The framework's context keeps the visual it chose and never frees it: not this test's leak.
        __lsan::ScopedDisabler keptByTheFramework;
#endif
        context.attachTo(window);
    }
    const bool drawn = nr::test::PumpUntil([&] { return probe.frames.load() > 0; }, 60000);
    context.detach();

    ASSERT_TRUE(drawn) << "no frame drawn within 60 s";
    EXPECT_EQ(probe.leftCurrent.load(), 0) << "the preparation left the context current on the OpenGL thread";
    EXPECT_TRUE(probe.currentInFrame.load()) << "a frame after the preparation drew without its context";
#if defined(__SANITIZE_ADDRESS__)
    // The leak check, now rather than at the process's end: by then the framework has closed its connection and
    // the driver is unloaded, and the blocks it still holds for the framework's kept visual would show as leaks
    // nothing can name. The check runs once; the end of the process makes no second one.
    __lsan_do_leak_check();
#endif
}

} // namespace
