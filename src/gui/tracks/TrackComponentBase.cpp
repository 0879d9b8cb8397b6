/*
 * Holds what a view of the tracks needs whatever its layout: the widgets of each track, the
 * play-head position, the selection state and the timers that move them. Clicks arrive in
 * buttonClicked and go on to the controller, which is also asked for the selected track. Separate
 * timers let a released scrub run out, follow playback, glide to a new position and step the
 * selection animation. AddTrack makes a track's widgets, and RefreshTrackControls must then bind
 * them to the controller's parameters. Drawing and placing are left to PaintTracks and
 * LayoutTracks, which most state changes trigger.
 */
#include "gui/tracks/TrackComponentBase.h"

#include "foundation/basics/Singleton.h"
#include "foundation/settings/AppConfig.h"
#include "foundation/time/Time.h"
#include "foundation/time/TimeSignature.h"
#include "gui/look/LookResources.h"
#include "interfaces/IEngine.h"
#include "interfaces/INRController.h"
#include "interfaces/IProcessorParameter.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <cmath>
#include <cstdlib>

// Every extension the engine's formats read (see CheckedAudioFormat::RegisterReadableFormats).
const char* const TrackComponentBase::kAudioExtensions = "wav;bwf;aif;aiff;flac;ogg;oga;mp3";
const juce::Colour TrackComponentBase::kSelectedBand(0xff336269);
const juce::Colour TrackComponentBase::kGrid(0xff00bbcc);
const juce::Colour TrackComponentBase::kPlayHead(0xffff0000);
// The red of the play-head with an alpha of 0x32, 50 of 255, so about a fifth opaque.
const juce::Colour TrackComponentBase::kPlayHeadGlow(0x32ff0000);
const juce::Colour TrackComponentBase::kLiveWave(0xffa8feef);

namespace
{

// Shared by PlaceControl and MoveHandleAway, so handles and other controls that move together also
// arrive together.
constexpr int kControlAnimationMs = 250;

/** A glide moves the play-head in this many steps; a step of 2 units or less jumps instead. */
constexpr int kGlideSteps = 15;
// The step is a whole-number division by kGlideSteps, so a distance of 44 gives 2 and jumps, while
// 45 gives 3 and glides.
constexpr int kLargestJumpStep = 2;
/** Each kinetic tick keeps this share of the velocity. */
constexpr float kKineticDecay = 0.95f;

// Only the second number differs between the three ids. The track is not part of them:
// RefreshTrackControls passes it separately, so the same ids serve every track.
const nr::ParameterID kVolumeParameter{0, 0, 0};
const nr::ParameterID kPanParameter{0, 1, 0};
const nr::ParameterID kMuteParameter{0, 2, 0};

/** The knobs turn from 1.28 pi to 2.72 pi (radians), stopping at the ends. */
constexpr float kRotaryStart = 4.0212386f;
// The two ends lie evenly around 2 pi, which is straight up, so a knob in the middle of its travel
// points upwards. The whole travel is 1.44 pi, about 259 degrees.
constexpr float kRotaryEnd = 8.5451326f;

void SetButtonImages(juce::ImageButton& button, const char* normal, const char* over, const char* down)
{
    // The three flags keep the button's size as it is, scale the image when the button is resized,
    // and preserve the image's proportions. The transparent overlay colours leave the images
    // untinted.
    button.setImages(false, true, true, nr::LoadResourceImage(normal), 1.0f, juce::Colours::transparentWhite,
                     nr::LoadResourceImage(over), 1.0f, juce::Colours::transparentWhite, nr::LoadResourceImage(down),
                     1.0f, juce::Colours::transparentWhite);
}

std::unique_ptr<juce::Drawable> DrawableFromResource(const char* name)
{
    // A null name gives a null drawable, which DrawableButton takes as "no image for this state".
    if (name == nullptr)
        return nullptr;
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage(nr::LoadResourceImage(name));
    return drawable;
}

/** Normal, over and down images, then the on-state normal and over images. */
void SetDrawableImages(juce::DrawableButton& button, const char* normal, const char* over, const char* down,
                       const char* normalOn, const char* overOn)
{
    // DrawableButton keeps its own copies of the drawables, so these may be destroyed when the
    // function returns.
    const auto n = DrawableFromResource(normal);
    const auto o = DrawableFromResource(over);
    const auto d = DrawableFromResource(down);
    const auto nOn = DrawableFromResource(normalOn);
    const auto oOn = DrawableFromResource(overOn);
    // The fourth argument is the image for the disabled state. It is left null, so the button
    // falls back on its normal image there.
    button.setImages(n.get(), o.get(), d.get(), nullptr, nOn.get(), oOn.get());
}

std::unique_ptr<juce::ImageButton> MakeFlyOutChild(const char* normal, const char* over, const char* down)
{
    // The name is the same for all four fly-out buttons, so they can only be told apart by
    // pointer, as buttonClicked does.
    auto button = std::make_unique<juce::ImageButton>("FlyoutChild");
    SetButtonImages(*button, normal, over, down);
    button->setWantsKeyboardFocus(false);
    return button;
}

void ConfigureKnob(nr::ParameterSlider& knob, const char* name, const char* componentId)
{
    knob.setName(name);
    knob.setComponentID(componentId);
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    // The last argument stops the knob at its ends, so dragging on past the maximum does not wrap
    // round to the minimum.
    knob.setRotaryParameters(kRotaryStart, kRotaryEnd, true);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setWantsKeyboardFocus(false);
}

} // namespace

