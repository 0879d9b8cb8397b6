#pragma once

#include "gui/idea/ParameterCheckbox.h"
#include "gui/idea/ParameterComboBox.h"
#include "gui/idea/ViewportChild.h"
#include "gui/look/ParameterSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace nr
{
class INRController;
}

/** The side panel of the open idea's metronome and grid: on/off, click or drums, tempo, beats per measure,
    note value, volume, count-in measures and snapping to the beat. The settings are the metronome source's
    parameters, bound through the controller; a few also go to the time manager or the metronome source
    through controller calls. Tempo, beats and note value can be edited only while every track is empty, and
    "Drums" is offered only in 4/4. Message thread only. */
class MetronomeComponent : public juce::ComboBox::Listener,
                           public juce::Slider::Listener,
                           public nr::IProcessorParameter::UIListener,
                           public nr::ViewportChild
{
public:
    static constexpr int kClickId = 1;
    static constexpr int kDrumsId = 2;

    MetronomeComponent();
    /** Leaves the parameters it registered with: in the plug-in they outlive the editor. */
    ~MetronomeComponent() override;

    void SetController(nr::INRController* controller) { this->controller = controller; }
    /** Binds the controls and pushes the idea's style, tempo, count-in and snap mode to the engine. */
    void Refresh();
    /** Unbinds the controls and leaves the parameters (the idea closes). */
    void Clear();

    void ParameterChanged(const nr::ParameterID& id, double value) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* list) override;
    void buttonClicked(juce::Button* button) override;
    void visibilityChanged() override;
    void RestoreSnapshot() override;
    void paint(juce::Graphics& g) override { PaintPanel(g, *this); }
    void resized() override;

    nr::ParameterToggleButton& GetEnableToggle() { return *enableToggle; }
    nr::ParameterCheckbox& GetSnapBox() { return *snapBox; }
    nr::ParameterComboBox& GetStyleList() { return *styleList; }
    nr::ParameterComboBox& GetNoteList() { return *noteList; }
    nr::ParameterSlider& GetVolumeSlider() { return *volumeSlider; }
    nr::ParameterSlider& GetTempoStepper() { return *tempoStepper; }
    nr::ParameterSlider& GetBeatsStepper() { return *beatsStepper; }
    nr::ParameterSlider& GetCountInStepper() { return *countInStepper; }
    /** The label with this text, or null. */
    juce::Label* GetLabel(const juce::String& text) const;

protected:
    void SaveClicked() override;

private:
    void CreateLabels();
    void CreateComboBoxes();
    void CreateSliders();
    void CreateToggles();
    /** Each label but "Enable metronome" in the largest font, up to 15 pixels, that shows its whole text. */
    void FitLabels();
    nr::IProcessorParameter* Parameter(int index);
    /** Registers the panel with a parameter (kept once) so that Clear and the destructor can leave it. */
    void Listen(nr::IProcessorParameter* parameter);
    void StopListening();
    /** "Drums" only while the bound note value is a quarter and the bound beats are 4. */
    void CheckDrumsFromParameters();
    /** Enables "Drums" in 4/4; otherwise selects "Click" and disables "Drums". throughList: the selection
        notifies, so the list writes its style parameter and tells the controller; else only the controller
        is told. */
    void OfferDrums(bool fourFour, bool throughList);

    nr::INRController* controller = nullptr;
    std::unique_ptr<nr::ParameterToggleButton> enableToggle;
    std::unique_ptr<nr::ParameterCheckbox> snapBox; // drives the snap mode; no parameter holds it
    std::unique_ptr<nr::ParameterComboBox> styleList;
    std::unique_ptr<nr::ParameterComboBox> noteList;
    std::unique_ptr<nr::ParameterSlider> volumeSlider;
    std::unique_ptr<nr::ParameterSlider> tempoStepper;
    std::unique_ptr<nr::ParameterSlider> beatsStepper;
    std::unique_ptr<nr::ParameterSlider> countInStepper;
    std::unique_ptr<juce::Label> enableLabel;
    std::unique_ptr<juce::Label> styleLabel;
    std::unique_ptr<juce::Label> tempoLabel;
    std::unique_ptr<juce::Label> beatsLabel;
    std::unique_ptr<juce::Label> noteLabel;
    std::unique_ptr<juce::Label> volumeLabel;
    std::unique_ptr<juce::Label> snapLabel;
    std::unique_ptr<juce::Label> countInLabel;
    std::vector<nr::IProcessorParameter*> heard;

    struct Snapshot
    {
        bool enabled = false;
        int style = 0;
        int note = 0;
        int beats = 0;
        double volume = 0.0;
        double tempo = 0.0;
        int countIn = 0;
    } snapshot;
};
