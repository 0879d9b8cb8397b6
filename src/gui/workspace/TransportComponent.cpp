/*
 * Shows the play position and idea length, and passes the user's commands on. Play, Return and
 * Properties clicks go to the listeners, while Record drives the controller and the slider drives
 * the transport directly. State comes back two ways: owners call the setters, and a timer reads
 * the timeline clock while something moves. Those updates change buttons and slider without
 * notifications, so they are not mistaken for user input. Nothing reaches the engine until
 * SetController has supplied a controller.
 */
#include "gui/workspace/TransportComponent.h"

#include "foundation/basics/JuceText.h"
#include "foundation/time/Time.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "gui/workspace/BarButtons.h"
#include "interfaces/IEngine.h"
#include "interfaces/INRController.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <cmath>

namespace
{

const juce::Colour kAccent(0xff00bbccu);
const juce::Colour kTimeText(0xff94d2d8u); // the pale cyan of a hovered control

// toggles only decides whether the names of the on-state images are passed; whether a click flips
// the state is set separately, as the constructor does for Record.
std::unique_ptr<juce::DrawableButton> MakeButton(const char* name, const char* symbol, bool toggles)
{
    auto button = std::make_unique<juce::DrawableButton>(name, juce::DrawableButton::ImageOnButtonBackground);
    button->setWantsKeyboardFocus(false);
    const juce::String base(symbol);
    const juce::String on = base + "_on_png";
    const juce::String overOn = base + "_hover_on_png";
    nr::SetBarButtonImages(*button, (base + "_normal_png").toRawUTF8(), (base + "_hover_png").toRawUTF8(),
                           (base + "_down_png").toRawUTF8(), toggles ? on.toRawUTF8() : nullptr,
                           toggles ? overOn.toRawUTF8() : nullptr);
    return button;
}

/** Seconds of a time, truncated toward zero to whole seconds. */
long long WholeSeconds(nr::ITimeManager& timeManager, const nr::Time& time)
{
    const double seconds = timeManager.ToSeconds(time).float64();
    // Casting NaN or an infinity to an integer is undefined behaviour, so those become 0.
    if (!std::isfinite(seconds))
        return 0;
    return static_cast<long long>(seconds);
}

} // namespace

TimelineSlider::TimelineSlider(const juce::String& name) : juce::Slider(name)
{
    // Keeps a scroll over the bar from changing the value and so moving the play head.
    setScrollWheelEnabled(false);
}

TransportComponent::TransportComponent()
{
    titleLabel = std::make_unique<juce::Label>("None", juce::String());
    titleLabel->setEditable(false);
    titleLabel->setColour(juce::Label::textColourId, juce::Colour(0xff2a78e3u));
    titleLabel->setBufferedToImage(true);
    addAndMakeVisible(*titleLabel);

    playButton = MakeButton("Play", "play", true);
    returnButton = MakeButton("Return to Zero", "rewind", false);
    recordButton = MakeButton("Record", "record", true);
    propertiesButton = MakeButton("ProjectProperties", "properties", false);
    for (auto* button : {playButton.get(), returnButton.get(), recordButton.get(), propertiesButton.get()})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    // A click flips Record before buttonClicked runs, so RecordToggled reads the state the user
    // asked for. Play has no such setting: its look changes through SetPlaying, not by the click
    // itself.
    recordButton->setClickingTogglesState(true);
    propertiesButton->setEnabled(false);

    positionLabel = std::make_unique<juce::Label>("Time Label", "-:--");
    endLabel = std::make_unique<juce::Label>("Time Label", "-:--");
    for (auto* label : {positionLabel.get(), endLabel.get()})
    {
        label->setJustificationType(juce::Justification::centredRight);
        addAndMakeVisible(*label);
    }

    slider = std::make_unique<TimelineSlider>(QuillonLookAndFeel::kTransportSliderName);
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider->setRange(0.0, 100.0, 0.0);
    // Transparent: the slider lies over the time labels, and an opaque background hid them.
    slider->setColour(juce::Slider::backgroundColourId, juce::Colour(0x00ddddddu));
    slider->addListener(this);
    addAndMakeVisible(*slider);

    // Needs the buttons and the slider to exist. It also starts the timer through Wake, which
    // timerCallback tolerates without a controller.
    DisableControls();
}

