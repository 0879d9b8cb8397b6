// Cost of the built-in effects on the audio thread, at 48 kHz with 512-sample stereo blocks: each effect
// alone, the track chain (distortion, compressor, equaliser, reverb) and the master chain (equaliser, reverb,
// limiter), each beside a reference built from JUCE's own DSP classes that does the same work (the same
// filter shapes with our coefficients, the same table shaper and one-pole filters, the same reverb settings).
//
// Every comparison runs both sides in one loop, block by block, over the same fresh blocks of the signal, so
// both see the same machine load; which side goes first alternates. Counters: ns_per_frame is our time per
// stereo sample frame, reference_ns_per_frame JUCE's; ratio is ours / reference (the figure to compare, robust
// to load); rt_fraction is our processing time over the audio time (0.01 = 1 % of one core in real time). The
// parameter pass and the render pass run once per block, as in the engine.

#include "dsp/Biquad.h"
#include "dsp/BiquadCascade.h"
#include "dsp/DSPChain.h"
#include "dsp/FbxDist.h"
#include "dsp/FbxReverb.h"
#include "dsp/ParamEQ.h"
#include "dsp/StereoReverb.h"
#include "dsp/Sustainer.h"
#include "foundation/time/Time.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kChannels = 2;
constexpr int kSignalBlocks = 94; // about a second of signal, cycled

using Clock = std::chrono::steady_clock;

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

void LoadBlock(juce::AudioBuffer<float>& buffer, int position)
{
    for (int c = 0; c < kChannels; ++c)
        buffer.copyFrom(c, 0, Signal(), c, position * kBlock, kBlock);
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

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

/** Times ours and the reference alternately, block by block, on copies of the same signal block. The
    benchmark's own time is ours; the counters carry both and their ratio (Google Benchmark prints counters
    with SI suffixes: "1.5m" is 0.0015). */
template <typename Ours, typename Reference> void Compare(benchmark::State& state, Ours&& ours, Reference&& reference)
{
    juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> a(kChannels, kBlock), b(kChannels, kBlock);
    int position = 0;
    // Let ramps, envelopes and reverb tails settle before measuring.
    for (int k = 0; k < kSignalBlocks; ++k, position = (position + 1) % kSignalBlocks)
    {
        LoadBlock(a, position);
        ours(a);
        LoadBlock(b, position);
        reference(b);
    }
    double oursSeconds = 0.0, referenceSeconds = 0.0;
    bool oursFirst = true;
    for (auto _ : state)
    {
        LoadBlock(a, position);
        LoadBlock(b, position);
        double oursTime = 0.0;
        for (int side = 0; side < 2; ++side)
        {
            const bool runOurs = (side == 0) == oursFirst;
            auto& buffer = runOurs ? a : b;
            const auto t0 = Clock::now();
            if (runOurs)
                ours(buffer);
            else
                reference(buffer);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
            benchmark::ClobberMemory();
            const double t = Seconds(Clock::now() - t0);
            (runOurs ? oursSeconds : referenceSeconds) += t;
            if (runOurs)
                oursTime = t;
        }
        state.SetIterationTime(oursTime);
        oursFirst = !oursFirst;
        position = (position + 1) % kSignalBlocks;
    }
    const double frames = double(state.iterations()) * kBlock;
    if (frames <= 0.0)
        return;
    state.counters["ns_per_frame"] = oursSeconds * 1e9 / frames;
    state.counters["reference_ns_per_frame"] = referenceSeconds * 1e9 / frames;
    state.counters["ratio"] = referenceSeconds > 0.0 ? oursSeconds / referenceSeconds : 0.0;
    state.counters["rt_fraction"] = oursSeconds / (frames / kRate);
}

// ---- Ours ----------------------------------------------------------------------------------------------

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

std::unique_ptr<nr::DSPChain> TrackChain()
{
    auto chain = std::make_unique<nr::DSPChain>();
    chain->AddBlock(Prepared<nr::FbxDist>("Overdrive"));
    chain->AddBlock(Prepared<nr::Sustainer>("Working Joe", int(nr::kBlockType_Compressor)));
    chain->AddBlock(Prepared<nr::ParamEQ>("Jazz Guitar"));
    chain->AddBlock(Prepared<nr::FbxReverb>("Room"));
    return chain;
}

std::unique_ptr<nr::DSPChain> MasterChain()
{
    auto chain = std::make_unique<nr::DSPChain>();
    chain->AddBlock(Prepared<nr::ParamEQ>("Airy Vocals"));
    chain->AddBlock(Prepared<nr::FbxReverb>("Plate"));
    auto limiter = Prepared<nr::Sustainer>("Soft", int(nr::kBlockType_Limiter));
    limiter->SetInstanceId(-1);
    chain->AddBlock(std::move(limiter));
    return chain;
}

/** As the idea sink runs its chain: the pin's blocks, then the blocks for the mix, in each pass. */
void RunMaster(nr::DSPChain& chain, juce::AudioBuffer<float>& buffer)
{
    static const nr::Time start;
    for (int flags : {int(nr::kPassFlag_Parameters), int(nr::kPassFlag_Render)})
    {
        (void)chain.ProcessInstance(start, &flags, &buffer, 0);
        (void)chain.ProcessInstance(start, &flags, &buffer, -1);
    }
}

// ---- The same work from JUCE's DSP classes -------------------------------------------------------------

using Filter = juce::dsp::IIR::Filter<float>;
using Coefficients = juce::dsp::IIR::Coefficients<float>;

juce::dsp::ProcessSpec Spec()
{
    return {kRate, juce::uint32(kBlock), juce::uint32(kChannels)};
}

/** JUCE coefficients of one of our designs. */
Coefficients::Ptr Designed(int type, float gainDb, float frequency, float q)
{
    nr::Biquad design;
    design.DesignQ(type, gainDb, frequency, q, float(kRate));
    return new Coefficients(design.b0, design.b1, design.b2, 1.0f, design.a1, design.a2);
}

/** A biquad per channel with shared coefficients. */
struct StereoFilter
{
    Filter channels[kChannels];

    void Set(const Coefficients::Ptr& c)
    {
        for (auto& f : channels)
        {
            f.coefficients = c;
            f.prepare(Spec());
        }
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < kChannels; ++c)
        {
            juce::dsp::AudioBlock<float> block(buffer.getArrayOfWritePointers() + c, 1, size_t(kBlock));
            channels[c].process(juce::dsp::ProcessContextReplacing<float>(block));
        }
    }
};

