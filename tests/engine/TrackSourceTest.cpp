#include "EngineTestSupport.h"
#include "ProcessorTestSupport.h"

#include "dsp/DSPChain.h"
#include "engine/TrackSource.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/time/Time.h"
#include "interfaces/IProcessorPin.h"
#include "interfaces/ITimeManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace nr
{
namespace
{

using test::Connect;
using test::ConstantSource;
using test::RunPasses;

class TrackSourceTest : public ::testing::Test
{
protected:
    void SetUp() override { SetProgramKind(ProgramKind::Plugin); }
    void TearDown() override { SetProgramKind(ProgramKind::Standalone); }

    /** A track source fed with a constant on its input pin (as the monitored input arrives). */
    struct Fed
    {
        Fed(IEngine& engine, int channels, float value) : track(&engine, 3), input(value)
        {
            Connect(input, track, 0);
            AudioFormat format = test::StereoFormat(441);
            format.outputChannels.clear();
            format.outputChannels.setRange(0, channels, true);
            track.SetAudioFormat(format);
            track.Initialize();
        }
        ~Fed()
        {
            track.Finalize();
            track.Detach(&input, 0, true, 0);
        }
        TrackSource track;
        ConstantSource input;
    };

    static void Set(IProcessor& processor, int index, double value)
    {
        IProcessorParameter* parameter = nullptr;
        ASSERT_EQ(processor.GetParameter(parameter, {0, index, 0}), kResult_Success);
        parameter->SetValue(value, true);
    }

    Engine engine;
};

TEST_F(TrackSourceTest, NewTrackSourceHasItsParametersChainAndClipSource)
{
    TrackSource track(&engine, 5);
    std::int64_t id = -1;
    track.GetID(id);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(track.GetNumPins(true), 1);
    EXPECT_EQ(track.GetNumPins(false), 1);
    IProcessorPin* pin = nullptr;
    track.GetPin(pin, true, 0);
    EXPECT_TRUE(pin->IsAttached()); // the clip source
    ASSERT_NE(track.GetClipSource(), nullptr);

    struct Expected
    {
        int index;
        const char* name;
        double min, max, value, step;
    };
    for (const Expected& e : {Expected{0, "Track Gain", 0, 2, 1, 0}, Expected{1, "Track Pan", -1, 1, 0, 0},
                              Expected{2, "Track Mute", 0, 1, 0, 1}, Expected{3, "Track Solo", 0, 1, 0, 1}})
    {
        SCOPED_TRACE(e.name);
        IProcessorParameter* parameter = nullptr;
        ASSERT_EQ(track.GetParameter(parameter, {0, e.index, 0}), kResult_Success);
        const auto info = parameter->GetInfo();
        EXPECT_EQ(info.name, e.name);
        EXPECT_EQ(info.min, e.min);
        EXPECT_EQ(info.max, e.max);
        EXPECT_EQ(info.step, e.step);
        EXPECT_EQ(parameter->GetValue(), e.value);
    }

    // Distortion, compressor, equaliser, reverb, all on input pin 0.
    DSPChain* chain = nullptr;
    track.GetDSPChain(chain);
    const auto& blocks = chain->GetBlocks();
    ASSERT_EQ(blocks.size(), 4u);
    const int types[] = {kBlockType_Distortion, kBlockType_Compressor, kBlockType_EQ, kBlockType_Reverb};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(blocks[i]->GetBlockType(), types[i]);
        EXPECT_EQ(blocks[i]->GetInstanceId(), 0);
    }
}

TEST_F(TrackSourceTest, PanLawKeepsTheSquaredGainsAtTwo)
{
    struct Case
    {
        double pan;
        float left, right; // channel gains relative to the centre
    };
    Fed centre(engine, 2, 0.25f);
    juce::AudioBuffer<float> reference(2, 441);
    reference.clear();
    RunPasses(centre.track, reference);
    const float l0 = reference.getSample(0, 100), r0 = reference.getSample(1, 100);
    ASSERT_NE(l0, 0.0f);

    for (const Case& c : {Case{1.0, 0.0f, 1.4142135f}, Case{-1.0, 1.4142135f, 0.0f}, Case{0.5, 0.5412f, 1.3066f},
                          Case{0.0, 1.0f, 1.0f}})
    {
        SCOPED_TRACE(c.pan);
        Fed fed(engine, 2, 0.25f);
        Set(fed.track, 1, c.pan);
        juce::AudioBuffer<float> out(2, 441);
        out.clear();
        RunPasses(fed.track, out);
        EXPECT_NEAR(out.getSample(0, 100), c.left * l0, 1e-4f * std::abs(l0));
        EXPECT_NEAR(out.getSample(1, 100), c.right * r0, 1e-4f * std::abs(r0));
    }

    // A mono block is not panned; gain scales it.
    Fed mono(engine, 1, 0.25f);
    juce::AudioBuffer<float> plain(1, 441);
    plain.clear();
    RunPasses(mono.track, plain);
    Fed panned(engine, 1, 0.25f);
    Set(panned.track, 1, 1.0);
    Set(panned.track, 0, 2.0);
    juce::AudioBuffer<float> out(1, 441);
    out.clear();
    RunPasses(panned.track, out);
    EXPECT_FLOAT_EQ(out.getSample(0, 100), 2.0f * plain.getSample(0, 100));
}

TEST_F(TrackSourceTest, MuteSilencesAndMarksTheBlock)
{
    Fed fed(engine, 2, 0.25f);
    Set(fed.track, 2, 1.0);
    juce::AudioBuffer<float> out(2, 441);
    out.clear();
    const int flags = RunPasses(fed.track, out);
    EXPECT_NE(flags & kPassFlag_Silent, 0);
    EXPECT_EQ(out.getMagnitude(0, 441), 0.0f);
}

TEST_F(TrackSourceTest, SoloSilencesEveryTrackThatIsNotSoloed)
{
    struct Case
    {
        bool soloA, soloB, muteA;
        float expected; // the mix of A (0.25) and B (0.5) at unity effects
    };
    // The values are compared to the same tracks' output without solo or mute.
    for (const Case& c : {Case{true, false, false, 0.25f}, Case{true, true, false, 0.75f},
                          Case{true, false, true, 0.0f}, Case{false, false, false, 0.75f}})
    {
        SCOPED_TRACE(testing::Message() << c.soloA << c.soloB << c.muteA);
        Fed a(engine, 2, 0.25f), b(engine, 2, 0.5f);
        test::MixProcessor mix(1);
        Connect(a.track, mix, 0);
        Connect(b.track, mix, 0);
        mix.SetAudioFormat(test::StereoFormat(441));
        mix.Initialize();
        juce::AudioBuffer<float> alone(2, 441);
        alone.clear();
        RunPasses(a.track, alone);
        const float aOut = alone.getSample(0, 100);
        alone.clear();
        RunPasses(b.track, alone);
        const float bOut = alone.getSample(0, 100);

        Set(a.track, 3, c.soloA ? 1.0 : 0.0);
        Set(b.track, 3, c.soloB ? 1.0 : 0.0);
        Set(a.track, 2, c.muteA ? 1.0 : 0.0);
        juce::AudioBuffer<float> out(2, 441);
        out.clear();
        RunPasses(mix, out); // solo is read before the block's values are published: one block late
        out.clear();
        RunPasses(mix, out);
        const float want = (c.expected == 0.25f ? aOut : 0.0f) + (c.expected == 0.75f ? aOut + bOut : 0.0f);
        EXPECT_NEAR(out.getSample(0, 100), want, 1e-6f);
        mix.Finalize();
        mix.Detach(&a.track, 0, true, 0);
        mix.Detach(&b.track, 0, true, 0);
    }
}

TEST_F(TrackSourceTest, ResetRestoresGainPanMuteAndKeepsSolo)
{
    TrackSource track(&engine, 0);
    Set(track, 0, 0.3);
    Set(track, 1, -0.4);
    Set(track, 2, 1.0);
    Set(track, 3, 1.0);
    DSPChain* chain = nullptr;
    track.GetDSPChain(chain);
    std::vector<std::string> presets;
    ASSERT_EQ(track.GetBlockPresets(kBlockType_Reverb, presets), kResult_Success);
    ASSERT_GE(presets.size(), 2u);
    std::string defaultPreset;
    track.GetBlockPreset(kBlockType_Reverb, defaultPreset);
    track.SelectBlockPreset(kBlockType_Reverb, presets.back() == defaultPreset ? presets.front() : presets.back());

    EXPECT_EQ(track.Reset(), kResult_Success);
    const double expected[] = {1.0, 0.0, 0.0, 1.0};
    for (int i = 0; i < 4; ++i)
    {
        IProcessorParameter* parameter = nullptr;
        track.GetParameter(parameter, {0, i, 0});
        EXPECT_EQ(parameter->GetValue(), expected[i]) << parameter->GetInfo().name;
    }
    std::string preset;
    track.GetBlockPreset(kBlockType_Reverb, preset);
    EXPECT_EQ(preset, defaultPreset);
}

/** The bytes a Time is saved as, to find it inside a larger chunk. */
std::vector<std::uint8_t> TimeBytes(const Time& t)
{
    test::MemoryStream stream;
    EXPECT_EQ(const_cast<Time&>(t).Save(&stream, false), kResult_Success);
    return stream.bytes;
}

TEST_F(TrackSourceTest, ChunkKeepsParametersAndLoopAndPutsALoadedRangeInOrder)
{
    TrackSource stored(&engine, 0);
    Set(stored, 0, 1.5);
    Set(stored, 1, -0.25);
    auto* loop = stored.GetClipSource();
    loop->SetLooping(true);
    loop->SetLoopStart(Time(MeasureBeatTick(1, 1, 0)));
    loop->SetLoopEnd(Time(MeasureBeatTick(3, 1, 0)));
    test::MemoryStream stream;
    ASSERT_EQ(stored.Save(&stream, false), kResult_Success);

    TrackSource loaded(&engine, 1);
    stream.position = 0;
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    IProcessorParameter* parameter = nullptr;
    loaded.GetParameter(parameter, {0, 0, 0});
    EXPECT_EQ(parameter->GetValue(), 1.5);
    loaded.GetParameter(parameter, {0, 1, 0});
    EXPECT_EQ(parameter->GetValue(), -0.25);
    EXPECT_TRUE(loaded.GetClipSource()->IsLooping());
    EXPECT_EQ(loaded.GetClipSource()->GetLoopStart().MeasureBeatTick(), MeasureBeatTick(1, 1, 0));
    EXPECT_EQ(loaded.GetClipSource()->GetLoopEnd().MeasureBeatTick(), MeasureBeatTick(3, 1, 0));

    // A file whose stored start (5:1:0) lies after its stored end (3:1:0) loads as 2:1:0 .. 3:1:0.
    const auto start = TimeBytes(Time(MeasureBeatTick(1, 1, 0)));
    const auto later = TimeBytes(Time(MeasureBeatTick(5, 1, 0)));
    auto at = std::search(stream.bytes.begin(), stream.bytes.end(), start.begin(), start.end());
    ASSERT_NE(at, stream.bytes.end());
    std::copy(later.begin(), later.end(), at);
    TrackSource reordered(&engine, 2);
    stream.position = 0;
    ASSERT_EQ(reordered.Load(&stream), kResult_Success);
    EXPECT_EQ(reordered.GetClipSource()->GetLoopStart().MeasureBeatTick(), MeasureBeatTick(2, 1, 0));
    EXPECT_EQ(reordered.GetClipSource()->GetLoopEnd().MeasureBeatTick(), MeasureBeatTick(3, 1, 0));

    // A chunk cut short is reported, not taken for a complete load.
    test::MemoryStream truncated;
    truncated.bytes.assign(stream.bytes.begin(), stream.bytes.end() - 5);
    TrackSource damaged(&engine, 3);
    EXPECT_NE(damaged.Load(&truncated), kResult_Success);
}

} // namespace
} // namespace nr
