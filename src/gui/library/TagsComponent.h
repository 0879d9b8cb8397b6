#pragma once

#include "gui/look/TagPickerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>
#include <string>

/** The page on which an idea's tags are edited: a tag picker with a "Close" button. It covers the properties
    panel while shown; what the user changed stays in the picker until the owner reads it back. */
class TagsComponent : public juce::Component, public juce::Button::Listener
{
public:
    TagsComponent();
    ~TagsComponent() override;

    std::set<std::string> GetTags() const { return picker.GetTags(); }
    /** Replaces the tags and their chips. */
    void SetTags(const std::set<std::string>& tags);
    /** Replaces the box's choices, ids counted from 1 in the set's order (an empty tag uses up its id). */
    void SetAvailableTags(const std::set<std::string>& tags);
    TagPickerComponent& GetTagPicker() { return picker; }
    juce::TextButton& GetCloseButton() { return closeButton; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

private:
    juce::TextButton closeButton{"Close"};
    TagPickerComponent picker;
};
