#include "LibraryTestSupport.h"

#include "gui/library/IdeaIconLibrary.h"
#include "gui/library/IdeaPropertiesComponent.h"

#include <gtest/gtest.h>

namespace
{

using nr::IdeaInfo;
using nr::test::LibraryController;
using nr::test::MakeIdea;
using Rect = juce::Rectangle<int>;

// Saves are kept as whole records apart from the other events, so a test can check the saved
// fields, while the other callbacks become short strings whose order can be compared.
struct PanelEvents : IdeaPropertiesComponent::Listener
{
    void IdeaPropertiesSaved(const IdeaInfo& info) override { saved.push_back(info); }
    void PropertiesCancelled() override { events.push_back("cancel"); }
    void DuplicateIdeaClicked(const juce::Uuid& idea) override
    {
        events.push_back("duplicate " + idea.toString().toStdString());
    }
    void DeleteIdeaClicked(const juce::Uuid& idea, bool deviceOnly) override
    {
        events.push_back(std::string(deviceOnly ? "delete from device " : "delete ") + idea.toString().toStdString());
    }
    void IconSelected() override { events.push_back("icon"); }
    std::vector<IdeaInfo> saved;
    std::vector<std::string> events;
};

// The panel is the last member, so it is destroyed first, while the controller and the listener it
// was given still exist. Keep that order when adding members.
class PropertiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nr::test::Look();
        nr::Config().Initialize();
        root = nr::test::UseFreshIdeasRoot();
        nr::Config().SetApiSessionKey("");
        // The colour is stored with red in the low byte: 0x3f55f1 is blue 3f, green 55, red f1,
        // which the panel must show as 0xfff1553f.
        idea = MakeIdea("Quiet River", 0x3f55f1);
        idea.notes = "first verse";
        idea.icon = "12-heart.png";
        idea.tags = {"demo"};
        idea.tempo = 96.0;
        // The library takes a copy, so changing the fixture's idea later does not change what the
        // panel loads. It is filled before the panel gets the controller, so the idea and the tags
        // are there whenever the panel reads them.
        controller.library.ideas = {idea};
        controller.library.allTags = {"demo", "rock"};
        panel.SetController(&controller);
        panel.addListener(&events);
        panel.setSize(320, 480);
        panel.setVisible(true);
    }
    void TearDown() override
    {
        nr::Config().SetApiSessionKey("");
        nr::Config().Finalize();
    }
    /** Makes the idea the open one, its document in its own folder under the ideas root. */
    void OpenIdea()
    {
        // Changes only the controller. A test calls SetIdea afterwards to load the panel under the
        // new state.
        controller.ideaOpen = true;
        controller.openIdea = juce::Uuid(juce::String(idea.uuid));
        controller.documentPath = root.getChildFile(juce::String(idea.uuid))
                                      .getChildFile(juce::String(idea.filename))
                                      .getFullPathName()
                                      .toStdString();
    }
    void Type(juce::TextEditor& field, const juce::String& text)
    {
        // Setting the text without a notification and then calling the handler runs the panel's
        // reaction once and at once. JUCE's own change notification would arrive later through the
        // message loop.
        field.setText(text, false);
        panel.textEditorTextChanged(field);
    }

    juce::File root;
    LibraryController controller;
    PanelEvents events;
    IdeaInfo idea;
    IdeaPropertiesComponent panel;
};

