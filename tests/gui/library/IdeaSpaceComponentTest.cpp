#include "LibraryTestSupport.h"
#include "ThreadClock.h"

#include "database/CIdeaDatabase.h"
#include "database/IdeaDatabase.h"
#include "foundation/basics/JuceText.h"
#include "gui/library/IdeaSpaceComponent.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace
{

using nr::IdeaInfo;
using nr::test::LibraryController;
using nr::test::MakeIdea;
using nr::test::MouseAt;
using Rect = juce::Rectangle<int>;

juce::MouseWheelDetails Wheel(float deltaY)
{
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = deltaY;
    return wheel;
}

struct SpaceEvents : IdeaSpaceComponent::Listener
{
    void NewIdeaClicked() override { events.push_back("new"); }
    void IdeaSelected(const std::string& name) override { events.push_back("selected " + name); }
    void OpenIdeaClicked() override { events.push_back("open"); }
    void ShowPropertiesClicked(const juce::Uuid& idea) override
    {
        events.push_back("properties " + idea.toString().toStdString());
    }
    std::vector<std::string> events;
};

class IdeaSpaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nr::test::Look();
        root = nr::test::UseFreshIdeasRoot();
        space = std::make_unique<IdeaSpaceComponent>();
        space->addListener(&events);
    }
    void TearDown() override { space.reset(); }

    /** Lists the ideas under a sort code through the library, in a space of the given size. */
    void Show(std::vector<IdeaInfo> ideas, int sortCode, int width = 1000, int height = 600)
    {
        controller.library.ideas = std::move(ideas);
        space->setSize(width, height);
        space->SetController(&controller);
        space->GetHeader().SetSortId(sortCode);
        space->SortChanged();
        ASSERT_TRUE(nr::test::WaitForQuery(*space));
    }
    /** One-letter names, newest first (a millisecond apart, so all in one month's section). */
    static std::vector<IdeaInfo> ShortNames(int count)
    {
        std::vector<IdeaInfo> ideas;
        for (int i = 0; i < count; ++i)
            ideas.push_back(MakeIdea(std::string(1, static_cast<char>('a' + i % 26)), 0x0000ff, count - i));
        return ideas;
    }
    IdeaIconComponent* TileOf(const IdeaInfo& info) const
    {
        return space->FindTile(juce::Uuid(juce::String(info.uuid)));
    }
    void Drag(float fromY, float toY)
    {
        space->mouseDown(MouseAt(*space, 500.0f, fromY, 500.0f, fromY));
        space->mouseDrag(MouseAt(*space, 500.0f, toY, 500.0f, fromY));
    }

    juce::File root;
    LibraryController controller;
    SpaceEvents events;
    std::unique_ptr<IdeaSpaceComponent> space;
};

TEST_F(IdeaSpaceTest, TilesFillRowsFromTheLeftMarginAndAWideNameStandsAlone)
{
    auto ideas = ShortNames(12);
    ideas[10].name = std::string(300, 'w');
    ideas[11].name = "k";
    Show(ideas, 2);
    // 1000 x 600 under a 55-pixel header: top 57, usable width 960; one section with the colour sort.
    ASSERT_EQ(space->GetNumTiles(), 12);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(TileOf(ideas[static_cast<std::size_t>(i)])->getBounds(), Rect(40 + 100 * i, 57, 80, 80)) << i;
    EXPECT_EQ(TileOf(ideas[9])->getBounds(), Rect(40, 157, 80, 80));
    EXPECT_EQ(TileOf(ideas[10])->getBounds(), Rect(40, 257, 959, 80)) << "too wide: W - 1, on a row of its own";
    EXPECT_EQ(TileOf(ideas[11])->getBounds(), Rect(40, 357, 80, 80));
}

TEST_F(IdeaSpaceTest, SortCodesChooseTheLibraryOrderAndTheSections)
{
    const struct
    {
        int code;
        int order;
    } cases[] = {{1, 2}, {2, 7}, {3, 3}, {4, 8}, {5, 1}, {6, 6}, {7, 7}, {0, 7}, {9, 7}};
    for (const auto& c : cases)
    {
        Show({MakeIdea("x")}, c.code);
        ASSERT_FALSE(controller.library.queries.empty());
        EXPECT_EQ(controller.library.queries.back().order, c.order) << "sort code " << c.code;
    }
    // Unknown codes give no sections and empty labels.
    const auto info = MakeIdea("Apple");
    EXPECT_EQ(IdeaSpaceComponent::GetGroupKey(info, 0), -1);
    EXPECT_EQ(IdeaSpaceComponent::GetGroupKey(info, 9), -1);
    EXPECT_EQ(IdeaSpaceComponent::GetGroupLabel(-1, 9), juce::String());
    EXPECT_EQ(IdeaSpaceComponent::GetGroupLabel(0, 7), juce::String());
}

TEST_F(IdeaSpaceTest, NameSectionsStartNewRowsAndUseTheFirstCharacter)
{
    const auto apple = MakeIdea("apple");
    const auto avocado = MakeIdea("Avocado");
    const auto banana = MakeIdea("banana");
    const auto eclair = MakeIdea("\xc3\x89"
                                 "clair"); // "Éclair"
    const auto ecru = MakeIdea("\xc3\xa9"
                               "cru"); // "écru"
    Show({apple, avocado, banana, eclair, ecru}, 5);
    EXPECT_EQ(TileOf(apple)->getBounds(), Rect(40, 57, 80, 80));
    EXPECT_EQ(TileOf(avocado)->getBounds(), Rect(140, 57, 80, 80));
    EXPECT_EQ(TileOf(banana)->getBounds(), Rect(40, 157, 80, 80));
    // One section for both spellings of the accented initial, labelled with the character, not a byte.
    EXPECT_EQ(TileOf(eclair)->getBounds(), Rect(40, 257, 80, 80));
    EXPECT_EQ(TileOf(ecru)->getBounds(), Rect(140, 257, 80, 80));
    const int key = TileOf(eclair)->GetGroupKey();
    EXPECT_EQ(key, TileOf(ecru)->GetGroupKey());
    EXPECT_EQ(IdeaSpaceComponent::GetGroupLabel(key, 5), juce::String::fromUTF8("\xc3\x89"));
    EXPECT_EQ(IdeaSpaceComponent::GetGroupLabel(TileOf(apple)->GetGroupKey(), 5), "A");
}

TEST_F(IdeaSpaceTest, MonthSectionsFollowTheLocalCalendar)
{
    // Noon in the middle of a month lies in that month in every time zone.
    const std::int64_t march = juce::Time(2024, 2, 15, 12, 0).toMilliseconds();
    const std::int64_t july = juce::Time(2024, 6, 15, 12, 0).toMilliseconds();
    const auto spring = MakeIdea("spring", 0, march);
    const auto summer = MakeIdea("summer", 0, july);
    EXPECT_EQ(IdeaSpaceComponent::GetGroupKey(spring, 1), 2);
    EXPECT_EQ(IdeaSpaceComponent::GetGroupKey(summer, 2), 6);
    EXPECT_EQ(IdeaSpaceComponent::GetGroupLabel(2, 1), "Mar");
    EXPECT_EQ(IdeaSpaceComponent::GetGroupLabel(6, 4), "Jul");
    Show({summer, spring}, 2);
    EXPECT_EQ(TileOf(summer)->getY(), 57);
    EXPECT_EQ(TileOf(spring)->getY(), 157) << "another month starts another row";
}

