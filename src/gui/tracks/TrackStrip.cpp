/*
 * Draws the tracks as horizontal lanes whose waveforms scroll past a play-head fixed at mid-width,
 * and places each lane's controls on them. LayoutTracks derives the row heights that the centre,
 * hit-test and painting code read, so it has to run for the current size before they are used.
 * PaintTracks layers bands, loop regions, waveforms, lines and play-head, taking the waveforms
 * from a cached transparent image. When only the position moved, that image is shifted and just
 * the uncovered columns are drawn; changes of content, size or lane position go through
 * InvalidateWaveformImage, and the next paint renders it in full.
 */
#include "gui/tracks/TrackStrip.h"

#include "foundation/time/Time.h"
#include "interfaces/IEngine.h"
#include "interfaces/INRController.h"
#include "interfaces/ITimeManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace
{

const juce::Colour kStripBackground(0xff001e23);
const juce::Colour kBaseline(0xff022c33);
const juce::Colour kCentreLine(0xff731518);
constexpr float kHoverCorner = 33.0f;
/** The selected lane (the top band of the image) ends at this share of the height. */
constexpr double kTopBandShare = 0.63;
/** Pixels between a lane's waveform and the first of its mixer controls. */
constexpr int kMixerMargin = 5;

/** Moves the content of region by dx pixels within the region; what moves out of it is lost. */
void ShiftWithin(juce::Image& image, juce::Rectangle<int> region, int dx)
{
    // Width of the part that stays inside the region. A shift as wide as the region leaves nothing
    // to copy, so the pixels stay as they are.
    const int width = region.getWidth() - std::abs(dx);
    if (dx == 0 || width <= 0 || region.getHeight() <= 0)
        return;
    // With a region 100 wide at x 0 and dx -20, columns 20 to 99 are copied to 0 to 79. Columns 80
    // to 99 keep their old pixels, so the caller has to clear them.
    if (dx < 0)
        image.moveImageSection(region.getX(), region.getY(), region.getX() - dx, region.getY(), width,
                               region.getHeight());
    else
        image.moveImageSection(region.getX() + dx, region.getY(), region.getX(), region.getY(), width,
                               region.getHeight());
}

} // namespace

TrackStrip::TrackStrip(PositionGetter positionGetter, WaveformGetter waveformGetter)
    : TrackComponentBase(std::move(positionGetter), std::move(waveformGetter))
{
    optionsButton->SetLayoutMode(1);
}

// The position has not changed here, so a plain repaint would show the cached bars again; the
// image has to be dropped first.
void TrackStrip::RefreshWaveforms()
{
    InvalidateWaveformImage();
    repaint();
}

// Recording switches the selected lane between its clip alone and the clip with the live take, and
// also changes how the image is scrolled, so neither state can build on the other's image.
void TrackStrip::SetRecording(bool isRecording)
{
    TrackComponentBase::SetRecording(isRecording);
    InvalidateWaveformImage();
}

void TrackStrip::TogglePlayback(bool isPlaying)
{
    // The base call may end the recording, so the old state is read before it. Starting or
    // stopping plain playback leaves the bars as they are and keeps the image.
    const bool wasRecording = recording;
    TrackComponentBase::TogglePlayback(isPlaying);
    if (!isPlaying && wasRecording && !recording)
        InvalidateWaveformImage();
}

// The base works on the track first; the cached bars may then show audio that is gone, so they are
// discarded. Both trims follow the same pattern.
void TrackStrip::DeleteSelectedTrack()
{
    TrackComponentBase::DeleteSelectedTrack();
    InvalidateWaveformImage();
}

void TrackStrip::TrimSelectedTrackStart()
{
    TrackComponentBase::TrimSelectedTrackStart();
    InvalidateWaveformImage();
}

void TrackStrip::TrimSelectedTrackEnd()
{
    TrackComponentBase::TrimSelectedTrackEnd();
    InvalidateWaveformImage();
}

