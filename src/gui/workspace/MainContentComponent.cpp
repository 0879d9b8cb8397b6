/*
 * Joins the workspace's screens, bars and pop-ups in one component and carries events between them
 * and the controller. User actions arrive as listener calls and go on to the controller, the
 * transport or IdeaActions; the controller calls back to change the mode, the title or a pop-up.
 * Message boxes and bubbles run at once on the message thread and are posted from other threads.
 * Transport events are noted on the thread they come from and handled on the message thread, if
 * need be by a timer. SetController moves the transport and database listeners to the new
 * controller, and the destructor removes them.
 */
#include "gui/workspace/MainContentComponent.h"

#include "engine/DeviceManager.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/MessageThread.h"
#include "foundation/settings/AppConfig.h"
#include "gui/look/BlurbComponent.h"
#include "gui/tracks/TrackStrip.h"
#include "gui/tracks/TrackWheel.h"
#include "gui/workspace/BlurbPlacement.h"
#include "gui/workspace/MainViewLayout.h"
#include "gui/workspace/ShortcutKeys.h"
#include "gui/workspace/TakeStopRule.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/IEngine.h"
#include "interfaces/INRController.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <cmath>

namespace
{

// Shared by all views in the process. The constructor hands it to the onboarding page and
// SetController decides by it whether to create the audio options, so it has to be set before a
// view is built.
bool gPluginBuild = false;

std::string HexOf(const juce::Uuid& uuid)
{
    return uuid.toString().toStdString();
}

} // namespace

void MainContentComponent::SetBoxPresenter(BoxPresenter presenter)
{
    MessageBoxPresenter::Set(std::move(presenter));
}

void MainContentComponent::SetPluginBuild(bool plugin)
{
    gPluginBuild = plugin;
}

// ---------------------------------------------------------------------------------------------------------
// Messages

MainContentComponent::MessageBoxMessage::MessageBoxMessage(MainContentComponent* view, int buttonsKind, int icon,
                                                           const juce::String& title, const juce::String& text,
                                                           std::function<void(int)> callback)
    : view(view), buttonsKind(buttonsKind), icon(icon), title(title), text(text),
      answer(std::make_shared<nr::BoxAnswer>(std::move(callback)))
{
}

MainContentComponent::MessageBoxMessage::~MessageBoxMessage()
{
    // A message dropped by the queue (it shuts down) never ran: nobody may be left waiting for it.
    if (!delivered)
        (void)answer->Give(0);
}

void MainContentComponent::MessageBoxMessage::messageCallback()
{
    // Set before the view is checked, so that the destructor does not give a second answer after
    // this method has dealt with the message.
    delivered = true;
    // The view can be destroyed while the message waits in the queue. The caller then gets 0, the
    // same answer as for a dropped message.
    if (view == nullptr)
    {
        (void)answer->Give(0);
        return;
    }
    // The box may be answered after this message is gone, so the lambda shares ownership of the
    // answer and does not refer to the message.
    std::shared_ptr<nr::BoxAnswer> state = answer;
    MessageBoxPresenter::Present(view.getComponent(), buttonsKind, icon, title, text,
                                 [state](int r) { (void)state->Give(r); });
}

// Called on the message thread, this presents the box at once and returns the result held when
// Present comes back. From another thread it returns 0 without waiting, so such callers must take
// the answer from the callback.
int MainContentComponent::MessageBoxMessage::checkPost()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // A new message has no owner yet. This reference keeps it alive during the direct call and
        // deletes it on return, after the result has been read; without it the message would leak
        // on this path.
        const juce::ReferenceCountedObjectPtr<MessageBoxMessage> keep(this);
        messageCallback();
        return answer->Result();
    }
    post(); // nobody waits: the answer arrives through the callback
    return 0;
}

MainContentComponent::BlurbMessage::BlurbMessage(MainContentComponent* view, std::string text, std::string linkText,
                                                 std::string linkUrl, int anchor, bool show)
    : view(view), text(std::move(text)), linkText(std::move(linkText)), linkUrl(std::move(linkUrl)), anchor(anchor),
      show(show)
{
}

void MainContentComponent::BlurbMessage::messageCallback()
{
    // A bubble posted from another thread may arrive after the view has gone; it is then dropped,
    // as nobody waits for it.
    if (view != nullptr)
        view->HandleBlurb(text, linkText, linkUrl, anchor, show);
}

void MainContentComponent::BlurbMessage::checkPost()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Takes ownership for the direct call, as in the message box's checkPost. On the other
        // path the message queue owns the message.
        const juce::ReferenceCountedObjectPtr<BlurbMessage> keep(this);
        messageCallback();
        return;
    }
    post();
}

// ---------------------------------------------------------------------------------------------------------
// Construction

