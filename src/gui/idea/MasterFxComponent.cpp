/*
 * Builds, binds and lays out the controls of the master effects panel. The three sliders are tied
 * to processor parameters by Refresh and have no listener here, while the three preset lists
 * report a choice through comboBoxChanged, which passes the chosen name to the controller.
 * SetController and Refresh have to come before the panel is shown, because becoming visible
 * copies the controls into the snapshot that RestoreSnapshot plays back. Clear drops the parameter
 * pointers and must run while the idea's parameters still exist.
 */
#include "gui/idea/MasterFxComponent.h"

#include "interfaces/IDSPBlock.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"

#include <string>
#include <vector>

namespace
{

/** A knob column: a 20-pixel label, the knob (50 x 50, centred across the column) and another label. */
void PlaceKnobColumn(juce::Rectangle<int> column, juce::Component& top, juce::Component& knob, juce::Component& bottom)
{
    // The column is a copy, so trimming it leaves the caller's rectangle alone. The full stack
    // needs 20 + 50 + 20 = 90 pixels; in a shorter column the lower parts shrink, down to zero
    // height.
    top.setBounds(column.removeFromTop(20));
    knob.setBounds(nr::ViewportChild::KnobArea(column.removeFromTop(50)));
    bottom.setBounds(column.removeFromTop(20));
}

} // namespace

MasterFxComponent::MasterFxComponent()
{
    setName("MasterFxComponent");
    // JUCE skips painting whatever lies behind an opaque component, so paint has to cover the
    // whole bounds.
    setOpaque(true);
    CreateLabels();
    CreateComboBoxes();
    CreateSliders();
}

MasterFxComponent::~MasterFxComponent()
{
    for (auto* list : {equaliserList.get(), reverbList.get(), limiterList.get()})
        list->removeListener(this);
    // The sliders leave their parameters' listeners in their own destructors.
}

void MasterFxComponent::CreateLabels()
{
    const auto left = juce::Justification::centredLeft;
    const auto centred = juce::Justification::centred;
    volumeLabel = MakeLabel("FxLabel", "Master Volume", left);
    equaliserLabel = MakeLabel("FxLabel", "Master EQ Curve", left);
    reverbLabel = MakeLabel("FxLabel", "Reverb", centred);
    wetDryLabel = MakeLabel("FxLabel", "Wet/Dry", centred);
    limiterLabel = MakeLabel("FxLabel", "Limiter", centred);
    strengthLabel = MakeLabel("FxLabel", "Strength", centred);
}

void MasterFxComponent::CreateComboBoxes()
{
    // Loops over the addresses of the owning pointers because the boxes are created here; they
    // stay without items until Refresh fills them.
    for (auto* list : {&equaliserList, &reverbList, &limiterList})
    {
        *list = std::make_unique<juce::ComboBox>("FxCombo");
        (*list)->setJustificationType(juce::Justification::centredLeft);
        (*list)->addListener(this);
        addAndMakeVisible(**list);
    }
}

void MasterFxComponent::CreateSliders()
{
    volumeSlider = std::make_unique<nr::ParameterSlider>();
    volumeSlider->setSliderStyle(juce::Slider::LinearHorizontal);
    volumeSlider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    wetDryKnob = std::make_unique<nr::ParameterSlider>();
    MakeKnob(*wetDryKnob);
    strengthKnob = std::make_unique<nr::ParameterSlider>();
    MakeKnob(*strengthKnob);
    for (auto* slider : {volumeSlider.get(), wetDryKnob.get(), strengthKnob.get()})
        addAndMakeVisible(*slider);
}

// Needs a controller, which Refresh checks. A failed lookup binds null, so the slider can't keep a
// parameter of an idea opened earlier.
void MasterFxComponent::Bind(nr::ParameterSlider& slider, const nr::ParameterID& id)
{
    nr::IProcessorParameter* parameter = nullptr;
    if (controller->GetMasterParameter(id, parameter) != nr::kResult_Success)
        parameter = nullptr;
    slider.SetParameter(parameter);
    slider.setEnabled(true);
}

void MasterFxComponent::FillList(juce::ComboBox& list, int kind)
{
    std::vector<std::string> names;
    std::string current;
    const bool ok = controller->GetMasterPresetNames(kind, names) == nr::kResult_Success;
    // The current preset is asked for only when the names arrived; otherwise it stays an empty
    // string.
    if (ok)
        (void)controller->GetMasterPreset(kind, current);
    FillPresetList(list, ok, names, current);
}

void MasterFxComponent::Refresh()
{
    if (controller == nullptr)
        return;
    Bind(*volumeSlider, {0, 6, 0});
    FillList(*equaliserList, nr::kBlockType_EQ);
    FillList(*reverbList, nr::kBlockType_Reverb);
    Bind(*wetDryKnob, {nr::kBlockType_Reverb, 30, 0});
    FillList(*limiterList, nr::kBlockType_Limiter);
    Bind(*strengthKnob, {nr::kBlockType_Limiter, 20, 0});
}

void MasterFxComponent::Clear()
{
    auto clearSlider = [](nr::ParameterSlider& slider)
    {
        slider.setEnabled(false);
        slider.SetParameter(nullptr);
    };
    auto clearList = [](juce::ComboBox& list)
    {
        list.setEnabled(false);
        // Silent on purpose: a notification would reach comboBoxChanged with an empty text, and
        // that would be sent to the controller as a preset name.
        list.clear(juce::dontSendNotification);
    };
    clearSlider(*volumeSlider);
    clearList(*equaliserList);
    clearList(*reverbList);
    clearSlider(*wetDryKnob);
    clearList(*limiterList);
    clearSlider(*strengthKnob);
}

