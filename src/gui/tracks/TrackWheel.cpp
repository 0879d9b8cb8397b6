/*
 * Turns track and playback state into quarter-ring geometry, draws it, and maps pointer input back
 * onto it. LayoutTracks derives the ring sizes from the smaller view side, and RingRadius turns
 * them into one radius per track, from which hit testing, control placement and painting all
 * start. The ring sizes are 0 until LayoutTracks has run, so it has to precede a meaningful paint
 * or hit test. Zoom is the other shared quantity: SetZoom alone writes it, and painting multiplies
 * position differences by it to get angles. A selection change fills two lists of radii, which
 * StepSelectionAnimation then brings together step by step, laying out the controls again each
 * time.
 */
#include "gui/tracks/TrackWheel.h"

#include "foundation/time/Time.h"
#include "interfaces/IEngine.h"
#include "interfaces/INRController.h"
#include "interfaces/ITimeManager.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kPi = juce::MathConstants<double>::pi;
constexpr double kQuarter = kPi / 2.0;
// Half of kQuarter, so the play-head sits in the middle of the visible window. PaintTracks relies
// on this when it starts the window half its length before the current position.
constexpr double kPlayHeadAngle = kPi / 4.0;

const juce::Colour kWheelBackground(0xff064049);
const juce::Colour kDisc(0xff001e23);
const juce::Colour kRingLine(0xff6e2027);
const juce::Colour kBottomEdge(0x37ffffff);
/** Below this a peak counts as silence: the waveform edge drops back onto the ring there. */
constexpr float kSilence = 0.001f;

} // namespace

TrackWheel::TrackWheel(PositionGetter positionGetter, WaveformGetter waveformGetter)
    : TrackComponentBase(std::move(positionGetter), std::move(waveformGetter))
{
}

// Sending the unchanged zoom through SetZoom again makes the controller get a visible span worked
// out from the session sample rate as it is now.
void TrackWheel::RefreshTrackControls()
{
    TrackComponentBase::RefreshTrackControls();
    SetZoom(zoom);
}

void TrackWheel::buttonClicked(juce::Button* button)
{
    // A handle the click turned off sinks below the view.
    MoveHandleAway(button, {button->getX(), getHeight()});
    TrackComponentBase::buttonClicked(button);
}

int TrackWheel::VisibleUnits() const
{
    // Adding 0.5 before the cast rounds to the nearest unit. At the initial zoom, 1.5708 / 0.00882
    // is about 178.09, giving 178 units.
    return static_cast<int>(kQuarter / zoom + 0.5);
}

void TrackWheel::SetZoom(float newZoom)
{
    // std::clamp would pass a NaN through, because its comparisons with NaN are false, and the
    // stored zoom would then spoil each angle computed from it.
    if (std::isnan(newZoom))
        return;
    zoom = std::clamp(newZoom, kMinZoom, kMaxZoom);
    if (auto* c = GetController())
    {
        if (auto* timeManager = TimeManager())
        {
            const double rate = timeManager->GetSessionSampleRate();
            // One position unit is rate / 100 samples, a hundredth of a second. At 44100 Hz and
            // the initial zoom this is about 178.59 * 441, or 78760 samples. The half unit is
            // added before the multiplication, so the span is slightly longer than VisibleUnits()
            // times 441.
            c->SetVisibleTimeSpan(static_cast<int>((kQuarter / zoom + 0.5) * (rate / 100.0)));
        }
    }
    repaint();
}

// With a smaller side of 1000, ringWidth is 180 and smallRingSpacing 50. Without a selection,
// tracks 0 and 1 lie at 820 and 640. With one, the selected ring lies at 750 and the others at 350
// - 50 * (track + 1), so track 0 is at 300 and track 2 at 200. Small rings keep the slot of their
// own index, which leaves the selected track's slot empty.
float TrackWheel::RingRadiusFromLayout(int track, int selectedTrack) const
{
    // Tracks at or past the limit get radius 0, and the painting code skips arcs of radius 0.
    if (track >= static_cast<int>(kTrackLimit))
        return 0.0f;
    const int m = Extent();
    if (selectedTrack < 0)
        return static_cast<float>(m - (track + 1) * ringWidth);
    if (track == selectedTrack)
        return 0.75f * static_cast<float>(m);
    return 0.35f * static_cast<float>(m) - static_cast<float>(smallRingSpacing * (track + 1));
}

