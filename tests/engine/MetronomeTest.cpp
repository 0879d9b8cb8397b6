/*
 * Drives a metronome inside a processor graph and checks the tempo and signature it gives the time
 * manager, its parameters, its sounds, its click patterns and its rendered audio. The fixture
 * joins engine, stub controller and graph; a test then creates the metronome and initialises the
 * graph before relying on its clips or clock values. Parameter values are set first and take
 * effect in a later pass flagged for parameters. Expected positions come from the engine's own
 * time manager, so they follow its current tempo and signature.
 */
#include "EngineTestSupport.h"
#include "ProcessorTestSupport.h"

#include "engine/MetronomeProcessorSource.h"
#include "engine/clips/AudioClip.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/time/Time.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace nr
{
namespace
{

using Positions = std::vector<std::int64_t>;

/** A plug-in engine with the metronome in its graph. */
class MetronomeTest : public ::testing::Test
{
protected:
    // Engine and graph get the same format, and its 441 matches the length of the buffers the
    // tests pass to Process.
    void SetUp() override
    {
        SetProgramKind(ProgramKind::Plugin);
        engine.SetController(&controller);
        engine.SetAudioFormat(test::StereoFormat(441, 48000.0));
        graph.SetEngine(&engine);
        graph.SetAudioFormat(test::StereoFormat(441, 48000.0));
    }
    void TearDown() override
    {
        if (engine.IsInitialized())
            engine.Finalize();
        SetProgramKind(ProgramKind::Standalone);
    }

    // Gives null when creation fails or the object is of another type, so callers assert on the
    // result before using it.
    MetronomeProcessorSource* Create()
    {
        IMetronome* created = nullptr;
        EXPECT_EQ(graph.CreateMetronome(graph.GetNextId(), &created), kResult_Success);
        return dynamic_cast<MetronomeProcessorSource*>(created);
    }

    /** One parameter pass: pending parameter values reach the audio side and its listeners. */
    static void ParameterPass(IProcessor& processor)
    {
        juce::AudioBuffer<float> buffer(2, 441);
        int flags = kPassFlag_Parameters;
        processor.Process(Time::Samples(0), &flags, &buffer);
    }

    // Measures and beats count from 1 and ticks from 0, so (1, 1, 0) is sample 0. The conversion
    // uses the clock's state at the time of the call: set the signature first, then ask for
    // positions.
    std::int64_t At(std::uint32_t measure, std::uint32_t beat, std::uint32_t tick)
    {
        return engine.GetTimeManager()->ToSamples(Time(MeasureBeatTick(measure, beat, tick))).int64();
    }

    /** Where the clip's regions start, in samples, to the nearest sample (clips keep seconds). */
    Positions Regions(AudioClip& clip)
    {
        Positions positions;
        // Seconds times rate can land just under a whole sample; a bare cast would turn 23999.9999
        // into 23999, while llround gives 24000.
        for (int i = 0; i < clip.GetNumRegions(); ++i)
            positions.push_back(static_cast<std::int64_t>(
                std::llround(clip.GetRegionStartTime(i).float64() * engine.GetTimeManager()->GetSampleRate())));
        return positions;
    }

    // The engine is declared first because the controller takes its address and the graph is
    // pointed at it; members are destroyed in reverse, so the engine goes last.
    Engine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
};

// The time manager is the playing idea's: a metronome built (or loaded) beside it leaves it alone until the
// engine initialises it, as it hands its idea over.
TEST_F(MetronomeTest, AMetronomeHandsItsTempoAndSignatureToTheTimeManagerOnceHeard)
{
    // 140 and 3/8 differ from the metronome's own 95 and 4/4, so an overwrite before
    // graph.Initialize would show.
    auto* clock = engine.GetTimeManager();
    clock->SetCurrentTempo(140.0);
    clock->SetCurrentTimeSignature(TimeSignature(3, 8));
    auto* metronome = Create();
    ASSERT_NE(metronome, nullptr);
    EXPECT_EQ(clock->GetCurrentTempo(), 140.0);
    EXPECT_EQ(clock->GetCurrentTimeSignature(), TimeSignature(3, 8));
    ASSERT_EQ(graph.Initialize(), kResult_Success);
    EXPECT_EQ(clock->GetCurrentTempo(), 95.0);
    EXPECT_EQ(clock->GetCurrentTimeSignature(), TimeSignature(4, 4));
    EXPECT_EQ(metronome->GetStyle(), 1);

    // Every parameter of the panel, with its range and default.
    struct Expected
    {
        int index;
        const char* name;
        double min, max, value, step;
    };
    // Columns are index, name, minimum, maximum, default and step. The defaults agree with the
    // clock values checked above: Tempo 95, four beats, and note value 2, a quarter, give 95 and
    // 4/4.
    for (const Expected& e : {Expected{7, "MetronomeOn", 0, 1, 0, 1}, Expected{8, "MetronomeStyle", 1, 2, 1, 1},
                              Expected{9, "Tempo", 20, 300, 95, 0.1}, Expected{10, "TimeSigBeats", 1, 16, 4, 1},
                              Expected{11, "Time Sig Note", 1, 4, 2, 1}, Expected{12, "MetronomeVolume", 0, 2, 1, 0},
                              Expected{13, "Count In", 0, 4, 1, 1}, Expected{14, "Loop Start", 0, 32, 1, 1},
                              Expected{15, "Loop End", 0, 32, 5, 1}})
    {
        SCOPED_TRACE(e.name);
        IProcessorParameter* parameter = nullptr;
        ASSERT_EQ(metronome->GetParameter(parameter, {0, e.index, 0}), kResult_Success);
        const auto info = parameter->GetInfo();
        EXPECT_EQ(info.name, e.name);
        EXPECT_EQ(info.min, e.min);
        EXPECT_EQ(info.max, e.max);
        EXPECT_EQ(info.step, e.step);
        EXPECT_EQ(parameter->GetValue(), e.value);
    }
}

TEST_F(MetronomeTest, SignatureAndTempoParametersReachTheTimeManager)
{
    auto* metronome = Create();
    ASSERT_NE(metronome, nullptr);
    ASSERT_EQ(graph.Initialize(), kResult_Success);
    auto* clock = engine.GetTimeManager();
    // The cases build on each other, so their order matters. From 4/4, note value 3 gives 4/8 and
    // 1 gives 4/2; seven beats then give 7/2, and notes 4 and 2 give 7/16 and 7/4.
    struct Case
    {
        int index;
        double value;
        TimeSignature expected;
    };
    // "Time Sig Note": 1 half notes, 2 quarters, 3 eighths, 4 sixteenths; "TimeSigBeats" keeps the note.
    for (const Case& c :
         {Case{11, 3, {4, 8}}, Case{11, 1, {4, 2}}, Case{10, 7, {7, 2}}, Case{11, 4, {7, 16}}, Case{11, 2, {7, 4}}})
    {
        SCOPED_TRACE(testing::Message() << c.index << " = " << c.value);
        // Building leaves the pattern not dirty, so the dirty flag seen at the end of each round
        // comes from that round's change.
        metronome->BuildPattern();
        IProcessorParameter* parameter = nullptr;
        ASSERT_EQ(metronome->GetParameter(parameter, {0, c.index, 0}), kResult_Success);
        parameter->SetValue(c.value, true);
        ParameterPass(*metronome);
        EXPECT_EQ(clock->GetCurrentTimeSignature(), c.expected);
        EXPECT_TRUE(metronome->IsPatternDirty());
    }
    IProcessorParameter* tempo = nullptr;
    metronome->GetParameter(tempo, {0, 9, 0});
    tempo->SetValue(120.5, true);
    ParameterPass(*metronome);
    EXPECT_EQ(clock->GetCurrentTempo(), 120.5);
}

TEST_F(MetronomeTest, SoundsAreTheFiveCompiledInStereoClips)
{
    auto* metronome = Create();
    ASSERT_NE(metronome, nullptr);
    ASSERT_EQ(graph.Initialize(), kResult_Success);
    auto& clips = metronome->GetSoundClips();
    struct Sound
    {
        const char* name;
        double rate;
        unsigned bits;
        std::int64_t frames;
    };
    // Rows stand in clip order, since clip i is compared with row i. Rate, depth and length are
    // the sound's own, not the engine's: StrongClick's 23615 frames at 48000 last about 0.49 s.
    const Sound sounds[] = {{"StrongClick", 48000, 16, 23615},
                            {"WeakClick", 44100, 16, 19097},
                            {"Kick", 44100, 24, 4052},
                            {"Snare", 44100, 24, 56643},
                            {"Hat", 44100, 16, 28352}};
    ASSERT_EQ(clips.GetNumAudioClips(), 5);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(sounds[i].name);
        auto* clip = clips.GetAudioClip(i);
        EXPECT_EQ(clip->GetFileName(), sounds[i].name);
        auto reader = clip->GetAudioReader();
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->sampleRate, sounds[i].rate);
        EXPECT_EQ(reader->bitsPerSample, sounds[i].bits);
        EXPECT_EQ(reader->lengthInSamples, sounds[i].frames);
    }
    graph.Finalize();
}

