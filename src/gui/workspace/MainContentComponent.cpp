#include "gui/workspace/MainContentComponent.h"

#include "gui/look/Scaled.h"

#include "engine/DeviceManager.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/MessageThread.h"
#include "foundation/settings/AppConfig.h"
#include "gui/look/BlurbComponent.h"
#include "gui/tracks/TrackStrip.h"
#include "gui/tracks/TrackWheel.h"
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

bool gPluginBuild = false;

/** A record's document name comes from the library, which the web service can change: only the plain
    "<uuid>.nr" of the record's own 32-digit UUID is accepted, so that the path stays inside its idea's
    folder under the ideas root. */
bool IsPlainDocumentName(const nr::IdeaInfo& info)
{
    if (info.uuid.size() != 32)
        return false;
    for (char c : info.uuid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return info.filename == info.uuid + ".nr";
}

std::string HexOf(const juce::Uuid& uuid)
{
    return uuid.toString().toStdString();
}

juce::MessageBoxIconType IconType(int icon)
{
    switch (icon)
    {
    case 1:
        return juce::MessageBoxIconType::QuestionIcon;
    case 2:
        return juce::MessageBoxIconType::WarningIcon;
    case 3:
        return juce::MessageBoxIconType::InfoIcon;
    default:
        return juce::MessageBoxIconType::NoIcon;
    }
}

void ShowPlatformBox(juce::Component* owner, int buttonsKind, int icon, const juce::String& title,
                     const juce::String& text, std::function<void(int)> done)
{
    const auto type = IconType(icon);
    switch (buttonsKind)
    {
    case 1:
        juce::NativeMessageBox::showOkCancelBox(
            type, title, text, owner, juce::ModalCallbackFunction::create([done](int r) { done(r != 0 ? 1 : 0); }));
        break;
    case 2:
        juce::NativeMessageBox::showYesNoBox(
            type, title, text, owner, juce::ModalCallbackFunction::create([done](int r) { done(r == 1 ? 1 : 0); }));
        break;
    case 3:
        juce::NativeMessageBox::showYesNoCancelBox(
            type, title, text, owner,
            juce::ModalCallbackFunction::create([done](int r) { done(r == 1 || r == 2 ? r : 0); }));
        break;
    default:
        juce::NativeMessageBox::showMessageBoxAsync(type, title, text, owner,
                                                    juce::ModalCallbackFunction::create([done](int) { done(0); }));
        break;
    }
}

MainContentComponent::BoxPresenter& Presenter()
{
    static MainContentComponent::BoxPresenter presenter = ShowPlatformBox;
    return presenter;
}

} // namespace

void MainContentComponent::SetBoxPresenter(BoxPresenter presenter)
{
    Presenter() = presenter ? std::move(presenter) : BoxPresenter(ShowPlatformBox);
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
    delivered = true;
    if (view == nullptr)
    {
        (void)answer->Give(0);
        return;
    }
    std::shared_ptr<nr::BoxAnswer> state = answer;
    Presenter()(view.getComponent(), buttonsKind, icon, title, text, [state](int r) { (void)state->Give(r); });
}

int MainContentComponent::MessageBoxMessage::checkPost()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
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
    if (view != nullptr)
        view->HandleBlurb(text, linkText, linkUrl, anchor, show);
}

void MainContentComponent::BlurbMessage::checkPost()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        const juce::ReferenceCountedObjectPtr<BlurbMessage> keep(this);
        messageCallback();
        return;
    }
    post();
}

void MainContentComponent::TransportEvents::Note(int kind, const nr::Time& time)
{
    if (kind < 0 || kind >= kKinds)
        return;
    const std::uint64_t sequence = counter.fetch_add(1) + 1;
    const Entry noted{time.float64(), time.GetFormat(), sequence};
    // Two threads noting the same kind at once: the later event stays, whichever stores last.
    (void)latest[kind].Update([&](const Entry& kept) { return kept.sequence < sequence ? noted : kept; });
}

