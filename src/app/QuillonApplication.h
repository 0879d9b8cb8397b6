#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <memory>

namespace nr
{
class NRController;
}
class MainContentComponent;
class QuillonLookAndFeel;

/** The standalone program: owns the look-and-feel, the process's one controller and the main window, wires
    them together at start-up, forwards the system's quit, suspend and resume events to the controller and
    the audio device, and tears everything down at the end (controller, then window, then look-and-feel). */
class QuillonApplication : public juce::JUCEApplication
{
public:
    /** The window that holds the main view and renders through an OpenGL context. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow(const juce::String& name);
        ~MainWindow() override;

        void closeButtonPressed() override;
        MainContentComponent* GetMainView() const;

    private:
        juce::OpenGLContext openGLContext;
    };

    QuillonApplication();
    ~QuillonApplication() override;

    const juce::String getApplicationName() override { return "Norvane"; }
    const juce::String getApplicationVersion() override { return "1.0.1"; }
    bool moreThanOneInstanceAllowed() override { return false; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    /** The second start's command line is ignored; the running window stays as it is. */
    void anotherInstanceStarted(const juce::String&) override {}
    /** Every quit (close button, system) goes through the controller's quit request. */
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;
    void memoryWarningReceived() override;

    nr::NRController* GetController() const { return controller.get(); }
    MainWindow* GetMainWindow() const { return mainWindow.get(); }

private:
    std::unique_ptr<QuillonLookAndFeel> lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<nr::NRController> controller;
    bool quitRequestRunning = false;
};