TEST_F(MetronomeTest, PatternsFollowSignatureAndStyle)
{
    auto* metronome = Create();
    ASSERT_NE(metronome, nullptr);
    ASSERT_EQ(graph.Initialize(), kResult_Success);
    auto* clock = engine.GetTimeManager();
    auto& clips = metronome->GetSoundClips();

    struct Case
    {
        TimeSignature signature;
        int style, styleAfter;
    };
    // 6/8 asks for style 2 but ends up with style 1, while 4/4 keeps 2. In 1/4 there is no second
    // beat, so only the strong click may have a region.
    for (const Case& c : {Case{{3, 4}, 1, 1}, Case{{4, 4}, 2, 2}, Case{{6, 8}, 2, 1}, Case{{1, 4}, 1, 1}})
    {
        SCOPED_TRACE(testing::Message() << c.signature.GetBeatsPerMeasure() << "/" << c.signature.GetBeatNote()
                                        << " style " << c.style);
        // The signature goes to the clock, which At depends on, and to the metronome through its
        // TimeInfo, both before the pattern is built.
        clock->SetCurrentTimeSignature(c.signature);
        TimeInfo info;
        info.timeSignature = c.signature;
        metronome->SetTimeInfo(info);
        metronome->SetStyle(c.style);
        metronome->BuildPattern();
        EXPECT_FALSE(metronome->IsPatternDirty());
        EXPECT_EQ(metronome->GetStyle(), c.styleAfter);

        // Looking up a clip with no entry yields an empty list, so sounds outside the current
        // style must have no regions. As one metronome serves all the cases, this also catches
        // regions left from the case before.
        std::map<std::string, Positions> expected;
        if (c.styleAfter == 1)
        {
            expected["StrongClick"] = {At(1, 1, 0)};
            for (int beat = 2; beat <= c.signature.GetBeatsPerMeasure(); ++beat)
                expected["WeakClick"].push_back(At(1, static_cast<std::uint32_t>(beat), 0));
        }
        else
        {
            // Kicks on 1, 3 and 3-and, snares on 2 and 4, hats on every eighth and one more on the next 1.
            expected["Kick"] = {At(1, 1, 0), At(1, 3, 0), At(1, 3, 480)};
            expected["Snare"] = {At(1, 2, 0), At(1, 4, 0)};
            // Eight eighths fill the measure, 480 ticks being half a beat here; the ninth hat
            // falls exactly on the loop end checked below.
            expected["Hat"] = {At(1, 1, 0),   At(1, 1, 480), At(1, 2, 0),   At(1, 2, 480), At(1, 3, 0),
                               At(1, 3, 480), At(1, 4, 0),   At(1, 4, 480), At(2, 1, 0)};
        }
        for (int i = 0; i < clips.GetNumAudioClips(); ++i)
        {
            auto* clip = clips.GetAudioClip(i);
            SCOPED_TRACE(clip->GetFileName());
            EXPECT_EQ(Regions(*clip), expected[clip->GetFileName()]);
        }
        // The pattern loops every measure.
        auto* source = static_cast<ClipProcessorSource*>(metronome);
        EXPECT_TRUE(source->IsLooping());
        // The loop length follows the signature: it ends where measure 2 begins, which is three
        // beats in for 3/4 and one beat in for 1/4.
        EXPECT_EQ(clock->ToSamples(source->GetLoopStart()).int64(), 0);
        EXPECT_EQ(clock->ToSamples(source->GetLoopEnd()).int64(), At(2, 1, 0));
    }
    graph.Finalize();
}

