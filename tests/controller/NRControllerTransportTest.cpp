#include "ControllerTestSupport.h"

#include "interfaces/IProcessorParameter.h"

#include <functional>
#include <mutex>
#include <thread>

namespace nr::test
{
namespace
{

constexpr ParameterID kMetronomeOn{0, 7, 0};
constexpr ParameterID kTempo{0, 9, 0};

class TransportTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_EQ(controller->Startup(), kResult_Success);
        ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    }

    IProcessorParameter* Metronome(const ParameterID& id)
    {
        IProcessorParameter* parameter = nullptr;
        EXPECT_EQ(controller->GetMetronomeParameter(id, parameter), kResult_Success);
        return parameter;
    }
    int Measure(const Time& t) { return int(TimeManager()->ToMBT(t).MeasureBeatTick().GetMeasureField()); }
};

TEST_F(TransportTest, CountInForcesTheMetronomeOnAndRestoresTheUsersChoice)
{
    for (const double userChoice : {0.0, 1.0})
    {
        SCOPED_TRACE(userChoice);
        Metronome(kMetronomeOn)->SetValue(userChoice, false);
        EXPECT_EQ(controller->PrepareCountIn(), kResult_Success);
        EXPECT_EQ(Metronome(kMetronomeOn)->GetValue(), 1.0);
        controller->TransportResumed(); // the count-in is over
        EXPECT_EQ(Metronome(kMetronomeOn)->GetValue(), userChoice);
    }
}

TEST_F(TransportTest, ACountInEndingOnTheAudioThreadRestoresTheMetronomeOnTheMessageThread)
{
    // The audio thread ends the count-in; the metronome parameter, which the message thread writes too, is put
    // back to the user's choice on the message thread, within the playback watch's period.
    PrepareEngine(*controller);
    IProcessorParameter* on = Metronome(kMetronomeOn);
    on->SetValue(0.0, false);
    {
        // As a recording with a count-in starts it.
        const std::lock_guard<std::recursive_mutex> lock(controller->GetEngine()->GetMutex());
        ASSERT_EQ(Transport()->Pause(), kResult_Success);
        ASSERT_EQ(controller->PrepareCountIn(), kResult_Success);
        Transport()->SetState(kTransportState_Waiting);
    }
    EXPECT_EQ(on->GetValue(), 1.0);

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> input(2, 512), output(2, 512);
            input.clear();
            (void)controller->GetEngine()->ProcessBlock(input, output); // the count-in (of no length) ends
        });
    audio.join();
    ASSERT_TRUE(Transport()->IsRunning());
    EXPECT_EQ(on->GetValue(), 1.0) << "the audio thread left the parameter alone";
    EXPECT_TRUE(PumpUntil([&] { return on->GetValue() == 0.0; }, 5000));
    (void)Transport()->Stop();
}

TEST_F(TransportTest, TempoIsKeptInTheIdeaOnlyWhenPersisted)
{
    ASSERT_EQ(controller->SetTempo(120.0, false), kResult_Success);
    EXPECT_EQ(TimeManager()->GetCurrentTempo(), 120.0);
    EXPECT_NE(Metronome(kTempo)->GetValue(), 120.0);
    ASSERT_EQ(controller->SetTempo(132.0, true), kResult_Success);
    EXPECT_EQ(Metronome(kTempo)->GetValue(), 132.0);

    controller->SetModel(nullptr);
    EXPECT_EQ(controller->SetTempo(100.0, true), kResult_Error); // no idea to keep it in
    EXPECT_EQ(TimeManager()->GetCurrentTempo(), 100.0);
}

TEST_F(TransportTest, LoopMeasuresOutsideTheRangeFallBackToTheEdges)
{
    controller->SetLoopEndMeasure(9);
    EXPECT_EQ(Measure(Transport()->GetLoopEnd()), 9);
    struct Case
    {
        int measure;
        int expected;
    };
    for (const auto c : {Case{3, 3}, Case{0, 1}, Case{9, 1}, Case{12, 1}})
    {
        controller->SetLoopStartMeasure(std::int16_t(c.measure));
        EXPECT_EQ(Measure(Transport()->GetLoopStart()), c.expected) << "start " << c.measure;
    }
    controller->SetLoopStartMeasure(4);
    for (const auto c : {Case{6, 6}, Case{4, 2048}, Case{2, 2048}})
    {
        controller->SetLoopEndMeasure(std::int16_t(c.measure));
        EXPECT_EQ(Measure(Transport()->GetLoopEnd()), c.expected) << "end " << c.measure;
    }
    EXPECT_TRUE(controller->IsModified());
}

