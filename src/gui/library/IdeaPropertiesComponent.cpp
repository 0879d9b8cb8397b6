/*
 * Edits a private copy of one idea's record and writes it back through the controller. SetIdea()
 * needs the controller to be set first; it loads the row, fills the fields and decides what may be
 * changed. Typed text enters the record on Return, on focus loss or when saving, a picked colour
 * or icon enters it at once, and the tags are collected when saving. SaveChanges() hands over the
 * whole record and then tells the listeners. Pop-ups are created on demand, replace one another
 * and are placed by LayoutPopups() at the end of resized().
 */
#include "gui/library/IdeaPropertiesComponent.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "gui/library/IdeaIconLibrary.h"
#include "gui/look/LookResources.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <algorithm>

namespace
{

const juce::Colour kAccent(0xff00bbccu);
const juce::Colour kDark(0xff001e23u);
const juce::Colour kPlaceholder(0xff007c88u);
const juce::Colour kWarning(0xfff1553fu); // the name's length once it has reached the limit

/** Reserves min(k, remaining) at the top or the bottom of the remaining height. */
int Take(int& remaining, int k)
{
    // A request larger than what is left gets the rest: with 18 remaining, k = 25 yields 18 and
    // leaves 0, and later calls yield 0. This lets a panel that is too small squeeze its parts to
    // nothing instead of giving them negative heights.
    const int taken = std::min(k, std::max(remaining, 0));
    remaining -= taken;
    return taken;
}

void StyleField(juce::TextEditor& field)
{
    field.setColour(juce::TextEditor::backgroundColourId, kDark);
    field.setColour(juce::TextEditor::highlightColourId, kAccent);
    field.setColour(juce::TextEditor::highlightedTextColourId, kDark);
    field.setColour(juce::CaretComponent::caretColourId, kAccent);
}

// Decides whether a name counts as given. Just the six ASCII white-space characters are skipped,
// so an empty text or one made of blanks gives false.
bool HasVisibleCharacter(const juce::String& text)
{
    for (const auto c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            return true;
    return false;
}

} // namespace

const std::vector<std::uint32_t>& IdeaPropertiesComponent::IdeaColours()
{
    static const std::vector<std::uint32_t> colours = {0xffc8c8c8u, 0xff11a0ddu, 0xff305fccu, 0xff8e2d94u, 0xffe0217eu,
                                                       0xfff1553fu, 0xfff2943au, 0xffc8cc44u, 0xff4aaf53u};
    return colours;
}

IdeaPropertiesComponent::IdeaPropertiesComponent()
{
    setName("IdeaProperties");
    setWantsKeyboardFocus(true);

    juce::Path square;
    square.addRoundedRectangle(0.0f, 0.0f, 20.0f, 20.0f, 1.5f);
    swatch.setPath(square);
    SetColourSwatch(juce::Colour(0xff000000u));
    SetIcon("default.png");

    nameField.setText("Default", false);
    nameField.setMultiLine(false);
    nameField.setSelectAllWhenFocused(true);
    nameField.setTextToShowWhenEmpty("Name", kPlaceholder);
    // The limit filters what is typed or pasted, not what setText() puts in, so a longer stored
    // name is still shown in full.
    nameField.setInputRestrictions(kNameLimit);
    StyleField(nameField);
    nameLength.setJustificationType(juce::Justification::centredRight);
    nameLength.setFont(juce::Font(13.0f));
    nameLength.setBorderSize(juce::BorderSize<int>(0, 0, 0, 6));
    // The label lies over the right end of the name field; letting clicks through keeps that part
    // of the field usable.
    nameLength.setInterceptsMouseClicks(false, false);

    notesField.setMultiLine(true, true);
    // Return is reported to textEditorReturnKeyPressed() instead of inserting a line break, so it
    // commits the notes just as it commits the name.
    notesField.setReturnKeyStartsNewLine(false);
    notesField.setTextToShowWhenEmpty("Notes", kPlaceholder);
    notesField.setInputRestrictions(1024);
    StyleField(notesField);

    const juce::Image info = nr::LoadResourceImage("info_png");
    infoButton.setImages(false, false, true, info, 1.0f, kAccent, info, 1.0f, kAccent, info, 1.0f, kAccent);

    // These buttons are drawn from a cached image that is renewed after a repaint(), so a change
    // to their look has to be followed by one.
    for (juce::Component* cached :
         {static_cast<juce::Component*>(&iconButton), static_cast<juce::Component*>(&colourButton),
          static_cast<juce::Component*>(&saveButton), static_cast<juce::Component*>(&infoButton),
          static_cast<juce::Component*>(&tagsButton), static_cast<juce::Component*>(&duplicateButton),
          static_cast<juce::Component*>(&deleteButton), static_cast<juce::Component*>(&deleteFromDeviceButton)})
        cached->setBufferedToImage(true);

    for (juce::Component* child :
         {static_cast<juce::Component*>(&iconButton), static_cast<juce::Component*>(&colourButton),
          static_cast<juce::Component*>(&nameField), static_cast<juce::Component*>(&tagsButton),
          static_cast<juce::Component*>(&notesField), static_cast<juce::Component*>(&saveButton),
          static_cast<juce::Component*>(&cancelButton), static_cast<juce::Component*>(&deleteFromDeviceButton),
          static_cast<juce::Component*>(&duplicateButton), static_cast<juce::Component*>(&deleteButton)})
        addAndMakeVisible(*child);
    addChildComponent(nameLength); // above the name field
    addChildComponent(stats);
    addChildComponent(infoButton);
    addChildComponent(tagsPage);

    for (juce::Button* button : Buttons())
        button->addListener(this);
    nameField.addListener(this);
    notesField.addListener(this);
    tagsPage.GetTagPicker().AddListener(this);
    stats.addListener(this);
}

// The pop-ups go first, while the panel they may hold as a listener is still whole. The children
// are members and outlive this body, so they are unregistered one by one.
IdeaPropertiesComponent::~IdeaPropertiesComponent()
{
    colourPicker.reset();
    iconPicker.reset();
    statsPopup.reset();
    tagsPage.GetTagPicker().RemoveListener(this);
    notesField.removeListener(this);
    nameField.removeListener(this);
    for (juce::Button* button : Buttons())
        button->removeListener(this);
}

// The constructor and the destructor both walk this list, so a button added here is registered and
// unregistered alike.
std::array<juce::Button*, 9> IdeaPropertiesComponent::Buttons()
{
    return {&iconButton,      &colourButton, &tagsButton, &saveButton, &cancelButton, &deleteFromDeviceButton,
            &duplicateButton, &deleteButton, &infoButton};
}

// ---------------------------------------------------------------------------------------------------------
// The record

juce::Uuid IdeaPropertiesComponent::RecordUuid() const
{
    return juce::Uuid(nr::ToJuceString(record.uuid));
}

// Compares parsed UUIDs rather than strings, so upper or lower case and dashes make no difference.
// A missing controller or a failed query counts as not open.
bool IdeaPropertiesComponent::IsOpenIdea(const std::string& uuidText) const
{
    if (controller == nullptr)
        return false;
    juce::Uuid open;
    return controller->GetIdeaUuid(open) == nr::kResult_Success && open == juce::Uuid(nr::ToJuceString(uuidText));
}

bool IdeaPropertiesComponent::IsEditable(bool open) const
{
    if (!open || controller == nullptr)
        return false;
    const juce::File document = nr::ToJuceFile(controller->GetDocumentPath());
    if (document == juce::File())
        return false;
    const juce::File root = nr::ToJuceFile(nr::Config().GetIdeasRoot());
    // The document must lie in a folder of its own name directly under the ideas root:
    // <root>/Song/Song.ext passes, while <root>/Other/Song.ext and <root>/Song.ext do not.
    return document.getParentDirectory() == root.getChildFile(document.getFileNameWithoutExtension());
}

void IdeaPropertiesComponent::SetColourSwatch(juce::Colour newColour)
{
    swatch.setFill(newColour);
    // The button keeps its own copy of the drawable, so a new fill in swatch shows only after it
    // is handed over again. The member colour is not changed here; callers set it themselves.
    colourButton.setImages(&swatch);
    colourButton.repaint();
}

// Tints the icon with the member colour, so a caller that changes both has to set colour first.
// The image belongs to the library and is merely pointed to. Without an image for the name,
// iconImage becomes null and the button keeps its previous picture.
void IdeaPropertiesComponent::SetIcon(const std::string& iconName)
{
    iconImage = IdeaIconLibrary::GetInstance().GetIcon(iconName);
    if (iconImage == nullptr)
        return;
    iconButton.setImages(false, true, true, *iconImage, 1.0f, colour, *iconImage, 1.0f, colour, *iconImage, 1.0f,
                         colour);
    iconButton.repaint();
}

void IdeaPropertiesComponent::SetEditingEnabled(bool editable)
{
    for (juce::Component* c :
         {static_cast<juce::Component*>(&nameField), static_cast<juce::Component*>(&notesField),
          static_cast<juce::Component*>(&colourButton), static_cast<juce::Component*>(&iconButton),
          static_cast<juce::Component*>(&tagsButton), static_cast<juce::Component*>(&duplicateButton)})
        c->setEnabled(editable);
    // Needs a session key on top of the editing right. Delete, Cancel and Info below stay usable
    // even for an idea that cannot be edited, and the save button is left to SetIdea() and
    // UpdateSaveEnabling().
    deleteFromDeviceButton.setEnabled(editable && !nr::Config().GetApiSessionKey().empty());
    deleteButton.setEnabled(true);
    cancelButton.setEnabled(true);
    infoButton.setEnabled(true);
}

void IdeaPropertiesComponent::ShowStats(IdeaStatsComponent& target)
{
    target.SetStats(record.creation_time, record.mod_time, record.duration, record.tempo, record.times_saved);
    target.repaint();
}

void IdeaPropertiesComponent::SetIdea(const std::string& uuidText)
{
    record.tags.clear();
    nr::IDatabaseController* database = controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
    if (database == nullptr)
        return;
    const bool open = IsOpenIdea(uuidText);
    const bool editable = IsEditable(open);

    nr::IdeaInfo loaded;
    if (database->GetIdeaByUuid(uuidText, loaded) == nr::kResult_Success)
    {
        record = loaded;
        recordLoaded = true;
        // The record stores red in the lowest byte and blue in the third, the reverse of
        // juce::Colour, so the two are swapped and full opacity is added. For example 0xdda011
        // becomes 0xff11a0dd, the second entry of IdeaColours().
        const auto c = static_cast<std::uint32_t>(record.color);
        colour = juce::Colour(0xff000000u | ((c & 255u) << 16) | (c & 0xff00u) | ((c >> 16) & 255u));
        SetColourSwatch(colour);
        // Filling the fields with false sends no change message, so loading does not count as an
        // edit; for that reason ShowNameLength() has to be called by hand below.
        nameField.setText(nr::ToJuceString(record.name), false);
        notesField.setText(nr::ToJuceString(record.notes), false);
        ShowNameLength();
        SetIcon(record.icon);
        tagsPage.SetTags(record.tags);
        // Being the open idea in its own folder is not enough: the record must also be marked as
        // local.
        SetEditingEnabled(editable && record.is_local);
    }
    else
    {
        // No row: nothing of the idea shown before may stay editable or be written by "Save Changes".
        nr::dbg_message("IdeaPropertiesComponent::SetIdea -- no library row for idea " + uuidText);
        record = nr::IdeaInfo();
        // The UUID is kept because the delete button stays enabled and passes on the UUID of the
        // record.
        record.uuid = uuidText;
        recordLoaded = false;
        colour = juce::Colour(0xff000000u);
        SetColourSwatch(colour);
        nameField.setText(juce::String(), false);
        notesField.setText(juce::String(), false);
        ShowNameLength();
        SetIcon(std::string());
        tagsPage.SetTags({});
        SetEditingEnabled(false);
    }

    // The tags on offer come from the whole database, not from this idea. If the query fails, the
    // page keeps the list it had.
    std::set<std::string> allTags;
    if (database->GetAllTags(allTags) == nr::kResult_Success)
        tagsPage.SetAvailableTags(allTags);
    // Stands after all the filling above, so that nothing triggered by it leaves the button
    // enabled: a freshly loaded idea has no changes to save.
    saveButton.setEnabled(false);
    ShowStats(stats);
}

// Runs after an edit and does not compare with the loaded record, so typing a change and taking it
// back still leaves saving enabled. A blank name disables it. The text is read from the field
// because the record may not have it yet. For a record that is not local or was not loaded, the
// button stays as SetIdea() left it.
void IdeaPropertiesComponent::UpdateSaveEnabling()
{
    if (!record.is_local || !recordLoaded)
        return;
    saveButton.setEnabled(HasVisibleCharacter(nameField.getText()));
}

// ---------------------------------------------------------------------------------------------------------
// Fields

void IdeaPropertiesComponent::StoreField(juce::TextEditor& field)
{
    if (&field == &nameField)
        record.name = nameField.getText().toStdString();
    else if (&field == &notesField)
        record.notes = notesField.getText().toStdString();
}

void IdeaPropertiesComponent::ShowNameLength()
{
    // With the limits of 50 and 40, a name of 39 characters shows no count, 40 shows "40/50", and
    // from 50 on the count turns to the warning colour.
    const int length = nameField.getTotalNumChars();
    const bool shown = length >= kNameLengthShownFrom;
    nameLength.setText(juce::String(length) + "/" + juce::String(kNameLimit), juce::dontSendNotification);
    nameLength.setColour(juce::Label::textColourId, length >= kNameLimit ? kWarning : kPlaceholder);
    nameLength.setVisible(shown);
    // The text stops short of the count rather than running under it (3 pixels is the editor's own right border).
    const int right = 3 + (shown ? nameLength.getWidth() : 0);
    // This runs on each change of the name and in each layout, so the border is set only when it
    // differs. With a label 52 pixels wide it switches between 3 and 55.
    if (auto border = nameField.getBorder(); border.getRight() != right)
    {
        border.setRight(right);
        nameField.setBorder(border);
    }
}

// The record is left alone while typing: Escape restores the text from it, so it has to keep the
// last committed value.
void IdeaPropertiesComponent::textEditorTextChanged(juce::TextEditor& field)
{
    if (&field == &nameField)
        ShowNameLength();
    UpdateSaveEnabling();
}

void IdeaPropertiesComponent::textEditorReturnKeyPressed(juce::TextEditor& field)
{
    // Stored before the focus is dropped; the focus loss that follows stores the same text once
    // more, which is harmless.
    StoreField(field);
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
        juce::Component::unfocusAllComponents();
}

void IdeaPropertiesComponent::textEditorEscapeKeyPressed(juce::TextEditor& field)
{
    // The old text must be back in the field before the focus goes, because textEditorFocusLost()
    // stores whatever the field then holds. Passing true sends the change message, so the
    // character count follows.
    if (&field == &nameField)
        nameField.setText(nr::ToJuceString(record.name), true);
    else if (&field == &notesField)
        notesField.setText(nr::ToJuceString(record.notes), true);
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
        juce::Component::unfocusAllComponents();
}

void IdeaPropertiesComponent::textEditorFocusLost(juce::TextEditor& field)
{
    StoreField(field);
    // The focus is dropped where it went to a button (no keys go on to it), but not from a text field just
    // clicked: what the user types next belongs there.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && dynamic_cast<juce::TextEditor*>(focused) == nullptr)
        juce::Component::unfocusAllComponents();
    // The field selects all its text on gaining focus; an empty range removes that highlight once
    // the user has left.
    if (&field == &nameField)
        nameField.setHighlightedRegion(juce::Range<int>());
}

void IdeaPropertiesComponent::TagsChanged()
{
    // The tags themselves are fetched from the page in SaveChanges(), so here it is enough to
    // enable saving.
    UpdateSaveEnabling();
}

// ---------------------------------------------------------------------------------------------------------
// Pop-ups

void IdeaPropertiesComponent::CloseColourPicker()
{
    colourPicker.reset();
}

void IdeaPropertiesComponent::CloseIconPicker()
{
    iconPicker.reset();
}

void IdeaPropertiesComponent::CloseStatsPopup()
{
    statsPopup.reset();
}

// The picker made here is neither a child of the panel nor connected to it as a listener yet. The
// flag tells the icon button's next click to show this picker rather than close it. The pointer is
// valid until the picker is closed.
IdeaIconPicker* IdeaPropertiesComponent::GetIconPicker()
{
    if (iconPicker == nullptr)
    {
        walkthroughPicker = true;
        iconPicker = std::make_unique<IdeaIconPicker>();
        resized();
    }
    return iconPicker.get();
}

void IdeaPropertiesComponent::ColourPicked(juce::Colour picked)
{
    colour = picked;
    // Packs the colour the way SetIdea() unpacks it, blue highest and red lowest, and drops the
    // alpha: 0xff11a0dd is stored as 0xdda011.
    record.color = static_cast<std::int32_t>((static_cast<std::uint32_t>(picked.getBlue()) << 16) |
                                             (static_cast<std::uint32_t>(picked.getGreen()) << 8) |
                                             static_cast<std::uint32_t>(picked.getRed()));
    SetColourSwatch(picked);
    // The icon is drawn in the idea's colour, so it is tinted again, now that colour holds the new
    // value.
    if (iconImage != nullptr)
        SetIcon(record.icon);
    UpdateSaveEnabling();
    // Has to come last: it destroys the picker whose callback is still running.
    CloseColourPicker();
}

void IdeaPropertiesComponent::IconPicked(const std::string& iconName)
{
    record.icon = iconName;
    SetIcon(iconName);
    listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.IconSelected(); });
    UpdateSaveEnabling();
    // Destroys the picker that is making this call, so nothing after this point may use it. The
    // picker's own walk over its listeners notices the deletion and stops.
    CloseIconPicker();
}

