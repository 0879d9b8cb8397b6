#pragma once

#include "foundation/time/Time.h"
#include "gui/idea/CloudSyncWaitComponent.h"
#include "gui/idea/IdeaComponent.h"
#include "gui/idea/TranscodeWaitComponent.h"
#include "gui/library/IdeaPropertiesComponent.h"
#include "gui/library/IdeaSpaceComponent.h"
#include "gui/pages/AboutComponent.h"
#include "gui/pages/AccountComponent.h"
#include "gui/pages/AccountCreationComponent.h"
#include "gui/pages/AudioOptionsComponent.h"
#include "gui/pages/OnboardingComponent.h"
#include "gui/pages/OverlayComponent.h"
#include "gui/pages/PrivacyComponent.h"
#include "gui/pages/SettingsComponent.h"
#include "gui/pages/TermsAndConditionsComponent.h"
#include "gui/workspace/HeaderComponent.h"
#include "gui/workspace/HeardTransportEvents.h"
#include "gui/workspace/IdeaActions.h"
#include "gui/workspace/MessageBoxPresenter.h"
#include "gui/workspace/TopBarComponent.h"
#include "gui/workspace/TransportComponent.h"
#include "gui/workspace/TransportWatchRest.h"
#include "gui/workspace/WalkthroughManager.h"
#include "interfaces/BoxAnswer.h"
#include "interfaces/IMainView.h"
#include "interfaces/ITransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class BlurbComponent;
class MainViewLayout;

namespace nr
{
class ITimeManager;
}

/** The one component that fills the program's window or the plug-in editor. It owns every screen, shows one
    of four display modes, lays the screens out for a portrait or a landscape window, handles the keyboard
    shortcuts, and is the only screen the controller talks to (nr::IMainView). Every screen reports its user
    actions to it through the screen's Listener; it decides what they mean and calls the controller.

    Message thread only, except the transport listener callbacks (any thread, the audio thread included: off
    the message thread they only note the event in atomics, which the view's transport watch handles on its
    timer) and the IMainView getters marked "any thread", which read atomics. */