struct BandSpec
{
    int type;
    float frequency, gainDb, q;
};

/** The bands our equaliser filters for a preset (bands with a gain-dependent shape at 0 dB are skipped). */
struct JuceEqualiser
{
    std::vector<std::unique_ptr<StereoFilter>> bands;

    explicit JuceEqualiser(std::initializer_list<BandSpec> specs)
    {
        for (const auto& s : specs)
        {
            bands.push_back(std::make_unique<StereoFilter>());
            bands.back()->Set(Designed(s.type, s.gainDb, s.frequency, s.q));
        }
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        for (auto& band : bands)
            band->Process(buffer);
    }
};

JuceEqualiser JazzGuitar()
{
    return JuceEqualiser{{nr::kBiquad_Peak, 92.0f, 2.17f, 0.70710677f},
                         {nr::kBiquad_Peak, 283.44f, 4.59f, 0.43840619683265686f},
                         {nr::kBiquad_LowPass, 5000.0f, 2.17f, 1.1667261689901351f}};
}

JuceEqualiser AiryVocals()
{
    return JuceEqualiser{{nr::kBiquad_HighShelf, 5400.0f, 5.3f, 0.70710677f},
                         {nr::kBiquad_HighPass, 226.0f, 0.0f, 0.70710677f},
                         {nr::kBiquad_Peak, 937.0f, -5.75f, 0.70710677f}};
}

/** The overdrive's work: a one-pole low-pass taken from the input, a 1024-point arctangent table read with
    interpolation, half dry and half shaped, limited, a second one-pole, then a shelf and a top cut. */