TEST_F(IdeaSpaceTest, ColourSortIsStableAndAnUnchangedListKeepsItsTiles)
{
    // Record colours: red in the low byte, blue in bits 16-23.
    const auto red = MakeIdea("red", 0x0000ff);
    const auto yellow = MakeIdea("yellow", 0x00ffff);
    const auto green = MakeIdea("green", 0x00ff00);
    const auto blue = MakeIdea("blue", 0xff0000);
    auto twinA = MakeIdea("twin a", 0x00ff00);
    auto twinB = MakeIdea("twin b", 0x00ff00);
    EXPECT_FALSE(CompareIdeasByColor(twinA, twinB));
    EXPECT_FALSE(CompareIdeasByColor(twinB, twinA));

    Show({red, twinA, yellow, blue, twinB, green}, 7);
    std::vector<std::string> order;
    for (const auto& info : space->GetIdeas())
        order.push_back(info.name);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order.front(), "blue");
    EXPECT_EQ(order.back(), "red");
    EXPECT_EQ(order[4], "yellow");
    // Equal colours come in UUID order, whatever order the library used.
    const bool aFirst = twinA.uuid < twinB.uuid;
    const auto firstTile = space->GetTile(0);

    controller.library.ideas = {green, twinB, blue, yellow, twinA, red};
    space->RefreshIdeas(IdeaSpaceComponent::kRefresh_Query);
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    std::vector<std::string> again;
    for (const auto& info : space->GetIdeas())
        again.push_back(info.name);
    EXPECT_EQ(again, order);
    EXPECT_EQ(space->GetTile(0), firstTile) << "the same list rebuilds nothing";
    const auto position = [&](const std::string& name) { return std::find(order.begin(), order.end(), name); };
    EXPECT_EQ(position("twin a") < position("twin b"), aFirst);
}

TEST_F(IdeaSpaceTest, DragFlingAndWheelMoveTheGridWithinItsEnds)
{
    const auto ideas = ShortNames(100); // 12 rows of nine, one of one
    Show(ideas, 2);
    const IdeaInfo& row3 = ideas[18];
    ASSERT_EQ(TileOf(row3)->getY(), 257);

    Drag(300.0f, 280.0f);
    EXPECT_EQ(TileOf(row3)->getY(), 237);
    EXPECT_EQ(space->GetVelocity(), 10);
    space->mouseUp(MouseAt(*space, 500.0f, 280.0f, 500.0f, 300.0f));
    EXPECT_TRUE(space->isTimerRunning(IdeaSpaceComponent::kTimer_Fling));
    int y = 237;
    for (int step = 9; step >= 1; --step)
    {
        space->timerCallback(IdeaSpaceComponent::kTimer_Fling);
        y -= step;
        EXPECT_EQ(TileOf(row3)->getY(), y) << "fling step " << step;
    }
    space->timerCallback(IdeaSpaceComponent::kTimer_Fling);
    EXPECT_FALSE(space->isTimerRunning(IdeaSpaceComponent::kTimer_Fling));
    EXPECT_EQ(TileOf(row3)->getY(), y);

    // Wheel: a positive vertical delta moves the content down 30 pixels, zero moves it up 30.
    space->mouseWheelMove(MouseAt(*space, 500.0f, 300.0f, 500.0f, 300.0f), Wheel(0.5f));
    EXPECT_EQ(TileOf(row3)->getY(), y + 30);
    space->mouseWheelMove(MouseAt(*space, 500.0f, 300.0f, 500.0f, 300.0f), Wheel(0.0f));
    EXPECT_EQ(TileOf(row3)->getY(), y);

    // The last row stops at the bottom of the visible area, the first at its top.
    Drag(599.0f, -100000.0f);
    ASSERT_NE(TileOf(ideas.back()), nullptr);
    EXPECT_EQ(TileOf(ideas.back())->getBottom(), 600);
    EXPECT_EQ(TileOf(ideas.front()), nullptr) << "tiles that left the view are gone";
    Drag(0.0f, 100000.0f);
    ASSERT_NE(TileOf(ideas.front()), nullptr);
    EXPECT_EQ(TileOf(ideas.front())->getY(), 57);
    // Only the tiles in view exist: six rows of nine intersect 57 .. 600.
    EXPECT_EQ(space->GetNumTiles(), 54);
}

/** Counts the tiles the idea space holds without a place each time its children change: a tile moved while it is
    part of the grid on the screen costs a round trip to the display server (the framework asks whether the window
    is minimised on every such move), so a new tile is placed before it joins. */
struct TileJoinWatch : juce::ComponentListener
{
    void componentChildrenChanged(juce::Component& space) override
    {
        ++changes;
        for (juce::Component* child : space.getChildren())
            if (dynamic_cast<IdeaIconComponent*>(child) != nullptr && child->getBounds().isEmpty())
                ++unplaced;
    }
    int changes = 0;
    int unplaced = 0;
};

TEST_F(IdeaSpaceTest, NewTilesArePlacedBeforeTheyJoinTheGrid)
{
    const auto ideas = ShortNames(100); // 12 rows of nine, one of one
    TileJoinWatch watch;
    space->addComponentListener(&watch);
    struct Step
    {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"the first screenful", [&] { Show(ideas, 2); }},
        {"rows coming in below", [&] { Drag(599.0f, 199.0f); }},
        {"rows coming in above", [&] { Drag(199.0f, 599.0f); }},
    };
    for (const Step& step : steps)
    {
        const int changes = watch.changes;
        const int unplaced = watch.unplaced;
        step.run();
        EXPECT_GT(watch.changes, changes) << step.what << ": no tile joined";
        EXPECT_EQ(watch.unplaced, unplaced) << step.what;
    }
    space->mouseUp(MouseAt(*space, 500.0f, 599.0f, 500.0f, 199.0f));
    space->stopTimer(IdeaSpaceComponent::kTimer_Fling);
    space->removeComponentListener(&watch);
}

TEST_F(IdeaSpaceTest, ATileDraggedOutOfViewIsHeldUntilItsRelease)
{
    const auto ideas = ShortNames(100);
    Show(ideas, 2);
    IdeaIconComponent* tile = TileOf(ideas[0]);
    ASSERT_NE(tile, nullptr);
    tile->mouseDown(MouseAt(*tile, 40.0f, 40.0f, 40.0f, 40.0f));
    tile->mouseDrag(MouseAt(*tile, 40.0f, 30.0f, 40.0f, 40.0f)); // starts the drag, moves nothing yet
    tile->mouseDrag(MouseAt(*tile, 40.0f, -370.0f, 40.0f, 40.0f));
    // The grid moved up 400 pixels: the pressed tile left the view but still receives the drag.
    EXPECT_EQ(TileOf(ideas[0]), nullptr);
    ASSERT_EQ(space->GetHeldTile(), tile);
    EXPECT_FALSE(tile->isVisible());
    EXPECT_EQ(TileOf(ideas[36])->getY(), 57);
    tile->mouseUp(MouseAt(*tile, 40.0f, -370.0f, 40.0f, 40.0f));
    EXPECT_EQ(space->GetHeldTile(), nullptr);
    EXPECT_TRUE(space->isTimerRunning(IdeaSpaceComponent::kTimer_Fling));
    EXPECT_TRUE(events.events.empty()) << "a drag is no click";
    space->stopTimer(IdeaSpaceComponent::kTimer_Fling);
}

TEST_F(IdeaSpaceTest, ATallerSpaceFillsTheRowsItUncovers)
{
    const auto ideas = ShortNames(60);
    Show(ideas, 2, 1000, 300);
    EXPECT_EQ(space->GetNumTiles(), 27); // rows at 57, 157 and 257
    space->setSize(1000, 600);
    EXPECT_EQ(space->GetNumTiles(), 54) << "rows at 357, 457 and 557 come at once";
    EXPECT_EQ(TileOf(ideas[45])->getBounds(), Rect(40, 557, 80, 80));
    // A width change starts again from the top; the replaced tiles wait for their delayed deletion.
    space->setSize(700, 600);
    EXPECT_EQ(TileOf(ideas[6])->getBounds(), Rect(40, 157, 80, 80));
    EXPECT_GT(IdeaSpaceComponent::GetNumRetiredTiles(), 0);
    EXPECT_TRUE(nr::test::PumpUntil([] { return IdeaSpaceComponent::GetNumRetiredTiles() == 0; }, 4000));
}

