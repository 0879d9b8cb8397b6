/*
 * Binds a fixed set of sliders, knobs and preset lists to one track at a time and lays them out
 * for a wide, low panel or a narrow, high one. Sliders and knobs work on their bound parameters,
 * while a list sends the chosen preset's name to the controller under a block type. Refresh moves
 * all of this to another track and, while the panel is visible, retakes the snapshot that
 * RestoreSnapshot later puts back through the same controls. The controller has to be set before
 * Refresh, which otherwise only records the track.
 */
#include "gui/idea/TrackFxComponent.h"

#include "interfaces/IDSPBlock.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <string>
#include <vector>

namespace
{

/** A knob column from the top of column: a 20-pixel label, the knob (50 x 50) and another label, shown only when
    there is room for it. */
void PlaceKnobColumn(juce::Rectangle<int>& column, juce::Label& top, juce::Slider& knob, juce::Label& bottom,
                     bool bottomShown)
{
    // The rectangle is consumed by reference: each call takes 20 + 50 + 20 = 90 pixels, even when
    // the bottom label is hidden, so a second call on the same column puts its knob below the
    // first.
    top.setBounds(column.removeFromTop(20));
    knob.setBounds(nr::ViewportChild::KnobArea(column.removeFromTop(50)));
    bottom.setVisible(bottomShown);
    bottom.setBounds(column.removeFromTop(20));
}

} // namespace

TrackFxComponent::TrackFxComponent()
{
    setName("TrackFxComponent");
    // JUCE does not paint what lies behind an opaque component, so PaintPanel has to cover the
    // whole area.
    setOpaque(true);
    CreateLabels();
    CreateComboBoxes();
    CreateSliders();
}

TrackFxComponent::~TrackFxComponent()
{
    // If no track was ever shown the panel is not registered with the lists; JUCE ignores the
    // removal then.
    for (auto* list : {distortionList.get(), compressorList.get(), reverbList.get(), equaliserList.get()})
        list->removeListener(this);
}

void TrackFxComponent::CreateLabels()
{
    const auto left = juce::Justification::centredLeft;
    const auto centred = juce::Justification::centred;
    volumeLabel = MakeLabel("FxLabel", "Volume", left);
    panLabel = MakeLabel("FxLabel", "Pan", left);
    compressorLabel = MakeLabel("FxLabel", "Compr", centred);
    strengthLabel = MakeLabel("FxLabel", "Strength", centred);
    distortionLabel = MakeLabel("FxLabel", "Distortion", centred);
    intensityLabel = MakeLabel("FxLabel", "Intensity", centred);
    toneLabel = MakeLabel("FxLabel", "Tone", centred);
    reverbLabel = MakeLabel("FxLabel", "Reverb", centred);
    wetDryLabel = MakeLabel("FxLabel", "Wet/Dry", centred);
    equaliserLabel = MakeLabel("FxLabel", "EQ Curve", left);
    // The tone control has no place in either layout.
    toneLabel->setBounds(0, 0, 0, 0);
}

void TrackFxComponent::CreateComboBoxes()
{
    // Points at the members themselves, so that the loop can create each list in place.
    const std::pair<std::unique_ptr<juce::ComboBox>*, const char*> lists[] = {{&compressorList, "CompCombo"},
                                                                              {&distortionList, "DistCombo"},
                                                                              {&reverbList, "ReverbCombo"},
                                                                              {&equaliserList, "EQCombo"}};
    for (const auto& [list, name] : lists)
    {
        *list = std::make_unique<juce::ComboBox>(name);
        (*list)->setJustificationType(juce::Justification::centred);
        addAndMakeVisible(**list);
    }
}

