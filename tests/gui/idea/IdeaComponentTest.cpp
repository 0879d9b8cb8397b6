/*
 * Exercises the whole idea screen over a test controller: the swap between track wheel and strip,
 * the panels behind the top-bar buttons, time conversion, insets and the cloud-sync overlay. The
 * fixture owns the buttons, controller and listeners that the screen is given, so the screen has
 * to go first. Tests that need an open idea call OpenIdea, which attaches the controller, sets the
 * layout and bounds and then refreshes. Selecting takes two steps: a click on the view changes the
 * controller's selection, and SelectTrack then brings views and panels into line. Clicks arrive as
 * messages, so the queue is pumped before results are read.
 */
#include "IdeaTestSupport.h"

#include "gui/idea/CloudSyncWaitComponent.h"
#include "gui/idea/IdeaComponent.h"
#include "gui/idea/MasterFxComponent.h"
#include "gui/idea/MetronomeComponent.h"
#include "gui/idea/NRViewportComponent.h"
#include "gui/idea/TrackFxComponent.h"
#include "gui/tracks/TrackStrip.h"
#include "gui/tracks/TrackWheel.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

namespace
{

using nr::test::IdeaController;
using Rect = juce::Rectangle<int>;

struct ScreenLog : IdeaComponent::Listener
{
    void TrackViewCreated() override { ++created; }
    void TrackAnimationFinished() override { ++settled; }
    // Counts swaps between wheel and strip. The first wheel is not included, because it exists
    // before this listener is added.
    int created = 0;
    int settled = 0;
};

/** The main view's part: it stops a recording when the transport stops. */
struct OwnerLog : nr::ITransport::Listener
{
    void SetTransportTime(const nr::Time&) override {}
    void TransportLocated(const nr::Time&) override {}
    void TransportResumed() override {}
    void TransportStart() override {}
    void TransportStop() override { ++stops; }
    int stops = 0;
};

class IdeaScreenTest : public ::testing::Test
{
protected:
    IdeaScreenTest()
    {
        nr::test::Look();
        // A JUCE button otherwise keeps its toggle state when clicked, and the tests read that
        // state beside the panel it stands for.
        for (auto* button : {&fx, &mixer, &metronome, &bounce})
            button->setClickingTogglesState(true);
        // Made in the body so that Look() runs first; a plain member would be constructed before
        // it.
        screen = std::make_unique<IdeaComponent>();
        screen->SetOwner(&owner);
        screen->SetTopBarButtons(&fx, &mixer, &metronome, &bounce);
        screen->addListener(&log);
    }
    // Ends the screen while the buttons, controller and listeners it was given are still alive.
    ~IdeaScreenTest() override { screen.reset(); }

    /** A top-bar click as JUCE delivers it: the toggle flips, then the listeners hear of it. */
    static void Click(juce::Button& button)
    {
        button.triggerClick();
        nr::test::PumpPending();
    }
    // Null whenever the frame is hidden, even if it still holds its last child, so a result means
    // a panel is really on show.
    nr::ViewportChild* Shown()
    {
        auto& frame = screen->GetFxViewport();
        return frame.isVisible() ? frame.GetChild() : nullptr;
    }
    /** Four tracks with audio, an open idea, a controller attached and laid out at w x h. */
    void OpenIdea(int w, int h, bool wide)
    {
        // Track ends are in samples: at 44100 Hz, 441000 is 10 seconds.
        controller.trackEnd = {441000, 300000, 600000, 200000};
        screen->SetController(&controller);
        screen->SetWideLayout(wide);
        screen->setBounds(0, 0, w, h);
        screen->RefreshIdea();
    }

