/*
 * Checks how audio ends up at the two sinks: the one that ends a processor graph, and the idea
 * sink, which wraps a DSP chain, a master gain and an embedded sink. One test drives the whole
 * engine block by block through a graph; the others call processors directly, by a single Process
 * call, by a run of passes or by saving and loading through memory streams. Small fake sources
 * supply known sample values, so expected output can be worked out by hand. The fixture supplies
 * an engine, a controller and a graph but leaves initialising the engine to the test that needs
 * it.
 */
#include "EngineTestSupport.h"
#include "ProcessorTestSupport.h"

#include "dsp/ProcessorParameter.h"
#include "engine/IdeaSink.h"
#include "engine/ProcessorSink.h"
#include "engine/ProcessorSource.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/persist/VLXPersistTOC.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nr
{
namespace
{

using test::Connect;
using test::RunPasses;

/** Writes 1, 2, 3 ... from the start of whatever buffer it renders into; records its passes. */
class RampSource : public Processor
{
public:
    RampSource() { AddOutputPin(); }
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override
    {
        // Recorded before the silent bit is cleared below, so the list holds the flags as the
        // caller passed them.
        flags_.push_back(*flags);
        // Only rendering passes touch the buffer or log a start time, so `starts` gains fewer
        // entries than `flags_`.
        if ((*flags & kPassFlag_Render) != 0)
        {
            starts.push_back(blockStart.float64());
            for (int c = 0; c < buffer->getNumChannels(); ++c)
                for (int i = 0; i < buffer->getNumSamples(); ++i)
                    buffer->setSample(c, i, static_cast<float>(i + 1));
            *flags &= ~kPassFlag_Silent;
        }
        return kResult_Success;
    }
    // One entry for each call, in call order; a test clears it to look at a single block.
    std::vector<int> flags_;
    std::vector<double> starts;
};

class SinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This is set through a free function, not on the engine, so it would outlast the fixture;
        // TearDown puts Standalone back.
        SetProgramKind(ProgramKind::Plugin);
        engine.SetController(&controller);
        // 441 matches the default size of Block(), so a plain Block() call fills the format's
        // whole block.
        engine.SetAudioFormat(test::StereoFormat(441));
    }
    void TearDown() override
    {
        graph.RemoveProcessor(0); // the tests' processors live on their stacks
        // A test may have finalized the engine itself or never initialized it, hence the check.
        if (engine.IsInitialized())
            engine.Finalize();
        SetProgramKind(ProgramKind::Standalone);
    }

    /** One host block of n samples; returns the output. */
    juce::AudioBuffer<float> Block(int n = 441)
    {
        // JUCE leaves the samples of a new buffer uninitialised, so both are cleared; otherwise
        // stray values could pass for engine output.
        juce::AudioBuffer<float> input(2, n), output(2, n);
        input.clear();
        output.clear();
        engine.ProcessBlock(input, output);
        return output;
    }

    // Declared first because the controller is built with its address; members are destroyed in
    // reverse, so the engine also goes last.
    Engine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
};