void MainContentComponent::TransportEvents::Take(const std::function<void(int, const nr::Time&)>& handle)
{
    // A handler may move the transport itself (a stopped recording pauses it): the events that brings are
    // taken after the ones being handled, by this call, so that none overtakes an older one.
    if (taking)
        return;
    taking = true;
    // Bounded: handlers that kept moving the transport leave the rest to the next call.
    for (int round = 0; round < kKinds * 2; ++round)
    {
        struct Pending
        {
            int kind;
            Entry entry;
        };
        Pending pending[kKinds];
        int count = 0;
        for (int kind = 0; kind < kKinds; ++kind)
        {
            const Entry entry = latest[kind].Load();
            if (entry.sequence <= taken[kind])
                continue;
            taken[kind] = entry.sequence;
            // Insertion by sequence: the kinds are handled in the order their latest events happened.
            int at = count++;
            for (; at > 0 && pending[at - 1].entry.sequence > entry.sequence; --at)
                pending[at] = pending[at - 1];
            pending[at] = Pending{kind, entry};
        }
        if (count == 0)
            break;
        for (int i = 0; i < count; ++i)
            handle(pending[i].kind,
                   nr::Time::FromValue(pending[i].entry.value, nr::TimeFormat(pending[i].entry.format)));
    }
    taking = false;
}

// ---------------------------------------------------------------------------------------------------------
// Construction

MainContentComponent::MainContentComponent()
{
    // The weak reference that messages from other threads copy is made here, on the message thread.
    self = this;
    (void)nr::MessageThread::Remember(); // so that the transport's callbacks can tell this thread without a lock

    ideaScreen.SetOwner(this);
    ideaScreen.SetTopBarButtons(&topBar.GetFxButton(), &topBar.GetMixerButton(), &topBar.GetMetronomeButton(),
                                &topBar.GetBounceButton());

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

    setSize(320, 480);
    setWantsKeyboardFocus(true);
}

MainContentComponent::~MainContentComponent()
{
    transportWatch.stopTimer();
    if (nr::ITransport* transport = GetTransport())
        transport->RemoveListener(this);
    // The library outlives the view: it must not keep calling the idea space.
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->RemoveListener(&ideaSpace);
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

void MainContentComponent::AddInFront(juce::Component& popup)
{
    addAndMakeVisible(popup);
    popup.toFront(false);
}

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

namespace
{

/** Where an arrow key moves the play head from clock (samples): one step (negative: back) towards bound (0
    going back, the end of the audio going forward), not past it. Seeks snap to the beat or the measure, which
    would bring a step shorter than half a beat back to where the head stands: then the step is taken again
    until the snapped position moves, so the head goes to the next snap point in the key's direction. */
std::int64_t ArrowKeyTarget(nr::ITimeManager* timeManager, std::int64_t clock, std::int64_t step, std::int64_t bound)
{
    const auto towardsBound = [step, bound](std::int64_t t)
    { return step < 0 ? std::max(t + step, bound) : std::min(t + step, bound); };
    const auto snapped = [timeManager](std::int64_t t)
    {
        if (timeManager == nullptr)
            return t;
        nr::Time time = nr::Time::Samples(t);
        timeManager->Snap(time);
        return timeManager->ToSamples(time).int64();
    };
    std::int64_t target = towardsBound(clock);
    while (target != bound && (step < 0 ? snapped(target) >= clock : snapped(target) <= clock))
        target = towardsBound(target);
    return target;
}

} // namespace

void MainContentComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (controller != nullptr)
        if (auto* parent = getParentComponent())
            controller->SetViewBounds(0, 0, parent->getWidth(), parent->getHeight());

    if (w >= h)
    {
        const int bar = juce::jlimit(71, 102, nr::Scaled(h, 0.164f));
        header.setVisible(true);
        const int top = std::min(h, bar);
        const int hw = std::min(w, nr::Scaled(w, 0.5f));
        header.setBounds(0, 0, hw, top);
        topBar.setBounds(hw, 0, w - hw, top);
        const int rest = h - top;
        const int t = std::min(rest, bar);
        transportBar.setBounds(0, top + rest - t, w, t);
        const int middle = rest - t;

        ideaScreen.SetWideLayout(true);
        wideLayout = true;
        for (juce::Component* screen :
             {static_cast<juce::Component*>(&ideaScreen), static_cast<juce::Component*>(&accountScreen),
              static_cast<juce::Component*>(&ideaSpace), static_cast<juce::Component*>(&settingsScreen)})
            screen->setBounds(0, top, w, middle);

        int pw = std::max(w - 20, 0);
        const int ph = std::max(middle - 20, 0);
        if (ph >= 238 && pw <= 550)
            propertiesPanel.setBounds(10, top + 10, pw, ph);
        else if (ph >= 238)
            propertiesPanel.setBounds(w / 2 - 275, h / 2 - ph / 2, 550, ph);
        else
        {
            pw = std::min(pw, 550);
            const int x = w / 2 - pw / 2;
            const int T = topBar.getHeight();
            if (h - T - 10 >= 238)
            {
                const int tall = h - T - 10;
                propertiesPanel.setBounds(x, h / 2 + T / 2 - tall / 2, pw, tall);
            }
            else
                propertiesPanel.setBounds(x, h / 2 - (h - 10) / 2, pw, h - 10);
        }
    }
    else
    {
        const int bar = juce::jlimit(71, 102, nr::Scaled(h, 0.0923913f));
        header.setVisible(true);
        const int hh = std::min(h, bar);
        header.setBounds(0, h - hh, w, hh);
        int left = h - hh;
        const int tt = std::min(left, bar);
        transportBar.setBounds(0, left - tt, w, tt);
        left -= tt;
        const int top = std::min(left, bar);
        topBar.setBounds(0, 0, w, top);
        const int middle = left - top;

        const juce::Rectangle<int> ideaArea(0, top, w, middle);
        const auto united = transportBar.getBounds().getUnion(ideaArea);
        const bool wide = united.getWidth() > united.getHeight();
        ideaScreen.SetWideLayout(wide);
        wideLayout = wide;
        ideaScreen.setBounds(ideaArea);
        for (juce::Component* screen :
             {static_cast<juce::Component*>(&accountScreen), static_cast<juce::Component*>(&ideaSpace),
              static_cast<juce::Component*>(&settingsScreen)})
            screen->setBounds(0, 0, w, left);

        const int pw = std::min(w - 20, 550);
        const int ph = nr::Scaled(h, 0.8f);
        propertiesPanel.setBounds(w / 2 - pw / 2, h / 2 - nr::Scaled(h, 0.1f) - ph / 2, pw, ph);
    }

    LayoutPopups(w, h);
    if (walkthrough != nullptr)
        walkthrough->Refresh();
}