void IdeaPropertiesComponent::StatsClicked()
{
    CloseStatsPopup();
}

// ---------------------------------------------------------------------------------------------------------
// Buttons

void IdeaPropertiesComponent::SaveChanges()
{
    // Asked again here, because another idea may have been opened since SetIdea(). If the record
    // cannot be saved, the panel just closes: nothing is written and no listener is called.
    const bool open = IsOpenIdea(record.uuid);
    if (!record.is_local || !open || !recordLoaded || controller == nullptr)
    {
        setVisible(false);
        return;
    }
    // What the fields show is what is saved: the button takes no focus, so text typed without Return has not
    // reached the record through a focus loss yet.
    StoreField(nameField);
    StoreField(notesField);
    record.tags = tagsPage.GetTags();
    const nr::Result saved = controller->SetIdeaInfo(record);
    if (saved != nr::kResult_Success)
    {
        // Nothing was written: the panel stays open with the edits, and the user learns why.
        nr::dbg_message("IdeaPropertiesComponent::SaveChanges -- SetIdeaInfo failed with " + std::to_string(saved));
        (void)controller->ShowMessageBox(
            nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, "Changes Not Saved",
            "The changes to '" + record.name + "' could not be saved (error " + std::to_string(saved) + ").", nullptr);
        return;
    }
    setVisible(false);
    // The listeners get a copy, so one that loads another idea into this panel does not change
    // what the next one receives.
    const nr::IdeaInfo copy = record;
    listeners.callChecked(juce::Component::BailOutChecker(this), [&copy](Listener& l) { l.IdeaPropertiesSaved(copy); });
}

