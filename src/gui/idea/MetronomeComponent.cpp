/*
 * Edits the metronome settings of the open idea and keeps the Drums style available only in 4/4.
 * Refresh binds most controls to the controller's metronome parameters, and also registers the
 * panel itself on beats, note value and count-in, whose changes arrive in ParameterChanged. The
 * metre is checked by two routes, from the bound parameters and from the engine's time manager,
 * and both end in OfferDrums. Showing the panel stores the snapshot that RestoreSnapshot puts
 * back, so Refresh belongs before it. Clear has to run while the parameters still exist, since the
 * panel keeps raw pointers to them.
 */
#include "gui/idea/MetronomeComponent.h"

#include "foundation/time/TimeSignature.h"
#include "gui/look/LookResources.h"
#include "interfaces/IEngine.h"
#include "interfaces/INRController.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

// Gives null when the resource yields no valid image; the button then simply has no picture for
// that state.
std::unique_ptr<juce::Drawable> ImageOf(const char* resource)
{
    const juce::Image image = nr::LoadResourceImage(resource);
    if (!image.isValid())
        return nullptr;
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage(image);
    return drawable;
}

// Halves round away from zero, so 2.5 gives 3. NaN and infinities give 0, because lround has no
// defined result for them.
int RoundToInt(double value)
{
    return std::isfinite(value) ? static_cast<int>(std::lround(value)) : 0;
}

/** A stepper: the slider's editable value box at the left, increment and decrement buttons that can be
    dragged vertically, no scroll wheel. */
void MakeStepper(nr::ParameterSlider& stepper, double min, double max)
{
    stepper.setSliderStyle(juce::Slider::IncDecButtons);
    stepper.setIncDecButtonsMode(juce::Slider::incDecButtonsDraggable_Vertical);
    stepper.setScrollWheelEnabled(false);
    // The step of 1.0 keeps the steppers on whole numbers.
    stepper.setRange(min, max, 1.0);
}

} // namespace

MetronomeComponent::MetronomeComponent()
{
    setName("MetronomeComponent");
    CreateLabels();
    CreateComboBoxes();
    CreateSliders();
    CreateToggles();
}

MetronomeComponent::~MetronomeComponent()
{
    // The parameters can outlive the panel, so they must forget it before it goes.
    StopListening();
    styleList->removeListener(this);
    noteList->removeListener(this);
    for (auto* stepper : {tempoStepper.get(), beatsStepper.get(), countInStepper.get()})
        stepper->removeListener(this);
    enableToggle->removeListener(this);
    snapBox->removeListener(this);
}

void MetronomeComponent::CreateLabels()
{
    const auto left = juce::Justification::centredLeft;
    enableLabel = MakeLabel("MetronomeLabel", "Enable metronome", left);
    styleLabel = MakeLabel("MetronomeLabel", "Style", left);
    tempoLabel = MakeLabel("MetronomeLabel", "Tempo (BPM)", left);
    beatsLabel = MakeLabel("MetronomeLabel", "Beats per measure", left);
    noteLabel = MakeLabel("MetronomeLabel", "Note value", left);
    volumeLabel = MakeLabel("MetronomeLabel", "Volume", left);
    snapLabel = MakeLabel("MetronomeLabel", "Snap To Beat", left);
    countInLabel = MakeLabel("MetronomeLabel", "Count-In Measures", left);
    // A minimum scale of 1 stops JUCE from squeezing the text sideways; FitLabels adapts the font
    // instead.
    for (auto* label :
         {styleLabel.get(), tempoLabel.get(), beatsLabel.get(), noteLabel.get(), volumeLabel.get(), snapLabel.get()})
        label->setMinimumHorizontalScale(1.0f);
}