void MainContentComponent::LayoutPopups(int w, int h)
{
    for (juce::Component* cover :
         {static_cast<juce::Component*>(quitSyncWait.get()), static_cast<juce::Component*>(onboarding.get()),
          static_cast<juce::Component*>(overlay.get()), static_cast<juce::Component*>(transcodeWait.get())})
        if (cover != nullptr)
            cover->setBounds(0, 0, w, h);

    if (accountCreation != nullptr)
    {
        const int wf = std::max(w - 10, 0);
        const int hf = std::max(h - 10, 0);
        if (hf <= wf)
            accountCreation->setBounds(5, 5, wf, hf);
        else
        {
            const int y = std::min(5, header.getY() - 5);
            accountCreation->setBounds(5, y, wf, header.getY() - 5 - y);
        }
    }

    const auto idea = ideaScreen.getBounds();
    const juce::Rectangle<int> pageArea(idea.getX() + 5, 5, std::max(idea.getWidth() - 10, 0),
                                        std::max(idea.getY() + idea.getHeight() - 10, 0));
    for (juce::Component* page :
         {static_cast<juce::Component*>(aboutPage.get()), static_cast<juce::Component*>(privacyPage.get()),
          static_cast<juce::Component*>(termsPage.get())})
        if (page != nullptr)
            page->setBounds(pageArea);

    if (audioOptions != nullptr)
        audioOptions->setBounds(5, 5, std::max(w - 10, 0), std::max(h - 10, 0));
}

