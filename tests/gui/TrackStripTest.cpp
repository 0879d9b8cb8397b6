#include "GuiTestSupport.h"
#include "TrackViewTestSupport.h"

#include "gui/tracks/TrackStrip.h"

#include <initializer_list>

namespace nr::test
{
namespace
{

class TrackStripTest : public TrackViewTest<TrackStrip>
{
protected:
    static void Paint(TrackStrip& strip)
    {
        juce::Image canvas(juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
        juce::Graphics g(canvas);
        strip.paint(g);
    }
};

TEST_F(TrackStripTest, LanesShareTheHeightOrMakeRoomForTheSelection)
{
    auto strip = MakeView(800, 400);
    EXPECT_EQ(strip->GetRowHeight(), 100);
    EXPECT_EQ(strip->GetSmallRowHeight(), 33);
    struct Case
    {
        int selected;
        std::array<int, 4> centres;
        std::array<int, 4> amplitudes;
    };
    const Case cases[] = {
        {-1, {50, 150, 250, 350}, {50, 50, 50, 50}},
        {2, {280, 313, 132, 379}, {16, 16, 120, 16}},
        {0, {132, 313, 346, 379}, {120, 16, 16, 16}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.selected);
        controller.selected = c.selected;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(strip->RowCentre(i, c.selected), c.centres[size_t(i)]) << i;
            EXPECT_EQ(strip->WaveformAmplitude(i), c.amplitudes[size_t(i)]) << i;
        }
    }
    EXPECT_EQ(strip->RowCentre(4, -1), 0);
}

TEST_F(TrackStripTest, PointsMapToLanesOrToTheSelection)
{
    auto strip = MakeView(800, 400);
    const std::pair<int, int> cases[] = {{0, 0},   {49, 0},  {149, 0}, {150, 1}, {249, 1},
                                         {250, 2}, {350, 3}, {399, 3}, {460, 3}};
    for (const auto& [y, track] : cases)
        EXPECT_EQ(strip->TrackAtPoint(700, y), track) << y;
    controller.selected = 1;
    EXPECT_EQ(strip->TrackAtPoint(0, 0), 1);
    EXPECT_EQ(strip->TrackAtPoint(0, 390), 1);
}

TEST_F(TrackStripTest, LayoutPlacesTheSelectedRowsControls)
{
    controller.selected = 2;
    auto strip = MakeView(800, 400);
    strip->RefreshTrackControls();
    controller.Parameter(2, 2).value = 1.0;
    strip->GetMuteButton(2)->SetParameter(&controller.Parameter(2, 2)); // shows "muted"
    strip->resized();
    // t = 100; the selected lane is centred at y = 132.
    EXPECT_EQ(strip->GetTrackHandle(2)->getBounds(), juce::Rectangle<int>(75, 107, 50, 50));
    EXPECT_EQ(strip->GetLoopToggleButton().getBounds(), juce::Rectangle<int>(275, 107, 50, 50));
    EXPECT_EQ(strip->GetDeleteButton().getBounds(), juce::Rectangle<int>(175, 107, 50, 50));
    EXPECT_EQ(strip->GetOptionsButton().getBounds(), juce::Rectangle<int>(375, 107, 50, 50));
    EXPECT_TRUE(strip->GetDeleteButton().isVisible());
    EXPECT_FALSE(strip->GetTrackHandle(0)->isVisible());
    EXPECT_EQ(strip->GetMuteButton(2)->getBounds(), juce::Rectangle<int>(673, 107, 50, 50));
    EXPECT_TRUE(strip->GetMuteButton(2)->isVisible());
    EXPECT_FALSE(strip->GetVolumeKnob(2)->isVisible());

    strip->SetTrackControlsShown(true, false);
    EXPECT_EQ(strip->GetPanKnob(2)->getBounds(), juce::Rectangle<int>(475, 107, 50, 50));
    EXPECT_EQ(strip->GetVolumeKnob(2)->getBounds(), juce::Rectangle<int>(575, 107, 50, 50));
    EXPECT_EQ(strip->GetMuteButton(2)->getBounds(), juce::Rectangle<int>(675, 107, 50, 50));
    EXPECT_TRUE(strip->GetPanKnob(2)->isVisible());

    // Hiding them animated sends them to the right edge, faded out.
    strip->SetTrackControlsShown(false, true);
    auto& animator = juce::Desktop::getInstance().getAnimator();
    EXPECT_EQ(animator.getComponentDestination(strip->GetVolumeKnob(2)), juce::Rectangle<int>(775, 107, 50, 50));
    EXPECT_FALSE(animator.isAnimating(strip->GetMuteButton(2))); // muted: it stays
    animator.cancelAllAnimations(true);

    controller.selected = -1;
    strip->resized();
    EXPECT_FALSE(strip->GetDeleteButton().isVisible());
    EXPECT_EQ(strip->GetTrackHandle(3)->getBounds(), juce::Rectangle<int>(75, 325, 50, 50));
}

TEST_F(TrackStripTest, ShortDragsReportAtOnceAndLongOnesFling)
{
    auto strip = MakeView(800, 400);
    strip->SetPosition(500, false);
    strip->PointerDown(0, {100.0f, 10.0f});
    strip->PointerDrag(0, {103.0f, 10.0f});
    EXPECT_EQ(strip->GetPosition(), 497);
    strip->PointerUp(0);
    EXPECT_EQ(listener.positions, std::vector<int>{497});
    EXPECT_FALSE(strip->isTimerRunning(TrackComponentBase::kKineticTimer));

    listener.positions.clear();
    strip->PointerDown(0, {100.0f, 10.0f});
    strip->PointerDrag(0, {90.0f, 10.0f});
    strip->PointerDrag(0, {70.0f, 10.0f});
    EXPECT_EQ(strip->GetPosition(), 527);
    EXPECT_EQ(strip->GetKineticVelocity(), -15);
    strip->PointerUp(0);
    EXPECT_TRUE(listener.positions.empty());
    EXPECT_TRUE(strip->isTimerRunning(TrackComponentBase::kKineticTimer));
    RunTimer(*strip, TrackComponentBase::kKineticTimer);
    ASSERT_EQ(listener.positions.size(), 1u);
    EXPECT_GT(listener.positions[0], 527);

    // While playing even a long drag reports at once, and following resumes.
    listener.positions.clear();
    strip->TogglePlayback(true);
    strip->PointerDown(0, {100.0f, 10.0f});
    EXPECT_FALSE(strip->isTimerRunning(TrackComponentBase::kFollowTimer));
    strip->PointerDrag(0, {160.0f, 10.0f});
    strip->PointerUp(0);
    EXPECT_EQ(listener.positions.size(), 1u);
    EXPECT_TRUE(strip->isTimerRunning(TrackComponentBase::kFollowTimer));
    strip->TogglePlayback(false);
}

/** Pixels in which two images differ by more than 2 in a premultiplied channel (an antialiased edge drawn
    through a different clip region may round the other way). */
int DifferingPixels(const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y).getPixelARGB();
            const auto q = b.getPixelAt(x, y).getPixelARGB();
            const auto far = [](juce::uint8 u, juce::uint8 v) { return std::abs(int(u) - int(v)) > 2; };
            differing += far(p.getAlpha(), q.getAlpha()) || far(p.getRed(), q.getRed()) ||
                                 far(p.getGreen(), q.getGreen()) || far(p.getBlue(), q.getBlue())
                             ? 1
                             : 0;
        }
    return differing;
}