TrackComponentBase::TrackComponentBase(PositionGetter positionGetter, WaveformGetter waveformGetter)
    : getPosition(std::move(positionGetter)), getWaveform(std::move(waveformGetter))
{
    optionsButton = std::make_unique<FlyOutButton>("OptionsButton");
    SetDrawableImages(*optionsButton, "now_time_actions_normal_png", "now_time_actions_hover_png",
                      "now_time_actions_down_png", "now_time_actions_on_png", "now_time_actions_hover_on_png");
    optionsButton->setClickingTogglesState(true);
    // DrawableButton fills its background with this colour while it is toggled on. Transparent
    // leaves the on-state image as the only sign.
    optionsButton->setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    optionsButton->setColour(juce::DrawableButton::textColourOnId, juce::Colour(0xff808080));
    optionsButton->setWantsKeyboardFocus(false);

    loopStartButton = MakeFlyOutChild("loop_start_normal_png", "loop_start_hover_png", "loop_start_down_png");
    loopEndButton = MakeFlyOutChild("loop_end_normal_png", "loop_end_hover_png", "loop_end_down_png");
    trimStartButton =
        MakeFlyOutChild("trim_beginning_v1_normal_png", "trim_beginning_v1_hover_png", "trim_beginning_v1_down_png");
    trimEndButton = MakeFlyOutChild("trim_end_v1_normal_png", "trim_end_v1_hover_png", "trim_end_v1_down_png");
    // Around the button they appear in this order.
    optionsButton->AddChild(trimEndButton.get());
    optionsButton->AddChild(loopEndButton.get());
    optionsButton->AddChild(loopStartButton.get());
    optionsButton->AddChild(trimStartButton.get());

    // Added but not visible: the button appears once a track is selected, through SetSelectedTrack
    // or RefreshTrackControls.
    addChildComponent(*optionsButton);
    optionsButton->setEnabled(false);
    // The fly-out buttons are children of this view, not of the options button, which was only
    // given plain pointers to them. The unique_ptr members own them, and their clicks come to this
    // view's buttonClicked.
    for (auto* child : {loopStartButton.get(), loopEndButton.get(), trimStartButton.get(), trimEndButton.get()})
    {
        addChildComponent(*child);
        child->addListener(this);
    }

    deleteButton = std::make_unique<juce::ImageButton>("Delete");
    SetButtonImages(*deleteButton, "track_delete_normal_png", "track_delete_hover_png", "track_delete_down_png");
    deleteButton->setWantsKeyboardFocus(false);
    addAndMakeVisible(*deleteButton);
    deleteButton->addListener(this);

    loopToggleButton = std::make_unique<juce::DrawableButton>("Toggle Looping", juce::DrawableButton::ImageFitted);
    SetDrawableImages(*loopToggleButton, "track_loop_toggle_normal_png", "track_loop_toggle_hover_png",
                      "track_loop_toggle_down_png", "track_loop_toggle_on_png", "track_loop_toggle_hover_on_png");
    loopToggleButton->setClickingTogglesState(true);
    loopToggleButton->setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    loopToggleButton->setWantsKeyboardFocus(false);
    addAndMakeVisible(*loopToggleButton);
    loopToggleButton->addListener(this);
}

TrackComponentBase::~TrackComponentBase()
{
    // This counts through the timer ids, so they have to stay consecutive from kKineticTimer to
    // kSelectionTimer. A new id outside that range would not be stopped here.
    for (int id = kKineticTimer; id <= kSelectionTimer; ++id)
        stopTimer(id);
    // The parameters outlive this view; leaving their listener lists keeps them from calling dead widgets.
    UnbindTrackControls();
    // The animator belongs to the desktop and is shared by all components, so animations of this
    // view's children are cancelled here. The false leaves each child where it is instead of
    // moving it to its destination.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (auto* child : getChildren())
        animator.cancelAnimation(child, false);
}