float TrackWheel::RingRadius(int track, int selectedTrack) const
{
    return AnimatedOrLaidOut(animatedRadii, track, RingRadiusFromLayout(track, selectedTrack));
}

// The fractions go with the ring radii. For a smaller side of 1000, the selected waveform reaches
// 214 from its ring at 750, so a full-scale peak ends at 964, still inside the disc.
float TrackWheel::WaveformAmplitude(int track)
{
    const int selected = SelectedTrack();
    const float m = static_cast<float>(Extent());
    if (selected < 0)
        return 0.1f * m;
    if (track == selected)
        return 0.214f * m;
    return 0.043f * m;
}

juce::Point<float> TrackWheel::PointAt(double angle, double radius) const
{
    // The corner is at (0, getHeight()) and y grows downwards, so the cosine part is subtracted.
    // Angle 0 points straight up and kQuarter straight right.
    return {static_cast<float>(radius * std::sin(angle)), static_cast<float>(getHeight() - radius * std::cos(angle))};
}

// Centres a square control on the same polar point as PointAt, but in whole pixels.
juce::Rectangle<int> TrackWheel::ControlAt(double angle, double radius) const
{
    return {static_cast<int>(std::sin(angle) * radius) - kControlSize / 2,
            getHeight() - static_cast<int>(std::cos(angle) * radius) - kControlSize / 2, kControlSize, kControlSize};
}

int TrackWheel::TrackAtPoint(int x, int y)
{
    const int selected = SelectedTrack();
    // While a track is selected, each point in the view counts as that track, so the ring test
    // below runs only without a selection.
    if (selected >= 0)
        return selected;
    if (trackCount == 0)
        return -1;
    const int h = getHeight();
    const int dy = y - h;
    const int d = static_cast<int>(std::sqrt(static_cast<double>(x * x + dy * dy)));
    const int last = static_cast<int>(trackCount) - 1;
    for (int i = 0; i <= last; ++i)
    {
        const float radius = RingRadius(i, -1);
        // Rings meet halfway between their radii. With a 1000 pixel square view, track 0 covers
        // distances above 730 up to 1000, and track 1 those above 550 up to 730. A distance of
        // exactly 730 goes to track 1, since the inner bound is exclusive. The first ring extends
        // out to the view height and the last one in towards the corner, where distance 0 itself
        // matches no track.
        const int outer = i == 0 ? h : static_cast<int>(radius + static_cast<float>(ringWidth / 2));
        const int inner = i == last ? 0 : static_cast<int>(radius - static_cast<float>(ringWidth / 2));
        if (d <= outer && d > inner)
            return i;
    }
    return -1;
}

// Prepares the start and target radii but starts no timer itself. The lists are emptied and the
// running flag cleared first, so that RingRadius gives laid-out radii here and not values left
// from an animation in progress.
void TrackWheel::StartSelectionAnimation(int, int previousTrack)
{
    animatedRadii.clear();
    targetRadii.clear();
    selectionAnimationRunning = false;
    stopTimer(kSelectionTimer);
    const int selected = SelectedTrack();
    for (unsigned int i = 0; i < trackCount; ++i)
    {
        animatedRadii.push_back(RingRadius(static_cast<int>(i), previousTrack));
        targetRadii.push_back(RingRadius(static_cast<int>(i), selected));
    }
}

void TrackWheel::StepSelectionAnimation()
{
    const bool finished = StepTowardTargets(animatedRadii, targetRadii, kAnimationStepPixels);
    repaint();
    // Controls are placed from RingRadius, so they follow the rings only if the layout is redone
    // after each step. The finish notice comes last, once the final radii have been laid out.
    LayoutTracks();
    if (finished)
        NotifyTrackAnimationFinished();
}

// Pointer 0 sets the reference angle for scrubbing and stops any kinetic movement still running.
// Pointer 1 records the distance to pointer 0's last position and the zoom at that moment, against
// which PointerDrag scales the pinch.
void TrackWheel::PointerDown(int pointerIndex, juce::Point<float> at)
{
    if (playing)
        stopTimer(kFollowTimer);
    ++touchCount;
    if (pointerIndex == 0)
    {
        lastX = at.x;
        lastY = at.y;
        stopTimer(kKineticTimer);
        kineticVelocity = 0;
        lastAngle = std::atan2(at.x, static_cast<float>(getHeight()) - at.y);
    }
    else if (pointerIndex == 1)
    {
        pinchStartZoom = zoom;
        pinchStartDistance = std::hypot(lastX - at.x, lastY - at.y);
    }
}