// Compares the whole text, case included, and gives null when no label matches. The panel keeps
// ownership.
juce::Label* MetronomeComponent::GetLabel(const juce::String& text) const
{
    for (auto* label : {enableLabel.get(), styleLabel.get(), tempoLabel.get(), beatsLabel.get(), noteLabel.get(),
                        volumeLabel.get(), snapLabel.get(), countInLabel.get()})
        if (label->getText() == text)
            return label;
    return nullptr;
}

void MetronomeComponent::CreateComboBoxes()
{
    styleList = std::make_unique<nr::ParameterComboBox>("MetronomeCombo");
    styleList->addItem("Click", kClickId);
    styleList->addItem("Drums", kDrumsId);
    noteList = std::make_unique<nr::ParameterComboBox>("MetronomeCombo");
    // The ids are more than positions: CheckDrumsFromParameters compares the note parameter with
    // 2.0, the id of 1/4. Id 0 can't be used, as JUCE reserves it for no selection.
    noteList->addItem("1/2", 1);
    noteList->addItem("1/4", 2);
    noteList->addItem("1/8", 3);
    noteList->addItem("1/16", 4);
    for (auto* list : {styleList.get(), noteList.get()})
    {
        list->setJustificationType(juce::Justification::centred);
        list->addListener(this);
        addAndMakeVisible(*list);
    }
}

void MetronomeComponent::CreateSliders()
{
    volumeSlider = std::make_unique<nr::ParameterSlider>();
    volumeSlider->setSliderStyle(juce::Slider::LinearHorizontal);
    volumeSlider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    addAndMakeVisible(*volumeSlider);

    tempoStepper = std::make_unique<nr::ParameterSlider>();
    beatsStepper = std::make_unique<nr::ParameterSlider>();
    countInStepper = std::make_unique<nr::ParameterSlider>();
    MakeStepper(*tempoStepper, 20.0, 300.0);
    MakeStepper(*beatsStepper, 1.0, 16.0);
    MakeStepper(*countInStepper, 0.0, 4.0);
    for (auto* stepper : {tempoStepper.get(), beatsStepper.get(), countInStepper.get()})
    {
        stepper->addListener(this);
        addAndMakeVisible(*stepper);
    }
}

void MetronomeComponent::CreateToggles()
{
    enableToggle = std::make_unique<nr::ParameterToggleButton>("MetronomeButton");
    const auto down = ImageOf("on_off_down_png");
    // The button copies the drawables, so the temporaries may die after this statement and one
    // pressed image can serve both the off and the on state.
    enableToggle->setImages(ImageOf("on_off_normal_png").get(), ImageOf("on_off_hover_png").get(), down.get(), nullptr,
                            ImageOf("on_off_on_png").get(), ImageOf("on_off_hover_on_png").get(), down.get());
    enableToggle->setClickingTogglesState(true);
    enableToggle->setColour(juce::DrawableButton::backgroundOnColourId, juce::Colour(0x00000000u));
    enableToggle->setColour(juce::DrawableButton::textColourOnId, juce::Colour(0xff808080u));
    enableToggle->addListener(this);
    addAndMakeVisible(*enableToggle);

    // No parameter is bound to this box. Refresh sets it from the controller's snap mode and
    // buttonClicked writes the mode back.
    snapBox = std::make_unique<nr::ParameterCheckbox>("MetronomeButton");
    snapBox->setWantsKeyboardFocus(false);
    snapBox->setButtonText({}); // the label beside it says what it does
    snapBox->addListener(this);
    addAndMakeVisible(*snapBox);
}

// Uses the controller unchecked, so callers test it first. A failed lookup gives null whatever was
// written to the out parameter.
nr::IProcessorParameter* MetronomeComponent::Parameter(int index)
{
    nr::IProcessorParameter* parameter = nullptr;
    if (controller->GetMetronomeParameter(nr::ParameterID{0, index, 0}, parameter) != nr::kResult_Success)
        return nullptr;
    return parameter;
}