void TrackComponentBase::AddTrack()
{
    // Calls beyond the limit are ignored without a message, so a caller that needs to know must
    // compare the track count.
    if (trackCount >= kTrackLimit)
        return;
    ++trackCount;

    auto handle = std::make_unique<juce::ImageButton>("Track Handle");
    SetButtonImages(*handle, "track_zoom_normal_png", "track_zoom_hover_png", "track_zoom_down_png");
    handle->setWantsKeyboardFocus(false);
    addAndMakeVisible(*handle);
    handle->addListener(this);

    auto volume = std::make_unique<nr::ParameterSlider>();
    ConfigureKnob(*volume, "Volume", "unipolar");
    // The knobs and the mute button start hidden, unlike the handle. They are shown when the
    // layout calls for them.
    addChildComponent(*volume);

    auto pan = std::make_unique<nr::ParameterSlider>();
    ConfigureKnob(*pan, "Pan", "bipolar");
    addChildComponent(*pan);

    auto mute = std::make_unique<nr::ParameterToggleButton>("Mute");
    SetDrawableImages(*mute, "track_mute_normal_png", "track_mute_hover_png", "track_mute_down_png",
                      "track_mute_on_png", "track_mute_hover_on_png");
    mute->setClickingTogglesState(true);
    mute->setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    mute->setWantsKeyboardFocus(false);
    addChildComponent(*mute);
    mute->addListener(this);

    // The four lists grow together, so one index means the same track in each of them and their
    // sizes equal trackCount. Loops up to trackCount index them without a check and rely on this.
    trackHandles.push_back(std::move(handle));
    volumeKnobs.push_back(std::move(volume));
    panKnobs.push_back(std::move(pan));
    muteButtons.push_back(std::move(mute));

    // The layout comes after the lists have grown, because trackCount already includes the new
    // track and its widgets must be there to be placed.
    LayoutTracks();
    repaint();
}

void TrackComponentBase::TogglePlayback(bool isPlaying)
{
    playing = isPlaying;
    if (isPlaying)
    {
        // The setting is read when playback starts, and it only changes how often the position is
        // fetched, not the position itself.
        const bool low = nr::Config().GetEnableLowFramerate();
        startTimer(kFollowTimer, low ? kLowFramerateTickMs : kAnimationTickMs);
        return;
    }
    // Stopping playback also ends the recording state, which lets buttonClicked react again.
    recording = false;
    stopTimer(kFollowTimer);
    repaint();
}

void TrackComponentBase::SetRecording(bool isRecording)
{
    // Without a controller or a selected track the flag keeps its value, whichever value was asked
    // for.
    if (controller == nullptr || controller->GetSelectedTrack() == -1)
        return;
    recording = isRecording;
}

void TrackComponentBase::SetController(nr::INRController* newController)
{
    controller = newController;
}

nr::INRController* TrackComponentBase::GetController()
{
    return controller;
}

void TrackComponentBase::RefreshTrackControls()
{
    if (controller == nullptr)
    {
        ClearTrackControls();
        return;
    }
    for (unsigned int i = 0; i < trackCount; ++i)
    {
        // Each parameter is looked up afresh and the pointer is reset before the next call, so no
        // widget can be given the parameter found for the one before it.
        const int track = static_cast<int>(i);
        nr::IProcessorParameter* parameter = nullptr;
        // A track the idea no longer has leaves its widgets unbound rather than bound to a parameter that
        // belongs to another (or no) idea.
        volumeKnobs[i]->SetParameter(
            controller->GetTrackParameter(track, kVolumeParameter, parameter) == nr::kResult_Success ? parameter
                                                                                                     : nullptr);
        parameter = nullptr;
        panKnobs[i]->SetParameter(controller->GetTrackParameter(track, kPanParameter, parameter) == nr::kResult_Success
                                      ? parameter
                                      : nullptr);
        parameter = nullptr;
        muteButtons[i]->SetParameter(
            controller->GetTrackParameter(track, kMuteParameter, parameter) == nr::kResult_Success ? parameter
                                                                                                   : nullptr);
    }
    // The options button acts on the selected track, so it is shown only while there is one.
    if (controller->GetSelectedTrack() != -1)
    {
        optionsButton->setVisible(true);
        optionsButton->setEnabled(true);
    }
    else
    {
        optionsButton->setVisible(false);
    }
}

void TrackComponentBase::ClearTrackControls()
{
    // Unbinding is a method of its own because the destructor needs it without the change to the
    // options button.
    UnbindTrackControls();
    optionsButton->setVisible(false);
}

void TrackComponentBase::UnbindTrackControls()
{
    for (unsigned int i = 0; i < trackCount; ++i)
    {
        volumeKnobs[i]->SetParameter(nullptr);
        panKnobs[i]->SetParameter(nullptr);
        muteButtons[i]->SetParameter(nullptr);
    }
}

void TrackComponentBase::DeleteSelectedTrack()
{
    // AskToConfirm runs this only after the user has answered, so the controller and the selection
    // are looked up again here rather than carried over from the click.
    if (auto* c = GetController())
        (void)c->ClearTrack(c->GetSelectedTrack());
    repaint();
}

void TrackComponentBase::TrimSelectedTrackStart()
{
    if (auto* c = GetController())
        (void)c->TrimTrackStart(c->GetSelectedTrack());
    repaint();
}

void TrackComponentBase::TrimSelectedTrackEnd()
{
    if (auto* c = GetController())
        (void)c->TrimTrackEnd(c->GetSelectedTrack());
    repaint();
}