void TrackWheel::PointerDrag(int pointerIndex, juce::Point<float> at)
{
    if (GetController() == nullptr)
        return;
    // Scrubbing needs a single pointer. With two down, pointer 0's moves leave lastX and lastY as
    // they are, so the pinch distance is measured from that resting point to pointer 1.
    if (pointerIndex == 0 && touchCount <= 1)
    {
        lastX = at.x;
        lastY = at.y;
        const float angle = std::atan2(at.x, static_cast<float>(getHeight()) - at.y);
        // A clockwise turn gives a positive delta: half a radian is 125 units. The latest delta is
        // kept because PointerUp hands it to ReleaseScrub.
        lastAngleDelta = static_cast<int>((angle - lastAngle) * kScrubUnitsPerRadian);
        ScrubBy(lastAngleDelta);
        lastAngle = angle;
    }
    else if (pointerIndex == 1 && pinchStartDistance > 0.0f)
    {
        // Two pointers that went down on the same spot give no scale to pinch against.
        SetZoom(std::hypot(lastX - at.x, lastY - at.y) * pinchStartZoom / pinchStartDistance);
    }
    repaint();
}

void TrackWheel::PointerUp(int pointerIndex)
{
    // The floor of 0 keeps an unmatched release from making the count negative, which would let a
    // later two-pointer gesture pass the single-pointer test in PointerDrag.
    touchCount = std::max(touchCount - 1, 0);
    if (pointerIndex != 0)
        return;
    lastAngle = 0.0f;
    ReleaseScrub(lastAngleDelta);
}

void TrackWheel::WheelMoved(float deltaY)
{
    // The step is added to the zoom, not multiplied. A deltaY of 1 at the initial zoom gives
    // 0.00982, which narrows the window from 178 to 160 units.
    SetZoom(deltaY * 0.001f + zoom);
}

// Places the controls along each ring at fixed angles, so a control moves only in radius when its
// ring grows or shrinks. The ring sizes must be computed first, because RingRadius reads them for
// the rest of the method.
void TrackWheel::LayoutTracks()
{
    const int m = Extent();
    const int h = getHeight();
    ringWidth = static_cast<int>(0.18 * m);
    smallRingSpacing = static_cast<int>(0.05 * m);

    if (m == 0)
        optionsButton->setBounds(0, 0, kControlSize, kControlSize);
    else
        optionsButton->setBounds(ControlAt(kPlayHeadAngle, m));

    const int selected = SelectedTrack();
    const bool animate = animateNextLayout;
    for (unsigned int n = 0; n < trackCount; ++n)
    {
        const int i = static_cast<int>(n);
        const int c = static_cast<int>(RingRadius(i, selected));
        auto& handle = *trackHandles[n];
        auto& volume = *volumeKnobs[n];
        auto& pan = *panKnobs[n];
        auto& mute = *muteButtons[n];

        if (selected < 0)
        {
            deleteButton->setVisible(false);
            loopToggleButton->setVisible(false);
        }
        else if (i != selected)
        {
            HideTrackRow(n);
            continue;
        }
        else
        {
            // The two buttons sit on either side of the selected ring at the same angle. With
            // ringWidth 180 the offset is 118, so a ring at 750 puts delete at 868 and the loop
            // toggle at 632.
            const int offset = static_cast<int>(0.66 * ringWidth);
            deleteButton->setBounds(ControlAt(0.06 * kPi, c + offset));
            loopToggleButton->setBounds(ControlAt(0.06 * kPi, c - offset));
            deleteButton->setVisible(true);
            loopToggleButton->setVisible(true);
        }

        PlaceHandle(handle, ControlAt(0.14 * kPi, c));

        if (trackControlsShown)
        {
            const auto volumePlace = ControlAt(0.3 * kPi, c);
            std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> shown{{&mute, ControlAt(0.45 * kPi, c)},
                                                                                 {&volume, volumePlace}};
            if (i == selected)
            {
                shown.push_back({&pan, ControlAt(0.375 * kPi, c)});
            }
            else
            {
                // Only the selected ring shows a pan knob. On the others it waits hidden at the
                // volume knob's place.
                pan.setBounds(volumePlace);
                pan.setVisible(false);
            }
            for (const auto& [control, bounds] : shown)
            {
                PlaceControl(*control, bounds, animate, 1.0f);
                // Without animation, visibility and opacity are set directly, which also undoes an
                // alpha left at 0 by an earlier fade.
                if (!animate)
                {
                    control->setVisible(true);
                    control->setAlpha(1.0f);
                }
            }
        }
        else
        {
            // Hidden controls gather near the point where the ring meets the bottom edge of the
            // view, at x = c.
            const juce::Rectangle<int> away(c - 25, h - 25, kControlSize, kControlSize);
            if (animate)
            {
                // A mute button that is toggled on is not sent away, so its state stays visible
                // while the other controls are hidden. The branch without animation does the same
                // by placing it at its usual angle.
                if (!mute.getToggleState())
                    PlaceControl(mute, away, true, 0.0f);
                PlaceControl(volume, away, true, 0.0f);
                if (pan.isVisible())
                    PlaceControl(pan, away, true, 0.0f);
                else
                    pan.setBounds(away);
            }
            else
            {
                volume.setVisible(false);
                volume.setBounds(away);
                pan.setVisible(false);
                pan.setBounds(away);
                if (mute.getToggleState())
                {
                    mute.setBounds(ControlAt(0.45 * kPi, c));
                    mute.setVisible(true);
                }
                else
                {
                    mute.setVisible(false);
                    mute.setBounds(away);
                }
            }
        }
    }
    // The request to animate holds for one layout only. Later calls, such as those from
    // StepSelectionAnimation, place the controls directly unless it is set again.
    animateNextLayout = false;
}

