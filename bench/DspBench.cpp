// Cost of the built-in effects on the audio thread, at 48 kHz with 512-sample stereo blocks: each effect
// alone, the track chain (distortion, compressor, equaliser, reverb), the master chain (equaliser, reverb,
// limiter), and beside them chains of the same shape built from JUCE's own DSP classes.
//
// Counters: ns_per_frame is the wall-clock processing time of one stereo sample frame; rt_fraction is the
// processing time over the audio time of the same samples (0.01 = 1 % of one core in real time). Each iteration
// copies a fresh 512-sample block from a prepared signal (a few hundred nanoseconds of the total) and runs
// the parameter pass and the render pass, as the engine does once per block.

#include "dsp/DSPChain.h"
#include "dsp/FbxDist.h"
#include "dsp/FbxReverb.h"
#include "dsp/ParamEQ.h"
#include "dsp/Sustainer.h"
#include "foundation/time/Time.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kChannels = 2;
constexpr int kSignalBlocks = 94; // about a second of signal, cycled

/** A second of stereo signal: two sines and a little noise, below full scale. */
const juce::AudioBuffer<float>& Signal()
{
    static const juce::AudioBuffer<float> signal = []
    {
        juce::AudioBuffer<float> b(kChannels, kBlock * kSignalBlocks);
        juce::Random random(1234);
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const double t = double(i) / kRate;
                b.setSample(c, i,
                            float(0.4 * std::sin(2 * M_PI * 110.0 * t) + 0.2 * std::sin(2 * M_PI * (1760.0 + c) * t) +
                                  0.05 * (random.nextFloat() * 2.0f - 1.0f)));
            }
        return b;
    }();
    return signal;
}

nr::AudioFormat Format()
{
    nr::AudioFormat format;
    format.sampleRate = kRate;
    format.blockSize = kBlock;
    format.inputChannels.setRange(0, kChannels, true);
    format.outputChannels.setRange(0, kChannels, true);
    return format;
}

/** Reports the cost of the measured blocks as plain numbers (Google Benchmark prints them with SI suffixes:
    "1.5m" is 0.0015). */
void SetCounters(benchmark::State& state, double elapsedSeconds)
{
    const double frames = double(state.iterations()) * kBlock;
    if (frames <= 0.0)
        return;
    state.counters["ns_per_frame"] = benchmark::Counter(elapsedSeconds * 1e9 / frames);
    state.counters["rt_fraction"] = benchmark::Counter(elapsedSeconds / (frames / kRate));
}

/** Runs process over fresh blocks of the signal until the benchmark has its measurement. */
void Measure(benchmark::State& state, const std::function<void(juce::AudioBuffer<float>&)>& process)
{
    juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> buffer(kChannels, kBlock);
    const auto& signal = Signal();
    int position = 0;
    // Let ramps and envelopes settle before measuring.
    for (int k = 0; k < kSignalBlocks; ++k, position = (position + 1) % kSignalBlocks)
    {
        for (int c = 0; c < kChannels; ++c)
            buffer.copyFrom(c, 0, signal, c, position * kBlock, kBlock);
        process(buffer);
    }
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int c = 0; c < kChannels; ++c)
            buffer.copyFrom(c, 0, signal, c, position * kBlock, kBlock);
        process(buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
        position = (position + 1) % kSignalBlocks;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    SetCounters(state, elapsed.count());
}

/** The engine's two passes over one block. */
void RunPasses(nr::IDSPBlock& block, juce::AudioBuffer<float>& buffer)
{
    static const nr::Time start;
    int flags = nr::kPassFlag_Parameters;
    (void)block.Process(start, &flags, &buffer);
    flags = nr::kPassFlag_Render;
    (void)block.Process(start, &flags, &buffer);
}

template <typename Block, typename... Args> std::unique_ptr<Block> Prepared(const char* preset, Args... args)
{
    auto block = std::make_unique<Block>(args...);
    (void)block->SetAudioFormat(Format());
    (void)block->SelectPreset(preset);
    return block;
}

void BlockAlone(benchmark::State& state, std::unique_ptr<nr::DSPBlock> block)
{
    Measure(state, [&](juce::AudioBuffer<float>& b) { RunPasses(*block, b); });
}

