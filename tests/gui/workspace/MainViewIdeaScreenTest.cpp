#include "WorkspaceTestSupport.h"

#include "foundation/settings/AppConfig.h"
#include "gui/tracks/TrackWheel.h"
#include "gui/workspace/MainContentComponent.h"
#include "gui/workspace/TransportComponent.h"

#include <gtest/gtest.h>

namespace
{

/** What a new user meets on the idea screen: tracks to choose and a bar that can be read. */
class MainViewIdeaScreenTest : public ::testing::Test
{
protected:
    MainViewIdeaScreenTest()
    {
        nr::test::Look();
        nr::Config().Initialize();
        view = std::make_unique<MainContentComponent>();
        view->setSize(400, 700);
        view->SetController(&controller);
        controller.ideaOpen = true;
        controller.ideaSeconds = 1.0;
        controller.trackEnds = {44100, 44100, 44100, 44100};
        view->ModelLoaded();
        view->SetDisplayMode(MainContentComponent::kDisplayMode_Idea);
    }
    ~MainViewIdeaScreenTest() override
    {
        view.reset();
        nr::Config().Finalize();
    }

    nr::test::WorkspaceController controller;
    std::unique_ptr<MainContentComponent> view;
};

TEST_F(MainViewIdeaScreenTest, TheTrackChosenOnTheScreenTakesTheRecording)
{
    auto* wheel = view->GetIdeaScreen().GetTrackWheel();
    ASSERT_NE(wheel, nullptr);
    EXPECT_TRUE(wheel->isVisible() && view->GetIdeaScreen().isVisible()) << "the idea screen shows its track view";
    ASSERT_TRUE(nr::test::PumpUntil([&] { return !wheel->IsSelectionAnimationRunning(); }));
    wheel->GetTrackHandle(2)->triggerClick();
    nr::test::PumpPending();
    ASSERT_EQ(controller.selectedTrack, 2);
    view->SelectedTrackChanged(2, -1); // as the controller reports a selection

    // Every track holds audio, yet the take goes to the chosen track and the view marks it recording.
    view->GetTransportBar().GetRecordButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(controller.recordedTracks, std::vector<int>{2});
    EXPECT_TRUE(controller.boxes.empty());
    EXPECT_TRUE(wheel->IsRecording());
}

TEST_F(MainViewIdeaScreenTest, TheTimeLabelsAreNotCoveredByTheSlider)
{
    TransportComponent& bar = view->GetTransportBar();
    bar.setSize(1024, 102);
    bar.timerCallback();
    const juce::Image image = nr::test::Snapshot(bar, "transport_bar_labels");
    const auto slider = bar.GetSlider().getBounds();
    int grey = 0;
    for (int y = slider.getY(); y < slider.getBottom(); ++y)
        for (int x = slider.getX(); x < slider.getRight(); ++x)
            grey += nr::test::PixelIs(image, x, y, juce::Colour(0xffddddddu)) ? 1 : 0;
    EXPECT_EQ(grey, 0) << "no grey bar over the labels";
    // The end label's text shows at the right end, over the slider's strip.
    const auto end = bar.GetEndLabel().getBounds();
    int text = 0;
    for (int y = end.getY(); y < end.getBottom(); ++y)
        for (int x = end.getRight() - 40; x < end.getRight(); ++x)
            text += image.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(text, 10);

    // "0:00" is drawn large and bright enough to read: its digits span at least 12 rows of clearly lit pixels.
    const auto position = bar.GetPositionLabel().getBounds();
    int rows = 0;
    for (int y = position.getY(); y < position.getBottom(); ++y)
    {
        bool lit = false;
        for (int x = position.getX(); x < position.getRight(); ++x)
            lit = lit || image.getPixelAt(x, y).getBrightness() > 0.6f;
        rows += lit ? 1 : 0;
    }
    EXPECT_GE(rows, 12);
}

} // namespace