TEST_F(PropertiesTest, TallAndWideLayouts)
{
    // The numbers hang together. The 124-pixel icon is centred, (320 - 124) / 2 = 98, with the
    // colour and info buttons 15 pixels to either side and all three ending at y = 134. The three
    // lower buttons step by 100, 95 wide plus a gap of 5.
    panel.setSize(320, 480);
    EXPECT_EQ(panel.GetIconButton().getBounds(), Rect(98, 10, 124, 124));
    EXPECT_EQ(panel.GetColourButton().getBounds(), Rect(237, 90, 44, 44));
    EXPECT_EQ(panel.GetNameEditor().getBounds(), Rect(12, 144, 296, 25));
    EXPECT_EQ(panel.GetTagsButton().getBounds(), Rect(10, 179, 300, 25));
    EXPECT_EQ(panel.GetSaveButton().getBounds(), Rect(100, 425, 120, 40));
    EXPECT_EQ(panel.GetDuplicateButton().getBounds(), Rect(10, 371, 95, 44));
    EXPECT_EQ(panel.GetDeleteButton().getBounds(), Rect(110, 371, 95, 44));
    EXPECT_EQ(panel.GetDeleteFromDeviceButton().getBounds(), Rect(210, 371, 95, 44));
    EXPECT_FALSE(panel.GetStats().isVisible());
    EXPECT_TRUE(panel.GetInfoButton().isVisible());
    EXPECT_EQ(panel.GetInfoButton().getBounds(), Rect(39, 90, 44, 44));
    EXPECT_EQ(panel.GetNotesEditor().getBounds(), Rect(12, 224, 296, 127));
    EXPECT_EQ(panel.GetCancelButton().getBounds(), Rect(5, 5, 44, 44));
    EXPECT_EQ(panel.GetTagsPage().getBounds(), Rect(5, 5, 310, 470));

    // Here the statistics stand in the panel itself, so the button that would pop them up is
    // hidden. The right column ends 10 pixels from the edge: 714 + 44 and 638 + 120 both give 758.
    // The lower buttons step by 150, 145 wide plus 5.
    panel.setSize(768, 500);
    EXPECT_FALSE(panel.GetInfoButton().isVisible());
    EXPECT_TRUE(panel.GetStats().isVisible());
    EXPECT_EQ(panel.GetStats().getBounds(), Rect(61, 301, 446, 125));
    EXPECT_EQ(panel.GetColourButton().getBounds(), Rect(714, 141, 44, 44));
    EXPECT_EQ(panel.GetIconButton().getBounds(), Rect(524, 10, 175, 175));
    EXPECT_EQ(panel.GetNameEditor().getBounds(), Rect(61, 10, 446, 25));
    EXPECT_EQ(panel.GetTagsButton().getBounds(), Rect(59, 45, 450, 25));
    EXPECT_EQ(panel.GetNotesEditor().getBounds(), Rect(61, 90, 446, 201));
    EXPECT_EQ(panel.GetDuplicateButton().getBounds(), Rect(59, 446, 145, 44));
    EXPECT_EQ(panel.GetDeleteButton().getBounds(), Rect(209, 446, 145, 44));
    EXPECT_EQ(panel.GetDeleteFromDeviceButton().getBounds(), Rect(359, 446, 145, 44));
    EXPECT_EQ(panel.GetSaveButton().getBounds(), Rect(638, 450, 120, 40));
}