void IdeaPropertiesComponent::buttonClicked(juce::Button* button)
{
    if (button == &saveButton)
        SaveChanges();
    else if (button == &cancelButton)
    {
        setVisible(false);
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.PropertiesCancelled(); });
    }
    else if (button == &duplicateButton)
    {
        setVisible(false);
        // Taken into a local for the walk, since a listener may change the record. Only the UUID
        // is handed on, so edits not yet saved are not part of the request.
        const juce::Uuid idea = RecordUuid();
        listeners.callChecked(juce::Component::BailOutChecker(this),
                              [&idea](Listener& l) { l.DuplicateIdeaClicked(idea); });
    }
    else if (button == &deleteButton || button == &deleteFromDeviceButton)
    {
        setVisible(false);
        const juce::Uuid idea = RecordUuid();
        // Both delete buttons share this branch; the flag tells the listener which of them was
        // clicked.
        const bool deviceOnly = button == &deleteFromDeviceButton;
        listeners.callChecked(juce::Component::BailOutChecker(this),
                              [&idea, deviceOnly](Listener& l) { l.DeleteIdeaClicked(idea, deviceOnly); });
    }
    else if (button == &colourButton)
    {
        if (colourPicker != nullptr)
        {
            CloseColourPicker();
            return;
        }
        // One check after another is enough, because at most one pop-up exists at a time. The
        // colour picker itself was ruled out above, where a second click closes it.
        if (iconPicker != nullptr)
            CloseIconPicker();
        else if (statsPopup != nullptr)
            CloseStatsPopup();
        std::vector<juce::Colour> colours;
        for (const auto argb : IdeaColours())
            colours.emplace_back(argb);
        colourPicker = std::make_unique<SimpleColorPicker>(colours);
        addAndMakeVisible(*colourPicker);
        colourPicker->AddListener(this);
        resized();
    }
    else if (button == &iconButton)
    {
        // A picker prepared by GetIconPicker() exists but is not shown, so the first click must
        // not close it. It falls through, is reused and shown below, and with the flag cleared the
        // next click closes it.
        if (iconPicker != nullptr && !walkthroughPicker)
        {
            CloseIconPicker();
            return;
        }
        walkthroughPicker = false;
        if (colourPicker != nullptr)
            CloseColourPicker();
        else if (statsPopup != nullptr)
            CloseStatsPopup();
        if (iconPicker == nullptr)
            iconPicker = std::make_unique<IdeaIconPicker>();
        addAndMakeVisible(*iconPicker);
        iconPicker->addListener(this);
        resized();
    }
    else if (button == &infoButton)
    {
        if (statsPopup != nullptr)
        {
            CloseStatsPopup();
            return;
        }
        if (colourPicker != nullptr)
            CloseColourPicker();
        else if (iconPicker != nullptr)
            CloseIconPicker();
        statsPopup = std::make_unique<IdeaStatsComponent>();
        ShowStats(*statsPopup);
        statsPopup->SetPopup(true);
        statsPopup->addListener(this);
        addAndMakeVisible(*statsPopup);
        resized();
    }
    else if (button == &tagsButton)
    {
        tagsPage.setVisible(true);
        // Pop-ups are added later than the page and would lie over it, so it is raised. False
        // leaves the keyboard focus where it is.
        tagsPage.toFront(false);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Paint and layout

void IdeaPropertiesComponent::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(std::max(getWidth() - 2, 0));
    const float h = static_cast<float>(std::max(getHeight() - 2, 0));
    g.setColour(juce::Colour(0xff001e23u)); // opaque: the top bar beneath must not show through
    g.fillRect(1.0f, 1.0f, w, h);
    g.setColour(kAccent);
    g.drawRoundedRectangle(1.0f, 1.0f, w, h, 1.5f, 2.0f);
    // A second, wider and almost transparent stroke over the same outline gives the frame a soft
    // glow.
    g.setColour(kAccent.withAlpha(static_cast<juce::uint8>(25)));
    g.drawRoundedRectangle(1.0f, 1.0f, w, h, 1.5f, 5.0f);
}