// Paints from back to front: disc, selected band, rings with their hover or loop bands, waveforms,
// time grid and finally the play-head, which therefore stays visible over the waveforms.
void TrackWheel::PaintTracks(juce::Graphics& g)
{
    auto* controller = GetController();
    if (controller == nullptr || controller->GetEngine() == nullptr)
        return;

    const int w = getWidth();
    const float h = static_cast<float>(getHeight());
    const float m = static_cast<float>(Extent());
    const int selected = SelectedTrack();
    const int windowLength = VisibleUnits();
    // Puts the current position under the play-head. With 178 visible units and position 1000, the
    // window starts at 911.
    const double windowStart = position - windowLength * 0.5;
    const float outerRadius = m - 1.0f;

    g.fillAll(kWheelBackground);

    juce::Path disc;
    disc.startNewSubPath(0.0f, h);
    if (outerRadius > 0.0f)
        disc.addCentredArc(0.0f, h, outerRadius, outerRadius, 0.0f, 0.0f, static_cast<float>(kQuarter), false);
    disc.closeSubPath();
    g.setColour(kDisc);
    g.fillPath(disc);

    if (selected >= 0)
    {
        // Mirrors the outer edge across the selected ring, so that the ring runs through the
        // middle of the band. With a smaller side of 1000, 2 * 750 - 999 gives an inner radius of
        // 501.
        float inner = 2.0f * RingRadius(selected, selected) - outerRadius;
        if (inner < 0.0f)
            inner = 1.0f;
        juce::Path band;
        band.addCentredArc(0.0f, h, outerRadius, outerRadius, 0.0f, 0.0f, static_cast<float>(kQuarter), true);
        // This arc runs backwards and continues the same sub-path, so closing it yields a ring
        // segment. The hover and loop bands are built the same way.
        band.addCentredArc(0.0f, h, inner, inner, 0.0f, static_cast<float>(kQuarter), 0.0f, false);
        band.closeSubPath();
        g.setColour(kSelectedBand);
        g.fillPath(band);
    }

    for (unsigned int n = 0; n < trackCount; ++n)
    {
        const int i = static_cast<int>(n);
        const float r = RingRadius(i, selected);
        juce::Colour ringColour = kRingLine;
        // Hovering takes precedence over looping: the loop region of the track under the pointer
        // is not drawn.
        if (i == hoverTrack)
        {
            const float half = selected >= 0 ? static_cast<float>(ringWidth) : ringWidth * 0.5f;
            juce::Path band;
            band.addCentredArc(0.0f, h, r + half, r + half, 0.0f, 0.0f, static_cast<float>(kQuarter), true);
            band.addCentredArc(0.0f, h, r - half, r - half, 0.0f, static_cast<float>(kQuarter), 0.0f, false);
            band.closeSubPath();
            g.setColour(juce::Colours::mediumblue);
            g.strokePath(band, juce::PathStrokeType(1.0f));
            ringColour = juce::Colours::mediumblue.withAlpha(kHoverAlpha);
            g.setColour(ringColour);
            g.fillPath(band);
        }
        else if (controller->IsTrackLooping(i))
        {
            PaintLoopRegion(g, i, selected, r, windowStart, windowLength);
            ringColour = juce::Colours::darkgreen;
        }
        if (r > 0.0f)
        {
            juce::Path ring;
            ring.addCentredArc(0.0f, h, r, r, 0.0f, 0.0f, static_cast<float>(kQuarter), true);
            g.setColour(ringColour);
            g.strokePath(ring, juce::PathStrokeType(1.0f));
        }
    }

    DrawWaveformPaths(g, selected, windowStart, windowLength);
    DrawTimeGrid(g, windowStart, windowLength);

    const juce::Line<float> playHead({0.0f, h}, PointAt(kPlayHeadAngle, outerRadius));
    g.setColour(kPlayHead);
    g.drawLine(playHead, 1.0f);
    g.setColour(kPlayHeadGlow);
    g.drawLine(playHead, 6.0f);

    g.setColour(kBottomEdge);
    g.fillRect(0, getHeight() - 1, w, 1);
}