void MetronomeComponent::Listen(nr::IProcessorParameter* parameter)
{
    if (parameter == nullptr)
        return;
    (void)parameter->AddUIListener(this);
    // Each parameter is remembered once, so StopListening visits it once even if it was passed in
    // twice.
    if (std::find(heard.begin(), heard.end(), parameter) == heard.end())
        heard.push_back(parameter);
}

void MetronomeComponent::StopListening()
{
    for (auto* parameter : heard)
        (void)parameter->RemoveUIListener(this);
    heard.clear();
}

// Besides binding the controls, hands the resulting style, tempo, count-in and snap mode to the
// controller. Each value is read from its control after the binding, so these pairs must keep
// their order.
void MetronomeComponent::Refresh()
{
    if (controller == nullptr)
        return;
    // Parameters of an idea opened before belong to that idea: stop hearing them first.
    StopListening();
    if (auto* parameter = Parameter(7))
        enableToggle->SetParameter(parameter);
    if (auto* parameter = Parameter(8))
        styleList->SetParameter(parameter);
    controller->SetMetronomeStyle(styleList->getSelectedId());
    if (auto* parameter = Parameter(nr::kMetronomeTempoParameter.index))
        tempoStepper->SetParameter(parameter);
    (void)controller->SetTempo(tempoStepper->getValue(), false);
    auto* beats = Parameter(10);
    beatsStepper->SetParameter(beats);
    Listen(beats);
    auto* note = Parameter(11);
    noteList->SetParameter(note);
    Listen(note);
    volumeSlider->SetParameter(Parameter(12));
    auto* countIn = Parameter(13);
    countInStepper->SetParameter(countIn);
    Listen(countIn);
    (void)controller->SetCountInMeasures(static_cast<std::int16_t>(RoundToInt(countInStepper->getValue())));
    const int snap = controller->GetSnapMode();
    controller->SetSnapMode(snap, false);
    // Set without notification, or buttonClicked would send the mode again, with true as its
    // second argument. Modes other than 0 all show as ticked.
    snapBox->setToggleState(snap != 0, juce::dontSendNotification);
}

void MetronomeComponent::Clear()
{
    enableToggle->SetParameter(nullptr);
    styleList->SetParameter(nullptr);
    tempoStepper->SetParameter(nullptr);
    beatsStepper->SetParameter(nullptr);
    volumeSlider->SetParameter(nullptr);
    noteList->SetParameter(nullptr);
    countInStepper->SetParameter(nullptr);
    StopListening();
}

// Judges the metre by the bound parameters and does nothing while either is missing, as after
// Clear.
void MetronomeComponent::CheckDrumsFromParameters()
{
    nr::IProcessorParameter* note = noteList->GetParameter();
    nr::IProcessorParameter* beats = beatsStepper->GetParameter();
    if (note == nullptr || beats == nullptr)
        return;
    OfferDrums(note->GetValue() == 2.0 && beats->GetValue() == 4.0, true); // 2.0: a quarter note
}

// In 4/4 Drums becomes selectable again but isn't reselected. In other metres the style falls back
// to Click before Drums is disabled. Through the list, the controller hears of it later by way of
// comboBoxChanged; otherwise the list changes silently and the controller is told here, at once.
void MetronomeComponent::OfferDrums(bool fourFour, bool throughList)
{
    if (fourFour)
    {
        styleList->setItemEnabled(kDrumsId, true);
        return;
    }
    if (throughList)
        styleList->setSelectedId(kClickId, juce::sendNotificationAsync);
    else
    {
        styleList->setSelectedId(kClickId, juce::dontSendNotification);
        if (controller != nullptr)
            controller->SetMetronomeStyle(kClickId);
    }
    styleList->setItemEnabled(kDrumsId, false);
}

// Runs the metre check whichever parameter changed, then passes the value on only if the id is the
// count-in's.
void MetronomeComponent::ParameterChanged(const nr::ParameterID& id, double value)
{
    CheckDrumsFromParameters();
    nr::IProcessorParameter* countIn = countInStepper->GetParameter();
    if (countIn != nullptr && controller != nullptr && id == countIn->GetID())
        (void)controller->SetCountInMeasures(static_cast<std::int16_t>(RoundToInt(value)));
}

void MetronomeComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider != tempoStepper.get() && slider != beatsStepper.get() && slider != countInStepper.get())
        return;
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    nr::ITimeManager* timeManager = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (timeManager == nullptr)
        return;
    // Asks the time manager for the metre instead of reading the steppers. Here 4 is the lower
    // figure of the signature, unlike the list id 2 that stands for the same quarter note. In 3/4
    // this drops Drums immediately.
    const nr::TimeSignature signature = timeManager->GetCurrentTimeSignature();
    OfferDrums(signature.GetBeatsPerMeasure() == 4 && signature.GetBeatNote() == 4, false);
}

void MetronomeComponent::comboBoxChanged(juce::ComboBox* list)
{
    // The note list calls here too but needs nothing: its value travels through its parameter,
    // which reports to ParameterChanged.
    if (list == styleList.get() && controller != nullptr)
        controller->SetMetronomeStyle(styleList->getSelectedId());
}

void MetronomeComponent::buttonClicked(juce::Button* button)
{
    if (button == enableToggle.get())
    {
        if (controller != nullptr)
            controller->MarkModified();
    }
    else if (button == snapBox.get())
    {
        if (controller != nullptr)
            controller->SetSnapMode(snapBox->getToggleState() ? 1 : 0, true);
    }
    else
        HandleCloseButton(button);
}

void MetronomeComponent::visibilityChanged()
{
    // Called by hand for its metre check, with an index other than the count-in's 13. It stands
    // before the visibility test, so it runs on hiding as well.
    ParameterChanged(nr::ParameterID{0, 0, -1}, 0.0);
    if (!isVisible())
        return;
    // Tempo, beats and note value can be edited only while all tracks are empty; having no
    // controller counts as empty.
    const bool empty = controller == nullptr || controller->AreAllTracksEmpty();
    tempoStepper->setEnabled(empty);
    beatsStepper->setEnabled(empty);
    noteList->setEnabled(empty);
    snapshot.enabled = enableToggle->getToggleState();
    snapshot.volume = volumeSlider->getValue();
    snapshot.style = styleList->getSelectedId();
    snapshot.note = noteList->getSelectedId();
    snapshot.beats = RoundToInt(beatsStepper->getValue());
    snapshot.tempo = tempoStepper->getValue();
    snapshot.countIn = RoundToInt(countInStepper->getValue());
}

void MetronomeComponent::SaveClicked()
{
    // The panel's edits are the idea's already: "Save" writes the idea now.
    if (controller != nullptr)
        (void)controller->SaveModel();
}

void MetronomeComponent::RestoreSnapshot()
{
    // The synchronous notification runs buttonClicked as a click would, so undoing the toggle also
    // marks the idea as modified. An unchanged toggle is left alone.
    if (enableToggle->getToggleState() != snapshot.enabled)
        enableToggle->setToggleState(snapshot.enabled, juce::sendNotificationSync);
    volumeSlider->setValue(snapshot.volume, juce::sendNotificationAsync);
    RestoreListId(*styleList, snapshot.style);
    RestoreListId(*noteList, snapshot.note);
    beatsStepper->setValue(snapshot.beats, juce::sendNotificationAsync);
    tempoStepper->setValue(snapshot.tempo, juce::sendNotificationAsync);
    countInStepper->setValue(snapshot.countIn, juce::sendNotificationAsync);
}