void BM_Distortion_Overdrive(benchmark::State& state)
{
    BlockAlone(state, Prepared<nr::FbxDist>("Overdrive"));
}
void BM_Distortion_Fuzz(benchmark::State& state)
{
    BlockAlone(state, Prepared<nr::FbxDist>("Fuzz"));
}
void BM_Compressor(benchmark::State& state)
{
    BlockAlone(state, Prepared<nr::Sustainer>("Working Joe", int(nr::kBlockType_Compressor)));
}
void BM_Limiter(benchmark::State& state)
{
    BlockAlone(state, Prepared<nr::Sustainer>("Soft", int(nr::kBlockType_Limiter)));
}
void BM_Equaliser(benchmark::State& state)
{
    BlockAlone(state, Prepared<nr::ParamEQ>("Bright and Loud"));
}
void BM_Reverb(benchmark::State& state)
{
    BlockAlone(state, Prepared<nr::FbxReverb>("Hall"));
}

void BM_TrackChain(benchmark::State& state)
{
    nr::DSPChain chain;
    chain.AddBlock(Prepared<nr::FbxDist>("Overdrive"));
    chain.AddBlock(Prepared<nr::Sustainer>("Working Joe", int(nr::kBlockType_Compressor)));
    chain.AddBlock(Prepared<nr::ParamEQ>("Jazz Guitar"));
    chain.AddBlock(Prepared<nr::FbxReverb>("Room"));
    Measure(state, [&](juce::AudioBuffer<float>& b) { RunPasses(chain, b); });
}

void BM_MasterChain(benchmark::State& state)
{
    nr::DSPChain chain;
    chain.AddBlock(Prepared<nr::ParamEQ>("Airy Vocals"));
    chain.AddBlock(Prepared<nr::FbxReverb>("Plate"));
    auto limiter = Prepared<nr::Sustainer>("Soft", int(nr::kBlockType_Limiter));
    limiter->SetInstanceId(-1);
    chain.AddBlock(std::move(limiter));
    // As the idea sink runs it: the pin's blocks, then the blocks for the mix.
    static const nr::Time start;
    Measure(state,
            [&](juce::AudioBuffer<float>& b)
            {
                for (int flags : {int(nr::kPassFlag_Parameters), int(nr::kPassFlag_Render)})
                {
                    (void)chain.ProcessInstance(start, &flags, &b, 0);
                    (void)chain.ProcessInstance(start, &flags, &b, -1);
                }
            });
}

// ---- The same shapes from JUCE's DSP classes --------------------------------------------------------

using StereoBiquad = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

juce::dsp::ProcessSpec Spec()
{
    return {kRate, juce::uint32(kBlock), juce::uint32(kChannels)};
}

/** Four peaking/shelving biquads, as the equaliser's four bands. */
struct JuceEqualiser
{
    StereoBiquad bands[4];

    JuceEqualiser()
    {
        using C = juce::dsp::IIR::Coefficients<float>;
        *bands[0].state = *C::makeHighShelf(kRate, 5400.0f, 0.70710677f, juce::Decibels::decibelsToGain(5.3f));
        *bands[1].state = *C::makeHighPass(kRate, 226.0f, 0.70710677f);
        *bands[2].state = *C::makePeakFilter(kRate, 937.0f, 0.70710677f, juce::Decibels::decibelsToGain(-5.75f));
        *bands[3].state = *C::makePeakFilter(kRate, 3000.0f, 0.70710677f, juce::Decibels::decibelsToGain(3.0f));
        for (auto& band : bands)
            band.prepare(Spec());
    }
    void Process(juce::dsp::ProcessContextReplacing<float>& context)
    {
        for (auto& band : bands)
            band.process(context);
    }
};

struct JuceDistortion
{
    juce::dsp::WaveShaper<float> shaper{[](float x) { return std::atan(4.0f * x) * 0.63661975f; }};
    StereoBiquad tone;
    StereoBiquad topCut;

    JuceDistortion()
    {
        using C = juce::dsp::IIR::Coefficients<float>;
        *tone.state = *C::makeHighShelf(kRate, 3200.0f, 0.70710677f, 1.0f);
        *topCut.state = *C::makeLowPass(kRate, 15000.0f);
        shaper.prepare(Spec());
        tone.prepare(Spec());
        topCut.prepare(Spec());
    }
    void Process(juce::dsp::ProcessContextReplacing<float>& context)
    {
        shaper.process(context);
        tone.process(context);
        topCut.process(context);
    }
};