void TrackWheel::PaintLoopRegion(juce::Graphics& g, int track, int selected, float radius, double windowStart,
                                 int windowLength)
{
    double start = 0.0;
    double end = 0.0;
    if (!GetLoopRangeUnits(track, start, end))
        return;
    const double windowEnd = windowStart + windowLength;
    if (windowEnd < start || windowStart > end)
        return;

    // An end of the loop outside the window is cut to the edge of the quarter circle. For a window
    // from 911 to 1089 at the initial zoom, a loop from 950 to 1200 starts at 39 * 0.00882, about
    // 0.344 radians, and runs to kQuarter.
    const double from = windowStart < start && start < windowEnd ? (start - windowStart) * zoom : 0.0;
    const double to = windowStart < end && end < windowEnd ? (end - windowStart) * zoom : kQuarter;
    float half = 0.0f;
    if (track == selected)
        half = static_cast<float>(ringWidth);
    else
        half = selected < 0 ? ringWidth * 0.5f : smallRingSpacing * 0.5f;

    const float h = static_cast<float>(getHeight());
    const float outer = radius + half;
    const float inner = radius - half;
    juce::Path band;
    if (outer > 0.0f)
        band.addCentredArc(0.0f, h, outer, outer, 0.0f, static_cast<float>(from), static_cast<float>(to), true);
    if (inner > 0.0f)
        band.addCentredArc(0.0f, h, inner, inner, 0.0f, static_cast<float>(to), static_cast<float>(from),
                           outer <= 0.0f);
    band.closeSubPath();

    const juce::Colour colour(GetController()->GetTrackColourAlt(track));
    g.setColour(colour.withAlpha(kLoopOutlineAlpha));
    g.strokePath(band, juce::PathStrokeType(1.0f));
    g.setColour(colour.withAlpha(kLoopFillAlpha));
    g.fillPath(band);
}