void TrackStrip::buttonClicked(juce::Button* button)
{
    // A handle the click turned off slides out to the right.
    MoveHandleAway(button, {getWidth(), button->getY()});
    if (button == loopStartButton.get() || button == loopEndButton.get())
        InvalidateWaveformImage();
    TrackComponentBase::buttonClicked(button);
}

// Lane centre for a given selection, without animation. With height 400 and no selection, rows are
// 100 high and track 2 is centred at 250. With another track selected, the small rows are 33 high
// and track 2 is centred at 264 + 16.5 + 66, cut to 346. The selected lane is centred at 132.
// Small rows keep their track index, so the selected track's slot in the lower third stays empty.
int TrackStrip::RowCentreFromLayout(int track, int selectedTrack) const
{
    if (track >= static_cast<int>(kTrackLimit))
        return 0;
    if (selectedTrack < 0)
        return track * rowHeight - static_cast<int>(-0.5 * rowHeight);
    if (track == selectedTrack)
        return static_cast<int>(0.33 * getHeight());
    return static_cast<int>(0.66f * static_cast<float>(getHeight()) + 0.5f * static_cast<float>(smallRowHeight) +
                            static_cast<float>(track * smallRowHeight));
}

// The centre to use for drawing and placing: the moving value while a selection animation runs,
// else the laid-out one. Controls and waveforms both take it from here, which keeps them together
// during the animation.
int TrackStrip::RowCentre(int track, int selectedTrack) const
{
    return AnimatedOrLaidOut(animatedCentres, track, RowCentreFromLayout(track, selectedTrack));
}

// Pixels that a peak of 1 reaches above and below the centre. At height 400 this is 50 with no
// selection (half a row), 120 for the selected lane and 16 for a small one. It depends on the
// selection alone, so it changes at once while the centres are still moving.
int TrackStrip::WaveformAmplitude(int track)
{
    const int selected = SelectedTrack();
    const double height = getHeight();
    if (selected < 0)
        return static_cast<int>(0.125 * height);
    if (track == selected)
        return static_cast<int>(0.3 * height);
    return static_cast<int>(0.04125 * height);
}

// The part of a lane its waveform must leave free, or an empty rectangle when the lane shows no
// mixer controls. With a selection only the selected lane can have one.
juce::Rectangle<int> TrackStrip::MixerArea(int track)
{
    const int selected = SelectedTrack();
    if (!trackControlsShown || track < 0 || track >= static_cast<int>(trackCount) ||
        (selected >= 0 && track != selected))
        return {};
    // The pan knob, the first of the three, is laid out at W/2 + t - 25 (t = W/8); the lane's waveform
    // reaches at most its amplitude above and below the centre line, the joining bars included.
    const int w = getWidth();
    const int left = w / 2 + static_cast<int>(0.125 * w) - kControlSize / 2 - kMixerMargin;
    const int centre = RowCentre(track, selected);
    // In a low view the controls can be taller than the waveform, so the larger of the two
    // decides. The extra pixel covers edges that fall between pixels.
    const int reach = std::max(WaveformAmplitude(track), kControlSize / 2) + 1;
    return {left, centre - reach, w - left, 2 * reach};
}

void TrackStrip::InvalidateWaveformImage()
{
    // The new image is fully transparent, so a full render needs no clearing. Its sides are at
    // least 1 because an image cannot be created with a zero size, which the component has before
    // its first layout.
    cachedImage = juce::Image(juce::Image::ARGB, std::max(getWidth(), 1), std::max(getHeight(), 1), true,
                              juce::SoftwareImageType());
    // Only marks the image for a full render; requesting the paint is left to the caller.
    imageDirty = true;
}