class MainContentComponent : public juce::Component,
                             public IdeaSpaceComponent::Listener,
                             public HeaderComponent::Listener,
                             public TransportComponent::Listener,
                             public IdeaComponent::Listener,
                             public IdeaPropertiesComponent::Listener,
                             public AccountComponent::Listener,
                             public AccountCreationComponent::Listener,
                             public SettingsComponent::Listener,
                             public nr::ITransport::Listener,
                             public OnboardingComponent::Listener,
                             public AudioOptionsComponent::Listener,
                             public WalkthroughManager::Listener,
                             public nr::IMainView
{
public:
    enum DisplayMode
    {
        kDisplayMode_IdeaSpace = 0,
        kDisplayMode_Idea = 1,
        kDisplayMode_Settings = 2,
        kDisplayMode_Account = 3
    };

    enum BlurbAnchor
    {
        kBlurbAnchor_Play = 0,
        kBlurbAnchor_Record = 1,
        kBlurbAnchor_SyncButton = 2
    };

    static constexpr const char* kIdeaInUseTitle = IdeaActions::kIdeaInUseTitle;
    static constexpr const char* kHostNotStreamingText =
        "Host Not Streaming\n\nTo resume play, enable input monitoring or start playback in the host.";

    /** Shows a message box and calls done exactly once, on the message thread, with the answer: buttons kind
        1 OK/Cancel (1 OK, 0 otherwise), 2 Yes/No (1 Yes, 0 No), 3 Yes/No/Cancel (1 Yes, 2 No, 0 Cancel or
        closed), else OK only (0). The default shows the platform's box owned by the view's window; tests
        install one that answers by itself. */
    using BoxPresenter = MessageBoxPresenter::Presenter;
    static void SetBoxPresenter(BoxPresenter presenter);

    /** The plug-in builds' view: no audio options page, and Play checks that the host streams audio. The
        standalone program's view is the default. */
    static void SetPluginBuild(bool plugin);

    /** Asks the user through the view's native box; see Post for which thread gets the answer how. */
    class MessageBoxMessage : public juce::CallbackMessage
    {
    public:
        MessageBoxMessage(MainContentComponent* view, int buttonsKind, int icon, const juce::String& title,
                          const juce::String& text, std::function<void(int)> callback);
        ~MessageBoxMessage() override;

        /** Shows the box; the answer sets the result, signals the event, then calls the callback. A view that
            is gone answers 0 at once, so that no waiter is left blocked. */
        void messageCallback() override;
        /** On the message thread: runs now and returns the answer when the box answered at once (else 0, the
            answer arrives through the callback). Elsewhere: posts and returns 0 at once. A message the queue
            drops unrun answers 0. */
        int checkPost();

    private:
        juce::Component::SafePointer<MainContentComponent> view;
        int buttonsKind;
        int icon;
        juce::String title;
        juce::String text;
        std::shared_ptr<nr::BoxAnswer> answer;
        bool delivered = false;
    };

    /** Shows (or fades out) the view's one hint bubble next to Play, Record or the idea space's sync button. */
    class BlurbMessage : public juce::CallbackMessage
    {
    public:
        BlurbMessage(MainContentComponent* view, std::string text, std::string linkText, std::string linkUrl,
                     int anchor, bool show);
        void messageCallback() override;
        void checkPost();

    private:
        juce::Component::SafePointer<MainContentComponent> view;
        std::string text;
        std::string linkText;
        std::string linkUrl;
        int anchor;
        bool show;
    };

    /** The transport events the view hears from other threads, kept until its message thread takes them. */
    using TransportEvents = HeardTransportEvents;

    /** How often the view takes the transport events heard from other threads (ms): the transport bar's
        period, so the bar and the track views catch up within one of its ticks. */
    static constexpr int kTransportWatchMs = 33;
    /** The watch rests after this many ticks with the transport stopped and no event noted: the program's
        transport is moved off the message thread only while it runs (the audio thread's loop jumps, applied
        seeks and the end of playback), and every event heard on the message thread wakes the watch. A host's
        audio thread may move it while it stands, so in the plug-in the watch never rests. */
    static constexpr int kTransportWatchRestTicks = 30;

    MainContentComponent();
    ~MainContentComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

    // What the controller and the shells call (nr::IMainView and the view's own operations).
    void SetController(nr::INRController* controller) override;
    nr::INRController* GetController() const { return controller; }
    bool HasController() override { return hasController.load(); }
    void ModelLoaded() override;
    void ModelClosed() override;
    void SetDisplayMode(int mode) override;
    int GetDisplayMode() override { return displayMode.load(); }
    bool IsWideLayout() override { return wideLayout.load(); }
    juce::Rectangle<int> GetWindowBounds() override;
    std::vector<std::uint32_t> GetIdeaColours() override { return IdeaPropertiesComponent::IdeaColours(); }
    void ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                        std::function<void(int)> onAnswer) override;
    void ShowBlurb(const std::string& text, const std::string& linkText, const std::string& linkAddress, int kind,
                   bool show) override;
    /** A text-only bubble: records the anchor, shows (or replaces) it, sets the shown flag. */
    void ShowBlurb(const std::string& text, int anchor);
    /** A bubble with a link: nothing while a bubble is shown; the anchor kept by the view is not changed. */
    void ShowBlurb(const std::string& text, const std::string& linkText, const std::string& linkUrl, int anchor);
    void HideBlurb() override;
    int GetBlurbKind() override { return blurbAnchor.load(); }
    void SetBlurbKind(int kind) override { blurbAnchor = kind; }
    bool IsBlurbShown() override { return IsBlurbShowing(); }
    void SetBlurbShown(bool shown) override { blurbShown = shown; }
    bool IsBlurbShowing() const { return blurb != nullptr && blurbShown.load(); }
    void IdeaSaved(const juce::Uuid& idea) override;
    void IdeaSelected(const std::string& name) override;
    void LoginCompleted(int result) override;
    bool HandleAccountCreationResult(int status) override;
    bool SetLanguagesAndCountries(const std::map<int, std::string>& languages,
                                  const std::map<std::string, std::string>& countries) override;
    void RecordClicked(bool recording) override;
    void SetRecordButton(bool on) override;
    void SetInputEchoButton(bool on) override;
    void SelectedTrackChanged(int newTrack, int previousTrack) override;
    void SetTransportPosition(const nr::Time& time) override;
    void UpdateTransportRange(double durationSeconds) override;
    void SetVisibleTimeSpan(int spanSamples, double spanSeconds, double centreSeconds) override;
    void RefreshIdeaViewPanel() override;
    void ResetEffectPanelPresets() override;
    void ShowCloudSyncWait(bool show) override;
    void ShowQuitSyncWait() override;
    void DeleteQuitSyncWait() override;
    void ShowTranscodeWait() override;
    void HideTranscodeWait() override;
    nr::IIdeaSpaceView* GetIdeaSpace() override { return &ideaSpace; }

    nr::ITransport* GetTransport() const;
    nr::ITimeManager* GetTimeManager() const;
    /** A new idea with four tracks on the idea screen; 0 without a controller, else the controller's code. */
    nr::Result NewIdea();
    /** Toggles the properties panel for the idea, opening the idea first when needed. */
    void ShowIdeaProperties(const juce::Uuid& idea);
    void BeginIdeaSync(const juce::Uuid& idea) { ideaSpace.BeginIdeaSync(idea); }
    void EndIdeaSync(const juce::Uuid& idea) { ideaSpace.EndIdeaSync(idea); }
    void MarkIdeaSynced(const juce::Uuid& idea) { ideaSpace.MarkIdeaSynced(idea); }

    // Listener callbacks of the screens.
    void IdeaClicked() override;
    void HomeClicked() override;
    void SettingsClicked() override;
    void AccountClicked() override;
    void NewIdeaClicked() override;
    void OpenIdeaClicked() override;
    void ShowPropertiesClicked(const juce::Uuid& idea) override;
    void PlayClicked() override;
    void RecordTrackSelected(int track, int previousTrack) override;
    void ReturnToZeroClicked() override;
    void PropertiesClicked() override;
    void TrackViewCreated() override;
    void TrackAnimationFinished() override;
    void IdeaPropertiesSaved(const nr::IdeaInfo& info) override;
    void PropertiesCancelled() override;
    void DuplicateIdeaClicked(const juce::Uuid& idea) override;
    void DeleteIdeaClicked(const juce::Uuid& idea, bool fromDeviceOnly) override;
    void SignOutClicked() override;
    void CreateAccountClicked() override;
    void AccountCreated(const std::string& user, const std::string& password) override;
    void AccountCreationClosed() override;
    void TutorialClicked() override;
    void AudioOptionsClicked() override;
    void AboutClicked() override;
    void PrivacyClicked() override;
    void TermsClicked() override;
    void StartTutorialClicked() override;
    void LogInClicked() override;
    void AudioOptionsClosed() override;
    void WalkthroughFinished() override;

    // nr::ITransport::Listener, any thread: on the message thread each event is handled at once; elsewhere (the
    // audio thread included) it is only noted, allocating nothing and taking no lock, and the transport watch
    // handles it within kTransportWatchMs. Audio thread: real-time safe.
    void SetTransportTime(const nr::Time& time) override;
    void TransportLocated(const nr::Time& time) override;
    void TransportResumed() override {}
    void TransportStart() override;
    void TransportStop() override;

    /** Whether the transport watch runs (it rests while the transport stands); for tests. */
    bool IsWatchingTransport() const { return transportWatch.isTimerRunning(); }

    // The screens, for the shells and tests.
    TopBarComponent& GetTopBar() { return topBar; }
    TransportComponent& GetTransportBar() { return transportBar; }
    HeaderComponent& GetHeader() { return header; }
    IdeaSpaceComponent& GetIdeaSpaceScreen() { return ideaSpace; }
    IdeaComponent& GetIdeaScreen() { return ideaScreen; }
    AccountComponent& GetAccountScreen() { return accountScreen; }
    IdeaPropertiesComponent& GetPropertiesPanel() { return propertiesPanel; }
    SettingsComponent& GetSettingsScreen() { return settingsScreen; }
    CloudSyncWaitComponent* GetQuitSyncWait() const { return quitSyncWait.get(); }
    OnboardingComponent* GetOnboarding() const { return onboarding.get(); }
    OverlayComponent* GetOverlay() const { return overlay.get(); }
    WalkthroughManager* GetWalkthrough() const { return walkthrough.get(); }
    TranscodeWaitComponent* GetTranscodeWait() const { return transcodeWait.get(); }
    AccountCreationComponent* GetAccountCreation() const { return accountCreation.get(); }
    AboutComponent* GetAboutPage() const { return aboutPage.get(); }
    PrivacyComponent* GetPrivacyPage() const { return privacyPage.get(); }
    TermsAndConditionsComponent* GetTermsPage() const { return termsPage.get(); }
    BlurbComponent* GetBlurb() const { return blurb.get(); }
    AudioOptionsComponent* GetAudioOptions() const { return audioOptions.get(); }