int TrackComponentBase::TrackAtPoint(int, int)
{
    // With this answer fileDragMove never marks a track, hoverTrack stays at -1 and DropFiles
    // imports nothing.
    return -1;
}

void TrackComponentBase::SetSelectedTrack(int track, int previousTrack, bool animate)
{
    // While the rows are moving the whole call is dropped, including the changes to the buttons.
    // buttonClicked ignores handle clicks during that time for the same reason.
    if (selectionAnimationRunning)
        return;

    // When the selection is to be cleared but the controller still names a track, the animation
    // runs for that track, even if animate is false. The code below then still hides the options
    // button.
    if (track == -1 && controller != nullptr)
    {
        const int selected = controller->GetSelectedTrack();
        if (selected >= 0)
        {
            StartSelectionAnimation(selected, -1);
            selectionAnimationRunning = true;
            startTimer(kSelectionTimer, kAnimationTickMs);
            repaint();
            LayoutTracks();
        }
    }

    // Only the upper end is checked, because -1 is a valid value here and means that no track is
    // selected.
    if (track >= static_cast<int>(trackCount))
        return;

    if (animate)
        StartSelectionAnimation(track, previousTrack);

    if (track < 0)
    {
        // The toggle is changed without a notification, so no click follows from it and the
        // fly-out has to be closed by an explicit call.
        optionsButton->setToggleState(false, juce::dontSendNotification);
        optionsButton->LayoutFlyOut(false);
        optionsButton->setVisible(false);
        optionsButton->setEnabled(false);
    }
    else
    {
        optionsButton->setVisible(true);
        optionsButton->setEnabled(true);
        optionsButton->setToggleState(false, juce::dontSendNotification);
        optionsButton->LayoutFlyOut(false);
        // The loop button shows the state of the selected track, so it is set again from the
        // controller at each change of selection. Without a controller it shows "off".
        const bool looping = controller != nullptr && controller->IsTrackLooping(track);
        loopToggleButton->setToggleState(looping, juce::dontSendNotification);
    }

    if (animate)
    {
        // The flag is set before LayoutTracks below, since PlaceHandle reads it to decide whether
        // a handle in motion is left alone.
        selectionAnimationRunning = true;
        startTimer(kSelectionTimer, kAnimationTickMs);
    }
    repaint();
    LayoutTracks();
}

void TrackComponentBase::SetPosition(int newPosition, bool animate)
{
    if (animate)
    {
        // From 0 to 100 the step is 100 / 15 = 6, and the sign gives the direction. The position
        // itself is left unchanged when a glide starts; the timer moves it.
        glideStep = (newPosition - position) / kGlideSteps;
        if (glideStep < -kLargestJumpStep || glideStep > kLargestJumpStep)
        {
            glideTarget = newPosition;
            startTimer(kGlideTimer, kAnimationTickMs);
            return;
        }
    }
    // Listeners are not told about a position set from outside. NotifyPositionChanged is called
    // only when the user's own scrub comes to rest.
    position = newPosition;
    repaint();
}

void TrackComponentBase::SetTrackControlsShown(bool shown, bool animate)
{
    trackControlsShown = shown;
    // Both fields are set before the layout, which is what reads them.
    animateNextLayout = animate;
    LayoutTracks();
}

void TrackComponentBase::ReplaySelectionAnimation()
{
    // An animation that is already running is not started again, so repeated calls do no harm.
    if (selectionAnimationRunning || controller == nullptr)
        return;
    const int selected = controller->GetSelectedTrack();
    if (selected < 0)
        return;
    StartSelectionAnimation(selected, -1);
    selectionAnimationRunning = true;
    startTimer(kSelectionTimer, kAnimationTickMs);
    repaint();
    LayoutTracks();
}

