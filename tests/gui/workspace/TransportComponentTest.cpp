/*
 * Drives the transport bar by hand against a fake controller and checks labels, timer, recording,
 * layout, dragging and listener calls. The fixture builds the bar without a controller, and
 * Attach() connects one and enters mode 1. Tests then change the controller's plain fields, call
 * timerCallback or click a button, and read back the bar, the calls the controller recorded and
 * the texts logged by TransportEvents. Clicks need the message queue pumped before their effects
 * can be checked.
 */
#include "WorkspaceTestSupport.h"

#include "gui/workspace/TransportComponent.h"

#include <gtest/gtest.h>

namespace
{

// Logs each callback with its arguments as text, so one vector comparison checks which calls came
// and in what order. Choosing track 2 when none was selected gives "Selected 2 -1".
struct TransportEvents : TransportComponent::Listener
{
    void PlayClicked() override { events.push_back("Play"); }
    void RecordClicked(bool on) override { events.push_back(on ? "Record on" : "Record off"); }
    void RecordTrackSelected(int track, int previous) override
    {
        events.push_back("Selected " + std::to_string(track) + " " + std::to_string(previous));
    }
    void ReturnToZeroClicked() override { events.push_back("Zero"); }
    void PropertiesClicked() override { events.push_back("Properties"); }
    std::vector<std::string> events;
};

class TransportBarTest : public ::testing::Test
{
protected:
    // The controller is left out on purpose, since some tests check the bar before it has one. The
    // size matters to the layout test, whose numbers are worked out from 1024 x 102.
    TransportBarTest()
    {
        nr::test::Look();
        bar.AddListener(&events);
        bar.setSize(1024, 102);
    }

    void Attach()
    {
        bar.SetController(&controller);
        bar.EnableControls();
        bar.SetMode(1);
    }

    // The click is posted as a message, so the queue is pumped here and callers can check the
    // result at once.
    void ClickRecord()
    {
        bar.GetRecordButton().triggerClick();
        nr::test::PumpPending();
    }

    // The clock counts in samples, so the seconds are converted by the same time manager. The
    // labels do not follow until the next timerCallback.
    void SetClockSeconds(double seconds)
    {
        nr::ITimeManager* tm = controller.engine.GetTimeManager();
        tm->SetTimelineClockTime(tm->ToSamples(nr::Time::Seconds(seconds)));
    }