struct JuceDistortion
{
    juce::dsp::LookupTableTransform<float> table;
    Filter lp1[kChannels], lp2[kChannels];
    StereoFilter tone, topCut;

    JuceDistortion()
    {
        const float drive = std::pow(10.0f, 0.2f);
        table.initialise([drive](float v)
                         { return std::atan((v < 0.0f ? v / 1.8f : v) * drive) * 0.63661975f; }, -1.0f, 1.0f, 1024);
        auto onePole = Coefficients::makeFirstOrderLowPass(kRate, 720.4f);
        for (int c = 0; c < kChannels; ++c)
        {
            lp1[c].coefficients = onePole;
            lp2[c].coefficients = onePole;
            lp1[c].prepare(Spec());
            lp2[c].prepare(Spec());
        }
        tone.Set(Designed(nr::kBiquad_HighShelf, 0.0f, 3200.0f, 0.70710677f));
        nr::Biquad cut; // designed by bandwidth (2 octaves) at 44100 Hz, as ours is
        cut.Design(nr::kBiquad_LowPass, 0.0f, 15000.0f, 2.0f, 44100.0f);
        topCut.Set(new Coefficients(cut.b0, cut.b1, cut.b2, 1.0f, cut.a1, cut.a2));
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < kChannels; ++c)
        {
            float* x = buffer.getWritePointer(c);
            for (int i = 0; i < kBlock; ++i)
            {
                const float high = x[i] - lp1[c].processSample(x[i]);
                const float y = juce::jlimit(-1.0f, 1.0f, (table.processSample(high) + x[i]) * 0.5f);
                x[i] = lp2[c].processSample(y);
            }
        }
        tone.Process(buffer);
        topCut.Process(buffer);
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
    void Process(juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block(buffer);
        compressor.process(juce::dsp::ProcessContextReplacing<float>(block));
    }
};

struct JuceLimiter
{
    juce::dsp::Limiter<float> limiter;

    JuceLimiter()
    {
        limiter.setThreshold(-0.01f);
        limiter.setRelease(25.0f);
        limiter.prepare(Spec());
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block(buffer);
        limiter.process(juce::dsp::ProcessContextReplacing<float>(block));
    }
};

/** The reverb with the settings our block gives it: wet 64/76, dry 0.5, width 0.5. */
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
        p.freezeMode = 0.1f;
        reverb.setParameters(p);
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        reverb.processStereo(buffer.getWritePointer(0), buffer.getWritePointer(1), buffer.getNumSamples());
    }
};

// ---- Comparisons -----------------------------------------------------------------------------------------

void CompareBlock(benchmark::State& state, std::unique_ptr<nr::DSPBlock> block,
                  const std::function<void(juce::AudioBuffer<float>&)>& reference)
{
    Compare(state, [&](juce::AudioBuffer<float>& b) { RunPasses(*block, b); }, reference);
}

void BM_Distortion(benchmark::State& state)
{
    JuceDistortion reference;
    CompareBlock(state, Prepared<nr::FbxDist>("Overdrive"), [&](auto& b) { reference.Process(b); });
}

void BM_Compressor(benchmark::State& state)
{
    JuceCompressor reference(-6.0f, 3.0f, 30.0f, 185.0f);
    CompareBlock(state, Prepared<nr::Sustainer>("Working Joe", int(nr::kBlockType_Compressor)),
                 [&](auto& b) { reference.Process(b); });
}

void BM_Limiter(benchmark::State& state)
{
    JuceLimiter reference;
    CompareBlock(state, Prepared<nr::Sustainer>("Soft", int(nr::kBlockType_Limiter)),
                 [&](auto& b) { reference.Process(b); });
}

void BM_Equaliser(benchmark::State& state)
{
    JuceEqualiser reference = JazzGuitar();
    CompareBlock(state, Prepared<nr::ParamEQ>("Jazz Guitar"), [&](auto& b) { reference.Process(b); });
}

