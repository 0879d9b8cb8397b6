#pragma once

#include "gui/tracks/TrackComponentBase.h"

/** The narrow track view: the tracks as concentric quarter-circle rings around the bottom-left corner,
    time running clockwise from 12 o'clock to 3 o'clock past a fixed play-head on the 45-degree diagonal.
    The zoom is in radians per position unit; the mouse wheel and a two-finger pinch change it, and turning
    the primary pointer around the corner scrubs (1 radian is 250 units, whatever the zoom). Everything is
    drawn on each paint. */
class TrackWheel : public TrackComponentBase
{
public:
    static constexpr float kInitialZoom = 0.00882f;
    static constexpr float kMinZoom = 0.002205f;
    static constexpr float kMaxZoom = 0.03087f;
    /** Position units per radian of pointer turn. */
    static constexpr float kScrubUnitsPerRadian = 250.0f;
    static constexpr float kAnimationStepPixels = 28.0f;

    TrackWheel(PositionGetter positionGetter, WaveformGetter waveformGetter);

    void RefreshTrackControls() override;
    void buttonClicked(juce::Button* button) override;
    int TrackAtPoint(int x, int y) override;
    void StartSelectionAnimation(int track, int previousTrack) override;
    void StepSelectionAnimation() override;
    void PointerDown(int pointerIndex, juce::Point<float> position) override;
    void PointerDrag(int pointerIndex, juce::Point<float> position) override;
    void PointerUp(int pointerIndex) override;
    void WheelMoved(float deltaY) override;
    void PaintTracks(juce::Graphics& g) override;
    void LayoutTracks() override;

    /** Clamps and stores the zoom, tells the controller the visible span in samples, repaints. */
    void SetZoom(float zoom);
    float GetZoom() const { return zoom; }
    /** Position units the quarter circle shows at the current zoom. */
    int VisibleUnits() const;

    /** The radius of track i's ring for selected track k (-1 for none); during a selection animation the
        animated value. */
    float RingRadius(int track, int selectedTrack) const;
    /** The largest distance of track i's waveform from its ring, for the controller's current selection. */
    float WaveformAmplitude(int track);
    int GetRingWidth() const { return ringWidth; }
    int GetSmallRingSpacing() const { return smallRingSpacing; }

private:
    int Extent() const { return std::min(getWidth(), getHeight()); }
    float RingRadiusFromLayout(int track, int selectedTrack) const;
    /** The point at angle a (clockwise from 12 o'clock) on radius q around the bottom-left corner. */
    juce::Point<float> PointAt(double angle, double radius) const;
    juce::Rectangle<int> ControlAt(double angle, double radius) const;
    void PaintLoopRegion(juce::Graphics& g, int track, int selected, float radius, double windowStart,
                         int windowLength);
    void DrawWaveformPaths(juce::Graphics& g, int selected, double windowStart, int windowLength);
    void DrawTimeGrid(juce::Graphics& g, double windowStart, int windowLength);

    int ringWidth = 0;
    int smallRingSpacing = 0;
    std::vector<float> animatedRadii;
    std::vector<float> targetRadii;
    float zoom = kInitialZoom;
    int touchCount = 0;
    float lastAngle = 0.0f;
    int lastAngleDelta = 0;
    float lastX = 0.0f;
    float lastY = 0.0f;
    float pinchStartDistance = 0.0f;
    float pinchStartZoom = 0.0f;
    /** Reused between paints: the two edges of one ring's waveform. */
    juce::Path outerEdge;
    juce::Path innerEdge;
};