void TrackComponentBase::addListener(Listener* listener)
{
    // A null or repeated listener is ignored, so each one is told once per event.
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void TrackComponentBase::removeListener(Listener* listener)
{
    listeners.removeAllInstancesOf(listener);
}

void TrackComponentBase::NotifyPositionChanged()
{
    // A listener may remove itself (or another) while being told; walk a copy, last added first.
    const auto toTell = listeners;
    // Checking the current list before each call skips a listener that an earlier one has just
    // removed and that may no longer exist.
    for (int i = toTell.size(); --i >= 0;)
        if (listeners.contains(toTell[i]))
            toTell[i]->PositionChanged(position);
}

void TrackComponentBase::NotifyTrackAnimationFinished()
{
    // The same walk over a copy as in NotifyPositionChanged, for the same reason.
    const auto toTell = listeners;
    for (int i = toTell.size(); --i >= 0;)
        if (listeners.contains(toTell[i]))
            toTell[i]->TrackAnimationFinished();
}

int TrackComponentBase::SelectedTrack()
{
    // A result of -1 covers both cases, no controller and no selected track, so callers need only
    // one test.
    return controller != nullptr ? controller->GetSelectedTrack() : -1;
}

nr::ITimeManager* TrackComponentBase::TimeManager()
{
    // Any link of the chain may be absent, so callers must check for null before they ask for the
    // time. A result that is not null also proves that there is a controller.
    if (controller == nullptr)
        return nullptr;
    auto* engine = controller->GetEngine();
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}

int TrackComponentBase::HandleIndex(const juce::Button* button) const
{
    // Compares addresses and so accepts any button, even null or one that is not a handle. The
    // answer -1 is how buttonClicked and MoveHandleAway recognise a button of another kind.
    for (size_t i = 0; i < trackHandles.size(); ++i)
        if (trackHandles[i].get() == button)
            return static_cast<int>(i);
    return -1;
}

juce::ImageButton* TrackComponentBase::GetTrackHandle(int track) const
{
    // An index out of range gives null, here and in the three getters below. The view keeps
    // ownership of the widget it returns.
    return track >= 0 && track < static_cast<int>(trackHandles.size()) ? trackHandles[size_t(track)].get() : nullptr;
}

nr::ParameterSlider* TrackComponentBase::GetVolumeKnob(int track) const
{
    return track >= 0 && track < static_cast<int>(volumeKnobs.size()) ? volumeKnobs[size_t(track)].get() : nullptr;
}

nr::ParameterSlider* TrackComponentBase::GetPanKnob(int track) const
{
    return track >= 0 && track < static_cast<int>(panKnobs.size()) ? panKnobs[size_t(track)].get() : nullptr;
}

nr::ParameterToggleButton* TrackComponentBase::GetMuteButton(int track) const
{
    return track >= 0 && track < static_cast<int>(muteButtons.size()) ? muteButtons[size_t(track)].get() : nullptr;
}

void TrackComponentBase::paint(juce::Graphics& g)
{
    PaintTracks(g);
}

void TrackComponentBase::resized()
{
    LayoutTracks();
}

void TrackComponentBase::mouseDown(const juce::MouseEvent& event)
{
    // The source index tells several fingers on a touch screen apart, so one finger's drag is not
    // taken for another's.
    PointerDown(event.source.getIndex(), event.position);
}

void TrackComponentBase::mouseDrag(const juce::MouseEvent& event)
{
    PointerDrag(event.source.getIndex(), event.position);
}

void TrackComponentBase::mouseUp(const juce::MouseEvent& event)
{
    PointerUp(event.source.getIndex());
}

void TrackComponentBase::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    WheelMoved(wheel.deltaY);
}

bool TrackComponentBase::isInterestedInFileDrag(const juce::StringArray& files)
{
    // One file with a known extension is enough to accept the drag. The others are sorted out
    // after the drop, where DropFiles names each item it cannot use.
    for (const auto& path : files)
        if (juce::File(path).hasFileExtension(kAudioExtensions))
            return true;
    return false;
}

void TrackComponentBase::fileDragEnter(const juce::StringArray&, int, int) {}

void TrackComponentBase::fileDragMove(const juce::StringArray&, int x, int y)
{
    const int track = TrackAtPoint(x, y);
    // Drag messages arrive for every small movement, so the view is repainted only when the
    // pointer reaches another track.
    if (track != hoverTrack)
    {
        hoverTrack = track;
        repaint();
    }
}

void TrackComponentBase::fileDragExit(const juce::StringArray&)
{
    hoverTrack = -1;
    repaint();
}

void TrackComponentBase::filesDropped(const juce::StringArray& files, int, int)
{
    // The drop point is not needed, because the last fileDragMove left its track in hoverTrack.
    // The Alt key is read from the system at this moment, since the last mouse event may carry an
    // older state.
    DropFiles(files, juce::ModifierKeys::getCurrentModifiersRealtime().isAltDown());
}

