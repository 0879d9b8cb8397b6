#pragma once

#include "gui/library/IdeaPropertiesComponent.h"
#include "gui/pages/OverlayComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

class MainContentComponent;

/** The guided tutorial: 24 steps over the real screens. It listens to the controls the main view hands
    it and, for each step, tells the overlay which control to uncover and what the callout says; the user
    moves on by operating the uncovered control itself (its own action happens as well).

    Every control is borrowed through a safe pointer: a control deleted while the tutorial runs (a track
    view rebuilt, the account creation form closed) counts as not attached from then on, and a step that
    needs it shows the veil alone, with "Exit Tutorial" still there. Message thread only. */
class WalkthroughManager : public juce::Button::Listener,
                           public OverlayComponent::Listener,
                           public IdeaPropertiesComponent::Listener,
                           public juce::TextEditor::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The tutorial ended (its last step or "Exit Tutorial"). The manager may be deleted inside this call. */
        virtual void WalkthroughFinished() = 0;
    };

    static constexpr int kFirstStep = 1;
    static constexpr int kLastStep = 24;
    static constexpr int kFinished = 25;
    static constexpr const char* kCreateAccountChoice = "I need to create an account.";
    static constexpr const char* kLogInChoice = "I want to log in to my existing account.";

    /** The callout text of a step 1 to 24 (empty for any other). */
    static juce::String StepText(int step);
    /** The veil's opacity at a step. */
    static float StepDimLevel(int step);

    WalkthroughManager() = default;
    ~WalkthroughManager() override;
    WalkthroughManager(const WalkthroughManager&) = delete;
    WalkthroughManager& operator=(const WalkthroughManager&) = delete;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    // Attaching (the main view, before Start). Null controls are allowed: their steps show the veil alone.
    void SetOverlay(OverlayComponent* overlay);
    void SetMainComponent(MainContentComponent* mainView);
    void SetTransportButtons(juce::Button* play, juce::Button* record, juce::Button* returnToZero,
                             juce::Button* properties);
    void SetHeaderButtons(juce::Button* ideaSpace, juce::Button* account);
    /** Replaces both track buttons (a rebuilt track view brings new ones; null: the view has no such track). */
    void SetTrackButtons(juce::Button* first, juce::Button* second);
    void SetPropertiesControls(IdeaPropertiesComponent* panel, juce::Button* iconButton, juce::TextEditor* notes,
                               juce::Button* save, juce::Button* cancel);
    void SetAccountControls(juce::Component* accountScreen, juce::TextEditor* password, juce::Button* signIn,
                            juce::Component* forgotPassword);
    /** The account creation form with its "Language" list and its "Submit" and "Close" buttons. */
    void SetAccountCreationControls(juce::Component* form, juce::Component* language, juce::Button* submit,
                                    juce::Button* close);

    /** Step 1, shown with animation. */
    void Start();
    /** Shows the current step again without animation (after a layout or a track view's animation). */
    void Refresh() { ShowStep(false); }
    /** Hands the current step's holes, callouts and choices to the overlay and shows them. */
    void ShowStep(bool animate);

    int GetStep() const { return step; }
    OverlayComponent* GetOverlay() const { return overlay.getComponent(); }
    juce::Button* GetTrackButton(int index) const { return (index == 0 ? firstTrack : secondTrack).getComponent(); }

    // juce::Button::Listener
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button*) override {}
    // OverlayComponent::Listener
    void ExitClicked() override;
    void OverlayClicked() override;
    void ChoiceClicked(int index) override;
    // IdeaPropertiesComponent::Listener: only a picked icon matters.
    void IdeaPropertiesSaved(const nr::IdeaInfo&) override {}
    void PropertiesCancelled() override {}
    void DuplicateIdeaClicked(const juce::Uuid&) override {}
    void DeleteIdeaClicked(const juce::Uuid&, bool) override {}
    void IconSelected() override;
    // juce::TextEditor::Listener
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

private:
    template <typename Kind> using Borrowed = juce::Component::SafePointer<Kind>;
    using Highlight = OverlayComponent::Highlight;

    /** Stores a button, leaving the one it replaces. */
    void Attach(Borrowed<juce::Button>& slot, juce::Button* button);
    void Advance(int to);
    void Finish();
    /** The step's entries; an empty result shows the veil alone. choices is set for the step that asks. */
    std::vector<Highlight> StepHighlights(int w, int h, bool& choices, juce::Rectangle<int>& choiceA,
                                          juce::Rectangle<int>& choiceB) const;
    int StepExitCorner(int w, int h) const;
    /** A control's bounds in the overlay's coordinates. */
    juce::Rectangle<int> InOverlay(const juce::Component& control) const;
    /** The attached controls whose use moves the current step on. */
    std::vector<juce::Component*> StepTargets() const;
    void LogStep(const std::vector<Highlight>& highlights);

    juce::ListenerList<Listener> listeners;
    int step = 0;
    Borrowed<OverlayComponent> overlay;
    Borrowed<MainContentComponent> view;
    Borrowed<juce::Button> play, record, returnToZero, propertiesButton;
    Borrowed<juce::Button> ideaSpace, account;
    Borrowed<juce::Button> firstTrack, secondTrack;
    Borrowed<IdeaPropertiesComponent> properties;
    Borrowed<juce::Button> iconButton, saveButton, cancelButton;
    Borrowed<juce::TextEditor> notesEditor;
    Borrowed<juce::Component> accountScreen, forgotPassword;
    Borrowed<juce::TextEditor> passwordEditor;
    Borrowed<juce::Button> signIn;
    Borrowed<juce::Component> accountCreation, languageList;
    Borrowed<juce::Button> submit, close;
    std::string lastLogged;

    JUCE_DECLARE_WEAK_REFERENCEABLE(WalkthroughManager)
};
