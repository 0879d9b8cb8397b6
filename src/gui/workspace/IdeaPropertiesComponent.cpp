/*
 * Shows the properties panel of one idea and turns button presses into listener calls. SetIdea
 * stores the idea as text, and buttonClicked turns that text back into a UUID for the listeners.
 * The panel listens to its own text buttons from constructor to destructor.
 */
#include "gui/workspace/IdeaPropertiesComponent.h"

const std::vector<std::uint32_t>& IdeaPropertiesComponent::IdeaColours()
{
    static const std::vector<std::uint32_t> colours = {0xffc8c8c8u, 0xff11a0ddu, 0xff305fccu,
                                                       0xff8e2d94u, 0xffe0217eu, 0xfff1553fu,
                                                       0xfff2943au, 0xffc8cc44u, 0xff4aaf53u};
    return colours;
}

IdeaPropertiesComponent::IdeaPropertiesComponent()
{
    setName("IdeaProperties");
    setWantsKeyboardFocus(true);
    // The casts give the braced list one element type, since the controls belong to different
    // classes.
    for (juce::Component* c : {static_cast<juce::Component*>(&iconButton),
                               static_cast<juce::Component*>(&notesField),
                               static_cast<juce::Component*>(&saveButton),
                               static_cast<juce::Component*>(&cancelButton),
                               static_cast<juce::Component*>(&duplicateButton),
                               static_cast<juce::Component*>(&deleteButton)})
        addAndMakeVisible(*c);
    for (auto* button : {&saveButton, &cancelButton, &duplicateButton, &deleteButton})
        button->addListener(this);
}

IdeaPropertiesComponent::~IdeaPropertiesComponent()
{
    for (auto* button : {&saveButton, &cancelButton, &duplicateButton, &deleteButton})
        button->removeListener(this);
}

void IdeaPropertiesComponent::SetIdea(const std::string& uuidText)
{
    ideaUuid = uuidText;
    repaint();
}

void IdeaPropertiesComponent::buttonClicked(juce::Button* button)
{
    // Converted at each click, so a press concerns the idea last given to SetIdea. The lambdas
    // below copy the value.
    const juce::Uuid idea{juce::String(ideaUuid)};
    if (button == &cancelButton)
    {
        // The panel is hidden before the listeners hear of it, so they find it already closed.
        setVisible(false);
        listeners.Notify([](Listener& l) { l.PropertiesCancelled(); });
    }
    else if (button == &duplicateButton)
        listeners.Notify([idea](Listener& l) { l.DuplicateIdeaClicked(idea); });
    else if (button == &deleteButton)
        listeners.Notify([idea](Listener& l) { l.DeleteIdeaClicked(idea, false); });
}

void IdeaPropertiesComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xdc001e23u));
    g.setColour(juce::Colour(0xff00bbccu));
    g.drawRect(getLocalBounds(), 2);
}

void IdeaPropertiesComponent::resized()
{
    auto area = getLocalBounds().reduced(10);
    // Each height is capped at what is left, so a low panel squeezes the later rows down to
    // nothing.
    iconButton.setBounds(area.removeFromTop(std::min(60, area.getHeight())).withWidth(60));
    notesField.setBounds(area.removeFromTop(std::min(80, area.getHeight())));
    auto row = area.removeFromBottom(std::min(30, area.getHeight()));
    // A panel 320 wide leaves 300 after the margins, so each button gets 75. Integer division can
    // leave up to three pixels free at the right.
    const int w = row.getWidth() / 4;
    for (auto* button : {&saveButton, &cancelButton, &duplicateButton, &deleteButton})
        button->setBounds(row.removeFromLeft(w));
}
