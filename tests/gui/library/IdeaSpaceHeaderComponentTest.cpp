/*
 * Exercises the header component directly: it is given a size and its handlers are called as a
 * user's action would call them. The search and button tests register a listener that logs
 * callbacks as strings, so both the events and their order can be compared. Changes to the search
 * text are delivered through the message queue, which is pumped before checking, while button
 * events are expected at once. A presenter stands in for the sort menu and returns a chosen item.
 * The last test needs no header and checks how ideas compare by colour.
 */
#include "LibraryTestSupport.h"

#include "gui/library/IdeaSpaceHeaderComponent.h"

#include <gtest/gtest.h>

namespace
{

using Rect = juce::Rectangle<int>;

// Search text is logged in quotes, so an empty text still leaves a visible entry, "text ''".
struct IdeaSpaceHeaderEvents : IdeaSpaceHeaderComponent::Listener
{
    void NewIdeaClicked() override { events.push_back("new"); }
    void SortChanged() override { events.push_back("sort"); }
    void DeleteAllIdeasClicked() override { events.push_back("delete all"); }
    void SearchFocusChanged(bool focused) override { events.push_back(focused ? "focus" : "blur"); }
    void SearchTextChanged(const std::string& text) override { events.push_back("text '" + text + "'"); }
    void SyncClicked() override { events.push_back("sync"); }
    std::vector<std::string> events;
};

TEST(IdeaSpaceHeader, NarrowAndWideLayouts)
{
    nr::test::Look();
    IdeaSpaceHeaderComponent header;
    header.setSize(300, 55);
    // At width 300, sync starts at 300 - 55 = 245 and sort at 245 - 10 - 55 = 180. The search box
    // fills what is left, from 65 to 180, and the cancel button covers its last 25 pixels.
    EXPECT_EQ(header.GetNewIdeaButton().getBounds(), Rect(0, 0, 55, 55));
    EXPECT_EQ(header.GetSyncButton().getBounds(), Rect(245, 0, 55, 55));
    EXPECT_EQ(header.GetSortButton().getBounds(), Rect(180, 0, 55, 55));
    EXPECT_EQ(header.GetSearchBox().getBounds(), Rect(65, 15, 115, 25));
    EXPECT_EQ(header.GetCancelButton().getBounds(), Rect(155, 15, 25, 25));

    // With room to spare, the search box and sort button form a centred block of 295 + 55 = 350
    // pixels, starting at (1000 - 350) / 2 = 325.
    header.setSize(1000, 55);
    EXPECT_EQ(header.GetSortButton().getBounds(), Rect(620, 0, 55, 55));
    EXPECT_EQ(header.GetSearchBox().getBounds(), Rect(325, 15, 295, 25));
    EXPECT_EQ(header.GetCancelButton().getBounds(), Rect(595, 15, 25, 25));
    EXPECT_EQ(header.GetSyncButton().getBounds(), Rect(945, 0, 55, 55));
}

TEST(IdeaSpaceHeader, SearchBoxRules)
{
    nr::test::Look();
    IdeaSpaceHeaderComponent header;
    header.setSize(300, 55);
    IdeaSpaceHeaderEvents events;
    header.addListener(&events);
    auto& box = header.GetSearchBox();
    EXPECT_FALSE(header.GetCancelButton().isVisible());

    // Typing a letter shows the clear button; deleting it by typing leaves the button.
    box.setText("d", true);
    // A TextEditor posts its change message rather than calling listeners inside setText, so
    // without pumping nothing would have arrived yet.
    nr::test::PumpPending();
    EXPECT_TRUE(header.GetCancelButton().isVisible());
    box.setText("", true);
    nr::test::PumpPending();
    EXPECT_TRUE(header.GetCancelButton().isVisible());
    EXPECT_EQ(events.events, (std::vector<std::string>{"text 'd'", "text ''"}));

    // Return repeats the text; Escape clears it with exactly one empty text and hides the button.
    events.events.clear();
    // Set without a change message, so "text 'vox'" can come only from the Return handler.
    box.setText("vox", false);
    header.textEditorReturnKeyPressed(box);
    header.textEditorEscapeKeyPressed(box);
    // Pumping also brings in any late change message from the clearing, which would show up as a
    // second empty text.
    nr::test::PumpPending();
    EXPECT_EQ(events.events, (std::vector<std::string>{"text 'vox'", "text ''"}));
    EXPECT_FALSE(header.GetCancelButton().isVisible());
    EXPECT_TRUE(box.getText().isEmpty());

    header.TextEditorFocusGained(&box);
    header.textEditorFocusLost(box);
    EXPECT_EQ(events.events.back(), "blur");
    EXPECT_EQ(events.events[events.events.size() - 2], "focus");
}

TEST(IdeaSpaceHeader, NewIdeaSortAndSyncButtons)
{
    nr::test::Look();
    IdeaSpaceHeaderComponent header;
    header.setSize(1000, 55);
    IdeaSpaceHeaderEvents events;
    header.addListener(&events);
    header.NewIdeaPressed(true);
    header.NewIdeaPressed(false);
    EXPECT_EQ(events.events, (std::vector<std::string>{"delete all", "new"}));

    // The menu lists the seven orders, the current one ticked.
    std::vector<std::string> texts;
    std::string ticked;
    int answer = 5;
    IdeaSpaceHeaderComponent::SetMenuPresenter(
        [&](juce::PopupMenu& menu, juce::Component& target)
        {
            EXPECT_EQ(&target, &header.GetSortButton());
            texts.clear();
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            {
                texts.push_back(it.getItem().text.toStdString());
                if (it.getItem().isTicked)
                    ticked = it.getItem().text.toStdString();
            }
            return answer;
        });
    // ID 4 ticks the third entry, so IDs are not positions in the menu.
    header.SetSortId(4);
    events.events.clear();
    header.buttonClicked(&header.GetSortButton());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Sort by Modification Date - Newest First", "Sort by Modification Date - Oldest First",
                         "Sort by Creation Date - Newest First", "Sort by Creation Date - Oldest First",
                         "Sort by Name - A-Z", "Sort by Name - Z-A", "Sort by Color"}));
    EXPECT_EQ(ticked, "Sort by Creation Date - Newest First");
    EXPECT_EQ(header.GetSortId(), 5);
    EXPECT_EQ(events.events, std::vector<std::string>{"sort"});
    // Dismissed, or the ticked entry again: nothing.
    for (int dismissed : {0, 5})
    {
        answer = dismissed;
        header.buttonClicked(&header.GetSortButton());
    }
    EXPECT_EQ(events.events, std::vector<std::string>{"sort"});
    // The presenter is set on the class and its lambda refers to this test's locals, so it must be
    // removed before they go out of scope.
    IdeaSpaceHeaderComponent::SetMenuPresenter(nullptr);

    header.buttonClicked(&header.GetSyncButton());
    EXPECT_EQ(events.events.back(), "sync");
}