TEST_F(TrackStripTest, ScrolledWaveformImageEqualsAFullRender)
{
    controller.looping[1] = true;
    for (const int width : {800, 801})
    {
        auto strip = MakeView(width, 400);
        strip->SetPosition(1000, false);
        Paint(*strip);
        // Forward and back by a few units, a jump past half the view, and back again.
        for (const int to : {1003, 1010, 1011, 1004, 990, 1700, 1695, 700})
        {
            SCOPED_TRACE(std::to_string(width) + " px, position " + std::to_string(to));
            strip->SetPosition(to, false);
            Paint(*strip);
            auto fresh = MakeView(width, 400);
            fresh->SetPosition(to, false);
            Paint(*fresh);
            ASSERT_EQ(strip->GetWaveformImage().getBounds(), fresh->GetWaveformImage().getBounds());
            EXPECT_EQ(DifferingPixels(strip->GetWaveformImage(), fresh->GetWaveformImage()), 0);
        }
    }
}

TEST_F(TrackStripTest, WhileRecordingTheTakeScrollsInLeftOfThePlayHead)
{
    // A take with sound in every peak covers the old audio of its lane up to the play-head.
    const auto waveform = [](int track, bool live, int position, int count, std::vector<float>* out)
    {
        FixtureWaveform()(track, live, position, count, out);
        if (live)
            for (auto& peak : *out)
                peak = 0.1f + peak;
    };
    controller.selected = 2;
    const auto make = [&]
    {
        auto strip = MakeView(800, 400, waveform);
        strip->SetRecording(true);
        return strip;
    };
    auto strip = make();
    strip->SetPosition(1000, false);
    Paint(*strip);
    for (const int to : {1003, 1006, 1010, 1030, 1031})
    {
        SCOPED_TRACE(to);
        strip->SetPosition(to, false);
        Paint(*strip);
        auto fresh = make();
        fresh->SetPosition(to, false);
        Paint(*fresh);
        EXPECT_EQ(DifferingPixels(strip->GetWaveformImage(), fresh->GetWaveformImage()), 0);
    }
    // The take is drawn in its own colour just left of the play-head, in the selected lane.
    EXPECT_TRUE(PixelIs(strip->GetWaveformImage(), 395, 132, juce::Colour(0xffa8feef)));

    // A new size renders the whole take again, back to the left edge.
    strip->setBounds(0, 0, 700, 400);
    Paint(*strip);
    EXPECT_TRUE(PixelIs(strip->GetWaveformImage(), 1, 132, juce::Colour(0xffa8feef)));

    // Stopping the transport ends the recording and renders everything again.
    strip->TogglePlayback(false);
    EXPECT_FALSE(strip->IsRecording());
    EXPECT_TRUE(strip->IsWaveformImageDirty());
}

