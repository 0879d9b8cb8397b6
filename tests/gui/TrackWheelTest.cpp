/*
 * Checks the ring geometry, gestures, timers and painting of TrackWheel against a fake controller.
 * Rings are quarter circles around the bottom-left corner of the view, so the tests turn an angle,
 * measured clockwise from the vertical, and a radius into points and rectangles. Each test builds
 * a 400 x 400 wheel with MakeView, drives it through the controller's fields, its setters or
 * direct pointer calls, and then reads its getters or what the listener and the controller
 * recorded. Timers are ticked by hand, so flings and animations need no message loop.
 */
#include "GuiTestSupport.h"
#include "TrackViewTestSupport.h"

#include "gui/tracks/TrackWheel.h"

namespace nr::test
{
namespace
{

constexpr double kWheelPi = juce::MathConstants<double>::pi;

using TrackWheelTest = TrackViewTest<TrackWheel>;

TEST_F(TrackWheelTest, RingsSitOneWidthApartOrMakeRoomForTheSelection)
{
    auto wheel = MakeView(400, 400);
    EXPECT_EQ(wheel->GetRingWidth(), 72);
    EXPECT_EQ(wheel->GetSmallRingSpacing(), 20);
    struct Case
    {
        int selected;
        std::array<float, 4> radii;
        std::array<float, 4> amplitudes;
    };
    // Without a selection the radii step inwards by one ring width: 400 - 72 = 328, then 256, 184
    // and 112. A selected ring goes to 300 and the others shrink to 120 - 20 x index. Each keeps
    // the slot of its own index: with track 0 selected, track 1 sits at 100 and the slot at 120
    // stays empty.
    const Case cases[] = {
        {-1, {328.0f, 256.0f, 184.0f, 112.0f}, {40.0f, 40.0f, 40.0f, 40.0f}},
        {0, {300.0f, 100.0f, 80.0f, 60.0f}, {85.6f, 17.2f, 17.2f, 17.2f}},
        {3, {120.0f, 100.0f, 80.0f, 300.0f}, {17.2f, 17.2f, 17.2f, 85.6f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.selected);
        // RingRadius is told the selection, but WaveformAmplitude takes only the track, so the
        // controller has to report the same selection before the two are compared.
        controller.selected = c.selected;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(wheel->RingRadius(i, c.selected), c.radii[size_t(i)], 1e-3) << i;
            EXPECT_NEAR(wheel->WaveformAmplitude(i), c.amplitudes[size_t(i)], 1e-3) << i;
        }
    }
    // The shorter side decides.
    auto wide = MakeView(600, 400);
    EXPECT_EQ(wide->GetRingWidth(), 72);
}

TEST_F(TrackWheelTest, PointsMapToRingsByDistanceFromTheCorner)
{
    auto wheel = MakeView(400, 400);
    const auto at = [&](double distance, double angle)
    {
        // The corner is at (0, 400). Truncating to whole pixels can shorten a distance, but at
        // angle 0 the whole-number distances below come through exactly and can probe the borders.
        return wheel->TrackAtPoint(static_cast<int>(distance * std::sin(angle)),
                                   400 - static_cast<int>(distance * std::cos(angle)));
    };
    // Ring borders: 400 | 292 | 220 | 148 | 0.
    const std::pair<double, int> cases[] = {{390, 0}, {293, 0}, {292, 1}, {221, 1}, {220, 2},
                                            {149, 2}, {148, 3}, {60, 3},  {1, 3},   {400, 0}};
    // A border lies halfway between two ring radii, as in (328 + 256) / 2 = 292, and belongs to
    // the inner ring. The outer edge still counts: 400 gives track 0.
    for (const auto& [distance, track] : cases)
        EXPECT_EQ(at(distance, 0.0), track) << distance;
    EXPECT_EQ(at(390, kWheelPi / 4), 0);
    EXPECT_EQ(wheel->TrackAtPoint(399, 0), -1); // beyond the quarter circle
    // With track 2 selected its ring is the outermost one, so a point that gave track 0 now gives
    // track 2.
    controller.selected = 2;
    EXPECT_EQ(at(390, 0.0), 2);
}

TEST_F(TrackWheelTest, ZoomIsClampedAndTellsTheVisibleSpan)
{
    auto wheel = MakeView(400, 400);
    EXPECT_FLOAT_EQ(wheel->GetZoom(), 0.00882f);
    // The quarter circle spans pi/2 radians and the zoom is the angle of one unit: 1.5708 /
    // 0.00882 = 178.1.
    EXPECT_EQ(wheel->VisibleUnits(), 178);
    wheel->RefreshTrackControls();
    ASSERT_FALSE(controller.spans.empty());
    EXPECT_EQ(controller.spans.back(), 78760);

    // Span in samples at 44100 Hz: (pi/2 / zoom + 0.5) x 441, truncated.
    struct Case
    {
        float asked;
        float stored;
        int span;
    };
    // The first two requests lie outside the limits and are stored as the nearest limit; the third
    // is kept. For it the span is (157.08 + 0.5) x 441 = 69492.6, reported as 69492.
    const Case cases[] = {{0.001f, 0.002205f, 314379}, {1.0f, 0.03087f, 22660}, {0.01f, 0.01f, 69492}};
    for (const auto& c : cases)
    {
        // Emptied first, so that the comparison below also proves that one SetZoom reports exactly
        // one span.
        controller.spans.clear();
        wheel->SetZoom(c.asked);
        EXPECT_FLOAT_EQ(wheel->GetZoom(), c.stored);
        EXPECT_EQ(controller.spans, std::vector<int>{c.span});
    }

    wheel->SetZoom(0.00882f);
    wheel->WheelMoved(0.5f);
    EXPECT_NEAR(wheel->GetZoom(), 0.00932f, 1e-7);
}

TEST_F(TrackWheelTest, TurningThePointerScrubsAndPinchingZooms)
{
    auto wheel = MakeView(400, 400);
    wheel->SetPosition(1000, false);
    const auto pointAt = [](double angle, double radius)
    {
        return juce::Point<float>(static_cast<float>(radius * std::sin(angle)),
                                  static_cast<float>(400.0 - radius * std::cos(angle)));
    };
    // Turning clockwise by 0.1 radian moves the play-head 25 units back; a step that large starts a fling.
    wheel->PointerDown(0, pointAt(0.5, 300));
    // The turn is 0.1002 and not 0.1: at 250 units per radian that makes 25.05, which keeps float
    // rounding from tipping the result to 24.
    wheel->PointerDrag(0, pointAt(0.6002, 300));
    EXPECT_EQ(wheel->GetPosition(), 975);
    wheel->PointerUp(0);
    // Nothing is reported at release because the fling is still moving the position.
    EXPECT_TRUE(listener.positions.empty());
    EXPECT_TRUE(wheel->isTimerRunning(TrackComponentBase::kKineticTimer));

    // A short step reports at once.
    listener.positions.clear();
    // The fling from the first gesture is still active and has to end before the next gesture is
    // judged by itself.
    wheel->stopTimer(TrackComponentBase::kKineticTimer);
    wheel->SetPosition(1000, false);
    wheel->PointerDown(0, pointAt(0.5, 300));
    wheel->PointerDrag(0, pointAt(0.51, 300));
    wheel->PointerUp(0);
    // 0.01 radian makes 2.5 units, of which 2 whole ones count: 1000 - 2 = 998.
    EXPECT_EQ(listener.positions, std::vector<int>{998});

    // With a second pointer down the primary one no longer scrubs; the second one zooms by the ratio of the
    // pointers' distances.
    wheel->SetZoom(0.005f);
    wheel->PointerDown(0, {100.0f, 300.0f});
    wheel->PointerDown(1, {200.0f, 300.0f});
    wheel->PointerDrag(0, {50.0f, 300.0f});
    EXPECT_EQ(wheel->GetPosition(), 998);
    wheel->PointerDrag(1, {300.0f, 300.0f}); // 200 from the primary's last scrub point (100, 300), was 100
    // 0.005 x 200 / 100 = 0.01. Measured from the ignored drag at (50, 300) the distance would be
    // 250 and the zoom 0.0125.
    EXPECT_FLOAT_EQ(wheel->GetZoom(), 0.01f);
    wheel->PointerUp(1);
    wheel->PointerUp(0);

    // Two pointers that went down on the same spot give no scale: the zoom stays as it was.
    wheel->PointerDown(0, {100.0f, 300.0f});
    wheel->PointerDown(1, {100.0f, 300.0f});
    // The starting distance is 0 here, so a plain ratio would divide by zero.
    wheel->PointerDrag(1, {300.0f, 300.0f});
    EXPECT_FLOAT_EQ(wheel->GetZoom(), 0.01f);
    wheel->PointerUp(1);
    wheel->PointerUp(0);
}

TEST_F(TrackWheelTest, FlingStartsOnlyAfterALargeStep)
{
    auto wheel = MakeView(400, 400);
    wheel->SetPosition(1000, false);
    wheel->PointerDown(0, {0.0f, 100.0f});
    // Both points lie 300 from the corner, at angles 0 and 0.1, so this single drag is the large
    // step.
    wheel->PointerDrag(0, {300.0f * std::sin(0.1f), 400.0f - 300.0f * std::cos(0.1f)});
    wheel->PointerUp(0);
    EXPECT_TRUE(listener.positions.empty());
    EXPECT_TRUE(wheel->isTimerRunning(TrackComponentBase::kKineticTimer));
    RunTimer(*wheel, TrackComponentBase::kKineticTimer);
    // The whole fling yields one report, at its end. A value below 975 shows that it went on past
    // the 25 units of the drag itself.
    ASSERT_EQ(listener.positions.size(), 1u);
    EXPECT_LT(listener.positions[0], 975);
}

TEST_F(TrackWheelTest, LayoutPutsTheControlsOnTheSelectedRing)
{
    controller.selected = 0;
    auto wheel = MakeView(400, 400);
    // Mirrors the wheel's placement, including the truncation to whole pixels before the 25 for
    // half a button is taken off; rounding here would put some expected boxes one pixel away.
    const auto centred = [](double angle, int radius)
    {
        return juce::Rectangle<int>(static_cast<int>(std::sin(angle) * radius) - 25,
                                    400 - static_cast<int>(std::cos(angle) * radius) - 25, 50, 50);
    };
    EXPECT_EQ(wheel->GetOptionsButton().getBounds(), centred(kWheelPi / 4, 400));
    EXPECT_EQ(wheel->GetTrackHandle(0)->getBounds(), centred(0.14 * kWheelPi, 300));
    EXPECT_EQ(wheel->GetDeleteButton().getBounds(), centred(0.06 * kWheelPi, 300 + 47));
    EXPECT_EQ(wheel->GetLoopToggleButton().getBounds(), centred(0.06 * kWheelPi, 300 - 47));
    EXPECT_FALSE(wheel->GetTrackHandle(1)->isVisible());

    wheel->SetTrackControlsShown(true, false);
    EXPECT_EQ(wheel->GetMuteButton(0)->getBounds(), centred(0.45 * kWheelPi, 300));
    EXPECT_EQ(wheel->GetVolumeKnob(0)->getBounds(), centred(0.3 * kWheelPi, 300));
    EXPECT_EQ(wheel->GetPanKnob(0)->getBounds(), centred(0.375 * kWheelPi, 300));
    EXPECT_TRUE(wheel->GetPanKnob(0)->isVisible());

    wheel->SetTrackControlsShown(false, false);
    // Hidden controls are parked where the ring meets the bottom edge: angle pi/2 at radius 300 is
    // the centre (300, 400).
    EXPECT_EQ(wheel->GetVolumeKnob(0)->getBounds(), juce::Rectangle<int>(275, 375, 50, 50));
    EXPECT_FALSE(wheel->GetVolumeKnob(0)->isVisible());

    controller.selected = -1;
    wheel->SetTrackControlsShown(true, false);
    EXPECT_FALSE(wheel->GetDeleteButton().isVisible());
    // Without a selection the volume knob sits on its track's own ring, here at radius 112, and
    // the pan knob stays hidden.
    EXPECT_EQ(wheel->GetVolumeKnob(3)->getBounds(), centred(0.3 * kWheelPi, 112));
    EXPECT_FALSE(wheel->GetPanKnob(3)->isVisible());
}

TEST_F(TrackWheelTest, SelectionAnimationMovesRingsInSteps)
{
    auto wheel = MakeView(400, 400);
    controller.selected = 1;
    wheel->SetSelectedTrack(1, -1, true);
    ASSERT_TRUE(wheel->IsSelectionAnimationRunning());
    // Starting the animation moves nothing yet: the ring is still at its unselected radius until
    // the first tick.
    EXPECT_FLOAT_EQ(wheel->RingRadius(1, 1), 256.0f);
    wheel->timerCallback(TrackComponentBase::kSelectionTimer);
    EXPECT_FLOAT_EQ(wheel->RingRadius(1, 1), 284.0f);
    RunTimer(*wheel, TrackComponentBase::kSelectionTimer);
    EXPECT_FALSE(wheel->IsSelectionAnimationRunning());
    EXPECT_EQ(listener.animationsFinished, 1);
    // The last step lands exactly on the target radii, with ring 0 in its slot at 120.
    EXPECT_FLOAT_EQ(wheel->RingRadius(1, 1), 300.0f);
    EXPECT_FLOAT_EQ(wheel->RingRadius(0, 1), 120.0f);
}

TEST_F(TrackWheelTest, Snapshots)
{
    controller.rulerMode = 0;
    controller.looping[2] = true;
    // The loop runs from 9 to 10.5 seconds. At 441 samples per unit that is 900 to 1050, so
    // position 1000 (10 seconds) falls inside it and the loop shows in the picture.
    controller.loopStart[2] = 44100 * 9;
    controller.loopEnd[2] = 44100 * 10 + 22050;
    auto wheel = MakeView(400, 400);
    wheel->SetPosition(1000, false);
    CheckSnapshot(*wheel, "track_wheel");

    controller.selected = 2;
    wheel->SetSelectedTrack(2, -1, false);
    wheel->SetRecording(true);
    // The bounds have not changed, so JUCE would not call this by itself; the layout for the new
    // selection is asked for directly.
    wheel->resized();
    CheckSnapshot(*wheel, "track_wheel_selected");
}

} // namespace
} // namespace nr::test
