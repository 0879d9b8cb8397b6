#pragma once

#include "gui/library/IdeaIconPicker.h"
#include "gui/library/IdeaStatsComponent.h"
#include "gui/library/TagsComponent.h"
#include "gui/look/CancelButton.h"
#include "gui/look/LozengeButton.h"
#include "gui/look/SimpleColorPicker.h"
#include "gui/look/TagPickerComponent.h"
#include "interfaces/IdeaInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nr
{
class INRController;
}

/** The panel in which one idea's library record is read and edited: name, notes, colour, icon and tags, with
    its statistics, and from which the idea is duplicated or deleted. It edits a copy of the record and hands
    the result to the controller ("Save Changes"); only the open idea, in its own folder and on this device, is
    editable. At most one pop-up (colour picker, icon picker, statistics) exists at a time. Message thread. */
class IdeaPropertiesComponent : public juce::Component,
                                public juce::Button::Listener,
                                public SimpleColorPicker::Listener,
                                public IdeaIconPicker::Listener,
                                public juce::TextEditor::Listener,
                                public TagPickerComponent::Listener,
                                public IdeaStatsComponent::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The controller accepted the edited record. */
        virtual void IdeaPropertiesSaved(const nr::IdeaInfo& info) = 0;
        virtual void PropertiesCancelled() = 0;
        virtual void DuplicateIdeaClicked(const juce::Uuid& idea) = 0;
        virtual void DeleteIdeaClicked(const juce::Uuid& idea, bool fromDeviceOnly) = 0;
        /** An icon was picked (the walkthrough listens). */
        virtual void IconSelected() {}
    };

    /** The idea colours (ARGB), in the colour picker's order. */
    static const std::vector<std::uint32_t>& IdeaColours();

    IdeaPropertiesComponent();
    ~IdeaPropertiesComponent() override;

    void SetController(nr::INRController* controller) { this->controller = controller; }
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    /** Loads the idea's record (UUID as 32 hexadecimal digits) and prepares every field. */
    void SetIdea(const std::string& uuidText);
    /** For the walkthrough: creates the icon picker (not yet shown) when none exists and lays it out. */
    IdeaIconPicker* GetIconPicker();

    const nr::IdeaInfo& GetRecord() const { return record; }
    juce::Colour GetColour() const { return colour; }
    const juce::Image* GetIconImage() const { return iconImage; }
    juce::ImageButton& GetIconButton() { return iconButton; }
    juce::DrawableButton& GetColourButton() { return colourButton; }
    juce::TextEditor& GetNameEditor() { return nameField; }
    /** The most characters a name may have, and the length from which the field shows how many it has. */
    static constexpr int kNameLimit = 50;
    static constexpr int kNameLengthShownFrom = 40;
    juce::TextEditor& GetNotesEditor() { return notesField; }
    juce::TextButton& GetTagsButton() { return tagsButton; }
    TagsComponent& GetTagsPage() { return tagsPage; }
    LozengeButton& GetSaveButton() { return saveButton; }
    CancelButton& GetCancelButton() { return cancelButton; }
    juce::TextButton& GetDeleteFromDeviceButton() { return deleteFromDeviceButton; }
    juce::TextButton& GetDuplicateButton() { return duplicateButton; }
    juce::TextButton& GetDeleteButton() { return deleteButton; }
    IdeaStatsComponent& GetStats() { return stats; }
    juce::ImageButton& GetInfoButton() { return infoButton; }
    SimpleColorPicker* GetColourPicker() const { return colourPicker.get(); }
    IdeaIconPicker* GetOpenIconPicker() const { return iconPicker.get(); }
    IdeaStatsComponent* GetStatsPopup() const { return statsPopup.get(); }

    void buttonClicked(juce::Button*) override;
    void ColourPicked(juce::Colour colour) override;
    void IconPicked(const std::string& iconName) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;
    void TagsChanged() override;
    void StatsClicked() override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    bool IsOpenIdea(const std::string& uuidText) const;
    bool IsEditable(bool open) const;
    void SetColourSwatch(juce::Colour colour);
    void SetIcon(const std::string& iconName);
    void UpdateSaveEnabling();
    void SetEditingEnabled(bool editable);
    void ShowStats(IdeaStatsComponent& target);
    void StoreField(juce::TextEditor& field);
    /** Shows how many of kNameLimit characters the name takes once it is long enough to meet the limit soon,
        in the warning colour at the limit: the field takes no more, and says so. */
    void ShowNameLength();
    void SaveChanges();
    void CloseColourPicker();
    void CloseIconPicker();
    void CloseStatsPopup();
    void LayoutPopups();
    juce::Uuid RecordUuid() const;
    /** The nine buttons the panel listens to. */
    std::array<juce::Button*, 9> Buttons();

    juce::ListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    nr::IdeaInfo record;
    bool recordLoaded = false;
    juce::Colour colour{0xff000000u};
    const juce::Image* iconImage = nullptr;
    bool walkthroughPicker = false;

    juce::ImageButton iconButton;
    juce::DrawableButton colourButton{"Color", juce::DrawableButton::ImageOnButtonBackground};
    juce::DrawablePath swatch;
    juce::TextEditor nameField;
    juce::Label nameLength; // over the name field's right end: "45/50"
    juce::TextButton tagsButton{"Tags"};
    TagsComponent tagsPage;
    juce::TextEditor notesField;
    LozengeButton saveButton{"Save Changes"};
    CancelButton cancelButton{"Cancel"};
    juce::TextButton deleteFromDeviceButton{"Delete From Device"};
    juce::TextButton duplicateButton{"Duplicate"};
    juce::TextButton deleteButton{"Delete"};
    IdeaStatsComponent stats;
    juce::ImageButton infoButton{"Info"};

    std::unique_ptr<SimpleColorPicker> colourPicker;
    std::unique_ptr<IdeaIconPicker> iconPicker;
    std::unique_ptr<IdeaStatsComponent> statsPopup;
};
