#pragma once

#include "gui/look/FlyOutButton.h"
#include "gui/look/ParameterSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace nr
{
class INRController;
class ITimeManager;
} // namespace nr

/** The part the idea screen's two track views share: the per-track controls bound to the open idea's track
    parameters, the options fly-out and the track edits behind it, the play-head in position units (1/100 s)
    with its four timed behaviours, file drops onto a track, and the listener that hears of a released
    play-head and of a settled layout animation. Geometry, painting and pointer handling belong to the
    subclasses. The view never edits the idea itself: every change goes through the controller.
    Message thread only. */
class TrackComponentBase : public juce::Component,
                           public juce::FileDragAndDropTarget,
                           public juce::Button::Listener,
                           public juce::MultiTimer
{
public:
    /** Implemented by the idea screen; called on the message thread, the last added listener first. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The user released the play-head at this position (position units); the owner seeks there. */
        virtual void PositionChanged(int position) = 0;
        /** A selection layout animation has settled. */
        virtual void TrackAnimationFinished() = 0;
    };

    /** The transport position in position units. */
    using PositionGetter = std::function<int()>;
    /** Fills out with count peaks of a track: with live false the window of count units centred on
        position, with live true the latest count peaks of the take being recorded (end-aligned). */
    using WaveformGetter = std::function<void(int track, bool live, int position, int count, std::vector<float>* out)>;

    enum TimerId
    {
        kKineticTimer = 1,
        kFollowTimer = 2,
        kGlideTimer = 3,
        kSelectionTimer = 4,
    };
    static constexpr int kAnimationTickMs = 30;
    static constexpr int kLowFramerateTickMs = 300;
    static constexpr unsigned int kTrackLimit = 4;
    /** Every control of a track row is this many pixels square. */
    static constexpr int kControlSize = 50;
    /** The extensions a drop accepts, in juce::File::hasFileExtension's list form. */
    static const char* const kAudioExtensions;

    TrackComponentBase(PositionGetter positionGetter, WaveformGetter waveformGetter);
    ~TrackComponentBase() override;

    /** Adds one row (handle, volume, pan, mute) until the track limit is reached. */
    virtual void AddTrack();
    /** Follows the transport while playing; stopping also ends the recording state. */
    virtual void TogglePlayback(bool playing);
    /** Taken only while a controller is set and it has a selected track. */
    virtual void SetRecording(bool recording);
    /** Not owned. */
    virtual void SetController(nr::INRController* controller);
    /** Binds every row's controls to the open idea's track parameters. */
    virtual void RefreshTrackControls();
    /** Unbinds every row's controls and hides the options button. */
    virtual void ClearTrackControls();
    virtual nr::INRController* GetController();
    /** The tracks' audio changed behind the view (a merge): the waveforms are drawn again from the idea. */
    virtual void RefreshWaveforms() { repaint(); }
    virtual void DeleteSelectedTrack();
    virtual void TrimSelectedTrackStart();
    virtual void TrimSelectedTrackEnd();

    virtual void PaintTracks(juce::Graphics& g) = 0;
    /** Places the rows for the current size, selection and control mode. */
    virtual void LayoutTracks() = 0;
    /** Pointer events: index 0 is the primary pointer (the mouse or the first finger). */
    virtual void PointerDown(int pointerIndex, juce::Point<float> position) = 0;
    virtual void PointerDrag(int pointerIndex, juce::Point<float> position) = 0;
    virtual void PointerUp(int pointerIndex) = 0;
    virtual void WheelMoved(float deltaY) = 0;
    /** Fills the start and target values of a layout animation from the layout for previousTrack to the
        layout for track. */
    virtual void StartSelectionAnimation(int track, int previousTrack) = 0;
    /** One tick of the selection layout timer. */
    virtual void StepSelectionAnimation() = 0;
    /** The track under a point, -1 for none. */
    virtual int TrackAtPoint(int x, int y);

    /** Shows the controller's selection; animate plays the layout animation from previousTrack. */
    void SetSelectedTrack(int track, int previousTrack, bool animate);
    /** Moves the play-head; with animate a jump of 45 units or more glides there in 30 ms steps. */
    void SetPosition(int position, bool animate);
    /** Whether the rows show their volume, pan and mute controls; animate moves them over 250 ms. */
    void SetTrackControlsShown(bool shown, bool animate);
    /** The idea screen's name for SetTrackControlsShown (its Mixer button). */
    void ShowMixer(bool show, bool animate) { SetTrackControlsShown(show, animate); }
    /** Plays the layout animation from no selection to the current one again. */
    void ReplaySelectionAnimation();

    /** A listener already present is not added twice. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Imports dropped files onto the hover track: the first at the play-head, each further one at the
        same time on the next track, or with alt held appended after the hovered track's end. Files that
        are not audio of a supported format are skipped and named in one message to the user. */
    void DropFiles(const juce::StringArray& files, bool altHeld);

    int GetPosition() const { return position; }
    int GetHoverTrack() const { return hoverTrack; }
    unsigned int GetTrackCount() const { return trackCount; }
    bool IsPlaying() const { return playing; }
    bool IsRecording() const { return recording; }
    bool IsSelectionAnimationRunning() const { return selectionAnimationRunning; }
    bool AreTrackControlsShown() const { return trackControlsShown; }
    int GetKineticVelocity() const { return kineticVelocity; }

    juce::ImageButton* GetTrackHandle(int track) const;
    nr::ParameterSlider* GetVolumeKnob(int track) const;
    nr::ParameterSlider* GetPanKnob(int track) const;
    nr::ParameterToggleButton* GetMuteButton(int track) const;
    FlyOutButton& GetOptionsButton() const { return *optionsButton; }
    juce::ImageButton& GetLoopStartButton() const { return *loopStartButton; }
    juce::ImageButton& GetLoopEndButton() const { return *loopEndButton; }
    juce::ImageButton& GetTrimStartButton() const { return *trimStartButton; }
    juce::ImageButton& GetTrimEndButton() const { return *trimEndButton; }
    juce::ImageButton& GetDeleteButton() const { return *deleteButton; }
    juce::DrawableButton& GetLoopToggleButton() const { return *loopToggleButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void buttonClicked(juce::Button* button) override;
    void timerCallback(int timerID) override;

protected:
    /** The colours both views draw with. */
    static const juce::Colour kSelectedBand;
    static const juce::Colour kGrid;
    static const juce::Colour kPlayHead;
    static const juce::Colour kPlayHeadGlow;
    static const juce::Colour kLiveWave;
    static constexpr std::uint8_t kHoverAlpha = 25;
    static constexpr std::uint8_t kLoopOutlineAlpha = 76;
    static constexpr std::uint8_t kLoopFillAlpha = 51;

    /** The controller's selected track, -1 without a controller. */
    int SelectedTrack();
    /** The engine's time manager through the controller, or null. */
    nr::ITimeManager* TimeManager();
    /** Index of the row whose handle this is, or -1. */
    int HandleIndex(const juce::Button* button) const;
    void NotifyPositionChanged();
    void NotifyTrackAnimationFinished();

    /** Calls tick (position, major) for every grid tick of the controller's time ruler in the window of
        length position units from start (majors only, or minors only). Nothing without a controller or
        for a ruler mode without ticks. */
    void ForEachGridTick(double start, double length, bool majors, const std::function<void(double)>& tick);

    /** The peaks of a track into one of the scratch buffers (zero-filled when no getter is set). */
    void FetchPeaks(int track, bool live, int at, int count, std::vector<float>& out);

    /** Places a control, or moves it there over 250 ms when animate is set. */
    static void PlaceControl(juce::Component& control, juce::Rectangle<int> bounds, bool animate, float alpha);
    /** When button is a track handle that is off while the rows' controls are hidden and its click will
        change the selection, slides it to the point to over 250 ms, fading it out. The slide lasts only
        while the selection animation runs: its last layout puts the handle back (see PlaceHandle). */
    void MoveHandleAway(juce::Button* button, juce::Point<int> to);
    /** A layout's placing of a track handle. While the selection animation runs, a handle that is sliding
        away keeps sliding; otherwise any slide is stopped and the handle is shown opaque at bounds, so a
        handle is never left transparent or off the view where a click on it would land on the lanes. */
    void PlaceHandle(juce::Button& handle, juce::Rectangle<int> bounds);
    /** Hides every control of row n (handle, volume, pan, mute). */
    void HideTrackRow(unsigned int n);

    /** The peaks a paint draws for a track into the scratch buffers: clipCount units of the track around the
        play-head and, with live, the latest liveCount peaks of the take (else none). Whether there is
        anything to draw. */
    bool FetchTrackPeaks(int track, bool live, int clipCount, int liveCount);
    /** A track's loop points in position units; false without a time manager or a session sample rate. */
    bool GetLoopRangeUnits(int track, double& start, double& end);

    /** One step of a drag of delta position units: the play-head moves back by delta (never before 0) and
        delta is averaged into the fling velocity. */
    void ScrubBy(int delta);
    /** Ends a drag whose last step was lastDelta units: a step of at most 5 units, or any while playing,
        reports the position at once (and following resumes while playing); a larger one starts the fling. */
    void ReleaseScrub(int lastDelta);

    /** During a selection animation the animated value of a track, else the laid-out one. */
    template <typename T> T AnimatedOrLaidOut(const std::vector<T>& animated, int track, T laidOut) const
    {
        if (track >= 0 && selectionAnimationRunning && track < static_cast<int>(animated.size()))
            return animated[size_t(track)];
        return laidOut;
    }

    /** One tick of a selection layout animation: moves every animated value toward its target by at most
        step. Once none moved, drops both, ends the animation and stops its timer, and answers true: the
        caller then lays the rows out at their places and tells the listeners (NotifyTrackAnimationFinished),
        so that what they read of the controls is where the controls stay. */
    template <typename T> bool StepTowardTargets(std::vector<T>& animated, std::vector<T>& targets, T step)
    {
        bool changed = false;
        for (size_t i = 0; i < animated.size() && i < targets.size(); ++i)
        {
            const T d = animated[i] - targets[i];
            if (d < T{})
                animated[i] += std::min(-d, step);
            else if (d > T{})
                animated[i] -= std::min(d, step);
            changed = changed || d != T{};
        }
        if (changed)
            return false;
        animated.clear();
        targets.clear();
        selectionAnimationRunning = false;
        stopTimer(kSelectionTimer);
        return true;
    }

    unsigned int trackCount = 0;
    int hoverTrack = -1;
    int position = 0;
    std::vector<float> clipPeaks;
    std::vector<float> livePeaks;
    bool selectionAnimationRunning = false;
    int kineticVelocity = 0;
    int glideStep = 0;
    int glideTarget = 0;
    bool playing = false;
    bool recording = false;
    bool trackControlsShown = false;
    bool animateNextLayout = false;

    PositionGetter getPosition;
    WaveformGetter getWaveform;

    std::vector<std::unique_ptr<juce::ImageButton>> trackHandles;
    std::vector<std::unique_ptr<nr::ParameterSlider>> volumeKnobs;
    std::vector<std::unique_ptr<nr::ParameterSlider>> panKnobs;
    std::vector<std::unique_ptr<nr::ParameterToggleButton>> muteButtons;
    std::unique_ptr<FlyOutButton> optionsButton;
    std::unique_ptr<juce::ImageButton> loopStartButton;
    std::unique_ptr<juce::ImageButton> loopEndButton;
    std::unique_ptr<juce::ImageButton> trimStartButton;
    std::unique_ptr<juce::ImageButton> trimEndButton;
    std::unique_ptr<juce::ImageButton> deleteButton;
    std::unique_ptr<juce::DrawableButton> loopToggleButton;

private:
    void UnbindTrackControls();
    void AskToConfirm(const char* text, void (TrackComponentBase::*edit)());

    juce::Array<Listener*> listeners;
    nr::INRController* controller = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TrackComponentBase)
};