// Tells the block kind from which list called. The visible text itself is the preset's key, so the
// items must carry the controller's names unaltered.
void MasterFxComponent::comboBoxChanged(juce::ComboBox* list)
{
    if (controller == nullptr)
        return;
    int kind = 0;
    if (list == equaliserList.get())
        kind = nr::kBlockType_EQ;
    else if (list == reverbList.get())
        kind = nr::kBlockType_Reverb;
    else if (list == limiterList.get())
        kind = nr::kBlockType_Limiter;
    else
        return;
    (void)controller->SetMasterPreset(kind, list->getText().toStdString());
}

// Takes the snapshot on showing only; hiding keeps the old one. A Refresh while the panel is open
// doesn't renew it. A list without a selection is stored as id 0.
void MasterFxComponent::visibilityChanged()
{
    if (!isVisible())
        return;
    snapshot.volume = volumeSlider->getValue();
    snapshot.equaliser = equaliserList->getSelectedId();
    snapshot.reverb = reverbList->getSelectedId();
    snapshot.wetDry = wetDryKnob->getValue();
    snapshot.limiter = limiterList->getSelectedId();
    snapshot.strength = strengthKnob->getValue();
}

void MasterFxComponent::SaveClicked()
{
    // The panel's edits are the idea's already: "Save" writes the idea now.
    if (controller != nullptr)
        (void)controller->SaveModel();
}

// The sliders take their old values at once, but their listeners hear of it later, from the
// message loop.
void MasterFxComponent::RestoreSnapshot()
{
    volumeSlider->setValue(snapshot.volume, juce::sendNotificationAsync);
    RestoreListId(*equaliserList, snapshot.equaliser);
    RestoreListId(*reverbList, snapshot.reverb);
    wetDryKnob->setValue(snapshot.wetDry, juce::sendNotificationAsync);
    RestoreListId(*limiterList, snapshot.limiter);
    strengthKnob->setValue(snapshot.strength, juce::sendNotificationAsync);
}

void MasterFxComponent::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    // Low and wide: everything sits side by side in at most 650 pixels. With W = 800 the content
    // starts at x = 75; the labels take 70 pixels, and the lists, knobs and gaps 325 from the
    // right, which leaves 255 for the volume slider and the equaliser list.
    if (H < 330 && W > 500)
    {
        const int width = std::min(W, 650);
        juce::Rectangle<int> content(W > 650 ? (W - 650) / 2 : 0, 0, width, H);
        content.removeFromTop(5);
        auto labels = content.removeFromLeft(70);
        volumeLabel->setBounds(labels.removeFromTop(40));
        labels.removeFromTop(10);
        equaliserLabel->setBounds(labels.removeFromTop(40));

        content.removeFromRight(5);
        reverbList->setBounds(content.removeFromRight(100).withHeight(std::min(40, content.getHeight())));
        content.removeFromRight(5);
        PlaceKnobColumn(content.removeFromRight(50), *reverbLabel, *wetDryKnob, *wetDryLabel);
        content.removeFromRight(5);
        limiterList->setBounds(content.removeFromRight(100).withHeight(std::min(40, content.getHeight())));
        content.removeFromRight(5);
        PlaceKnobColumn(content.removeFromRight(50), *limiterLabel, *strengthKnob, *strengthLabel);
        content.removeFromRight(5);

        volumeSlider->setBounds(content.removeFromTop(40));
        content.removeFromTop(10);
        equaliserList->setBounds(content.removeFromTop(40));
    }
    else
    {
        // Centres 300 pixels, or keeps a 5-pixel right margin in a narrower panel; max stops the
        // width going negative below 5.
        juce::Rectangle<int> content = W > 300 ? juce::Rectangle<int>((W - 300) / 2, 0, 300, H)
                                               : juce::Rectangle<int>(0, 0, std::max(W - 5, 0), H);
        content.removeFromTop(10);
        auto row = content.removeFromTop(40);
        volumeLabel->setBounds(row.removeFromLeft(70));
        volumeSlider->setBounds(row);
        content.removeFromTop(10);
        row = content.removeFromTop(40);
        equaliserLabel->setBounds(row.removeFromLeft(70));
        equaliserList->setBounds(row);
        content.removeFromTop(20);

        // The knob columns start 90 + 10 = 100 pixels apart and the lists 40 + 60 = 100, so each
        // list stays level with its own knob column. Change these numbers together.
        auto column = content.removeFromLeft(70);
        const int listWidth = content.getWidth() / 2;
        PlaceKnobColumn(column.removeFromTop(90), *limiterLabel, *strengthKnob, *strengthLabel);
        column.removeFromTop(10);
        PlaceKnobColumn(column.removeFromTop(90), *reverbLabel, *wetDryKnob, *wetDryLabel);
        auto lists = content.removeFromLeft(listWidth);
        limiterList->setBounds(lists.removeFromTop(40));
        lists.removeFromTop(60);
        reverbList->setBounds(lists.removeFromTop(40));
    }
    PlaceButtons(98);
}
