/*
 * Gives the side panels their shared closing sequence, their two buttons and a few helpers for
 * labels, lists and knobs. A click on either button goes through HandleCloseButton, which starts
 * the fade, lets the derived panel restore or save, and ends in Hide. Hide then takes the frame
 * and the companions off the screen and tells the listeners last, when everything is already
 * hidden.
 */
#include "gui/idea/ViewportChild.h"

#include "gui/idea/NRViewportComponent.h"

#include "foundation/basics/JuceText.h"

#include <algorithm>

namespace nr
{

ViewportChild::ViewportChild()
{
    // Virtual dispatch does not reach a derived class during construction, so this runs the
    // version below even for a panel that overrides CreateButtons.
    CreateButtons();
}

ViewportChild::~ViewportChild()
{
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
}

void ViewportChild::AddCompanion(juce::Component* companion)
{
    // Hide uses the stored pointers without a check, so null is dropped here and a companion has
    // to outlive the panel's last Hide.
    if (companion != nullptr)
        companions.push_back(companion);
}

void ViewportChild::CreateButtons()
{
    cancelButton = std::make_unique<LozengeButton>("FxButton");
    saveButton = std::make_unique<LozengeButton>("FxButton");
    cancelButton->setButtonText("Cancel");
    cancelButton->SetEndStyle(LozengeButton::kRightSquare);
    saveButton->setButtonText("Save");
    saveButton->SetEndStyle(LozengeButton::kLeftSquare);
    for (auto* button : {saveButton.get(), cancelButton.get()})
    {
        button->setEnabled(true);
        button->addListener(this);
        addAndMakeVisible(*button);
    }
}

void ViewportChild::PlaceButtons(int cancelGap)
{
    const int W = getWidth();
    const int H = getHeight();
    // In a 400 x 300 panel save covers x 307 to 395 and y 251 to 295, which leaves 5 pixels to the
    // right and below. A cancelGap of 88 makes the two buttons touch; a smaller one makes them
    // overlap.
    saveButton->setBounds(W - 93, H - 49, 88, 44);
    cancelButton->setBounds(W - 93 - cancelGap, H - 49, 88, 44);
}

void ViewportChild::PaintPanel(juce::Graphics& g, const juce::Component& panel)
{
    g.fillAll(juce::Colour(0xdc001e23u));
    g.setColour(juce::Colour(0xff00bbccu));
    g.drawRect(panel.getLocalBounds(), 1);
}

std::unique_ptr<juce::Label> ViewportChild::MakeLabel(const char* name, const char* text,
                                                      juce::Justification justification)
{
    auto label = std::make_unique<juce::Label>(name, text);
    label->setJustificationType(justification);
    addAndMakeVisible(*label);
    return label;
}

void ViewportChild::FitLabelFont(juce::Label& label)
{
    const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds()).toFloat();
    const juce::String whole = label.getText().removeCharacters(" \t");
    float height = 15.0f;
    // Heights 15 down to 11.5 are tried; if none fits, the loop ends with height at 11, which is
    // used untested.
    for (; height > 11.0f; height -= 0.5f)
    {
        // Laid out as the label draws it: a text that does not fit loses its end to an ellipsis.
        const juce::Font font(height);
        juce::GlyphArrangement glyphs;
        // The line limit is the number of whole font heights in the area, but at least one: 40
        // pixels at height 15 allow 2 lines, and 10 pixels still allow 1.
        glyphs.addFittedText(font, label.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                             label.getJustificationType(), std::max(1, int(area.getHeight() / font.getHeight())),
                             label.getMinimumHorizontalScale());
        juce::String drawn;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            if (!glyphs.getGlyph(i).isWhitespace())
                drawn << juce::String::charToString(glyphs.getGlyph(i).getCharacter());
        if (drawn == whole)
            break;
    }
    label.setFont(juce::Font(height));
}

void ViewportChild::FillPresetList(juce::ComboBox& list, bool ok, const std::vector<std::string>& names,
                                   const std::string& current)
{
    list.clear(juce::dontSendNotification);
    if (!ok)
    {
        list.setEnabled(false);
        return;
    }
    int selected = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        // Ids start at 1 because a ComboBox uses 0 for "nothing selected". The id follows the
        // position in names, so {"A", "", "B"} gives A id 1 and B id 3.
        const int id = static_cast<int>(i) + 1;
        if (names[i].empty())
            continue;
        list.addItem(ToJuceString(names[i]), id);
        if (names[i] == current)
            selected = id;
    }
    if (selected != 0)
        list.setSelectedId(selected, juce::dontSendNotification);
    list.setEnabled(true);
}

void ViewportChild::MakeKnob(juce::Slider& knob)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
}

juce::Rectangle<int> ViewportChild::KnobArea(juce::Rectangle<int> strip)
{
    return strip.withSizeKeepingCentre(std::min(50, strip.getWidth()), strip.getHeight());
}

void ViewportChild::RestoreListId(juce::ComboBox& list, int id)
{
    if (id != 0)
        list.setSelectedId(id, juce::sendNotificationAsync);
}

void ViewportChild::Hide()
{
    setVisible(false);
    if (viewport != nullptr)
        viewport->setVisible(false);
    for (auto* companion : companions)
        companion->setVisible(false);
    listeners.call([this](Listener& l) { l.ViewportChildClosed(this); });
}

void ViewportChild::HandleCloseButton(juce::Button* button)
{
    if (button != cancelButton.get() && button != saveButton.get())
        return;
    // The fade has to start while the panel is still showing. The animator fades a proxy picture
    // of it, so the panel itself can be restored and hidden straight away.
    juce::Desktop::getInstance().getAnimator().fadeOut(this, kFadeMs);
    if (button == cancelButton.get())
        RestoreSnapshot();
    else
        SaveClicked();
    Hide();
}

void ViewportChild::buttonClicked(juce::Button* button)
{
    HandleCloseButton(button);
}

} // namespace nr