    // Declared before the bar, so it is destroyed after it and the pointer given in Attach() stays
    // valid for the bar's whole life.
    nr::test::WorkspaceController controller;
    TransportComponent bar;
    TransportEvents events;
};

TEST_F(TransportBarTest, TimeLabelsShowMinutesAndSeconds)
{
    bar.timerCallback();
    EXPECT_EQ(bar.GetPositionLabel().getText(), "-:--") << "no controller yet";
    EXPECT_EQ(bar.GetEndLabel().getText(), "-:--");

    Attach();
    bar.timerCallback();
    EXPECT_EQ(bar.GetPositionLabel().getText(), "0:00") << "no idea open";
    EXPECT_EQ(bar.GetEndLabel().getText(), "-:--");

    controller.ideaOpen = true;
    controller.ideaSeconds = 30.0;
    struct Case
    {
        double position;
        bool recording;
        const char* positionText;
        const char* endText;
    };
    // Seconds are cut off, not rounded, so 59.99 shows 0:59. Minutes run on past an hour: 3601 =
    // 60 * 60 + 1 shows 60:01. A position of 65 without recording leaves the end at 0:30.
    const Case cases[] = {
        {0.0, false, "0:00", "0:30"},
        {59.99, false, "0:59", "0:30"},
        {65.0, false, "1:05", "0:30"},
        {600.0, false, "10:00", "0:30"},
        {3601.0, false, "60:01", "0:30"},
        // While recording past the idea's end the end label follows the position; inside it, it keeps the length.
        {45.0, true, "0:45", "0:45"},
        {10.0, true, "0:10", "0:30"},
    };
    for (const auto& c : cases)
    {
        // Both the recording flag and the clock must be set before the tick, because the end label
        // depends on the two together.
        controller.recording = c.recording;
        SetClockSeconds(c.position);
        bar.timerCallback();
        EXPECT_EQ(bar.GetPositionLabel().getText(), c.positionText) << c.position;
        EXPECT_EQ(bar.GetEndLabel().getText(), c.endText) << c.position;
    }
}

TEST_F(TransportBarTest, TimerRunsOnlyWhileSomethingMovesOrPlays)
{
    // Calls the callback directly, so the test counts ticks without waiting for real time to pass.
    auto tick = [&](int n)
    {
        for (int i = 0; i < n; ++i)
            bar.timerCallback();
    };
    tick(TransportComponent::kIdleTicks);
    EXPECT_FALSE(bar.isTimerRunning()) << "nothing to show before a controller";
    Attach();
    controller.ideaOpen = true;
    controller.ideaSeconds = 30.0;
    // Attaching a controller has started the timer again after it came to rest above.
    ASSERT_TRUE(bar.isTimerRunning());
    tick(TransportComponent::kIdleTicks);
    EXPECT_FALSE(bar.isTimerRunning()) << "at rest";
    EXPECT_EQ(bar.GetEndLabel().getText(), "0:30") << "the last ticks brought the labels up to date";

    // A position change from outside wakes it for long enough to show the new position, then it rests.
    SetClockSeconds(12.0);
    bar.SetTime(controller.engine.GetTimeManager()->ToSamples(nr::Time::Seconds(12.0)));
    EXPECT_TRUE(bar.isTimerRunning());
    tick(TransportComponent::kIdleTicks);
    EXPECT_EQ(bar.GetPositionLabel().getText(), "0:12");
    EXPECT_FALSE(bar.isTimerRunning());

    // Playing or recording keeps it running however long.
    controller.engine.GetTransport()->Start(0);
    bar.SetPlaying(true);
    // Ten times the idle limit shows that the timer is being kept awake, not merely finishing its
    // idle stretch.
    tick(10 * TransportComponent::kIdleTicks);
    EXPECT_TRUE(bar.isTimerRunning());
    controller.engine.GetTransport()->Stop();
    controller.recording = true;
    tick(10 * TransportComponent::kIdleTicks);
    EXPECT_TRUE(bar.isTimerRunning());
    controller.recording = false;
    bar.SetPlaying(false);
    tick(TransportComponent::kIdleTicks);
    EXPECT_FALSE(bar.isTimerRunning());
}

TEST_F(TransportBarTest, RecordChoosesTheFirstEmptyTrackWhenNoneIsSelected)
{
    Attach();
    // An end of 0 marks an empty track. Tracks 0 and 1 hold audio, so the first empty one is index
    // 2.
    controller.trackEnds = {48000, 96000, 0, 0};
    ClickRecord();
    EXPECT_EQ(controller.selectedTrack, 2);
    EXPECT_EQ(controller.recordedTracks, std::vector<int>{2});
    // The selection is reported before the recording, with -1 as the previous track because none
    // was selected.
    EXPECT_EQ(events.events, (std::vector<std::string>{"Selected 2 -1", "Record on"}));
    EXPECT_TRUE(bar.GetRecordButton().getToggleState());

    // A second click stops the recording on the selected track and stops the transport where it is.
    controller.engine.GetTransport()->Start(0);
    ClickRecord();
    EXPECT_EQ(controller.stoppedTracks, std::vector<int>{2});
    EXPECT_EQ(controller.engine.GetTransport()->GetState(), nr::kTransportState_Stopped);
    EXPECT_EQ(events.events.back(), "Record off");
}

TEST_F(TransportBarTest, RecordOnASelectedTrackEvenWithAudio)
{
    Attach();
    controller.trackEnds = {48000, 96000, 0, 0};
    controller.selectedTrack = 1;
    ClickRecord();
    EXPECT_EQ(controller.recordedTracks, std::vector<int>{1});
    // There is no "Selected" entry, because the track was already selected and the click did not
    // change it.
    EXPECT_EQ(events.events, std::vector<std::string>{"Record on"});
}

TEST_F(TransportBarTest, NoEmptyTrackShowsTheBoxAndTellsNoListener)
{
    Attach();
    // Any end above 0 counts as audio, even a single sample, so no track is left to choose.
    controller.trackEnds = {1, 2, 3, 4};
    ClickRecord();
    // Asserted, not just expected, because the lines below index the first box.
    ASSERT_EQ(controller.boxes.size(), 1u);
    EXPECT_EQ(controller.boxes[0].kind, 0);
    EXPECT_EQ(controller.boxes[0].icon, 3);
    EXPECT_EQ(controller.boxes[0].title, "No empty tracks");
    EXPECT_EQ(controller.boxes[0].text, "All tracks have audio data on them.  To record on a specific track, "
                                        "please select it before clicking record.");
    EXPECT_FALSE(bar.GetRecordButton().getToggleState());
    EXPECT_TRUE(controller.recordedTracks.empty());
    EXPECT_TRUE(events.events.empty());
}

TEST_F(TransportBarTest, FailedStartUntogglesRecordAndSaysSo)
{
    Attach();
    controller.trackEnds = {0, 0, 0, 0};
    controller.selectedTrack = 0;
    controller.startRecordingResult = nr::kResult_Error;
    ClickRecord();
    EXPECT_FALSE(bar.GetRecordButton().getToggleState());
    ASSERT_EQ(controller.boxes.size(), 1u);
    EXPECT_EQ(controller.boxes[0].title, "Recording Failed");
    EXPECT_TRUE(events.events.empty()) << "no recording started, so no RecordClicked";

    // When the track had to be chosen, the choice is still reported (the track stays selected).
    controller.selectedTrack = -1;
    ClickRecord();
    EXPECT_FALSE(bar.GetRecordButton().getToggleState());
    EXPECT_EQ(events.events, std::vector<std::string>{"Selected 0 -1"});
}

TEST_F(TransportBarTest, RecordIsShownAndLaidOutOnlyInIdeaMode)
{
    Attach();
    // 1024 x 102: button row t = 61 high from y 41, buttons b = 61 wide, right margin 6.
    EXPECT_TRUE(bar.GetRecordButton().isVisible());
    // Buttons are placed from the right: 1024 - 6 - 61 = 957, then 61 less for each one, giving
    // 896, 835 and 774. The title takes the 774 that remain.
    EXPECT_EQ(bar.GetPropertiesButton().getBounds(), juce::Rectangle<int>(957, 41, 61, 61));
    EXPECT_EQ(bar.GetRecordButton().getBounds(), juce::Rectangle<int>(896, 41, 61, 61));
    EXPECT_EQ(bar.GetPlayButton().getBounds(), juce::Rectangle<int>(835, 41, 61, 61));
    EXPECT_EQ(bar.GetReturnToZeroButton().getBounds(), juce::Rectangle<int>(774, 41, 61, 61));
    EXPECT_EQ(bar.GetTitleLabel().getBounds(), juce::Rectangle<int>(0, 41, 774, 61));
    // Slider s = 26 high ending at the band; labels over the same strip, the position label 82 wide.
    EXPECT_EQ(bar.GetSlider().getBounds(), juce::Rectangle<int>(0, 15, 1024, 26));
    EXPECT_EQ(bar.GetPositionLabel().getBounds(), juce::Rectangle<int>(0, 0, 82, 26));
    EXPECT_EQ(bar.GetEndLabel().getBounds(), juce::Rectangle<int>(0, 0, 1024, 26));

    for (int mode : {0, 2, 3})
    {
        bar.SetMode(mode);
        EXPECT_FALSE(bar.GetRecordButton().isVisible());
        EXPECT_FALSE(bar.GetRecordButton().isEnabled());
        // Without Record its place closes up: Play moves from 835 to 896 and Return to Zero from
        // 774 to 835.
        EXPECT_EQ(bar.GetPlayButton().getBounds(), juce::Rectangle<int>(896, 41, 61, 61));
        EXPECT_EQ(bar.GetReturnToZeroButton().getBounds(), juce::Rectangle<int>(835, 41, 61, 61));
    }
    nr::test::CheckSnapshot(bar, "transport_bar_idea_space");
    bar.SetMode(1);
    bar.SetTitle("Brave Tiger");
    nr::test::CheckSnapshot(bar, "transport_bar_idea");
}

TEST_F(TransportBarTest, PlaybackDisablesRecordUnlessItRecords)
{
    Attach();
    bar.SetPlaying(true);
    EXPECT_TRUE(bar.GetPlayButton().getToggleState());
    EXPECT_FALSE(bar.GetRecordButton().isEnabled());
    bar.SetPlaying(false);
    EXPECT_FALSE(bar.GetPlayButton().getToggleState());
    EXPECT_TRUE(bar.GetRecordButton().isEnabled());

    // Entering the idea screen during playback shows Record disabled; while recording it stays usable.
    bar.SetMode(0);
    bar.SetPlaying(true);
    bar.SetMode(1);
    EXPECT_FALSE(bar.GetRecordButton().isEnabled());
    bar.SetPlaying(false);
    // Toggling without a notification makes the bar look as if it were recording, without running
    // the click handling.
    bar.GetRecordButton().setToggleState(true, juce::dontSendNotification);
    bar.SetPlaying(true);
    bar.SetMode(1);
    EXPECT_TRUE(bar.GetRecordButton().isEnabled());
    // A transport stop untoggles Record too.
    bar.SetPlaying(false);
    EXPECT_FALSE(bar.GetRecordButton().getToggleState());
}

TEST_F(TransportBarTest, DraggingLocatesAndReleasingSeeks)
{
    Attach();
    nr::ITimeManager* tm = controller.engine.GetTimeManager();
    nr::ITransport* transport = controller.engine.GetTransport();
    // Compares in whole samples, using the same conversion as the transport's time.
    const auto samplesOf = [&](double seconds) { return tm->ToSamples(nr::Time::Seconds(seconds)).int64(); };
    tm->SetSnapMode(0); // no snapping, so the transport lands exactly where the slider points

    // Stopped and dragging: every value locates the transport (its start position) at once.
    bar.sliderDragStarted(&bar.GetSlider());
    EXPECT_TRUE(bar.IsDragging());
    // A synchronous notification reaches the bar before setValue returns, so the locate time can
    // be read on the next line.
    bar.GetSlider().setValue(12.0, juce::sendNotificationSync);
    EXPECT_EQ(transport->GetLocateTime(false).int64(), samplesOf(12.0));
    bar.sliderDragEnded(&bar.GetSlider());

    // Not dragging (a click or the value arriving after release): a seek, which a stopped transport applies.
    bar.GetSlider().setValue(20.0, juce::sendNotificationSync);
    EXPECT_EQ(transport->GetLocateTime(false).int64(), samplesOf(20.0));
}

TEST_F(TransportBarTest, ButtonsReportToListenersLastAddedFirst)
{
    Attach();
    TransportEvents second;
    bar.AddListener(&second);
    std::vector<std::string> order;
    // Both probes write their name to one shared vector, and only for Play, so it shows the order
    // in which listeners are called. The vector is held by reference and must outlive them.
    struct Probe : TransportComponent::Listener
    {
        Probe(std::vector<std::string>& order, std::string name) : order(order), name(std::move(name)) {}
        void PlayClicked() override { order.push_back(name); }
        void RecordClicked(bool) override {}
        void RecordTrackSelected(int, int) override {}
        void ReturnToZeroClicked() override {}
        void PropertiesClicked() override {}
        std::vector<std::string>& order;
        std::string name;
    } a(order, "a"), b(order, "b");
    bar.AddListener(&a);
    bar.AddListener(&b);
    bar.GetPlayButton().triggerClick();
    bar.GetReturnToZeroButton().triggerClick();
    bar.GetPropertiesButton().triggerClick();
    // One pump delivers all three posted clicks, and second logs them in the order they were
    // triggered.
    nr::test::PumpPending();
    // a was added before b, yet b is called first.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(second.events, (std::vector<std::string>{"Play", "Zero", "Properties"}));
    EXPECT_FALSE(bar.GetPlayButton().getToggleState()) << "Play's toggle is set only by the program";
}

} // namespace
