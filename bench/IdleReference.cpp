// The floor under the program's idle cost: the framework's bare parts that the program also runs, with
// nothing of the program's own. bench/idle_cpu.py --reference starts it in place of the program.
//
//     idle_reference [--opengl] [--audio]
//
// It shows one 1024 x 768 window titled "Norvane" with a native title bar (as the program's main window),
// with an OpenGL context attached (--opengl) and with the stored device opened and an audio callback that
// only clears its outputs (--audio; the device setup is read from "NRDeviceConfig.xml" in the data folder,
// as the program reads it).
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <memory>

namespace
{

class SilentCallback : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int outputCount, int samples,
                                          const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < outputCount; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear(outputs[c], samples);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

class ReferenceWindow : public juce::DocumentWindow
{
public:
    explicit ReferenceWindow(bool withOpenGL)
        : juce::DocumentWindow("Norvane", juce::Colour(0xffd3d3d3u), juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar(true);
        auto* content = new juce::Component();
        content->setSize(1024, 768);
        setContentOwned(content, true);
        setTopLeftPosition(0, 0);
        setVisible(true);
        if (withOpenGL)
            openGLContext.attachTo(*this);
    }

    ~ReferenceWindow() override { openGLContext.detach(); }

    void closeButtonPressed() override { juce::JUCEApplication::quit(); }

private:
    juce::OpenGLContext openGLContext;
};

class IdleReference : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "IdleReference"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        window = std::make_unique<ReferenceWindow>(commandLine.contains("--opengl"));
        if (!commandLine.contains("--audio"))
            return;
        const juce::File stored = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                                      .getChildFile("Norvane")
                                      .getChildFile("NRDeviceConfig.xml");
        std::unique_ptr<juce::XmlElement> setup = juce::XmlDocument::parse(stored);
        devices.initialise(1, 2, setup.get(), true);
        devices.addAudioCallback(&callback);
    }

    void shutdown() override
    {
        devices.removeAudioCallback(&callback);
        devices.closeAudioDevice();
        window.reset();
    }

private:
    juce::AudioDeviceManager devices;
    SilentCallback callback;
    std::unique_ptr<ReferenceWindow> window;
};

} // namespace

START_JUCE_APPLICATION(IdleReference)