MainContentComponent::MainContentComponent()
{
    // The weak reference that messages from other threads copy is made here, on the message thread.
    self = this;
    (void)nr::MessageThread::Remember(); // so that the transport's callbacks can tell this thread without a lock

    // The owner and the top bar's buttons are handed over before setSize below first lays the
    // screens out.
    ideaScreen.SetOwner(this);
    ideaScreen.SetTopBarButtons(&topBar.GetFxButton(), &topBar.GetMixerButton(), &topBar.GetMetronomeButton(),
                                &topBar.GetBounceButton());

    // JUCE stacks children in the order they are added. The properties panel comes last and so
    // lies over the four screens, while the pop-ups that AddInFront adds later lie over the panel.
    // The screens start hidden, and SetDisplayMode shows one of them.
    addAndMakeVisible(topBar);
    addAndMakeVisible(transportBar);
    addAndMakeVisible(header);
    addChildComponent(ideaSpace);
    addChildComponent(ideaScreen);
    addChildComponent(accountScreen);
    addChildComponent(settingsScreen);
    addChildComponent(propertiesPanel);

    transportBar.AddListener(this);
    ideaSpace.addListener(this);
    header.addListener(this);
    ideaScreen.addListener(this);
    accountScreen.addListener(this);
    propertiesPanel.addListener(this);
    settingsScreen.addListener(this);

    nr::AppConfig* config = &nr::Config();
    const std::string sessionKey = config->GetApiSessionKey();
    // A stored session key is all that counts as signed in here; the key is not checked with the
    // service.
    accountScreen.SetSignedIn(!sessionKey.empty());
    accountScreen.SetUsername(config->GetUsername());

    SetDisplayMode(kDisplayMode_IdeaSpace);

    // Without a settings file the launch counts as the first one.
    if (!config->IsOpen() || config->GetIsInitialLaunch())
    {
        onboarding = std::make_unique<OnboardingComponent>(gPluginBuild);
        AddInFront(*onboarding);
        onboarding->addListener(this);
    }

    // Setting the size runs resized(), so this comes after the onboarding page is made; that page
    // gets its bounds from the same layout pass.
    setSize(320, 480);
    setWantsKeyboardFocus(true);
}

MainContentComponent::~MainContentComponent()
{
    // The watch and the transport's calls are stopped before any pop-up goes, so no event is
    // handled by a half-destroyed view.
    transportWatch.stopTimer();
    if (nr::ITransport* transport = GetTransport())
        transport->RemoveListener(this);
    // The library outlives the view: it must not keep calling the idea space.
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->RemoveListener(&ideaSpace);
    // The pop-ups are released here, while the screens and bars they were given pointers to still
    // exist. The walkthrough goes before the overlay, because it holds the overlay's address from
    // StartTutorialClicked.
    blurb.reset();
    audioOptions.reset();
    termsPage.reset();
    privacyPage.reset();
    aboutPage.reset();
    accountCreation.reset();
    transcodeWait.reset();
    walkthrough.reset();
    overlay.reset();
    onboarding.reset();
    quitSyncWait.reset();
}

MainContentComponent* createMainContentComponent()
{
    return new MainContentComponent();
}

// Adds the pop-up as the topmost child without taking the keyboard focus. It sets no bounds: the
// caller has to run resized() afterwards, or the pop-up keeps an empty area.
void MainContentComponent::AddInFront(juce::Component& popup)
{
    addAndMakeVisible(popup);
    popup.toFront(false);
}

// Null without a controller or an engine. Callers test the result each time and do not store it,
// so a change of controller leaves no old pointer behind in the view.
nr::ITransport* MainContentComponent::GetTransport() const
{
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

nr::ITimeManager* MainContentComponent::GetTimeManager() const
{
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}

// Gives the bounds of the window around the view, or the view's own when it has no parent and is
// itself the top level.
juce::Rectangle<int> MainContentComponent::GetWindowBounds()
{
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        return top->getBounds();
    return getBounds();
}

// ---------------------------------------------------------------------------------------------------------
// Painting, layout, keys

void MainContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
}

void MainContentComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The controller is told the size of the parent, not of this view, and only while there is a
    // parent.
    if (controller != nullptr)
        if (auto* parent = getParentComponent())
            controller->SetViewBounds(0, 0, parent->getWidth(), parent->getHeight());

    const MainViewLayout layout = MainViewLayout::For(w, h);
    header.setVisible(true);
    header.setBounds(layout.header);
    topBar.setBounds(layout.topBar);
    transportBar.setBounds(layout.transportBar);
    // The flag first: the idea screen lays itself out by it when placed.
    ideaScreen.SetWideLayout(layout.wide);
    wideLayout = layout.wide;
    ideaScreen.setBounds(layout.ideaScreen);
    for (juce::Component* screen :
         {static_cast<juce::Component*>(&accountScreen), static_cast<juce::Component*>(&ideaSpace),
          static_cast<juce::Component*>(&settingsScreen)})
        screen->setBounds(layout.otherScreens);
    propertiesPanel.setBounds(layout.propertiesPanel);

    // The pop-ups are placed from the same layout as the screens. The walkthrough is refreshed
    // after them, since it points at controls that have just moved.
    LayoutPopups(layout);
    if (walkthrough != nullptr)
        walkthrough->Refresh();
}

// Places only the pop-ups that exist now. That is why methods that create one call resized()
// afterwards: it brings them here.
void MainContentComponent::LayoutPopups(const MainViewLayout& layout)
{
    for (juce::Component* cover :
         {static_cast<juce::Component*>(quitSyncWait.get()), static_cast<juce::Component*>(onboarding.get()),
          static_cast<juce::Component*>(overlay.get()), static_cast<juce::Component*>(transcodeWait.get())})
        if (cover != nullptr)
            cover->setBounds(layout.covers);
    if (accountCreation != nullptr)
        accountCreation->setBounds(layout.accountCreation);
    for (juce::Component* page :
         {static_cast<juce::Component*>(aboutPage.get()), static_cast<juce::Component*>(privacyPage.get()),
          static_cast<juce::Component*>(termsPage.get())})
        if (page != nullptr)
            page->setBounds(layout.pages);
    if (audioOptions != nullptr)
        audioOptions->setBounds(layout.audioOptions);
}