TEST_F(IdeaSpaceTest, ClicksOpenForListeningSelectAndSayWhyNothingOpened)
{
    nr::AppConfig* config = &nr::Config();
    auto withPreview = MakeIdea("With Preview");
    auto documentOnly = MakeIdea("Document Only");
    auto cloudOnly = MakeIdea("Cloud Only");
    cloudOnly.is_local = false;
    auto hostile = MakeIdea("Hostile");
    hostile.filename = "../" + withPreview.uuid + ".nr";
    for (const auto* info : {&withPreview, &documentOnly})
        ASSERT_TRUE(root.getChildFile(juce::String(info->uuid)).getChildFile(juce::String(info->filename)).create());
    const juce::File preview =
        root.getChildFile(juce::String(withPreview.uuid))
            .getChildFile("Audio")
            .getChildFile(juce::String(withPreview.uuid) + juce::String(config->GetRenderExtension()));
    ASSERT_TRUE(preview.create());
    Show({withPreview, documentOnly, cloudOnly, hostile}, 7);

    // The rendered preview is opened for listening.
    space->IdeaIconClicked(TileOf(withPreview));
    EXPECT_EQ(controller.previews, std::vector<std::string>{preview.getFullPathName().toStdString()});
    EXPECT_EQ(space->GetSelectedUuid(), TileOf(withPreview)->GetUuid());
    EXPECT_TRUE(TileOf(withPreview)->IsSelected());
    EXPECT_EQ(controller.CallCount("CloseModel"), 0);
    // A second click on the selected tile asks to open it, every time, and opens nothing itself.
    space->IdeaIconClicked(TileOf(withPreview));
    space->IdeaIconClicked(TileOf(withPreview));
    EXPECT_EQ(events.events, (std::vector<std::string>{"open", "open"}));
    EXPECT_EQ(controller.previews.size(), 1u);

    // Another instance has the document: the user is told, the selection stays.
    events.events.clear();
    controller.loadResult = nr::kResult_Duplicate;
    space->IdeaIconClicked(TileOf(documentOnly));
    ASSERT_EQ(controller.boxes.size(), 1u);
    EXPECT_EQ(controller.boxes[0].title, "Idea In Use");
    EXPECT_EQ(controller.boxes[0].text,
              "Cannot open idea 'Document Only' because it is already in use by another Norvane instance.");
    EXPECT_EQ(space->GetSelectedUuid(), TileOf(withPreview)->GetUuid());

    // A document that cannot be read is not opened: selected, the open idea closed, the user told why.
    controller.loadResult = nr::kResult_NotReadable;
    space->IdeaIconClicked(TileOf(documentOnly));
    EXPECT_EQ(space->GetSelectedUuid(), TileOf(documentOnly)->GetUuid());
    EXPECT_EQ(controller.CallCount("CloseModel"), 1);
    EXPECT_EQ(events.events, std::vector<std::string>{"selected Document Only"});
    ASSERT_EQ(controller.boxes.size(), 2u);
    EXPECT_EQ(controller.boxes[1].title, "Idea Not Opened");

    // Loaded: nothing else happens.
    controller.loadResult = nr::kResult_Success;
    space->SelectIdea(juce::Uuid::null());
    space->IdeaIconClicked(TileOf(documentOnly));
    EXPECT_EQ(controller.loadedPaths.back(), root.getChildFile(juce::String(documentOnly.uuid))
                                                 .getChildFile(juce::String(documentOnly.filename))
                                                 .getFullPathName()
                                                 .toStdString());
    EXPECT_EQ(controller.CallCount("CloseModel"), 1);

    // Only in the cloud: the open idea closes and the main view hears the name; there is nothing to report.
    events.events.clear();
    space->IdeaIconClicked(TileOf(cloudOnly));
    EXPECT_EQ(controller.CallCount("CloseModel"), 2);
    EXPECT_EQ(events.events, std::vector<std::string>{"selected Cloud Only"});
    EXPECT_EQ(controller.boxes.size(), 2u);

    // A record whose file name is not its own "<uuid>.nr" names no path at all.
    const auto loads = controller.loadedPaths.size();
    const auto previews = controller.previews.size();
    space->IdeaIconClicked(TileOf(hostile));
    EXPECT_EQ(controller.loadedPaths.size(), loads);
    EXPECT_EQ(controller.previews.size(), previews);
    EXPECT_EQ(events.events.back(), "selected Hostile");

    // A long press asks for the properties.
    space->IdeaIconLongPressed(TileOf(cloudOnly));
    EXPECT_EQ(events.events.back(), "properties " + cloudOnly.uuid);

    // A Ctrl-drag whose copy failed does not start, and the user learns why.
    space->IdeaIconExportFailed(TileOf(withPreview), "The audio could not be copied for dragging.");
    EXPECT_EQ(controller.boxes.back().title, "Drag Not Started");
    EXPECT_EQ(controller.boxes.back().text, "The audio could not be copied for dragging.");
}

TEST_F(IdeaSpaceTest, SyncMarksFollowTheListAndOutliveTheTiles)
{
    const auto ideas = ShortNames(60);
    Show(ideas, 2, 1000, 300);
    const juce::Uuid visible(juce::String(ideas[0].uuid));
    const juce::Uuid hidden(juce::String(ideas[59].uuid));

    space->BeginIdeaSync(hidden);
    EXPECT_TRUE(space->GetSyncingList().empty()) << "an idea without a tile is not marked";
    space->BeginIdeaSync(visible);
    space->BeginIdeaSync(visible);
    EXPECT_TRUE(space->FindTile(visible)->IsBusy());
    EXPECT_TRUE(space->isTimerRunning(IdeaSpaceComponent::kTimer_Spinner));
    space->EndIdeaSync(visible);
    EXPECT_FALSE(space->FindTile(visible)->IsBusy());
    EXPECT_EQ(space->GetSyncingList().size(), 1u);
    EXPECT_TRUE(space->isTimerRunning(IdeaSpaceComponent::kTimer_Spinner));
    space->RefreshIdeas(IdeaSpaceComponent::kRefresh_Rebuild);
    EXPECT_TRUE(space->FindTile(visible)->IsBusy()) << "a new tile of a syncing idea is busy again";

    space->BeginIdeaSync(juce::Uuid::null());
    EXPECT_EQ(space->GetSyncingList().size(), 61u);
    space->EndIdeaSync(juce::Uuid::null());
    EXPECT_TRUE(space->GetSyncingList().empty());
    EXPECT_FALSE(space->isTimerRunning(IdeaSpaceComponent::kTimer_Spinner));
    for (int i = 0; i < space->GetNumTiles(); ++i)
        EXPECT_FALSE(space->GetTile(i)->IsBusy());
}

TEST_F(IdeaSpaceTest, LibraryChangesFromAnotherThreadNeverReachAClosedIdeaSpace)
{
    Show({MakeIdea("one")}, 7);
    EXPECT_EQ(controller.library.NumListeners(), 1);
    controller.library.ideas.push_back(MakeIdea("two"));
    std::thread([this] { controller.library.Notify(); }).join();
    EXPECT_EQ(space->GetIdeas().size(), 1u) << "the change waits for the message thread";
    EXPECT_TRUE(nr::test::PumpUntil([&] { return space->GetIdeas().size() == 2u && !space->IsQuerying(); }, 5000));

    // A change posted just before the idea space closes is dropped when it arrives.
    const auto queries = controller.library.queries.size();
    std::thread([this] { controller.library.Notify(); }).join();
    space.reset();
    EXPECT_EQ(controller.library.NumListeners(), 0);
    nr::test::PumpPending();
    EXPECT_EQ(controller.library.queries.size(), queries);
}

TEST_F(IdeaSpaceTest, HeaderEventsSearchSortAndSync)
{
    controller.withCloud = true;
    Show({MakeIdea("one")}, 7);
    const auto queries = controller.library.queries.size();
    space->SearchTextChanged("drum's \"kit\" %");
    EXPECT_TRUE(space->isTimerRunning(IdeaSpaceComponent::kTimer_Search));
    EXPECT_EQ(controller.library.queries.size(), queries) << "the query waits for the typing to pause";
    space->timerCallback(IdeaSpaceComponent::kTimer_Search);
    EXPECT_FALSE(space->isTimerRunning(IdeaSpaceComponent::kTimer_Search));
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    ASSERT_EQ(controller.library.queries.size(), queries + 1);
    EXPECT_EQ(controller.library.queries.back().search, "drum's \"kit\" %") << "passed on unchanged, as a value";

    controller.ClearCalls();
    space->SyncClicked();
    EXPECT_EQ(controller.countingCloud.syncs, 1);
    const auto calls = controller.Calls();
    EXPECT_LT(std::find(calls.begin(), calls.end(), "SaveModel"), calls.end());

    space->DeleteAllIdeasClicked();
    ASSERT_EQ(controller.deleted.size(), 1u);
    EXPECT_TRUE(controller.deleted[0].first.isNull());

    space->NewIdeaClicked();
    EXPECT_EQ(events.events, std::vector<std::string>{"new"});

    // A library that cannot be read leaves the list as it was.
    controller.library.failQueries = true;
    space->RefreshIdeas(IdeaSpaceComponent::kRefresh_Query);
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    EXPECT_EQ(space->GetIdeas().size(), 1u);
}