TEST_F(PropertiesTest, OnlyTheOpenIdeaInItsFolderIsEditable)
{
    // Nothing has been opened yet, so this load must fill the fields and still lock them.
    panel.SetIdea(idea.uuid);
    EXPECT_EQ(panel.GetNameEditor().getText(), "Quiet River");
    EXPECT_EQ(panel.GetNotesEditor().getText(), "first verse");
    EXPECT_EQ(panel.GetColour(), juce::Colour(0xfff1553fu)) << "red and blue exchanged back, opaque";
    EXPECT_EQ(panel.GetTagsPage().GetTags(), std::set<std::string>{"demo"});
    // JUCE keeps item id 0 for "nothing selected", so ids start at 1 and the item at index 1 has
    // id 2.
    EXPECT_EQ(panel.GetTagsPage().GetTagPicker().GetComboBox().getItemId(1), 2) << "available tags from 1";
    // The casts give the list one element type, which the loop needs because the controls are of
    // different classes.
    for (juce::Component* c :
         {static_cast<juce::Component*>(&panel.GetNameEditor()), static_cast<juce::Component*>(&panel.GetNotesEditor()),
          static_cast<juce::Component*>(&panel.GetColourButton()),
          static_cast<juce::Component*>(&panel.GetIconButton()), static_cast<juce::Component*>(&panel.GetTagsButton()),
          static_cast<juce::Component*>(&panel.GetDuplicateButton()),
          static_cast<juce::Component*>(&panel.GetDeleteFromDeviceButton()),
          static_cast<juce::Component*>(&panel.GetSaveButton())})
        EXPECT_FALSE(c->isEnabled()) << c->getName();
    // Deleting the idea and looking at its statistics do not need it to be open.
    EXPECT_TRUE(panel.GetDeleteButton().isEnabled());
    EXPECT_TRUE(panel.GetInfoButton().isEnabled());
    EXPECT_EQ(panel.GetStats().GetLine(3), "Tempo: 96 BPM");

    // Open, in its own folder, but signed out: no "Delete From Device".
    OpenIdea();
    panel.SetIdea(idea.uuid);
    EXPECT_TRUE(panel.GetNameEditor().isEnabled());
    EXPECT_TRUE(panel.GetDuplicateButton().isEnabled());
    EXPECT_FALSE(panel.GetDeleteFromDeviceButton().isEnabled());
    // Being editable is not enough: a freshly loaded idea has no change to save.
    EXPECT_FALSE(panel.GetSaveButton().isEnabled());
    // Only the session key changes between the two loads, so it alone accounts for the button.
    // Loading again keeps the check from relying on the panel noticing a changed key by itself.
    nr::Config().SetApiSessionKey("session");
    panel.SetIdea(idea.uuid);
    EXPECT_TRUE(panel.GetDeleteFromDeviceButton().isEnabled());

    // Open but kept outside its idea folder: read-only.
    controller.documentPath =
        root.getChildFile("elsewhere").getChildFile(juce::String(idea.filename)).getFullPathName().toStdString();
    // The idea is still the open one and its file name is unchanged. Only the parent folder
    // differs, so this isolates the folder condition.
    panel.SetIdea(idea.uuid);
    EXPECT_FALSE(panel.GetNameEditor().isEnabled());
}

TEST_F(PropertiesTest, SaveEnablingAndEscape)
{
    OpenIdea();
    panel.SetIdea(idea.uuid);
    auto& name = panel.GetNameEditor();
    // A name made only of spaces and tabs counts as no name, though the text did change. One
    // visible character is enough, even after leading spaces.
    Type(name, "   \t");
    EXPECT_FALSE(panel.GetSaveButton().isEnabled());
    Type(name, "  a");
    EXPECT_TRUE(panel.GetSaveButton().isEnabled());

    // Escape puts back the stored text; Return stores it.
    panel.textEditorEscapeKeyPressed(name);
    EXPECT_EQ(name.getText(), "Quiet River");
    Type(panel.GetNotesEditor(), "second verse");
    panel.textEditorEscapeKeyPressed(panel.GetNotesEditor());
    EXPECT_EQ(panel.GetNotesEditor().getText(), "first verse");
    // Return puts the text into the panel's record. The check reads that record, not the
    // controller, since storing a field is a separate step from saving the idea.
    Type(panel.GetNotesEditor(), "bridge");
    panel.textEditorReturnKeyPressed(panel.GetNotesEditor());
    EXPECT_EQ(panel.GetRecord().notes, "bridge");
}

