#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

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

    private:
        /** The OpenGL context draws on its own thread through the framework's X connection, and its calls may
            read our window's events (a key, the window manager's close) into that connection's queue: the
            message loop, which waits for the connection to become readable, would then sleep on them until
            some other event arrives. A periodic wake-up event lets it handle them within a bounded time. */
        void timerCallback() override;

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