void TransportComponent::SetController(nr::INRController* newController)
{
    controller = newController;
    Wake();
}

void TransportComponent::Wake()
{
    // The timer runs only while something moves: while the transport plays or records, and for a few ticks
    // after any change, which bring the labels up to date. At rest the bar costs nothing.
    idleTicks = 0;
    // Starting a running timer again would reset its countdown, so frequent changes could keep the
    // next tick from coming.
    if (!isTimerRunning())
        startTimer(kTimerMs);
}

TransportComponent::~TransportComponent()
{
    // The timer can no longer fire into a half-destroyed object, and the bar leaves the listener
    // lists while its children still exist.
    stopTimer();
    slider->removeListener(this);
    for (auto* button : {playButton.get(), returnButton.get(), recordButton.get(), propertiesButton.get()})
        button->removeListener(this);
}

void TransportComponent::AddListener(Listener* listener)
{
    listeners.add(listener);
}

void TransportComponent::RemoveListener(Listener* listener)
{
    listeners.remove(listener);
}

nr::ITransport* TransportComponent::Transport() const
{
    // Looked up anew on each call rather than stored, so a changed engine is picked up; a missing
    // controller or engine gives null, which the callers check.
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

nr::ITimeManager* TransportComponent::TimeManager() const
{
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}

bool TransportComponent::SliderHeld() const
{
    return slider->isMouseButtonDown();
}

void TransportComponent::SetTitle(const std::string& text)
{
    Wake();
    titleLabel->setText(nr::ToJuceString(text), juce::dontSendNotification);
}

// Record is enabled whatever the display mode or play state, so a SetMode or SetPlaying call that
// should restrict it has to come afterwards.
void TransportComponent::EnableControls()
{
    Wake();
    for (juce::Component* c :
         {static_cast<juce::Component*>(recordButton.get()), static_cast<juce::Component*>(playButton.get()),
          static_cast<juce::Component*>(returnButton.get()), static_cast<juce::Component*>(slider.get()),
          static_cast<juce::Component*>(propertiesButton.get())})
        c->setEnabled(true);
}

void TransportComponent::DisableControls()
{
    Wake();
    for (juce::Component* c :
         {static_cast<juce::Component*>(recordButton.get()), static_cast<juce::Component*>(playButton.get()),
          static_cast<juce::Component*>(returnButton.get()), static_cast<juce::Component*>(slider.get()),
          static_cast<juce::Component*>(propertiesButton.get())})
        c->setEnabled(false);
}

// An unknown mode changes nothing. In mode 1 Record is enabled while Play is off and disabled
// during plain playback; when both toggles are on, its enabled state is left as it is.
void TransportComponent::SetMode(int mode)
{
    if (mode == 0 || mode == 2 || mode == 3)
        recordButton->setEnabled(false);
    else if (mode == 1)
    {
        if (!playButton->getToggleState())
            recordButton->setEnabled(true);
        else if (!recordButton->getToggleState())
            recordButton->setEnabled(false);
    }
    else
        return;

    if (mode != displayMode)
    {
        displayMode = mode;
        // Record's visibility and the places of Play and Return depend on the mode, and storing a
        // new mode does not trigger a layout by itself.
        resized();
        repaint();
    }
}

void TransportComponent::SetPlaying(bool playing)
{
    Wake();
    if (playing)
    {
        playButton->setToggleState(true, juce::dontSendNotification);
        // Playback without a take blocks Record; during a take the button is left alone so that it
        // can stop the take.
        if (!recordButton->getToggleState())
            recordButton->setEnabled(false);
        // During playback a drag reports once, on release, rather than seeking at each mouse move;
        // stopping restores the continuous reports.
        slider->setChangeNotificationOnlyOnRelease(true);
    }
    else
    {
        playButton->setToggleState(false, juce::dontSendNotification);
        recordButton->setEnabled(true);
        recordButton->setToggleState(false, juce::dontSendNotification);
        slider->setChangeNotificationOnlyOnRelease(false);
    }
}

void TransportComponent::ResetRecordButton()
{
    Wake();
    // With a notification this would run buttonClicked and stop the recording through
    // RecordToggled.
    recordButton->setToggleState(false, juce::dontSendNotification);
}

void TransportComponent::UpdateRange()
{
    nr::ITimeManager* timeManager = TimeManager();
    if (controller == nullptr || timeManager == nullptr)
        return;
    SetRange(timeManager->ToSeconds(controller->GetIdeaDuration()).float64());
}

void TransportComponent::SetRange(double seconds)
{
    Wake();
    // A zero-length range is not allowed by the slider; an idea has a length of at least a moment.
    slider->setRange(0.0, std::isfinite(seconds) && seconds > 0.0 ? seconds : 1.0e-3, 0.0);
    Refresh(false);
}

void TransportComponent::SetVisibleTimeSpan(int samples)
{
    Wake();
    visibleSpan = samples;
    Refresh(false);
}

void TransportComponent::Refresh(bool moveSlider)
{
    // A held slider belongs to the user: the clock must not pull the thumb away during a drag.
    if (SliderHeld() || controller == nullptr)
        return;
    nr::ITimeManager* timeManager = TimeManager();
    if (timeManager == nullptr)
        return;
    const double seconds = timeManager->ToSeconds(timeManager->GetTimelineClockTime()).float64();
    // Silent, because a notification would come back through sliderValueChanged and seek to the
    // position just read.
    if (moveSlider)
        slider->setValue(seconds, juce::dontSendNotification);
}

void TransportComponent::SetPosition(const nr::Time& position)
{
    Wake();
    if (SliderHeld() || controller == nullptr)
        return;
    nr::ITimeManager* timeManager = TimeManager();
    if (timeManager == nullptr)
        return;
    slider->setValue(timeManager->ToSeconds(position).float64(), juce::dontSendNotification);
}

void TransportComponent::SetTime(const nr::Time& position)
{
    SetPosition(position);
}

// Minutes are not split into hours: 125 gives 2:05, 3725 gives 62:05, and a negative value gives
// 0:00.
juce::String TransportComponent::FormatTime(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
    const long long minutes = seconds / 60;
    const long long rest = seconds % 60;
    return juce::String(minutes) + ":" + (rest < 10 ? "0" : "") + juce::String(rest);
}

// Each tick moves the slider while the transport runs, decides whether the timer goes on, and
// rewrites the labels. Without an engine it only counts towards the stop and leaves the labels as
// they are.
void TransportComponent::timerCallback()
{
    if (controller == nullptr || controller->GetEngine() == nullptr)
    {
        if (++idleTicks >= kIdleTicks)
            stopTimer();
        return;
    }
    nr::ITransport* transport = Transport();
    nr::ITimeManager* timeManager = TimeManager();
    const bool running = transport != nullptr && transport->GetState() == nr::kTransportState_Running;
    if (running)
        Refresh(true);
    // A held slider or a recording keeps the timer alive even when the transport is not running.
    // stopTimer does not leave the function, so the last tick still writes the labels.
    if (running || controller->IsRecording() || dragging || SliderHeld())
        idleTicks = 0;
    else if (++idleTicks >= kIdleTicks)
        stopTimer();

    if (timeManager != nullptr && controller->IsOpenIdea(juce::Uuid::null()))
    {
        const long long position = WholeSeconds(*timeManager, timeManager->GetTimelineClockTime());
        const juce::String positionText = FormatTime(position);
        positionLabel->setText(positionText, juce::dontSendNotification);
        const long long length = WholeSeconds(*timeManager, controller->GetIdeaDuration());
        // While recording past the idea's end the length grows with the take: show the position.
        if (controller->IsRecording() && position > length)
            endLabel->setText(positionText, juce::dontSendNotification);
        else
            endLabel->setText(FormatTime(length), juce::dontSendNotification);
    }
    else
    {
        positionLabel->setText("0:00", juce::dontSendNotification);
        endLabel->setText("-:--", juce::dontSendNotification);
    }
}

void TransportComponent::buttonClicked(juce::Button* button)
{
    // Done first, since a listener may delete the bar; the checkers below then stop the list from
    // calling further.
    Wake();
    if (button == recordButton.get())
        RecordToggled();
    else if (button == playButton.get())
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.PlayClicked(); });
    else if (button == returnButton.get())
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.ReturnToZeroClicked(); });
    else if (button == propertiesButton.get())
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.PropertiesClicked(); });
}