bool MainContentComponent::keyPressed(const juce::KeyPress& key)
{
    if (walkthrough != nullptr)
        return false;

    const auto modifiers = key.getModifiers();
    const std::int64_t step = modifiers.isShiftDown() ? 3500 : 2000;
    nr::ITransport* transport = GetTransport();
    nr::ITimeManager* timeManager = GetTimeManager();
    auto clock = [&]() -> std::int64_t
    { return timeManager != nullptr ? timeManager->GetTimelineClockTime().int64() : 0; };

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::spaceKey)
    {
        PlayClicked();
        return true;
    }
    if (code == juce::KeyPress::leftKey)
    {
        if (modifiers.isAltDown())
        {
            if (transport != nullptr)
                transport->Seek(nr::Time::Samples(std::int64_t{0}), true, false);
            return true;
        }
        if (transport != nullptr)
            transport->Seek(nr::Time::Samples(ArrowKeyTarget(timeManager, clock(), -step, 0)), true, false);
        return false;
    }
    if (code == juce::KeyPress::rightKey)
    {
        if (transport == nullptr)
            return modifiers.isAltDown();
        // The end of the recorded audio, unless an auto-stop point is set.
        const std::int64_t autoStop = transport->GetAutoStop().int64();
        const std::int64_t end = autoStop >= 0 ? autoStop : std::max<std::int64_t>(transport->GetAudioEnd().int64(), 0);
        if (modifiers.isAltDown())
        {
            transport->Seek(nr::Time::Samples(end), true, false);
            return true;
        }
        transport->Seek(nr::Time::Samples(ArrowKeyTarget(timeManager, clock(), step, end)), true, false);
        return false;
    }
    if (code == juce::KeyPress::deleteKey)
    {
        const juce::Uuid selected = ideaSpace.GetSelectedUuid();
        if (!selected.isNull() && !nr::Config().GetApiSessionKey().empty())
            DeleteIdeaClicked(selected, false);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Display modes

void MainContentComponent::SetDisplayMode(int mode)
{
    displayMode = mode;
    topBar.SetMode(mode);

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

    propertiesPanel.setVisible(false);
    ideaScreen.HidePanels();
    if (accountCreation != nullptr)
    {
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
    blurbAnchor = anchor;
    (new BlurbMessage(this, text, {}, {}, anchor, true))->checkPost();
    blurbShown = true;
}

void MainContentComponent::ShowBlurb(const std::string& text, const std::string& linkText, const std::string& linkUrl,
                                     int anchor)
{
    if (IsBlurbShowing())
        return;
    (new BlurbMessage(this, text, linkText, linkUrl, anchor, true))->checkPost();
    blurbShown = true;
}

void MainContentComponent::HideBlurb()
{
    if (blurb == nullptr || !blurbShown)
        return;
    (new BlurbMessage(this, {}, {}, {}, blurbAnchor, false))->checkPost();
    blurbShown = false;
}

void MainContentComponent::HandleBlurb(const std::string& text, const std::string& linkText, const std::string& linkUrl,
                                       int anchor, bool show)
{
    if (!show)
    {
        if (blurb != nullptr)
            blurb->FadeOut();
        return;
    }
    if (blurb == nullptr)
    {
        blurb = std::make_unique<BlurbComponent>();
        addChildComponent(*blurb);
    }

    int wrap = 125;
    bool wideLink = false;
    if (!linkText.empty())
    {
        const int linkWidth =
            static_cast<int>(std::ceil(juce::Font(16.0f).getStringWidthFloat(nr::ToJuceString(linkText))));
        if (linkWidth > 125)
        {
            wrap = linkWidth;
            wideLink = true;
        }
    }
    const int textWidth = static_cast<int>(std::ceil(juce::Font(14.0f).getStringWidthFloat(nr::ToJuceString(text))));
    int width = 0;
    int height = 25;
    if (textWidth > wrap)
    {
        width = wrap;
        height = 25 * (textWidth / wrap + 1);
    }
    else
        width = wideLink ? wrap : textWidth;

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
    default:
        return;
    }
    const auto a = getLocalArea(anchorComponent->getParentComponent(), anchorComponent->getBounds());
    juce::Rectangle<int> area(a.getRight() - width, a.getY() - height - 10, width, height);
    juce::Point<float> pointer(static_cast<float>(a.getX()) + static_cast<float>(a.getWidth()) / 2.0f,
                               static_cast<float>(a.getY()));
    if (area.getX() < 0 || area.getY() < 0 || area.getRight() > getWidth() || area.getBottom() > getHeight())
    {
        area.setY(a.getBottom() + 10);
        pointer.setY(static_cast<float>(a.getBottom()));
    }
    blurb->toFront(false);
    if (!linkText.empty() && !linkUrl.empty())
        blurb->ShowWithLink(area, pointer, this, text, linkText, linkUrl);
    else
        blurb->Show(area, pointer, this, text);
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
    transportEvents.Note(kind, time);
    if (nr::MessageThread::IsCurrent())
    {
        TakeTransportEvents();
        WakeTransportWatch();
    }
}

void MainContentComponent::TakeTransportEvents()
{
    transportEvents.Take([this](int kind, const nr::Time& time) { HandleTransport(kind, time); });
}

void MainContentComponent::WatchTransport()
{
    TakeTransportEvents();
    const std::uint64_t noted = transportEvents.CountNoted();
    nr::ITransport* transport = GetTransport();
    if (noted != watchedEvents || gPluginBuild || transport == nullptr ||
        transport->GetState() != nr::kTransportState_Stopped)
    {
        watchedEvents = noted;
        quietWatchTicks = 0;
        return;
    }
    // The audio thread stops the transport before it tells of the stop: a stretch of quiet ticks lets that
    // tell arrive while the watch still runs.
    if (++quietWatchTicks >= kTransportWatchRestTicks)
        transportWatch.stopTimer();
}

void MainContentComponent::WakeTransportWatch()
{
    quietWatchTicks = 0;
    if (!transportWatch.isTimerRunning() && GetTransport() != nullptr)
        transportWatch.startTimer(kTransportWatchMs);
}

void MainContentComponent::HandleTransport(int kind, const nr::Time& time)
{
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    if (engine != nullptr && engine->IsBouncing())
        return;
    const int selected = controller != nullptr ? controller->GetSelectedTrack() : -1;
    const bool recording = controller != nullptr && controller->IsRecording();
    nr::ITimeManager* timeManager = GetTimeManager();
    auto samplesOf = [&](const nr::Time& t)
    { return timeManager != nullptr ? timeManager->ToSamples(t).int64() : t.int64(); };

    switch (kind)
    {
    case TransportEvents::kStopped:
        if (recording)
        {
            controller->StopRecording(selected);
            transportBar.ResetRecordButton();
        }
        transportBar.SetPlaying(false);
        ideaScreen.TogglePlayback(false);
        break;
    case TransportEvents::kStarted:
        transportBar.SetPlaying(true);
        ideaScreen.TogglePlayback(true);
        break;
    case TransportEvents::kPosition:
    {
        nr::ITransport* transport = GetTransport();
        if (recording && transport != nullptr && transport->IsRunning() && selected >= 0)
        {
            std::int64_t start = -1;
            std::int64_t end = -1;
            if (controller->GetRecordBuffer(&start, &end) == nr::kResult_Success && start >= 0)
            {
                controller->StopRecording(selected);
                transportBar.ResetRecordButton();
            }
        }
        ideaScreen.SetPosition(samplesOf(time), true);
        transportBar.SetTime(time);
        break;
    }
    case TransportEvents::kLocated:
        if (recording && selected >= 0)
        {
            controller->StopRecording(selected);
            transportBar.ResetRecordButton();
        }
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
    if (newController == controller)
        return;
    if (nr::ITransport* transport = GetTransport())
        transport->RemoveListener(this);
    // What the old transport did last concerns the old controller only.
    transportEvents.Take([](int, const nr::Time&) {});
    if (controller != nullptr)
        if (nr::IDatabaseController* database = controller->GetIdeaDatabase())
            database->RemoveListener(&ideaSpace);

    controller = newController;
    hasController = controller != nullptr;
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

    if (!gPluginBuild && audioOptions == nullptr)
        audioOptions = std::make_unique<AudioOptionsComponent>(controller);
    if (quitSyncWait != nullptr)
        quitSyncWait->SetController(controller);
    if (nr::ITransport* transport = GetTransport())
    {
        transport->AddListener(this);
        quietWatchTicks = 0;
        transportWatch.startTimer(kTransportWatchMs);
    }
    else
        transportWatch.stopTimer();
}

void MainContentComponent::ModelLoaded()
{
    ideaScreen.RefreshIdea();
    ideaScreen.SelectTrack(-1, -1);
    header.EnableIdeaButton();
    transportBar.EnableControls();
    if (controller == nullptr)
        return;
    std::string name;
    if (controller->GetIdeaName(name) == nr::kResult_Success)
        transportBar.SetTitle(name);
    juce::Uuid idea = juce::Uuid::null();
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
    if (database != nullptr && database->GetIdeaByUuid(HexOf(idea), info) == nr::kResult_Success)
        IdeaSelected(info.name);
}

void MainContentComponent::IdeaSelected(const std::string& name)
{
    transportBar.SetTitle(name);
    header.EnableIdeaButton();
    transportBar.GetPropertiesButton().setEnabled(!name.empty());
}

void MainContentComponent::LoginCompleted(int result)
{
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
        accountScreen.ShowLoginWait(result == nr::kLogin_Busy, (waitMs + 999) / 1000);
    }
    else
    {
        using Failure = AccountComponent::Failure;
        accountScreen.SetLoginFailed(true, result == nr::kLogin_Unreachable    ? Failure::Unreachable
                                           : result == nr::kLogin_ServiceError ? Failure::ServiceError
                                                                               : Failure::BadCredentials);
    }
    accountScreen.RemoveSpinner();
}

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
    if (controller != nullptr)
        controller->SetDisplayMode(kDisplayMode_Idea);
}