void TrackComponentBase::DropFiles(const juce::StringArray& files, bool altHeld)
{
    auto* timeManager = TimeManager();
    // Without a target track, a controller or a clock there is nowhere to import to. The mark is
    // cleared here because this return skips the clean-up at the end.
    if (hoverTrack < 0 || controller == nullptr || timeManager == nullptr)
    {
        hoverTrack = -1;
        return;
    }

    // The time is read once before the loop, so files spread over several tracks start together
    // even if playback moves on during the imports.
    const auto now = timeManager->GetTimelineClockTime();
    const std::int64_t nowSamples = timeManager->ToSamples(now).int64();
    int target = hoverTrack;
    // Every dropped item is imported or named, with its reason, in the one message shown after the drop.
    juce::StringArray notAudio, folders, missing, pastLastTrack;
    // Three audio files dropped on track 1 go to tracks 1, 2 and 3 at the current time. With Alt
    // held all three go to track 1, the first at the current time and each later one at the end
    // the track has by then.
    for (int j = 0; j < files.size(); ++j)
    {
        const juce::File file(files[j]);
        if (!file.hasFileExtension(kAudioExtensions))
        {
            notAudio.add(file.getFileName());
            continue;
        }
        std::int64_t at = nowSamples;
        if (j > 0)
        {
            if (altHeld)
            {
                // Zero is the start that remains if GetTrackEnd leaves the variable untouched. The
                // end is asked for again for each file, because the import before it may have
                // moved it.
                at = 0;
                (void)controller->GetTrackEnd(hoverTrack, at);
            }
            else if (++target >= static_cast<int>(trackCount))
            {
                // No track left for this one and those after it: each of them is named.
                for (int k = j; k < files.size(); ++k)
                {
                    const juce::File rest(files[k]);
                    if (!rest.hasFileExtension(kAudioExtensions))
                        notAudio.add(rest.getFileName());
                    else if (rest.isDirectory())
                        folders.add(rest.getFileName());
                    else
                        pastLastTrack.add(rest.getFileName());
                }
                // The inner loop has put every remaining item into one of the lists, so going on
                // with the outer loop would name them twice.
                break;
            }
        }
        // A folder whose name ends like an audio file's: the controller would find no file there.
        if (file.isDirectory())
        {
            folders.add(file.getFileName());
            continue;
        }
        // The result decides who speaks: only a missing file is added to the message here, so a
        // failure the controller reports itself is not shown twice.
        const nr::Result result = controller->ImportAudioFile(target, file.getFullPathName().toStdString(), true, at);
        if (result == nr::kResult_Success)
            repaint();
        else if (result == nr::kResult_SourceFileMissing)
            missing.add(file.getFileName()); // the controller reports the other failures itself
    }
    hoverTrack = -1;
    repaint(); // the drop highlight goes away even when nothing was imported

    // Each reason becomes one line that starts with all the names it applies to, so many files of
    // the same kind do not lengthen the message by a line each.
    juce::StringArray reasons;
    if (!notAudio.isEmpty())
        reasons.add(notAudio.joinIntoString(", ") + ": only WAV, AIFF, FLAC, Ogg and MP3 audio files can be imported.");
    if (!folders.isEmpty())
        reasons.add(folders.joinIntoString(", ") + ": a folder, not an audio file.");
    if (!missing.isEmpty())
        reasons.add(missing.joinIntoString(", ") + ": the file could not be found.");
    if (!pastLastTrack.isEmpty())
        reasons.add(pastLastTrack.joinIntoString(", ") + ": no track after track " +
                    juce::String(static_cast<int>(trackCount)) +
                    " to place it on (hold Alt while dropping to place files one after another on one track).");
    // No message appears when the lists are empty, that is, when nothing was turned away here.
    if (!reasons.isEmpty())
    {
        const auto text = "Not imported:\n" + reasons.joinIntoString("\n");
        controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, "Import Audio", text.toStdString(),
                                   nullptr);
    }
}

void TrackComponentBase::AskToConfirm(const char* text, void (TrackComponentBase::*edit)())
{
    // The answer may come after this view is gone (the idea screen switched views meanwhile).
    juce::Component::SafePointer<TrackComponentBase> self(this);
    // The controller is used without a check, so callers must have made sure there is one, as
    // buttonClicked does at its top. The call passes the edit along as a pointer to a member
    // function, which is run only if the answer is not 0.
    controller->ShowMessageBox(nr::kBoxButtons_YesNo, nr::kBoxIcon_Question, "Confirm Edit", text,
                               [self, edit](int answer)
                               {
                                   if (answer != 0 && self != nullptr)
                                       ((*self).*edit)();
                               });
}

void TrackComponentBase::buttonClicked(juce::Button* button)
{
    // While recording, every button is ignored here, so tracks cannot be switched, trimmed or
    // deleted under a running take.
    if (recording || controller == nullptr)
        return;

    const int handle = HandleIndex(button);
    if (handle >= 0)
    {
        // A click on the handle of the selected track asks for -1 and so clears the selection; any
        // other handle selects its own track.
        if (!selectionAnimationRunning &&
            controller->SelectTrack(handle == controller->GetSelectedTrack() ? -1 : handle) != nr::kResult_Success)
            LayoutTracks(); // nothing changed: the handle goes back at once
        return;
    }
    if (button == deleteButton.get())
    {
        // This returns before the user has answered. The deletion happens in the callback, so
        // nothing that depends on it may follow here.
        AskToConfirm("Are you sure you want to delete this track?", &TrackComponentBase::DeleteSelectedTrack);
        return;
    }
    if (button == loopToggleButton.get())
    {
        (void)controller->ToggleTrackLooping(controller->GetSelectedTrack());
        repaint();
        return;
    }
    if (button == loopStartButton.get() || button == loopEndButton.get())
    {
        if (auto* timeManager = TimeManager())
        {
            // The time is snapped in place before it is used. The result is ignored, so a time
            // that SnapTime leaves unchanged is used as it is.
            auto now = timeManager->GetTimelineClockTime();
            (void)controller->SnapTime(now);
            const int selected = controller->GetSelectedTrack();
            if (button == loopStartButton.get())
                (void)controller->SetTrackLoopStart(selected, now);
            else
                (void)controller->SetTrackLoopEnd(selected, now);
        }
        repaint();
        return;
    }
    if (button == trimStartButton.get())
    {
        AskToConfirm("Are you sure you want to trim the start of this track?",
                     &TrackComponentBase::TrimSelectedTrackStart);
        return;
    }
    if (button == trimEndButton.get())
    {
        AskToConfirm("Are you sure you want to trim the end of this track?", &TrackComponentBase::TrimSelectedTrackEnd);
        return;
    }
    // The mute buttons write their parameter themselves.
}

