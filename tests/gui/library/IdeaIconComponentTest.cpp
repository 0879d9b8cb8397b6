/*
 * Exercises the library's idea tile, its icon set, the file it prepares for dragging and the icon
 * picker. Tile tests call the mouse handlers with made-up events and compare the sequence of words
 * that a recording listener collected. The drag file tests call the static PrepareDragFile on a
 * temporary folder and need no tile. One of them lowers the file size limit of the whole process
 * for a moment, so nothing else may write large files in that process meanwhile.
 */
#include "LibraryTestSupport.h"

#include "gui/library/IdeaIconComponent.h"
#include "gui/library/IdeaIconLibrary.h"
#include "gui/library/IdeaIconPicker.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace
{

using nr::test::MouseAt;

// Each callback adds one word, so a single comparison checks which events came, how often and in
// what order.
struct TileEvents : IdeaIconComponent::Listener
{
    void IdeaIconClicked(IdeaIconComponent*) override { events.push_back("click"); }
    void IdeaIconLongPressed(IdeaIconComponent*) override { events.push_back("long"); }
    void IdeaIconDragStarted(const juce::MouseEvent&) override { events.push_back("start"); }
    void IdeaIconDragged(const juce::MouseEvent&) override { events.push_back("drag"); }
    void IdeaIconDragEnded() override { events.push_back("end"); }
    std::vector<std::string> events;
};

TEST(IdeaIconLibrary, SixteenIconsInNameOrderWithTheMusicIconAsDefault)
{
    auto& library = IdeaIconLibrary::GetInstance();
    const auto names = library.GetIconNames();
    const char* expected[] = {"01-music.png",     "02-sun.png",          "03-bolt.png",         "04-snowflake-o.png",
                              "05-beer.png",      "06-glass.png",        "07-coffee.png",       "08-gift.png",
                              "09-smile-o.png",   "10-meh-o.png",        "11-frown-o.png",      "12-heart.png",
                              "13-thumbs-up.png", "14-hand-peace-o.png", "15-hand-spock-o.png", "16-diamond.png"};
    // The loop below indexes 16 entries, so a wrong count must end the test here.
    ASSERT_EQ(names.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ(names[i].first, expected[i]);
        ASSERT_NE(names[i].second, nullptr);
        EXPECT_EQ(names[i].second->getHeight(), 128) << expected[i];
        // Positions 6, 14 and 15 are the coffee, spock hand and diamond icons, which are 144
        // pixels wide instead of 128.
        const bool wide = i == 6 || i == 14 || i == 15;
        EXPECT_EQ(names[i].second->getWidth(), wide ? 144 : 128) << expected[i];
        // Compares pointers: a lookup must return the very image that the list holds, not a copy
        // of it.
        EXPECT_EQ(library.GetIcon(expected[i]), names[i].second);
    }
    const juce::Image* music = library.GetIcon("01-music.png");
    EXPECT_EQ(library.GetIcon(""), music);
    EXPECT_EQ(library.GetIcon("default.png"), music);
    // A name made like a path is treated as any other unknown name and gives the default icon.
    EXPECT_EQ(library.GetIcon("../../etc/passwd"), music);
}

class IdeaIconTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nr::test::Look();
        tile.setBounds(0, 0, 80, 80);
        tile.addListener(&events);
        // Registering twice must not double the events; the exact lists compared in the tests
        // would show it.
        tile.addListener(&events); // no duplicate
    }
    void Press(juce::ModifierKeys mods = {}) { tile.mouseDown(MouseAt(tile, 10.0f, 10.0f, 10.0f, 10.0f, mods)); }
    void MoveTo(float x, float y, juce::ModifierKeys mods = {})
    {
        // The last two coordinates are the press point, the same (10, 10) that Press uses, so the
        // drag distance is measured from there.
        tile.mouseDrag(MouseAt(tile, x, y, 10.0f, 10.0f, mods));
    }
    void Release() { tile.mouseUp(MouseAt(tile, 10.0f, 10.0f, 10.0f, 10.0f)); }

    IdeaIconComponent tile{juce::Uuid(), "Tile", "03-bolt.png", juce::Colours::orange, 0, 0};
    TileEvents events;
};

