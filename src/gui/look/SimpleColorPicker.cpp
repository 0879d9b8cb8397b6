/*
 * Builds one button per offered colour and keeps buttons and colours in step by index, which is
 * how a click is turned back into a colour. The constructor fills the swatches before it sets the
 * size, because resized() lays out whatever swatches exist at that moment. buttonClicked() then
 * looks up the pressed button and passes its colour to the listeners.
 */
#include "gui/look/SimpleColorPicker.h"

#include <algorithm>

SimpleColorPicker::SimpleColorPicker(std::vector<juce::Colour> coloursToOffer) : colours(std::move(coloursToOffer))
{
    juce::Path square;
    square.addRectangle(0.0f, 0.0f, 50.0f, 50.0f);
    for (size_t i = 0; i < colours.size(); ++i)
    {
        const juce::Colour c = colours[i];
        auto swatch = std::make_unique<juce::ShapeButton>("Color " + juce::String(static_cast<int>(i)), c,
                                                          c.contrasting(0.4f), c.contrasting(0.6f));
        swatch->setShape(square, false, true, false);
        addAndMakeVisible(swatch.get());
        swatch->addListener(this);
        swatches.push_back(std::move(swatch));
    }
    const int n = static_cast<int>(colours.size());
    // The width is the 8 pixel margin, two column steps of 55, one swatch of 50 and 8 pixels at
    // the right: 176.
    setSize(176, 55 * (n / 3) + 11);
}

SimpleColorPicker::~SimpleColorPicker()
{
    for (auto& swatch : swatches)
        swatch->removeListener(this);
}

void SimpleColorPicker::AddListener(Listener* listener)
{
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void SimpleColorPicker::RemoveListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

juce::ShapeButton* SimpleColorPicker::GetSwatch(int index) const
{
    if (index < 0 || index >= GetNumSwatches())
        return nullptr;
    return swatches[static_cast<size_t>(index)].get();
}

void SimpleColorPicker::resized()
{
    for (size_t k = 0; k < swatches.size(); ++k)
    {
        const int col = static_cast<int>(k % 3);
        const int row = static_cast<int>(k / 3);
        // A step of 55 leaves 5 pixels between swatches: index 4 is column 1, row 1, so it sits at
        // 63, 63.
        swatches[k]->setBounds(8 + 55 * col, 8 + 55 * row, 50, 50);
    }
}

void SimpleColorPicker::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xdc001e23));
    g.setColour(juce::Colour(0xff1090cf));
    g.drawRect(getLocalBounds(), 1);
}

void SimpleColorPicker::buttonClicked(juce::Button* button)
{
    // The position in the vector doubles as the colour's index; a button that is not one of the
    // swatches ends the call.
    const auto it =
        std::find_if(swatches.begin(), swatches.end(), [button](const auto& swatch) { return swatch.get() == button; });
    if (it == swatches.end())
        return;
    const auto index = static_cast<size_t>(it - swatches.begin());
    if (index >= colours.size())
        return;
    // A copy: a listener may remove itself while being told.
    const auto toTell = listeners;
    for (auto l = toTell.rbegin(); l != toTell.rend(); ++l)
        (*l)->ColourPicked(colours[index]);
}
