#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** A framed, scrollable, read-only text with bold headings and a "Close" button that hides the page. The
    about, privacy and terms pages differ only in their text (and the about page's version line). */
class InformationPage : public juce::Component, public juce::Button::Listener
{
public:
    /** A heading (may be empty) and the paragraph under it. */
    struct Section
    {
        juce::String heading;
        juce::String paragraph;
    };

    /** Each heading is inserted in bold followed by one line break, each paragraph in plain style followed by
        two; the text then shows from its top. */
    InformationPage(const juce::String& name, const std::vector<Section>& sections);
    ~InformationPage() override;

    juce::TextButton& GetCloseButton() { return closeButton; }
    juce::TextEditor& GetTextEditor() { return editor; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    juce::TextButton closeButton{"Close"};
    juce::TextEditor editor;
};