TEST_F(IdeaIconTest, PressesBecomeClicksLongPressesOrDrags)
{
    // Released in time: a click.
    Press();
    EXPECT_TRUE(tile.IsPressed());
    Release();
    EXPECT_FALSE(tile.IsPressed());
    EXPECT_EQ(events.events, std::vector<std::string>{"click"});

    // Held until the timer fires: a long press, and a silent release.
    events.events.clear();
    Press();
    // Waits for the real timer, with 2 seconds as the upper limit. The ASSERT stops the test if
    // the long press never comes, as the release after it would then mean something else.
    ASSERT_TRUE(nr::test::PumpUntil([this] { return !events.events.empty(); }, 2000));
    Release();
    EXPECT_EQ(events.events, std::vector<std::string>{"long"});

    // The right button: a long press at once, a silent release.
    events.events.clear();
    Press(juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(events.events, std::vector<std::string>{"long"});
    // With no timer left running, holding the right button cannot report a second long press.
    EXPECT_FALSE(tile.IsLongPressPending());
    Release();
    EXPECT_EQ(events.events, std::vector<std::string>{"long"});

    // Exactly 5 pixels is no drag; 5.6 rounds to 6 and starts one, reported as a move too.
    events.events.clear();
    Press();
    MoveTo(15.0f, 10.0f);
    EXPECT_TRUE(events.events.empty());
    MoveTo(15.6f, 10.0f);
    EXPECT_EQ(events.events, (std::vector<std::string>{"start", "drag"}));
    EXPECT_FALSE(tile.IsLongPressPending());
    // Once a drag has begun, further moves are reported without a new threshold, and the release
    // gives "end" in place of "click".
    MoveTo(20.0f, 10.0f);
    Release();
    EXPECT_EQ(events.events, (std::vector<std::string>{"start", "drag", "drag", "end"}));
    EXPECT_FALSE(tile.IsDragging());
}

TEST_F(IdeaIconTest, ABusyTileReportsNoClicksButLongPresses)
{
    // Busy silences only the click: the long press must still come through.
    tile.SetBusy(true);
    Press();
    Release();
    EXPECT_TRUE(events.events.empty());
    Press(juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(events.events, std::vector<std::string>{"long"});
}

TEST_F(IdeaIconTest, CtrlDragWithoutAPreviewChangesNothing)
{
    const juce::File root = nr::test::UseFreshIdeasRoot();
    Press();
    // The move from (10, 10) to (40, 40) is about 42 pixels, far past the threshold, so only the
    // absent preview can keep the drag from starting.
    MoveTo(40.0f, 40.0f, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    Release();
    EXPECT_TRUE(events.events.empty()) << "no drag and, the timer stopped, no click";
    // The search is recursive, so even an empty folder left behind would fail the test.
    EXPECT_EQ(root.findChildFiles(juce::File::findFilesAndDirectories, true).size(), 0);
}

TEST_F(IdeaIconTest, TheCloudBadgeStaysClearOfTheSelectionBracket)
{
    // The pixels the badge changes, found by drawing the selected tile with and without it, keep a gap of at
    // least one pixel from the bracket's top row and left column.
    tile.SetSelected(true);
    for (const int cloud : {IdeaIconComponent::kCloudState_CloudOnly, IdeaIconComponent::kCloudState_LocalOnly})
    {
        // Both pictures are drawn with the same title, icon and colour; of the visible settings
        // only the cloud state differs, so changed pixels belong to the badge.
        tile.Update(juce::Uuid(), "Tile", "03-bolt.png", juce::Colours::orange, 0, IdeaIconComponent::kCloudState_None);
        const juce::Image plain = tile.createComponentSnapshot(tile.getLocalBounds());
        tile.Update(juce::Uuid(), "Tile", "03-bolt.png", juce::Colours::orange, 0, cloud);
        const juce::Image badged = tile.createComponentSnapshot(tile.getLocalBounds());
        int changed = 0;
        juce::Rectangle<int> area;
        // Only the top left 40 x 20 pixels are compared, the corner where the badge is expected.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                if (plain.getPixelAt(x, y).getARGB() != badged.getPixelAt(x, y).getARGB())
                {
                    ++changed;
                    // The first changed pixel starts the area, so the empty default rectangle at
                    // the origin plays no part in its position.
                    area = changed == 1 ? juce::Rectangle<int>(x, y, 1, 1) : area.getUnion({x, y, 1, 1});
                }
        EXPECT_GT(changed, 20) << "state " << cloud << ": the badge is drawn";
        EXPECT_GE(area.getX(), 2) << "state " << cloud;
        EXPECT_GE(area.getY(), 2) << "state " << cloud;
    }
}

TEST(IdeaIconDragFile, ThePreviewIsCopiedUnderTheIdeaNameOrTheDragIsRefused)
{
    nr::test::TempFolder temp;
    const juce::File root = temp.Get();
    const juce::Uuid idea;
    const juce::String hex = idea.toString();
    juce::File target;
    std::string message;

    // No preview: nothing happens on disk.
    EXPECT_EQ(IdeaIconComponent::PrepareDragFile(idea, "take.two", root, ".wav", target, message),
              nr::kResult_NotFound);
    // The refusal must come before any folder is made for the idea.
    EXPECT_FALSE(root.getChildFile(hex).exists());

    // The preview is looked for as <root>/<id>/Audio/<id>.wav, with the idea's ID as both folder
    // and file name.
    const juce::File audio = root.getChildFile(hex).getChildFile("Audio");
    ASSERT_TRUE(audio.createDirectory());
    ASSERT_TRUE(audio.getChildFile(hex + ".wav").replaceWithText("RIFF"));
    // Two names in turn: the second call has to clear away the file of the first, or the folder
    // would hold two.
    for (const char* name : {"take.two", "take:two?"})
    {
        ASSERT_EQ(IdeaIconComponent::PrepareDragFile(idea, name, root, ".wav", target, message), nr::kResult_Success);
        const auto files = audio.getChildFile("DragFiles").findChildFiles(juce::File::findFilesAndDirectories, false);
        ASSERT_EQ(files.size(), 1) << "the folder holds the one file of the last drag";
        EXPECT_EQ(files[0], target);
        EXPECT_EQ(target.loadFileAsString(), "RIFF");
    }
    EXPECT_EQ(target.getFileName(), "taketwo.wav") << "characters a file name may not hold are dropped";
    ASSERT_EQ(IdeaIconComponent::PrepareDragFile(idea, "take.two", root, ".wav", target, message), nr::kResult_Success);
    EXPECT_EQ(target.getFileName(), "take.wav") << "the preview's extension replaces what follows a dot";

    // A copy that fails refuses the drag, with a reason, instead of dragging a missing file.
    target = juce::File();
    // The last argument replaces the copy step, so a failure can be forced without touching the
    // disk. The target was reset above to show that a refused drag leaves it unset.
    const auto failing = [](const juce::File&, const juce::File&) { return false; };
    EXPECT_NE(IdeaIconComponent::PrepareDragFile(idea, "take", root, ".wav", target, message, failing),
              nr::kResult_Success);
    EXPECT_EQ(target, juce::File());
    EXPECT_NE(message.find("could not be copied"), std::string::npos);
}

TEST(IdeaIconDragFile, ACopyCutShortByAFullDiskRefusesTheDragAndLeavesNoPartOfIt)
{
    nr::test::TempFolder temp;
    const juce::File root = temp.Get();
    const juce::Uuid idea;
    const juce::String hex = idea.toString();
    const juce::File audio = root.getChildFile(hex).getChildFile("Audio");
    ASSERT_TRUE(audio.createDirectory());
    // 65,536 bytes, sixteen times the limit set below, so the copy is sure to be cut short.
    juce::MemoryBlock preview(64 * 1024);
    preview.fillWith(0x5a);
    ASSERT_TRUE(audio.getChildFile(hex + ".wav").replaceWithData(preview.getData(), preview.getSize()));

    // Files may grow to 4,096 bytes only, as on a full disk or over a quota: writes past that fail (this test
    // runs in a process of its own; the limit is lifted again at once).
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays, which is what allows the old value to
    // be restored without special rights.
    limited.rlim_cur = 4096;
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the copy can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    juce::File target;
    std::string message;
    const nr::Result result = IdeaIconComponent::PrepareDragFile(idea, "take", root, ".wav", target, message);
    (void)setrlimit(RLIMIT_FSIZE, &old);
    (void)std::signal(SIGXFSZ, oldHandler);

    // The checks wait until the limit is lifted, so that the test's own output is not subject to
    // it.
    EXPECT_NE(result, nr::kResult_Success) << "a truncated copy must not be dragged out";
    EXPECT_EQ(target, juce::File());
    EXPECT_EQ(message, "The audio of 'take' could not be copied for dragging.");
    // The part that was written before the limit struck must be deleted again, not left for a
    // later drag.
    EXPECT_EQ(audio.getChildFile("DragFiles").findChildFiles(juce::File::findFiles, false).size(), 0);
}

TEST(IdeaIconPicker, FourRowsOfFourThatWrapToTheWidthAndReportTheName)
{
    nr::test::Look();
    IdeaIconPicker picker;
    // Four buttons of 50, three gaps of 2 and a margin of 2 on both sides make 210.
    EXPECT_EQ(picker.getWidth(), 210);
    EXPECT_EQ(picker.getHeight(), 210);
    picker.resized();
    ASSERT_EQ(picker.GetNumButtons(), 16);
    // The last button is in column 3 and row 3, counted from 0, so it starts at 2 + 3 * 52 = 158
    // both ways.
    EXPECT_EQ(picker.GetButton(15)->getBounds(), juce::Rectangle<int>(158, 158, 50, 50));

    struct Picked : IdeaIconPicker::Listener
    {
        void IconPicked(const std::string& name) override { names.push_back(name); }
        std::vector<std::string> names;
    } picked;
    picker.addListener(&picked);
    picker.addListener(&picked);
    picker.buttonClicked(picker.GetButton(4));
    // Button 4 is the fifth icon. One entry is expected although the listener was added twice.
    EXPECT_EQ(picked.names, std::vector<std::string>{"05-beer.png"});

    // At a width of 300 the fifth button ends at 2 + 4 * 52 + 50 = 260. A sixth would end at 312,
    // so it wraps to the second row at y = 54.
    picker.setSize(300, 210);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(picker.GetButton(i)->getBounds(), juce::Rectangle<int>(2 + 52 * i, 2, 50, 50)) << i;
    EXPECT_EQ(picker.GetButton(5)->getBounds(), juce::Rectangle<int>(2, 54, 50, 50));
}

} // namespace