TEST_F(IdeaSpaceTest, HiddenWithItsScreenNoHeaderButtonKeepsATimer)
{
    // A button hidden together with its screen is never painted, so a brief click's pending release would
    // keep its timer ticking; hidden itself, it is released. The sync button stops polling as well.
    controller.withCloud = true;
    Show({MakeIdea("one")}, 7);
    auto& header = space->GetHeader();
    const std::initializer_list<juce::Component*> buttons{&header.GetNewIdeaButton(), &header.GetSortButton(),
                                                          &header.GetSyncButton()};
    space->setVisible(true);
    EXPECT_TRUE(header.GetSyncButton().isTimerRunning(SyncButton::kPollTimer));

    space->setVisible(false); // another screen is shown
    for (juce::Component* button : buttons)
        EXPECT_FALSE(button->isVisible()) << button->getName();
    EXPECT_FALSE(header.GetSyncButton().isTimerRunning(SyncButton::kPollTimer));

    space->setVisible(true);
    for (juce::Component* button : buttons)
        EXPECT_TRUE(button->isVisible()) << button->getName();
    EXPECT_TRUE(header.GetSyncButton().isTimerRunning(SyncButton::kPollTimer));
    EXPECT_FALSE(header.GetCancelButton().isVisible()) << "shown only while there is search text";
}

TEST_F(IdeaSpaceTest, GridSnapshot)
{
    auto ideas = std::vector<IdeaInfo>{MakeIdea("apple", 0x3f55f1),  MakeIdea("Avocado", 0x53af4a),
                                       MakeIdea("banana", 0x44ccc8), MakeIdea("Blue Monday", 0xdda011),
                                       MakeIdea("cello", 0x942d8e),  MakeIdea("Chorus", 0x7e21e0)};
    const char* icons[] = {"02-sun.png",   "05-beer.png",         "07-coffee.png",
                           "12-heart.png", "15-hand-spock-o.png", "16-diamond.png"};
    for (std::size_t i = 0; i < ideas.size(); ++i)
        ideas[i].icon = icons[i];
    ideas[1].is_local = false;
    Show(ideas, 5, 480, 400);
    space->SelectIdea(juce::Uuid(juce::String(ideas[2].uuid)));
    space->BeginIdeaSync(juce::Uuid(juce::String(ideas[5].uuid)));
    const auto image = nr::test::CheckSnapshot(*space, "idea_space_grid");
    space->EndIdeaSync(juce::Uuid::null());

    // The first section's letter, in the margin beside its tiles, spans at least 12 rows of clearly lit pixels
    // (a 24-pixel "A"; the old 10-pixel one lit 5).
    const int top = space->GetHeader().getBottom();
    int rows = 0;
    for (int y = top; y < top + 60; ++y)
    {
        bool lit = false;
        for (int x = 0; x < IdeaSpaceComponent::kLeftMargin; ++x)
            lit = lit || image.getPixelAt(x, y).getBrightness() > 0.6f;
        rows += lit ? 1 : 0;
    }
    EXPECT_GE(rows, 12);
}

/** The real library whose list queries note their thread (and its niceness) and, while the gate is closed, wait
    at it after reading (at most five seconds): a change made then is one the query's result does not hold. */
class GatedLibrary : public nr::IDatabaseController
{
public:
    explicit GatedLibrary(nr::IDatabaseController& library) : inner(library) {}

    void Close()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    void Open()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    int Reads()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return reads;
    }

    nr::Result GetIdeas(std::vector<IdeaInfo>& out, nr::SortOrder order, const std::string& search) override
    {
        return Gate(inner.GetIdeas(out, order, search));
    }
    /** Passed on when firstParts is set; otherwise the library reads no first part (the default). */
    nr::Result GetFirstIdeas(std::vector<IdeaInfo>& out, nr::SortOrder order, const std::string& search,
                             std::size_t count) override
    {
        return firstParts ? inner.GetFirstIdeas(out, order, search, count)
                          : nr::IDatabaseController::GetFirstIdeas(out, order, search, count);
    }
    /** The whole list as GetIdeas, a first part as GetFirstIdeas; the file flags as the library leaves them. */
    nr::Result GetIdeaRows(std::vector<IdeaInfo>& out, nr::SortOrder order, const std::string& search,
                           std::size_t count, bool& filesLookedUp) override
    {
        if (count > 0 && !firstParts)
            return nr::IDatabaseController::GetFirstIdeas(out, order, search, count);
        const nr::Result result = inner.GetIdeaRows(out, order, search, count, filesLookedUp);
        return count > 0 ? result : Gate(result);
    }
    /** The whole list as the library reads it for the view (compact records straight from SQLite); a first part
        through GetIdeaRows above. */
    nr::Result GetIdeaList(nr::IdeaList& out, nr::SortOrder order, const std::string& search, std::size_t count,
                           bool& filesLookedUp) override
    {
        if (count > 0)
        {
            firstPartNiceness = nr::test::ThreadNiceness();
            return nr::IDatabaseController::GetIdeaList(out, order, search, count, filesLookedUp);
        }
        wholeListNiceness = nr::test::ThreadNiceness();
        ++wholeListsBegun;
        const nr::Result read = inner.GetIdeaList(out, order, search, count, filesLookedUp);
        ++wholeListsEnded;
        return Gate(read);
    }
    nr::Result ReconcileWithJsonList(const std::set<std::string>& texts) override
    {
        return inner.ReconcileWithJsonList(texts);
    }
    nr::Result AddOrUpdate(const IdeaInfo& info) override { return inner.AddOrUpdate(info); }
    nr::Result AddOrUpdateFromJson(const juce::var& json) override { return inner.AddOrUpdateFromJson(json); }
    nr::Result AddIdea(const IdeaInfo& info) override { return inner.AddIdea(info); }
    nr::Result GetIdeaByUuid(const std::string& uuid, IdeaInfo& out) override { return inner.GetIdeaByUuid(uuid, out); }
    nr::Result DeleteIdeaByUuid(const std::string& uuid) override { return inner.DeleteIdeaByUuid(uuid); }
    bool MatchesSearch(IdeaInfo& record, const std::string& search) override
    {
        return inner.MatchesSearch(record, search);
    }
    bool IsNameAvailable(const std::string& name) override { return inner.IsNameAvailable(name); }
    nr::Result GetAllTags(std::set<std::string>& out) override { return inner.GetAllTags(out); }
    void AddListener(Listener* listener) override { inner.AddListener(listener); }
    void RemoveListener(Listener* listener) override { inner.RemoveListener(listener); }

    bool readOnMessageThread = false;
    bool firstParts = false;
    std::atomic<int> firstPartNiceness{0}, wholeListNiceness{0}; // of the last such read
    std::atomic<int> wholeListsBegun{0}, wholeListsEnded{0};     // reads of the whole list from the library

private:
    /** Notes a read of the whole list and waits while the gate is closed. */
    nr::Result Gate(nr::Result result)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++reads;
        readOnMessageThread = readOnMessageThread || juce::MessageManager::existsAndIsCurrentThread();
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [this] { return open; });
        return result;
    }

    nr::IDatabaseController& inner;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int reads = 0;
};

/** The idea space over the real library (SQLite in memory, file flags from a fresh ideas root). */
class LiveLibraryTest : public IdeaSpaceTest
{
protected:
    void SetUp() override
    {
        IdeaSpaceTest::SetUp();
        library = std::make_unique<nr::IdeaDatabase>(
            nr::IdeaDatabase::StorePtr(new NRDatabase::CIdeaDatabase(NRDatabase::CIdeaDatabase::kInMemory)));
        gated = std::make_unique<GatedLibrary>(*library);
        controller.otherLibrary = gated.get();
    }
    void TearDown() override
    {
        gated->Open();
        space.reset();
        gated.reset();
        library.reset();
    }