void MainContentComponent::ShowQuitSyncWait()
{
    if (controller == nullptr)
    {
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
    repaint(transcodeWait->getBounds());
    transcodeWait.reset();
    repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Routing of the screens' actions

bool MainContentComponent::OpenDocumentIsInItsFolder() const
{
    if (controller == nullptr)
        return false;
    const std::string path = controller->GetDocumentPath();
    if (path.empty())
        return false;
    const juce::File document(nr::ToJuceString(path));
    const std::string folder = nr::Config().GetIdeaFolder(document.getFileNameWithoutExtension().toStdString());
    return document.getParentDirectory() == nr::ToJuceFile(folder);
}

std::string MainContentComponent::DocumentPathOf(const nr::IdeaInfo& info)
{
    const juce::File root(nr::ToJuceString(nr::Config().GetIdeasRoot()));
    return root.getChildFile(juce::String(info.uuid))
        .getChildFile(juce::String(info.filename))
        .getFullPathName()
        .toStdString();
}

void MainContentComponent::IdeaClicked()
{
    const juce::Uuid selected = ideaSpace.GetSelectedUuid();
    if (selected.isNull() || controller == nullptr)
        return;
    juce::Uuid open = juce::Uuid::null();
    controller->GetIdeaUuid(open);
    if (selected != open)
    {
        nr::IdeaInfo info;
        if (ideaSpace.GetIdea(selected, info) != nr::kResult_Success)
            return;
        if (!info.is_local)
            if (nr::ICloudSyncController* cloud = controller->GetCloudSync();
                cloud != nullptr && cloud->IsIdeaSyncing(juce::Uuid::null()))
                return;
        if (!IsPlainDocumentName(info))
        {
            nr::dbg_message("MainContentComponent::IdeaClicked -- refused document name of idea " + info.uuid);
            return;
        }
        const nr::Result loaded = controller->CreateOrLoadModel(DocumentPathOf(info), true, selected, true);
        if (loaded == nr::kResult_Duplicate)
        {
            controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, kIdeaInUseTitle,
                                       "Cannot open idea '" + info.name +
                                           "' because it is already in use by another Norvane instance.",
                                       nullptr);
            return;
        }
        if (loaded != nr::kResult_Success)
            return;
    }
    if (OpenDocumentIsInItsFolder())
        controller->SetDisplayMode(kDisplayMode_Idea);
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
    if (controller == nullptr)
        return nr::kResult_Success;
    const nr::Result created = controller->NewIdea(true);
    if (created != nr::kResult_Success)
        return created;
    for (int count = controller->GetTrackCount(); count < 4; ++count)
        if (controller->AddTrack(nullptr) != nr::kResult_Success)
            break;
    controller->SetDisplayMode(kDisplayMode_Idea);
    return nr::kResult_Success;
}

void MainContentComponent::ShowPropertiesClicked(const juce::Uuid& idea)
{
    ShowIdeaProperties(idea);
}

void MainContentComponent::ShowIdeaProperties(const juce::Uuid& idea)
{
    if (propertiesPanel.isVisible())
    {
        propertiesPanel.setVisible(false);
        return;
    }
    bool needsOpening = true;
    if (controller != nullptr)
    {
        juce::Uuid open = juce::Uuid::null();
        needsOpening =
            !(controller->GetIdeaUuid(open) == nr::kResult_Success && open == idea && OpenDocumentIsInItsFolder());
    }
    if (needsOpening)
    {
        nr::IdeaInfo info;
        if (ideaSpace.GetIdea(idea, info) != nr::kResult_Success)
            return;
        if (info.is_local && controller != nullptr)
        {
            if (IsPlainDocumentName(info))
                controller->CreateOrLoadModel(DocumentPathOf(info), true, idea, true);
            else
                nr::dbg_message("MainContentComponent::ShowIdeaProperties -- refused document name of idea " +
                                info.uuid);
        }
    }
    propertiesPanel.SetIdea(HexOf(idea));
    // The panel keeps its place among the member screens: in front of them, behind every pop-up, so that
    // the tutorial's veil and callouts stay over it while a step points into it.
    propertiesPanel.setVisible(true);
}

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
    StopRecordingOnSelectedTrack();
    nr::ITransport* transport = GetTransport();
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
    if (walkthrough != nullptr)
        AttachTrackButtons();
}