// Starts or stops a take according to the toggle state the click has just set. With no track
// selected (-1) it takes the first one whose end is 0, selects it and records there; listeners
// learn of the choice through RecordTrackSelected. RecordClicked goes out after a start that
// succeeded or after a stop, not on the early returns.
void TransportComponent::RecordToggled()
{
    if (controller == nullptr)
        return;
    const int selected = controller->GetSelectedTrack();
    if (recordButton->getToggleState())
    {
        int track = selected;
        bool chosen = false;
        if (track == -1)
        {
            for (int i = 0; i < controller->GetTrackCount(); ++i)
            {
                std::int64_t end = 0;
                if (controller->GetTrackEnd(i, end) != nr::kResult_Success)
                    break;
                // Track ends of 48000, 0 and 0 pick index 1.
                if (end == 0)
                {
                    track = i;
                    chosen = true;
                    break;
                }
            }
            if (!chosen)
            {
                recordButton->setToggleState(false, juce::dontSendNotification);
                controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Information, kNoEmptyTracksTitle,
                                           kNoEmptyTracksText, nullptr);
                return;
            }
            controller->SelectTrack(track);
        }
        const nr::Result started = controller->StartRecording(track);
        // Sent even when the start failed, because the selection has been changed by then;
        // selected is -1 here.
        if (chosen)
            listeners.callChecked(juce::Component::BailOutChecker(this),
                                  [track, selected](Listener& l) { l.RecordTrackSelected(track, selected); });
        // A recording that waits for the host to play (plug-ins) has started: the controller answers 0 and
        // shows its own hint. Any other answer means nothing records, and the button must not claim otherwise.
        if (started != nr::kResult_Success)
        {
            recordButton->setToggleState(false, juce::dontSendNotification);
            controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, kRecordFailedTitle, kRecordFailedText,
                                       nullptr);
            return;
        }
    }
    else
    {
        controller->StopRecording(controller->GetSelectedTrack());
        if (nr::ITransport* transport = Transport())
            transport->Pause();
    }
    // Read again rather than assumed, so a ResetRecordButton or SetPlaying(false) that ran during
    // the calls above is reported as off.
    const bool on = recordButton->getToggleState();
    listeners.callChecked(juce::Component::BailOutChecker(this), [on](Listener& l) { l.RecordClicked(on); });
}