    /** Shows the library under a sort code and a search text, in a space of 1000 x 400. */
    void ShowLibrary(int sortCode, const std::string& search)
    {
        space->setSize(1000, 400);
        space->SetController(&controller);
        space->SearchTextChanged(search);
        space->stopTimer(IdeaSpaceComponent::kTimer_Search);
        space->GetHeader().SetSortId(sortCode);
        space->SortChanged();
        ASSERT_TRUE(nr::test::WaitForQuery(*space));
    }

    /** The idea space shows what a new one of the same size, order and search shows after its query: the
        same records in the same order, and the same tiles. */
    void ExpectSameAsFreshQuery(const std::string& what)
    {
        IdeaSpaceComponent fresh;
        fresh.setSize(space->getWidth(), space->getHeight());
        fresh.SetController(&controller);
        fresh.SearchTextChanged(space->GetSearchText());
        fresh.stopTimer(IdeaSpaceComponent::kTimer_Search);
        fresh.GetHeader().SetSortId(space->GetSortCode());
        fresh.SortChanged();
        ASSERT_TRUE(nr::test::WaitForQuery(fresh)) << what;
        const auto shown = space->GetIdeas();
        const auto queried = fresh.GetIdeas();
        ASSERT_EQ(shown.size(), queried.size()) << what;
        for (std::size_t i = 0; i < shown.size(); ++i)
        {
            EXPECT_TRUE(shown[i] == queried[i]) << what << ": row " << i << " is " << shown[i].name << ", a query "
                                                << "gives " << queried[i].name;
            EXPECT_EQ(shown[i].is_local, queried[i].is_local) << what << ": " << shown[i].name;
        }
        ASSERT_EQ(space->GetNumTiles(), fresh.GetNumTiles()) << what;
        for (int i = 0; i < fresh.GetNumTiles(); ++i)
        {
            const auto* a = space->GetTile(i);
            const auto* b = fresh.GetTile(i);
            EXPECT_EQ(a->GetUuid(), b->GetUuid()) << what << ": tile " << i;
            EXPECT_EQ(a->getBounds(), b->getBounds()) << what << ": tile " << i;
            EXPECT_EQ(a->GetName(), b->GetName()) << what << ": tile " << i;
            EXPECT_EQ(a->GetGroupKey(), b->GetGroupKey()) << what << ": tile " << i;
            EXPECT_EQ(a->GetCloudState(), b->GetCloudState()) << what << ": tile " << i;
        }
    }

    /** A record whose UUID is number n, so ideas with equal keys have a known order. */
    static IdeaInfo Idea(const std::string& name, std::int64_t modified, std::int32_t colour,
                         std::set<std::string> tags = {}, int n = 0)
    {
        IdeaInfo info = MakeIdea(name, colour, modified);
        if (n > 0)
        {
            info.uuid = juce::String::toHexString(n).paddedLeft('0', 32).toStdString();
            info.filename = info.uuid + ".nr";
        }
        info.creation_time = 1000000 - modified;
        info.tags = std::move(tags);
        return info;
    }

    std::unique_ptr<nr::IdeaDatabase> library;
    std::unique_ptr<GatedLibrary> gated;
};

TEST_F(LiveLibraryTest, RowChangesKeepTheGridEqualToAFreshQuery)
{
    // Names that differ only in case or start outside ASCII, equal modification times, tags that match the
    // search where the name does not: the cases where a row's place or its presence is easy to get wrong.
    const std::vector<IdeaInfo> base{Idea("Road trip", 5000, 0x0000ff, {"rock"}, 2),
                                     Idea("apple", 5000, 0x00ff00, {}, 1),
                                     Idea("Apple", 3000, 0xff0000, {"jazz"}, 3),
                                     Idea("\xc3\x89"
                                          "b\xc3\xa8ne",
                                          2000, 0x00ffff, {"ROCKY", "slow"}, 4),
                                     Idea("banana", 1000, 0xff00ff, {"rocket"}, 5),
                                     Idea("zulu", 4000, 0x808080, {}, 6)};
    const int documents[] = {0, 2};
    for (int i : documents)
        ASSERT_TRUE(root.getChildFile(juce::String(base[static_cast<std::size_t>(i)].uuid))
                        .getChildFile(juce::String(base[static_cast<std::size_t>(i)].filename))
                        .create());
    const struct
    {
        int sortCode;
        const char* search;
    } views[] = {{2, ""}, {2, "ro"}, {5, ""}, {5, "RO"}, {6, ""}, {7, ""}, {7, "o"}, {3, "_a"}};

    for (const auto& view : views)
    {
        const std::string at = "sort " + std::to_string(view.sortCode) + ", search \"" + view.search + "\"";
        std::vector<IdeaInfo> all;
        ASSERT_EQ(library->GetIdeas(all, 7, ""), nr::kResult_Success);
        for (const auto& info : all)
            ASSERT_EQ(library->DeleteIdeaByUuid(info.uuid), nr::kResult_Success);
        for (const auto& info : base)
            ASSERT_EQ(library->AddOrUpdate(info), nr::kResult_Success);
        space = std::make_unique<IdeaSpaceComponent>();
        ShowLibrary(view.sortCode, view.search);
        ExpectSameAsFreshQuery(at + ", shown");

        IdeaInfo changed;
        const auto find = [&](const std::string& name)
        {
            for (const auto& info : base)
                if (info.name == name)
                    return info;
            return IdeaInfo{};
        };
        const struct
        {
            const char* what;
            std::function<void()> change;
        } steps[] = {
            {"a new idea",
             [&] { ASSERT_EQ(library->AddOrUpdate(Idea("Rover", 4500, 0x123456, {"x"})), nr::kResult_Success); }},
            {"notes only",
             [&]
             {
                 changed = find("apple");
                 changed.notes = "new notes";
                 ASSERT_EQ(library->AddOrUpdate(changed), nr::kResult_Success);
             }},
            {"renamed and saved: a new place",
             [&]
             {
                 changed = find("banana");
                 changed.name = "Aardvark";
                 changed.mod_time = 6000;
                 ASSERT_EQ(library->AddOrUpdate(changed), nr::kResult_Success);
             }},
            {"a tag that matches",
             [&]
             {
                 changed = find("zulu");
                 changed.tags = {"bronco", "z"};
                 ASSERT_EQ(library->AddOrUpdate(changed), nr::kResult_Success);
             }},
            {"no longer matching",
             [&]
             {
                 changed = find("Road trip");
                 changed.name = "Trip";
                 changed.tags = {};
                 ASSERT_EQ(library->AddOrUpdate(changed), nr::kResult_Success);
             }},
            {"removed", [&] { ASSERT_EQ(library->DeleteIdeaByUuid(find("Apple").uuid), nr::kResult_Success); }},
            {"recoloured",
             [&]
             {
                 changed = find("\xc3\x89"
                                "b\xc3\xa8ne");
                 changed.color = 0x000001;
                 ASSERT_EQ(library->AddOrUpdate(changed), nr::kResult_Success);
             }},
            {"its document appears",
             [&]
             {
                 const IdeaInfo zulu = find("zulu");
                 const juce::File folder = root.getChildFile(juce::String(zulu.uuid));
                 ASSERT_TRUE(folder.getChildFile(juce::String(zulu.filename)).create());
                 changed = zulu;
                 changed.mod_time = 4001;
                 ASSERT_EQ(library->AddOrUpdate(changed), nr::kResult_Success);
             }},
        };
        for (const auto& step : steps)
        {
            step.change();
            ExpectSameAsFreshQuery(at + ", " + step.what);
        }

        // A change made on another thread arrives through the message loop.
        std::thread([&] { (void)library->AddOrUpdate(Idea("Robin", 2500, 0x010203)); }).join();
        nr::test::PumpPending();
        ExpectSameAsFreshQuery(at + ", from another thread");
        space.reset();
        root.deleteRecursively();
        for (int i : documents)
            ASSERT_TRUE(root.getChildFile(juce::String(base[static_cast<std::size_t>(i)].uuid))
                            .getChildFile(juce::String(base[static_cast<std::size_t>(i)].filename))
                            .create());
    }
}

