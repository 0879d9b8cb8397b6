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
#include <cstring>
#include <vector>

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

TEST_F(TrackSourceTest, AnEffectsTailAfterTheSoundEndsIsShapedByGainAndPanAsTheSoundWas)
{
    // The same track twice with its reverb on: at gain 1 in the centre, and at gain 0.25 panned hard right
    // (left 0, right 1.4142). The input sounds for 10 blocks, then stops; the reverb rings on.
    const auto render = [&](double gain, double pan)
    {
        std::vector<juce::AudioBuffer<float>> blocks;
        Fed fed(engine, 2, 0.25f);
        DSPChain* chain = nullptr;
        EXPECT_EQ(fed.track.GetDSPChain(chain), kResult_Success);
        DSPBlock* reverb = nullptr;
        EXPECT_EQ(chain->FindBlock(kBlockType_Reverb, reverb), kResult_Success);
        EXPECT_EQ(reverb->SelectPreset("Hall"), kResult_Success);
        Set(fed.track, 0, gain);
        Set(fed.track, 1, pan);
        for (int b = 0; b < 30; ++b)
        {
            fed.input.muted = b >= 10;
            blocks.emplace_back(2, 441);
            blocks.back().clear();
            RunPasses(fed.track, blocks.back());
        }
        return blocks;
    };
    const auto plain = render(1.0, 0.0);
    const auto shaped = render(0.25, 1.0);
    for (int b = 12; b < 30; ++b)
    {
        SCOPED_TRACE(b);
        ASSERT_GT(plain[size_t(b)].getMagnitude(1, 0, 441), 0.0f) << "the tail sounds";
        EXPECT_EQ(shaped[size_t(b)].getMagnitude(0, 0, 441), 0.0f) << "panned away";
        for (int i = 0; i < 441; i += 40)
            EXPECT_NEAR(shaped[size_t(b)].getSample(1, i), 0.25f * 1.4142135f * plain[size_t(b)].getSample(1, i),
                        1e-5f * std::abs(plain[size_t(b)].getSample(1, i)) + 1e-9f);
    }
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

/** A 100 Hz sine of amplitude 0.5 at 48 kHz on every channel, continuous from block to block. */
class SineSource : public Processor
{
public:
    SineSource() { AddOutputPin(); }
    Result Process(const Time&, int* flags, juce::AudioBuffer<float>* buffer) override
    {
        if ((*flags & kPassFlag_Render) == 0)
            return kResult_Success;
        for (int i = 0; i < buffer->getNumSamples(); ++i, ++position)
        {
            const auto value = static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 100.0 *
                                                                 static_cast<double>(position) / 48000.0));
            for (int c = 0; c < buffer->getNumChannels(); ++c)
                buffer->setSample(c, i, value);
        }
        *flags &= ~kPassFlag_Silent;
        return kResult_Success;
    }
    std::int64_t position = 0;
};

/** A track source at 48 kHz with 512-sample blocks, fed by its own sine from the first sample on. */
struct SineTrack
{
    SineTrack(IEngine& engine, int channels) : track(&engine, 7)
    {
        Connect(sine, track, 0);
        AudioFormat format = test::StereoFormat(kBlock, 48000.0);
        format.outputChannels.clear();
        format.outputChannels.setRange(0, channels, true);
        track.SetAudioFormat(format);
        track.Initialize();
        block.setSize(channels, kBlock);
    }
    ~SineTrack()
    {
        track.Finalize();
        track.Detach(&sine, 0, true, 0);
    }
    void Set(double gain, double pan, bool mute)
    {
        const double values[] = {gain, pan, mute ? 1.0 : 0.0};
        for (int index = 0; index < 3; ++index)
        {
            IProcessorParameter* parameter = nullptr;
            ASSERT_EQ(track.GetParameter(parameter, {0, index, 0}), kResult_Success);
            parameter->SetValue(values[index], true);
        }
    }
    /** One block; returns the render pass's flags. */
    int Render()
    {
        block.clear();
        return RunPasses(track, block);
    }

    static constexpr int kBlock = 512;
    TrackSource track;
    SineSource sine;
    juce::AudioBuffer<float> block;
};

struct TrackSetting
{
    double gain, pan;
    bool mute;
};

/** The largest gain a setting gives any channel: the pan law keeps the squares of the two channel gains
    summing to 2, so a panned channel reaches at most sqrt(2) times the track gain (pan fully to its side); a
    block that is not stereo is not panned; a muted track gives 0. */
double LargestChannelGain(const TrackSetting& s, int channels)
{
    if (s.mute)
        return 0.0;
    return channels == 2 ? std::sqrt(2.0) * s.gain : s.gain;
}

bool SameSetting(const TrackSetting& a, const TrackSetting& b)
{
    return a.gain == b.gain && a.pan == b.pan && a.mute == b.mute;
}