struct JuceCompressor
{
    juce::dsp::Compressor<float> compressor;

    JuceCompressor(float threshold, float ratio, float attack, float release)
    {
        compressor.setThreshold(threshold);
        compressor.setRatio(ratio);
        compressor.setAttack(attack);
        compressor.setRelease(release);
        compressor.prepare(Spec());
    }
    void Process(juce::dsp::ProcessContextReplacing<float>& context) { compressor.process(context); }
};

struct JuceReverb
{
    juce::Reverb reverb;

    JuceReverb(float roomSize, float damping)
    {
        reverb.setSampleRate(kRate);
        juce::Reverb::Parameters p;
        p.roomSize = roomSize;
        p.damping = damping;
        p.wetLevel = 64.0f / 76.0f;
        p.dryLevel = 0.5f;
        p.width = 0.5f;
        reverb.setParameters(p);
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        reverb.processStereo(buffer.getWritePointer(0), buffer.getWritePointer(1), buffer.getNumSamples());
    }
};

void BM_Juce_Distortion(benchmark::State& state)
{
    JuceDistortion d;
    Measure(state,
            [&](juce::AudioBuffer<float>& b)
            {
                juce::dsp::AudioBlock<float> block(b);
                juce::dsp::ProcessContextReplacing<float> context(block);
                d.Process(context);
            });
}

void BM_Juce_Compressor(benchmark::State& state)
{
    JuceCompressor c(-6.0f, 3.0f, 30.0f, 185.0f);
    Measure(state,
            [&](juce::AudioBuffer<float>& b)
            {
                juce::dsp::AudioBlock<float> block(b);
                juce::dsp::ProcessContextReplacing<float> context(block);
                c.Process(context);
            });
}

void BM_Juce_Equaliser(benchmark::State& state)
{
    JuceEqualiser eq;
    Measure(state,
            [&](juce::AudioBuffer<float>& b)
            {
                juce::dsp::AudioBlock<float> block(b);
                juce::dsp::ProcessContextReplacing<float> context(block);
                eq.Process(context);
            });
}

void BM_Juce_Reverb(benchmark::State& state)
{
    JuceReverb r(0.8f, 0.75f);
    Measure(state, [&](juce::AudioBuffer<float>& b) { r.Process(b); });
}

void BM_Juce_TrackChain(benchmark::State& state)
{
    JuceDistortion d;
    JuceCompressor c(-6.0f, 3.0f, 30.0f, 185.0f);
    JuceEqualiser eq;
    JuceReverb r(0.1f, 0.9f);
    Measure(state,
            [&](juce::AudioBuffer<float>& b)
            {
                juce::dsp::AudioBlock<float> block(b);
                juce::dsp::ProcessContextReplacing<float> context(block);
                d.Process(context);
                c.Process(context);
                eq.Process(context);
                r.Process(b);
            });
}

void BM_Juce_MasterChain(benchmark::State& state)
{
    JuceEqualiser eq;
    JuceReverb r(0.4f, 0.05f);
    JuceCompressor limiter(-0.01f, 50.0f, 5.0f, 25.0f);
    Measure(state,
            [&](juce::AudioBuffer<float>& b)
            {
                juce::dsp::AudioBlock<float> block(b);
                juce::dsp::ProcessContextReplacing<float> context(block);
                eq.Process(context);
                r.Process(b);
                limiter.Process(context);
            });
}

} // namespace

BENCHMARK(BM_Distortion_Overdrive);
BENCHMARK(BM_Distortion_Fuzz);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_Limiter);
BENCHMARK(BM_Equaliser);
BENCHMARK(BM_Reverb);
BENCHMARK(BM_TrackChain);
BENCHMARK(BM_MasterChain);
BENCHMARK(BM_Juce_Distortion);
BENCHMARK(BM_Juce_Compressor);
BENCHMARK(BM_Juce_Equaliser);
BENCHMARK(BM_Juce_Reverb);
BENCHMARK(BM_Juce_TrackChain);
BENCHMARK(BM_Juce_MasterChain);

BENCHMARK_MAIN();
