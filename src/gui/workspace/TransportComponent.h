#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace nr
{
class INRController;
class ITimeManager;
class ITransport;
class Time;
} // namespace nr

/** The position slider of the transport bar: a plain slider that ignores the mouse wheel, so that
    scrolling over the bar never moves the transport. The look-and-feel draws it by its name. */
class TimelineSlider : public juce::Slider
{
public:
    explicit TimelineSlider(const juce::String& name);
};

/** The transport bar: the open idea's name, Return to Zero, Play, Record and the properties button, the
    position and the idea's length as m:ss, and a position slider that follows the transport and moves it.
    It reads the transport through the controller's engine and asks the controller to record; transport
    events reach it only through the main view. Message thread only. */
class TransportComponent : public juce::Component,
                           public juce::Button::Listener,
                           public juce::Slider::Listener,
                           public juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void PlayClicked() = 0;
        /** After every Record click that started or stopped a recording; on is Record's new state. */
        virtual void RecordClicked(bool on) = 0;
        /** Record found no selected track and chose the first empty one. */
        virtual void RecordTrackSelected(int track, int previousTrack) = 0;
        virtual void ReturnToZeroClicked() = 0;
        virtual void PropertiesClicked() = 0;
    };

    static constexpr int kTimerMs = 33;
    /** Ticks with nothing playing or recording after which the timer stops until something moves again. */
    static constexpr int kIdleTicks = 3;
    static constexpr const char* kNoEmptyTracksTitle = "No empty tracks";
    static constexpr const char* kNoEmptyTracksText =
        "All tracks have audio data on them.  To record on a specific track, please select it before clicking "
        "record.";
    static constexpr const char* kRecordFailedTitle = "Recording Failed";
    static constexpr const char* kRecordFailedText = "The recording could not be started.";

    TransportComponent();
    ~TransportComponent() override;

    void SetController(nr::INRController* controller);
    nr::INRController* GetController() const { return controller; }
    /** No duplicates; null ignored; told last registered first. */
    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

    void SetTitle(const std::string& text);
    void EnableControls();
    void DisableControls();
    /** Record is shown (and laid out) only in display mode 1; see the header comment of the source. */
    void SetMode(int displayMode);
    int GetMode() const { return displayMode; }
    void SetPlaying(bool playing);
    void ResetRecordButton();
    void UpdateRange();
    /** Sets the slider's range to 0 .. seconds and refreshes without moving the slider. */
    void SetRange(double seconds);
    void SetVisibleTimeSpan(int samples);
    int GetVisibleTimeSpan() const { return visibleSpan; }
    /** Reads the timeline position; moves the slider to it when moveSlider. Nothing while the slider is
        held or without a controller. */
    void Refresh(bool moveSlider);
    void SetPosition(const nr::Time& position);
    virtual void SetTime(const nr::Time& position);

    /** "m:ss" of a whole number of seconds: minutes without bound, seconds with two digits. */
    static juce::String FormatTime(long long seconds);

    juce::DrawableButton& GetRecordButton() { return *recordButton; }
    juce::DrawableButton& GetPlayButton() { return *playButton; }
    juce::DrawableButton& GetReturnToZeroButton() { return *returnButton; }
    juce::DrawableButton& GetPropertiesButton() { return *propertiesButton; }
    TimelineSlider& GetSlider() { return *slider; }
    juce::Label& GetPositionLabel() { return *positionLabel; }
    juce::Label& GetEndLabel() { return *endLabel; }
    juce::Label& GetTitleLabel() { return *titleLabel; }
    bool IsDragging() const { return dragging; }

    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button*) override {}
    void sliderValueChanged(juce::Slider* changed) override;
    void sliderDragStarted(juce::Slider* changed) override;
    void sliderDragEnded(juce::Slider* changed) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ITransport* Transport() const;
    nr::ITimeManager* TimeManager() const;
    void RecordToggled();
    /** The slider is held down with the mouse: leave it where the user has it. */
    bool SliderHeld() const;
    /** Something changed: (re)start the timer that keeps the labels and the slider current. */
    void Wake();

    nr::INRController* controller = nullptr;
    std::unique_ptr<juce::DrawableButton> recordButton;
    std::unique_ptr<juce::DrawableButton> playButton;
    std::unique_ptr<juce::DrawableButton> returnButton;
    std::unique_ptr<juce::DrawableButton> propertiesButton;
    std::unique_ptr<TimelineSlider> slider;
    bool dragging = false;
    std::unique_ptr<juce::Label> positionLabel;
    std::unique_ptr<juce::Label> endLabel;
    std::unique_ptr<juce::Label> titleLabel;
    juce::ListenerList<Listener> listeners;
    int visibleSpan = 0;
    int displayMode = 0;
    int idleTicks = 0;
};