TEST_F(PropertiesTest, TheNameFieldShowsItsLimitOnceTheNameNearsIt)
{
    OpenIdea();
    panel.SetIdea(idea.uuid);
    auto& name = panel.GetNameEditor();
    // Starts from an empty field so the key counts below are the name's length. The notification
    // is sent this time, and pumping the messages delivers it before anything is checked.
    name.setText({}, true);
    nr::test::PumpPending();
    // What the panel shows of the name's length: a label over the field's right end.
    const auto shownLength = [this]() -> juce::Label*
    {
        // The label is recognised by its text because the panel offers no accessor for it here. It
        // is looked up afresh after each change instead of keeping a pointer, and a null result
        // means no count is shown.
        for (auto* child : panel.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child);
                label != nullptr && label->isVisible() && label->getText().endsWith("/50"))
                return label;
        return nullptr;
    };
    const auto typeKeys = [&name](int count)
    {
        // Keys go through the editor's own key handling, as typing does, so the length limit
        // applies to them. The letters run from a to z and start again.
        for (int i = 0; i < count; ++i)
            name.keyPressed(juce::KeyPress('a' + i % 26, 0, static_cast<juce::juce_wchar>('a' + i % 26)));
        nr::test::PumpPending();
    };

    // Pins the threshold exactly: 39 characters show nothing, the fortieth brings up "40/50".
    typeKeys(39);
    EXPECT_EQ(shownLength(), nullptr) << "a name well inside the limit shows no count";
    typeKeys(1);
    auto* near = shownLength();
    ASSERT_NE(near, nullptr);
    EXPECT_EQ(near->getText(), "40/50");
    EXPECT_TRUE(name.getBounds().contains(near->getBounds()));
    // Copied now, since the label may be recoloured or replaced by the keys that follow.
    const juce::Colour nearColour = near->findColour(juce::Label::textColourId);

    // Keys past the limit land nowhere; the count says why, in another colour.
    typeKeys(15);
    // 40 characters plus 15 keys would be 55, so the last five are dropped.
    EXPECT_EQ(name.getTotalNumChars(), 50);
    auto* full = shownLength();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->getText(), "50/50");
    EXPECT_NE(full->findColour(juce::Label::textColourId), nearColour);
    nr::test::Snapshot(panel, "idea_properties_name_at_limit");

    // The text does not run under the count.
    EXPECT_LE(name.getWidth() - name.getBorder().getRight(), full->getX() - name.getX());

    // Another idea's short name takes the count away again.
    panel.SetIdea(idea.uuid);
    // The reload puts back "Quiet River", 11 characters and far below the 40 where the count
    // starts.
    EXPECT_EQ(shownLength(), nullptr);
}

TEST_F(PropertiesTest, OnePopupAtATime)
{
    OpenIdea();
    panel.SetIdea(idea.uuid);
    // The first click opens the popup and a second on the same button closes it. A click on
    // another popup's button replaces the open one.
    panel.buttonClicked(&panel.GetColourButton());
    ASSERT_NE(panel.GetColourPicker(), nullptr);
    // Centred on the name field, at its top.
    EXPECT_EQ(panel.GetColourPicker()->getBounds(), Rect(160 - 88, 144, 176, 176));
    panel.buttonClicked(&panel.GetColourButton());
    EXPECT_EQ(panel.GetColourPicker(), nullptr);

    panel.buttonClicked(&panel.GetColourButton());
    panel.buttonClicked(&panel.GetIconButton());
    EXPECT_EQ(panel.GetColourPicker(), nullptr);
    ASSERT_NE(panel.GetOpenIconPicker(), nullptr);
    // The name field's centre is 12 + 296 / 2 = 160, so the 210-pixel picker starts at 160 - 105 =
    // 55.
    EXPECT_EQ(panel.GetOpenIconPicker()->getBounds(), Rect(55, 144, 210, 210));
    panel.buttonClicked(&panel.GetInfoButton());
    EXPECT_EQ(panel.GetOpenIconPicker(), nullptr);
    ASSERT_NE(panel.GetStatsPopup(), nullptr);
    // The width is odd, so half of 251 is rounded down to 125 and the popup starts at x = 35.
    EXPECT_EQ(panel.GetStatsPopup()->getBounds(), Rect(160 - 125, 144, 251, 125));
    panel.StatsClicked();
    EXPECT_EQ(panel.GetStatsPopup(), nullptr);

    // Hiding the panel and loading another idea close nothing.
    panel.buttonClicked(&panel.GetIconButton());
    panel.setVisible(false);
    panel.SetIdea(idea.uuid);
    panel.setVisible(true);
    EXPECT_NE(panel.GetOpenIconPicker(), nullptr);
}