void BM_Reverb(benchmark::State& state)
{
    JuceReverb reference(0.1f, 0.9f);
    CompareBlock(state, Prepared<nr::FbxReverb>("Room"), [&](auto& b) { reference.Process(b); });
}

/** Our reverb loop against juce::Reverb itself: the same algorithm and settings, the same output samples. */
void BM_ReverbLoop(benchmark::State& state)
{
    JuceReverb reference(0.1f, 0.9f);
    nr::StereoReverb ours;
    ours.SetSampleRate(kRate);
    ours.SetParameters(reference.reverb.getParameters());
    Compare(
        state, [&](juce::AudioBuffer<float>& b)
        { ours.ProcessStereo(b.getWritePointer(0), b.getWritePointer(1), b.getNumSamples()); },
        [&](juce::AudioBuffer<float>& b) { reference.Process(b); });
}

/** Three biquads over both channels: both channels in lanes, stages interleaved, against each stage over each
    channel in turn (the same output samples). */
void BM_BiquadCascade(benchmark::State& state)
{
    const struct
    {
        int type;
        float gain, frequency, q;
    } designs[] = {{nr::kBiquad_Peak, 2.17f, 92.0f, 0.70710677f},
                   {nr::kBiquad_Peak, 4.59f, 283.44f, 0.43840619683265686f},
                   {nr::kBiquad_LowPass, 2.17f, 5000.0f, 1.1667261689901351f}};
    nr::BiquadCoefficients stages[3];
    nr::BiquadState leftStates[3], rightStates[3];
    nr::Biquad plain[3][kChannels];
    for (int s = 0; s < 3; ++s)
    {
        nr::Biquad design;
        design.DesignQ(designs[s].type, designs[s].gain, designs[s].frequency, designs[s].q, float(kRate));
        stages[s] = design.GetCoefficients();
        for (auto& f : plain[s])
            f.SetCoefficients(stages[s]);
    }
    Compare(
        state,
        [&](juce::AudioBuffer<float>& b)
        {
            nr::ProcessBiquadCascade(stages, leftStates, rightStates, 3, b.getWritePointer(0), b.getWritePointer(1),
                                     kBlock);
        },
        [&](juce::AudioBuffer<float>& b)
        {
            for (auto& stage : plain)
                for (int c = 0; c < kChannels; ++c)
                    stage[c].Process(b.getWritePointer(c), kBlock);
        });
}

void BM_TrackChain(benchmark::State& state)
{
    auto chain = TrackChain();
    JuceDistortion distortion;
    JuceCompressor compressor(-6.0f, 3.0f, 30.0f, 185.0f);
    JuceEqualiser equaliser = JazzGuitar();
    JuceReverb reverb(0.1f, 0.9f);
    Compare(
        state, [&](juce::AudioBuffer<float>& b) { RunPasses(*chain, b); },
        [&](juce::AudioBuffer<float>& b)
        {
            distortion.Process(b);
            compressor.Process(b);
            equaliser.Process(b);
            reverb.Process(b);
        });
}

void BM_MasterChain(benchmark::State& state)
{
    auto chain = MasterChain();
    JuceEqualiser equaliser = AiryVocals();
    JuceReverb reverb(0.4f, 0.05f);
    JuceLimiter limiter;
    Compare(
        state, [&](juce::AudioBuffer<float>& b) { RunMaster(*chain, b); },
        [&](juce::AudioBuffer<float>& b)
        {
            equaliser.Process(b);
            reverb.Process(b);
            limiter.Process(b);
        });
}

} // namespace

BENCHMARK(BM_Distortion)->UseManualTime();
BENCHMARK(BM_Compressor)->UseManualTime();
BENCHMARK(BM_Limiter)->UseManualTime();
BENCHMARK(BM_Equaliser)->UseManualTime();
BENCHMARK(BM_Reverb)->UseManualTime();
BENCHMARK(BM_ReverbLoop)->UseManualTime();
BENCHMARK(BM_BiquadCascade)->UseManualTime();
BENCHMARK(BM_TrackChain)->UseManualTime();
BENCHMARK(BM_MasterChain)->UseManualTime();

BENCHMARK_MAIN();
