#pragma once

#include "gui/look/SyncButton.h"
#include "gui/look/TextEditorEx.h"
#include "interfaces/IdeaInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

/** The bar across the top of the idea space: "NewIdea" (Ctrl+click asks to delete every idea), the search
    box with its clear button, the "Sort" menu and the cloud sync button. It keeps the current sort choice and
    nothing else. Message thread only. */
class IdeaSpaceHeaderComponent : public juce::Component,
                                 public juce::Button::Listener,
                                 public juce::TextEditor::Listener,
                                 public TextEditorEx::ListenerEx
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void NewIdeaClicked() = 0;
        /** The current sort id changed; the listener reads it. */
        virtual void SortChanged() = 0;
        virtual void DeleteAllIdeasClicked() = 0;
        virtual void SearchFocusChanged(bool focused) = 0;
        virtual void SearchTextChanged(const std::string& text) = 0;
        virtual void SyncClicked() = 0;
    };

    /** The sort menu's entries, in menu order; the id is also the setting "IdeaSpaceSort". */
    struct SortEntry
    {
        int id;
        const char* text;
    };
    static const std::vector<SortEntry>& SortEntries();

    /** Shows the sort menu and returns the chosen id (0: dismissed). The default shows the menu modally at the
        Sort button; tests install one that answers by itself. */
    using MenuPresenter = std::function<int(juce::PopupMenu& menu, juce::Component& target)>;
    static void SetMenuPresenter(MenuPresenter presenter);

    IdeaSpaceHeaderComponent();
    ~IdeaSpaceHeaderComponent() override;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    int GetSortId() const { return sortId; }
    /** Notifies nobody. */
    void SetSortId(int id) { sortId = id; }
    SyncButton& GetSyncButton() { return syncButton; }
    TextEditorEx& GetSearchBox() { return searchBox; }
    juce::DrawableButton& GetSortButton() { return sortButton; }
    juce::DrawableButton& GetNewIdeaButton() { return newIdeaButton; }
    juce::DrawableButton& GetCancelButton() { return cancelButton; }

    /** Shows or hides the always-present buttons (new idea, sort, sync) with the screen they sit on, so
        none of their timers runs while the screen is hidden. */
    void ShowButtons(bool shown);

    /** "NewIdea" with the modifier state of the click (Ctrl: delete every idea). */
    void NewIdeaPressed(bool ctrlDown);

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;
    void TextEditorFocusGained(TextEditorEx* editor) override;

private:
    void ShowSortMenu();
    void ClearSearch();
    void TellSearchText(const std::string& text);

    TextEditorEx searchBox{"Search"};
    juce::DrawableButton sortButton{"Sort", juce::DrawableButton::ImageFitted};
    juce::DrawableButton newIdeaButton{"NewIdea", juce::DrawableButton::ImageFitted};
    juce::DrawableButton cancelButton{"CancelSearch", juce::DrawableButton::ImageFitted};
    SyncButton syncButton;
    int sortId = 2;
    juce::ListenerList<Listener> listeners;
};

/** The colour sort's order: true when a's colour key (hue in degrees + 5 x value + 2 x saturation, from the
    record's colour) is greater than b's, so that a comes first. */
bool CompareIdeasByColor(const nr::IdeaInfo& a, const nr::IdeaInfo& b);
/** The colour key itself. */
float IdeaColorKey(const nr::IdeaInfo& info);
/** The same key of a colour value (red bits 0-7, green 8-15, blue 16-23). */
float IdeaColorKey(std::int32_t color);
