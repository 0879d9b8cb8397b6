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
    /** The window that holds the main view and renders through an OpenGL context (without one when the display
        has no OpenGL for it: drawWithOpenGL false). */
    class MainWindow : public juce::DocumentWindow, private juce::Timer, private juce::FocusChangeListener
    {
    public:
        MainWindow(const juce::String& name, bool drawWithOpenGL);
        ~MainWindow() override;

        void closeButtonPressed() override;
        MainContentComponent* GetMainView() const;
        /** The rectangle to store for the next start: the position of the window's frame as the window
            manager placed it (title bar included), with the window's size. Opening a window at that
            position with that size shows it exactly where it was. */
        juce::Rectangle<int> GetPlacementBounds() const;
        /** The wake-up ticks run: while frames are drawn, after a focus change or the pointer's move, and
            shortly after. At rest they stop, and nothing of the window wakes the message thread. */
        bool IsWaking() const { return isTimerRunning(); }

        /** The framework calls it when the window is mapped: by then the window manager has framed it. */
        void broughtToFront() override;
        /** The application's key commands (Ctrl+Q), listened for on the program's other windows as well. */
        void SetApplicationKeys(juce::KeyListener* keys) { quitKeys = keys; }

    protected:
        void moved() override;
        void activeWindowStatusChanged() override;

    private:
        /** Told by the OpenGL thread of every frame it draws (it draws nothing itself into the window). */
        class FrameWatch : public juce::OpenGLRenderer
        {
        public:
            explicit FrameWatch(MainWindow& owner) : window(owner) {}
            /** PrepareOpenGLRenderer: the shaders made ready before the first frame, the context released. */
            void newOpenGLContextCreated() override;
            void renderOpenGL() override { window.FrameDrawn(); }
            void openGLContextClosing() override {}

        private:
            MainWindow& window;
        };

        /** OpenGL thread: notes the frame and makes the wake-up ticks quick if they are not. */
        void FrameDrawn();

        /** Once the window manager has framed the window: makes sure the framework knows the frame's extents
            (see PublishWindowFrameExtents), so that its own moves and resizes leave the window where it is, and,
            for a window the program placed itself, keeps the frame inside the display's work area. */
        void AdoptFrame();
        /** Moves and shrinks the window so that its frame lies inside its display's work area, if it does not;
            true when it asked the window manager to. */
        bool FitFrameToWorkArea(unsigned long handle);

        /** A call that waits for the X server's answer reads every event already sent into the framework's
            queue, and the message loop, which waits for the connection to become readable, would then sleep on
            them until some other event arrives. The OpenGL context's thread does so while it draws a frame (a
            key, the window manager's close), and so may the framework's own checks on the message thread (such as
            its check of the focused window, made again every 1.7 s at most): a resize by the window manager was seen
           left unhandled until the window's next picture asked for the old size again. A wake-up event every tick lets
           the loop handle them within a bounded time: every 250 ms while frames are drawn, for two seconds after a
           focus change and while the pointer moves. At rest (no frame for two ticks) the ticks stop, and so does
           the framework's poll of the pointer's position: nothing then asks the X server anything, so nothing
           can be left in the queue. */
        void timerCallback() override;

        /** Any thread: makes the wake-up ticks quick if they are not. */
        void Wake();

        /** The pointer moved or a button changed over the window: the framework polls the pointer again (see
            timerCallback), so the ticks run until it can rest. */
        void mouseMove(const juce::MouseEvent&) override;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;

        /** The keyboard focus moves when one of our other windows (a message box) opens or closes. Closing, it
            uncovers part of this window, and the event that asks this window to paint there was seen waiting in
            the queue until the pointer moved: the quick ticks run for a while after every focus change. */
        void globalFocusChanged(juce::Component* focused) override;

        FrameWatch frameWatch{*this};
        std::atomic<bool> frameDrawn{false};
        std::atomic<bool> waking{false}; // the quick ticks run (else the ticks of a window at rest)
        int ticksWithoutFrame = 0;
        int ticksAfterFocusChange = 0; // message thread: wake-up ticks still to come after a focus change
        bool placed = false;           // the constructor has placed the window
        bool frameAdopted = false;
        bool fitFrameToWorkArea = false;   // the window was placed by the program, not where the user left it
        juce::Point<int> placedAt;         // where the frame's inner corner was put (a stored window)
        juce::Rectangle<int> unfittedSize; // the size the program placed the window at, when it had to be fitted
        int refitsLeft = 3;                // how often more a window put back at that size is fitted again
        juce::OpenGLContext openGLContext;
        juce::KeyListener* quitKeys = nullptr; // not owned: the application's command manager's key mappings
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
    static constexpr int kMostBoxDismissalsForQuit = 3;
    int boxesDismissedForQuit = 0; // message thread: how often a quit request closed the boxes shown first
};