TEST_F(TransportTest, TrackLoopsAreSnappedKeptValidAndRefusedForBadTracks)
{
    controller->SetSnapMode(2, false); // nearest measure
    const auto measure = [&](int m) { return TimeManager()->ToSamples(Time(MeasureBeatTick(std::uint32_t(m), 1, 0))); };

    ASSERT_EQ(controller->SetTrackLoopStart(1, measure(5)), kResult_Success);
    ASSERT_EQ(controller->SetTrackLoopEnd(1, measure(3)), kResult_Success); // before the start
    EXPECT_EQ(Measure(controller->GetTrackLoopEnd(1)), 3);
    EXPECT_EQ(Measure(controller->GetTrackLoopStart(1)), 2); // one measure before the new end

    EXPECT_FALSE(controller->IsTrackLooping(1));
    EXPECT_EQ(controller->ToggleTrackLooping(1), kResult_Success);
    EXPECT_TRUE(controller->IsTrackLooping(1));

    for (const int bad : {-1, 4, 7})
    {
        EXPECT_EQ(controller->ToggleTrackLooping(bad), kResult_Error);
        EXPECT_EQ(controller->SetTrackLoopStart(bad, measure(2)), kResult_Error);
        EXPECT_TRUE(controller->GetTrackLoopStart(bad).IsZero());
        EXPECT_FALSE(controller->IsTrackLooping(bad));
    }
}

TEST_F(TransportTest, SnapModeAndRulerModeLiveInTheIdea)
{
    controller->SetModified(false);
    controller->SetSnapMode(2, false);
    EXPECT_EQ(controller->GetSnapMode(), 2);
    EXPECT_FALSE(controller->IsModified());
    controller->SetSnapMode(1, true);
    EXPECT_TRUE(controller->IsModified());

    controller->SetModified(false);
    const int ruler = controller->GetTimeRulerMode();
    EXPECT_EQ(controller->SetTimeRulerMode(ruler), kResult_Success);
    EXPECT_FALSE(controller->IsModified()); // the same mode changes nothing
    EXPECT_EQ(controller->SetTimeRulerMode(1 - ruler), kResult_Success);
    EXPECT_TRUE(controller->IsModified());

    controller->SetModel(nullptr);
    EXPECT_EQ(controller->GetSnapMode(), 0);
    EXPECT_EQ(controller->GetTimeRulerMode(), 1);
    Time t = Time::Samples(1000);
    EXPECT_EQ(controller->SnapTime(t), kResult_Error);
    EXPECT_EQ(t, Time::Samples(1000));
}

/** Counts the transport's starts and stops. */
struct StartStopCounter : ITransport::Listener
{
    void SetTransportTime(const Time&) override {}
    void TransportLocated(const Time&) override {}
    void TransportResumed() override {}
    void TransportStart() override { ++starts; }
    void TransportStop() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

/** An idea holding one second of audio (44100 samples), played at 44.1 kHz in 512-sample blocks without a view. */
class PlaybackEndTest : public TransportTest
{
protected:
    static constexpr std::int64_t kIdeaEnd = 44100;
    static constexpr int kBlock = 512;

    void SetUp() override
    {
        TransportTest::SetUp();
        PrepareEngine(*controller, 44100.0, kBlock);
        ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
        ASSERT_TRUE(WriteSineWav(wav.getFile(), 1.0).existsAsFile());
        ASSERT_EQ(controller->ImportAudioFile(0, wav.getFile().getFullPathName().toStdString(), false, 0),
                  kResult_Success);
        ASSERT_EQ(TimeManager()->ToSamples(controller->GetIdeaDuration()).int64(), kIdeaEnd);
        Transport()->AddListener(&counter);
    }
    void TearDown() override
    {
        Transport()->RemoveListener(&counter);
        TransportTest::TearDown();
    }

    /** Plays blocks through the engine's host entry, as an audio thread does. */
    void PlayBlocks(int blocks)
    {
        juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
        input.clear();
        for (int i = 0; i < blocks; ++i)
            ASSERT_EQ(controller->GetEngine()->ProcessBlock(input, output), kResult_Success);
    }
    /** Lets the message thread run for a while, as it does beside the audio thread. */
    static void LetMessagesRun() { juce::MessageManager::getInstance()->runDispatchLoopUntil(150); }

