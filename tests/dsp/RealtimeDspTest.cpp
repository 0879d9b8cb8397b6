// The one file of test_dsp that includes the probe: it replaces the program's allocation functions.
#include "RealtimeProbe.h"

#include "DspTestSupport.h"

#include "dsp/BlockFactory.h"
#include "dsp/DSPChain.h"
#include "foundation/time/TimeSignature.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nr
{
namespace
{

using test::probe::AudioSection;

constexpr int kPrepared = 512;

AudioFormat Stereo()
{
    AudioFormat format;
    format.sampleRate = 48000.0;
    format.blockSize = kPrepared;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    return format;
}

/** Every effect type alone, and a chain holding one of each, as a processor's chain runs them: after a
    warm-up block, blocks of varying size (parameter pass, render pass with and without audio, finishing
    pass, while bouncing too) and tempo changes run as on the audio thread, while parameters and presets
    change between blocks as the message thread changes them. */
TEST(RealtimeDsp, EveryEffectTypeProcessesWithoutAllocationOrLock)
{
    const int types[] = {kBlockType_Reverb, kBlockType_Distortion, kBlockType_Compressor,
                         kBlockType_EQ,     kBlockType_Limiter,    kBlockType_Chain};
    const int sizes[] = {kPrepared, 1, 77, 511, 3, 256, kPrepared, 64};

    for (int type : types)
    {
        SCOPED_TRACE("block type " + std::to_string(type));
        std::unique_ptr<DSPBlock> block;
        ASSERT_EQ(BlockFactory(type, block), kResult_Success);
        if (type == kBlockType_Chain)
        {
            auto* chain = static_cast<DSPChain*>(block.get());
            for (int inner :
                 {kBlockType_EQ, kBlockType_Distortion, kBlockType_Compressor, kBlockType_Reverb, kBlockType_Limiter})
            {
                std::unique_ptr<DSPBlock> child;
                ASSERT_EQ(BlockFactory(inner, child), kResult_Success);
                ASSERT_EQ(chain->AddBlock(std::move(child)), kResult_Success);
            }
        }
        (void)block->SetAudioFormat(Stereo());
        (void)block->Initialize();
        (void)block->SetTimeInfo(TimeInfo{});

        std::vector<IProcessorParameter*> parameters;
        (void)block->GetParameters(parameters);
        ASSERT_FALSE(parameters.empty());
        std::vector<std::string> presets;
        if (type != kBlockType_Chain)
        {
            (void)block->GetPresets(presets);
            ASSERT_FALSE(presets.empty());
        }

        auto signal = test::Sine(2, kPrepared, 0.8f, 440.0, 48000.0);
        auto buffer = signal;
        test::RunBlock(*block, buffer); // warm-up

        int change = 0;
        for (int round = 0; round < 3; ++round)
        {
            for (int n : sizes)
            {
                // Message thread between blocks: a few parameters, and now and then a preset.
                ++change;
                for (int i = 0; i < 4; ++i)
                    parameters[size_t(change * 4 + i) % parameters.size()]->SetNormalizedValue(
                        double((change * 29 + i * 13) % 101) / 100.0, true);
                if (!presets.empty() && change % 3 == 0)
                    (void)block->SelectPreset(presets[size_t(change / 3) % presets.size()]);
                buffer.copyFrom(0, 0, signal, 0, 0, kPrepared);
                buffer.copyFrom(1, 0, signal, 1, 0, kPrepared);

                juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
                const int bouncing = round == 2 ? kPassFlag_Bouncing : 0;
                AudioSection section;
                if (n == 77)
                {
                    TimeInfo info;
                    info.tempo = 95.0 + change;
                    (void)block->SetTimeInfo(info);
                }
                const Time start = Time::Samples(change * kPrepared);
                int flags = bouncing | kPassFlag_Parameters;
                (void)block->Process(start, &flags, &view);
                flags = bouncing | kPassFlag_Render | (n == 3 ? kPassFlag_Silent : 0);
                (void)block->Process(start, &flags, &view);
                flags = bouncing | kPassFlag_Finish;
                (void)block->Process(start, &flags, &view);
                section.End();

                EXPECT_EQ(section.Allocations(), 0) << "block of " << n << ", round " << round;
                EXPECT_EQ(section.Releases(), 0) << "block of " << n << ", round " << round;
                EXPECT_EQ(section.Locks(), 0) << "block of " << n << ", round " << round;
                EXPECT_TRUE(test::AllFinite(view));
            }
        }
        (void)block->Finalize();
    }
}

} // namespace
} // namespace nr