void TrackComponentBase::timerCallback(int timerID)
{
    switch (timerID)
    {
    case kKineticTimer:
        // A positive velocity moves the position back and a negative one moves it forward, the
        // same direction as in ScrubBy.
        position -= kineticVelocity;
        if (position <= 0)
            position = 0;
        // The cut to a whole number makes the run end: 100 becomes 95, then 90, and a final 1
        // becomes 0. Rounding to the nearest number would hold small velocities for ever.
        kineticVelocity = static_cast<int>(static_cast<float>(kineticVelocity) * kKineticDecay);
        repaint();
        // Listeners hear of the new position once, when the run ends or reaches the start, and not
        // at every tick.
        if (kineticVelocity == 0 || position == 0)
        {
            stopTimer(kKineticTimer);
            NotifyPositionChanged();
        }
        break;

    case kFollowTimer:
    {
        if (controller == nullptr)
            break;
        auto* engine = controller->GetEngine();
        // During a bounce the play-head stays where it is. The getter is tested as well because
        // calling an empty std::function throws.
        if (engine == nullptr || engine->IsBouncing() || !getPosition)
            break;
        const int p = getPosition();
        if (p != position)
        {
            position = p;
            repaint();
        }
        break;
    }

    case kGlideTimer:
    {
        position += glideStep;
        const bool passed = (glideStep > 0 && position > glideTarget) || (glideStep < 0 && position < glideTarget);
        // A glide from 0 to 100 with a step of 6 reaches 96 after 16 ticks. The remaining 4 is
        // less than a step, so the position is set to 100 exactly instead of overshooting. The
        // test for having passed the target ends a glide whose position was moved beyond it
        // meanwhile.
        if (glideStep == 0 || std::abs(glideTarget - position) < std::abs(glideStep) || passed)
        {
            position = glideTarget;
            stopTimer(kGlideTimer);
        }
        repaint();
        break;
    }

    case kSelectionTimer:
        StepSelectionAnimation();
        break;

    default:
        break;
    }
}

void TrackComponentBase::ForEachGridTick(double start, double length, bool majors,
                                         const std::function<void(double)>& tick)
{
    // Calls tick for the grid lines from start up to, but not including, start + length. Two
    // calls, one with majors true and one with false, together give each line once, so the two
    // kinds can be drawn differently.
    if (controller == nullptr)
        return;
    double step = 0.0;
    int group = 0;
    switch (controller->GetTimeRulerMode())
    {
    case 0:
    {
        double secondsPerBeat = 0.0;
        if (controller->GetSecondsPerBeat(secondsPerBeat) != nr::kResult_Success)
            return;
        // One second is 100 units, as in GetLoopRangeUnits. At 0.5 seconds per beat and four beats
        // per measure the lines are 50 units apart and every 200 units one is major.
        step = secondsPerBeat * 100.0;
        group = controller->GetTimeSignature().GetBeatsPerMeasure();
        break;
    }
    case 1:
        // Ten units are a tenth of a second, and a group of ten makes each full second a major
        // line.
        step = 10.0;
        group = 10;
        break;
    default:
        return;
    }
    // A tempo or signature that is not set yet would never advance (or divide by zero).
    if (!(step > 0.0) || group <= 0)
        return;

    double at = 0.0;
    int index = 0;
    // The walk begins at the line at or before start, so the first one may lie just left of the
    // range. A negative start begins at 0 instead, because there are no lines before the
    // beginning.
    if (start >= 0.0)
    {
        const double first = std::floor(start / step);
        at = first * step;
        index = static_cast<int>(static_cast<std::int64_t>(first) % group);
    }
    const double end = start + length;
    // In mode 1 with start 95 and length 30 the walk begins at 90 with index 9 and goes on to 100,
    // 110 and 120. Only 100 has index 0, so it is the one major line.
    for (; at < end; at += step, index = (index + 1) % group)
        if ((index == 0) == majors)
            tick(at);
}

void TrackComponentBase::FetchPeaks(int track, bool live, int at, int count, std::vector<float>& out)
{
    if (getWaveform)
    {
        getWaveform(track, live, at, count, &out);
        return;
    }
    // Without a getter the result is silence of the requested length. A negative count is raised
    // to 0, since as a size_t it would become a huge size.
    out.assign(static_cast<size_t>(std::max(count, 0)), 0.0f);
}

