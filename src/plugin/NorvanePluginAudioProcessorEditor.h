#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class MainContentComponent;
class NorvanePluginAudioProcessor;
class QuillonLookAndFeel;

/** The plug-in's window content: the same main view as the standalone program, connected to the processor's
    controller. The host makes a new editor each time it opens the plug-in's window; the controller and the open
    idea outlive it. Message thread only.

    An editor is only opened for real once the host puts it into its window (gives it a parent or a place on the
    desktop): only then are the controller, its start-up and the main view made. Tools that merely make an
    editor to ask about it (JUCE's LV2 helper asks whether it is resizable while the plug-in is built) start
    nothing, write nothing into the user's folders and look for no display (the desktop, which asks the system
    for its settings, is not brought up either). */
class NorvanePluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit NorvanePluginAudioProcessorEditor(NorvanePluginAudioProcessor& processor);
    ~NorvanePluginAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    /** The main view, or null until the editor is opened for real. */
    MainContentComponent* GetMainView() const { return mainView.get(); }

    /** The size of a first opening: 768 wide and 0.7 of the main display's work-area height. */
    static juce::Point<int> DefaultSize();

private:
    /** Makes the main view and connects it to the controller (made and started on a first opening). */
    void Open();
    /** The kept size when there is one, else the default. */
    void TakeSize(bool mayAskTheDisplay);

    NorvanePluginAudioProcessor& owner;
    /** One look-and-feel for every open editor of the process: it is the desktop's default while any lives.
        Taken on opening: making it the desktop's default brings up the desktop (and asks the system). */
    std::optional<juce::SharedResourcePointer<QuillonLookAndFeel>> lookAndFeel;
    std::unique_ptr<MainContentComponent> mainView;
};