int TrackStrip::TrackAtPoint(int, int y)
{
    // With a selection the point is not looked at: the whole view stands for the selected track.
    const int selected = SelectedTrack();
    if (selected >= 0)
        return selected;
    if (trackCount == 0)
        return -1;
    const int half = rowHeight / 2;
    if (y < half)
        return 0;
    for (int i = 0; i < static_cast<int>(trackCount); ++i)
    {
        if (y >= half + static_cast<int>(kTrackLimit) * rowHeight)
            return static_cast<int>(kTrackLimit) - 1;
        if (y >= half + i * rowHeight && y < half + (i + 1) * rowHeight)
            return i;
    }
    return -1;
}

void TrackStrip::StartSelectionAnimation(int track, int previousTrack)
{
    // Both lists are indexed by track and must stay the same length. They use the row heights of
    // the last layout, and a restarted animation begins at the layout for previousTrack, not at
    // where the lanes had got to.
    animatedCentres.clear();
    targetCentres.clear();
    for (unsigned int i = 0; i < trackCount; ++i)
    {
        animatedCentres.push_back(RowCentreFromLayout(static_cast<int>(i), previousTrack));
        targetCentres.push_back(RowCentreFromLayout(static_cast<int>(i), track));
    }
}

void TrackStrip::StepSelectionAnimation()
{
    // The step comes first because the layout below reads the centres it moves. On the last tick
    // it has already dropped the animated values, so the rows land on their final places before
    // the listeners are told.
    const bool finished = StepTowardTargets(animatedCentres, targetCentres, kAnimationStepPixels);
    // The lanes move vertically, which the horizontal scrolling of the image cannot follow, so
    // each tick renders it anew.
    InvalidateWaveformImage();
    repaint();
    LayoutTracks();
    if (finished)
        NotifyTrackAnimationFinished();
}

void TrackStrip::PointerDown(int, juce::Point<float> at)
{
    // Following the transport would pull the play-head away from under the pointer. A running
    // fling is ended too, so touching the view brings it to rest.
    if (playing)
        stopTimer(kFollowTimer);
    stopTimer(kKineticTimer);
    kineticVelocity = 0;
    lastMouseX = static_cast<int>(at.x);
}

void TrackStrip::PointerDrag(int, juce::Point<float> at)
{
    const int x = static_cast<int>(at.x);
    const int d = x - lastMouseX;
    lastDragDelta = d;
    // Pixels are passed on as position units one for one: a step of 10 pixels to the right takes
    // the play-head back 10 units.
    ScrubBy(d);
    lastMouseX = x;
    repaint();
}

void TrackStrip::PointerUp(int)
{
    lastMouseX = 0;
    ReleaseScrub(lastDragDelta);
}

void TrackStrip::WheelMoved(float) {}

