#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A page with a title and a close button; About, Privacy and Terms differ only in their title. */
class InformationPage : public juce::Component
{
public:
    explicit InformationPage(const juce::String& title);
    void paint(juce::Graphics&) override;
};