void TransportComponent::sliderValueChanged(juce::Slider* changed)
{
    Wake();
    if (changed != slider.get() || controller == nullptr)
        return;
    nr::ITransport* transport = Transport();
    nr::ITimeManager* timeManager = TimeManager();
    if (transport == nullptr || timeManager == nullptr)
        return;
    const nr::Time time = timeManager->ToSamples(nr::Time::Seconds(slider->getValue()));
    // Changes that arrive between the drag start and end callbacks use Locate, others use Seek.
    // The updates made by Refresh and SetPosition do not get here, as they are silent.
    if (dragging)
        transport->Locate(time);
    else
        transport->Seek(time, true, false);
    Refresh(false);
}

void TransportComponent::sliderDragStarted(juce::Slider* changed)
{
    Wake();
    if (changed == slider.get())
        dragging = true;
}

void TransportComponent::sliderDragEnded(juce::Slider* changed)
{
    Wake();
    if (changed == slider.get())
        dragging = false;
}

void TransportComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // At h = 100 the button row t is 60 and the strip above it, r, is 40, of which the slider
    // takes the lower 26, from y = 14. The labels have the same height but start at 0.
    const int t = std::min(h, static_cast<int>(static_cast<float>(h) * 0.6069652f));
    const int r = h - t;
    const int s = std::min(r, static_cast<int>(static_cast<float>(r) * 0.6582279f));
    slider->setBounds(0, r - s, w, s);

    // Large and light enough to read over the dark bar: the thin face at half the strip's height was a dim
    // 10 to 13 pixels.
    const float fontHeight = static_cast<float>(s) * 0.7f;
    positionLabel->setBounds(0, 0, w * 100 / 1242, s);
    // Spans the whole width with right-justified text, so the time sits at the right edge. The
    // slider is brought to the front below, which lets it receive the mouse where this label
    // overlaps it.
    endLabel->setBounds(0, 0, w, s);
    for (auto* label : {positionLabel.get(), endLabel.get()})
    {
        label->setFont(juce::Font(fontHeight));
        label->setColour(juce::Label::textColourId, kTimeText);
    }
    // The slider lies above both labels where they overlap.
    slider->toFront(false);

    // Buttons are 7.5% of the width, at least 44, but not wider than the row is high: w = 400 and
    // t = 60 give b = 44, p = 6 and a row height of 48.
    const int b = std::min(t, std::max(44, static_cast<int>(static_cast<float>(w) * 0.075f)));
    const int p = static_cast<int>(static_cast<float>(t - b) * 0.4f);
    const int rowY = p > 0 ? r + p : r;
    const int rowH = p > 0 ? std::max(0, t - 2 * p) : t;

    const int m = juce::roundToInt(static_cast<float>(b) * 0.1f);
    int right = w - m;
    // Fills from the right edge leftwards; once the space runs out a button gets what is left,
    // then 0.
    auto place = [&](juce::Component& c)
    {
        const int width = std::max(0, std::min(b, right));
        c.setBounds(right - width, rowY, width, rowH);
        right -= width;
    };
    place(*propertiesButton);
    const bool recordShown = displayMode == 1;
    recordButton->setVisible(recordShown);
    if (recordShown)
        place(*recordButton);
    place(*playButton);
    place(*returnButton);
    titleLabel->setBounds(0, rowY, std::max(0, right), rowH);
    titleLabel->setFont(juce::Font(static_cast<float>(rowH) * 0.6f));
    titleLabel->setColour(juce::Label::textColourId, kAccent);
}

