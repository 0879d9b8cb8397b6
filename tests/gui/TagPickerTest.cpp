/*
 * Exercises a tag picker that joins an editable combo box to a set of removable chips. The fixture
 * listens to its own picker and counts the reports, so a test can compare the tag set, the chips,
 * the box's choices and the number of user changes after the same action. Tags go in through the
 * box's change handler and come out through a chip's delete button handler, both called directly.
 * Tags set by code must raise no report.
 */
#include "GuiTestSupport.h"

#include "gui/look/TagPickerComponent.h"

#include <cmath>

namespace nr::test
{
namespace
{

class TagPickerTest : public ::testing::Test, public TagPickerComponent::Listener
{
protected:
    TagPickerTest()
    {
        Look();
        picker.setSize(200, 120);
        picker.AddListener(this);
    }

    void TagsChanged() override { ++changes; }

    /** Types text into the box and presses return. */
    void Type(const juce::String& text)
    {
        // The text is set silently and the handler called by hand, which gives one report at once;
        // the box's own notification would arrive later, through the message queue.
        picker.GetComboBox().setText(text, juce::dontSendNotification);
        picker.comboBoxChanged(&picker.GetComboBox());
    }

    std::vector<std::string> ChipTexts() const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < picker.GetNumChips(); ++i)
            texts.push_back(picker.GetChip(i)->GetText());
        return texts;
    }

    std::vector<juce::String> Choices()
    {
        std::vector<juce::String> items;
        for (int i = 0; i < picker.GetComboBox().getNumItems(); ++i)
            items.push_back(picker.GetComboBox().getItemText(i));
        return items;
    }

    TagPickerComponent picker;
    int changes = 0;
};

TEST_F(TagPickerTest, TypedTagIsLowerCasedAddedToChoicesAndClearsTheBox)
{
    picker.SetTagChoices({"jazz"});
    Type("Rock");
    EXPECT_EQ(picker.GetTags(), (std::set<std::string>{"rock"}));
    EXPECT_EQ(ChipTexts(), (std::vector<std::string>{"rock"}));
    EXPECT_EQ(Choices(), (std::vector<juce::String>{"jazz", "rock"}));
    // Ids count from 1 while item indexes count from 0, so the item at index 1 has id 2.
    EXPECT_EQ(picker.GetComboBox().getItemId(1), 2);
    EXPECT_TRUE(picker.GetComboBox().getText().isEmpty());
    EXPECT_EQ(changes, 1);

    // The box's own change notification for the cleared text adds nothing but is still reported.
    PumpPending();
    EXPECT_EQ(picker.GetTags().size(), 1u);
}

TEST_F(TagPickerTest, EmptyOrSpacedTextIsRefusedButStillReported)
{
    Type("two words");
    EXPECT_TRUE(picker.GetTags().empty());
    EXPECT_EQ(picker.GetNumChips(), 0);
    // Refused text stays in the box, where the user can still correct it, unlike accepted text,
    // which is cleared.
    EXPECT_EQ(picker.GetComboBox().getText(), "two words");
    EXPECT_EQ(picker.GetComboBox().getNumItems(), 0);
    Type("");
    EXPECT_TRUE(picker.GetTags().empty());
    EXPECT_EQ(changes, 2);
}

TEST_F(TagPickerTest, PickingAChoiceLeavesTheChoicesAlone)
{
    picker.SetTagChoices({"", "Funk", "jazz"}); // the empty string uses up id 1
    EXPECT_EQ(picker.GetComboBox().getNumItems(), 2);
    EXPECT_EQ(picker.GetComboBox().getItemId(0), 2);
    EXPECT_EQ(picker.GetComboBox().getItemId(1), 3);

    picker.GetComboBox().setSelectedId(2, juce::dontSendNotification);
    picker.comboBoxChanged(&picker.GetComboBox());
    // The tag is lower-cased but matches the choice "Funk" regardless of case, so no second item
    // "funk" appears.
    EXPECT_EQ(picker.GetTags(), (std::set<std::string>{"funk"}));
    EXPECT_EQ(Choices(), (std::vector<juce::String>{"Funk", "jazz"}));
}

TEST_F(TagPickerTest, ChipsFollowSetOrderAndDeleteRemovesTheTag)
{
    Type("beta");
    Type("Alpha");
    Type("beta"); // again: no effect on the set, still reported
    EXPECT_EQ(ChipTexts(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(changes, 3);

    auto* alpha = picker.GetChip(0);
    alpha->buttonClicked(&alpha->GetDeleteButton());
    EXPECT_EQ(picker.GetTags(), (std::set<std::string>{"beta"}));
    EXPECT_EQ(ChipTexts(), (std::vector<std::string>{"beta"}));
    // The chip is fetched again because deleting "alpha" moved "beta" from index 1 to index 0.
    picker.GetChip(0)->buttonClicked(&picker.GetChip(0)->GetDeleteButton());
    EXPECT_TRUE(picker.GetTags().empty());
    EXPECT_EQ(picker.GetNumChips(), 0);
    // Three typed entries and two deletions make five reports.
    EXPECT_EQ(changes, 5);
}

TEST_F(TagPickerTest, ChipsAreSizedByTheirTextAndWrap)
{
    TagComponent chip("pop");
    const float textWidth = chip.GetFont().getStringWidthFloat("pop");
    EXPECT_EQ(chip.getHeight(), 25);
    // The text width is rounded up before the fixed 30 pixels are added, so a fractional width
    // cannot cut off the last letter.
    EXPECT_EQ(chip.getWidth(), static_cast<int>(std::ceil(textWidth)) + 30);

    picker.SetTags({"ab", "cd"});
    ASSERT_EQ(picker.GetNumChips(), 2);
    EXPECT_EQ(picker.GetChip(0)->getPosition(), juce::Point<int>(0, 30));
    // Chips on a line are 5 pixels apart. Lines are 30 apart, which is the chip height of 25 plus
    // the same gap, and the first one starts at y = 30.
    EXPECT_EQ(picker.GetChip(1)->getPosition(), juce::Point<int>(picker.GetChip(0)->getRight() + 5, 30));

    // "a-tag..." sorts first. Wider than the picker, it moves to a new line although it is the first chip
    // of its line, leaving that line empty; the chip after it starts the next line.
    picker.SetTags({"ab", "cd", "a-tag-far-too-long-for-one-line-of-the-picker"});
    ASSERT_EQ(picker.GetNumChips(), 3);
    ASSERT_GT(picker.GetChip(0)->getWidth(), picker.getWidth());
    EXPECT_EQ(picker.GetChip(0)->getPosition(), juce::Point<int>(0, 60));
    EXPECT_EQ(picker.GetChip(1)->getPosition(), juce::Point<int>(0, 90));
    EXPECT_EQ(picker.GetChip(2)->getPosition(), juce::Point<int>(picker.GetChip(1)->getRight() + 5, 90));
    EXPECT_EQ(changes, 0); // setting the tags is not a user change

    picker.SetTags({"rock", "jazz", "live"});
    CheckSnapshot(picker, "tag_picker");
}

} // namespace
} // namespace nr::test