// Collects the state a shortcut depends on, lets ShortcutKeys decide, and carries the decision
// out. Keeping the decision apart means this method alone touches the transport and the library.
bool MainContentComponent::keyPressed(const juce::KeyPress& key)
{
    ShortcutKeys::Situation now;
    now.tutorialRuns = walkthrough != nullptr;
    nr::ITransport* transport = nullptr;
    juce::Uuid selected = juce::Uuid::null();
    // During a tutorial nothing else is filled in, so the decision rests on the key, its modifiers
    // and the tutorial flag, and the transport pointer stays null.
    if (!now.tutorialRuns)
    {
        transport = GetTransport();
        nr::ITimeManager* timeManager = GetTimeManager();
        now.hasTransport = transport != nullptr;
        if (timeManager != nullptr)
        {
            // Clock, auto stop and audio end are all passed as sample counts, so the decision can
            // compare them directly.
            now.clock = timeManager->GetTimelineClockTime().int64();
            // Snap changes its argument in place, and the result may be in another unit than
            // samples, so it is converted back. The lambda holds a bare pointer and must not be
            // kept beyond this key press.
            now.snap = [timeManager](std::int64_t t)
            {
                nr::Time time = nr::Time::Samples(t);
                timeManager->Snap(time);
                return timeManager->ToSamples(time).int64();
            };
        }
        if (transport != nullptr)
        {
            now.autoStop = transport->GetAutoStop().int64();
            now.audioEnd = transport->GetAudioEnd().int64();
        }
        // Only Delete needs it: the session key is read from its private file, not at every key repeat.
        if (key.getKeyCode() == juce::KeyPress::deleteKey)
        {
            selected = ideaSpace.GetSelectedUuid();
            // Deleting by key needs both a selected idea and a stored session key.
            now.canDelete = !selected.isNull() && !nr::Config().GetApiSessionKey().empty();
        }
    }

    const ShortcutKeys::Decision decision = ShortcutKeys::Decide(key.getKeyCode(), key.getModifiers(), now);
    switch (decision.action)
    {
    case ShortcutKeys::Action::Play:
        PlayClicked();
        break;
    case ShortcutKeys::Action::Seek:
        // The pointer is used without a test, so Decide may answer Seek only when hasTransport was
        // set.
        transport->Seek(nr::Time::Samples(decision.position), true, false);
        break;
    case ShortcutKeys::Action::DeleteSelected:
        // Takes the same route as the Delete button, through the controller's prompt.
        DeleteIdeaClicked(selected, false);
        break;
    case ShortcutKeys::Action::None:
        break;
    }
    // An unconsumed key returns false, and JUCE then offers it to the parent component.
    return decision.consumed;
}

// ---------------------------------------------------------------------------------------------------------
// Display modes

void MainContentComponent::SetDisplayMode(int mode)
{
    // Stored before the bars and screens are switched. DuplicateIdeaClicked later reads it to
    // learn whether the idea screen is the current one.
    displayMode = mode;
    topBar.SetMode(mode);

    // Shows one screen and hides the other three in a single pass, so two screens are never left
    // visible together by a mode change.
    auto showOnly = [this](juce::Component* shown)
    {
        for (juce::Component* screen :
             {static_cast<juce::Component*>(&ideaSpace), static_cast<juce::Component*>(&ideaScreen),
              static_cast<juce::Component*>(&accountScreen), static_cast<juce::Component*>(&settingsScreen)})
            screen->setVisible(screen == shown);
    };

    switch (mode)
    {
    case kDisplayMode_IdeaSpace:
        showOnly(&ideaSpace);
        header.SetMode(mode);
        transportBar.SetMode(mode);
        break;
    case kDisplayMode_Idea:
        showOnly(&ideaScreen);
        header.SetMode(mode);
        transportBar.SetMode(mode);
        // The idea screen takes the position from the transport on entry. A standing transport
        // might send no position event for a long time, and the screen would show an old place
        // until then.
        if (nr::ITransport* transport = GetTransport())
        {
            std::int64_t position = 0;
            transport->GetPosition(&position);
            ideaScreen.SetPosition(position, false);
            ideaScreen.SyncTrackView(nullptr);
        }
        break;
    case kDisplayMode_Settings:
        showOnly(&settingsScreen);
        header.SetMode(mode);
        transportBar.SetMode(mode);
        break;
    case kDisplayMode_Account:
    {
        // Key and name are read again at each entry, so a sign-in or sign-out made since the last
        // visit shows.
        nr::AppConfig* config = &nr::Config();
        accountScreen.SetSignedIn(!config->GetApiSessionKey().empty());
        accountScreen.SetUsername(config->GetUsername());
        showOnly(&accountScreen);
        header.SetMode(mode);
        transportBar.SetMode(mode);
        break;
    }
    default:
        break;
    }

    // Every mode change, even to the mode already shown, closes the properties panel, the account
    // form and the text pages. Audio options, onboarding and the tutorial stay open.
    propertiesPanel.setVisible(false);
    ideaScreen.HidePanels();
    if (accountCreation != nullptr)
    {
        // CreateAccountClicked hid these fields while the form was open, so they have to return
        // when the form is closed this way too.
        accountScreen.ShowCredentialFields();
        accountCreation.reset();
    }
    aboutPage.reset();
    termsPage.reset();
    privacyPage.reset();
}

// ---------------------------------------------------------------------------------------------------------
// Message boxes, bubbles and transport events

void MainContentComponent::ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                                          std::function<void(int)> onAnswer)
{
    (new MessageBoxMessage(this, buttonsKind, icon, nr::ToJuceString(title), nr::ToJuceString(text),
                           std::move(onAnswer)))
        ->checkPost();
}

void MainContentComponent::ShowBlurb(const std::string& text, const std::string& linkText,
                                     const std::string& linkAddress, int kind, bool show)
{
    // The controller keeps the anchor and the shown flag itself (SetBlurbKind, SetBlurbShown).
    (new BlurbMessage(this, text, linkText, linkAddress, kind, show))->checkPost();
}

