#include "ClipTestSupport.h"

#include "engine/clips/AudioClipVector.h"
#include "engine/clips/ClipProcessorSource.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"

namespace nr
{
namespace
{

constexpr float kRampScale = 1.0f / 524288.0f; // 2^-19: every sample index below 2^24 stays exact

class ClipSourceTest : public test::ClipFixture
{
protected:
    void SetUp() override { Use(48000.0, 2); }

    void Use(double rate, int outputs)
    {
        StartEngine(rate, outputs);
        engine.GetTimeManager()->SetCurrentTempo(120.0);
        auto format = test::StereoFormat(64, rate);
        format.outputChannels.clear();
        format.outputChannels.setRange(0, outputs, true);
        ASSERT_EQ(source.SetAudioFormat(format), kResult_Success);
        source.SetClipList(&list);
        engine.GetTransport()->SetState(kTransportState_Running);
    }

    /** A clip of a file whose sample i is i x 2^-19 (both channels when stereo), one region from 0 on. */
    void AddRamp(const juce::String& name, std::int64_t length, int channels = 1, double position = 0.0)
    {
        auto clip = MakeClip(name, length, engine.GetTimeManager()->GetSampleRate(), channels,
                             [](int c, std::int64_t i) { return float(i) * kRampScale * (c == 0 ? 1.0f : 2.0f); });
        ASSERT_GE(clip.AddRegion(Time::Seconds(position), Time::Samples(0), Time(-1)), 0);
        list.AddAudioClip(clip, false);
    }

    /** Renders one block of n samples at timeline sample `at`; returns it with the render pass's flags. */
    juce::AudioBuffer<float> Render(std::int64_t at, int n = 64, int* flagsOut = nullptr)
    {
        juce::AudioBuffer<float> out(
            source.GetAudioFormat(format) == kResult_Success ? format.outputChannels.countNumberOfSetBits() : 2, n);
        for (int c = 0; c < out.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(out.getWritePointer(c), 9.0f, n);
        int flags = kPassFlag_Render | kPassFlag_Silent;
        EXPECT_EQ(source.Process(Time::Samples(at), &flags, &out), kResult_Success);
        if (flagsOut != nullptr)
            *flagsOut = flags;
        return out;
    }

    static float At(const juce::AudioBuffer<float>& b, int i, int c = 0) { return b.getSample(c, i) / kRampScale; }

    AudioClipVector list{&engine};
    ClipProcessorSource source{&engine};
    AudioFormat format;
};

TEST_F(ClipSourceTest, FadeLengthIsThreeMillisecondsOfSamples)
{
    const std::pair<double, int> cases[] = {{44100.0, 132}, {48000.0, 144}, {22050.0, 66}, {88200.0, 265}};
    for (const auto& [rate, fade] : cases)
    {
        ASSERT_EQ(source.SetAudioFormat(test::StereoFormat(64, rate)), kResult_Success);
        EXPECT_EQ(source.GetFadeLength(), fade) << rate;
    }
}

TEST_F(ClipSourceTest, LoopFoldingIsSamplePrecise)
{
    // 2:1:0 to 4:1:0 at 120 BPM in 4/4 and 48 kHz: samples 96000 to 288000.
    AddRamp("ramp.wav", 300000);
    source.SetLoopStart(Time(MeasureBeatTick(2, 1, 0)));
    source.SetLoopEnd(Time(MeasureBeatTick(4, 1, 0)));
    source.SetLooping(true);

    auto block = Render(288001, 16);
    EXPECT_EQ(At(block, 0), 96001.0f);
    EXPECT_EQ(At(block, 15), 96016.0f);

    block = Render(287990, 16);
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(At(block, i), float(287990 + i)) << i; // up to and including the loop end sample
    for (int i = 11; i < 16; ++i)
        EXPECT_EQ(At(block, i), float(96001 + i - 11)) << i;

    // Several loop lengths past the end fold into the range too.
    block = Render(288000 + 3 * 192000 + 5, 4);
    EXPECT_EQ(At(block, 0), 96005.0f);

    // Without looping the same position plays straight on.
    source.SetLooping(false);
    block = Render(287990, 16);
    EXPECT_EQ(At(block, 15), 288005.0f);
}

TEST_F(ClipSourceTest, LoopEditsKeepTheEndAfterTheStart)
{
    struct Case
    {
        const char* what;
        MeasureBeatTick start, end; // present range
        bool setStart;
        MeasureBeatTick to;
        MeasureBeatTick expectStart, expectEnd;
    };
    const Case cases[] = {
        {"start past the end moves the end a measure on", {1, 1, 0}, {4, 1, 0}, true, {5, 1, 0}, {5, 1, 0}, {6, 1, 0}},
        {"end before the start moves the start a measure back",
         {3, 3, 0},
         {5, 1, 0},
         false,
         {3, 2, 0},
         {2, 2, 0},
         {3, 2, 0}},
        {"end at 1:1:0 gives the first measure", {1, 1, 0}, {3, 1, 0}, false, {1, 1, 0}, {1, 1, 0}, {2, 1, 0}},
        {"a start inside the range changes nothing else", {1, 1, 0}, {4, 1, 0}, true, {2, 3, 0}, {2, 3, 0}, {4, 1, 0}},
    };
    auto* tm = engine.GetTimeManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        source.SetLoopStart(Time(c.start));
        source.SetLoopEnd(Time(c.end));
        if (c.setStart)
            source.SetLoopStart(Time(c.to));
        else
            source.SetLoopEnd(Time(c.to));
        EXPECT_EQ(tm->ToSamples(source.GetLoopStart()).int64(), tm->ToSamples(Time(c.expectStart)).int64());
        EXPECT_EQ(tm->ToSamples(source.GetLoopEnd()).int64(), tm->ToSamples(Time(c.expectEnd)).int64());
    }