// Draws each waveform as two filled shapes, one between the ring and the outer edge and one
// between the ring and the inner edge. Successive peaks are zoom radians apart, one per position
// unit. On the selected track during recording, a second pair of shapes shows the live peaks up to
// the play-head.
void TrackWheel::DrawWaveformPaths(juce::Graphics& g, int selected, double, int windowLength)
{
    auto* controller = GetController();
    const float h = static_cast<float>(getHeight());
    // The units between 12 o'clock and the play-head, 89 at the initial zoom: the stretch that
    // live peaks can fill.
    const int liveCount = static_cast<int>(kPlayHeadAngle / zoom + 0.5);

    for (unsigned int n = 0; n < trackCount; ++n)
    {
        const int i = static_cast<int>(n);
        const bool live = recording && i == selected;
        if (!FetchTrackPeaks(i, live, windowLength, liveCount))
            continue;

        const float r = RingRadius(i, selected);
        const float amplitude = WaveformAmplitude(i);
        const auto ringPoint = [&](double angle) { return PointAt(angle, r); };

        outerEdge.clear();
        innerEdge.clear();
        outerEdge.startNewSubPath(0.0f, h - r);
        innerEdge.startNewSubPath(0.0f, h - r);
        double angle = 0.0;
        double lastAngleDrawn = 0.0;
        float previous = 0.0f;
        for (size_t j = 0; j < clipPeaks.size() && angle <= kQuarter; ++j, angle += zoom)
        {
            const float peak = clipPeaks[j];
            float outer = r + peak * amplitude;
            float inner = r - peak * amplitude;
            // Where a live peak exists, the clip's outline collapses onto the ring, leaving room
            // for the live waveform drawn afterwards.
            if (live && j < livePeaks.size() && livePeaks[j] > 0.0f)
                outer = inner = r;
            // Going through the ring at this angle makes the edge rise radially where sound
            // begins, instead of slanting up from the previous silent peak.
            if (previous <= kSilence && peak > kSilence)
            {
                outerEdge.lineTo(ringPoint(angle));
                innerEdge.lineTo(ringPoint(angle));
            }
            outerEdge.lineTo(PointAt(angle, outer));
            innerEdge.lineTo(PointAt(angle, inner));
            if (previous > kSilence && peak < kSilence)
            {
                outerEdge.lineTo(ringPoint(angle));
                innerEdge.lineTo(ringPoint(angle));
            }
            previous = peak;
            lastAngleDrawn = angle;
        }
        const juce::Colour colour(controller->GetTrackColour(i, controller->IsTrackLooping(i)));
        for (auto* edge : {&outerEdge, &innerEdge})
        {
            edge->lineTo(ringPoint(lastAngleDrawn));
            // Follows the ring back to 12 o'clock, so the fill covers only the area between ring
            // and edge and not the disc inside.
            if (r > 0.0f)
                edge->addCentredArc(0.0f, h, r, r, 0.0f, static_cast<float>(kQuarter), 0.0f, false);
            edge->closeSubPath();
        }
        g.setColour(colour);
        g.fillPath(outerEdge);
        g.fillPath(innerEdge);

        if (!live || livePeaks.empty())
            continue;
        outerEdge.clear();
        innerEdge.clear();
        outerEdge.startNewSubPath(0.0f, h - r);
        innerEdge.startNewSubPath(0.0f, h - r);
        lastAngleDrawn = 0.0;
        for (size_t j = 0; j < livePeaks.size(); ++j)
        {
            const double a = static_cast<double>(j) * zoom;
            if (a > kPlayHeadAngle)
                break;
            outerEdge.lineTo(PointAt(a, r + livePeaks[j] * amplitude));
            innerEdge.lineTo(PointAt(a, r - livePeaks[j] * amplitude));
            lastAngleDrawn = a;
        }
        for (auto* edge : {&outerEdge, &innerEdge})
        {
            edge->lineTo(ringPoint(lastAngleDrawn));
            // The live shape returns along the ring from the play-head, not from 3 o'clock, since
            // its peaks stop there.
            if (r > 0.0f)
                edge->addCentredArc(0.0f, h, r, r, 0.0f, static_cast<float>(kPlayHeadAngle), 0.0f, false);
            edge->closeSubPath();
        }
        g.setColour(kLiveWave);
        g.fillPath(outerEdge);
        g.fillPath(innerEdge);
    }
}

// Ticks point inwards from the rim. The first pass draws them longer and thicker, from 1000 to 950
// for a smaller side of 1000, and the second from 1000 to 975.
void TrackWheel::DrawTimeGrid(juce::Graphics& g, double windowStart, int windowLength)
{
    const double m = Extent();
    g.setColour(kGrid);
    ForEachGridTick(windowStart, windowLength, true,
                    [&](double at)
                    {
                        const double a = (at - windowStart) * zoom;
                        g.drawLine(juce::Line<float>(PointAt(a, m), PointAt(a, 0.95 * m)), 2.0f);
                    });
    ForEachGridTick(windowStart, windowLength, false,
                    [&](double at)
                    {
                        const double a = (at - windowStart) * zoom;
                        g.drawLine(juce::Line<float>(PointAt(a, m), PointAt(a, 0.975 * m)), 1.0f);
                    });
}
