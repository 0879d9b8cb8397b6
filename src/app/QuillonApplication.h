#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <memory>

namespace nr
{
class NRController;
}
class InstanceLock;
class MainContentComponent;
class QuillonLookAndFeel;
class QuitSignals;

/** The standalone program: owns the look-and-feel, the process's one controller and the main window, wires
    them together at start-up, forwards the system's quit, suspend and resume events to the controller and
    the audio device, and tears everything down at the end (controller, then window, then look-and-feel).
    Every way to quit (Ctrl+Q, the window's close, the window manager's close, SIGINT and SIGTERM) ends in
    the controller's quit request, which saves the open idea; the settings and the window's placement are
    saved on the way out. */
class QuillonApplication : public juce::JUCEApplication
{
public:
    /** The window that holds the main view and renders through an OpenGL context. */
    class MainWindow : public juce::DocumentWindow, private juce::Timer
    {
    public:
        explicit MainWindow(const juce::String& name);
        ~MainWindow() override;

        void closeButtonPressed() override;
        MainContentComponent* GetMainView() const;
        /** The rectangle to store for the next start: the position of the window's frame as the window
            manager placed it (title bar included), with the window's size. Opening a window at that
            position with that size shows it exactly where it was. */
        juce::Rectangle<int> GetPlacementBounds() const;

        /** The framework calls it when the window is mapped: by then the window manager has framed it. */
        void broughtToFront() override;

    protected:
        void moved() override;
        void activeWindowStatusChanged() override;

    private:
        /** Told by the OpenGL thread of every frame it draws (it draws nothing itself). */
        class FrameWatch : public juce::OpenGLRenderer
        {
        public:
            explicit FrameWatch(MainWindow& owner) : window(owner) {}
            void newOpenGLContextCreated() override {}
            void renderOpenGL() override { window.FrameDrawn(); }
            void openGLContextClosing() override {}

        private:
            MainWindow& window;
        };

        /** OpenGL thread: notes the frame and starts the wake-up timer if it rests. */
        void FrameDrawn();

        /** Once the window manager has framed the window: makes sure the framework knows the frame's extents
            (see PublishWindowFrameExtents), so that its own moves and resizes leave the window where it is, and,
            for a window the program placed itself, keeps the frame inside the display's work area. */
        void AdoptFrame();

        /** The OpenGL context draws on its own thread through the framework's X connection, and its calls may
            read our window's events (a key, the window manager's close) into that connection's queue: the
            message loop, which waits for the connection to become readable, would then sleep on them until
            some other event arrives. A wake-up event every tick lets it handle them within a bounded time.
            The thread touches the connection only while it draws a frame, so the ticks run while frames
            are drawn and stop two ticks after the last one: at rest the window costs no timer. */
        void timerCallback() override;

        FrameWatch frameWatch{*this};
        std::atomic<bool> frameDrawn{false};
        std::atomic<bool> waking{false};
        int ticksWithoutFrame = 0;
        bool placed = false; // the constructor has placed the window
        bool frameAdopted = false;
        bool fitFrameToWorkArea = false; // the window was placed by the program, not where the user left it
        juce::Point<int> placedAt;       // where the frame's inner corner was put (a stored window)
        juce::OpenGLContext openGLContext;
    };

    QuillonApplication();
    ~QuillonApplication() override;

    const juce::String getApplicationName() override { return "Norvane"; }
    const juce::String getApplicationVersion() override { return "1.0.1"; }
    /** One instance per user: enforced in initialise by a lock in the user's data folder. The framework's
        own lock (taken when this returns false) is one file for the whole machine, so it is not used. */
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    /** The second start's command line is ignored; the running window stays as it is. */
    void anotherInstanceStarted(const juce::String&) override {}
    /** Every quit (Ctrl+Q, close button, window manager, signals) goes through the controller's quit request. */
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;
    void memoryWarningReceived() override;

    nr::NRController* GetController() const { return controller.get(); }
    MainWindow* GetMainWindow() const { return mainWindow.get(); }

private:
    void StorePlacement();

    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<QuitSignals> quitSignals;
    juce::ApplicationCommandManager commands;
    std::unique_ptr<QuillonLookAndFeel> lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<nr::NRController> controller;
    bool quitRequestRunning = false;
};
