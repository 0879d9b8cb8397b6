// "Merge Tracks" on the idea screen over the real controller and engine, as a user meets it: an idea with a
// second of audio on its first track and three seconds on its second, shown on the wide track view.
#include "RealControllerTest.h"

#include "gui/idea/BounceComponent.h"
#include "gui/idea/IdeaComponent.h"
#include "gui/tracks/TrackStrip.h"
#include "gui/workspace/TopBarComponent.h"

namespace
{

class MainViewMergeTest : public nr::test::RealControllerTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealControllerTest::SetUp());
        for (const double seconds : {1.0, 3.0})
            ASSERT_NO_FATAL_FAILURE(AddImportedTrack(juce::String(seconds) + " seconds.wav",
                                                     std::int64_t(seconds * 44100),
                                                     [](int, std::int64_t i) { return i % 100 < 50 ? 0.5f : -0.5f; }));
        ShowView(1024, 600); // wide: the lanes of the track strip
        view->SetDisplayMode(MainContentComponent::kDisplayMode_Idea);
        strip = view->GetIdeaScreen().GetTrackStrip();
        ASSERT_NE(strip, nullptr);
        ASSERT_TRUE(nr::test::PumpUntil([&] { return !strip->IsSelectionAnimationRunning(); }));
    }

    /** The pixels of track's waveform the strip paints now (no track selected) right of the play-head from x
        on: the audio from the idea's start. */
    int DrawnRightOf(int track, int x)
    {
        (void)strip->createComponentSnapshot(strip->getLocalBounds()); // a paint, as the screen's next frame
        const juce::Image& image = strip->GetWaveformImage();
        const int centre = strip->RowCentre(track, -1);
        const int reach = strip->WaveformAmplitude(track);
        int drawn = 0;
        for (int y = std::max(0, centre - reach); y <= std::min(image.getHeight() - 1, centre + reach); ++y)
            for (int px = x; px < image.getWidth(); ++px)
                drawn += image.getPixelAt(px, y).getAlpha() > 0 ? 1 : 0;
        return drawn;
    }

    /** The merged takes written into the idea's audio folder. */
    int MergeFiles()
    {
        return juce::File(juce::String(controller->GetDocumentPath()))
            .getSiblingFile("Audio")
            .findChildFiles(juce::File::findFiles, false, "*Tracks Bounce*.flac")
            .size();
    }

    TrackStrip* strip = nullptr;
};

TEST_F(MainViewMergeTest, TheLanesShowTheMergedTakeAtOnceAndTheButtonSaysTheTracksAreMerged)
{
    // 2 pixels per hundredth of a second from the play-head at the centre: the first track ends 200 pixels on.
    const int afterFirst = strip->getWidth() / 2 + 220;
    ASSERT_EQ(DrawnRightOf(0, afterFirst), 0);
    ASSERT_GT(DrawnRightOf(1, afterFirst), 1000);

    view->GetTopBar().GetBounceButton().triggerClick();
    nr::test::PumpPending();
    BounceComponent& panel = view->GetIdeaScreen().GetBouncePanel();
    panel.GetMergeButton().triggerClick();
    nr::test::PumpPending(); // the click is delivered on a later turn of the loop
    ASSERT_EQ(panel.GetJobState(), BounceComponent::kMerging);
    ASSERT_TRUE(nr::test::PumpUntil(
        [&] { return panel.GetJobState() == BounceComponent::kIdle && !panel.IsWorkerRunning(); }, 60000));
    ASSERT_TRUE(controller->IsTrackEmpty(1));
    ASSERT_EQ(MergeFiles(), 1);

    // The next frame shows the merge: the first lane holds the three seconds, the second none.
    EXPECT_GT(DrawnRightOf(0, afterFirst), 1000);
    EXPECT_EQ(DrawnRightOf(1, 0), 0);

    // The button says so and a second click merges nothing again.
    EXPECT_TRUE(panel.GetMergeButton().isVisible());
    EXPECT_FALSE(panel.GetMergeButton().isEnabled());
    EXPECT_EQ(panel.GetMergeButton().getButtonText(), "Tracks Merged");
    panel.GetMergeButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(panel.GetJobState(), BounceComponent::kIdle);
    EXPECT_EQ(MergeFiles(), 1);

    // New audio on a track makes a merge worth doing again.
    const juce::File wav = folder / "again.wav";
    ASSERT_TRUE(nr::test::WriteWav(wav, 2, 44100, 44100.0, [](int, std::int64_t) { return 0.25f; }));
    ASSERT_EQ(controller->ImportAudioFile(1, wav.getFullPathName().toStdString(), true, 0), nr::kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    ASSERT_TRUE(nr::test::PumpUntil([&] { return panel.GetMergeButton().isEnabled(); }, 5000));
    EXPECT_EQ(panel.GetMergeButton().getButtonText(), "Merge Tracks");
}

} // namespace