TEST_F(SinkTest, WholeBlockRendersInThreePassesAndLoopEndSplitsIt)
{
    ProcessorSink sink(&engine);
    RampSource ramp;
    Connect(ramp, sink, 0);
    // The graph gets its processor before Initialize receives the graph.
    graph.AddProcessor(0, &sink);
    ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
    engine.Start();
    auto* transport = engine.GetTransport();
    transport->Start(0);

    auto out = Block();
    EXPECT_EQ(ramp.flags_, (std::vector<int>{1, 66, 4}));
    EXPECT_EQ(out.getSample(0, 0), 1.0f);
    // The ramp writes index + 1, so sample 440 holds 441 only if the block was rendered in one
    // piece.
    EXPECT_EQ(out.getSample(1, 440), 441.0f);

    // Looping with the loop end at 300 samples: parts of 300 and 141, the second added at sample 300.
    transport->Seek(Time::Samples(0), false, true);
    transport->SetLoopEnd(Time::Samples(300));
    transport->SetLooping(true);
    // Drops what the first block recorded, so the lists below describe the looped block alone.
    ramp.flags_.clear();
    ramp.starts.clear();
    out = Block();
    // Three passes for each of the two parts; one of the three renders, which is why `starts` must
    // hold exactly two entries.
    EXPECT_EQ(ramp.flags_, (std::vector<int>{1, 66, 4, 1, 66, 4}));
    EXPECT_EQ(out.getSample(0, 299), 300.0f);
    // The second part has its own buffer start, so the ramp begins again at 1 here and ends at 440
    // - 300 + 1 = 141.
    EXPECT_EQ(out.getSample(0, 300), 1.0f);
    EXPECT_EQ(out.getSample(1, 440), 141.0f);
    ASSERT_EQ(ramp.starts.size(), 2u);
    EXPECT_EQ(ramp.starts[1], 0.0); // the sample clock restarts at the loop jump

    // Shut down while `sink` and `ramp` still exist: they are destroyed when the test body
    // returns, which is before TearDown runs.
    engine.Stop();
    engine.Finalize();
}

TEST_F(SinkTest, SinkWithoutEngineFailsToInitialize)
{
    ProcessorSink sink(nullptr);
    EXPECT_EQ(sink.Initialize(), kResult_Error);
    sink.Finalize();
}

TEST_F(SinkTest, TestToneSoundsOnlyWhileTheTransportRuns)
{
    ProcessorSource source(&engine);
    source.SetAudioFormat(test::StereoFormat(64));
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    // A leftover sample that a stopped source has to wipe; with an already empty buffer the check
    // below would prove nothing.
    buffer.setSample(0, 3, 0.5f);

    int flags = kPassFlag_Render | kPassFlag_Silent;
    source.Process(Time::Samples(0), &flags, &buffer);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f); // stopped: cleared

    engine.GetTransport()->Start(0);
    // Process changes the flags through the pointer, so they are set afresh before the second
    // call.
    flags = kPassFlag_Render | kPassFlag_Silent;
    source.Process(Time::Samples(0), &flags, &buffer);
    // Phase advance per sample of a 440 Hz sine at 44.1 kHz, about 0.0627 radians; sample 10 is
    // therefore sin(0.627), about 0.587.
    const double step = 2.0 * juce::MathConstants<double>::pi * 440.0 / 44100.0;
    EXPECT_EQ(buffer.getSample(0, 0), 0.0f);
    EXPECT_NEAR(buffer.getSample(1, 10), std::sin(10 * step), 1e-6);
    EXPECT_EQ(flags & kPassFlag_Silent, 0);
    engine.GetTransport()->Stop();
}

TEST_F(SinkTest, IdeaSinkIsBuiltWithMasterChainGainAndEmbeddedSink)
{
    IdeaSink idea(&engine, 7);
    std::int64_t id = 0;
    idea.GetID(id);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(idea.GetNumPins(true), 2);
    EXPECT_EQ(idea.GetNumPins(false), 1);

    DSPChain* chain = nullptr;
    idea.GetDSPChain(chain);
    // Stops the test on a wrong count, because the loop below indexes three blocks.
    ASSERT_EQ(chain->GetBlocks().size(), 3u);
    const int types[] = {kBlockType_EQ, kBlockType_Reverb, kBlockType_Limiter};
    const int instances[] = {0, 0, -1};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(chain->GetBlocks()[i]->GetBlockType(), types[i]);
        EXPECT_EQ(chain->GetBlocks()[i]->GetInstanceId(), instances[i]);
    }

    IProcessorParameter* gain = nullptr;
    // The same three-part address reaches the master gain through SetParameterValue in the gain
    // test.
    ASSERT_EQ(idea.GetParameter(gain, {0, 6, 0}), kResult_Success);
    EXPECT_EQ(gain->GetInfo().name, "Master Gain");
    EXPECT_EQ(gain->GetInfo().defaultValue, 0.75);

    IProcessorPin* output = nullptr;
    idea.GetPin(output, false, 0);
    // Nothing was connected by this test, so attached pins show that the constructor itself wired
    // the output to the embedded sink.
    EXPECT_TRUE(output->IsAttached());
    IProcessorPin* sinkInput = nullptr;
    idea.GetSink()->GetPin(sinkInput, true, 0);
    EXPECT_TRUE(sinkInput->IsAttached());
}