TEST_F(TrackSourceTest, GainPanAndMuteChangesGlideOverTheRampThenSettleOnTheSteadyOutput)
{
    const int ramp = static_cast<int>(48000.0 * TrackSource::kGainRampSeconds);
    ASSERT_LT(ramp, SineTrack::kBlock); // each change below ends within the block it starts in
    struct Case
    {
        const char* name;
        int channels;
        std::vector<TrackSetting> blocks; // the setting of each block, changed between blocks
    };
    const std::vector<Case> cases = {
        {"gain steps", 2, {{1, 0, false}, {2, 0, false}, {2, 0, false}, {0.25, 0, false}, {0.25, 0, false}}},
        {"pan swings", 2, {{1, 0, false}, {1, 1, false}, {1, -1, false}, {1, -1, false}, {1, -1, false}}},
        {"mute on and off", 2, {{1, 0, false}, {1, 0, true}, {1, 0, true}, {1, 0, false}, {1, 0, false}}},
        {"everything at once",
         2,
         {{0.5, -0.5, false}, {1.5, 0.5, false}, {1.5, 0.5, true}, {0.7, 0.2, false}, {0.7, 0.2, false}}},
        {"mono gain and mute", 1, {{1, 0, false}, {0, 0, false}, {2, 1, false}, {2, 1, true}, {2, 1, true}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Unity reference: the same sine through the same (default) effects, so what reaches gain, pan and mute
        // is known sample by sample.
        SineTrack reference(engine, c.channels), tested(engine, c.channels), settled(engine, c.channels);
        settled.Set(c.blocks.back().gain, c.blocks.back().pan, c.blocks.back().mute); // from its first block on

        std::vector<float> previousOut(size_t(c.channels), 0.0f), previousRef(size_t(c.channels), 0.0f);
        for (size_t b = 0; b < c.blocks.size(); ++b)
        {
            SCOPED_TRACE(testing::Message() << "block " << b);
            const auto& now = c.blocks[b];
            tested.Set(now.gain, now.pan, now.mute);
            reference.Render();
            const int flags = tested.Render();
            const int settledFlags = settled.Render();

            const auto& before = b == 0 ? now : c.blocks[b - 1];
            // Every channel gain lies in [0, largest] before and after the change, so it moves by at most
            // largest over the ramp, and not at all while the setting stays.
            const double largest =
                std::max(LargestChannelGain(now, c.channels), LargestChannelGain(before, c.channels));
            const double gainStep = SameSetting(now, before) ? 0.0 : largest / ramp;
            for (int ch = 0; ch < c.channels; ++ch)
            {
                // y = r x g with g moving by at most gainStep per sample: a step of y is bounded by the
                // reference's own step at the largest gain plus the reference's level times the gain's step.
                for (int i = 0; i < SineTrack::kBlock; ++i)
                {
                    const float y = tested.block.getSample(ch, i), r = reference.block.getSample(ch, i);
                    if (b > 0 || i > 0)
                    {
                        const float yBefore = i > 0 ? tested.block.getSample(ch, i - 1) : previousOut[size_t(ch)];
                        const float rBefore = i > 0 ? reference.block.getSample(ch, i - 1) : previousRef[size_t(ch)];
                        const double bound = std::abs(r - rBefore) * largest + std::abs(r) * gainStep + 1e-6;
                        ASSERT_LE(std::abs(y - yBefore), bound) << "channel " << ch << " sample " << i;
                    }
                }
                previousOut[size_t(ch)] = tested.block.getSample(ch, SineTrack::kBlock - 1);
                previousRef[size_t(ch)] = reference.block.getSample(ch, SineTrack::kBlock - 1);
            }

            // A setting that held for a whole block gives exactly what it gives when it was there from the start.
            if (b > 0 && c.blocks[b - 1].gain == now.gain && c.blocks[b - 1].pan == now.pan &&
                c.blocks[b - 1].mute == now.mute && b + 1 == c.blocks.size())
            {
                for (int ch = 0; ch < c.channels; ++ch)
                    EXPECT_EQ(std::memcmp(tested.block.getReadPointer(ch), settled.block.getReadPointer(ch),
                                          sizeof(float) * SineTrack::kBlock),
                              0)
                        << "channel " << ch;
                EXPECT_EQ(flags & kPassFlag_Silent, settledFlags & kPassFlag_Silent);
            }
            // A mute that has just been switched on fades the block out instead of silencing it at once.
            if (b > 0 && now.mute && !c.blocks[b - 1].mute)
            {
                EXPECT_EQ(flags & kPassFlag_Silent, 0);
                EXPECT_GT(tested.block.getMagnitude(0, 0, 8), 0.0f);
                EXPECT_EQ(tested.block.getMagnitude(0, ramp, SineTrack::kBlock - ramp), 0.0f);
            }
        }
    }
}

TEST_F(TrackSourceTest, SteadySettingsGiveTheSamplesTheyAlwaysGave)
{
    // FNV-1a of the bit patterns of eight blocks, recorded before gain, pan and mute learnt to glide: a setting
    // that does not change must not change a single output bit.
    struct Case
    {
        int channels;
        TrackSetting setting;
        std::uint64_t checksum;
    };
    const Case cases[] = {
        {2, {1.0, 0.0, false}, 16122644576492619047ull}, {2, {0.7, 0.3, false}, 10744868394837323801ull},
        {2, {1.5, -1.0, false}, 202520107026245202ull},  {2, {1.0, 0.0, true}, 2092149027815752579ull},
        {1, {0.4, 0.5, false}, 7447655563717778112ull},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, gain " << c.setting.gain << ", pan "
                                        << c.setting.pan << ", mute " << c.setting.mute);
        SineTrack track(engine, c.channels);
        track.Set(c.setting.gain, c.setting.pan, c.setting.mute);
        std::uint64_t sum = 1469598103934665603ull;
        for (int b = 0; b < 8; ++b)
        {
            track.Render();
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < SineTrack::kBlock; ++i)
                {
                    std::uint32_t bits = 0;
                    const float sample = track.block.getSample(ch, i);
                    std::memcpy(&bits, &sample, sizeof bits);
                    for (int k = 0; k < 4; ++k)
                        sum = (sum ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
                }
        }
        EXPECT_EQ(sum, c.checksum);
    }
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