TEST(IdeaSpaceHeader, ColourKeysOrderHuesThenBrightness)
{
    const auto idea = [](std::int32_t colour)
    {
        nr::IdeaInfo info;
        info.color = colour;
        return info;
    };
    // Record colours keep red in the low byte: magenta, blue, cyan, green, yellow, red, white, grey, black.
    const std::int32_t order[] = {0xff00ff, 0xff0000, 0xffff00, 0x00ff00, 0x00ffff, 0x0000ff, 0xffffff, 0x808080, 0};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
    {
        // Checking each neighbouring pair both ways proves a strict order; a tie would fail the
        // first check.
        EXPECT_TRUE(CompareIdeasByColor(idea(order[i]), idea(order[i + 1]))) << i;
        EXPECT_FALSE(CompareIdeasByColor(idea(order[i + 1]), idea(order[i]))) << i;
    }
    // Magenta's hue of 300 degrees gives 307 and red's 0 gives 7; the larger key sorts first.
    EXPECT_NEAR(IdeaColorKey(idea(0xff00ff)), 307.0f, 1.0e-3f);
    EXPECT_NEAR(IdeaColorKey(idea(0x0000ff)), 7.0f, 1.0e-3f);
    // Equal colours must not precede each other, as a sort's comparison requires.
    EXPECT_FALSE(CompareIdeasByColor(idea(0x123456), idea(0x123456)));
}

} // namespace