void TrackStrip::LayoutTracks()
{
    const int w = getWidth();
    const int h = getHeight();
    // A size change makes the image unusable, since bar positions depend on both width and height.
    // An empty view keeps the image it has.
    if (w > 0 && h > 0 && (!cachedImage.isValid() || cachedImage.getWidth() != w || cachedImage.getHeight() != h))
        InvalidateWaveformImage();

    // Rows are sized for the track limit, not for the tracks present, so adding a track does not
    // move the others.
    rowHeight = h / static_cast<int>(kTrackLimit);
    smallRowHeight = static_cast<int>(0.33 * h) / static_cast<int>(kTrackLimit);
    // The controls stand in columns an eighth of the width apart. At width 800 the left edges are:
    // handle 75, delete 175, loop 275, options 375, pan 475, volume 575, mute 675.
    const int t = static_cast<int>(0.125 * w);
    const int selected = SelectedTrack();
    const bool animate = animateNextLayout;

    for (unsigned int n = 0; n < trackCount; ++n)
    {
        const int i = static_cast<int>(n);
        // Skipping the other rows also keeps them from reaching the branch that hides the loop and
        // delete buttons, which would undo what the selected row shows.
        if (selected >= 0 && i != selected)
        {
            HideTrackRow(n);
            continue;
        }
        auto& handle = *trackHandles[n];
        auto& volume = *volumeKnobs[n];
        auto& pan = *panKnobs[n];
        auto& mute = *muteButtons[n];
        const int y = RowCentre(i, selected) - kControlSize / 2;
        if (i == selected)
        {
            loopToggleButton->setBounds(w / 2 - 25 - t, y, kControlSize, kControlSize);
            deleteButton->setBounds(w / 2 - 25 - 2 * t, y, kControlSize, kControlSize);
            loopToggleButton->setVisible(true);
            deleteButton->setVisible(true);
        }
        else
        {
            loopToggleButton->setVisible(false);
            deleteButton->setVisible(false);
        }

        PlaceHandle(handle, {t - 25, y, kControlSize, kControlSize});

        if (trackControlsShown)
        {
            // When animating, visibility is left to PlaceControl; only the immediate placing sets
            // it here.
            const std::pair<juce::Component*, int> places[] = {
                {&pan, w / 2 + t - 25}, {&volume, w / 2 + 2 * t - 25}, {&mute, w / 2 + 3 * t - 25}};
            for (const auto& [control, x] : places)
            {
                PlaceControl(*control, {x, y, kControlSize, kControlSize}, animate, 1.0f);
                if (!animate)
                    control->setVisible(true);
            }
        }
        else
        {
            // Parking place at the right edge, half of the control outside the view, where a later
            // animation can start from.
            const juce::Rectangle<int> away(w - 25, y, kControlSize, kControlSize);
            if (animate)
            {
                // A mute button that is on is not sent away, so that its state can still be seen
                // while the other controls are hidden.
                if (!mute.getToggleState())
                    PlaceControl(mute, away, true, 0.0f);
                PlaceControl(volume, away, true, 0.0f);
                PlaceControl(pan, away, true, 0.0f);
            }
            else
            {
                pan.setVisible(false);
                pan.setBounds(away);
                volume.setVisible(false);
                volume.setBounds(away);
                if (mute.getToggleState())
                {
                    mute.setBounds(w - 27 - t, y, kControlSize, kControlSize);
                    mute.setVisible(true);
                }
                else
                {
                    mute.setVisible(false);
                    mute.setBounds(away);
                }
            }
        }
        // There is one options button for all rows. With a selection it lands on the selected row;
        // without one, each row moves it and the last row keeps it.
        optionsButton->setBounds(w / 2 - 25, y, kControlSize, kControlSize);
    }
    // The request to animate counts for one layout only; a later resize then places the controls
    // directly.
    animateNextLayout = false;
    repaint(); // the mixer's controls, shown or hidden, change where the waveforms are drawn
}

