#pragma once

#include "gui/look/LozengeButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace nr
{

class NRViewportComponent;

/** The base of the idea screen's side panels: "Cancel" and "Save", the snapshot that "Cancel" puts back,
    closing with a fade and telling the owner. Panels edit live; "Save" keeps the edits, has the panel write the
    idea (SaveClicked) and closes.
    Each panel takes its snapshot in visibilityChanged (when it becomes visible) and lays the two buttons
    out in its own resized. Message thread only. */
class ViewportChild : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The panel was hidden (by a button or by its owner). */
        virtual void ViewportChildClosed(ViewportChild* child) = 0;
    };

    static constexpr int kFadeMs = 250;

    ViewportChild();
    ~ViewportChild() override;

    /** The frame that shows the panel; hidden with it. Not owned. */
    virtual void SetViewport(NRViewportComponent* frame) { viewport = frame; }
    /** A component hidden together with the panel. Not owned. */
    virtual void AddCompanion(juce::Component* companion);
    /** Puts back, with notification, the values noted when the panel became visible. */
    virtual void RestoreSnapshot() = 0;
    /** Creates "Cancel" and "Save" (replacing any held); the constructor runs it. */
    virtual void CreateButtons();

    /** Hides the panel, its frame and its companions and tells the listeners, the last added first. */
    void Hide();

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    void buttonClicked(juce::Button* button) override;

    /** The background of the idea screen's panels (these and the bounce panel): translucent dark teal with a
        1-pixel cyan outline along the panel's bounds. */
    static void PaintPanel(juce::Graphics& g, const juce::Component& panel);
    /** A knob: rotary by horizontal and vertical drags, no text box. */
    static void MakeKnob(juce::Slider& knob);
    /** A knob's 50 x 50 place, centred across a strip (narrower when the strip is). */
    static juce::Rectangle<int> KnobArea(juce::Rectangle<int> strip);

    LozengeButton& GetCancelButton() const { return *cancelButton; }
    LozengeButton& GetSaveButton() const { return *saveButton; }
    NRViewportComponent* GetViewport() const { return viewport; }

protected:
    /** "Save" and "Cancel" both fade the panel out and hide it; "Cancel" restores the snapshot first, "Save"
        calls SaveClicked first. */
    void HandleCloseButton(juce::Button* button);
    /** "Save" was clicked: a panel that edits the open idea has its controller write it. */
    virtual void SaveClicked() {}
    /** Both buttons 88 x 44 along the bottom edge: save at (W - 93, H - 49), cancel cancelGap further left. */
    void PlaceButtons(int cancelGap);
    /** A label of the given component name and text, added as a visible child. */
    std::unique_ptr<juce::Label> MakeLabel(const char* name, const char* text, juce::Justification justification);
    /** Gives the label the look's label font at the largest height, from 15 down to 11 pixels in half pixels,
        at which its whole text fits its bounds (as many lines as whole font heights fill, squeezed no more
        than its minimum horizontal scale allows); 11 pixels when none does. */
    static void FitLabelFont(juce::Label& label);
    /** Refills a preset list: clears it without notification; when the names could not be had (ok false)
        disables it; otherwise adds the names with ids 1, 2, 3 ... (an empty name keeps its id unused),
        selects the last one equal to current without notification and enables it. Never notifies. */
    static void FillPresetList(juce::ComboBox& list, bool ok, const std::vector<std::string>& names,
                               const std::string& current);
    /** Restores a list's noted id with notification; a list that showed no selection (id 0) is left alone,
        so that "Cancel" never sends an empty preset name. */
    static void RestoreListId(juce::ComboBox& list, int id);

    std::unique_ptr<LozengeButton> cancelButton;
    std::unique_ptr<LozengeButton> saveButton;

private:
    std::vector<juce::Component*> companions;
    NRViewportComponent* viewport = nullptr;
    juce::ListenerList<Listener> listeners;
};

} // namespace nr