TEST_F(PropertiesTest, PickingAColourOrAnIconEditsTheRecord)
{
    OpenIdea();
    panel.SetIdea(idea.uuid);
    panel.buttonClicked(&panel.GetColourButton());
    panel.ColourPicked(juce::Colour(0xff4aaf53u));
    EXPECT_EQ(panel.GetColourPicker(), nullptr);
    EXPECT_EQ(panel.GetColour(), juce::Colour(0xff4aaf53u));
    // Picked red 4a, green af, blue 53 is stored as 0x53af4a, the reverse of the conversion made
    // on loading.
    EXPECT_EQ(panel.GetRecord().color, 0x53af4a) << "stored with red in the low byte";
    EXPECT_TRUE(panel.GetSaveButton().isEnabled());

    panel.buttonClicked(&panel.GetIconButton());
    panel.IconPicked("05-beer.png");
    EXPECT_EQ(panel.GetOpenIconPicker(), nullptr);
    EXPECT_EQ(panel.GetRecord().icon, "05-beer.png");
    EXPECT_EQ(panel.GetIconImage(), IdeaIconLibrary::GetInstance().GetIcon("05-beer.png"));
    // The comparison covers the whole list, so it also shows that picking a colour sent none of
    // the recorded events.
    EXPECT_EQ(events.events, std::vector<std::string>{"icon"});
}