    const juce::TemporaryFile wav{".wav"};
    StartStopCounter counter;
};

TEST_F(PlaybackEndTest, PlaybackPausesOnceAtTheIdeasEndAndGoesBackToTheStart)
{
    ASSERT_EQ(Transport()->Pause(), kResult_Success); // Play, from 0
    PlayBlocks(86);                                   // 44032 samples: the last block inside the idea
    LetMessagesRun();
    EXPECT_TRUE(Transport()->IsRunning()) << "inside the idea it plays on";
    EXPECT_EQ(Position(), 86 * kBlock);

    PlayBlocks(1); // 44544: past the end
    // Blocks go on coming, as from a device: one of them ends playback, at its start.
    for (int i = 0; i < 100 && Transport()->IsRunning(); ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        PlayBlocks(1);
    }
    EXPECT_FALSE(Transport()->IsRunning()) << "playback ends at the idea's end";
    EXPECT_EQ(Position(), 0) << "back at the start";
    EXPECT_EQ(Transport()->GetLocateTime(false), Time::Samples(0));

    // Blocks keep coming while stopped: nothing starts playback again.
    PlayBlocks(4);
    LetMessagesRun();
    EXPECT_FALSE(Transport()->IsRunning());
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(counter.starts, 1);
    EXPECT_EQ(counter.stops, 1);

    // Play again plays the idea from its start.
    ASSERT_EQ(Transport()->Pause(), kResult_Success);
    PlayBlocks(2);
    EXPECT_TRUE(Transport()->IsRunning());
    EXPECT_EQ(Position(), 2 * kBlock);

    // A device that stops sending blocks past the end (closed, or changed) still sees playback end.
    PlayBlocks(86);
    EXPECT_TRUE(PumpUntil([&] { return !Transport()->IsRunning(); }, 5000)) << "without blocks too";
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(counter.stops, 2);
}

TEST_F(PlaybackEndTest, LoopingBouncingFollowingAHostAndRecordingPlayOnPastTheEnd)
{
    auto& engine = *static_cast<Engine*>(controller->GetEngine());
    struct Case
    {
        const char* what;
        std::function<void()> start;
        std::function<void()> end;
        bool bouncing; // a bounce renders on its own thread: the message thread looks while it runs
    };
    const Case cases[] = {
        {"looping",
         [&]
         {
             Transport()->SetLooping(true);
             (void)Transport()->Pause();
         },
         [&] { Transport()->SetLooping(false); }, false},
        {"bouncing", [&] { (void)Transport()->Pause(); }, [] {}, true},
        {"following a host", [&] { (void)Transport()->Start(1); }, [] {}, false},
        // Last: the take lengthens the idea.
        {"recording", [&] { ASSERT_EQ(controller->StartRecording(1), kResult_Success); },
         [&] { controller->StopRecording(1); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        (void)Transport()->Stop();
        (void)Transport()->Seek(Time::Samples(std::int64_t{0}), false, false);
        c.start();
        ASSERT_TRUE(Transport()->IsRunning());
        PlayBlocks(90); // 46080 samples
        engine.SetBouncing(c.bouncing);
        LetMessagesRun();
        engine.SetBouncing(false);
        EXPECT_TRUE(Transport()->IsRunning());
        EXPECT_EQ(Position(), 90 * kBlock);
        (void)Transport()->Stop();
        c.end();
    }
}

TEST_F(PlaybackEndTest, ASeekOrARecordMadeOnceTheEndWasAskedForIsNotUndoneByIt)
{
    struct Case
    {
        const char* what;
        std::function<void()> command;
        std::int64_t position; // two blocks after the command
        bool recording;
    };
    const Case cases[] = {
        {"seek to 0.1 s", [&] { (void)Transport()->Seek(Time::Samples(4410), false, false); }, 4410 + 2 * kBlock,
         false},
        // Last: the take lengthens the idea.
        {"record", [&] { ASSERT_EQ(controller->StartRecording(1), kResult_Success); }, 92 * kBlock, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        (void)Transport()->Stop();
        (void)Transport()->Seek(Time::Samples(std::int64_t{0}), false, false);
        ASSERT_EQ(Transport()->Pause(), kResult_Success); // Play, from 0
        PlayBlocks(90);                                   // 46080 samples: past the idea's end
        // The playback watch asks the next block to end playback; the user's command comes before that block.
        ASSERT_TRUE(PumpUntil([&] { return Transport()->IsPauseAndRewindRequested(); }, 5000));
        c.command();
        PlayBlocks(2);
        EXPECT_TRUE(Transport()->IsRunning());
        EXPECT_EQ(Position(), c.position);
        EXPECT_EQ(controller->IsRecording(), c.recording);
        if (c.recording)
            controller->StopRecording(1);
        (void)Transport()->Stop();
    }
}

TEST_F(TransportTest, HostStreamingMeansABlockBeganLessThan300MsAgo)
{
    EXPECT_FALSE(controller->IsHostStreaming());
    PrepareEngine(*controller);
    juce::AudioBuffer<float> input(2, 512), output(2, 512);
    input.clear();
    ASSERT_EQ(controller->GetEngine()->ProcessBlock(input, output), kResult_Success);
    const auto blockAt = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(controller->IsHostStreaming());
    ASSERT_TRUE(WaitUntil([&] { return !controller->IsHostStreaming(); }, std::chrono::seconds(5)));
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - blockAt, 250.0);
}

} // namespace
} // namespace nr::test