void MainContentComponent::AttachTrackButtons()
{
    // The strip's select buttons, or the wheel's when there is no strip; a track the view lacks gives none.
    TrackComponentBase* view = ideaScreen.GetTrackStrip();
    if (view == nullptr)
        view = ideaScreen.GetTrackWheel();
    auto handle = [view](unsigned int track) -> juce::Button* {
        return view != nullptr && view->GetTrackCount() > track ? view->GetTrackHandle(static_cast<int>(track))
                                                                : nullptr;
    };
    walkthrough->SetTrackButtons(handle(0), handle(1));
}

void MainContentComponent::TrackAnimationFinished()
{
    if (walkthrough != nullptr)
        walkthrough->Refresh();
}

void MainContentComponent::IdeaPropertiesSaved(const nr::IdeaInfo& info)
{
    ideaSpace.UpdateIdea(info);
    transportBar.SetTitle(info.name);
}

void MainContentComponent::PropertiesCancelled() {}

void MainContentComponent::DuplicateIdeaClicked(const juce::Uuid& idea)
{
    nr::IDatabaseController* database = controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
    nr::IdeaInfo info;
    if (database == nullptr || database->GetIdeaByUuid(HexOf(idea), info) != nr::kResult_Success)
        return;
    if (!IsPlainDocumentName(info))
    {
        nr::dbg_message("MainContentComponent::DuplicateIdeaClicked -- refused document name of idea " + info.uuid);
        return;
    }
    std::string copyPath;
    if (controller->DuplicateIdea(DocumentPathOf(info), copyPath) == nr::kResult_Success &&
        displayMode == kDisplayMode_Idea)
        controller->SetDisplayMode(kDisplayMode_IdeaSpace);
}