TEST_F(LiveLibraryTest, TheQueryRunsInAJobAndChangesMadeMeanwhileReachItsResult)
{
    std::vector<IdeaInfo> ideas;
    for (int i = 0; i < 40; ++i)
        ideas.push_back(Idea("idea " + std::to_string(100 + i), 1000 + i, 0x000100 * i));
    for (const auto& info : ideas)
        ASSERT_EQ(library->AddOrUpdate(info), nr::kResult_Success);
    ShowLibrary(2, "");
    const juce::Uuid firstShown = space->GetTile(0)->GetUuid();
    const int reads = gated->Reads();

    // Sorted by name: the query reads the library in a job and waits there; the grid keeps the old order.
    gated->Close();
    space->GetHeader().SetSortId(6);
    space->SortChanged();
    ASSERT_TRUE(nr::test::PumpUntil([&] { return gated->Reads() == reads + 1; }, 5000));
    EXPECT_FALSE(gated->readOnMessageThread);
    EXPECT_TRUE(space->IsQuerying());
    EXPECT_EQ(space->GetTile(0)->GetUuid(), firstShown);

    // Changes the query did not see: a new idea, a removed one, a renamed one.
    ASSERT_EQ(library->AddOrUpdate(Idea("idea 999", 5, 0x445566)), nr::kResult_Success);
    ASSERT_EQ(library->DeleteIdeaByUuid(ideas[3].uuid), nr::kResult_Success);
    IdeaInfo renamed = ideas[7];
    renamed.name = "idea 000";
    ASSERT_EQ(library->AddOrUpdate(renamed), nr::kResult_Success);
    EXPECT_EQ(space->GetNumIdeas(), 40) << "applied to the list shown meanwhile";

    gated->Open();
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    ASSERT_EQ(space->GetIdeas().front().name, "idea 999");
    EXPECT_EQ(space->GetIdeas().back().name, "idea 000");
    ExpectSameAsFreshQuery("after the query");
}

/** An idea's metadata JSON as the cloud list carries it. */
std::string JsonOf(const IdeaInfo& i)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("UUID", juce::String(i.uuid));
    o->setProperty("Name", juce::String::fromUTF8(i.name.c_str()));
    o->setProperty("FileName", juce::String(i.filename));
    o->setProperty("Color", i.color);
    o->setProperty("ModificationTimeMs", juce::int64(i.mod_time));
    o->setProperty("CreationTimeMs", juce::int64(i.creation_time));
    o->setProperty("IconFileName", juce::String(i.icon));
    juce::Array<juce::var> tags;
    for (const auto& t : i.tags)
        tags.add(juce::String(t));
    o->setProperty("Tags", tags);
    return juce::JSON::toString(juce::var(o), true).toStdString();
}

TEST_F(LiveLibraryTest, ManyRowsChangedAtOnceKeepTheGridEqualToAFreshQuery)
{
    const struct
    {
        int sortCode;
        const char* search;
    } views[] = {{5, ""}, {2, "1"}};
    for (const auto& view : views)
    {
        const std::string at = "sort " + std::to_string(view.sortCode) + ", search \"" + view.search + "\"";
        std::vector<IdeaInfo> ideas;
        for (int i = 0; i < 60; ++i)
            ideas.push_back(
                Idea("idea " + std::to_string(i), 1000 + 10 * i, 0x010101 * i, {"t" + std::to_string(i % 7)}));
        std::set<std::string> texts;
        for (const auto& idea : ideas)
            texts.insert(JsonOf(idea));
        ASSERT_EQ(library->ReconcileWithJsonList(texts), nr::kResult_Success);
        space = std::make_unique<IdeaSpaceComponent>();
        ShowLibrary(view.sortCode, view.search);
        ExpectSameAsFreshQuery(at + ", shown");

        // One reconciliation: twenty ideas gone, fifteen renamed and moved, ten new: one change of 45 rows.
        texts.clear();
        for (int i = 20; i < 60; ++i)
        {
            IdeaInfo idea = ideas[static_cast<std::size_t>(i)];
            if (i < 35)
            {
                idea.name = "moved " + std::to_string(100 - i);
                idea.mod_time = 5000 - i;
            }
            texts.insert(JsonOf(idea));
        }
        for (int i = 0; i < 10; ++i)
            texts.insert(JsonOf(Idea("new " + std::to_string(i), 1500 + 20 * i, 0x102030, {"t1"})));
        ASSERT_EQ(library->ReconcileWithJsonList(texts), nr::kResult_Success);
        ExpectSameAsFreshQuery(at + ", after the reconciliation");
        space.reset();
    }
}

TEST_F(LiveLibraryTest, TheStoredRowsShowOnAttachAndTheFirstReconciliationOnlyAddsItsChanges)
{
    // A start: the library holds its rows from the last run, and its first reconciliation with the cloud list
    // comes later (at 100,000 ideas, seconds later).
    std::vector<IdeaInfo> ideas;
    for (int i = 0; i < 30; ++i)
        ideas.push_back(Idea("idea " + std::to_string(i), 1000 + 10 * i, 0x010101 * i, {}, 1 + i));
    for (const auto& info : ideas)
        ASSERT_EQ(library->AddOrUpdate(info), nr::kResult_Success);

    space->setSize(1000, 400);
    space->SetController(&controller);
    ASSERT_TRUE(nr::test::PumpUntil([&] { return space->GetNumIdeas() == 30 && space->GetNumTiles() > 0; }, 5000))
        << "the stored rows show without waiting for the library to change";
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    const int reads = gated->Reads();

    // The first reconciliation: one idea renamed, one gone, one new. The list takes these rows in; the library
    // is not read again.
    std::set<std::string> texts;
    for (int i = 1; i < 30; ++i)
    {
        IdeaInfo idea = ideas[static_cast<std::size_t>(i)];
        if (i == 5)
            idea.name = "renamed";
        texts.insert(JsonOf(idea));
    }
    texts.insert(JsonOf(Idea("new", 5000, 0x102030, {}, 99)));
    ASSERT_EQ(library->ReconcileWithJsonList(texts), nr::kResult_Success);
    ASSERT_TRUE(nr::test::PumpUntil(
        [&]
        {
            const auto shown = space->GetIdeas();
            return std::any_of(shown.begin(), shown.end(), [](const IdeaInfo& i) { return i.name == "new"; });
        },
        5000));
    EXPECT_EQ(gated->Reads(), reads);
    ExpectSameAsFreshQuery("after the first reconciliation");
}

TEST_F(LiveLibraryTest, AtAttachTheFirstPageShowsWhileTheWholeListIsReadBelowTheNormalPriority)
{
    // A start over a library larger than the first rows read: the whole list is held at the gate meanwhile.
    constexpr int kIdeas = 400;
    for (int i = 0; i < kIdeas; ++i)
        ASSERT_EQ(library->AddOrUpdate(Idea("idea " + std::to_string(i), 1000 + i, 0x000100 * i, {}, i + 1)),
                  nr::kResult_Success);
    gated->firstParts = true;
    gated->Close();
    space->setSize(1000, 400);
    space->GetHeader().SetSortId(2); // newest first: an order the library reads a first part of
    space->SortChanged();
    space->SetController(&controller);
    ASSERT_LT(space->FirstRowsToRead(), static_cast<std::size_t>(kIdeas));
    ASSERT_TRUE(nr::test::PumpUntil(
        [&] { return space->HoldsFirstRowsOnly() && space->GetNumTiles() > 0 && gated->Reads() == 1; }, 5000))
        << "the first page shows while the whole list is being read";
    EXPECT_EQ(space->GetNumIdeas(), static_cast<int>(space->FirstRowsToRead()));
#if defined(__linux__)
    // The whole list (bulk work) is read at a lower priority than the first page the user waits for.
    if (gated->firstPartNiceness.load() < 19) // not already the lowest
        EXPECT_GT(gated->wholeListNiceness.load(), gated->firstPartNiceness.load());
    EXPECT_EQ(gated->firstPartNiceness.load(), nr::test::ThreadNiceness());
#endif
    gated->Open();
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    EXPECT_EQ(space->GetNumIdeas(), kIdeas);
    EXPECT_FALSE(space->HoldsFirstRowsOnly());
    ExpectSameAsFreshQuery("after the whole list");
}

