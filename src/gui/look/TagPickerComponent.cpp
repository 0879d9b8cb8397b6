/*
 * Keeps a set of tags and shows it twice over: the set is the truth, and the chips are thrown away
 * and made again from it after each change. Tags come in through the combo box, either as a change
 * it reports or as Return caught in its text editor, and go out through a chip's delete button.
 * The paths meet in RebuildChips() and then TellTagsChanged(). Because a rebuild destroys the
 * chips, no chip pointer may be used after it.
 */
#include "gui/look/TagPickerComponent.h"
#include "foundation/basics/JuceText.h"

#include <algorithm>
#include <cmath>

namespace
{

template <typename L> void AddUnique(std::vector<L*>& list, L* listener)
{
    if (listener != nullptr && std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

template <typename L> void RemoveAll(std::vector<L*>& list, L* listener)
{
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

// Two diagonals of a 10 by 10 square; the stroke thickens the same shape, which marks the cross
// the mouse is over.
std::unique_ptr<juce::Drawable> MakeCross(bool withStroke)
{
    juce::Path cross;
    cross.addLineSegment(juce::Line<float>(0.0f, 0.0f, 10.0f, 10.0f), 1.0f);
    cross.addLineSegment(juce::Line<float>(10.0f, 0.0f, 0.0f, 10.0f), 1.0f);
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath(cross);
    drawable->setFill(juce::FillType(juce::Colour(0xff001e23)));
    if (withStroke)
    {
        drawable->setStrokeFill(juce::FillType(juce::Colour(0xff001e23)));
        drawable->setStrokeThickness(1.5f);
    }
    return drawable;
}

} // namespace

TagComponent::TagComponent(const std::string& tag)
{
    const auto normal = MakeCross(false);
    const auto over = MakeCross(true);
    // The button keeps its own copies of the drawables, so both may end with this constructor.
    deleteButton.setImages(normal.get(), over.get());
    addAndMakeVisible(deleteButton);
    deleteButton.addListener(this);
    SetText(tag);
}

TagComponent::~TagComponent()
{
    deleteButton.removeListener(this);
}

void TagComponent::SetText(const std::string& newText)
{
    text = newText;
    const float textWidth = font.getStringWidthFloat(nr::ToJuceString(text));
    // The extra 30 pixels are 25 for the cross and 5 after the text: a text 40.2 wide gives 41 +
    // 30 = 71.
    setSize(static_cast<int>(std::ceil(textWidth)) + 30, 25);
}

void TagComponent::AddListener(Listener* listener)
{
    AddUnique(listeners, listener);
}

void TagComponent::RemoveListener(Listener* listener)
{
    RemoveAll(listeners, listener);
}

void TagComponent::resized()
{
    deleteButton.setBounds(0, 5, std::max(0, std::min(getWidth(), 25)), std::max(0, getHeight() - 10));
}

void TagComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xff00bbcc));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 5.0f);
    // The text starts where the cross ends, and the cross is never counted wider than the chip.
    const int b = std::min(getWidth(), deleteButton.getWidth());
    g.setColour(juce::Colour(0xff001e23));
    g.setFont(font);
    g.drawText(nr::ToJuceString(text), b, 0, getWidth() - b, getHeight(), juce::Justification::centredLeft, false);
}

void TagComponent::buttonClicked(juce::Button* button)
{
    if (button != &deleteButton)
        return;
    // A copy: the picker deletes this chip while being told.
    const auto toTell = listeners;
    // In AddTag() the picker registers before anyone else can, so this reverse order tells it
    // last. Once it has deleted the chip, only the local copy is still read here.
    for (auto l = toTell.rbegin(); l != toTell.rend(); ++l)
        (*l)->DeleteTagClicked(this);
}

TagPickerComponent::TagPickerComponent()
{
    comboBox.setName(juce::String());
    comboBox.setEditableText(true);
    comboBox.setTextWhenNoChoicesAvailable("Enter a tag");
    comboBox.setTextWhenNothingSelected("Enter or select a tag");
    // The ID must be set before the text box is made: it picks the 50-character label.
    comboBox.setComponentID("TagEditor");
    // This runs TypingBox::lookAndFeelChanged() with the ID in place, which is also where the box
    // starts listening to its label.
    comboBox.sendLookAndFeelChange();
    comboBox.setColour(juce::CaretComponent::caretColourId, juce::Colour(0xff00bbcc));
    addAndMakeVisible(comboBox);
    comboBox.addListener(this);
}

TagPickerComponent::~TagPickerComponent()
{
    comboBox.removeListener(this);
    for (auto& chip : chips)
        chip->RemoveListener(this);
}

TagComponent* TagPickerComponent::GetChip(int index) const
{
    if (index < 0 || index >= GetNumChips())
        return nullptr;
    return chips[static_cast<size_t>(index)].get();
}

void TagPickerComponent::AddListener(Listener* listener)
{
    AddUnique(listeners, listener);
}

void TagPickerComponent::RemoveListener(Listener* listener)
{
    RemoveAll(listeners, listener);
}

void TagPickerComponent::AddTag(const std::string& tag)
{
    auto chip = std::make_unique<TagComponent>(tag);
    chip->AddListener(this);
    addAndMakeVisible(chip.get());
    chips.push_back(std::move(chip));
}

