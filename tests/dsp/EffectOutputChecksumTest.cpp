// Golden checksums of what every effect and both processor chains put out for one fixed input. Any change to
// a single output bit fails here: refactors and speed work must leave the sound exactly as it is. When a
// change is meant to alter the sound, the new sums are recorded together with tests of the new behaviour.
#include "DspTestSupport.h"
#include "dsp/BlockFactory.h"
#include "dsp/DSPChain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nr
{
namespace
{

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;
/** Uneven block sizes, so that per-block and per-16-sample logic meets every alignment. */
constexpr int kBlockSizes[] = {512, 100, 16, 1, 333, 64, 7, 480};
constexpr int kSamplesPerSetting = 24000; // half a second

/** Deterministic stereo test signal: two tones per channel, a little noise, and level steps from very quiet
    to above full scale, so that dynamics, shapers and limiters all work. */
float InputSample(int channel, std::int64_t i)
{
    static constexpr double twoPi = 6.283185307179586;
    const double t = static_cast<double>(i) / kRate;
    const double f1 = channel == 0 ? 110.0 : 165.0;
    const double f2 = channel == 0 ? 3000.0 : 4500.0;
    const double levels[] = {0.01, 0.8, 0.2, 1.6, 0.05, 0.5};
    const double level = levels[(i / 6000) % 6];
    // A 32-bit LCG, the same everywhere.
    std::uint32_t s = static_cast<std::uint32_t>(i * 2 + channel) * 1664525u + 1013904223u;
    s = s * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * 0.02;
    return static_cast<float>(level * (0.7 * std::sin(twoPi * f1 * t) + 0.3 * std::sin(twoPi * f2 * t)) + noise);
}

/** FNV-1a over the bit patterns of the samples. */
struct Checksum
{
    std::uint64_t value = 1469598103934665603ull;

    void Add(const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                std::uint32_t bits;
                const float x = buffer.getSample(c, i);
                std::memcpy(&bits, &x, sizeof bits);
                for (int b = 0; b < 4; ++b)
                {
                    value ^= (bits >> (8 * b)) & 0xffu;
                    value *= 1099511628211ull;
                }
            }
    }
};

/** Runs the input through the block in uneven blocks for each setting in turn (the setting is applied on
    the message side before its first block, so glides and resets between settings are covered too). */
std::uint64_t RunSettings(IDSPBlock& block, const std::vector<std::function<void()>>& settings)
{
    AudioFormat format;
    format.sampleRate = kRate;
    format.blockSize = kMaxBlock;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    (void)block.SetAudioFormat(format);

    Checksum sum;
    std::int64_t position = 0;
    int sizeIndex = 0;
    for (const auto& apply : settings)
    {
        apply();
        for (int done = 0; done < kSamplesPerSetting;)
        {
            const int n = std::min(kBlockSizes[sizeIndex++ % std::size(kBlockSizes)], kSamplesPerSetting - done);
            juce::AudioBuffer<float> buffer(2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(c, i, InputSample(c, position + i));
            test::RunBlock(block, buffer);
            sum.Add(buffer);
            position += n;
            done += n;
        }
    }
    return sum.value;
}

/** Every preset of the block in list order, then its defaults. */
std::vector<std::function<void()>> EveryPreset(IDSPBlock& block)
{
    std::vector<std::string> names;
    (void)block.GetPresets(names);
    std::vector<std::function<void()>> settings;
    for (const auto& name : names)
        settings.push_back([&block, name] { (void)block.SelectPreset(name); });
    settings.push_back([&block] { (void)block.ResetToDefaults(); });
    return settings;
}

std::unique_ptr<DSPBlock> Make(int type)
{
    std::unique_ptr<DSPBlock> block;
    EXPECT_EQ(BlockFactory(type, block), kResult_Success);
    return block;
}

TEST(EffectOutputChecksum, EveryEffectThroughEveryPreset)
{
    struct Case
    {
        int type;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {kBlockType_Reverb, 0x32770c1d464663f5ull},     {kBlockType_Distortion, 0x576385310c3402acull},
        {kBlockType_Compressor, 0x82d38d758725abc2ull}, {kBlockType_EQ, 0x769af0915c87fcf6ull},
        {kBlockType_Limiter, 0x179dc70355559b41ull},
    };
    for (const auto& c : cases)
    {
        auto block = Make(c.type);
        ASSERT_NE(block, nullptr);
        const auto sum = RunSettings(*block, EveryPreset(*block));
        EXPECT_EQ(sum, c.expected) << "block type " << c.type << ": 0x" << std::hex << sum;
    }
}

/** Selects preset positions on the chain's children (one entry per child, in chain order). */
std::function<void()> ChainPresets(DSPChain& chain, std::vector<int> positions)
{
    return [&chain, positions]
    {
        const auto& blocks = chain.GetBlocks();
        for (size_t i = 0; i < blocks.size() && i < positions.size(); ++i)
        {
            std::vector<std::string> names;
            (void)blocks[i]->GetPresets(names);
            (void)blocks[i]->SelectPreset(names[static_cast<size_t>(positions[i]) % names.size()]);
        }
    };
}

TEST(EffectOutputChecksum, TrackAndMasterChains)
{
    // A track's chain: distortion, compressor, equaliser, reverb.
    DSPChain track;
    for (int type : {kBlockType_Distortion, kBlockType_Compressor, kBlockType_EQ, kBlockType_Reverb})
        ASSERT_EQ(track.AddBlock(Make(type)), kResult_Success);
    const auto trackSum =
        RunSettings(track, {[] {}, ChainPresets(track, {1, 1, 1, 1}), ChainPresets(track, {2, 3, 2, 2}),
                            ChainPresets(track, {1, 4, 5, 3}), [&track] { (void)track.ResetToDefaults(); }});
    EXPECT_EQ(trackSum, 0xadd5bc1fe89ae5e3ull) << "track chain: 0x" << std::hex << trackSum;

    // The master chain: equaliser, reverb, limiter.
    DSPChain master;
    for (int type : {kBlockType_EQ, kBlockType_Reverb, kBlockType_Limiter})
        ASSERT_EQ(master.AddBlock(Make(type)), kResult_Success);
    const auto masterSum = RunSettings(master, {[] {}, ChainPresets(master, {3, 1, 2}), ChainPresets(master, {4, 3, 1}),
                                                [&master] { (void)master.ResetToDefaults(); }});
    EXPECT_EQ(masterSum, 0xa0a7c30cfab5e0fbull) << "master chain: 0x" << std::hex << masterSum;
}

} // namespace
} // namespace nr
