#pragma once

#include "gui/idea/ViewportChild.h"
#include "gui/look/ParameterSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace nr
{
class INRController;
}

/** The side panel that shapes the open idea's master output: volume, equaliser curve, reverb with its
    wet/dry amount, limiter with its strength. Every control acts at once through the controller; "Cancel"
    puts back what the panel showed when it opened. Message thread only. */
class MasterFxComponent : public juce::ComboBox::Listener, public nr::ViewportChild
{
public:
    MasterFxComponent();
    ~MasterFxComponent() override;

    void SetController(nr::INRController* controller) { this->controller = controller; }
    /** Binds the sliders and fills the preset lists from the open idea; writes nothing. */
    void Refresh();
    /** Disables and unbinds every control (the idea closes). */
    void Clear();

    void comboBoxChanged(juce::ComboBox* list) override;
    void visibilityChanged() override;
    void RestoreSnapshot() override;
    void paint(juce::Graphics& g) override { PaintPanel(g, *this); }
    void resized() override;

    nr::ParameterSlider& GetVolumeSlider() { return *volumeSlider; }
    nr::ParameterSlider& GetWetDryKnob() { return *wetDryKnob; }
    nr::ParameterSlider& GetStrengthKnob() { return *strengthKnob; }
    juce::ComboBox& GetEqualiserList() { return *equaliserList; }
    juce::ComboBox& GetReverbList() { return *reverbList; }
    juce::ComboBox& GetLimiterList() { return *limiterList; }
    juce::Label& GetVolumeLabel() { return *volumeLabel; }
    juce::Label& GetEqualiserLabel() { return *equaliserLabel; }
    juce::Label& GetReverbLabel() { return *reverbLabel; }
    juce::Label& GetLimiterLabel() { return *limiterLabel; }

protected:
    void SaveClicked() override;

private:
    void CreateLabels();
    void CreateComboBoxes();
    void CreateSliders();
    void FillList(juce::ComboBox& list, int kind);
    void Bind(nr::ParameterSlider& slider, const nr::ParameterID& id);

    nr::INRController* controller = nullptr;
    std::unique_ptr<nr::ParameterSlider> volumeSlider;
    std::unique_ptr<nr::ParameterSlider> wetDryKnob;
    std::unique_ptr<nr::ParameterSlider> strengthKnob;
    std::unique_ptr<juce::ComboBox> equaliserList;
    std::unique_ptr<juce::ComboBox> reverbList;
    std::unique_ptr<juce::ComboBox> limiterList;
    std::unique_ptr<juce::Label> volumeLabel;
    std::unique_ptr<juce::Label> equaliserLabel;
    std::unique_ptr<juce::Label> reverbLabel;
    std::unique_ptr<juce::Label> wetDryLabel;
    std::unique_ptr<juce::Label> limiterLabel;
    std::unique_ptr<juce::Label> strengthLabel;

    struct Snapshot
    {
        double volume = 0.0;
        int equaliser = 0;
        int reverb = 0;
        double wetDry = 0.0;
        int limiter = 0;
        double strength = 0.0;
    } snapshot;
};