void TrackStrip::PaintTracks(juce::Graphics& g)
{
    auto* controller = GetController();
    if (controller == nullptr || controller->GetEngine() == nullptr)
        return;

    const int w = getWidth();
    const int h = getHeight();
    const int selected = SelectedTrack();
    // Half as many units as pixels, so a unit is 2 pixels wide. At width 800 and position 1000 the
    // window covers units 800 to 1200, with the play-head in the middle.
    const int windowLength = static_cast<int>(w * 0.5);
    const double windowStart = position - windowLength * 0.5;

    g.fillAll(kStripBackground);
    for (unsigned int n = 0; n < trackCount; ++n)
    {
        const int i = static_cast<int>(n);
        if (i == selected)
        {
            g.setColour(kSelectedBand);
            // The last argument is a height, not a bottom edge: the band starts at 2 and ends 2
            // pixels below the lowest point the waveform can reach.
            g.fillRect(0, 2, w, RowCentre(i, selected) + WaveformAmplitude(i));
        }
        if (i == hoverTrack)
        {
            const float half = selected >= 0 ? static_cast<float>(rowHeight) : rowHeight * 0.5f;
            const juce::Rectangle<float> band(0.0f, RowCentre(i, selected) - half, static_cast<float>(w), 2.0f * half);
            g.setColour(juce::Colours::mediumblue);
            g.drawRoundedRectangle(band, kHoverCorner, 1.0f);
            g.setColour(juce::Colours::mediumblue.withAlpha(kHoverAlpha));
            g.fillRoundedRectangle(band, kHoverCorner);
        }
        // Drawn before the waveform image, whose transparent background lets the region show
        // between the bars.
        if (controller->IsTrackLooping(i))
            PaintLoopRegion(g, i, selected, windowStart, windowLength);
        if (selected < 0)
        {
            g.setColour(kBaseline);
            g.fillRect(0, RowCentre(i, -1) + WaveformAmplitude(i), w, 1);
        }
    }

    {
        // The waveform image keeps every lane whole; only its drawing leaves the mixer controls' places free.
        juce::Graphics::ScopedSaveState unclipped(g);
        for (unsigned int n = 0; n < trackCount; ++n)
        {
            const auto mixer = MixerArea(static_cast<int>(n));
            if (!mixer.isEmpty())
                g.excludeClipRegion(mixer);
        }
        RenderWaveformImage(g);
    }

    g.setColour(kCentreLine);
    // Drawn after the image, so the line runs across the bars, and outside the clipped block, so
    // it also passes behind the mixer controls.
    if (selected >= 0)
        g.fillRect(0, RowCentre(selected, selected), w, 1);
    else
        for (unsigned int n = 0; n < trackCount; ++n)
            g.fillRect(0, RowCentre(static_cast<int>(n), selected), w, 1);

    PaintTimeGrid(g, windowStart, windowLength);

    g.setColour(kPlayHead);
    g.fillRect(juce::Rectangle<float>(w * 0.5f, 0.0f, 1.0f, static_cast<float>(h)));
    g.setColour(kPlayHeadGlow);
    g.fillRect(juce::Rectangle<float>(w * 0.5f - 2.0f, 0.0f, 5.0f, static_cast<float>(h)));
}

// Starts from the full width and cuts it at whichever loop points lie in view. With a window of
// 800 to 1200 on 800 pixels and a loop of 900 to 1100, the start gives x 200 and width 600, then
// the end at x 600 reduces the width to 400.
void TrackStrip::PaintLoopRegion(juce::Graphics& g, int track, int selected, double windowStart, int windowLength)
{
    double start = 0.0;
    double end = 0.0;
    if (!GetLoopRangeUnits(track, start, end))
        return;

    const double half = selected < 0 ? rowHeight * 0.5 : rowHeight;
    const int w = getWidth();
    double x = 0.0;
    double width = w;
    if (start > windowStart)
    {
        x = static_cast<int>((start - windowStart) * kPixelsPerUnit);
        width = std::max(0.0, w - x);
    }
    if (windowStart + windowLength > end)
    {
        const double e = (end - windowStart) * kPixelsPerUnit;
        // When the loop ends left of the view, e is negative and x follows it, giving a width of 0
        // instead of a negative one.
        x = std::min(e, x);
        width = e - x;
    }
    const juce::Rectangle<float> region(static_cast<float>(x), static_cast<float>(RowCentre(track, selected) - half),
                                        static_cast<float>(width), static_cast<float>(2.0 * half));
    const juce::Colour colour(GetController()->GetTrackColourAlt(track));
    g.setColour(colour.withAlpha(kLoopOutlineAlpha));
    g.drawRect(region, 1.0f);
    g.setColour(colour.withAlpha(kLoopFillAlpha));
    g.fillRect(region);
}

void TrackStrip::PaintTimeGrid(juce::Graphics& g, double windowStart, int windowLength)
{
    const float h = static_cast<float>(getHeight());
    g.setColour(kGrid);
    // Major and minor ticks take separate passes because they differ in length and thickness; both
    // hang from the top edge.
    ForEachGridTick(windowStart, windowLength, true,
                    [&](double at)
                    {
                        const float x = static_cast<float>((at - windowStart) * kPixelsPerUnit);
                        g.drawLine(x, 0.0f, x, 0.05f * h, 2.0f);
                    });
    ForEachGridTick(windowStart, windowLength, false,
                    [&](double at)
                    {
                        const float x = static_cast<float>((at - windowStart) * kPixelsPerUnit);
                        g.drawLine(x, 0.0f, x, 0.025f * h, 1.0f);
                    });
}