private:
    void HandleBlurb(const std::string& text, const std::string& linkText, const std::string& linkUrl, int anchor,
                     bool show);
    /** takeBegun: whether the take being recorded had begun writing as the event happened. */
    void HandleTransport(int kind, const nr::Time& time, bool takeBegun);
    /** Notes a transport event, on the thread it happens on; on the message thread also handles every event
        noted so far. */
    void HeardTransport(int kind, const nr::Time& time);
    /** Message thread: handles the transport events noted on other threads, in order. */
    void TakeTransportEvents();
    /** The watch's tick: takes the events, and stops the watch once it may rest (kTransportWatchRestTicks). */
    void WatchTransport();
    /** Message thread: starts the watch if it rests (a transport with a controller only). */
    void WakeTransportWatch();
    /** Finds an idea among those the idea space lists. */
    IdeaActions::Lookup ListedIdeas();
    void StopRecordingOnSelectedTrack();
    void LayoutPopups(const MainViewLayout& layout);
    /** Hands the running walkthrough the first two track-select buttons of the idea screen's track view. */
    void AttachTrackButtons();
    template <typename Page> void ShowPage(std::unique_ptr<Page>& page);
    void AddInFront(juce::Component& popup);

    /** Takes the transport events on the message thread while a controller is attached. */
    class TransportWatch : public juce::Timer
    {
    public:
        explicit TransportWatch(MainContentComponent& v) : view(v) {}
        void timerCallback() override { view.WatchTransport(); }

    private:
        MainContentComponent& view;
    };

    nr::INRController* controller = nullptr;
    juce::Component::SafePointer<MainContentComponent> self;
    // The attached engine's time manager, which the transport's calls read on the thread they come from: set
    // before the view listens to the transport and cleared once it no longer does.
    std::atomic<nr::ITimeManager*> heardTimeManager{nullptr};
    TransportEvents transportEvents;
    TransportWatch transportWatch{*this};
    TransportWatchRest watchRest{kTransportWatchRestTicks};
    std::atomic<int> displayMode{0};
    TopBarComponent topBar;
    TransportComponent transportBar;
    HeaderComponent header;
    IdeaSpaceComponent ideaSpace;
    IdeaComponent ideaScreen;
    AccountComponent accountScreen;
    IdeaPropertiesComponent propertiesPanel;
    SettingsComponent settingsScreen;
    std::unique_ptr<CloudSyncWaitComponent> quitSyncWait;
    std::unique_ptr<OnboardingComponent> onboarding;
    std::unique_ptr<OverlayComponent> overlay;
    std::unique_ptr<WalkthroughManager> walkthrough;
    std::unique_ptr<TranscodeWaitComponent> transcodeWait;
    std::unique_ptr<AccountCreationComponent> accountCreation;
    std::unique_ptr<AboutComponent> aboutPage;
    std::unique_ptr<PrivacyComponent> privacyPage;
    std::unique_ptr<TermsAndConditionsComponent> termsPage;
    std::unique_ptr<BlurbComponent> blurb;
    std::atomic<int> blurbAnchor{kBlurbAnchor_SyncButton};
    std::unique_ptr<AudioOptionsComponent> audioOptions;
    std::atomic<bool> blurbShown{false};
    std::atomic<bool> hasController{false};
    std::atomic<bool> wideLayout{false};
};

/** A plain factory; the shells construct the view directly. */
MainContentComponent* createMainContentComponent();