TEST_F(MetronomeTest, ClicksSoundOnlyWhenOnScaledByTheVolumeAndNotWhileBouncing)
{
    auto* metronome = Create();
    ASSERT_NE(metronome, nullptr);
    ASSERT_EQ(graph.Initialize(), kResult_Success);
    engine.GetTransport()->Start(0);

    // One render pass at the start of the timeline (the strong click), into a block holding 0.3.
    const auto render = [&](int base)
    {
        juce::AudioBuffer<float> block(2, 441);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(block.getWritePointer(c), 0.3f, 441);
        // The parameter pass comes first so that a value set just before is in force when the
        // second pass renders.
        int flags = base | kPassFlag_Parameters;
        metronome->Process(Time::Samples(0), &flags, &block);
        EXPECT_NE(flags & kPassFlag_AlwaysAudible, 0);
        // Process receives the address of the flags and can change them, so they are built afresh
        // for the second pass. AlwaysAudible is expected after both passes, even with the
        // metronome off or bouncing.
        flags = base | kPassFlag_Render | kPassFlag_Silent;
        metronome->Process(Time::Samples(0), &flags, &block);
        EXPECT_NE(flags & kPassFlag_AlwaysAudible, 0);
        return block;
    };
    // Only sets the value; the next render call applies it in its parameter pass.
    const auto set = [&](int index, double value)
    {
        IProcessorParameter* parameter = nullptr;
        metronome->GetParameter(parameter, {0, index, 0});
        parameter->SetValue(value, true);
    };

    // MetronomeOn defaults to 0, so the block must keep its 0.3 from the first sample to the last.
    auto off = render(0);
    EXPECT_EQ(off.getSample(0, 0), 0.3f);
    EXPECT_EQ(off.getSample(1, 440), 0.3f);

    set(7, 1.0);
    const auto unit = render(0);
    const float peak = unit.getMagnitude(0, 0, 441);
    ASSERT_GT(peak, 0.0f);
    // A peak of exactly 0.3 would suggest that the block was left as it was.
    EXPECT_NE(peak, 0.3f);

    set(12, 2.0);
    const auto doubled = render(0);
    // Doubling holds only if the clicks replace the 0.3 already in the block; added on top of it,
    // the peak would not scale by two.
    EXPECT_FLOAT_EQ(doubled.getMagnitude(0, 0, 441), 2.0f * peak);

    set(12, 0.0);
    // On at zero volume differs from off: silence is written over the 0.3 instead of leaving it
    // there.
    EXPECT_EQ(render(0).getMagnitude(0, 441), 0.0f);

    set(12, 1.0);
    // The metronome is still on and its volume is back at 1, so the bouncing flag alone accounts
    // for the untouched block.
    const auto bouncing = render(kPassFlag_Bouncing);
    EXPECT_EQ(bouncing.getSample(0, 0), 0.3f);
    graph.Finalize();
}

} // namespace
} // namespace nr
