#pragma once

#include "gui/workspace/ScreenListeners.h"
#include "interfaces/IdeaInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nr
{
class INRController;
}

/** The properties panel of one idea. This version holds the idea the main view opens it for, the nine idea
    colours, the "Notes" field and the buttons the main view and the walkthrough reach; editing the record
    comes with the panel's own work. */
class IdeaPropertiesComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void IdeaPropertiesSaved(const nr::IdeaInfo& info) = 0;
        virtual void PropertiesCancelled() = 0;
        virtual void DuplicateIdeaClicked(const juce::Uuid& idea) = 0;
        virtual void DeleteIdeaClicked(const juce::Uuid& idea, bool fromDeviceOnly) = 0;
        virtual void IconSelected() {}
    };

    /** The idea colours (ARGB), in the colour picker's order. */
    static const std::vector<std::uint32_t>& IdeaColours();

    IdeaPropertiesComponent();
    ~IdeaPropertiesComponent() override;

    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }
    void SetController(nr::INRController* controller) { this->controller = controller; }
    /** The idea shown, as 32 lower-case hexadecimal digits. */
    void SetIdea(const std::string& uuidText);
    const std::string& GetIdea() const { return ideaUuid; }

    juce::DrawableButton& GetIconButton() { return iconButton; }
    juce::TextEditor& GetNotesField() { return notesField; }
    juce::TextButton& GetSaveButton() { return saveButton; }
    juce::TextButton& GetCancelButton() { return cancelButton; }
    juce::TextButton& GetDuplicateButton() { return duplicateButton; }
    juce::TextButton& GetDeleteButton() { return deleteButton; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ScreenListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    std::string ideaUuid;
    juce::DrawableButton iconButton{"Icon", juce::DrawableButton::ImageOnButtonBackground};
    juce::TextEditor notesField{"Notes"};
    juce::TextButton saveButton{"Save Changes"};
    juce::TextButton cancelButton{"Cancel"};
    juce::TextButton duplicateButton{"Duplicate"};
    juce::TextButton deleteButton{"Delete"};
};