TEST_F(TrackStripTest, ScrollingRendersOnlyTheExposedColumns)
{
    int calls = 0;
    auto strip = MakeView(800, 400, FixtureWaveform(&calls));
    strip->SetPosition(1000, false);
    Paint(*strip);
    EXPECT_EQ(calls, 4);
    Paint(*strip);
    EXPECT_EQ(calls, 4); // nothing moved: nothing fetched
    EXPECT_FALSE(strip->IsWaveformImageDirty());

    // Editing the selected track renders everything again.
    controller.selected = 0;
    strip->DeleteSelectedTrack();
    EXPECT_TRUE(strip->IsWaveformImageDirty());
}

TEST_F(TrackStripTest, SelectionAnimationMovesRowsInSteps)
{
    auto strip = MakeView(800, 400);
    controller.selected = 2;
    strip->SetSelectedTrack(2, -1, true);
    ASSERT_TRUE(strip->IsSelectionAnimationRunning());
    EXPECT_EQ(strip->RowCentre(2, 2), 250);
    strip->timerCallback(TrackComponentBase::kSelectionTimer);
    EXPECT_EQ(strip->RowCentre(2, 2), 250 - 28);
    EXPECT_EQ(strip->RowCentre(0, 2), 50 + 28);
    EXPECT_TRUE(strip->IsWaveformImageDirty());
    RunTimer(*strip, TrackComponentBase::kSelectionTimer);
    EXPECT_FALSE(strip->IsSelectionAnimationRunning());
    EXPECT_EQ(listener.animationsFinished, 1);
    EXPECT_EQ(strip->RowCentre(2, 2), 132);
    EXPECT_EQ(strip->RowCentre(0, 2), 280);
}

TEST_F(TrackStripTest, AClickedHandleSlidesAwayOnlyUntilTheRowsSettle)
{
    // The slide (250 ms on the animator) may outlast the rows' animation: the rows' last layout must still
    // leave the handle opaque at its place, and listeners told of the end must see it there.
    auto strip = MakeView(800, 400);
    auto& animator = juce::Desktop::getInstance().getAnimator();
    juce::Button* handle = strip->GetTrackHandle(1);
    struct SeesHandle : TrackComponentBase::Listener
    {
        juce::Button* handle = nullptr;
        std::vector<juce::Rectangle<int>> seen;
        void PositionChanged(int) override {}
        void TrackAnimationFinished() override { seen.push_back(handle->getBounds()); }
    } seer;
    seer.handle = handle;
    strip->addListener(&seer);

    strip->buttonClicked(handle);
    EXPECT_EQ(controller.selections, std::vector<int>{1});
    EXPECT_TRUE(animator.isAnimating(handle));
    EXPECT_EQ(animator.getComponentDestination(handle), juce::Rectangle<int>(800, 125, 50, 50));
    controller.selected = 1; // the controller tells the view
    strip->SetSelectedTrack(1, -1, true);
    strip->timerCallback(TrackComponentBase::kSelectionTimer);
    EXPECT_TRUE(animator.isAnimating(handle)); // still sliding while the rows move
    RunTimer(*strip, TrackComponentBase::kSelectionTimer);
    const juce::Rectangle<int> place(75, 107, 50, 50); // the selected row, centred at y = 132
    EXPECT_FALSE(animator.isAnimating(handle));
    EXPECT_EQ(handle->getBounds(), place);
    EXPECT_EQ(handle->getAlpha(), 1.0f);
    EXPECT_TRUE(handle->isVisible());
    EXPECT_EQ(seer.seen, std::vector<juce::Rectangle<int>>{place});

    // A click the view ignores (here while recording) leaves its handle where it is; so does a selection the
    // controller refuses.
    strip->SetRecording(true);
    strip->buttonClicked(handle);
    EXPECT_FALSE(animator.isAnimating(handle));
    strip->SetRecording(false);
    controller.selected = -1;
    controller.selectResult = kResult_NotFound;
    strip->resized();
    handle = strip->GetTrackHandle(2);
    const auto before = handle->getBounds();
    strip->buttonClicked(handle);
    EXPECT_FALSE(animator.isAnimating(handle));
    EXPECT_EQ(handle->getBounds(), before);
    EXPECT_EQ(handle->getAlpha(), 1.0f);
    strip->removeListener(&seer);
}

