/*
 * Builds a fixed-width grid of tinted icon buttons and turns a click into the icon's name for the
 * listeners. The constructor makes one button per library entry, and resized() places them row by
 * row. A click reaches buttonClicked(), which looks the button up among its own and reports its
 * name.
 */
#include "gui/library/IdeaIconPicker.h"

#include "foundation/basics/JuceText.h"
#include "gui/library/IdeaIconLibrary.h"

#include <algorithm>

IdeaIconPicker::IdeaIconPicker()
{
    setName("IconPicker");
    for (const auto& [name, image] : IdeaIconLibrary::GetInstance().GetIconNames())
    {
        auto button = std::make_unique<juce::ImageButton>(nr::ToJuceString(name));
        const juce::Image picture = image != nullptr ? *image : juce::Image();
        // The images are drawn as masks in the state's colour; the whole square takes clicks.
        button->setImages(false, true, true, picture, 1.0f, juce::Colour(0xff00bbccu), picture, 1.0f,
                          juce::Colour(0xff94d2d8u), picture, 1.0f, juce::Colour(0xffccccccu), 0.0f);
        addAndMakeVisible(*button);
        button->addListener(this);
        buttons.push_back(std::move(button));
    }
    const int n = static_cast<int>(buttons.size());
    // Comes after the buttons exist, because setSize() triggers the resized() that places them.
    // Sixteen icons give a height of 50 * 4 + 2 * 4 + 2 = 210.
    setSize(210, kButtonSide * std::max(n / 4, 1) + 2 * (n / 4) + 2);
}

IdeaIconPicker::~IdeaIconPicker()
{
    for (auto& button : buttons)
        button->removeListener(this);
}

void IdeaIconPicker::addListener(Listener* listener)
{
    listeners.add(listener);
}

juce::ImageButton* IdeaIconPicker::GetButton(int index) const
{
    return index >= 0 && index < GetNumButtons() ? buttons[static_cast<std::size_t>(index)].get() : nullptr;
}

void IdeaIconPicker::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xdc001e23u));
    g.setColour(juce::Colour(0xff1090cfu));
    g.drawRect(getLocalBounds(), 1);
}

void IdeaIconPicker::resized()
{
    int x = 2;
    int y = 2;
    for (auto& button : buttons)
    {
        // The fourth button starts at x = 158, and 158 + 52 = 210 still fits; a fifth would need
        // 262 and wraps.
        if (getWidth() < x + kPitch)
        {
            x = 2;
            y += kPitch;
        }
        button->setBounds(x, y, kButtonSide, kButtonSide);
        x += kPitch;
    }
}

void IdeaIconPicker::buttonClicked(juce::Button* button)
{
    const auto found =
        std::find_if(buttons.begin(), buttons.end(), [button](const auto& own) { return own.get() == button; });
    if (found == buttons.end())
        return;
    // Copied to a local, since the button holding the name may be gone before the walk ends.
    const std::string name = button->getName().toStdString();
    // A listener usually deletes the picker after a pick; the walk stops then.
    listeners.callChecked(juce::Component::BailOutChecker(this), [&name](Listener& l) { l.IconPicked(name); });
}
