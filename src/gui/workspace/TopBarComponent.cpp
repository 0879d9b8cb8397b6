/*
 * Builds four toggle buttons in the constructor, spreads them over the width in resized and shows
 * or hides them together in SetMode. Clicks flip a button's own state; reacting to that is left to
 * listeners attached through the getters. The buttons exist from construction to destruction, so
 * the getters and loops use them without a null check.
 */
#include "gui/workspace/TopBarComponent.h"

#include "gui/workspace/BarButtons.h"

namespace
{

void MakeToggle(std::unique_ptr<juce::DrawableButton>& button, juce::Component& parent, const char* name,
                const char* symbol)
{
    if (button != nullptr)
        return;
    button = std::make_unique<juce::DrawableButton>(name, juce::DrawableButton::ImageOnButtonBackground);
    // addChildComponent leaves visibility alone, so this makes the button show before the first
    // SetMode call.
    button->setVisible(true);
    parent.addChildComponent(*button);
    button->setClickingTogglesState(true);
    const juce::String base(symbol);
    // The joined names are temporaries, so their UTF-8 pointers are valid only for this call.
    nr::SetBarButtonImages(*button, (base + "_normal_png").toRawUTF8(), (base + "_hover_png").toRawUTF8(), nullptr,
                           (base + "_on_png").toRawUTF8(), (base + "_hover_on_png").toRawUTF8());
}

} // namespace

TopBarComponent::TopBarComponent()
{
    MakeToggle(mixerButton, *this, "Mixer", "mixer_toggle");
    MakeToggle(fxButton, *this, "FX", "effects");
    MakeToggle(metronomeButton, *this, "MetronomeButton", "metronome");
    MakeToggle(bounceButton, *this, "Bounce", "export_bounce");
    for (auto* button : {fxButton.get(), mixerButton.get(), metronomeButton.get(), bounceButton.get()})
        button->setWantsKeyboardFocus(false);
}

TopBarComponent::~TopBarComponent()
{
    bounceButton.reset();
    metronomeButton.reset();
    mixerButton.reset();
    fxButton.reset();
}

void TopBarComponent::SetMode(int displayMode)
{
    const bool show = displayMode == 1;
    for (auto* button : {fxButton.get(), mixerButton.get(), metronomeButton.get(), bounceButton.get()})
        button->setVisible(show);
}

void TopBarComponent::paint(juce::Graphics& g)
{
    const float h = static_cast<float>(getHeight());
    juce::ColourGradient gradient(juce::Colour(0xfff4f4f4u), 0.0f, 0.0f, juce::Colour(0xffd4d4d4u), 0.0f, h, false);
    // The two close stops make a crease just below the middle: at a height of 100 the grey goes
    // from e6 at 50 to cb at about 61, then lightens to d4.
    gradient.addColour(0.5, juce::Colour(0xffe6e6e6u));
    gradient.addColour(0.606, juce::Colour(0xffcbcbcbu));
    g.setGradientFill(gradient);
    g.fillRect(getLocalBounds());
}

void TopBarComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int c = w / 4;
    int x = 0;
    // The first three take a quarter each (or what is left); Bounce takes the rest of the width.
    for (auto* button : {mixerButton.get(), fxButton.get(), metronomeButton.get()})
    {
        // At w = 402, c is 100, so Bounce gets 102 with the two pixels lost in the division.
        const int width = std::max(0, std::min(c, w - x));
        button->setBounds(x, 0, width, h);
        x += width;
    }
    bounceButton->setBounds(x, 0, std::max(0, w - x), h);
}