void TrackFxComponent::CreateSliders()
{
    volumeSlider = std::make_unique<nr::ParameterSlider>();
    panSlider = std::make_unique<nr::ParameterSlider>();
    panSlider->setName("Bipolar");
    for (auto* slider : {volumeSlider.get(), panSlider.get()})
    {
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    }
    for (auto* knob : {&strengthKnob, &intensityKnob, &toneKnob, &wetDryKnob})
    {
        *knob = std::make_unique<nr::ParameterSlider>();
        MakeKnob(**knob);
    }
    for (auto* slider : {volumeSlider.get(), panSlider.get(), strengthKnob.get(), intensityKnob.get(), toneKnob.get(),
                         wetDryKnob.get()})
        addAndMakeVisible(*slider);
    // The tone knob is still bound, enabled and kept in the snapshot like the others; only its
    // empty bounds keep it off the screen.
    toneKnob->setBounds(0, 0, 0, 0);
}

// Refresh calls this only with a controller set and a track of 0 or more, so neither is checked
// here.
void TrackFxComponent::Bind(nr::ParameterSlider& slider, const nr::ParameterID& id)
{
    nr::IProcessorParameter* parameter = nullptr;
    // The pointer is reset on failure so that nothing the call may have left in it gets bound.
    if (controller->GetTrackParameter(track, id, parameter) != nr::kResult_Success)
        parameter = nullptr;
    // A track without this parameter leaves the control unbound and disabled: kept bound, it would go on
    // editing the track shown before.
    slider.SetParameter(parameter);
    slider.setEnabled(parameter != nullptr);
}

void TrackFxComponent::FillList(juce::ComboBox& list, int kind)
{
    std::vector<std::string> names;
    std::string current;
    // The current preset is asked for only once the names are known. Its own result is ignored,
    // and the success of the first call alone is passed on to FillPresetList.
    const bool ok = controller->GetTrackPresetNames(track, kind, names) == nr::kResult_Success;
    if (ok)
        (void)controller->GetTrackPreset(track, kind, current);
    FillPresetList(list, ok, names, current);
}

void TrackFxComponent::Refresh(int index)
{
    // Recorded even without a controller, so GetTrack reports the new track while the controls
    // stay as they were.
    track = index;
    if (controller == nullptr)
        return;
    if (track < 0)
    {
        // With no track shown the lists have nothing to report; the end of this method registers
        // the panel again for the next track.
        for (auto* list : {distortionList.get(), compressorList.get(), reverbList.get(), equaliserList.get()})
            list->removeListener(this);
        for (auto* slider : {volumeSlider.get(), panSlider.get(), strengthKnob.get(), intensityKnob.get(),
                             toneKnob.get(), wetDryKnob.get()})
        {
            slider->setEnabled(false);
            slider->SetParameter(nullptr);
        }
        for (auto* list : {compressorList.get(), distortionList.get(), reverbList.get(), equaliserList.get()})
        {
            list->setEnabled(false);
            list->clear(juce::dontSendNotification);
        }
        return;
    }
    Bind(*volumeSlider, nr::kTrackVolumeParameter);
    Bind(*panSlider, nr::kTrackPanParameter);
    FillList(*compressorList, nr::kBlockType_Compressor);
    Bind(*strengthKnob, {nr::kBlockType_Compressor, 20, 0});
    FillList(*distortionList, nr::kBlockType_Distortion);
    FillList(*equaliserList, nr::kBlockType_EQ);
    Bind(*intensityKnob, {nr::kBlockType_Distortion, 16, 0});
    Bind(*toneKnob, {nr::kBlockType_Distortion, 17, 0});
    FillList(*reverbList, nr::kBlockType_Reverb);
    Bind(*wetDryKnob, {nr::kBlockType_Reverb, 30, 0});
    for (auto* list : {distortionList.get(), compressorList.get(), reverbList.get(), equaliserList.get()})
        list->addListener(this); // a list keeps each listener once
    // A hidden panel needs no snapshot here, because visibilityChanged takes one when it is shown.
    if (isVisible())
        TakeSnapshot();
}

// The lists have no bound parameter. The list that changed decides the block type, and its
// displayed text, not its item id, is sent as the preset name.
void TrackFxComponent::comboBoxChanged(juce::ComboBox* list)
{
    if (controller == nullptr || track < 0)
        return;
    int kind = 0;
    if (list == compressorList.get())
        kind = nr::kBlockType_Compressor;
    else if (list == distortionList.get())
        kind = nr::kBlockType_Distortion;
    else if (list == reverbList.get())
        kind = nr::kBlockType_Reverb;
    else if (list == equaliserList.get())
        kind = nr::kBlockType_EQ;
    else
        return;
    (void)controller->SetTrackPreset(track, kind, list->getText().toStdString());
}

