#include "ControllerTestSupport.h"

#include "interfaces/IProcessorParameter.h"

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

TEST_F(TransportTest, PlaybackEndsAtTheIdeasEndAndGoesBackToTheStartWithoutAView)
{
    PrepareEngine(*controller);
    ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
    const juce::TemporaryFile wav(".wav");
    ASSERT_TRUE(WriteSineWav(wav.getFile(), 1.0).existsAsFile());
    ASSERT_EQ(controller->ImportAudioFile(0, wav.getFile().getFullPathName().toStdString(), false, 0), kResult_Success);
    ASSERT_EQ(TimeManager()->ToSamples(controller->GetIdeaDuration()).int64(), 44100);

    // The transport tells its listeners a position while playing when a seek is applied.
    auto playOnAfter = [&](std::int64_t samples) {
        Transport()->SetState(kTransportState_Running);
        controller->SetTransportTime(Time::Samples(samples));
        PumpPending();
        return Transport()->IsRunning();
    };
    EXPECT_TRUE(playOnAfter(44099)) << "inside the idea it plays on";
    EXPECT_FALSE(playOnAfter(44100));
    EXPECT_EQ(Position(), 0) << "back at the start";
    EXPECT_EQ(Transport()->GetLocateTime(false), Time::Samples(0));

    Transport()->SetLooping(true);
    EXPECT_TRUE(playOnAfter(88200)) << "a loop runs on";
    Transport()->SetLooping(false);

    Transport()->SetState(kTransportState_Running);
    ASSERT_EQ(controller->StartRecording(0), kResult_Success);
    EXPECT_TRUE(playOnAfter(88200)) << "a recording runs on past the end";
    controller->StopRecording(0);
    (void)Transport()->Stop();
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