void TrackComponentBase::PlaceControl(juce::Component& control, juce::Rectangle<int> bounds, bool animate, float alpha)
{
    if (animate)
    {
        // The false moves the control itself instead of a snapshot of it, and the two zero speeds
        // make it start and stop gently. The alpha is used only on this path; without animation
        // just the bounds are set.
        juce::Desktop::getInstance().getAnimator().animateComponent(&control, bounds, alpha, kControlAnimationMs, false,
                                                                    0.0, 0.0);
        return;
    }
    control.setBounds(bounds);
}

void TrackComponentBase::HideTrackRow(unsigned int n)
{
    // The index is not checked, so it must be below trackCount. PlaceHandle makes the handle
    // visible again when the row returns.
    trackHandles[n]->setVisible(false);
    volumeKnobs[n]->setVisible(false);
    panKnobs[n]->setVisible(false);
    muteButtons[n]->setVisible(false);
}

bool TrackComponentBase::FetchTrackPeaks(int track, bool live, int clipCount, int liveCount)
{
    // Both buffers are members that are reused for each track, so their contents must be drawn
    // before the next call overwrites them. Clearing the live buffer keeps the previous track's
    // live wave from showing on this one.
    FetchPeaks(track, false, position, clipCount, clipPeaks);
    if (live)
        FetchPeaks(track, true, position, liveCount, livePeaks);
    else
        livePeaks.clear();
    // True means that there are values to draw, not that there is sound: zeros count as well.
    return !clipPeaks.empty() || !livePeaks.empty();
}

bool TrackComponentBase::GetLoopRangeUnits(int track, double& start, double& end)
{
    auto* timeManager = TimeManager();
    // Without a clock or a valid sample rate the result is false and start and end are left as
    // they were, so callers must not read them then.
    if (timeManager == nullptr)
        return false;
    const int rate = timeManager->GetSessionSampleRate();
    if (rate <= 0)
        return false;
    // At 44100 samples per second a loop that ends at sample 88200 ends at 200 units.
    const double unitsPerSample = 100.0 / rate;
    start = unitsPerSample * timeManager->ToSamples(controller->GetTrackLoopStart(track)).float64();
    end = unitsPerSample * timeManager->ToSamples(controller->GetTrackLoopEnd(track)).float64();
    return true;
}

void TrackComponentBase::ScrubBy(int delta)
{
    // The velocity is the mean of the old velocity and the new movement, so later movements weigh
    // more: 10 followed by 20 gives 15. The first movement is taken whole, because halving it
    // would make the scrub start too slowly.
    kineticVelocity =
        kineticVelocity == 0 ? delta : static_cast<int>(static_cast<float>(kineticVelocity + delta) * 0.5f);
    // The position follows the pointer at once and in full; only the velocity for the run after
    // release is smoothed.
    position -= delta;
    if (position <= 0)
        position = 0;
}

void TrackComponentBase::ReleaseScrub(int lastDelta)
{
    // A last movement of at most 5 units either way counts as holding still, so the position stays
    // where it was released. During playback there is no run-out either, because the kinetic and
    // follow timers would both write the position.
    if ((lastDelta >= -5 && lastDelta <= 5) || playing)
    {
        // Clearing the velocity matters for the next scrub, whose first movement would otherwise
        // be averaged with this one.
        kineticVelocity = 0;
        NotifyPositionChanged();
        if (playing)
            startTimer(kFollowTimer, kAnimationTickMs);
        return;
    }
    // Listeners are not told yet; the timer does that when the run has ended.
    startTimer(kKineticTimer, kAnimationTickMs);
}

void TrackComponentBase::MoveHandleAway(juce::Button* button, juce::Point<int> to)
{
    // A click the view ignores (while recording or while the rows still move) changes nothing, so its
    // handle stays where it is.
    if (HandleIndex(button) < 0 || button->getToggleState() || trackControlsShown || controller == nullptr ||
        recording || selectionAnimationRunning)
        return;
    // The handle fades out while it moves, ending with an alpha of 0. PlaceHandle has to restore
    // the alpha before it can be seen again.
    juce::Desktop::getInstance().getAnimator().animateComponent(button, button->getBounds().withPosition(to), 0.0f,
                                                                kControlAnimationMs, false, 0.0, 0.0);
}

void TrackComponentBase::PlaceHandle(juce::Button& handle, juce::Rectangle<int> bounds)
{
    handle.setVisible(true);
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // While the rows move, a handle that is already travelling finishes its own animation. Placing
    // it here would make it jump.
    if (selectionAnimationRunning && animator.isAnimating(&handle))
        return;
    // The animation is cancelled before the bounds are set, or its next tick would move the handle
    // away again.
    animator.cancelAnimation(&handle, false);
    // Undoes the fade from MoveHandleAway; a handle left at 0 would be in place but invisible.
    handle.setAlpha(1.0f);
    handle.setBounds(bounds);
}