// Lists are recorded by item id, with 0 for no selection. An id has meaning only for the contents
// the list has now, so a snapshot must be retaken after the lists are refilled for another track.
void TrackFxComponent::TakeSnapshot()
{
    snapshot.volume = volumeSlider->getValue();
    snapshot.pan = panSlider->getValue();
    snapshot.compressor = compressorList->getSelectedId();
    snapshot.strength = strengthKnob->getValue();
    snapshot.distortion = distortionList->getSelectedId();
    snapshot.intensity = intensityKnob->getValue();
    snapshot.tone = toneKnob->getValue();
    snapshot.wetDry = wetDryKnob->getValue();
    snapshot.reverb = reverbList->getSelectedId();
    snapshot.equaliser = equaliserList->getSelectedId();
}

void TrackFxComponent::visibilityChanged()
{
    // JUCE calls this on hiding too; the snapshot from the last showing is kept then.
    if (isVisible())
        TakeSnapshot();
}

void TrackFxComponent::SaveClicked()
{
    // The panel's edits are the idea's already: "Save" writes the idea now.
    if (controller != nullptr)
        (void)controller->SaveModel();
}

void TrackFxComponent::RestoreSnapshot()
{
    // Notifications are sent so that the old values reach the listeners as an edit would, not just
    // the display. A slider already at its saved value sends nothing.
    volumeSlider->setValue(snapshot.volume, juce::sendNotificationAsync);
    panSlider->setValue(snapshot.pan, juce::sendNotificationAsync);
    RestoreListId(*compressorList, snapshot.compressor);
    strengthKnob->setValue(snapshot.strength, juce::sendNotificationAsync);
    RestoreListId(*distortionList, snapshot.distortion);
    intensityKnob->setValue(snapshot.intensity, juce::sendNotificationAsync);
    toneKnob->setValue(snapshot.tone, juce::sendNotificationAsync);
    RestoreListId(*reverbList, snapshot.reverb);
    wetDryKnob->setValue(snapshot.wetDry, juce::sendNotificationAsync);
    RestoreListId(*equaliserList, snapshot.equaliser);
}

