#pragma once

#include "gui/idea/ViewportChild.h"
#include "gui/look/ParameterSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace nr
{
class INRController;
}

/** The side panel that shapes one track of the open idea: volume and pan, compressor, distortion, reverb
    and equaliser. The idea screen tells it which track to show whenever the selection changes; every control
    acts on that track at once through the controller. Message thread only. */
class TrackFxComponent : public juce::ComboBox::Listener, public nr::ViewportChild
{
public:
    TrackFxComponent();
    ~TrackFxComponent() override;

    void SetController(nr::INRController* controller) { this->controller = controller; }
    /** Shows a track (binds and fills every control, writing nothing) or, for -1, unbinds and disables
        everything. While the panel is shown the snapshot is taken again for the new track, so that "Cancel"
        never writes one track's values into another. */
    void Refresh(int track);
    int GetTrack() const { return track; }

    void comboBoxChanged(juce::ComboBox* list) override;
    void visibilityChanged() override;
    void RestoreSnapshot() override;
    void paint(juce::Graphics& g) override { PaintPanel(g, *this); }
    void resized() override;

    nr::ParameterSlider& GetVolumeSlider() { return *volumeSlider; }
    nr::ParameterSlider& GetPanSlider() { return *panSlider; }
    nr::ParameterSlider& GetStrengthKnob() { return *strengthKnob; }
    nr::ParameterSlider& GetIntensityKnob() { return *intensityKnob; }
    nr::ParameterSlider& GetToneKnob() { return *toneKnob; }
    nr::ParameterSlider& GetWetDryKnob() { return *wetDryKnob; }
    juce::ComboBox& GetCompressorList() { return *compressorList; }
    juce::ComboBox& GetDistortionList() { return *distortionList; }
    juce::ComboBox& GetReverbList() { return *reverbList; }
    juce::ComboBox& GetEqualiserList() { return *equaliserList; }
    juce::Label& GetStrengthLabel() { return *strengthLabel; }
    juce::Label& GetIntensityLabel() { return *intensityLabel; }
    juce::Label& GetWetDryLabel() { return *wetDryLabel; }
    juce::Label& GetToneLabel() { return *toneLabel; }

protected:
    void SaveClicked() override;

private:
    void CreateLabels();
    void CreateComboBoxes();
    void CreateSliders();
    void FillList(juce::ComboBox& list, int kind);
    void Bind(nr::ParameterSlider& slider, const nr::ParameterID& id);
    void TakeSnapshot();

    nr::INRController* controller = nullptr;
    int track = -1;
    std::unique_ptr<nr::ParameterSlider> volumeSlider;
    std::unique_ptr<nr::ParameterSlider> panSlider;
    std::unique_ptr<nr::ParameterSlider> strengthKnob;
    std::unique_ptr<nr::ParameterSlider> intensityKnob;
    std::unique_ptr<nr::ParameterSlider> toneKnob;
    std::unique_ptr<nr::ParameterSlider> wetDryKnob;
    std::unique_ptr<juce::ComboBox> compressorList;
    std::unique_ptr<juce::ComboBox> distortionList;
    std::unique_ptr<juce::ComboBox> reverbList;
    std::unique_ptr<juce::ComboBox> equaliserList;
    std::unique_ptr<juce::Label> volumeLabel;
    std::unique_ptr<juce::Label> panLabel;
    std::unique_ptr<juce::Label> compressorLabel;
    std::unique_ptr<juce::Label> strengthLabel;
    std::unique_ptr<juce::Label> distortionLabel;
    std::unique_ptr<juce::Label> intensityLabel;
    std::unique_ptr<juce::Label> toneLabel;
    std::unique_ptr<juce::Label> reverbLabel;
    std::unique_ptr<juce::Label> wetDryLabel;
    std::unique_ptr<juce::Label> equaliserLabel;

    struct Snapshot
    {
        double volume = 0.0;
        double pan = 0.0;
        int compressor = 0;
        double strength = 0.0;
        int distortion = 0;
        double intensity = 0.0;
        double tone = 0.0;
        double wetDry = 0.0;
        int reverb = 0;
        int equaliser = 0;
    } snapshot;
};