TEST_F(PropertiesTest, SavingHandsTheRecordToTheControllerAndKeepsAFailureOpen)
{
    OpenIdea();
    panel.SetIdea(idea.uuid);
    Type(panel.GetNameEditor(), "Loud River");
    panel.textEditorReturnKeyPressed(panel.GetNameEditor());
    // "live" is not among the library's tags, so this also checks that a new tag gets through to
    // the saved record.
    panel.GetTagsPage().GetTagPicker().SetTags({"demo", "live"});

    // Refused: nothing reaches the listeners, the panel stays open with the edits and says why.
    controller.setInfoResult = nr::kResult_NotFound;
    panel.buttonClicked(&panel.GetSaveButton());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(events.saved.empty());
    ASSERT_EQ(controller.boxes.size(), 1u);
    EXPECT_EQ(controller.boxes[0].title, "Changes Not Saved");
    EXPECT_EQ(panel.GetNameEditor().getText(), "Loud River");

    controller.setInfoResult = nr::kResult_Success;
    // Nothing is typed again: the second click must send the edits kept from the refused one. The
    // controller records both attempts, hence two written records, but the listener hears only of
    // the accepted one.
    panel.buttonClicked(&panel.GetSaveButton());
    EXPECT_FALSE(panel.isVisible());
    ASSERT_EQ(controller.written.size(), 2u);
    EXPECT_EQ(controller.written.back().name, "Loud River");
    EXPECT_EQ(controller.written.back().tags, (std::set<std::string>{"demo", "live"}));
    ASSERT_EQ(events.saved.size(), 1u);
    EXPECT_EQ(events.saved[0].name, "Loud River");

    // An idea that is not open writes nothing.
    controller.ideaOpen = false;
    panel.setVisible(true);
    panel.buttonClicked(&panel.GetSaveButton());
    EXPECT_EQ(controller.written.size(), 2u);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(PropertiesTest, WhatTheFieldsShowIsSavedEvenWithoutReturn)
{
    // The user types into both fields and clicks "Save Changes" straight away: the button takes no focus, so
    // neither field has lost it.
    OpenIdea();
    panel.SetIdea(idea.uuid);
    Type(panel.GetNameEditor(), "Loud River");
    Type(panel.GetNotesEditor(), "second verse, slower");
    // Return was never pressed, so saving has to take the text from the fields themselves and not
    // rely on an earlier commit.
    panel.buttonClicked(&panel.GetSaveButton());
    ASSERT_EQ(controller.written.size(), 1u);
    EXPECT_EQ(controller.written[0].name, "Loud River");
    EXPECT_EQ(controller.written[0].notes, "second verse, slower");
    ASSERT_EQ(events.saved.size(), 1u);
    EXPECT_EQ(events.saved[0].notes, "second verse, slower");
}

TEST_F(PropertiesTest, AnIdeaMissingFromTheLibraryLeavesNothingEditable)
{
    OpenIdea();
    panel.SetIdea(idea.uuid);
    Type(panel.GetNameEditor(), "Edited");
    EXPECT_TRUE(panel.GetSaveButton().isEnabled());

    // A default-constructed juce::Uuid is random, so no library record matches it. The controller
    // names it as the open idea, so its absence from the library is not mixed up with a different
    // idea being open.
    const std::string missing = juce::Uuid().toString().toStdString();
    controller.openIdea = juce::Uuid(juce::String(missing));
    panel.SetIdea(missing);
    EXPECT_FALSE(panel.GetSaveButton().isEnabled());
    EXPECT_FALSE(panel.GetNameEditor().isEnabled());
    EXPECT_TRUE(panel.GetNameEditor().getText().isEmpty()) << "the previous idea's name is gone";
    EXPECT_EQ(panel.GetRecord().uuid, missing);
    // Calling the handler directly gets past the disabled button, so this checks that the save
    // itself writes nothing.
    panel.buttonClicked(&panel.GetSaveButton());
    EXPECT_TRUE(controller.written.empty());
}

TEST_F(PropertiesTest, ButtonsReportTheIdeaAndHide)
{
    // The idea is not open, so some of these buttons are disabled. The handler is called directly,
    // which means this covers what each button reports and not when it can be clicked.
    panel.SetIdea(idea.uuid);
    const struct
    {
        juce::Button* button;
        std::string event;
    } cases[] = {{&panel.GetCancelButton(), "cancel"},
                 {&panel.GetDuplicateButton(), "duplicate " + idea.uuid},
                 {&panel.GetDeleteButton(), "delete " + idea.uuid},
                 {&panel.GetDeleteFromDeviceButton(), "delete from device " + idea.uuid}};
    for (const auto& c : cases)
    {
        // Each click hides the panel, so it is shown again before the next one. Otherwise the
        // check after the click would pass without the click doing anything.
        panel.setVisible(true);
        panel.buttonClicked(c.button);
        EXPECT_FALSE(panel.isVisible()) << c.event;
        EXPECT_EQ(events.events.back(), c.event);
    }
    panel.buttonClicked(&panel.GetTagsButton());
    // The panel itself is still hidden by the last case. isVisible reports the page's own flag and
    // does not look at its parents, so the check holds all the same.
    EXPECT_TRUE(panel.GetTagsPage().isVisible());
}

TEST_F(PropertiesTest, PanelSnapshot)
{
    OpenIdea();
    panel.SetIdea(idea.uuid);
    const auto image = nr::test::CheckSnapshot(panel, "idea_properties_tall");
    // Opaque inside its frame: the top bar beneath does not show through.
    EXPECT_EQ(image.getPixelAt(image.getWidth() / 2, 4).getAlpha(), 255);
    // Near the lower left corner, measured from the image's own height so the point follows the
    // snapshot's size.
    EXPECT_EQ(image.getPixelAt(6, image.getHeight() - 6).getAlpha(), 255);

    panel.setSize(768, 500);
    nr::test::CheckSnapshot(panel, "idea_properties_wide");
}

} // namespace