    source.SetLoopRange(4800);
    EXPECT_TRUE(source.IsLooping());
    EXPECT_EQ(tm->ToSamples(source.GetLoopEnd()).int64(), 4800);
}

TEST_F(ClipSourceTest, SilentWhenStoppedPastTheEndRecordingOrCountingIn)
{
    AddRamp("ramp.wav", 48000);
    auto* transport = engine.GetTransport();
    int flags = 0;
    EXPECT_EQ(At(Render(1000, 64, &flags), 0), 1000.0f);
    EXPECT_EQ(flags & kPassFlag_Silent, 0);

    struct Case
    {
        const char* what;
        TransportState state;
        std::int64_t at;
        bool recording, countInPlay;
    };
    const Case cases[] = {
        {"stopped", kTransportState_Stopped, 1000, false, false},
        {"past the end", kTransportState_Running, 48000, false, false},
        {"recording", kTransportState_Running, 1000, true, false},
        {"counting in without count-in play", kTransportState_Waiting, 1000, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        transport->SetState(c.state);
        source.SetRecording(c.recording);
        source.SetCountInPlay(c.countInPlay);
        const auto block = Render(c.at, 64, &flags);
        EXPECT_EQ(block.getMagnitude(0, 64), 0.0f);
        EXPECT_NE(flags & kPassFlag_Silent, 0);
    }

    // The metronome's kind of source sounds during a count-in.
    transport->SetState(kTransportState_Waiting);
    source.SetRecording(false);
    source.SetCountInPlay(true);
    EXPECT_EQ(At(Render(1000), 3), 1003.0f);

    // Outside the render pass nothing is touched.
    juce::AudioBuffer<float> untouched(2, 8);
    untouched.setSample(0, 0, 9.0f);
    int parameterPass = kPassFlag_Parameters;
    EXPECT_EQ(source.Process(Time::Samples(0), &parameterPass, &untouched), kResult_Success);
    EXPECT_EQ(untouched.getSample(0, 0), 9.0f);
}

TEST_F(ClipSourceTest, ALoopBeforeTheListEndKeepsPlayingAfterTheTransportPassesIt)
{
    AddRamp("ramp.wav", 48000);
    source.SetLoopStart(Time::Samples(1000));
    source.SetLoopEnd(Time::Samples(2000));
    source.SetLooping(true);
    auto block = Render(100000 + 1000 * 7 + 3, 4); // far past the list's end of 48000
    EXPECT_EQ(At(block, 0), 1003.0f);
}

TEST_F(ClipSourceTest, ChannelPlacementFollowsTheLayouts)
{
    // Mono take on a stereo output: heard in both channels.
    AddRamp("mono.wav", 48000, 1);
    auto block = Render(500, 8);
    EXPECT_EQ(At(block, 2, 0), 502.0f);
    EXPECT_EQ(At(block, 2, 1), 502.0f);

    // Stereo take (right channel twice the left) on a mono output: the average.
    list.GetAudioClip(0)->SetDeleted(true);
    list.GetAudioClip(0)->ClearRegions();
    Use(48000.0, 1);
    AddRamp("stereo.wav", 48000, 2);
    block = Render(500, 8);
    ASSERT_EQ(block.getNumChannels(), 1);
    EXPECT_EQ(At(block, 2), 502.0f * 1.5f);

    // Stereo take on a four-channel output (a host's wider bus): left and right in the first two, the others
    // silent.
    list.GetAudioClip(1)->SetDeleted(true);
    list.GetAudioClip(1)->ClearRegions();
    Use(48000.0, 4);
    AddRamp("stereo on four.wav", 48000, 2);
    block = Render(500, 8);
    ASSERT_EQ(block.getNumChannels(), 4);
    EXPECT_EQ(At(block, 2, 0), 502.0f);
    EXPECT_EQ(At(block, 2, 1), 502.0f * 2.0f);
    EXPECT_EQ(At(block, 2, 2), 0.0f);
    EXPECT_EQ(At(block, 2, 3), 0.0f);
}

TEST_F(ClipSourceTest, ALaterClipReplacesOnlyTheSpanItRenders)
{
    // "base" plays everywhere; "punch" is a take whose region ends at timeline sample 1000 + 32. In copy mode
    // the block shows punch up to its end and base again after it, never silence; in add mode they sum.
    AddRamp("base.wav", 48000);
    auto punch = MakeClip("punch.wav", 48000, 48000.0, 1, [](int, std::int64_t) { return 0.25f; });
    ASSERT_EQ(punch.AddRegion(Time::Samples(0), Time::Samples(0), Time::Samples(1032)), 0);
    list.AddAudioClip(punch, false);

    auto block = Render(1000, 64);
    const float fadeEnd = 144.0f; // the punch-in region fades over its last 144 samples
    for (int i = 0; i < 32; ++i)
        EXPECT_FLOAT_EQ(block.getSample(0, i), 0.25f * float(32 - i) / fadeEnd) << i;
    for (int i = 32; i < 64; ++i)
        EXPECT_EQ(At(block, i), float(1000 + i)) << i;

    source.SetPlacementMode(0);
    block = Render(1000, 64);
    EXPECT_FLOAT_EQ(block.getSample(0, 0), 1000.0f * kRampScale + 0.25f * 32.0f / fadeEnd);
    EXPECT_EQ(At(block, 40), 1040.0f);
}

} // namespace
} // namespace nr
