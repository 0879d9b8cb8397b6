#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

/** One tag chip: a cyan rounded box with a delete cross at its left and the tag text. */
class TagComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void DeleteTagClicked(TagComponent* chip) = 0;
    };

    explicit TagComponent(const std::string& tag);
    ~TagComponent() override;

    /** Stores the text and sizes the chip to the text width + 30 by 25 pixels at its current position. */
    void SetText(const std::string& text);
    const std::string& GetText() const { return text; }
    juce::Font GetFont() const { return font; }
    juce::DrawableButton& GetDeleteButton() { return deleteButton; }

    /** Listeners are told the last added first; adding one twice has no effect. */
    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

private:
    juce::DrawableButton deleteButton{"Delete", juce::DrawableButton::ImageOnButtonBackground};
    std::string text;
    juce::Font font{14.0f, juce::Font::plain};
    std::vector<Listener*> listeners;
};

/** Edits the tags of one idea: an editable combo box for typing or picking a tag, and the tags as chips
    below it, flowing left to right. Tags are kept lower-case, unique and sorted; a text with a space is
    refused. Return on a typed tag adds it and leaves the box empty and still being edited, so that the next
    tag can be typed straight after. The picker touches no database or model: its owner reads the set back. */
class TagPickerComponent : public juce::Component, public juce::ComboBox::Listener, public TagComponent::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void TagsChanged() = 0;
    };

    TagPickerComponent();
    ~TagPickerComponent() override;

    /** Adds a chip for the tag without touching the tag set (no layout, no notification). */
    void AddTag(const std::string& tag);
    /** Replaces the tags and rebuilds the chips (no notification). */
    void SetTags(const std::set<std::string>& tags);
    /** Replaces the combo box's choices, ids counted from 1 in set order (an empty string uses up its id). */
    void SetTagChoices(const std::set<std::string>& choices);
    const std::set<std::string>& GetTags() const { return tags; }

    juce::ComboBox& GetComboBox() { return comboBox; }
    int GetNumChips() const { return static_cast<int>(chips.size()); }
    TagComponent* GetChip(int index) const;

    /** Listeners are told the last added first; adding one twice has no effect. */
    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

    void comboBoxChanged(juce::ComboBox*) override;
    void DeleteTagClicked(TagComponent* chip) override;
    void resized() override;

private:
    /** The combo box whose text editor takes Return on a typed tag itself: the tag is added and the editor
        stays, emptied. The framework's own Return would close the editor, and the keys typed after it would
        go nowhere. */
    class TypingBox : public juce::ComboBox, private juce::Label::Listener, private juce::KeyListener
    {
    public:
        explicit TypingBox(TagPickerComponent& owner) : picker(owner) {}
        ~TypingBox() override;
        using juce::ComboBox::keyPressed;
        using juce::ComboBox::keyStateChanged;
        /** The framework makes the box's label again here: the new one is listened to. */
        void lookAndFeelChanged() override;

    private:
        void labelTextChanged(juce::Label*) override {}
        void editorShown(juce::Label*, juce::TextEditor& editor) override;
        bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;

        TagPickerComponent& picker;
        juce::Component::SafePointer<juce::Label> label;
    };

    /** Adds a tag the user typed (not one picked from the choices), which joins the choices; false for an
        empty text or one with a space, which is refused. */
    bool AddTypedTag(const juce::String& text);
    void RebuildChips();
    void FillChoices(const std::set<std::string>& choices);
    void TellTagsChanged();

    TypingBox comboBox{*this};
    std::set<std::string> tags;
    std::vector<std::unique_ptr<TagComponent>> chips;
    std::vector<Listener*> listeners;
};