TEST_F(TrackStripTest, TheMixersControlsCoverNoWaveform)
{
    // Every lane has sound right of the play-head; track 1 loops (its own colour).
    controller.looping[1] = true;
    const juce::Colour waveforms[] = {juce::Colour(0xffe05a47), juce::Colour(0xfff2b134), juce::Colour(0xff4fb477),
                                      juce::Colour(0xff3e8ed0), juce::Colour(0xff80ff80)};
    for (const int selected : {-1, 1})
    {
        SCOPED_TRACE(selected);
        controller.selected = selected;
        auto strip = MakeView(800, 400);
        strip->SetPosition(1000, false);
        strip->SetTrackControlsShown(true, false);
        juce::Image canvas(juce::Image::ARGB, 800, 400, true);
        {
            juce::Graphics g(canvas);
            strip->paint(g); // the view alone, without its controls on top
        }
        int controlsShown = 0;
        for (int track = 0; track < 4; ++track)
            for (juce::Component* control : std::initializer_list<juce::Component*>{
                     strip->GetPanKnob(track), strip->GetVolumeKnob(track), strip->GetMuteButton(track)})
            {
                if (!control->isVisible())
                    continue;
                ++controlsShown;
                const auto bounds = control->getBounds();
                for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
                    for (int x = bounds.getX(); x < bounds.getRight(); ++x)
                        for (const auto colour : waveforms)
                            ASSERT_FALSE(PixelIs(canvas, x, y, colour))
                                << "track " << track << " control at " << bounds.toString() << ": waveform at " << x
                                << ", " << y;
            }
        EXPECT_EQ(controlsShown, selected < 0 ? 12 : 3);
        // Left of the controls the lanes still show their audio (just above the centre line drawn over it).
        int waveformPixels = 0;
        for (int x = 0; x < 460; ++x)
            for (const auto colour : waveforms)
                waveformPixels += PixelIs(canvas, x, strip->RowCentre(1, selected) - 2, colour) ? 1 : 0;
        EXPECT_GT(waveformPixels, 100);
    }
}

TEST_F(TrackStripTest, Snapshots)
{
    controller.rulerMode = 0;
    controller.looping[1] = true;
    controller.loopStart[1] = 44100 * 10 - 22050;
    controller.loopEnd[1] = 44100 * 12;
    auto strip = MakeView(640, 320);
    strip->SetPosition(1000, false);
    CheckSnapshot(*strip, "track_strip");

    controller.selected = 1;
    strip->SetSelectedTrack(1, -1, false);
    strip->fileDragMove({"/x/a.wav"}, 10, 10);
    strip->resized();
    strip->InvalidateWaveformImage();
    CheckSnapshot(*strip, "track_strip_selected");

    // The mixer: each lane's pan, volume and mute controls where its waveform gives way to them.
    controller.selected = -1;
    strip->SetSelectedTrack(-1, 1, false);
    strip->fileDragExit({"/x/a.wav"});
    strip->RefreshTrackControls();
    strip->SetTrackControlsShown(true, false);
    strip->InvalidateWaveformImage();
    CheckSnapshot(*strip, "track_strip_mixer");
}

} // namespace
} // namespace nr::test