// Tags come out of the set sorted, so the chips do too. The layout is called by hand because the
// picker's own size has not changed and nothing else would place the new chips.
void TagPickerComponent::RebuildChips()
{
    for (auto& chip : chips)
    {
        chip->RemoveListener(this);
        removeChildComponent(chip.get());
    }
    chips.clear();
    for (const auto& tag : tags)
        AddTag(tag);
    resized();
}

void TagPickerComponent::SetTags(const std::set<std::string>& newTags)
{
    tags = newTags;
    RebuildChips();
}

void TagPickerComponent::FillChoices(const std::set<std::string>& choices)
{
    comboBox.clear(juce::dontSendNotification);
    int id = 1;
    for (const auto& choice : choices)
    {
        if (!choice.empty())
            comboBox.addItem(nr::ToJuceString(choice), id);
        // Counted for the skipped empty string as well: for "" and "bass", "bass" gets ID 2. IDs
        // start at 1 because 0 means no selection in a JUCE combo box.
        ++id;
    }
}

void TagPickerComponent::SetTagChoices(const std::set<std::string>& choices)
{
    FillChoices(choices);
}

void TagPickerComponent::resized()
{
    const int boxHeight = std::min(getHeight(), 25);
    comboBox.setBounds(0, 0, getWidth(), boxHeight);

    int x = 0;
    int y = boxHeight + 5;
    for (auto& chip : chips)
    {
        chip->setTopLeftPosition(x, y);
        // A chip is placed first and moved only if it sticks out. In a picker 200 wide with a box
        // 25 high, chips of 90, 80 and 60 go to x = 0 and 95 at y = 30; the third would end at
        // 240, so it goes to 0, 60.
        if (chip->getRight() > getWidth())
        {
            y = chip->getBottom() + 5;
            x = 0;
            chip->setTopLeftPosition(x, y);
        }
        x = chip->getRight() + 5;
    }
}

void TagPickerComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &comboBox)
        return;
    const juce::String text = comboBox.getText();
    if (text.isNotEmpty() && !text.containsChar(' '))
    {
        // A typed text (not a picked choice) joins the choices.
        const bool picked =
            comboBox.getSelectedId() != 0 && comboBox.getItemText(comboBox.getSelectedItemIndex()) == text;
        if (picked)
        {
            tags.insert(text.toLowerCase().toStdString());
            RebuildChips();
        }
        else
            (void)AddTypedTag(text);
        // The box reports this change later, with an empty text; that call adds nothing and just
        // tells the listeners again.
        comboBox.setText(juce::String(), juce::sendNotificationAsync);
    }
    // Reached for a refused or empty text too, so a listener cannot take the call as proof that
    // the set differs.
    TellTagsChanged();
}

bool TagPickerComponent::AddTypedTag(const juce::String& text)
{
    if (text.isEmpty() || text.containsChar(' '))
        return false;
    const std::string tag = text.toLowerCase().toStdString();
    tags.insert(tag);
    RebuildChips();
    // Going through a set sorts the choices, drops duplicates and numbers them anew: typing "Lead"
    // beside "bass" and "piano" gives "bass" 1, "lead" 2, "piano" 3. Telling the listeners is left
    // to the caller.
    std::set<std::string> choices{tag};
    for (int i = 0; i < comboBox.getNumItems(); ++i)
        choices.insert(comboBox.getItemText(i).toStdString());
    FillChoices(choices);
    return true;
}

TagPickerComponent::TypingBox::~TypingBox()
{
    if (label == nullptr)
        return;
    // The base class still owns the label at this point and destroys it afterwards, so both must
    // forget this listener first.
    label->removeListener(this);
    if (auto* editor = label->getCurrentTextEditor())
        editor->removeKeyListener(this);
}

void TagPickerComponent::TypingBox::lookAndFeelChanged()
{
    juce::ComboBox::lookAndFeelChanged();
    for (auto* child : getChildren())
        if (auto* found = dynamic_cast<juce::Label*>(child); found != nullptr && found != label.getComponent())
        {
            label = found;
            label->addListener(this);
        }
}

// The label makes a new editor each time editing starts, so the key listener has to be added each
// time.
void TagPickerComponent::TypingBox::editorShown(juce::Label*, juce::TextEditor& editor)
{
    editor.addKeyListener(this);
}

bool TagPickerComponent::TypingBox::keyPressed(const juce::KeyPress& key, juce::Component* origin)
{
    auto* editor = dynamic_cast<juce::TextEditor*>(origin);
    // The order matters: AddTypedTag() changes the tags, so it is asked last, once the key is
    // known to be Return in a text editor.
    if (key != juce::KeyPress::returnKey || editor == nullptr || !picker.AddTypedTag(editor->getText()))
        return false; // Return on nothing or on a refused text closes the editor as ever
    editor->clear();
    picker.TellTagsChanged();
    return true;
}

void TagPickerComponent::DeleteTagClicked(TagComponent* chip)
{
    // The text must be read before the rebuild, which destroys the chip. A chip made by AddTag()
    // alone is not in the set; the rebuild simply drops it.
    tags.erase(chip->GetText());
    RebuildChips();
    TellTagsChanged();
}

void TagPickerComponent::TellTagsChanged()
{
    const auto toTell = listeners;
    for (auto l = toTell.rbegin(); l != toTell.rend(); ++l)
        (*l)->TagsChanged();
}