void IdeaPropertiesComponent::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    // The side of the square icon: 0.388 of the width, rounded down, up to 175. A width of 400
    // gives 155; from 452 on the cap applies.
    const int T = std::min(static_cast<int>(0.388 * W), 175);
    cancelButton.setBounds(5, 5, 44, 44);

    // The name field, 10 pixels, the tags button and 20 pixels, taken from the top; returns the notes' top.
    auto placeNameAndTags = [this](int fieldX, int columnX, int fw, int cw, int& y, int& r)
    {
        const int nameHeight = Take(r, 25);
        nameField.setBounds(fieldX, y, fw, nameHeight);
        // The strip is cut from a temporary copy of the bounds, so the field keeps its full width.
        // The count's width must be set before ShowNameLength(), which derives the text border
        // from it.
        nameLength.setBounds(nameField.getBounds().removeFromRight(std::min(fw / 3, 52)));
        ShowNameLength();
        y += nameHeight;
        y += Take(r, 10);
        const int tagsHeight = Take(r, 25);
        tagsButton.setBounds(columnX, y, cw, tagsHeight);
        y += tagsHeight;
        y += Take(r, 20);
        return y;
    };
    // Places the three buttons of the row: a third of the column each, 5 pixels apart.
    auto placeRow = [this](int x, int y, int cw, int rh)
    {
        // A column of 380 gives (380 - 10) * 0.33 = 122 for each button, 376 with the two gaps.
        // The min() calls keep the later buttons inside a column that runs out.
        const int t = static_cast<int>((cw - 10) * 0.33);
        int b = cw;
        int width = std::min(b, t);
        duplicateButton.setBounds(x, y, width, rh);
        x += width;
        b -= width;
        const int gap1 = std::min(5, b);
        b -= gap1;
        x += gap1;
        width = std::min(b, t);
        deleteButton.setBounds(x, y, width, rh);
        x += width;
        b -= width;
        const int gap2 = std::min(5, b);
        b -= gap2;
        x += gap2;
        deleteFromDeviceButton.setBounds(x, y, std::min(b, t), rh);
    };
    // The statistics below the notes when there is room, else the info button that shows them as a pop-up.
    auto placeNotes = [this](int x, int notesTop, int fw, int r, juce::Rectangle<int> infoBounds)
    {
        // The statistics take 125 pixels and need at least 85 more for the notes and the gap. With
        // r = 210 the notes get 75 and the statistics show; with r = 209 the notes take all of it
        // and the info button appears.
        if (r - 125 < 85)
        {
            stats.setVisible(false);
            infoButton.setBounds(infoBounds);
            infoButton.setVisible(true);
            notesField.setBounds(x, notesTop, fw, r);
        }
        else
        {
            infoButton.setVisible(false);
            stats.setBounds(x, notesTop + r - 125, fw, 125);
            stats.setVisible(true);
            notesField.setBounds(x, notesTop, fw, r - 125 - std::min(10, r - 125));
        }
    };

    // Upright layout: the icon is centred on top, the fields run over the full width below it, and
    // the save button has a line of its own under the row.
    if (H >= W)
    {
        const int A = std::min(H, T + 10);
        const int s = std::max(A - 10, 0);
        iconButton.setBounds(W / 2 - s / 2, 10, s, s);
        const int c = std::min(W - s - iconButton.getX(), 44);
        colourButton.setBounds(iconButton.getRight() + 15, iconButton.getBottom() - c, c, c);
        int r = std::max(H - A, 0);
        int y = A;
        const int cw = std::max(W - 20, 0);
        const int fw = std::max(cw - 4, 0);
        y += Take(r, 10);
        const int notesTop = placeNameAndTags(12, 10, fw, cw, y, r);
        // From here on space is reserved from the bottom up, so notesTop + r is the top edge of
        // the strip just taken. At 400 x 700, notesTop is 255 and r is 445; the margin of 15 and
        // the button's 40 leave 390, which puts the save button at y = 645.
        Take(r, 15);
        const int sh = Take(r, 40);
        saveButton.setBounds(cw / 2 - 50, notesTop + r, 120, sh);
        Take(r, 10);
        const int rh = Take(r, 44);
        placeRow(10, notesTop + r, cw, rh);
        Take(r, 20);
        placeNotes(12, notesTop, fw, r, {iconButton.getX() - 59, iconButton.getBottom() - 44, 44, 44});
    }
    else
    {
        // Wide layout: x0 moves left from the right edge past the colour button and the icon, and
        // what remains is the column for the fields. Each step takes no more than x0 still has, so
        // it does not go below zero.
        int x0 = W - std::min(10, W);
        const int bw = std::min(44, x0);
        x0 -= bw;
        const juce::Rectangle<int> infoBounds(x0, 10, bw, 44);
        colourButton.setBounds(x0, T - 34, bw, 44);
        x0 -= std::min(15, x0);
        const int iw = std::min(T, x0);
        x0 -= iw;
        iconButton.setBounds(x0, 10, iw, T);
        x0 -= std::min(15, x0);
        // The column starts at 59, 10 pixels right of the cancel button, which ends at 49.
        const int cw = std::max(x0 - 59, 0);
        const int fw = std::max(cw - 4, 0);
        int y = std::min(10, H);
        int r = H - y;
        const int notesTop = placeNameAndTags(61, 59, fw, cw, y, r);
        Take(r, 10);
        const int rh = Take(r, 44);
        placeRow(59, notesTop + r, cw, rh);
        Take(r, 20);
        placeNotes(61, notesTop, fw, r, infoBounds);
        saveButton.setBounds(std::max(W - 20, 0) - 110, std::max(H - 20, 0) - 30, 120, 40);
    }
    // Last, because the pop-ups are centred on the name field's new bounds.
    LayoutPopups();
}

void IdeaPropertiesComponent::LayoutPopups()
{
    const auto name = nameField.getBounds();
    const int cx = name.getX() + name.getWidth() / 2;
    if (colourPicker != nullptr)
        colourPicker->setTopLeftPosition(cx - colourPicker->getWidth() / 2, name.getY());
    if (iconPicker != nullptr)
        iconPicker->setTopLeftPosition(cx - iconPicker->getWidth() / 2, name.getY());
    if (statsPopup != nullptr)
    {
        // A name field at x = 12 with a width of 376 has its centre at 200; the pop-up becomes 319
        // wide and starts at 41.
        const int width = static_cast<int>(0.85 * name.getWidth());
        statsPopup->setBounds(cx - width / 2, name.getY(), width, IdeaStatsComponent::kHeight);
    }
    // Laid out even while hidden, so the tags button only has to show the page.
    tagsPage.setBounds(5, 5, std::max(getWidth() - 10, 0), std::max(getHeight() - 10, 0));
}