TEST_F(LiveLibraryTest, LeavingTheLibraryWhileItsWholeListOf100000IdeasIsReadWaitsUnderASecond)
{
    // The program's quit (and a window closed) right after start-up: the idea space lets go of the library while
    // the bulk job reads its whole list. The message thread waits for that read; it must end at once when asked,
    // whatever part of the read it is in (SQLite sorting the rows, or the rows being copied out).
    constexpr int kIdeas = 100000;
    const juce::File file = root.getChildFile("library-" + juce::String(kIdeas) + ".db"); // goes with the root
    {
        // The library's own schema, then the rows written in three statements (names, times and colours spread).
        NRDatabase::CIdeaDatabase made(file.getFullPathName().toStdString());
        ASSERT_TRUE(made.IsOpen());
    }
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.getFullPathName().toRawUTF8(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const auto run = [raw](const std::string& sql)
        { return sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; };
        const std::string count = std::to_string(kIdeas);
        const bool written =
            run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
                ") INSERT INTO ideas (filename, uuid, name, notes, color, track_count, duration, tempo, time_sig_top, "
                "time_sig_bottom, mod_time, creation_time, icon, times_saved) SELECT printf('%032x.nr', i), "
                "printf('%032x', i), 'idea ' || ((i * 7919) % " +
                count +
                "), 'notes of idea ' || i, (i % 200) * 256, "
                "4, 10.0 + i % 50, 100.0, 4, 4, 1000 + (i * 104729) % " +
                count + ", 2000 + (i * 15485863) % " + count + ", 'default.png', 1 FROM n;") &&
            run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT INTO tags (name) "
                "SELECT 'tag' || i FROM n;") &&
            run("INSERT INTO ideas_tags (idea_id, tag_id) SELECT id, 1 + id % 60 FROM ideas;");
        sqlite3_close(raw);
        ASSERT_TRUE(written);
    }
    library = std::make_unique<nr::IdeaDatabase>(
        nr::IdeaDatabase::StorePtr(new NRDatabase::CIdeaDatabase(file.getFullPathName().toStdString())));
    gated = std::make_unique<GatedLibrary>(*library);
    controller.otherLibrary = gated.get();
    gated->firstParts = true;

    // Orders the user may have left the list in (SQLite sorts the whole library for some before its first row,
    // the colour order is sorted after the read); the leave comes at several moments of the read.
    const struct
    {
        int sortCode;
        int afterMs; // from the start of the whole list's read
    } cases[] = {{2, 0}, {6, 150}, {7, 30}, {3, 300}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("sort " + std::to_string(c.sortCode) + ", left " + std::to_string(c.afterMs) + " ms into it");
        space = std::make_unique<IdeaSpaceComponent>();
        space->setSize(1000, 400);
        space->GetHeader().SetSortId(c.sortCode);
        space->SortChanged();
        const int begun = gated->wholeListsBegun.load();
        space->SetController(&controller);
        ASSERT_TRUE(nr::test::PumpUntil([&] { return gated->wholeListsBegun.load() > begun; }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
        ASSERT_EQ(gated->wholeListsEnded.load(), begun) << "the read ended before the leave";

        const auto begin = std::chrono::steady_clock::now();
        space->SetController(nullptr);
        const double waitedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_LT(waitedMs, 1000.0);
        // The window's close: the space goes.
        space.reset();
    }
}

TEST_F(LiveLibraryTest, ANewOrderShowsItsFirstRowsAndTheWholeListExtendsThemInPlace)
{
    // More ideas than a new order reads first, their names in another order than their times.
    constexpr int kIdeas = 400;
    std::vector<IdeaInfo> ideas;
    std::set<std::string> texts;
    for (int i = 0; i < kIdeas; ++i)
    {
        ideas.push_back(Idea("idea " + std::to_string(1000 + (i * 37) % kIdeas), 1000 + i, 0x000100 * i, {}, i + 1));
        texts.insert(JsonOf(ideas.back()));
    }
    ASSERT_EQ(library->ReconcileWithJsonList(texts), nr::kResult_Success);
    gated->firstParts = true;
    ShowLibrary(2, "");
    ASSERT_EQ(space->GetNumIdeas(), kIdeas);
    EXPECT_FALSE(space->HoldsFirstRowsOnly());
    const std::size_t firstRows = space->FirstRowsToRead();
    ASSERT_LT(firstRows, static_cast<std::size_t>(kIdeas));

    // What the idea space lists is always the head of the list a query gives now (all of it when whole).
    const auto expectHead = [&](const std::string& what, bool whole)
    {
        std::vector<IdeaInfo> now;
        ASSERT_EQ(library->GetIdeas(now, IdeaSpaceComponent::DatabaseOrder(space->GetSortCode()), ""),
                  nr::kResult_Success);
        const auto shown = space->GetIdeas();
        ASSERT_TRUE(whole ? shown.size() == now.size() : shown.size() <= now.size())
            << what << ": " << shown.size() << " rows of " << now.size();
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_TRUE(shown[i] == now[i])
                << what << ": row " << i << " is " << shown[i].name << ", a query gives " << now[i].name;
    };
    const auto named = [&](const std::string& name)
    {
        for (const auto& info : ideas)
            if (info.name == name)
                return info;
        return IdeaInfo{};
    };

    // By name: the first rows are shown while the read of the whole list waits at the gate.
    const int reads = gated->Reads();
    gated->Close();
    space->GetHeader().SetSortId(5);
    space->SortChanged();
    ASSERT_TRUE(nr::test::PumpUntil([&] { return space->HoldsFirstRowsOnly(); }, 5000));
    ASSERT_TRUE(nr::test::PumpUntil([&] { return gated->Reads() == reads + 1; }, 5000));
    EXPECT_TRUE(space->IsQuerying());
    EXPECT_EQ(space->GetNumIdeas(), static_cast<int>(firstRows));
    EXPECT_EQ(space->GetTile(0)->GetName(), "idea 1000");
    expectHead("the first rows", false);

    // Changes the whole list's read did not see, to rows shown, rows not read yet and new ones.
    ASSERT_EQ(library->AddOrUpdate(Idea("idea 0000", 5, 0x445566, {}, 9001)), nr::kResult_Success);
    IdeaInfo moved = named("idea 1000");
    moved.name = "zz moved past the first rows";
    ASSERT_EQ(library->AddOrUpdate(moved), nr::kResult_Success);
    ASSERT_EQ(library->DeleteIdeaByUuid(named("idea 1020").uuid), nr::kResult_Success);
    ASSERT_EQ(library->AddOrUpdate(Idea("idea 9999", 6, 0x445566, {}, 9002)), nr::kResult_Success);
    IdeaInfo comesIn = named("idea 1300");
    comesIn.name = "idea 0001";
    ASSERT_EQ(library->AddOrUpdate(comesIn), nr::kResult_Success);
    IdeaInfo last = named("idea 1149");
    last.notes = "the last of the first rows, changed in place";
    last.name = "idea 1149 b";
    ASSERT_EQ(library->AddOrUpdate(last), nr::kResult_Success);
    nr::test::PumpPending();
    EXPECT_TRUE(space->HoldsFirstRowsOnly());
    expectHead("changes while the rest is read", false);
    EXPECT_EQ(space->GetIdeas().front().name, "idea 0000");

    // Scrolled down a little, the user reads the grid when the whole list arrives: nothing moves.
    for (int i = 0; i < 3; ++i)
        space->mouseWheelMove(MouseAt(*space, 500.0f, 300.0f, 500.0f, 300.0f), Wheel(0.0f));
    const juce::Uuid topTile = space->GetTile(0)->GetUuid();
    const Rect topBounds = space->GetTile(0)->getBounds();
    gated->Open();
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    EXPECT_FALSE(space->HoldsFirstRowsOnly());
    EXPECT_EQ(space->GetNumIdeas(), kIdeas + 1);
    expectHead("the whole list", true);
    EXPECT_EQ(space->GetTile(0)->GetUuid(), topTile);
    EXPECT_EQ(space->GetTile(0)->getBounds(), topBounds);

    // Scrolled to its end, the grid shows the last idea.
    space->mouseDown(MouseAt(*space, 500.0f, 399.0f, 500.0f, 399.0f));
    space->mouseDrag(MouseAt(*space, 500.0f, -1000000.0f, 500.0f, 399.0f));
    EXPECT_EQ(space->GetTile(space->GetNumTiles() - 1)->GetName(), "zz moved past the first rows");
}

TEST_F(LiveLibraryTest, EachTileLooksUpItsOwnFilesAndTheRowsNotShownAreNotChecked)
{
    // More ideas than the grid shows: every third without its document, every second with a cloud-state file.
    constexpr int kIdeas = 300;
    const juce::File cache(juce::String(nr::Config().GetIdeasCacheFolder()));
    std::vector<IdeaInfo> ideas;
    std::set<std::string> texts;
    std::map<std::string, int> expected; // name -> the badge its files call for
    for (int i = 0; i < kIdeas; ++i)
    {
        ideas.push_back(Idea("idea " + std::to_string(1000 + i), 1000 + i, 0x000100 * i, {}, i + 1));
        const IdeaInfo& idea = ideas.back();
        texts.insert(JsonOf(idea));
        const bool document = i % 3 != 2, cloud = i % 2 == 0;
        if (document)
            ASSERT_TRUE(root.getChildFile(juce::String(idea.uuid)).getChildFile(juce::String(idea.filename)).create());
        if (cloud)
            ASSERT_TRUE(cache.getChildFile(juce::String(idea.uuid) + "_cloud.json").replaceWithText("{}"));
        expected[idea.name] = !document ? IdeaIconComponent::kCloudState_CloudOnly
                              : cloud   ? IdeaIconComponent::kCloudState_None
                                        : IdeaIconComponent::kCloudState_LocalOnly;
    }
    ASSERT_EQ(library->ReconcileWithJsonList(texts), nr::kResult_Success);
    ShowLibrary(2, "");
    ASSERT_EQ(space->GetNumIdeas(), kIdeas);
    ASSERT_GT(space->GetNumTiles(), 6);
    ASSERT_LT(space->GetNumTiles(), kIdeas / 2);

    // Each tile shows what its files say.
    const auto expectTiles = [&](const std::string& what)
    {
        for (int t = 0; t < space->GetNumTiles(); ++t)
            EXPECT_EQ(space->GetTile(t)->GetCloudState(), expected[space->GetTile(t)->GetName()])
                << what << ": " << space->GetTile(t)->GetName();
    };
    expectTiles("shown");

    // The rows without a tile were listed without a look at their files: none of them holds a document's flag.
    const IdeaSpaceRows& rows = space->GetRows();
    int notShown = 0;
    for (int i = 0; i < rows.Count(); ++i)
        if (space->FindTile(juce::Uuid(nr::ToJuceString(rows.Info(i).uuid))) == nullptr)
        {
            ++notShown;
            EXPECT_FALSE(rows.Info(i).is_local || rows.Info(i).has_cloud_state) << rows.Info(i).name;
        }
    EXPECT_GT(notShown, kIdeas / 2);

    // Asked for, an idea not shown has its files looked up.
    IdeaInfo oldest;
    ASSERT_EQ(space->GetIdea(juce::Uuid(juce::String(ideas[0].uuid)), oldest), nr::kResult_Success);
    EXPECT_TRUE(oldest.is_local);
    EXPECT_TRUE(oldest.has_cloud_state);

    // Files that change without a change of the library: a query gives the same rows, and the tiles look again.
    // The first shown idea whose files call for this badge, other than those picked before.
    std::set<std::string> picked;
    const auto shownIdea = [&](int state)
    {
        for (int t = 0; t < space->GetNumTiles(); ++t)
            for (const auto& idea : ideas)
                if (idea.name == space->GetTile(t)->GetName() && expected[idea.name] == state &&
                    picked.insert(idea.name).second)
                    return idea;
        return IdeaInfo{};
    };
    const IdeaInfo first = shownIdea(IdeaIconComponent::kCloudState_LocalOnly);
    const IdeaInfo second = shownIdea(IdeaIconComponent::kCloudState_None);
    ASSERT_FALSE(first.uuid.empty() || second.uuid.empty());
    ASSERT_TRUE(cache.getChildFile(juce::String(first.uuid) + "_cloud.json").replaceWithText("{}"));
    ASSERT_TRUE(root.getChildFile(juce::String(second.uuid)).deleteRecursively());
    expected[first.name] = IdeaIconComponent::kCloudState_None;
    expected[second.name] = IdeaIconComponent::kCloudState_CloudOnly;
    space->RefreshIdeas(IdeaSpaceComponent::kRefresh_Query);
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    expectTiles("files changed, queried again");

    // A row a library change brought holds the flags of that moment; its files still count at the next query.
    IdeaInfo noted = shownIdea(IdeaIconComponent::kCloudState_LocalOnly);
    ASSERT_FALSE(noted.uuid.empty());
    noted.notes = "changed in place";
    ASSERT_EQ(library->AddOrUpdate(noted), nr::kResult_Success);
    nr::test::PumpPending();
    ASSERT_TRUE(root.getChildFile(juce::String(noted.uuid)).deleteRecursively());
    expected[noted.name] = IdeaIconComponent::kCloudState_CloudOnly;
    space->RefreshIdeas(IdeaSpaceComponent::kRefresh_Query);
    ASSERT_TRUE(nr::test::WaitForQuery(*space));
    expectTiles("a changed row's document gone, queried again");

    for (const auto& idea : ideas)
        cache.getChildFile(juce::String(idea.uuid) + "_cloud.json").deleteFile();
    IdeaSpaceComponent::DeleteRetiredTiles();
}

TEST_F(IdeaSpaceTest, TheCloudBadgeFollowsEachIdeasSyncEnd)
{
    const juce::File cache(juce::String(nr::Config().GetIdeasCacheFolder()));
    auto uploaded = MakeIdea("uploaded", 0x0000ff, 2);
    auto downloaded = MakeIdea("downloaded", 0x00ff00, 1);
    downloaded.is_local = false;
    ASSERT_TRUE(root.getChildFile(juce::String(uploaded.uuid)).getChildFile(juce::String(uploaded.filename)).create());
    Show({uploaded, downloaded}, 2);
    ASSERT_EQ(TileOf(uploaded)->GetCloudState(), IdeaIconComponent::kCloudState_LocalOnly);
    ASSERT_EQ(TileOf(downloaded)->GetCloudState(), IdeaIconComponent::kCloudState_CloudOnly);

    // An upload ends: the idea's cloud-state file is there, and its badge goes at once.
    ASSERT_TRUE(cache.getChildFile(juce::String(uploaded.uuid) + "_cloud.json").replaceWithText("{}"));
    space->ClearIdeaTileBusy(juce::Uuid(juce::String(uploaded.uuid)));
    EXPECT_EQ(TileOf(uploaded)->GetCloudState(), IdeaIconComponent::kCloudState_None);

    // A download ends (its tile was never marked busy): the idea is on this device now.
    ASSERT_TRUE(
        root.getChildFile(juce::String(downloaded.uuid)).getChildFile(juce::String(downloaded.filename)).create());
    space->EndIdeaSync(juce::Uuid(juce::String(downloaded.uuid)));
    EXPECT_EQ(TileOf(downloaded)->GetCloudState(), IdeaIconComponent::kCloudState_LocalOnly);

    // The rows hold it too, so tiles made later show the same badges.
    space->RefreshIdeas(IdeaSpaceComponent::kRefresh_Rebuild);
    EXPECT_EQ(TileOf(uploaded)->GetCloudState(), IdeaIconComponent::kCloudState_None);
    EXPECT_EQ(TileOf(downloaded)->GetCloudState(), IdeaIconComponent::kCloudState_LocalOnly);
    nr::IdeaInfo row;
    ASSERT_EQ(space->GetIdea(juce::Uuid(juce::String(downloaded.uuid)), row), nr::kResult_Success);
    EXPECT_TRUE(row.is_local);
    cache.getChildFile(juce::String(uploaded.uuid) + "_cloud.json").deleteFile();
}

} // namespace