TEST_F(SinkTest, MasterGainScalesAudibleBlocksOnceAndSilentBlocksNot)
{
    // Identical idea sinks fed the same level: one at unity gain, one at the default gain, one whose source
    // reports its audio as silent. The chains treat all alike, so output ratios show the gain alone.
    struct LeavesSilent : test::ConstantSource
    {
        using test::ConstantSource::ConstantSource;
        Result Process(const Time& t, int* flags, juce::AudioBuffer<float>* buffer) override
        {
            // Read before the base call, which gets the same flags pointer and may change the bit.
            const bool silent = (*flags & kPassFlag_Silent) != 0;
            test::ConstantSource::Process(t, flags, buffer);
            if (silent)
                *flags |= kPassFlag_Silent;
            return kResult_Success;
        }
    };
    IdeaSink unity(&engine, 0), normal(&engine, 1), silent(&engine, 2);
    test::ConstantSource a(0.1f), b(0.1f);
    LeavesSilent c(0.1f);
    Connect(a, unity, 0);
    Connect(b, normal, 0);
    Connect(c, silent, 0);
    // Only this sink leaves the default; `silent` stays at 0.75, so applying its gain would show
    // up as a ratio of 0.75 instead of 1.
    unity.SetParameterValue(1.0f, {0, 6, 0});
    for (auto* sink : {&unity, &normal, &silent})
        sink->SetAudioFormat(test::StereoFormat(256));

    juce::AudioBuffer<float> outUnity(2, 256), outNormal(2, 256), outSilent(2, 256);
    for (auto* buffer : {&outUnity, &outNormal, &outSilent})
        buffer->clear();
    RunPasses(unity, outUnity);
    RunPasses(normal, outNormal);
    const int flags = RunPasses(silent, outSilent);
    EXPECT_NE(flags & kPassFlag_Silent, 0);
    // Guards the divisions below against a zero reference.
    ASSERT_NE(outUnity.getSample(0, 100), 0.0f);
    // Gain applied twice would give 0.75 * 0.75 = 0.5625, so this ratio also proves it is applied
    // once.
    EXPECT_NEAR(outNormal.getSample(0, 100) / outUnity.getSample(0, 100), 0.75f, 1e-5);
    EXPECT_NEAR(outSilent.getSample(1, 100) / outUnity.getSample(1, 100), 1.0f, 1e-5);
}

TEST_F(SinkTest, IdeaSinkResetKeepsMasterGain)
{
    IdeaSink idea(&engine, 0);
    // Differs from the default of 0.75, so a reset that touched the gain would be noticed.
    idea.GetMasterGain()->SetValue(0.3, false);
    // Both presets are moved off the values expected after Reset, and asserted, so the later
    // checks can only pass if Reset changed them back.
    ASSERT_EQ(idea.SelectBlockPreset(kBlockType_Reverb, "Hall"), kResult_Success);
    ASSERT_EQ(idea.SelectBlockPreset(kBlockType_Limiter, "Hard"), kResult_Success);
    EXPECT_EQ(idea.Reset(), kResult_Success);
    std::string preset;
    idea.GetBlockPreset(kBlockType_Reverb, preset);
    EXPECT_EQ(preset, "Off");
    idea.GetBlockPreset(kBlockType_Limiter, preset);
    EXPECT_EQ(preset, "Soft");
    EXPECT_DOUBLE_EQ(idea.GetMasterGain()->GetValue(), 0.3);
}