void MainContentComponent::ShowBlurb(const std::string& text, int anchor)
{
    // Remembered because HideBlurb sends the anchor along with its own message.
    blurbAnchor = anchor;
    (new BlurbMessage(this, text, {}, {}, anchor, true))->checkPost();
    blurbShown = true;
}

void MainContentComponent::ShowBlurb(const std::string& text, const std::string& linkText, const std::string& linkUrl,
                                     int anchor)
{
    // This overload gives way to a bubble already on show, while the one above replaces its text
    // and place.
    if (IsBlurbShowing())
        return;
    (new BlurbMessage(this, text, linkText, linkUrl, anchor, true))->checkPost();
    blurbShown = true;
}

void MainContentComponent::HideBlurb()
{
    // Needs both an existing bubble and the shown flag, so repeated calls post nothing.
    if (blurb == nullptr || !blurbShown)
        return;
    (new BlurbMessage(this, {}, {}, {}, blurbAnchor, false))->checkPost();
    blurbShown = false;
}

// Creates, places or fades the one bubble the view has. BlurbMessage calls it on the message
// thread, whichever thread asked for the bubble.
void MainContentComponent::HandleBlurb(const std::string& text, const std::string& linkText, const std::string& linkUrl,
                                       int anchor, bool show)
{
    if (!show)
    {
        // The bubble fades but is not deleted; the next one shown uses the same component again.
        if (blurb != nullptr)
            blurb->FadeOut();
        return;
    }
    if (blurb == nullptr)
    {
        blurb = std::make_unique<BlurbComponent>();
        addChildComponent(*blurb);
    }

    // Widths are rounded up, so a line of 100.2 pixels gets 101 and its last letter is not cut
    // off. Text is measured at height 14 and the link at 16.
    const auto widthOf = [](float height, const std::string& line)
    { return static_cast<int>(std::ceil(juce::Font(height).getStringWidthFloat(nr::ToJuceString(line)))); };
    const juce::Point<int> size =
        BlurbPlacement::SizeFor(widthOf(14.0f, text), linkText.empty() ? 0 : widthOf(16.0f, linkText));

    juce::Component* anchorComponent = nullptr;
    switch (anchor)
    {
    case kBlurbAnchor_Play:
        anchorComponent = &transportBar.GetPlayButton();
        break;
    case kBlurbAnchor_Record:
        anchorComponent = &transportBar.GetRecordButton();
        break;
    case kBlurbAnchor_SyncButton:
        anchorComponent = &ideaSpace.GetSyncButton();
        break;
    // An unknown anchor leaves the bubble as it was, since there is no control to point at.
    default:
        return;
    }
    // A component's bounds are relative to its parent, so the conversion to this view's
    // coordinates has to start from that parent and not from the button.
    const auto place = BlurbPlacement::At(
        getLocalArea(anchorComponent->getParentComponent(), anchorComponent->getBounds()), size, getLocalBounds());
    blurb->toFront(false);
    // A link is shown only when it has both a text and an address.
    if (!linkText.empty() && !linkUrl.empty())
        blurb->ShowWithLink(place.area, place.pointer, this, text, linkText, linkUrl);
    else
        blurb->Show(place.area, place.pointer, this, text);
}

void MainContentComponent::SetTransportTime(const nr::Time& time)
{
    HeardTransport(TransportEvents::kPosition, time);
}

void MainContentComponent::TransportLocated(const nr::Time& time)
{
    HeardTransport(TransportEvents::kLocated, time);
}

void MainContentComponent::TransportStart()
{
    // The time is a filler: for starts and stops HandleTransport does not read it.
    HeardTransport(TransportEvents::kStarted, nr::Time::Samples(std::int64_t{0}));
}

void MainContentComponent::TransportStop()
{
    HeardTransport(TransportEvents::kStopped, nr::Time::Samples(std::int64_t{0}));
}

void MainContentComponent::HeardTransport(int kind, const nr::Time& time)
{
    // Off the message thread (the audio thread's loop jumps and applied seeks, a host's start and stop) the
    // event is only noted: posting a message would allocate and lock the message queue. On the message thread
    // the events noted before it are handled first, then this one, at once.
    // Whether a take was being written is noted now, with the event: by the watch's next tick a take that began
    // in the very block of an audio thread's seek (a host that starts elsewhere than it stood) writes too.
    const nr::ITimeManager* timeManager = heardTimeManager.load();
    transportEvents.Note(kind, time, timeManager != nullptr && timeManager->HasTakeBegun());
    if (nr::MessageThread::IsCurrent())
    {
        TakeTransportEvents();
        WakeTransportWatch();
    }
}

// Runs on the message thread. Each event keeps the take flag it was noted with, which may differ
// from what the time manager would say now.
void MainContentComponent::TakeTransportEvents()
{
    transportEvents.Take([this](int kind, const nr::Time& time, bool takeBegun)
                         { HandleTransport(kind, time, takeBegun); });
}

// The watch timer's tick: it handles what other threads noted since the last one and then checks
// whether the timer may stop.
void MainContentComponent::WatchTransport()
{
    TakeTransportEvents();
    // A host's audio thread may move the transport while it stands: in the plug-in the watch never rests.
    nr::ITransport* transport = GetTransport();
    // Only a transport that reports Stopped counts as standing; a missing one does not.
    const bool standing = !gPluginBuild && transport != nullptr && transport->GetState() == nr::kTransportState_Stopped;
    if (watchRest.Tick(transportEvents.CountNoted(), standing))
        transportWatch.stopTimer();
}