void TransportComponent::paint(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth());
    const float H = static_cast<float>(getHeight());
    g.fillAll(juce::Colour(0xff1b1b1bu));

    // At H = 100 the shading runs from 50 to 70, with solid black from there to the bottom.
    const float k = H * 0.5f;
    const float band = k * 0.4f;
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xff1b1b1bu), 0.0f, k, juce::Colour(0xff000000u), 0.0f, k + band, false));
    g.fillRect(0.0f, k, W, band);
    g.setColour(juce::Colour(0xff000000u));
    g.fillRect(0.0f, k + band, W, H - (k + band));

    g.setColour(juce::Colour(0xff313131u));
    g.fillRect(0.0f, 0.0f, W, 1.0f);

    const float G = W * 4.0f / 1242.0f;
    const auto row = playButton->getBounds().toFloat();
    auto divider = [&](float x)
    {
        juce::ColourGradient gradient(juce::Colours::transparentBlack, 0.0f, row.getY(),
                                      juce::Colours::transparentBlack, 0.0f, row.getBottom(), false);
        gradient.addColour(0.5, kAccent);
        g.setGradientFill(gradient);
        g.fillRect(x - G / 2.0f, row.getY(), G, row.getHeight());
    };
    // Neighbouring buttons touch, so the right edge of one serves as the left edge of the next.
    divider(static_cast<float>(returnButton->getX()));
    divider(static_cast<float>(returnButton->getRight()));
    divider(static_cast<float>(playButton->getRight()));
    if (recordButton->isVisible())
        divider(static_cast<float>(recordButton->getRight()));
}