void TrackFxComponent::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    // Both conditions must hold for the wide layout: 600 x 300 uses it, while 600 x 330 and 500 x
    // 300 use the narrow one.
    if (H < 330 && W > 500)
    {
        // The knob column needs 5 + 90 + 5 + 90 = 190 pixels to show its lowest label; below that
        // the bottom labels are hidden.
        const bool tall = H >= 190;
        const int width = std::min(W, 650);
        // Beyond 650 pixels the content stops growing and is centred: a width of 800 starts it at
        // (800 - 650) / 2 = 75.
        juce::Rectangle<int> content(W > 650 ? (W - 650) / 2 : 0, 0, width, H);
        content.removeFromTop(5);
        auto labels = content.removeFromLeft(70);
        volumeLabel->setBounds(labels.removeFromTop(40));
        labels.removeFromTop(5);
        panLabel->setBounds(labels.removeFromTop(40));
        labels.removeFromTop(5);
        equaliserLabel->setBounds(labels.removeFromTop(40));

        // Columns of fixed width are cut from the right, 5 pixels apart, and the sliders and the
        // equaliser list get the rest. Labels, columns and gaps take 395 pixels, which leaves 255
        // at a width of 650 and 106 at 501.
        content.removeFromRight(5);
        auto column = content.removeFromRight(100);
        reverbList->setBounds(column.removeFromTop(40));
        content.removeFromRight(5);
        column = content.removeFromRight(50);
        PlaceKnobColumn(column, *reverbLabel, *wetDryKnob, *wetDryLabel, tall);
        content.removeFromRight(5);
        column = content.removeFromRight(100);
        distortionList->setBounds(column.removeFromTop(40));
        // The compressor list starts at 5 + 40 + 50 = 95 in a tall panel and moves up to 75 in a
        // lower one.
        column.removeFromTop(tall ? 50 : 30);
        compressorList->setBounds(column.removeFromTop(40));
        content.removeFromRight(5);
        column = content.removeFromRight(50);
        PlaceKnobColumn(column, *distortionLabel, *intensityKnob, *intensityLabel, tall);
        column.removeFromTop(5);
        PlaceKnobColumn(column, *compressorLabel, *strengthKnob, *strengthLabel, tall);
        content.removeFromRight(5);

        volumeSlider->setBounds(content.removeFromTop(40));
        content.removeFromTop(5);
        panSlider->setBounds(content.removeFromTop(40));
        content.removeFromTop(5);
        equaliserList->setBounds(content.removeFromTop(40));
    }
    else
    {
        // The three rows and their gaps end at 150, and two knob columns with a gap of 5 take 185
        // more, so the lowest label fits from 335 on.
        const bool tall = H >= 335;
        // Wider panels centre a 350-pixel block; others use the full width less 5 on the right,
        // clamped so that a tiny panel gives no negative width.
        juce::Rectangle<int> content = W > 350 ? juce::Rectangle<int>((W - 350) / 2, 0, 350, H)
                                               : juce::Rectangle<int>(0, 0, std::max(W - 5, 0), H);
        content.removeFromTop(5);
        auto row = content.removeFromTop(40);
        volumeLabel->setBounds(row.removeFromLeft(70));
        volumeSlider->setBounds(row);
        content.removeFromTop(5);
        row = content.removeFromTop(40);
        panLabel->setBounds(row.removeFromLeft(70));
        panSlider->setBounds(row);
        content.removeFromTop(5);
        row = content.removeFromTop(40);
        equaliserLabel->setBounds(row.removeFromLeft(70));
        equaliserList->setBounds(row.removeFromLeft(125));
        content.removeFromTop(15);

        auto column = content.removeFromLeft(70);
        PlaceKnobColumn(column, *compressorLabel, *strengthKnob, *strengthLabel, tall);
        column.removeFromTop(5);
        PlaceKnobColumn(column, *distortionLabel, *intensityKnob, *intensityLabel, tall);

        // With a 350-pixel block 280 pixels remain after the knobs: the lists get 280 * 2 / 5 =
        // 112, and the reverb list keeps 280 - 112 - 5 - 50 = 113.
        auto lists = content.removeFromLeft(content.getWidth() * 2 / 5);
        compressorList->setBounds(lists.removeFromTop(40));
        // The taller gap starts the distortion list at 150 + 40 + 55 = 245, level with the top
        // label of its knob.
        lists.removeFromTop(tall ? 55 : 35);
        distortionList->setBounds(lists.removeFromTop(40));
        content.removeFromLeft(5);
        column = content.removeFromLeft(50);
        PlaceKnobColumn(column, *reverbLabel, *wetDryKnob, *wetDryLabel, tall);
        reverbList->setBounds(content.removeFromTop(40));
    }

    // The buttons come after the lists, since the loop below compares them with the lists' final
    // bounds.
    PlaceButtons(93);
    for (juce::ComboBox* list : {distortionList.get(), compressorList.get()})
    {
        const auto bounds = list->getBounds();
        if (!cancelButton->getBounds().intersects(bounds))
            continue;
        if (bounds.getWidth() > 0 && bounds.getHeight() > 0)
        {
            const int right = bounds.getRight();
            // The space right of the list is split between the two buttons. In the narrow layout
            // at a width of 400 the list ends at 207, so half is 96: "Cancel" covers 212 to 303
            // and "Save" 308 to 399.
            const int half = (W - right) / 2;
            cancelButton->setBounds(right + 5, H - 49, std::max(half - 5, 0), 44);
            saveButton->setBounds(right + 5 + half, H - 49, std::max(half - 5, 0), 44);
        }
        // Both lists share a column and so the same right edge; moving the buttons once clears
        // both.
        break;
    }
}
