#include "ProcessorTestSupport.h"

#include "dsp/FbxDist.h"
#include "dsp/FbxReverb.h"
#include "dsp/ParamEQ.h"
#include "dsp/Sustainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace nr::test
{
namespace
{

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

/** A source that plays noise (the same for every source made) in the render pass while sounding. */
class NoiseSource : public Processor
{
public:
    NoiseSource() { AddOutputPin(); }

    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override
    {
        Processor::Process(blockStart, flags, buffer);
        if ((*flags & kPassFlag_Render) == 0 || !sounding)
            return kResult_Success;
        for (int i = 0; i < buffer->getNumSamples(); ++i)
        {
            const float left = random.nextFloat() - 0.5f;
            buffer->setSample(0, i, left);
            buffer->setSample(1, i, 0.5f * left + 0.25f * (random.nextFloat() - 0.5f));
        }
        *flags &= ~kPassFlag_Silent;
        return kResult_Success;
    }

    bool sounding = false;

private:
    juce::Random random{1234};
};

/** Counts the render passes that reach it; passes the audio on untouched. With restless set it says it never
    settles in silence, so a chain holding it always runs: the reference. */
class PassBlock : public DSPBlock
{
public:
    explicit PassBlock(bool restlessIn) : DSPBlock(7), restless(restlessIn) {}
    Result ProcessInternal(const Time&, int* flags, juce::AudioBuffer<float>*) override
    {
        if ((*flags & kPassFlag_Render) != 0)
            ++renders;
        return kResult_Success;
    }
    bool SettlesInSilence() override { return !restless; }

    const bool restless;
    int renders = 0;
};

/** A track-like processor: a noise source on pin 0 through distortion, equaliser, reverb (and, if asked, a
    compressor), all on. */
struct Track
{
    Track(bool restless, bool compressor)
    {
        Connect(source, processor, 0);
        auto add = [&](std::unique_ptr<DSPBlock> block)
        {
            DSPBlock* raw = block.get();
            EXPECT_EQ(processor.AddBlock(std::move(block)), kResult_Success);
            return raw;
        };
        dist = add(std::make_unique<FbxDist>());
        if (compressor)
            dynamics = add(std::make_unique<Sustainer>(kBlockType_Compressor));
        eq = add(std::make_unique<ParamEQ>());
        reverb = add(std::make_unique<FbxReverb>());
        auto counter = std::make_unique<PassBlock>(restless);
        pass = counter.get();
        EXPECT_EQ(processor.AddBlock(std::move(counter)), kResult_Success);
        EXPECT_EQ(processor.Initialize(), kResult_Success);
        EXPECT_EQ(processor.SetAudioFormat(StereoFormat(kBlock, kRate)), kResult_Success);
        EXPECT_EQ(dist->SelectPreset("Overdrive"), kResult_Success);
        if (dynamics != nullptr)
            EXPECT_EQ(dynamics->SelectPreset("Working Joe"), kResult_Success);
        EXPECT_EQ(eq->SelectPreset("Bright and Loud"), kResult_Success);
        EXPECT_EQ(reverb->SelectPreset("Hall"), kResult_Success);
        buffer.setSize(2, kBlock);
    }

    ~Track() { processor.Finalize(); }

    void Block(bool sounding)
    {
        source.sounding = sounding;
        buffer.clear();
        RunPasses(processor, buffer);
    }

    NoiseSource source;
    MixProcessor processor{1};
    DSPBlock* dist = nullptr;
    DSPBlock* dynamics = nullptr;
    DSPBlock* eq = nullptr;
    DSPBlock* reverb = nullptr;
    PassBlock* pass = nullptr;
    juce::AudioBuffer<float> buffer;
};

/** The same track twice: one whose chain may rest, and the reference, whose chain always runs. */
struct Pair
{
    explicit Pair(bool compressor) : resting(false, compressor), reference(true, compressor) {}

    /** Runs count blocks through both; false at the first sample that differs. Only a trace below 1e-30 (a
        filter circling at the smallest normal values, left out at rest) may differ. */
    bool Run(int count, bool sounding)
    {
        const juce::ScopedNoDenormals noDenormals; // as the engine's blocks run
        for (int b = 0; b < count; ++b, ++block)
        {
            resting.Block(sounding);
            reference.Block(sounding);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                {
                    const float got = resting.buffer.getSample(c, i);
                    const float want = reference.buffer.getSample(c, i);
                    if (got != want && (std::abs(got) >= 1e-30f || std::abs(want) >= 1e-30f))
                    {
                        ADD_FAILURE() << "block " << block << " channel " << c << " sample " << i << ": " << got
                                      << " != " << want;
                        return false;
                    }
                }
        }
        return true;
    }

    Track resting;
    Track reference;
    int block = 0;
};

constexpr int kBlocksPerSecond = static_cast<int>(kRate) / kBlock; // 93

TEST(ChainRest, AChainRestsOnlyAfterItsTailAndSoundOrANewValueRunsItAgainInTheSameBlockWithEverySampleKept)
{
    Pair tracks(false);
    // A burst, then its tail: the reverb rings for seconds, and every sample of it is rendered.
    ASSERT_TRUE(tracks.Run(20, true));
    int renders = tracks.resting.pass->renders;
    ASSERT_TRUE(tracks.Run(kBlocksPerSecond, false));
    EXPECT_EQ(tracks.resting.pass->renders - renders, kBlocksPerSecond); // the tail is still running
    // Long after the tail died away and a second of silence in and out: the chain rests.
    ASSERT_TRUE(tracks.Run(12 * kBlocksPerSecond, false));
    renders = tracks.resting.pass->renders;
    ASSERT_TRUE(tracks.Run(kBlocksPerSecond, false));
    EXPECT_EQ(tracks.resting.pass->renders, renders) << "the chain still runs over silence";

    // Sound: the chain runs in the very block it comes, and every sample is as if it had always run.
    ASSERT_TRUE(tracks.Run(1, true));
    EXPECT_EQ(tracks.resting.pass->renders, renders + 1);
    ASSERT_TRUE(tracks.Run(10, true));
    ASSERT_TRUE(tracks.Run(14 * kBlocksPerSecond, false));
    renders = tracks.resting.pass->renders;
    ASSERT_TRUE(tracks.Run(10, false));
    ASSERT_EQ(tracks.resting.pass->renders, renders); // resting again

    // A new setting while resting (the equaliser and the reverb glide to theirs): the chain runs in that block,
    // and the sound that follows at once meets the glides where they would be.
    for (auto* track : {&tracks.resting, &tracks.reference})
    {
        ASSERT_EQ(track->eq->SelectPreset("Scooped"), kResult_Success);
        ASSERT_EQ(track->reverb->SelectPreset("Room"), kResult_Success);
    }
    ASSERT_TRUE(tracks.Run(1, false));
    EXPECT_EQ(tracks.resting.pass->renders, renders + 1);
    ASSERT_TRUE(tracks.Run(30, true));
    ASSERT_TRUE(tracks.Run(3 * kBlocksPerSecond, false));
}

TEST(ChainRest, AChainWithACompressorAtWorkNeverRests)
{
    // The compressor's gain keeps moving in silence: left out, the next sound would start at another gain.
    Pair tracks(true);
    ASSERT_TRUE(tracks.Run(20, true));
    ASSERT_TRUE(tracks.Run(14 * kBlocksPerSecond, false));
    const int renders = tracks.resting.pass->renders;
    ASSERT_TRUE(tracks.Run(kBlocksPerSecond, false));
    EXPECT_EQ(tracks.resting.pass->renders, renders + kBlocksPerSecond);
    ASSERT_TRUE(tracks.Run(20, true));

    // Off, it holds no moving state: the chain rests after its tail.
    for (auto* track : {&tracks.resting, &tracks.reference})
        ASSERT_EQ(track->dynamics->SelectPreset("Off"), kResult_Success);
    ASSERT_TRUE(tracks.Run(14 * kBlocksPerSecond, false));
    const int off = tracks.resting.pass->renders;
    ASSERT_TRUE(tracks.Run(kBlocksPerSecond, false));
    EXPECT_EQ(tracks.resting.pass->renders, off);
    ASSERT_TRUE(tracks.Run(20, true));
}

} // namespace
} // namespace nr::test