void MainContentComponent::DeleteIdeaClicked(const juce::Uuid& idea, bool fromDeviceOnly)
{
    if (controller != nullptr)
        controller->DeleteIdeaWithPrompt(idea, fromDeviceOnly, true);
}

void MainContentComponent::SignOutClicked()
{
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
    if (overlay != nullptr)
        accountCreation->toBehind(overlay.get());
    accountScreen.HideCredentialFields();
    resized();
}

void MainContentComponent::AccountCreated(const std::string& user, const std::string& password)
{
    accountScreen.ShowCredentialFields();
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
        resized();
        return;
    }
    if (nr::ITransport* transport = GetTransport())
        transport->SetState(nr::kTransportState_Stopped);
    TransportStop();
    if (audioOptions == nullptr)
        audioOptions = std::make_unique<AudioOptionsComponent>(controller);
    AddInFront(*audioOptions);
    audioOptions->addListener(this);
    resized();
}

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
    onboarding.reset();
    walkthrough->Start();
}

void MainContentComponent::LogInClicked()
{
    if (controller != nullptr)
        controller->SetDisplayMode(kDisplayMode_Account);
    accountScreen.setVisible(true);
    onboarding.reset();
}

void MainContentComponent::AudioOptionsClosed()
{
    audioOptions.reset();
    if (!gPluginBuild)
        if (nr::IDeviceManager* devices = nr::DeviceManager::GetInstance())
            devices->SaveDeviceConfig();
}

void MainContentComponent::WalkthroughFinished()
{
    walkthrough.reset();
    overlay.reset();
    nr::dbg_message("MainContentComponent::WalkthroughFinished -- tutorial ended, keys back on");
}