TEST_F(SinkTest, SinkChunkKeepsGainAndRefusesOtherSchemas)
{
    IdeaSink saved(&engine, 0);
    saved.GetMasterGain()->SetValue(0.2, false);
    test::MemoryStream stream;
    ASSERT_EQ(saved.Save(&stream, false), kResult_Success);

    // A different id from the saving sink, and a gain still at its default, so 0.2 can only come
    // from the chunk.
    IdeaSink loaded(&engine, 1);
    // Saving left the position at the end of the data; loading has to start from the beginning.
    stream.position = 0;
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    EXPECT_DOUBLE_EQ(loaded.GetMasterGain()->GetValue(), 0.2);

    // A chunk cut short is refused and leaves the gain as it was.
    for (size_t cut : {size_t(4), size_t(20), stream.bytes.size() / 2})
    {
        // `cut` counts bytes dropped from the end. Each length gets a new stream and sink, so one
        // failed load cannot affect the next.
        test::MemoryStream truncated;
        truncated.bytes.assign(stream.bytes.begin(), stream.bytes.end() - static_cast<std::ptrdiff_t>(cut));
        IdeaSink damaged(&engine, 2);
        EXPECT_NE(damaged.Load(&truncated), kResult_Success) << cut;
        EXPECT_DOUBLE_EQ(damaged.GetMasterGain()->GetValue(), 0.75) << cut;
    }

    test::MemoryStream other;
    VLXPersistDDX ddx(&other, true, false);
    EXPECT_EQ(loaded.Persist(1, ddx), kResult_Error);
    // The refusal has to come before anything is written, leaving no partial chunk behind.
    EXPECT_TRUE(other.bytes.empty());
}

/** A memory stream that keeps a table of contents, as a document file stream does. */
class TocMemoryStream : public test::MemoryStream, public IPersistTOC
{
public:
    Result SetMode(int mode) override { return toc.SetMode(mode); }
    Result GetMode(int* mode) override { return toc.GetMode(mode); }
    Result Lookup(std::uint32_t id, std::uint32_t instance, std::uint64_t* offset) override
    {
        return toc.Lookup(id, instance, offset);
    }
    Result AddEntry(std::uint32_t id, std::uint64_t offset, std::uint32_t* instance) override
    {
        return toc.AddEntry(id, offset, instance);
    }
    Result RemoveEntry(std::uint32_t id, std::uint32_t instance) override { return toc.RemoveEntry(id, instance); }
    Result Clear() override { return toc.Clear(); }
    Result NextInstance(std::uint32_t id, std::uint32_t* instance) override { return toc.NextInstance(id, instance); }
    Result ResetInstance(std::uint32_t id) override { return toc.ResetInstance(id); }

    // Holds the entries; the overrides above only forward to it, so tests can query the stream as
    // a table after saving.
    VLXPersistTOC toc;
};

TEST_F(SinkTest, DocumentTableListsTheIdeaSinkButNoProcessors)
{
    // Stored documents find their master output through the table, while processors are read in place.
    TocMemoryStream stream;
    test::MixProcessor track(1);
    // Saved ahead of the sink, so the sink's chunk does not begin at offset 0, the value `offset`
    // starts with.
    ASSERT_EQ(track.Save(&stream, false), kResult_Success);
    IdeaSink idea(&engine, 0);
    std::uint64_t sinkStart = 0;
    // Taken between the two saves, this is where the sink's chunk begins and what its table entry
    // must point to.
    stream.Tell(&sinkStart);
    ASSERT_EQ(idea.Save(&stream, false), kResult_Success);

    std::uint64_t offset = 0;
    ASSERT_EQ(stream.Lookup(MakeChunkID("sink"), 0, &offset), kResult_Success);
    EXPECT_EQ(offset, sinkStart);
    EXPECT_NE(stream.Lookup(MakeChunkID("proc"), 0, &offset), kResult_Success);
}

} // namespace
} // namespace nr