void MainContentComponent::WakeTransportWatch()
{
    watchRest.Wake();
    // A running timer is left alone, because starting it again would reset its countdown, and a
    // dense run of events could then keep putting off the tick.
    if (!transportWatch.isTimerRunning() && GetTransport() != nullptr)
        transportWatch.startTimer(kTransportWatchMs);
}

// Brings the screens in line with one transport event. It first ends a take if the event calls for
// that, then updates the idea screen and the transport bar.
void MainContentComponent::HandleTransport(int kind, const nr::Time& time, bool takeBegun)
{
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    // While the engine bounces, events are dropped, so the bars and the idea screen do not follow
    // the bounce.
    if (engine != nullptr && engine->IsBouncing())
        return;
    // Without a controller the selection is -1, meaning no track, and recording is false.
    const int selected = controller != nullptr ? controller->GetSelectedTrack() : -1;
    const bool recording = controller != nullptr && controller->IsRecording();
    nr::ITimeManager* timeManager = GetTimeManager();
    // A time may be held in another unit, so the time manager converts it. Without one the raw
    // number is used.
    auto samplesOf = [&](const nr::Time& t)
    { return timeManager != nullptr ? timeManager->ToSamples(t).int64() : t.int64(); };

    TakeStopRule::Situation now;
    now.recording = recording;
    now.selectedTrack = selected;
    // Given as a function, so the transport is asked only if the rule needs to know.
    now.running = [this]
    {
        nr::ITransport* transport = GetTransport();
        return transport != nullptr && transport->IsRunning();
    };
    now.recorderBegun = takeBegun;
    if (TakeStopRule::EndsTake(kind, now))
    {
        // Reached only if the rule ends a take. It may do so only while recording is true, which
        // also guarantees a controller here. The take is closed before the buttons change below.
        controller->StopRecording(selected);
        transportBar.ResetRecordButton();
    }

    switch (kind)
    {
    case TransportEvents::kStopped:
        transportBar.SetPlaying(false);
        ideaScreen.TogglePlayback(false);
        break;
    case TransportEvents::kStarted:
        transportBar.SetPlaying(true);
        ideaScreen.TogglePlayback(true);
        break;
    // Position and located events differ only in the flag passed to the idea screen: true for a
    // position, false for a jump.
    case TransportEvents::kPosition:
        ideaScreen.SetPosition(samplesOf(time), true);
        transportBar.SetTime(time);
        break;
    case TransportEvents::kLocated:
        ideaScreen.SetPosition(samplesOf(time), false);
        transportBar.SetTime(time);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The controller's operations on the view

void MainContentComponent::SetController(nr::INRController* newController)
{
    // Setting the same controller again does nothing, so no listener is added twice.
    if (newController == controller)
        return;
    // GetTransport still goes through the old controller here. Removing the listener after the
    // assignment below would leave this view registered with the old transport.
    if (nr::ITransport* transport = GetTransport())
        transport->RemoveListener(this);
    heardTimeManager = nullptr;
    // What the old transport did last concerns the old controller only.
    transportEvents.Take([](int, const nr::Time&, bool) {});
    // The idea space is likewise taken off the old library before the pointer changes.
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->RemoveListener(&ideaSpace);

    controller = newController;
    hasController = controller != nullptr;
    // Each bar and screen keeps its own controller pointer, so all of them have to be told, also
    // when it becomes null.
    header.SetController(controller);
    transportBar.SetController(controller);
    ideaScreen.SetController(controller);
    ideaSpace.SetController(controller);
    propertiesPanel.SetController(controller);
    settingsScreen.SetController(controller);
    accountScreen.SetController(controller);

    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->AddListener(&ideaSpace);

    // Only created here, not shown: AudioOptionsClicked puts the component in front. The plug-in
    // build does without it.
    if (!gPluginBuild && audioOptions == nullptr)
        audioOptions = std::make_unique<AudioOptionsComponent>(controller);
    if (quitSyncWait != nullptr)
        quitSyncWait->SetController(controller);
    if (nr::ITransport* transport = GetTransport())
    {
        // Stored before the listener is added, so that the first event, possibly on the audio
        // thread, already finds the time manager. It spares that thread the walk through
        // controller and engine.
        heardTimeManager = GetTimeManager();
        transport->AddListener(this);
        watchRest.Wake();
        transportWatch.startTimer(kTransportWatchMs);
    }
    else
        transportWatch.stopTimer();
}

// Shows the newly loaded idea and frees the controls that ModelClosed disabled. The screens are
// refreshed even without a controller; title and selection need one.
void MainContentComponent::ModelLoaded()
{
    ideaScreen.RefreshIdea();
    ideaScreen.SelectTrack(-1, -1);
    header.EnableIdeaButton();
    transportBar.EnableControls();
    if (controller == nullptr)
        return;
    std::string name;
    // If the name cannot be read, the title stays as it was.
    if (controller->GetIdeaName(name) == nr::kResult_Success)
        transportBar.SetTitle(name);
    juce::Uuid idea = juce::Uuid::null();
    // Selects the idea in the library without telling the listeners, so loading a model does not
    // set off a second opening.
    if (controller->GetIdeaUuid(idea) == nr::kResult_Success)
        ideaSpace.SelectIdea(idea);
}

void MainContentComponent::ModelClosed()
{
    ideaScreen.ClearIdea();
    transportBar.SetTitle("None");
    header.DisableIdeaButton();
    transportBar.DisableControls();
}

void MainContentComponent::IdeaSaved(const juce::Uuid& idea)
{
    ideaSpace.SelectIdea(idea);
    nr::IDatabaseController* database = controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
    nr::IdeaInfo info;
    // The name is read from the database, because the list in the idea space may not have been
    // re-read since the save.
    if (database != nullptr && database->GetIdeaByUuid(HexOf(idea), info) == nr::kResult_Success)
        IdeaSelected(info.name);
}

void MainContentComponent::IdeaSelected(const std::string& name)
{
    transportBar.SetTitle(name);
    header.EnableIdeaButton();
    // An empty name disables the properties button, although the idea button above is enabled in
    // either case.
    transportBar.GetPropertiesButton().setEnabled(!name.empty());
}

void MainContentComponent::LoginCompleted(int result)
{
    // The name is stored whatever the result, so it is there again for the next attempt.
    nr::Config().SetUsername(accountScreen.GetUsername());
    if (result == nr::kLogin_Succeeded)
    {
        accountScreen.SetLoginFailed(false);
        if (controller != nullptr)
            controller->SetDisplayMode(kDisplayMode_IdeaSpace);
    }
    else if (result == nr::kLogin_TooManyAttempts || result == nr::kLogin_Busy)
    {
        nr::ICloudSyncController* cloud = controller != nullptr ? controller->GetCloudSync() : nullptr;
        const std::int64_t waitMs = cloud != nullptr ? cloud->GetLogOnWaitMs() : 0;
        // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 0 stays 0.
        // Rounding down would announce the end of the wait too early.
        accountScreen.ShowLoginWait(result == nr::kLogin_Busy, (waitMs + 999) / 1000);
    }
    else
    {
        using Failure = AccountComponent::Failure;
        // Any result not named here or above is shown as wrong credentials.
        accountScreen.SetLoginFailed(true, result == nr::kLogin_Unreachable    ? Failure::Unreachable
                                           : result == nr::kLogin_ServiceError ? Failure::ServiceError
                                                                               : Failure::BadCredentials);
    }
    // The spinner goes on each outcome, so the page never stays busy after an answer.
    accountScreen.RemoveSpinner();
}

// Returns false when the account form has been closed in the meantime, so the caller knows the
// result was not shown.
bool MainContentComponent::HandleAccountCreationResult(int status)
{
    if (accountCreation == nullptr)
        return false;
    accountCreation->HandleAccountCreationResult(status);
    return true;
}

bool MainContentComponent::SetLanguagesAndCountries(const std::map<int, std::string>& languages,
                                                    const std::map<std::string, std::string>& countries)
{
    if (accountCreation == nullptr)
        return false;
    accountCreation->SetLanguagesAndCountries(languages, countries);
    return true;
}

void MainContentComponent::RecordClicked(bool recording)
{
    ideaScreen.SetRecording(recording);
}

void MainContentComponent::SetRecordButton(bool on)
{
    // The state is set without a notification, so a change reported by the controller does not
    // come back as a press of the button.
    transportBar.GetRecordButton().setToggleState(on, juce::dontSendNotification);
}

void MainContentComponent::SetInputEchoButton(bool on)
{
    settingsScreen.SetInputEchoButton(on);
}

void MainContentComponent::SelectedTrackChanged(int newTrack, int previousTrack)
{
    ideaScreen.SelectTrack(newTrack, previousTrack);
}

void MainContentComponent::SetTransportPosition(const nr::Time& time)
{
    transportBar.SetPosition(time);
}

void MainContentComponent::UpdateTransportRange(double durationSeconds)
{
    transportBar.SetRange(durationSeconds);
}

void MainContentComponent::SetVisibleTimeSpan(int spanSamples, double, double)
{
    transportBar.SetVisibleTimeSpan(spanSamples);
}

void MainContentComponent::RefreshIdeaViewPanel()
{
    // Called directly because the size has not changed, and setting equal bounds would not start a
    // new layout.
    ideaScreen.resized();
    ideaScreen.RefreshWaveforms(); // a merge replaced the tracks' audio: the lanes show it at once
}

void MainContentComponent::ResetEffectPanelPresets()
{
    ideaScreen.repaint();
}

void MainContentComponent::ShowCloudSyncWait(bool show)
{
    if (!show)
    {
        ideaScreen.ShowCloudSyncWait(false);
        return;
    }
    ideaScreen.ShowCloudSyncWait(true);
    ideaScreen.resized();
    // The wait is shown on the idea screen, so the controller is asked to switch there. Ending the
    // wait does not switch back.
    if (controller != nullptr)
        controller->SetDisplayMode(kDisplayMode_Idea);
}

void MainContentComponent::ShowQuitSyncWait()
{
    if (controller == nullptr)
    {
        // A wait without a controller would have nothing to wait for, so one left open is removed
        // as well.
        quitSyncWait.reset();
        return;
    }
    quitSyncWait = std::make_unique<CloudSyncWaitComponent>(controller);
    AddInFront(*quitSyncWait);
    resized();
    repaint();
}

void MainContentComponent::DeleteQuitSyncWait()
{
    quitSyncWait.reset();
}

void MainContentComponent::ShowTranscodeWait()
{
    resized();
    repaint();
    transcodeWait = std::make_unique<TranscodeWaitComponent>(controller);
    AddInFront(*transcodeWait);
    transcodeWait->repaint();
    resized();
    repaint();
}

void MainContentComponent::HideTranscodeWait()
{
    if (transcodeWait == nullptr)
        return;
    // The covered area is read while the component still exists, since reset() destroys it.
    repaint(transcodeWait->getBounds());
    transcodeWait.reset();
    repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Routing of the screens' actions

IdeaActions::Lookup MainContentComponent::ListedIdeas()
{
    // The lookup reads the list when it is called, not when it is made, and must not outlive this
    // view.
    return [this](const juce::Uuid& idea, nr::IdeaInfo& info) { return ideaSpace.GetIdea(idea, info); };
}

void MainContentComponent::IdeaClicked()
{
    IdeaActions(controller).OpenForScreen(ideaSpace.GetSelectedUuid(), ListedIdeas());
}

void MainContentComponent::OpenIdeaClicked()
{
    IdeaClicked();
}

void MainContentComponent::HomeClicked()
{
    if (controller == nullptr)
        return;
    controller->SetDisplayMode(kDisplayMode_IdeaSpace);
    // Runs the controller's periodic work at once, so that the library does not wait for the next
    // tick.
    controller->timerCallback();
}

void MainContentComponent::SettingsClicked()
{
    if (controller != nullptr)
        controller->SetDisplayMode(kDisplayMode_Settings);
}

void MainContentComponent::AccountClicked()
{
    if (controller != nullptr)
        controller->SetDisplayMode(kDisplayMode_Account);
}

void MainContentComponent::NewIdeaClicked()
{
    NewIdea();
}

nr::Result MainContentComponent::NewIdea()
{
    return IdeaActions(controller).NewIdea();
}

void MainContentComponent::ShowPropertiesClicked(const juce::Uuid& idea)
{
    ShowIdeaProperties(idea);
}

void MainContentComponent::ShowIdeaProperties(const juce::Uuid& idea)
{
    // The call works as a switch: an open panel is closed, whichever idea is asked for, and a
    // second call is needed to show another one.
    if (propertiesPanel.isVisible())
    {
        propertiesPanel.setVisible(false);
        return;
    }
    if (!IdeaActions(controller).OpenForProperties(idea, ListedIdeas()))
        return;
    // The idea is set before the panel appears, so its buttons cannot act on the one shown
    // earlier.
    propertiesPanel.SetIdea(HexOf(idea));
    // The panel keeps its place among the member screens: in front of them, behind every pop-up, so that
    // the tutorial's veil and callouts stay over it while a step points into it.
    propertiesPanel.setVisible(true);
}

// Needs a controller and does not test for one; PlayClicked does so before calling.
void MainContentComponent::StopRecordingOnSelectedTrack()
{
    const int selected = controller->GetSelectedTrack();
    if (selected >= 0 && controller->IsRecording())
        controller->StopRecording(selected);
}

void MainContentComponent::PlayClicked()
{
    if (controller == nullptr)
        return;
    // The take is ended before the transport changes state below.
    StopRecordingOnSelectedTrack();
    nr::ITransport* transport = GetTransport();
    // In the plug-in the host must be streaming before anything can play. A press while standing
    // without a stream explains this in a bubble, and a press while running takes an open bubble
    // away.
    if (gPluginBuild)
    {
        const bool running = transport != nullptr && transport->IsRunning();
        if (running)
        {
            if (IsBlurbShowing())
                controller->HideBlurb();
        }
        else if (!IsBlurbShowing() && !controller->IsHostStreaming())
            controller->ShowBlurbText(kHostNotStreamingText, kBlurbAnchor_Play);
    }
    // This one call serves the button both while the transport runs and while it stands.
    if (transport != nullptr)
        transport->Pause();
}

void MainContentComponent::RecordTrackSelected(int track, int previousTrack)
{
    SelectedTrackChanged(track, previousTrack);
}

void MainContentComponent::ReturnToZeroClicked()
{
    if (nr::ITransport* transport = GetTransport())
        transport->Seek(nr::Time::Samples(std::int64_t{0}), true, false);
}

void MainContentComponent::PropertiesClicked()
{
    ShowIdeaProperties(ideaSpace.GetSelectedUuid());
}

void MainContentComponent::TrackViewCreated()
{
    // A rebuilt track view has new buttons, so the tutorial has to get their addresses again.
    if (walkthrough != nullptr)
        AttachTrackButtons();
}

void MainContentComponent::AttachTrackButtons()
{
    // The strip's select buttons, or the wheel's when there is no strip; a track the view lacks gives none.
    TrackComponentBase* view = ideaScreen.GetTrackStrip();
    if (view == nullptr)
        view = ideaScreen.GetTrackWheel();
    // With one track, 1 > 0 yields a button for track 0, but 1 > 1 fails and track 1 gives null.
    auto handle = [view](unsigned int track) -> juce::Button* {
        return view != nullptr && view->GetTrackCount() > track ? view->GetTrackHandle(static_cast<int>(track))
                                                                : nullptr;
    };
    // The walkthrough is not tested here; both callers make sure it exists.
    walkthrough->SetTrackButtons(handle(0), handle(1));
}

void MainContentComponent::TrackAnimationFinished()
{
    if (walkthrough != nullptr)
        walkthrough->Refresh();
}

void MainContentComponent::IdeaPropertiesSaved(const nr::IdeaInfo& info)
{
    // Changes the listed record in place, so the library shows the new data without reading the
    // database again.
    ideaSpace.UpdateIdea(info);
    transportBar.SetTitle(info.name);
}

void MainContentComponent::PropertiesCancelled() {}

void MainContentComponent::DuplicateIdeaClicked(const juce::Uuid& idea)
{
    // The second argument says whether the idea screen is the current one.
    IdeaActions(controller).Duplicate(idea, displayMode == kDisplayMode_Idea);
}

void MainContentComponent::DeleteIdeaClicked(const juce::Uuid& idea, bool fromDeviceOnly)
{
    if (controller != nullptr)
        controller->DeleteIdeaWithPrompt(idea, fromDeviceOnly, true);
}

void MainContentComponent::SignOutClicked()
{
    // The order matters: the selection is dropped and the model closed while the session key is
    // still stored. Only then is the key emptied and the list read from the cache, so that it
    // loads in the signed-out state.
    ideaSpace.SelectIdea(juce::Uuid::null());
    if (controller != nullptr)
        controller->CloseModel();
    nr::Config().SetApiSessionKey(std::string());
    // The library then shows the cached cloud list, read in a job: one file per idea.
    if (controller != nullptr)
        (void)controller->RefreshIdeaListFromCache();
}

void MainContentComponent::CreateAccountClicked()
{
    accountCreation = std::make_unique<AccountCreationComponent>(controller);
    AddInFront(*accountCreation);
    accountCreation->addListener(this);
    // AddInFront has just put the form on top. During a tutorial it must go back under the
    // overlay, or it would cover the callouts.
    if (overlay != nullptr)
        accountCreation->toBehind(overlay.get());
    accountScreen.HideCredentialFields();
    resized();
}

void MainContentComponent::AccountCreated(const std::string& user, const std::string& password)
{
    accountScreen.ShowCredentialFields();
    // Name and password are copied into the account page before the form is destroyed, because the
    // references may point into it. SignIn comes last, once the fields are filled.
    accountScreen.SetUsername(user);
    accountScreen.SetPassword(password);
    accountCreation.reset();
    accountScreen.SignIn(false);
}

void MainContentComponent::AccountCreationClosed()
{
    accountScreen.ShowCredentialFields();
    accountCreation.reset();
}

void MainContentComponent::TutorialClicked()
{
    StartTutorialClicked();
}

void MainContentComponent::AudioOptionsClicked()
{
    if (gPluginBuild)
    {
        // The plug-in shows no audio options; the press only lays the view out again.
        resized();
        return;
    }
    if (nr::ITransport* transport = GetTransport())
        transport->SetState(nr::kTransportState_Stopped);
    // Called directly so that the buttons and a running take are dealt with at once, even if there
    // is no transport to report the stop.
    TransportStop();
    // Closing the options destroys them, so they are made anew for the second and later visits.
    if (audioOptions == nullptr)
        audioOptions = std::make_unique<AudioOptionsComponent>(controller);
    AddInFront(*audioOptions);
    audioOptions->addListener(this);
    resized();
}

// Opening a page again replaces the old one. The page must be among those LayoutPopups knows, as
// resized() is what gives it its bounds.
template <typename Page> void MainContentComponent::ShowPage(std::unique_ptr<Page>& page)
{
    page = std::make_unique<Page>();
    AddInFront(*page);
    resized();
}

void MainContentComponent::AboutClicked()
{
    ShowPage(aboutPage);
}

void MainContentComponent::PrivacyClicked()
{
    ShowPage(privacyPage);
}

void MainContentComponent::TermsClicked()
{
    ShowPage(termsPage);
}

void MainContentComponent::StartTutorialClicked()
{
    // Made before the new idea is opened, so that a track view created on the way is reported to
    // it, and so that keyPressed already treats the tutorial as running.
    walkthrough = std::make_unique<WalkthroughManager>();
    walkthrough->addListener(this);
    if (NewIdea() != nr::kResult_Success)
    {
        // No veil may stay behind without a tutorial to leave it by.
        walkthrough.reset();
        overlay.reset();
        return;
    }
    overlay = std::make_unique<OverlayComponent>();
    AddInFront(*overlay);
    resized();

    // The walkthrough gets bare pointers to the overlay and the controls, all before Start, so its
    // first step can already point at any of them.
    walkthrough->SetOverlay(overlay.get());
    walkthrough->SetMainComponent(this);
    walkthrough->SetTransportButtons(&transportBar.GetPlayButton(), &transportBar.GetRecordButton(),
                                     &transportBar.GetReturnToZeroButton(), &transportBar.GetPropertiesButton());
    walkthrough->SetHeaderButtons(&header.GetIdeaSpaceButton(), &header.GetAccountButton());
    AttachTrackButtons();
    walkthrough->SetPropertiesControls(&propertiesPanel, &propertiesPanel.GetIconButton(),
                                       &propertiesPanel.GetNotesEditor(), &propertiesPanel.GetSaveButton(),
                                       &propertiesPanel.GetCancelButton());
    walkthrough->SetAccountControls(&accountScreen, &accountScreen.GetPasswordField(), &accountScreen.GetSignInButton(),
                                    &accountScreen.GetForgotPasswordLink());
    // The onboarding page goes only now: when no idea could be created, the early return above
    // leaves it open.
    onboarding.reset();
    walkthrough->Start();
}

void MainContentComponent::LogInClicked()
{
    if (controller != nullptr)
        controller->SetDisplayMode(kDisplayMode_Account);
    // Without a controller no mode change takes place, so the page is made visible directly.
    accountScreen.setVisible(true);
    onboarding.reset();
}

void MainContentComponent::AudioOptionsClosed()
{
    // The options are closed before the device settings are saved, and the plug-in build saves
    // none.
    audioOptions.reset();
    if (!gPluginBuild)
        if (nr::IDeviceManager* devices = nr::DeviceManager::GetInstance())
            devices->SaveDeviceConfig();
}

void MainContentComponent::WalkthroughFinished()
{
    // Dropping the walkthrough is what gives the shortcuts back, since keyPressed takes its
    // existence as a running tutorial. It goes before the overlay it points to.
    walkthrough.reset();
    overlay.reset();
    nr::dbg_message("MainContentComponent::WalkthroughFinished -- tutorial ended, keys back on");
}