void TrackStrip::RenderWaveformImage(juce::Graphics& g)
{
    if (!cachedImage.isValid())
        return;
    const int windowLength = static_cast<int>(getWidth() * 0.5);
    // A move of half the view or more leaves nothing to keep (with an odd width, shifting by the limited
    // amount would keep one column of the old position): render it all again.
    if (!imageDirty && std::abs(position - lastRenderedPosition) >= windowLength)
    {
        // An invalidated image is already empty, but this one still holds the old bars, and a full
        // render does not clear them.
        cachedImage.clear(cachedImage.getBounds());
        imageDirty = true;
    }
    // Positive when the play-head moved forward. For a full render the whole window length is
    // used, which makes the peak ranges in RenderLanes start at 0 and cover everything.
    const int scroll = imageDirty ? windowLength : position - lastRenderedPosition;

    if (imageDirty || scroll != 0)
        RenderLanes(scroll, windowLength);

    g.setOpacity(1.0f);
    g.drawImageAt(cachedImage, 0, 0);
    // Recorded only after the image matches this position; the next paint measures its scroll from
    // here.
    lastRenderedPosition = position;
    imageDirty = false;
}

// Brings the image to the current position, where a is the move in units. At width 800 and a = 10
// the old pixels shift left by 20, columns 780 to 799 are cleared, and drawing is clipped to them.
// A dirty image skips this and is drawn without a clip.
void TrackStrip::RenderLanes(int a, int windowLength)
{
    const int imageWidth = cachedImage.getWidth();
    const int imageHeight = cachedImage.getHeight();
    const int liveLength = static_cast<int>(windowLength * 0.5);
    const int selected = SelectedTrack();

    std::optional<juce::RectangleList<int>> clip;
    if (!imageDirty)
    {
        const int b = 2 * std::abs(a);
        // The selected lane's centre at 0.33 plus its amplitude of 0.3 ends at this share. While
        // recording, the lanes below it scroll as a whole, but the band itself is split at the
        // play-head.
        const int topBand = static_cast<int>(kTopBandShare * imageHeight);
        const int halfWidth = imageWidth / 2;
        if (b < imageWidth)
        {
            if (recording)
            {
                // The right half moves on its own so that audio after the play-head does not slide
                // into the take on the left.
                ShiftWithin(cachedImage, {halfWidth, 0, imageWidth - halfWidth, topBand}, -2 * a);
                ShiftWithin(cachedImage, {0, topBand, imageWidth, imageHeight - topBand}, -2 * a);
            }
            else
            {
                ShiftWithin(cachedImage, cachedImage.getBounds(), -2 * a);
            }
        }
        const juce::Rectangle<int> exposed(a > 0 ? imageWidth - 2 * a : 0, 0, b, imageHeight);
        cachedImage.clear(exposed);
        if (recording)
        {
            // The live take ends just left of the play-head and moves left as it grows.
            // The play-head's own column joins the take to the audio after it: it is drawn again too.
            const juce::Rectangle<int> liveBand(halfWidth - b, 0, b + 1, topBand);
            // The take's half always moves left, whatever the sign of a, which frees the columns
            // beside the play-head for the newest peaks. At width 800 and b = 20, columns 380 to
            // 400 are then cleared.
            ShiftWithin(cachedImage, {0, 0, halfWidth, topBand}, -b);
            cachedImage.clear(liveBand);
            // Bars next to the bands would be drawn a second time over their own antialiased edges.
            clip = juce::RectangleList<int>(exposed);
            clip->add(liveBand);
        }
        else
        {
            clip = juce::RectangleList<int>(exposed);
        }
    }

    juce::Graphics ig(cachedImage);
    if (clip)
        ig.reduceClipRegion(*clip);

    auto* controller = GetController();
    for (unsigned int n = 0; n < trackCount; ++n)
    {
        const int i = static_cast<int>(n);
        const bool live = recording && i == selected;
        // One peak more than the window length, so that both edges have one. A lane with nothing
        // to draw is skipped; its uncovered columns are already clear.
        if (!FetchTrackPeaks(i, live, windowLength + 1, liveLength + 1))
            continue;

        const float amplitude = static_cast<float>(WaveformAmplitude(i));
        const float centre = static_cast<float>(RowCentre(i, selected));

        // One bar per peak, 2 pixels apart, with an in-between bar joining it to the previous one.
        const auto addBar = [this, centre](float x, float half, float& previous)
        {
            const float height = 2.0f * half;
            // After silence, or at the start of a run, there is no joining bar. A bar of 40 after
            // one of 20 gets a joining bar of 30 on the same centre; a drop from 20 to silence
            // still gets one of 10.
            if (previous > 0.0f)
            {
                const float middle = (height + previous) * 0.5f;
                if (middle > 0.0f)
                    bars.addWithoutMerging({x - 1.0f, centre - half - (middle - height) * 0.5f, 1.0f, middle});
            }
            if (height > 0.0f)
                bars.addWithoutMerging({x, centre - half, 1.0f, height});
            previous = height;
        };

        // Peak j is at the same x whichever way the image scrolled, so that a scrolled image equals a
        // full render at the same position (for an even width the right-aligned grid starts at x = -1).
        const int clipLast = static_cast<int>(clipPeaks.size()) - 1;
        const auto addClipBars = [&](int from, int to)
        {
            float previous = 0.0f;
            for (int j = std::max(from, 0); j <= std::min(to, clipLast); ++j)
            {
                float half = std::abs(clipPeaks[size_t(j)]) * amplitude;
                // Where the take has sound it replaces the old audio. At width 800, peak j of both
                // lists lies at x = 2j - 1, so the same index is the same column; beyond the
                // take's last peak the clip shows again.
                if (live && j < static_cast<int>(livePeaks.size()) && livePeaks[size_t(j)] > 0.0f)
                    half = 0.0f;
                addBar(static_cast<float>(imageWidth - 1 - 2 * (windowLength - j)), half, previous);
            }
        };
        bars.clear();
        // At width 800 and a = 10 this draws peaks 390 to 400. Peak 390 at x 779 is clipped away,
        // but it is needed as the previous bar for the joining bar at x 780. Moving back by 10
        // draws peaks 0 to 10, up to x 19.
        addClipBars(a > 0 ? windowLength - a : 0, a > 0 ? windowLength : std::abs(a));
        // While recording, the band just left of the play-head was cleared for the take; the old audio of
        // the lane shows there wherever the take is silent (and in the play-head's own column).
        if (live && !imageDirty)
            addClipBars(liveLength - std::abs(a) - 1, liveLength + 1);
        ig.setColour(juce::Colour(controller->GetTrackColour(i, controller->IsTrackLooping(i))));
        ig.fillRectList(bars);

        if (!live)
            continue;
        bars.clear();
        // The take always ends just left of the play-head: its newest peaks fill the band cleared there.
        const int liveLast = static_cast<int>(livePeaks.size()) - 1;
        // Starts one peak before the cleared band, again for the joining bar. For a full render
        // the difference is negative and the limit of 0 takes in the whole take.
        const int liveFrom = std::max(0, liveLength - std::abs(a));
        // The getter may have delivered fewer peaks than asked for, so the end is held to what is
        // there; an empty list leaves the loop without a pass.
        const int liveTo = std::min(liveLength, liveLast);
        float previous = 0.0f;
        for (int j = liveFrom; j <= liveTo; ++j)
        {
            const float x = imageWidth * 0.5f - 1.0f - 2.0f * static_cast<float>(liveLength - j);
            addBar(x, amplitude * livePeaks[size_t(j)], previous);
        }
        ig.setColour(kLiveWave);
        ig.fillRectList(bars);
    }
}