void MetronomeComponent::resized()
{
    const int W = getWidth();
    const int H = getHeight();

    // The bottom strip: 50 pixels above a 5-pixel margin.
    PlaceButtons(98);
    const int stripY = H - 55;
    enableToggle->setBounds(0, stripY, std::min(50, W), 50);
    // Reads the Cancel button's position, so PlaceButtons must have run. With Cancel at x = 200
    // the label is 145 wide and ends 5 pixels before it.
    enableLabel->setBounds(50, stripY, std::max(0, cancelButton->getX() - 5 - 50), 50);

    const int areaHeight = std::max(0, H - 55);
    auto cell = [](juce::Rectangle<int> area, juce::Label& label, juce::Component& control, int labelWidth)
    {
        label.setBounds(area.removeFromLeft(labelWidth));
        control.setBounds(area);
    };

    // Too low for the stacked rows: two lines of four columns, with the volume spanning two. With
    // W = 800, x0 is 100 and q is 150, so the last column starts at 550 and is 145 wide: 65 for
    // the label, 80 for the control. Rows that don't fit shrink, down to zero height.
    if (areaHeight < 251)
    {
        const int width = std::min(W, 600);
        const int x0 = W > 600 ? (W - 600) / 2 : 0;
        const int q = width / 4;
        auto column = [&](int first, int count, int y)
        {
            const int h = std::max(0, std::min(40, areaHeight - y));
            return juce::Rectangle<int>(x0 + first * q, y, std::max(0, count * q - 5), h);
        };
        cell(column(0, 2, 5), *volumeLabel, *volumeSlider, 65);
        cell(column(2, 1, 5), *snapLabel, *snapBox, 65);
        cell(column(3, 1, 5), *beatsLabel, *beatsStepper, 65);
        cell(column(0, 1, 50), *styleLabel, *styleList, 65);
        cell(column(1, 1, 50), *countInLabel, *countInStepper, 65);
        cell(column(2, 1, 50), *tempoLabel, *tempoStepper, 65);
        cell(column(3, 1, 50), *noteLabel, *noteList, 65);
        FitLabels();
        return;
    }

    const int width = W > 350 ? 350 : W;
    const int x0 = W > 350 ? (W - 350) / 2 : 0;
    cell(juce::Rectangle<int>(x0, 5, std::max(0, width - 5), 40), *volumeLabel, *volumeSlider, 75);
    const int half = width / 2;
    // Takes the odd pixel, so the two halves always add up to the full width.
    const int leftWidth = width - half;
    const int rightWidth = std::max(0, half - 5);
    int leftY = 45;
    int rightY = 45;
    bool inRight = false;
    auto row = [&](juce::Label& label, juce::Component& control, bool mayMove)
    {
        // A row needs 10 + 40 pixels, so with 49 or fewer left it moves to the right column, and
        // later rows follow. Style, snap and beats bring leftY from 45 to 195, and the note value
        // to 245. With an area of 290, 45 remain, so count-in and tempo go right, starting level
        // with the style; with 300, count-in still fits and only tempo moves.
        if (mayMove && !inRight && areaHeight - leftY <= 49)
            inRight = true;
        int& y = inRight ? rightY : leftY;
        y += 10;
        const int x = inRight ? x0 + leftWidth : x0;
        const int w = inRight ? rightWidth : leftWidth;
        cell(juce::Rectangle<int>(x, y, w, 40), label, control, 75);
        y += 40;
    };
    row(*styleLabel, *styleList, false);
    row(*snapLabel, *snapBox, false);
    // Narrows the box to at most 40 pixels, so the rest of the cell doesn't react to clicks.
    snapBox->setSize(std::min(40, snapBox->getWidth()), 40);
    row(*beatsLabel, *beatsStepper, false);
    row(*noteLabel, *noteList, true);
    row(*countInLabel, *countInStepper, true);
    row(*tempoLabel, *tempoStepper, true);
    FitLabels();
}

// Both layouts call this last, once the labels have their new bounds. The enable label in the
// bottom strip isn't included.
void MetronomeComponent::FitLabels()
{
    for (auto* label : {styleLabel.get(), tempoLabel.get(), beatsLabel.get(), noteLabel.get(), volumeLabel.get(),
                        snapLabel.get(), countInLabel.get()})
        FitLabelFont(*label);
}
