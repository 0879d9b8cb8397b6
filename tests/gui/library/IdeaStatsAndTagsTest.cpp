/*
 * Checks the statistics panel's text lines, number formats, drawn margins and press notification,
 * then the tags page's layout, tag set and choice list. Each test builds its own component and
 * calls its methods and mouse or button handlers directly, so results can be read straight after
 * the call. The date text depends on the process's time zone, so the test that reads dates first
 * pins the zone to UTC for its whole length.
 */
#include "LibraryTestSupport.h"

#include "gui/library/IdeaStatsComponent.h"
#include "gui/library/TagsComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{

/** Runs the test in UTC and puts the time zone back afterwards. */
class UtcZone
{
public:
    UtcZone()
    {
        // The text is copied before setenv runs, because the pointer from getenv may no longer be
        // valid once the variable changes.
        if (const char* tz = std::getenv("TZ"))
            previous = tz;
        // An empty copy could mean either an unset or an empty TZ; this flag lets the destructor
        // unset the variable instead of setting it to nothing.
        had = std::getenv("TZ") != nullptr;
        setenv("TZ", "UTC", 1);
        // The C library takes up the changed TZ here; the destructor needs the same call after
        // putting the old value back.
        tzset();
    }
    ~UtcZone()
    {
        if (had)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string previous;
    bool had = false;
};

TEST(IdeaStats, TheFiveLines)
{
    UtcZone utc;
    IdeaStatsComponent stats;
    EXPECT_EQ(stats.getHeight(), 125);
    // 1700000000 s is 2023-11-14 22:13:20 UTC; the creation time lies after the year 9999.
    stats.SetStats(253402300800000LL, 1700000000123LL, 12.345, 120.5, 1);
    // 253402300800000 ms is the first moment of the year 10000, and such a time leaves its line
    // empty.
    EXPECT_EQ(stats.GetLine(0), juce::String());
    EXPECT_EQ(stats.GetLine(1), "Modified: November 14 2023 10:13 PM");
    EXPECT_EQ(stats.GetLine(2), "Duration: 12.35 seconds");
    EXPECT_EQ(stats.GetLine(3), "Tempo: 120.5 BPM");
    EXPECT_EQ(stats.GetLine(4), "Activity: Saved 1 times");
    // Zero is a real time, the start of 1970, and not a mark for "no date".
    stats.SetStats(0, 0, 0.0, 95.0, 12);
    EXPECT_EQ(stats.GetLine(0), "Created: January 01 1970 12:00 AM");
    EXPECT_EQ(stats.GetLine(3), "Tempo: 95 BPM");
}

TEST(IdeaStats, NumberFormats)
{
    // Rounding acts on the stored binary value: 12.345 lies just above the half and gives 12.35,
    // while 1.005 lies just below and gives 1.00. A tiny negative keeps its sign, and a huge value
    // switches to exponent notation.
    const struct
    {
        double value;
        const char* text;
    } decimals[] = {{12.345, "12.35"}, {0.0, "0.00"},  {1.005, "1.00"},           {-0.001, "-0.00"},
                    {-2.5, "-2.50"},   {0.07, "0.07"}, {123456.789, "123456.79"}, {2.0e21, "2e+21"}};
    for (const auto& c : decimals)
        EXPECT_EQ(IdeaStatsComponent::TwoDecimals(c.value), c.text) << c.value;
    EXPECT_EQ(IdeaStatsComponent::DefaultNotation(95.0), "95");
    EXPECT_EQ(IdeaStatsComponent::DefaultNotation(120.5), "120.5");
    // Six significant digits remain, and trailing zeros are dropped.
    EXPECT_EQ(IdeaStatsComponent::DefaultNotation(133.3333), "133.333");
}

TEST(IdeaStats, TheLinesKeepAMarginInsideTheFrame)
{
    // At the panel's size (446 x 125) no line's pixels reach into the three rows next to the frame's top and
    // bottom edges (the frame is drawn at y = 2 and 122, 1.5 pixels wide).
    nr::test::Look();
    IdeaStatsComponent stats;
    stats.setSize(446, IdeaStatsComponent::kHeight);
    stats.SetStats(1700000000123LL, 1700000000123LL, 12.345, 120.5, 1);
    const juce::Image image = stats.createComponentSnapshot(stats.getLocalBounds());
    // Ten columns at either end are left out, so the frame's vertical sides do not count as text.
    for (const int y : {4, 5, 6, 118, 119, 120})
        for (int x = 10; x < stats.getWidth() - 10; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << "a line touches the frame at (" << x << ", " << y << ")";
}

TEST(IdeaStats, APressTellsTheListeners)
{
    struct Clicks : IdeaStatsComponent::Listener
    {
        void StatsClicked() override { ++count; }
        int count = 0;
    } clicks;
    IdeaStatsComponent stats;
    stats.addListener(&clicks);
    // Adding the same listener twice must register it once, or the single press below would count
    // two.
    stats.addListener(&clicks);
    stats.mouseDown(nr::test::MouseAt(stats, 5.0f, 5.0f, 5.0f, 5.0f));
    EXPECT_EQ(clicks.count, 1);
}

TEST(TagsPage, LayoutTagsAndChoices)
{
    nr::test::Look();
    TagsComponent page;
    page.setSize(300, 400);
    // A margin of 5 surrounds everything: the button starts at 400 - 45 - 5 = 350, centred at (300
    // - 90) / 2 = 105, and the picker ends 5 above it.
    EXPECT_EQ(page.GetTagPicker().getBounds(), juce::Rectangle<int>(5, 5, 290, 340));
    EXPECT_EQ(page.GetCloseButton().getBounds(), juce::Rectangle<int>(105, 350, 90, 45));
    page.setSize(90, 200);
    EXPECT_EQ(page.GetCloseButton().getBounds(), juce::Rectangle<int>(0, 150, 90, 45)) << "narrow: full width";

    page.SetTags({"rock", "demo"});
    EXPECT_EQ(page.GetTags(), (std::set<std::string>{"demo", "rock"}));
    EXPECT_EQ(page.GetTagPicker().GetNumChips(), 2);
    // A new set replaces the old one, so the chips drop from two to one.
    page.SetTags({"vox"});
    EXPECT_EQ(page.GetTagPicker().GetNumChips(), 1);

    page.SetAvailableTags({"", "drums", "vox"});
    auto& box = page.GetTagPicker().GetComboBox();
    ASSERT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.getItemText(0), "drums");
    // Ids count from 1 over the given tags, including the empty one: it takes id 1 but gets no
    // item, so "drums" has id 2.
    EXPECT_EQ(box.getItemId(0), 2);
    EXPECT_EQ(box.getItemId(1), 3);

    page.setVisible(true);
    page.buttonClicked(&page.GetCloseButton());
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(page.GetTags(), std::set<std::string>{"vox"}) << "closing keeps what was edited";
}

} // namespace
