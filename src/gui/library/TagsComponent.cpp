/*
 * Lays out a tag picker above a close button and forwards tag changes to the picker, which holds
 * the only copy of them. Closing just hides the page, so the edited tags can still be read
 * afterwards.
 */
#include "gui/library/TagsComponent.h"

TagsComponent::TagsComponent()
{
    setName("Tags");
    closeButton.addListener(this);
    addAndMakeVisible(closeButton);
    addAndMakeVisible(picker);
}

TagsComponent::~TagsComponent()
{
    closeButton.removeListener(this);
}

void TagsComponent::SetTags(const std::set<std::string>& tags)
{
    picker.SetTags(tags);
    // Lays the picker out again explicitly, since its bounds have not changed.
    picker.resized();
}

void TagsComponent::SetAvailableTags(const std::set<std::string>& tags)
{
    picker.SetTagChoices(tags);
}

void TagsComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
    g.setColour(juce::Colour(0xff00bbccu));
    g.drawRect(getLocalBounds(), 1);
}

void TagsComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    picker.setBounds(5, 5, std::max(w - 10, 0), std::max(h - 60, 0));
    // Up to 90 pixels wide, the button takes the full width; at 300 it starts at 105, which
    // centres its 90 pixels.
    if (w <= 90)
        closeButton.setBounds(0, h - 50, w, 45);
    else
        closeButton.setBounds(w / 2 - 45, h - 50, 90, 45);
}

void TagsComponent::buttonClicked(juce::Button* button)
{
    if (button == &closeButton)
        setVisible(false);
}
