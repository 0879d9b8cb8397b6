#pragma once

#include "gui/tracks/TrackComponentBase.h"

/** The wide track view: the tracks as horizontal lanes, time running left to right past a fixed play-head
    at the view's centre, 2 pixels per position unit. The selected lane grows into the upper part of the
    view and the others shrink into the lower third. The lanes' waveforms live in a cached image that each
    paint scrolls by the position change, rendering only the newly exposed columns. */
class TrackStrip : public TrackComponentBase
{
public:
    static constexpr int kPixelsPerUnit = 2;
    /** Rows move by at most this many pixels per animation tick. */
    static constexpr int kAnimationStepPixels = 28;

    TrackStrip(PositionGetter positionGetter, WaveformGetter waveformGetter);

    /** Renders the whole waveform image again at the next paint. */
    void RefreshWaveforms() override;
    void SetRecording(bool recording) override;
    void TogglePlayback(bool playing) override;
    void DeleteSelectedTrack() override;
    void TrimSelectedTrackStart() override;
    void TrimSelectedTrackEnd() override;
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

    /** The centre y of track i's lane for selected track k (-1 for none); during a selection animation
        the animated value. */
    int RowCentre(int track, int selectedTrack) const;
    /** Half the height of track i's waveform at full scale, for the controller's current selection. */
    int WaveformAmplitude(int track);
    /** Makes the next paint render the whole waveform image again. */
    void InvalidateWaveformImage();
    /** The part of track i's lane kept free of its waveform for the track's pan, volume and mute controls:
        while the mixer shows them, the lane from a little left of the first control to the right edge;
        empty otherwise. */
    juce::Rectangle<int> MixerArea(int track);

    int GetRowHeight() const { return rowHeight; }
    int GetSmallRowHeight() const { return smallRowHeight; }
    /** The cached waveform image as the last paint left it. */
    const juce::Image& GetWaveformImage() const { return cachedImage; }
    bool IsWaveformImageDirty() const { return imageDirty; }

private:
    int RowCentreFromLayout(int track, int selectedTrack) const;
    /** Brings the cached image to the current position and draws it. */
    void RenderWaveformImage(juce::Graphics& g);
    void RenderLanes(int scroll, int width);
    void PaintLoopRegion(juce::Graphics& g, int track, int selected, double windowStart, int windowLength);
    void PaintTimeGrid(juce::Graphics& g, double windowStart, int windowLength);

    int rowHeight = 0;
    int smallRowHeight = 0;
    int lastMouseX = 0;
    int lastDragDelta = 0;
    std::vector<int> animatedCentres;
    std::vector<int> targetCentres;
    bool imageDirty = true;
    juce::Image cachedImage;
    int lastRenderedPosition = 0;
    /** Reused between paints: the bars of one lane. */
    juce::RectangleList<float> bars;
};