    juce::DrawableButton fx{"FX", juce::DrawableButton::ImageOnButtonBackground};
    juce::DrawableButton mixer{"Mixer", juce::DrawableButton::ImageOnButtonBackground};
    juce::DrawableButton metronome{"MetronomeButton", juce::DrawableButton::ImageOnButtonBackground};
    juce::DrawableButton bounce{"Bounce", juce::DrawableButton::ImageOnButtonBackground};
    IdeaController controller;
    OwnerLog owner;
    ScreenLog log;
    std::unique_ptr<IdeaComponent> screen;
};

TEST_F(IdeaScreenTest, TheWideLayoutSwitchesFromTheWheelToTheStripOnce)
{
    ASSERT_NE(screen->GetTrackWheel(), nullptr);
    EXPECT_TRUE(screen->GetTrackWheel()->isVisible());
    // No controller is attached yet; the wheel has its four tracks without one.
    EXPECT_EQ(screen->GetTrackWheel()->GetTrackCount(), 4u);
    EXPECT_EQ(screen->GetTrackStrip(), nullptr);

    screen->SetWideLayout(true);
    screen->setBounds(0, 0, 800, 300);
    ASSERT_NE(screen->GetTrackStrip(), nullptr);
    EXPECT_EQ(screen->GetTrackWheel(), nullptr);
    EXPECT_EQ(log.created, 1);
    EXPECT_EQ(screen->GetTrackStrip()->getBounds(), Rect(0, 0, 800, 300));
    EXPECT_EQ(screen->GetTrackStrip()->GetTrackCount(), 4u);
    screen->setBounds(0, 0, 700, 300);
    screen->resized();
    EXPECT_EQ(log.created, 1) << "the same flag creates nothing more";

    screen->SetWideLayout(false);
    // The bounds stay 700 x 300, so JUCE would not call resized() by itself; the test calls it to
    // have the new flag laid out.
    screen->resized();
    EXPECT_NE(screen->GetTrackWheel(), nullptr);
    EXPECT_EQ(screen->GetTrackStrip(), nullptr);
    EXPECT_EQ(log.created, 2);
}

TEST_F(IdeaScreenTest, PositionsCrossAsHundredthsOfASecond)
{
    OpenIdea(400, 400, false);
    // 44100 Hz: 88200 samples are 200 hundredths; 44099 samples truncate to 99.
    screen->SetPosition(88200, false);
    EXPECT_EQ(screen->GetTrackWheel()->GetPosition(), 200);
    screen->SetPosition(44099, false);
    EXPECT_EQ(screen->GetTrackWheel()->GetPosition(), 99);

    auto* transport = controller.engine.GetTransport();
    (void)transport->Seek(nr::Time::Samples(std::int64_t{88200}), false, false);
    // Gives 200 and not the 99 of the last SetPosition: the time comes from the transport, not
    // from what the wheel shows.
    EXPECT_EQ(screen->GetTimeForTrackWheel(), 200);

    // The seek snaps by the time manager's snap mode; without one it lands exactly.
    controller.engine.GetTimeManager()->SetSnapMode(0);
    // The way back multiplies: 300 hundredths at 441 samples each make 132300.
    screen->PositionChanged(300);
    // Starts at a value no seek here produces, so a GetPosition that wrote nothing would fail the
    // check.
    std::int64_t samples = -1;
    (void)transport->GetPosition(&samples);
    EXPECT_EQ(samples, 132300);

    // Without a controller neither the waveform nor the play head reaches anything.
    screen->SetController(nullptr);
    // Filled beforehand, so an unchanged vector shows that the request did not even clear it.
    std::vector<float> peaks{1.0f};
    screen->GetWaveform(0, false, 0, 4, &peaks);
    EXPECT_EQ(peaks, std::vector<float>{1.0f});
    // With a controller this would seek to 10 x 441 = 4410 samples; the transport has to stay at
    // 132300.
    screen->PositionChanged(10);
    (void)transport->GetPosition(&samples);
    EXPECT_EQ(samples, 132300);
}

TEST_F(IdeaScreenTest, TopBarButtonsOpenOnePanelAtATime)
{
    OpenIdea(600, 400, false);

    // No selected track: FX opens the master effects.
    Click(fx);
    EXPECT_EQ(Shown(), &screen->GetMasterFx());
    EXPECT_TRUE(fx.getToggleState());

    // A selected track: FX shows the track effects in place of the master panel.
    controller.selected = 1;
    // The test does both halves of a selection change: it sets the controller's track and then
    // tells the screen.
    screen->SelectTrack(1, -1);
    Click(fx);
    EXPECT_EQ(Shown(), &screen->GetTrackFx());
    EXPECT_FALSE(screen->GetMasterFx().isVisible());

    // The metronome replaces an effects panel and releases FX.
    Click(metronome);
    EXPECT_EQ(Shown(), &screen->GetMetronome());
    EXPECT_FALSE(fx.getToggleState());
    EXPECT_TRUE(metronome.getToggleState());

    // The bounce panel closes the side panel; FX then hides the bounce panel again.
    Click(bounce);
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_FALSE(metronome.getToggleState());
    EXPECT_TRUE(screen->GetBouncePanel().isVisible());
    Click(fx);
    EXPECT_EQ(Shown(), &screen->GetTrackFx());
    EXPECT_FALSE(screen->GetBouncePanel().isVisible());
    EXPECT_FALSE(bounce.getToggleState());

    // FX again closes its panel and undoes its edits.
    screen->GetTrackFx().GetVolumeSlider().setValue(0.2, juce::sendNotificationSync);
    Click(fx);
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_FALSE(fx.getToggleState());
    // 1.0 is the value the panel found when it opened. The slider edit had put 0.2 into the
    // parameter at once, so closing has to write the old value back.
    EXPECT_DOUBLE_EQ(controller.TrackFx(1, {0, 0, 0}).value, 1.0);

    // The mixer closes a panel too and shows the views' controls.
    Click(metronome);
    Click(mixer);
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_TRUE(screen->GetTrackWheel()->AreTrackControlsShown());

    // A display-mode change hides everything at once.
    Click(bounce);
    // No button is clicked here, so the call itself must release the Bounce toggle as well as hide
    // the panel.
    screen->HidePanels();
    EXPECT_FALSE(screen->GetBouncePanel().isVisible());
    EXPECT_FALSE(bounce.getToggleState());
}

TEST_F(IdeaScreenTest, BounceStopsARunningTransportFirst)
{
    OpenIdea(600, 400, false);
    auto* transport = controller.engine.GetTransport();
    transport->SetState(nr::kTransportState_Running);
    Click(bounce);
    // The stop goes through the transport's listeners, so the owner hears of it and can end a
    // recording.
    EXPECT_EQ(owner.stops, 1);
    EXPECT_EQ(transport->GetState(), nr::kTransportState_Stopped);
    EXPECT_TRUE(screen->GetBouncePanel().isVisible());
    Click(bounce);
    EXPECT_FALSE(screen->GetBouncePanel().isVisible());
    EXPECT_EQ(owner.stops, 1) << "a stopped transport needs no stop";

    Click(bounce);
    // Closing from inside the panel must release the top-bar button too; left down, it would stand
    // for a panel that is hidden.
    screen->GetBouncePanel().GetCancelButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_FALSE(screen->GetBouncePanel().isVisible());
    EXPECT_FALSE(bounce.getToggleState());
}

TEST_F(IdeaScreenTest, PanelsTakeTheScreenLessItsInsets)
{
    const struct
    {
        bool wide;
        int w, h;
        // Width and height are what the insets leave: 600 - 10 - 10 = 580 and 400 - 6 - 6 = 388.
        // In the last case 100 x 0.029161604 = 2.92 gives 3 on top and 100 x 0.038882140 = 3.89
        // gives 4 below, leaving 93.
        Rect panels;
    } cases[] = {
        // Narrow: 600 x 0.016103059 = 9.66 -> 10 a side; 400 x 0.016170762 = 6.47 -> 6 on top; 6.21 -> 6 below.
        {false, 600, 400, {10, 6, 580, 388}},
        // Wide: 1000 x 0.009057971 = 9.06 -> 9; 300 x 0.029161604 = 8.75 -> 9; 300 x 0.038882140 = 11.66 -> 12.
        {true, 1000, 300, {9, 9, 982, 279}},
        // Wide, 276 pixels: 2.5 rounds to the even 2 at each side.
        {true, 276, 100, {2, 3, 272, 93}},
    };
    for (const auto& c : cases)
    {
        screen->SetWideLayout(c.wide);
        screen->setBounds(0, 0, c.w, c.h);
        screen->resized();
        EXPECT_EQ(screen->PanelArea(), c.panels) << c.w << "x" << c.h;
        EXPECT_EQ(screen->GetFxViewport().getBounds(), c.panels);
        EXPECT_EQ(screen->GetBouncePanel().getBounds(), c.panels);
    }
}

TEST_F(IdeaScreenTest, ClosingTheIdeaUnbindsViewsAndPanelsBeforeItsParametersGo)
{
    OpenIdea(600, 400, false);
    controller.selected = 2;
    screen->SelectTrack(2, -1);
    // These four checks make the later ones meaningful: a parameter that was never bound would
    // pass as unbound after ClearIdea.
    EXPECT_FALSE(controller.Parameter(0, 2).listeners.empty()) << "the wheel's mute buttons are bound";
    EXPECT_FALSE(controller.Master({0, 6, 0}).listeners.empty());
    EXPECT_FALSE(controller.Metronome(10).listeners.empty());
    EXPECT_FALSE(controller.TrackFx(2, {0, 0, 0}).listeners.empty());

    // Has to run while the parameters still exist, because unbinding takes each control out of its
    // parameter's listener list.
    screen->ClearIdea();
    for (int t = 0; t < 4; ++t)
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE(controller.Parameter(t, p).listeners.empty()) << t << "/" << p;
    for (auto* parameter : controller.AllParameters())
        EXPECT_TRUE(parameter->listeners.empty()) << parameter->info.name;
}

TEST_F(IdeaScreenTest, ATrackChosenOnTheViewBecomesTheSelectedTrack)
{
    OpenIdea(600, 400, false);
    auto* wheel = screen->GetTrackWheel();
    // Waits for the wheel to come to rest, so the click does not land in the middle of a selection
    // animation.
    ASSERT_TRUE(nr::test::PumpUntil([&] { return !wheel->IsSelectionAnimationRunning(); }));
    auto* handle = wheel->GetTrackHandle(2);
    ASSERT_NE(handle, nullptr);
    handle->triggerClick();
    nr::test::PumpPending();
    // The click reaches only as far as the controller; the panels move to track 2 with the
    // SelectTrack call below.
    EXPECT_EQ(controller.selected, 2);

    // The controller tells the view of the selection; the panels and views follow it.
    screen->SelectTrack(2, -1);
    ASSERT_TRUE(nr::test::PumpUntil([&] { return !wheel->IsSelectionAnimationRunning(); }));
    EXPECT_EQ(screen->GetSelectedTrack(), 2);
    EXPECT_EQ(screen->GetTrackFx().GetTrack(), 2);
    controller.recording = true;
    screen->SetRecording(true);
    EXPECT_TRUE(screen->GetTrackWheel()->IsRecording());
}

TEST_F(IdeaScreenTest, TheCloudSyncOverlayIsOneSpinnerWithoutCancel)
{
    screen->setBounds(0, 0, 500, 400);
    screen->ShowCloudSyncWait(true);
    auto* wait = screen->GetCloudSyncWait();
    ASSERT_NE(wait, nullptr);
    screen->ShowCloudSyncWait(true);
    // The same pointer shows that a second request keeps the overlay already there and does not
    // stack another.
    EXPECT_EQ(screen->GetCloudSyncWait(), wait);
    EXPECT_EQ(wait->getBounds(), Rect(0, 0, 500, 400));
    EXPECT_FALSE(wait->GetCancelButton().isVisible());
    int quits = 0;
    // Counts in place of quitting, so a wrong quit would fail the test and not end the test
    // program.
    CloudSyncWaitComponent::SetQuitAction([&] { ++quits; });
    // Called directly, so the test need not wait for the timer.
    wait->timerCallback();
    EXPECT_EQ(quits, 0) << "the idea screen's overlay never ends the program";
    // The action is static and captures a local by reference, so it must be reset before this test
    // returns.
    CloudSyncWaitComponent::SetQuitAction(nullptr);
    screen->ShowCloudSyncWait(false);
    EXPECT_EQ(screen->GetCloudSyncWait(), nullptr);
    // Hiding with no overlay present must be harmless.
    screen->ShowCloudSyncWait(false);
}

} // namespace
