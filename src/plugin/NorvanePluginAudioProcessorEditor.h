#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class MainContentComponent;
class NorvanePluginAudioProcessor;
class QuillonLookAndFeel;

/** The plug-in's window content: the same main view as the standalone program, connected to the processor's
    controller. The host makes a new editor each time it opens the plug-in's window; the controller and the open
    idea outlive it. Message thread only. */
class NorvanePluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit NorvanePluginAudioProcessorEditor(NorvanePluginAudioProcessor& processor);
    ~NorvanePluginAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    MainContentComponent* GetMainView() const { return mainView.get(); }

    /** The size of a first opening: 768 wide and 0.7 of the main display's work-area height. */
    static juce::Point<int> DefaultSize();

private:
    NorvanePluginAudioProcessor& owner;
    /** One look-and-feel for every editor of the process: it is the desktop's default while any editor lives. */
    juce::SharedResourcePointer<QuillonLookAndFeel> lookAndFeel;
    std::unique_ptr<MainContentComponent> mainView;
};
