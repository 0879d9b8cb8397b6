// Cost of the built-in effects on the audio thread, at 48 kHz with 512-sample stereo blocks: each effect
// alone, the track chain (distortion, compressor, equaliser, reverb) and the master chain (equaliser, reverb,
// limiter), each beside a reference that does the same work as a careful engineer writes it in plain scalar
// C++: our algorithm with our coefficients, one loop over the samples of both channels per effect, every
// per-sample stage of the effect inside it with its state in locals (the reverb's reference is juce::Reverb's
// algorithm and arithmetic, its delay lines wrapped by a compare instead of an integer division per line and
// sample). Before timing, both sides run a second of silence (ramps settle) and then a second of the signal
// from the same state, and their outputs must agree: the rms of the difference over the rms of the output
// ("rms_difference") must stay within the pair's tolerance, else the benchmark stops with an error. JUCE's own
// compressor and limiter, different algorithms a user might pick instead, and juce::Reverb itself are kept as
// second comparisons named "...VsJuce"; the rms difference of the first two is reported, not checked.
//
// Ours is written with vector registers, so each effect and chain is also compared with a second reference:
// the same plain loop vectorised as a careful engineer would, computing the same bits (see "The same work with
// vector code" below); its agreement is checked in the same way. Ours picks its widest registers when it runs
// (the reverb: 256-bit with AVX, 512-bit with AVX-512, else SSE2), so each vector reference is compiled for
// each of those instruction sets too and picks the same way; the label names the one in use. BM_TrackChainFloor times
// the track chain beside its recurrences alone (the loops that must run sample after sample, in registers): the floor
// of its time. BM_TrackChainParts splits both effect by effect.
//
// Every comparison runs all sides in one loop, block by block, over the same fresh blocks of the signal, so
// all see the same machine load; which side goes first rotates. Counters: ns_per_frame is our time per
// stereo sample frame, reference_ns_per_frame the scalar reference's, vector_reference_ns_per_frame the vector
// reference's; ratio is ours / scalar reference and vector_ratio ours / vector reference (the figures to
// compare, robust to load); rt_fraction is our processing time over the audio time (0.01 = 1 % of one core in
// real time). The parameter pass and the render pass run once per block, as in the engine.

#include "dsp/Biquad.h"
#include "dsp/BiquadCascade.h"
#include "dsp/ChannelFold.h"
#include "dsp/DSPChain.h"
#include "dsp/FbxDist.h"
#include "dsp/FbxReverb.h"
#include "dsp/ParamEQ.h"
#include "dsp/StereoReverb.h"
#include "dsp/Sustainer.h"
#include "foundation/time/Time.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kChannels = 2;
constexpr int kSignalBlocks = 94; // about a second of signal, cycled

/** Tolerances of the agreement check (rms of the difference over rms of the output). The same arithmetic in
    the same order agrees to the bit; where our equaliser reaches its coefficients by a glide, they may end an
    ulp from the fresh design, which stays far below this. */
constexpr double kSameWork = 1e-5;
constexpr double kNotChecked = std::numeric_limits<double>::infinity();

using Clock = std::chrono::steady_clock;

#if defined(__x86_64__) && defined(__GNUC__)
#define NR_BENCH_WIDE_LANES 1
#endif

/** The widest registers, in floats, that ours uses on this processor: 16 with AVX-512, 8 with AVX, else 4. */
int Widest()
{
    static const int lanes = []
    {
#if defined(NR_BENCH_WIDE_LANES)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            return 16;
        if (__builtin_cpu_supports("avx"))
            return 8;
#endif
        return 4;
    }();
    return lanes;
}

const char* WidestName()
{
    return Widest() == 16 ? "AVX-512" : Widest() == 8 ? "AVX" : "SSE2";
}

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

using Side = std::function<void(juce::AudioBuffer<float>&)>;

/** Runs every side over a second of silence, then checks that they put out the same for a second of the
    signal. Returns, per reference, the rms of its difference from our output over the rms of our output. */
std::vector<double> Agreement(const std::vector<Side>& sides)
{
    std::vector<juce::AudioBuffer<float>> buffers(sides.size(), juce::AudioBuffer<float>(kChannels, kBlock));
    for (int k = 0; k < kSignalBlocks; ++k)
        for (size_t s = 0; s < sides.size(); ++s)
        {
            buffers[s].clear();
            sides[s](buffers[s]);
        }
    std::vector<double> difference(sides.size(), 0.0);
    double energy = 0.0;
    for (int k = 0; k < kSignalBlocks; ++k)
    {
        for (size_t s = 0; s < sides.size(); ++s)
        {
            LoadBlock(buffers[s], k);
            sides[s](buffers[s]);
        }
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < kBlock; ++i)
            {
                const double x = buffers[0].getSample(c, i);
                energy += x * x;
                for (size_t s = 1; s < sides.size(); ++s)
                {
                    const double y = buffers[s].getSample(c, i);
                    difference[s] += (x - y) * (x - y);
                }
            }
    }
    std::vector<double> rms;
    for (size_t s = 1; s < sides.size(); ++s)
        rms.push_back(energy > 0.0 ? std::sqrt(difference[s] / energy) : std::sqrt(difference[s]));
    return rms;
}

/** Checks that every side agrees with ours (within tolerance), then times ours, the reference and the vector
    reference (when there is one) in turn, block by block, on copies of the same signal block; which side goes
    first rotates. The benchmark's own time is ours; the counters carry every side's and the ratios (Google
    Benchmark prints counters with SI suffixes: "1.5m" is 0.0015). */
void Compare(benchmark::State& state, const Side& ours, const Side& reference, double tolerance,
             const Side& vectorReference = nullptr)
{
    juce::ScopedNoDenormals noDenormals;
    std::vector<Side> sides{ours, reference};
    if (vectorReference)
    {
        sides.push_back(vectorReference);
        state.SetLabel(std::string("vector reference: ") + WidestName());
    }
    const auto rms = Agreement(sides);
    state.counters["rms_difference"] = rms[0];
    if (rms.size() > 1)
        state.counters["vector_rms_difference"] = rms[1];
    for (const double r : rms)
        if (!(r <= tolerance))
        {
            state.SkipWithError(("outputs differ: rms difference " + std::to_string(r)).c_str());
            for (auto _ : state)
            {
            }
            return;
        }
    std::vector<juce::AudioBuffer<float>> buffers(sides.size(), juce::AudioBuffer<float>(kChannels, kBlock));
    std::vector<double> seconds(sides.size(), 0.0);
    int position = 0;
    size_t first = 0;
    for (auto _ : state)
    {
        for (auto& buffer : buffers)
            LoadBlock(buffer, position);
        double oursTime = 0.0;
        for (size_t k = 0; k < sides.size(); ++k)
        {
            const size_t side = (first + k) % sides.size();
            auto& buffer = buffers[side];
            const auto t0 = Clock::now();
            sides[side](buffer);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
            benchmark::ClobberMemory();
            const double t = Seconds(Clock::now() - t0);
            seconds[side] += t;
            if (side == 0)
                oursTime = t;
        }
        state.SetIterationTime(oursTime);
        first = (first + 1) % sides.size();
        position = (position + 1) % kSignalBlocks;
    }
    const double frames = double(state.iterations()) * kBlock;
    if (frames <= 0.0)
        return;
    state.counters["ns_per_frame"] = seconds[0] * 1e9 / frames;
    state.counters["reference_ns_per_frame"] = seconds[1] * 1e9 / frames;
    state.counters["ratio"] = seconds[1] > 0.0 ? seconds[0] / seconds[1] : 0.0;
    if (sides.size() > 2)
    {
        state.counters["vector_reference_ns_per_frame"] = seconds[2] * 1e9 / frames;
        state.counters["vector_ratio"] = seconds[2] > 0.0 ? seconds[0] / seconds[2] : 0.0;
    }
    state.counters["rt_fraction"] = seconds[0] / (frames / kRate);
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

// ---- The same work in plain scalar C++ -------------------------------------------------------------------

/** One of our designs (only its coefficients are taken). */
nr::BiquadCoefficients Designed(int type, float gainDb, float frequency, float q, float rate = float(kRate))
{
    nr::Biquad design;
    design.DesignQ(type, gainDb, frequency, q, rate);
    return design.GetCoefficients();
}

/** A second-order section in direct form II, run over one channel at a time. */
struct PlainBiquad
{
    nr::BiquadCoefficients c;
    float z1 = 0.0f, z2 = 0.0f;

    float Sample(float x)
    {
        const float w = x - c.a1 * z1 - c.a2 * z2;
        const float y = c.b0 * w + c.b1 * z1 + c.b2 * z2;
        z2 = z1;
        z1 = w;
        return y;
    }
    void Run(float* x, int n)
    {
        const float a1 = c.a1, a2 = c.a2, b0 = c.b0, b1 = c.b1, b2 = c.b2;
        float s1 = z1, s2 = z2;
        for (int i = 0; i < n; ++i)
        {
            const float w = x[i] - a1 * s1 - a2 * s2;
            x[i] = b0 * w + b1 * s1 + b2 * s2;
            s2 = s1;
            s1 = w;
        }
        z1 = s1;
        z2 = s2;
    }
};

/** One step of a second-order section in direct form II on one channel's state: the arithmetic of PlainBiquad. */
inline float Step(const nr::BiquadCoefficients& c, float& z1, float& z2, float x)
{
    const float w = x - c.a1 * z1 - c.a2 * z2;
    const float y = c.b0 * w + c.b1 * z1 + c.b2 * z2;
    z2 = z1;
    z1 = w;
    return y;
}

struct BandSetup
{
    int type;
    float frequency, gainDb, q;
};

/** The bands our equaliser filters for a preset (bands with a gain-dependent shape at 0 dB are skipped): one
    loop over the samples, each through every band on both channels, the states in locals. */
template <int Bands> struct PlainEqualiser
{
    std::array<nr::BiquadCoefficients, Bands> c;
    std::array<float, Bands> leftZ1{}, leftZ2{}, rightZ1{}, rightZ2{};

    explicit PlainEqualiser(const std::array<BandSetup, Bands>& setups)
    {
        for (int k = 0; k < Bands; ++k)
            c[size_t(k)] = Designed(setups[size_t(k)].type, setups[size_t(k)].gainDb, setups[size_t(k)].frequency,
                                    setups[size_t(k)].q);
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        auto l1 = leftZ1, l2 = leftZ2, r1 = rightZ1, r2 = rightZ2;
        const auto coefficients = c;
        for (int i = 0; i < kBlock; ++i)
        {
            float x = left[i], y = right[i];
            for (size_t k = 0; k < size_t(Bands); ++k)
            {
                x = Step(coefficients[k], l1[k], l2[k], x);
                y = Step(coefficients[k], r1[k], r2[k], y);
            }
            left[i] = x;
            right[i] = y;
        }
        leftZ1 = l1;
        leftZ2 = l2;
        rightZ1 = r1;
        rightZ2 = r2;
    }
};

constexpr std::array<BandSetup, 3> kJazzGuitar{{{nr::kBiquad_Peak, 92.0f, 2.17f, 0.70710677f},
                                                {nr::kBiquad_Peak, 283.44f, 4.59f, 0.43840619683265686f},
                                                {nr::kBiquad_LowPass, 5000.0f, 2.17f, 1.1667261689901351f}}};

PlainEqualiser<3> JazzGuitar()
{
    return PlainEqualiser<3>(kJazzGuitar);
}

constexpr std::array<BandSetup, 3> kAiryVocals{{{nr::kBiquad_HighShelf, 5400.0f, 5.3f, 0.70710677f},
                                                {nr::kBiquad_HighPass, 226.0f, 0.0f, 0.70710677f},
                                                {nr::kBiquad_Peak, 937.0f, -5.75f, 0.70710677f}}};

PlainEqualiser<3> AiryVocals()
{
    return PlainEqualiser<3>(kAiryVocals);
}

/** The overdrive at its defaults (gain 1, asymmetry 0.2, filtering 0.5): a one-pole low-pass taken from the
    input, a 1024-point arctangent table read with interpolation, half dry and half shaped, limited, a second
    one-pole; then the tone shelf and the top cut. One loop over the samples of both channels. */
struct PlainDistortion
{
    static constexpr int kTable = 1024;
    float table[kTable + 1];
    float onePole;
    float lp1[kChannels] = {}, lp2[kChannels] = {};
    nr::BiquadCoefficients tone, topCut;
    float toneZ1[kChannels] = {}, toneZ2[kChannels] = {}, cutZ1[kChannels] = {}, cutZ2[kChannels] = {};

    PlainDistortion()
        // Ours designs its tone shelf when Filtering is set, at the rate of that time: 44100 Hz (a 0 dB shelf,
        // a pass-through but for rounding).
        : tone(Designed(nr::kBiquad_HighShelf, 0.5f * 12.0f - 6.0f, 3200.0f, 0.70710677f, 44100.0f)),
          topCut(
              []
              {
                  nr::Biquad cut; // designed by bandwidth (2 octaves) at 44100 Hz, as ours is
                  cut.Design(nr::kBiquad_LowPass, 0.0f, 15000.0f, 2.0f, 44100.0f);
                  return cut.GetCoefficients();
              }())
    {
        onePole = 1.0f - std::exp(-2.0f * 3.14159265f * 720.4f / 44100.0f);
        const float b = std::pow(10.0f, 1.0f / 11.0f * 44.0f / 20.0f + 1e-6f);
        const float k = 1.0f / (4.0f * 0.2f + 1.0f);
        float lo = std::numeric_limits<float>::max(), hi = 0.0f;
        for (int i = 0; i < kTable; ++i)
        {
            float v = float(i - 512) / 512.0f * b;
            if (v < 0.0f)
                v = v * k;
            table[i] = std::atan(v) * 0.63661975f;
            lo = std::min(lo, std::fabs(table[i]));
            hi = std::max(hi, std::fabs(table[i]));
        }
        for (int i = 0; i < kTable; ++i)
            table[i] = table[i] >= 0.0f ? (table[i] - lo) / (hi - lo) : (table[i] + lo) / (hi - lo);
        table[kTable] = table[kTable - 1];
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        float lowL = lp1[0], outL = lp2[0], lowR = lp1[1], outR = lp2[1];
        float t1L = toneZ1[0], t2L = toneZ2[0], t1R = toneZ1[1], t2R = toneZ2[1];
        float c1L = cutZ1[0], c2L = cutZ2[0], c1R = cutZ1[1], c2R = cutZ2[1];
        const float k = onePole;
        const auto shape = [this](float in, float low)
        {
            const float p = (in - low) * 512.0f + 512.0f;
            const int index = int(p) & (kTable - 1);
            const float f = p - float(index);
            const float shaped = table[index] + (table[index + 1] - table[index]) * f;
            return std::clamp((shaped + in) * 0.5f, -1.0f, 1.0f);
        };
        for (int i = 0; i < kBlock; ++i)
        {
            const float inL = left[i], inR = right[i];
            lowL = lowL + (inL - lowL) * k;
            lowR = lowR + (inR - lowR) * k;
            outL = outL + (shape(inL, lowL) - outL) * k;
            outR = outR + (shape(inR, lowR) - outR) * k;
            left[i] = Step(topCut, c1L, c2L, Step(tone, t1L, t2L, outL));
            right[i] = Step(topCut, c1R, c2R, Step(tone, t1R, t2R, outR));
        }
        lp1[0] = lowL;
        lp2[0] = outL;
        lp1[1] = lowR;
        lp2[1] = outR;
        toneZ1[0] = t1L;
        toneZ2[0] = t2L;
        toneZ1[1] = t1R;
        toneZ2[1] = t2R;
        cutZ1[0] = c1L;
        cutZ2[0] = c2L;
        cutZ1[1] = c1R;
        cutZ2[1] = c2R;
    }
};

/** The look-ahead soft clipper of our limiter: the input of 8 samples ago, its gain kept so the peak of the
    last 8 stays at or below sqrt(2), through y - y^3/6. */
struct PlainClipper
{
    float magnitudes[8] = {}, inputs[8] = {};
    int index = 0;
    float attack = 1.0f - std::pow(0.01f, 1.0f / 8.0f);
    float release = std::pow(2.0f, 1.0f / std::max(float(2.0 * kRate / 1000.0), 8.0f));
    float gain = 1.0f;

    float Sample(float x)
    {
        const float d = inputs[index];
        inputs[index] = x;
        magnitudes[index] = std::fabs(x);
        index = (index + 1) & 7;
        float peak = std::fabs(d);
        for (float m : magnitudes)
            peak = std::max(peak, m);
        float h = std::min(1.0f, release * gain);
        if (double(h * peak) >= 1.4142135623730951)
            h = (1.4142135f / peak - gain) * attack + gain;
        gain = std::max(0.025f, h);
        const float y = d * gain;
        return y - y * y * y * 0.16666667f;
    }
};

/** Our dynamics at fixed settings: every 16 samples the louder channel's peak sets a target gain, the gain
    steps toward it by the attack or release factor; the steps are interpolated, smoothed by a 25 Hz low-pass
    and applied to both channels, then the optional clipper. Only the very first group sees the settings still
    at zero, as ours does after a reset. */
struct PlainDynamics
{
    float quiet, threshold, inverseRatio, attack, release, postgain;
    bool clip;
    float gain;
    bool first = true;
    PlainBiquad smoothing;
    PlainClipper clippers[kChannels];
    std::vector<float> side = std::vector<float>(kBlock), groups = std::vector<float>(kBlock / 16);

    PlainDynamics(float thresholdDb, float ratio, float attackMs, float releaseMs, bool clipOn)
        : quiet(std::pow(10.0f, 0.0f / 40.0f + 1e-12f)), threshold(std::pow(10.0f, thresholdDb / 20.0f + 1e-12f)),
          inverseRatio(1.0f / ratio), attack(std::pow(0.31622699f, 1.0f / (float(kRate) / 16.0f * attackMs / 1000.0f))),
          release(std::pow(3.1622701f, 1.0f / (float(kRate) / 16.0f * releaseMs / 1000.0f))),
          postgain(std::pow(10.0f, 0.0f / 20.0f + 1e-12f)), clip(clipOn), gain(std::pow(10.0f, 0.0f / 20.0f + 1e-12f))
    {
        smoothing.c = Designed(nr::kBiquad_LowPass, 0.0f, 25.0f, 0.70710677f);
    }
    /** The gain after a group of 16 samples whose peak is L, from gain g: it falls by the attack above its target
        and rises by the release below it (the first group's target is 0). */
    float GroupGain(float L, float g)
    {
        const float t = first ? 0.0f : threshold;
        const float target = L * g < t ? (first ? 0.0f : quiet) : (L - t) * (first ? 0.0f : inverseRatio);
        first = false;
        return g > target ? g * attack : g * release;
    }

    void Process(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        for (int i = 0; i < kBlock; ++i)
            side[size_t(i)] = std::max(std::fabs(left[i]), std::fabs(right[i]));
        float g = gain;
        for (int k = 0; k < kBlock / 16; ++k)
        {
            float L = side[size_t(k * 16)];
            for (int i = 1; i < 16; ++i)
                L = std::max(L, side[size_t(k * 16 + i)]);
            g = GroupGain(L, g);
            groups[size_t(k)] = g;
        }
        // Filter and clipper states in locals, as a careful scalar loop keeps them (a member written
        // beside the output could alias it and would be stored and reloaded every sample).
        PlainBiquad filter = smoothing;
        float a = gain;
        for (int k = 0; k < kBlock / 16; ++k)
        {
            const float G = groups[size_t(k)];
            const float step = (G - a) / 16.0f;
            for (int j = 0; j < 16; ++j)
                side[size_t(k * 16 + j)] = filter.Sample(a + float(j) * step);
            a = G;
        }
        smoothing = filter;
        gain = a;
        // The gain, the clipper and the post-gain on both channels in one loop.
        PlainClipper clipL = clippers[0], clipR = clippers[1];
        const float post = postgain;
        for (int i = 0; i < kBlock; ++i)
        {
            float l = left[i] * side[size_t(i)], r = right[i] * side[size_t(i)];
            if (clip)
            {
                l = clipL.Sample(l / 0.999f) * 0.999f;
                r = clipR.Sample(r / 0.999f) * 0.999f;
            }
            if (post != 1.0f)
            {
                l *= post;
                r *= post;
            }
            left[i] = l;
            right[i] = r;
        }
        clippers[0] = clipL;
        clippers[1] = clipR;
    }
};

PlainDynamics PlainCompressor()
{
    return PlainDynamics(-6.0f, 3.0f, 30.0f, 185.0f, false); // "Working Joe"
}

PlainDynamics PlainLimiter()
{
    return PlainDynamics(-0.01f, 50.0f, 5.0f, 25.0f, true); // "Soft"
}

// ---- JUCE's reverb (our reverb's algorithm) and its own dynamics (other algorithms) -----------------------

juce::dsp::ProcessSpec ProcessSetup()
{
    return {kRate, juce::uint32(kBlock), juce::uint32(kChannels)};
}

struct JuceCompressor
{
    juce::dsp::Compressor<float> compressor;

    JuceCompressor(float threshold, float ratio, float attack, float release)
    {
        compressor.setThreshold(threshold);
        compressor.setRatio(ratio);
        compressor.setAttack(attack);
        compressor.setRelease(release);
        compressor.prepare(ProcessSetup());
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
        limiter.prepare(ProcessSetup());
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

/** juce::Reverb's algorithm and arithmetic (the same output bits) in a careful scalar loop: each sample through the
    eight combs of both channels side by side (sixteen independent recursions the processor overlaps) and the four
    all-passes of each, the lines' positions, damping states, sizes and buffers in locals for the block, each line
    wrapped by a compare where juce::Reverb divides (24 integer divisions per stereo frame); the gains ramped as
    its SmoothedValues ramp them. */
struct PlainReverb
{
    static constexpr int kCombs = 8, kAllPasses = 4;

    std::vector<float> combBuffers[kChannels][kCombs], allPassBuffers[kChannels][kAllPasses];
    int combIndex[kChannels][kCombs] = {}, allPassIndex[kChannels][kAllPasses] = {};
    float combLast[kChannels][kCombs] = {};
    float gain = 0.0f;
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;

    PlainReverb(float roomSize, float dampingLevel)
    {
        // As juce::Reverb is made, set to the rate and given the bench's settings (see JuceReverb).
        SetParameters(juce::Reverb::Parameters());
        const int combTunings[kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        const int allPassTunings[kAllPasses] = {556, 441, 341, 225};
        const int rate = int(kRate);
        for (int c = 0; c < kChannels; ++c)
        {
            for (int j = 0; j < kCombs; ++j)
                combBuffers[c][j].assign(size_t(rate * (combTunings[j] + 23 * c) / 44100), 0.0f);
            for (int j = 0; j < kAllPasses; ++j)
                allPassBuffers[c][j].assign(size_t(rate * (allPassTunings[j] + 23 * c) / 44100), 0.0f);
        }
        for (auto* value : {&damping, &feedback, &dryGain, &wetGain1, &wetGain2})
            value->reset(kRate, 0.01);
        juce::Reverb::Parameters p;
        p.roomSize = roomSize;
        p.damping = dampingLevel;
        p.wetLevel = 64.0f / 76.0f;
        p.dryLevel = 0.5f;
        p.width = 0.5f;
        p.freezeMode = 0.1f;
        SetParameters(p);
    }
    void SetParameters(const juce::Reverb::Parameters& p)
    {
        const float wet = p.wetLevel * 3.0f;
        dryGain.setTargetValue(p.dryLevel * 2.0f);
        wetGain1.setTargetValue(0.5f * wet * (1.0f + p.width));
        wetGain2.setTargetValue(0.5f * wet * (1.0f - p.width));
        gain = p.freezeMode >= 0.5f ? 0.0f : 0.015f;
        damping.setTargetValue(p.freezeMode >= 0.5f ? 0.0f : p.damping * 0.4f);
        feedback.setTargetValue(p.freezeMode >= 0.5f ? 1.0f : p.roomSize * 0.28f + 0.7f);
    }
    /** JUCE_UNDENORMALISE on x86, which changes the bits of small values. */
    static void Undenormalise(float& x)
    {
        x += 0.1f;
        x -= 0.1f;
    }
    void Process(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        float* combData[kChannels][kCombs];
        float* allPassData[kChannels][kAllPasses];
        int combSize[kChannels][kCombs], allPassSize[kChannels][kAllPasses];
        int ci[kChannels][kCombs], ai[kChannels][kAllPasses];
        float last[kChannels][kCombs];
        for (int c = 0; c < kChannels; ++c)
        {
            for (int j = 0; j < kCombs; ++j)
            {
                combData[c][j] = combBuffers[c][j].data();
                combSize[c][j] = int(combBuffers[c][j].size());
                ci[c][j] = combIndex[c][j];
                last[c][j] = combLast[c][j];
            }
            for (int j = 0; j < kAllPasses; ++j)
            {
                allPassData[c][j] = allPassBuffers[c][j].data();
                allPassSize[c][j] = int(allPassBuffers[c][j].size());
                ai[c][j] = allPassIndex[c][j];
            }
        }
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float input = (left[i] + right[i]) * gain;
            const float damp = damping.getNextValue();
            const float feedbackLevel = feedback.getNextValue();
            float out[kChannels] = {0.0f, 0.0f};
            for (int j = 0; j < kCombs; ++j)
                for (int c = 0; c < kChannels; ++c)
                {
                    float* data = combData[c][j];
                    const float output = data[ci[c][j]];
                    float l = (output * (1.0f - damp)) + (last[c][j] * damp);
                    Undenormalise(l);
                    last[c][j] = l;
                    float temp = input + (l * feedbackLevel);
                    Undenormalise(temp);
                    data[ci[c][j]] = temp;
                    if (++ci[c][j] == combSize[c][j])
                        ci[c][j] = 0;
                    out[c] += output;
                }
            for (int j = 0; j < kAllPasses; ++j)
                for (int c = 0; c < kChannels; ++c)
                {
                    float* data = allPassData[c][j];
                    const float buffered = data[ai[c][j]];
                    float temp = out[c] + (buffered * 0.5f);
                    Undenormalise(temp);
                    data[ai[c][j]] = temp;
                    if (++ai[c][j] == allPassSize[c][j])
                        ai[c][j] = 0;
                    out[c] = buffered - out[c];
                }
            const float dry = dryGain.getNextValue();
            const float wet1 = wetGain1.getNextValue();
            const float wet2 = wetGain2.getNextValue();
            left[i] = out[0] * wet1 + out[1] * wet2 + left[i] * dry;
            right[i] = out[1] * wet1 + out[0] * wet2 + right[i] * dry;
        }
        for (int c = 0; c < kChannels; ++c)
        {
            for (int j = 0; j < kCombs; ++j)
            {
                combIndex[c][j] = ci[c][j];
                combLast[c][j] = last[c][j];
            }
            for (int j = 0; j < kAllPasses; ++j)
                allPassIndex[c][j] = ai[c][j];
        }
    }
};

// ---- The same work with vector code (no fused multiply-add; SSE2, AVX or AVX-512 as ours) ----------------
//
// Each as a careful engineer would vectorise the plain loop above without changing a bit of its output: the
// same operations in the same order per lane, in GCC's vector types. The equaliser and the overdrive run both
// channels in the lanes of one register; the dynamics take the peaks, the gains and the clipper four frames or
// both channels at a time and only the smoothing filter of the gain one sample after the other; the reverb
// steps its sixteen combs (eight a channel) in four 128-bit registers, two 256-bit ones (both channels side by
// side) or one 512-bit one, and its all-passes with both channels in lanes.
//
// Each reference's body is a template over the register width, inlined into one function per instruction set
// (the whole body compiled for it: AVX's three-operand forms, its wider registers where the body uses them);
// the processor is asked once, as ours asks, which one runs.

using V4 = float __attribute__((vector_size(16)));
using V4i = int __attribute__((vector_size(16)));

#if defined(NR_BENCH_WIDE_LANES)
/** Defines Name(buffer), which runs Body<lanes>(buffer) compiled for the instruction set Widest() names. */
#define NR_WIDEST(Name, Body)                                                                                          \
    __attribute__((target("avx512f"))) void Name##512(juce::AudioBuffer<float> & b)                                    \
    {                                                                                                                  \
        this->template Body<16>(b);                                                                                    \
    }                                                                                                                  \
    __attribute__((target("avx"))) void Name##256(juce::AudioBuffer<float> & b)                                        \
    {                                                                                                                  \
        this->template Body<8>(b);                                                                                     \
    }                                                                                                                  \
    void Name(juce::AudioBuffer<float>& b)                                                                             \
    {                                                                                                                  \
        if (Widest() == 16)                                                                                            \
            Name##512(b);                                                                                              \
        else if (Widest() == 8)                                                                                        \
            Name##256(b);                                                                                              \
        else                                                                                                           \
            this->template Body<4>(b);                                                                                 \
    }
#else
#define NR_WIDEST(Name, Body)                                                                                          \
    void Name(juce::AudioBuffer<float>& b)                                                                             \
    {                                                                                                                  \
        this->template Body<4>(b);                                                                                     \
    }
#endif

/** A body inlined into each instruction set's function (see NR_WIDEST). */
#define NR_INLINED __attribute__((always_inline)) inline

inline V4 Splat(float x)
{
    return V4{x, x, x, x};
}

inline V4 Load4(const float* p)
{
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store4(float* p, V4 v)
{
    std::memcpy(p, &v, sizeof v);
}

inline V4 Abs(V4 x)
{
    return V4(V4i(x) & 0x7fffffff);
}

/** std::max(a, b) lane by lane: b where a < b, else a. */
inline V4 Max(V4 a, V4 b)
{
    return a < b ? b : a;
}

/** A biquad's coefficients in every lane and its two states per lane, with Step's arithmetic. */
struct VectorBiquad
{
    V4 a1, a2, b0, b1, b2, z1, z2;

    VectorBiquad(const nr::BiquadCoefficients& c, V4 s1, V4 s2)
        : a1(Splat(c.a1)), a2(Splat(c.a2)), b0(Splat(c.b0)), b1(Splat(c.b1)), b2(Splat(c.b2)), z1(s1), z2(s2)
    {
    }
    V4 Step(V4 x)
    {
        const V4 w = x - a1 * z1 - a2 * z2;
        const V4 y = b0 * w + b1 * z1 + b2 * z2;
        z2 = z1;
        z1 = w;
        return y;
    }
};

template <int Bands> struct VectorEqualiser : PlainEqualiser<Bands>
{
    using PlainEqualiser<Bands>::PlainEqualiser;

    NR_WIDEST(Process, Run)

    template <int Lanes> NR_INLINED void Run(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        std::array<VectorBiquad, Bands> bands = Make(std::make_index_sequence<Bands>());
        for (int i = 0; i < kBlock; ++i)
        {
            V4 x{left[i], right[i], 0.0f, 0.0f};
            for (auto& band : bands)
                x = band.Step(x);
            left[i] = x[0];
            right[i] = x[1];
        }
        for (size_t k = 0; k < size_t(Bands); ++k)
        {
            this->leftZ1[k] = bands[k].z1[0];
            this->rightZ1[k] = bands[k].z1[1];
            this->leftZ2[k] = bands[k].z2[0];
            this->rightZ2[k] = bands[k].z2[1];
        }
    }
    template <size_t... K> std::array<VectorBiquad, Bands> Make(std::index_sequence<K...>) const
    {
        return {VectorBiquad(this->c[K], V4{this->leftZ1[K], this->rightZ1[K], 0.0f, 0.0f},
                             V4{this->leftZ2[K], this->rightZ2[K], 0.0f, 0.0f})...};
    }
};

struct VectorDistortion : PlainDistortion
{
    NR_WIDEST(Process, Run)

    template <int Lanes> NR_INLINED void Run(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        V4 low{lp1[0], lp1[1], 0.0f, 0.0f}, out{lp2[0], lp2[1], 0.0f, 0.0f};
        VectorBiquad toneFilter(tone, V4{toneZ1[0], toneZ1[1], 0.0f, 0.0f}, V4{toneZ2[0], toneZ2[1], 0.0f, 0.0f});
        VectorBiquad cutFilter(topCut, V4{cutZ1[0], cutZ1[1], 0.0f, 0.0f}, V4{cutZ2[0], cutZ2[1], 0.0f, 0.0f});
        const V4 k = Splat(onePole), scale = Splat(512.0f), half = Splat(0.5f), one = Splat(1.0f),
                 minusOne = Splat(-1.0f);
        for (int i = 0; i < kBlock; ++i)
        {
            const V4 in{left[i], right[i], 0.0f, 0.0f};
            low = low + (in - low) * k;
            const V4 p = (in - low) * scale + scale;
            const V4i index = __builtin_convertvector(p, V4i) & (kTable - 1); // int(p) per lane
            const V4 f = p - __builtin_convertvector(index, V4);
            const int il = index[0], ir = index[1];
            const V4 t0{table[il], table[ir], 0.0f, 0.0f}, t1{table[il + 1], table[ir + 1], 0.0f, 0.0f};
            const V4 shaped = t0 + (t1 - t0) * f;
            const V4 v = (shaped + in) * half;
            const V4 y = v < minusOne ? minusOne : (one < v ? one : v); // std::clamp's comparisons
            out = out + (y - out) * k;
            const V4 o = cutFilter.Step(toneFilter.Step(out));
            left[i] = o[0];
            right[i] = o[1];
        }
        lp1[0] = low[0];
        lp1[1] = low[1];
        lp2[0] = out[0];
        lp2[1] = out[1];
        toneZ1[0] = toneFilter.z1[0];
        toneZ1[1] = toneFilter.z1[1];
        toneZ2[0] = toneFilter.z2[0];
        toneZ2[1] = toneFilter.z2[1];
        cutZ1[0] = cutFilter.z1[0];
        cutZ1[1] = cutFilter.z1[1];
        cutZ2[0] = cutFilter.z2[0];
        cutZ2[1] = cutFilter.z2[1];
    }
};

struct VectorDynamics : PlainDynamics
{
    using PlainDynamics::PlainDynamics;

    NR_WIDEST(Process, Run)

    template <int Lanes> NR_INLINED void Run(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        float* s = side.data();
        // The louder channel's magnitude, and each group's peak, four at a time (a maximum rounds nothing).
        float g = gain;
        for (int k = 0; k < kBlock / 16; ++k)
        {
            V4 peak = Splat(0.0f);
            for (int i = k * 16; i < k * 16 + 16; i += 4)
                peak = Max(peak, Max(Abs(Load4(left + i)), Abs(Load4(right + i))));
            const float L = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
            g = GroupGain(L, g);
            groups[size_t(k)] = g;
        }
        // The interpolated gains four at a time; their smoothing is the one recurrence left sample by sample.
        PlainBiquad filter = smoothing;
        float a = gain;
        const V4 ramp{0.0f, 1.0f, 2.0f, 3.0f};
        for (int k = 0; k < kBlock / 16; ++k)
        {
            const float G = groups[size_t(k)];
            const V4 step = Splat((G - a) / 16.0f), start = Splat(a);
            for (int j = 0; j < 16; j += 4)
                Store4(s + k * 16 + j, start + (ramp + Splat(float(j))) * step);
            a = G;
        }
        for (int i = 0; i < kBlock; ++i)
            s[i] = filter.Sample(s[i]);
        smoothing = filter;
        gain = a;
        if (!clip)
        {
            const V4 post = Splat(postgain);
            for (int i = 0; i < kBlock; i += 4)
            {
                V4 l = Load4(left + i) * Load4(s + i), r = Load4(right + i) * Load4(s + i);
                if (postgain != 1.0f)
                {
                    l *= post;
                    r *= post;
                }
                Store4(left + i, l);
                Store4(right + i, r);
            }
            return;
        }
        // The clipper with both channels in lanes: PlainClipper's arithmetic per lane.
        V4 inputs[8], magnitudes[8];
        for (int j = 0; j < 8; ++j)
        {
            inputs[j] = V4{clippers[0].inputs[j], clippers[1].inputs[j], 0.0f, 0.0f};
            magnitudes[j] = V4{clippers[0].magnitudes[j], clippers[1].magnitudes[j], 0.0f, 0.0f};
        }
        int index = clippers[0].index;
        V4 clipGain{clippers[0].gain, clippers[1].gain, 1.0f, 1.0f};
        const V4 attackV = Splat(clippers[0].attack), releaseV = Splat(clippers[0].release);
        // h * peak >= sqrt(2) in double, for a float product: at or above the float just over sqrt(2).
        const V4 over = Splat(std::nextafter(1.4142135f, 2.0f)), limit = Splat(1.4142135f);
        const V4 lowest = Splat(0.025f), one = Splat(1.0f), scaleIn = Splat(0.999f), sixth = Splat(0.16666667f);
        const V4 post = Splat(postgain);
        for (int i = 0; i < kBlock; ++i)
        {
            const V4 x = V4{left[i], right[i], 1.0f, 1.0f} * Splat(s[i]) / scaleIn;
            const V4 d = inputs[index];
            inputs[index] = x;
            magnitudes[index] = Abs(x);
            index = (index + 1) & 7;
            V4 peak = Abs(d);
            for (const V4& m : magnitudes)
                peak = Max(peak, m);
            const V4 r = releaseV * clipGain;
            V4 h = one < r ? one : r; // std::min(1, r)
            const V4i loud = h * peak >= over;
            if (loud[0] != 0 || loud[1] != 0) // the division only where a peak asks for it, as the plain loop
                h = loud ? (limit / peak - clipGain) * attackV + clipGain : h;
            clipGain = lowest < h ? h : lowest; // std::max(0.025, h)
            const V4 y = d * clipGain;
            V4 o = (y - y * y * y * sixth) * scaleIn;
            if (postgain != 1.0f)
                o *= post;
            left[i] = o[0];
            right[i] = o[1];
        }
        for (int j = 0; j < 8; ++j)
            for (int c = 0; c < kChannels; ++c)
            {
                clippers[c].inputs[j] = inputs[j][c];
                clippers[c].magnitudes[j] = magnitudes[j][c];
            }
        for (int c = 0; c < kChannels; ++c)
        {
            clippers[c].index = index;
            clippers[c].gain = clipGain[c];
        }
    }
};

/** PlainReverb's arithmetic with its sixteen combs in four registers, lanes {left j, right j, left j+4, right
    j+4} for j = 0..3, each line wrapped by a compare; the comb outputs summed in comb order per channel; the
    all-passes and the output with both channels in lanes. */
struct VectorReverb : PlainReverb
{
    using PlainReverb::PlainReverb;

    NR_WIDEST(Process, Run)

    template <int Lanes> NR_INLINED void Run(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        float* data[4][4];
        int size[4][4], at[4][4];
        V4 last[4];
        for (int j = 0; j < 4; ++j)
            for (int lane = 0; lane < 4; ++lane)
            {
                const int channel = lane & 1, comb = j + (lane >> 1) * 4;
                data[j][lane] = combBuffers[channel][comb].data();
                size[j][lane] = int(combBuffers[channel][comb].size());
                at[j][lane] = combIndex[channel][comb];
                last[j][lane] = combLast[channel][comb];
            }
        float* allPass[kAllPasses][kChannels];
        int allPassSize[kAllPasses][kChannels], allPassAt[kAllPasses][kChannels];
        for (int k = 0; k < kAllPasses; ++k)
            for (int c = 0; c < kChannels; ++c)
            {
                allPass[k][c] = allPassBuffers[c][k].data();
                allPassSize[k][c] = int(allPassBuffers[c][k].size());
                allPassAt[k][c] = allPassIndex[c][k];
            }
        const V4 tenth = Splat(0.1f), half = Splat(0.5f);
        const V4i upper{2, 3, 0, 1};
        const int n = buffer.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            // Four samples at a time while the gains hold and no line wraps within them.
            int stretch = n - i;
            for (int j = 0; j < 4; ++j)
                for (int lane = 0; lane < 4; ++lane)
                    stretch = std::min(stretch, size[j][lane] - at[j][lane]);
            for (int k = 0; k < kAllPasses; ++k)
                for (int c = 0; c < kChannels; ++c)
                    stretch = std::min(stretch, allPassSize[k][c] - allPassAt[k][c]);
            if (stretch >= 4 && !Gliding())
            {
                stretch &= ~3;
                if constexpr (Lanes == 16)
                    Tiles16(left + i, right + i, stretch, data, at, last, allPass, allPassAt);
                else if constexpr (Lanes == 8)
                    Tiles8(left + i, right + i, stretch, data, at, last, allPass, allPassAt);
                else
                    Tiles(left + i, right + i, stretch, data, at, last, allPass, allPassAt);
                i += stretch - 1;
                continue;
            }
            const V4 input = Splat((left[i] + right[i]) * gain);
            const float damp = damping.getNextValue();
            const V4 d = Splat(damp), keep = Splat(1.0f - damp), feedbackLevel = Splat(feedback.getNextValue());
            V4 outputs[4];
            for (int j = 0; j < 4; ++j)
            {
                V4 output;
                for (int lane = 0; lane < 4; ++lane)
                    output[lane] = data[j][lane][at[j][lane]];
                const V4 l = ((output * keep + last[j] * d) + tenth) - tenth;
                last[j] = l;
                const V4 written = ((input + l * feedbackLevel) + tenth) - tenth;
                for (int lane = 0; lane < 4; ++lane)
                {
                    data[j][lane][at[j][lane]] = written[lane];
                    if (++at[j][lane] == size[j][lane])
                        at[j][lane] = 0;
                }
                outputs[j] = output;
            }
            // Lanes 0 and 1: the combs 0..3 of each channel summed in order, then the combs 4..7.
            V4 out = (((Splat(0.0f) + outputs[0]) + outputs[1]) + outputs[2]) + outputs[3];
            for (int j = 0; j < 4; ++j)
                out = out + __builtin_shuffle(outputs[j], upper);
            for (int k = 0; k < kAllPasses; ++k)
            {
                const V4 buffered{allPass[k][0][allPassAt[k][0]], allPass[k][1][allPassAt[k][1]], 0.0f, 0.0f};
                const V4 temp = ((out + buffered * half) + tenth) - tenth;
                for (int c = 0; c < kChannels; ++c)
                {
                    allPass[k][c][allPassAt[k][c]] = temp[c];
                    if (++allPassAt[k][c] == allPassSize[k][c])
                        allPassAt[k][c] = 0;
                }
                out = buffered - out;
            }
            const V4 crossed = __builtin_shuffle(out, V4i{1, 0, 2, 3});
            const V4 dry = Splat(dryGain.getNextValue()), wet1 = Splat(wetGain1.getNextValue()),
                     wet2 = Splat(wetGain2.getNextValue());
            const V4 result = out * wet1 + crossed * wet2 + V4{left[i], right[i], 0.0f, 0.0f} * dry;
            left[i] = result[0];
            right[i] = result[1];
        }
        for (int j = 0; j < 4; ++j)
            for (int lane = 0; lane < 4; ++lane)
            {
                const int channel = lane & 1, comb = j + (lane >> 1) * 4;
                combIndex[channel][comb] = at[j][lane];
                combLast[channel][comb] = last[j][lane];
            }
        for (int k = 0; k < kAllPasses; ++k)
            for (int c = 0; c < kChannels; ++c)
                allPassIndex[c][k] = allPassAt[k][c];
    }
    bool Gliding() const
    {
        return damping.isSmoothing() || feedback.isSmoothing() || dryGain.isSmoothing() || wetGain1.isSmoothing() ||
               wetGain2.isSmoothing();
    }
    static void Transpose(V4& r0, V4& r1, V4& r2, V4& r3)
    {
        const V4 t0 = __builtin_shuffle(r0, r1, V4i{0, 4, 1, 5}), t1 = __builtin_shuffle(r0, r1, V4i{2, 6, 3, 7});
        const V4 t2 = __builtin_shuffle(r2, r3, V4i{0, 4, 1, 5}), t3 = __builtin_shuffle(r2, r3, V4i{2, 6, 3, 7});
        r0 = __builtin_shuffle(t0, t2, V4i{0, 1, 4, 5});
        r1 = __builtin_shuffle(t0, t2, V4i{2, 3, 6, 7});
        r2 = __builtin_shuffle(t1, t3, V4i{0, 1, 4, 5});
        r3 = __builtin_shuffle(t1, t3, V4i{2, 3, 6, 7});
    }
    /** count samples (a multiple of 4; no line wraps within them; fixed gains), four consecutive samples in
        the lanes: each line's four samples are side by side, the comb memories are turned into comb lanes for
        their recurrence and back. The same operations per sample as the loop above. */
    void Tiles(float* left, float* right, int count, float* const (&data)[4][4], int (&at)[4][4], V4 (&last)[4],
               float* const (&allPass)[kAllPasses][kChannels], int (&allPassAt)[kAllPasses][kChannels])
    {
        const float damp = damping.getTargetValue();
        const V4 d = Splat(damp), keep = Splat(1.0f - damp), feedbackLevel = Splat(feedback.getTargetValue());
        const V4 dry = Splat(dryGain.getTargetValue()), wet1 = Splat(wetGain1.getTargetValue()),
                 wet2 = Splat(wetGain2.getTargetValue()), scale = Splat(gain), tenth = Splat(0.1f), half = Splat(0.5f);
        // Per channel, combs 0..3 and 4..7 as groups of four lanes: the memories of a group, one comb a lane.
        V4 memory[kChannels][2];
        for (int c = 0; c < kChannels; ++c)
            for (int g = 0; g < 2; ++g)
                for (int k = 0; k < 4; ++k)
                    memory[c][g][k] = last[k][c + 2 * g];
        for (int t = 0; t < count; t += 4)
        {
            const V4 l = Load4(left + t), r = Load4(right + t);
            const V4 input = (l + r) * scale;
            V4 out[kChannels];
            for (int c = 0; c < kChannels; ++c)
            {
                V4 sum = Splat(0.0f);
                for (int g = 0; g < 2; ++g)
                {
                    V4 delayed[4], p[4];
                    for (int k = 0; k < 4; ++k)
                    {
                        delayed[k] = Load4(data[k][c + 2 * g] + at[k][c + 2 * g] + t);
                        sum = sum + delayed[k];
                        p[k] = delayed[k] * keep;
                    }
                    Transpose(p[0], p[1], p[2], p[3]);
                    V4 m = memory[c][g];
                    for (int k = 0; k < 4; ++k)
                        p[k] = m = ((p[k] + m * d) + tenth) - tenth;
                    memory[c][g] = m;
                    Transpose(p[0], p[1], p[2], p[3]);
                    for (int k = 0; k < 4; ++k)
                        Store4(data[k][c + 2 * g] + at[k][c + 2 * g] + t,
                               ((input + p[k] * feedbackLevel) + tenth) - tenth);
                }
                for (int k = 0; k < kAllPasses; ++k)
                {
                    float* line = allPass[k][c] + allPassAt[k][c] + t;
                    const V4 buffered = Load4(line);
                    Store4(line, ((sum + buffered * half) + tenth) - tenth);
                    sum = buffered - sum;
                }
                out[c] = sum;
            }
            Store4(left + t, out[0] * wet1 + out[1] * wet2 + l * dry);
            Store4(right + t, out[1] * wet1 + out[0] * wet2 + r * dry);
        }
        for (int c = 0; c < kChannels; ++c)
            for (int g = 0; g < 2; ++g)
                for (int k = 0; k < 4; ++k)
                    last[k][c + 2 * g] = memory[c][g][k];
        Advance(count, at, allPassAt);
    }
    /** Moves every line's position on by count samples (no line wraps within them but at their end). */
    void Advance(int count, int (&at)[4][4], int (&allPassAt)[kAllPasses][kChannels]) const
    {
        for (int j = 0; j < 4; ++j)
            for (int lane = 0; lane < 4; ++lane)
                if ((at[j][lane] += count) == int(combBuffers[lane & 1][j + (lane >> 1) * 4].size()))
                    at[j][lane] = 0;
        for (int k = 0; k < kAllPasses; ++k)
            for (int c = 0; c < kChannels; ++c)
                if ((allPassAt[k][c] += count) == int(allPassBuffers[c][k].size()))
                    allPassAt[k][c] = 0;
    }

#if defined(NR_BENCH_WIDE_LANES)
    using V8 = float __attribute__((vector_size(32)));
    using V8i = int __attribute__((vector_size(32)));
    using V16 = float __attribute__((vector_size(64)));
    using V16i = int __attribute__((vector_size(64)));

    /** Tiles with both channels side by side in 256-bit registers (AVX): the left channel's four samples or
        combs in the lower half, the right channel's in the upper, the same operations per lane. */
    __attribute__((target("avx"))) void Tiles8(float* left, float* right, int count, float* const (&data)[4][4],
                                               int (&at)[4][4], V4 (&last)[4],
                                               float* const (&allPass)[kAllPasses][kChannels],
                                               int (&allPassAt)[kAllPasses][kChannels])
    {
        const float damp = damping.getTargetValue();
        const V8 d = Splat8(damp), keep = Splat8(1.0f - damp), feedbackLevel = Splat8(feedback.getTargetValue());
        const V8 dry = Splat8(dryGain.getTargetValue()), wet1 = Splat8(wetGain1.getTargetValue()),
                 wet2 = Splat8(wetGain2.getTargetValue()), tenth = Splat8(0.1f), half = Splat8(0.5f);
        const V4 scale = Splat(gain);
        // Combs 0..3 and 4..7 as two groups, both channels' memories of a group in one register.
        V8 memory[2];
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < kChannels; ++c)
                    memory[g][4 * c + k] = last[k][c + 2 * g];
        const auto line = [&](int k, int c, int g, int t) { return data[k][c + 2 * g] + at[k][c + 2 * g] + t; };
        for (int t = 0; t < count; t += 4)
        {
            const V4 l = Load4(left + t), r = Load4(right + t);
            const V4 in = (l + r) * scale;
            const V8 input = Pair(in, in);
            V8 sum = Splat8(0.0f);
            for (int g = 0; g < 2; ++g)
            {
                V8 p[4];
                for (int k = 0; k < 4; ++k)
                {
                    const V8 delayed = Pair(Load4(line(k, 0, g, t)), Load4(line(k, 1, g, t)));
                    sum = sum + delayed;
                    p[k] = delayed * keep;
                }
                Transpose8(p);
                V8 m = memory[g];
                for (int k = 0; k < 4; ++k)
                    p[k] = m = ((p[k] + m * d) + tenth) - tenth;
                memory[g] = m;
                Transpose8(p);
                for (int k = 0; k < 4; ++k)
                {
                    const V8 written = ((input + p[k] * feedbackLevel) + tenth) - tenth;
                    Store4(line(k, 0, g, t), Low(written));
                    Store4(line(k, 1, g, t), High(written));
                }
            }
            AllPassesAndMix8(sum, l, r, left + t, right + t, t, allPass, allPassAt, half, tenth, wet1, wet2, dry);
        }
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < kChannels; ++c)
                    last[k][c + 2 * g] = memory[g][4 * c + k];
        Advance(count, at, allPassAt);
    }
    /** Tiles8 with the combs' recurrence in one 512-bit register (AVX-512), the quarters holding the left
        channel's combs 0..3, the right's 0..3, the left's 4..7 and the right's 4..7; the comb outputs are still
        summed in comb order, and the all-passes run as in Tiles8. */
    __attribute__((target("avx512f"))) void Tiles16(float* left, float* right, int count, float* const (&data)[4][4],
                                                    int (&at)[4][4], V4 (&last)[4],
                                                    float* const (&allPass)[kAllPasses][kChannels],
                                                    int (&allPassAt)[kAllPasses][kChannels])
    {
        const float damp = damping.getTargetValue();
        const V16 d = Splat16(damp), keep = Splat16(1.0f - damp), feedbackLevel = Splat16(feedback.getTargetValue()),
                  tenth16 = Splat16(0.1f);
        const V8 dry = Splat8(dryGain.getTargetValue()), wet1 = Splat8(wetGain1.getTargetValue()),
                 wet2 = Splat8(wetGain2.getTargetValue()), tenth = Splat8(0.1f), half = Splat8(0.5f);
        const V4 scale = Splat(gain);
        V16 memory;
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < kChannels; ++c)
                    memory[8 * g + 4 * c + k] = last[k][c + 2 * g];
        const auto line = [&](int k, int c, int g, int t) { return data[k][c + 2 * g] + at[k][c + 2 * g] + t; };
        for (int t = 0; t < count; t += 4)
        {
            const V4 l = Load4(left + t), r = Load4(right + t);
            const V4 in = (l + r) * scale;
            const V8 input = Pair(in, in);
            V8 delayed[8];
            V8 sum = Splat8(0.0f);
            for (int g = 0; g < 2; ++g)
                for (int k = 0; k < 4; ++k)
                {
                    delayed[4 * g + k] = Pair(Load4(line(k, 0, g, t)), Load4(line(k, 1, g, t)));
                    sum = sum + delayed[4 * g + k];
                }
            V16 p[4];
            for (int k = 0; k < 4; ++k)
                p[k] = Join(delayed[k], delayed[4 + k]) * keep;
            Transpose16(p);
            V16 m = memory;
            for (int k = 0; k < 4; ++k)
                p[k] = m = ((p[k] + m * d) + tenth16) - tenth16;
            memory = m;
            Transpose16(p);
            const V16 input16 = Join(input, input);
            for (int k = 0; k < 4; ++k)
            {
                const V16 written = ((input16 + p[k] * feedbackLevel) + tenth16) - tenth16;
                for (int g = 0; g < 2; ++g)
                {
                    const V8 group = g == 0 ? Low(written) : High(written);
                    Store4(line(k, 0, g, t), Low(group));
                    Store4(line(k, 1, g, t), High(group));
                }
            }
            AllPassesAndMix8(sum, l, r, left + t, right + t, t, allPass, allPassAt, half, tenth, wet1, wet2, dry);
        }
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < kChannels; ++c)
                    last[k][c + 2 * g] = memory[8 * g + 4 * c + k];
        Advance(count, at, allPassAt);
    }
    /** Tiles8's and Tiles16's last stage for the four frames at t: the all-passes over both channels' comb
        sums (sum: the left channel's in the lower half), then the wet and dry mix (l, r: the frames' input)
        stored at outL (left) and outR (right). */
    __attribute__((target("avx"), always_inline)) static void
    AllPassesAndMix8(V8 sum, V4 l, V4 r, float* outL, float* outR, int t,
                     float* const (&allPass)[kAllPasses][kChannels], const int (&allPassAt)[kAllPasses][kChannels],
                     V8 half, V8 tenth, V8 wet1, V8 wet2, V8 dry)
    {
        for (int k = 0; k < kAllPasses; ++k)
        {
            float* lineL = allPass[k][0] + allPassAt[k][0] + t;
            float* lineR = allPass[k][1] + allPassAt[k][1] + t;
            const V8 buffered = Pair(Load4(lineL), Load4(lineR));
            const V8 written = ((sum + buffered * half) + tenth) - tenth;
            Store4(lineL, Low(written));
            Store4(lineR, High(written));
            sum = buffered - sum;
        }
        const V8 crossed = __builtin_shuffle(sum, V8i{4, 5, 6, 7, 0, 1, 2, 3});
        const V8 out = sum * wet1 + crossed * wet2 + Pair(l, r) * dry;
        Store4(outL, Low(out));
        Store4(outR, High(out));
    }
    __attribute__((target("avx"), always_inline)) static V8 Splat8(float x)
    {
        return V8{x, x, x, x, x, x, x, x};
    }
    __attribute__((target("avx512f"), always_inline)) static V16 Splat16(float x)
    {
        return V16{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x};
    }
    __attribute__((target("avx"), always_inline)) static V8 Pair(V4 low, V4 high)
    {
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    __attribute__((target("avx"), always_inline)) static V4 Low(V8 v)
    {
        return __builtin_shufflevector(v, v, 0, 1, 2, 3);
    }
    __attribute__((target("avx"), always_inline)) static V4 High(V8 v)
    {
        return __builtin_shufflevector(v, v, 4, 5, 6, 7);
    }
    __attribute__((target("avx512f"), always_inline)) static V16 Join(V8 low, V8 high)
    {
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    __attribute__((target("avx512f"), always_inline)) static V8 Low(V16 v)
    {
        return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    __attribute__((target("avx512f"), always_inline)) static V8 High(V16 v)
    {
        return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    /** Transpose's 4 x 4 transposition in each 128-bit quarter. */
    __attribute__((target("avx"), always_inline)) static void Transpose8(V8 (&r)[4])
    {
        const V8 t0 = __builtin_shuffle(r[0], r[1], V8i{0, 8, 1, 9, 4, 12, 5, 13}),
                 t1 = __builtin_shuffle(r[0], r[1], V8i{2, 10, 3, 11, 6, 14, 7, 15});
        const V8 t2 = __builtin_shuffle(r[2], r[3], V8i{0, 8, 1, 9, 4, 12, 5, 13}),
                 t3 = __builtin_shuffle(r[2], r[3], V8i{2, 10, 3, 11, 6, 14, 7, 15});
        r[0] = __builtin_shuffle(t0, t2, V8i{0, 1, 8, 9, 4, 5, 12, 13});
        r[1] = __builtin_shuffle(t0, t2, V8i{2, 3, 10, 11, 6, 7, 14, 15});
        r[2] = __builtin_shuffle(t1, t3, V8i{0, 1, 8, 9, 4, 5, 12, 13});
        r[3] = __builtin_shuffle(t1, t3, V8i{2, 3, 10, 11, 6, 7, 14, 15});
    }
    __attribute__((target("avx512f"), always_inline)) static void Transpose16(V16 (&r)[4])
    {
        const V16i low{0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29};
        const V16i high{2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31};
        const V16i first{0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29};
        const V16i second{2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31};
        const V16 t0 = __builtin_shuffle(r[0], r[1], low), t1 = __builtin_shuffle(r[0], r[1], high);
        const V16 t2 = __builtin_shuffle(r[2], r[3], low), t3 = __builtin_shuffle(r[2], r[3], high);
        r[0] = __builtin_shuffle(t0, t2, first);
        r[1] = __builtin_shuffle(t0, t2, second);
        r[2] = __builtin_shuffle(t1, t3, first);
        r[3] = __builtin_shuffle(t1, t3, second);
    }
#endif
};

// ---- Comparisons -----------------------------------------------------------------------------------------

void CompareBlock(benchmark::State& state, std::unique_ptr<nr::DSPBlock> block, const Side& reference,
                  double tolerance = kSameWork, const Side& vectorReference = nullptr)
{
    Compare(
        state, [&](juce::AudioBuffer<float>& b) { RunPasses(*block, b); }, reference, tolerance, vectorReference);
}

void BM_Distortion(benchmark::State& state)
{
    PlainDistortion reference;
    VectorDistortion vector;
    CompareBlock(
        state, Prepared<nr::FbxDist>("Overdrive"), [&](auto& b) { reference.Process(b); }, kSameWork,
        [&](auto& b) { vector.Process(b); });
}

void BM_Compressor(benchmark::State& state)
{
    PlainDynamics reference = PlainCompressor();
    VectorDynamics vector(-6.0f, 3.0f, 30.0f, 185.0f, false);
    CompareBlock(
        state, Prepared<nr::Sustainer>("Working Joe", int(nr::kBlockType_Compressor)),
        [&](auto& b) { reference.Process(b); }, kSameWork, [&](auto& b) { vector.Process(b); });
}

/** Second comparison: JUCE's compressor (each channel detected apart, a different curve) at the settings. */
void BM_CompressorVsJuce(benchmark::State& state)
{
    JuceCompressor reference(-6.0f, 3.0f, 30.0f, 185.0f);
    CompareBlock(
        state, Prepared<nr::Sustainer>("Working Joe", int(nr::kBlockType_Compressor)),
        [&](auto& b) { reference.Process(b); }, kNotChecked);
}

void BM_Limiter(benchmark::State& state)
{
    PlainDynamics reference = PlainLimiter();
    VectorDynamics vector(-0.01f, 50.0f, 5.0f, 25.0f, true);
    CompareBlock(
        state, Prepared<nr::Sustainer>("Soft", int(nr::kBlockType_Limiter)), [&](auto& b) { reference.Process(b); },
        kSameWork, [&](auto& b) { vector.Process(b); });
}

/** Second comparison: JUCE's limiter (two compressors and a hard clip) at the threshold and release. */
void BM_LimiterVsJuce(benchmark::State& state)
{
    JuceLimiter reference;
    CompareBlock(
        state, Prepared<nr::Sustainer>("Soft", int(nr::kBlockType_Limiter)), [&](auto& b) { reference.Process(b); },
        kNotChecked);
}

void BM_Equaliser(benchmark::State& state)
{
    PlainEqualiser<3> reference = JazzGuitar();
    VectorEqualiser<3> vector(kJazzGuitar);
    CompareBlock(
        state, Prepared<nr::ParamEQ>("Jazz Guitar"), [&](auto& b) { reference.Process(b); }, kSameWork,
        [&](auto& b) { vector.Process(b); });
}

void BM_Reverb(benchmark::State& state)
{
    PlainReverb reference(0.1f, 0.9f);
    VectorReverb vector(0.1f, 0.9f);
    CompareBlock(
        state, Prepared<nr::FbxReverb>("Room"), [&](auto& b) { reference.Process(b); }, kSameWork,
        [&](auto& b) { vector.Process(b); });
}

/** Our reverb loop against the same algorithm and settings in a scalar loop (the same output samples), or
    against juce::Reverb itself. wideLanes false keeps ours on 128-bit registers, as on a processor without
    AVX. */
template <typename Reference> void CompareReverbLoop(benchmark::State& state, bool wideLanes)
{
    Reference reference(0.1f, 0.9f);
    JuceReverb settings(0.1f, 0.9f);
    nr::StereoReverb ours;
    ours.AllowWideLanes(wideLanes);
    ours.SetSampleRate(kRate);
    ours.SetParameters(settings.reverb.getParameters());
    Compare(
        state,
        [&](juce::AudioBuffer<float>& b)
        { ours.ProcessStereo(b.getWritePointer(0), b.getWritePointer(1), b.getNumSamples()); },
        [&](juce::AudioBuffer<float>& b) { reference.Process(b); }, kSameWork);
}

void BM_ReverbLoop(benchmark::State& state)
{
    CompareReverbLoop<PlainReverb>(state, true);
}

void BM_ReverbLoopNarrow(benchmark::State& state)
{
    CompareReverbLoop<PlainReverb>(state, false);
}

/** Second comparison: juce::Reverb, with its integer division per delay line and sample. */
void BM_ReverbLoopVsJuce(benchmark::State& state)
{
    CompareReverbLoop<JuceReverb>(state, true);
}

/** Three biquads over both channels: both channels in lanes, stages interleaved, against the scalar loop that
    runs each sample through every stage on both channels (the same output samples). */
void BM_BiquadCascade(benchmark::State& state)
{
    nr::BiquadCoefficients stages[3];
    nr::BiquadState leftStates[3], rightStates[3];
    for (size_t s = 0; s < 3; ++s)
        stages[s] = Designed(kJazzGuitar[s].type, kJazzGuitar[s].gainDb, kJazzGuitar[s].frequency, kJazzGuitar[s].q);
    PlainEqualiser<3> plain(kJazzGuitar);
    Compare(
        state,
        [&](juce::AudioBuffer<float>& b) {
            nr::ProcessBiquadCascade(stages, leftStates, rightStates, 3, b.getWritePointer(0), b.getWritePointer(1),
                                     kBlock);
        },
        [&](juce::AudioBuffer<float>& b) { plain.Process(b); }, kSameWork);
}

void BM_TrackChain(benchmark::State& state)
{
    auto chain = TrackChain();
    PlainDistortion distortion;
    PlainDynamics compressor = PlainCompressor();
    PlainEqualiser<3> equaliser = JazzGuitar();
    PlainReverb reverb(0.1f, 0.9f);
    VectorDistortion vectorDistortion;
    VectorDynamics vectorCompressor(-6.0f, 3.0f, 30.0f, 185.0f, false);
    VectorEqualiser<3> vectorEqualiser(kJazzGuitar);
    VectorReverb vectorReverb(0.1f, 0.9f);
    Compare(
        state, [&](juce::AudioBuffer<float>& b) { RunPasses(*chain, b); },
        [&](juce::AudioBuffer<float>& b)
        {
            distortion.Process(b);
            compressor.Process(b);
            equaliser.Process(b);
            reverb.Process(b);
        },
        kSameWork,
        [&](juce::AudioBuffer<float>& b)
        {
            vectorDistortion.Process(b);
            vectorCompressor.Process(b);
            vectorEqualiser.Process(b);
            vectorReverb.Process(b);
        });
}

/** The recurrences of the track chain alone, each run over the block as its effect must run it (sample after
    sample), in vector registers, compiled for the instruction set ours uses as the vector references are: the
    overdrive's two one-poles, tone shelf and top cut with both channels in lanes; the compressor's gain
    smoothing (one channel); the equaliser's three biquads with both channels in lanes; the reverb's sixteen
    damped comb memories in four 128-bit registers (two 256-bit, one 512-bit), with their flush (+0.1, -0.1).
    Nothing else: no table, no peaks, no delay lines, no gains. The effects run one after the other, block by
    block, so these loops' times add up: this is the floor the chain's time is held to. It is timed beside the
    track chain; here "ratio" is the chain's time over this floor's (reference_ns_per_frame is the floor), and
    the rms difference means nothing. Unlike the references, the floor runs from registers and touches no memory
    beyond the block, while the chain's delay lines, table and wide arithmetic share the caches and the processor
    with whatever else runs: this ratio rises with the machine's load, while the ratios against the references
    (which do the same work) hold. */
struct TrackChainFloor
{
    const V4 k = Splat(PlainDistortion().onePole);
    V4 lp1 = Splat(0.0f), lp2 = Splat(0.0f);
    VectorBiquad tone{PlainDistortion().tone, Splat(0.0f), Splat(0.0f)};
    VectorBiquad cut{PlainDistortion().topCut, Splat(0.0f), Splat(0.0f)};
    PlainBiquad smoothing{Designed(nr::kBiquad_LowPass, 0.0f, 25.0f, 0.70710677f)};
    std::array<VectorBiquad, 3> bands = VectorEqualiser<3>(kJazzGuitar).Make(std::make_index_sequence<3>());
    V4 memory[4] = {};
    std::vector<float> gains = std::vector<float>(kBlock);

    void Process(juce::AudioBuffer<float>& buffer)
    {
        Distortion(buffer);
        Compressor(buffer);
        Equaliser(buffer);
        Reverb(buffer);
    }

    // Each part compiled for the instruction set ours uses, as the references are.
    NR_WIDEST(Distortion, DistortionBody)
    NR_WIDEST(Compressor, CompressorBody)
    NR_WIDEST(Equaliser, EqualiserBody)
    NR_WIDEST(Reverb, ReverbBody)

    // Every state in locals (in registers), as written to the block they could be stored and reloaded.
    template <int Lanes> NR_INLINED void DistortionBody(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        V4 low = lp1, out = lp2;
        VectorBiquad toneFilter = tone, cutFilter = cut;
        for (int i = 0; i < kBlock; ++i)
        {
            const V4 in{left[i], right[i], 0.0f, 0.0f};
            low = low + (in - low) * k;
            out = out + (low - out) * k;
            const V4 o = cutFilter.Step(toneFilter.Step(out));
            left[i] = o[0];
            right[i] = o[1];
        }
        lp1 = low;
        lp2 = out;
        tone = toneFilter;
        cut = cutFilter;
    }

    template <int Lanes> NR_INLINED void CompressorBody(juce::AudioBuffer<float>& buffer)
    {
        const float* left = buffer.getReadPointer(0);
        PlainBiquad filter = smoothing;
        for (int i = 0; i < kBlock; ++i)
            gains[size_t(i)] = filter.Sample(left[i]);
        smoothing = filter;
    }

    template <int Lanes> NR_INLINED void EqualiserBody(juce::AudioBuffer<float>& buffer)
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        std::array<VectorBiquad, 3> filters = bands;
        for (int i = 0; i < kBlock; ++i)
        {
            V4 x{left[i], right[i], 0.0f, 0.0f};
            for (auto& band : filters)
                x = band.Step(x);
            left[i] = x[0];
            right[i] = x[1];
        }
        bands = filters;
    }

    template <int Lanes> NR_INLINED void ReverbBody(juce::AudioBuffer<float>& buffer)
    {
#if defined(NR_BENCH_WIDE_LANES)
        if constexpr (Lanes == 16)
            return Reverb16(buffer);
        if constexpr (Lanes == 8)
            return Reverb8(buffer);
#endif
        const float* left = buffer.getReadPointer(0);
        float* right = buffer.getWritePointer(1);
        const V4 damp = Splat(0.36f), keep = Splat(0.64f), tenth = Splat(0.1f);
        V4 m0 = memory[0], m1 = memory[1], m2 = memory[2], m3 = memory[3];
        for (int i = 0; i < kBlock; ++i)
        {
            const V4 x = Splat(left[i]);
            m0 = ((x * keep + m0 * damp) + tenth) - tenth;
            m1 = ((x * keep + m1 * damp) + tenth) - tenth;
            m2 = ((x * keep + m2 * damp) + tenth) - tenth;
            m3 = ((x * keep + m3 * damp) + tenth) - tenth;
            right[i] = m0[1] + m3[2];
        }
        memory[0] = m0;
        memory[1] = m1;
        memory[2] = m2;
        memory[3] = m3;
    }

#if defined(NR_BENCH_WIDE_LANES)
    using V8 = VectorReverb::V8;
    using V16 = VectorReverb::V16;

    /** The same sixteen memories in two 256-bit registers (AVX). */
    __attribute__((target("avx"))) void Reverb8(juce::AudioBuffer<float>& buffer)
    {
        const float* left = buffer.getReadPointer(0);
        float* right = buffer.getWritePointer(1);
        const V8 damp = VectorReverb::Splat8(0.36f), keep = VectorReverb::Splat8(0.64f),
                 tenth = VectorReverb::Splat8(0.1f);
        V8 m0 = VectorReverb::Pair(memory[0], memory[1]), m1 = VectorReverb::Pair(memory[2], memory[3]);
        for (int i = 0; i < kBlock; ++i)
        {
            const V8 x = VectorReverb::Splat8(left[i]);
            m0 = ((x * keep + m0 * damp) + tenth) - tenth;
            m1 = ((x * keep + m1 * damp) + tenth) - tenth;
            right[i] = m0[1] + m1[6];
        }
        memory[0] = VectorReverb::Low(m0);
        memory[1] = VectorReverb::High(m0);
        memory[2] = VectorReverb::Low(m1);
        memory[3] = VectorReverb::High(m1);
    }

    /** The same sixteen memories in one 512-bit register (AVX-512). */
    __attribute__((target("avx512f"))) void Reverb16(juce::AudioBuffer<float>& buffer)
    {
        const float* left = buffer.getReadPointer(0);
        float* right = buffer.getWritePointer(1);
        const V16 damp = VectorReverb::Splat16(0.36f), keep = VectorReverb::Splat16(0.64f),
                  tenth = VectorReverb::Splat16(0.1f);
        V16 m = VectorReverb::Join(VectorReverb::Pair(memory[0], memory[1]), VectorReverb::Pair(memory[2], memory[3]));
        for (int i = 0; i < kBlock; ++i)
        {
            m = ((VectorReverb::Splat16(left[i]) * keep + m * damp) + tenth) - tenth;
            right[i] = m[1] + m[14];
        }
        const V8 low = VectorReverb::Low(m), high = VectorReverb::High(m);
        memory[0] = VectorReverb::Low(low);
        memory[1] = VectorReverb::High(low);
        memory[2] = VectorReverb::Low(high);
        memory[3] = VectorReverb::High(high);
    }
#endif
};

void BM_TrackChainFloor(benchmark::State& state)
{
    auto chain = TrackChain();
    TrackChainFloor floor;
    Compare(
        state, [&](juce::AudioBuffer<float>& b) { RunPasses(*chain, b); },
        [&](juce::AudioBuffer<float>& b) { floor.Process(b); }, kNotChecked);
}

/** The track chain beside its floor, effect by effect: each block of the chain timed as it runs there (its
    parameter pass, then its render pass, on the chain's buffer, after the blocks before it) beside its own
    recurrences of TrackChainFloor on the floor's buffer, block after block of the signal; which side goes first
    alternates. Counters per effect: <effect>_ns_per_frame, <effect>_floor_ns_per_frame and <effect>_ratio (the
    first over the second); the benchmark's own time is the whole chain's. Shows which effect's time stands
    above its serial loops, and by how much. */
void BM_TrackChainParts(benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr size_t kParts = 4;
    auto chain = TrackChain();
    TrackChainFloor floor;
    const char* const names[kParts] = {"distortion", "compressor", "equaliser", "reverb"};
    using Part = void (TrackChainFloor::*)(juce::AudioBuffer<float>&);
    const Part parts[kParts] = {&TrackChainFloor::Distortion, &TrackChainFloor::Compressor, &TrackChainFloor::Equaliser,
                                &TrackChainFloor::Reverb};
    juce::AudioBuffer<float> ours(kChannels, kBlock), floorBuffer(kChannels, kBlock);
    double oursSeconds[kParts] = {}, floorSeconds[kParts] = {};
    const auto time = [](auto&& run, juce::AudioBuffer<float>& buffer)
    {
        const auto t0 = Clock::now();
        run();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
        return Seconds(Clock::now() - t0);
    };
    // A second of the signal first, so that every state has settled as in the other comparisons.
    for (int k = 0; k < kSignalBlocks; ++k)
    {
        LoadBlock(ours, k);
        RunPasses(*chain, ours);
        LoadBlock(floorBuffer, k);
        floor.Process(floorBuffer);
    }
    int position = 0;
    bool floorFirst = false;
    for (auto _ : state)
    {
        LoadBlock(ours, position);
        LoadBlock(floorBuffer, position);
        double chainTime = 0.0;
        for (int side = 0; side < 2; ++side)
        {
            if ((side == 0) != floorFirst)
            {
                for (size_t b = 0; b < kParts; ++b)
                {
                    const double t = time([&] { RunPasses(*chain->GetBlocks()[b], ours); }, ours);
                    oursSeconds[b] += t;
                    chainTime += t;
                }
            }
            else
            {
                for (size_t b = 0; b < kParts; ++b)
                    floorSeconds[b] += time([&] { (floor.*parts[b])(floorBuffer); }, floorBuffer);
            }
        }
        state.SetIterationTime(chainTime);
        floorFirst = !floorFirst;
        position = (position + 1) % kSignalBlocks;
    }
    const double frames = double(state.iterations()) * kBlock;
    if (frames <= 0.0)
        return;
    for (size_t b = 0; b < kParts; ++b)
    {
        const std::string name = names[b];
        state.counters[name + "_ns_per_frame"] = oursSeconds[b] * 1e9 / frames;
        state.counters[name + "_floor_ns_per_frame"] = floorSeconds[b] * 1e9 / frames;
        state.counters[name + "_ratio"] = floorSeconds[b] > 0.0 ? oursSeconds[b] / floorSeconds[b] : 0.0;
    }
}

void BM_MasterChain(benchmark::State& state)
{
    auto chain = MasterChain();
    PlainEqualiser<3> equaliser = AiryVocals();
    PlainReverb reverb(0.4f, 0.05f);
    PlainDynamics limiter = PlainLimiter();
    VectorEqualiser<3> vectorEqualiser(kAiryVocals);
    VectorReverb vectorReverb(0.4f, 0.05f);
    VectorDynamics vectorLimiter(-0.01f, 50.0f, 5.0f, 25.0f, true);
    Compare(
        state, [&](juce::AudioBuffer<float>& b) { RunMaster(*chain, b); },
        [&](juce::AudioBuffer<float>& b)
        {
            equaliser.Process(b);
            reverb.Process(b);
            limiter.Process(b);
        },
        kSameWork,
        [&](juce::AudioBuffer<float>& b)
        {
            vectorEqualiser.Process(b);
            vectorReverb.Process(b);
            vectorLimiter.Process(b);
        });
}

} // namespace

/** A clip of a 5.1 file mixes each block of its six channels down to stereo on the audio thread: ChannelFold
    beside a plain scalar loop doing the same sums (one pass over the frames, both sides per frame), in turn block
    by block over the same block. Counters as above, per frame of six channels. */
void BM_ChannelFold(benchmark::State& state)
{
    const nr::ChannelFold fold(6, nr::ChannelFold::Order::kWave);
    juce::AudioBuffer<float> in(6, kBlock), ours(2, kBlock), plain(2, kBlock);
    juce::Random random(3);
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < kBlock; ++i)
            in.setSample(c, i, random.nextFloat() - 0.5f);
    float gains[6][2];
    for (int c = 0; c < 6; ++c)
        for (int side = 0; side < 2; ++side)
            gains[c][side] = fold.GetGain(c, side);
    const auto reference = [&]
    {
        const float* from[6];
        for (int c = 0; c < 6; ++c)
            from[c] = in.getReadPointer(c);
        float* left = plain.getWritePointer(0);
        float* right = plain.getWritePointer(1);
        for (int i = 0; i < kBlock; ++i)
        {
            float l = 0.0f, r = 0.0f;
            for (int c = 0; c < 6; ++c)
            {
                l += from[c][i] * gains[c][0];
                r += from[c][i] * gains[c][1];
            }
            left[i] = l;
            right[i] = r;
        }
    };
    double seconds[2] = {};
    std::int64_t frames = 0;
    int turn = 0;
    for (auto _ : state)
    {
        double taken[2] = {};
        for (int k = 0; k < 2; ++k)
        {
            const int side = (k + turn) % 2;
            const auto start = Clock::now();
            if (side == 0)
                fold.Apply(in, 0, ours, 0, kBlock);
            else
                reference();
            taken[side] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        benchmark::DoNotOptimize(ours.getReadPointer(0));
        benchmark::DoNotOptimize(plain.getReadPointer(0));
        turn ^= 1;
        seconds[0] += taken[0];
        seconds[1] += taken[1];
        frames += kBlock;
        state.SetIterationTime(taken[0]);
    }
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < kBlock; ++i)
            if (std::abs(ours.getSample(side, i) - plain.getSample(side, i)) > 1e-5f)
            {
                state.SkipWithError("the fold and the plain loop differ");
                return;
            }
    state.counters["ns_per_frame"] = seconds[0] * 1e9 / double(frames);
    state.counters["reference_ns_per_frame"] = seconds[1] * 1e9 / double(frames);
    state.counters["ratio"] = seconds[1] > 0.0 ? seconds[0] / seconds[1] : 0.0;
}

BENCHMARK(BM_Distortion)->UseManualTime();
BENCHMARK(BM_Compressor)->UseManualTime();
BENCHMARK(BM_CompressorVsJuce)->UseManualTime();
BENCHMARK(BM_Limiter)->UseManualTime();
BENCHMARK(BM_LimiterVsJuce)->UseManualTime();
BENCHMARK(BM_Equaliser)->UseManualTime();
BENCHMARK(BM_Reverb)->UseManualTime();
BENCHMARK(BM_ReverbLoop)->UseManualTime();
BENCHMARK(BM_ReverbLoopNarrow)->UseManualTime();
BENCHMARK(BM_ReverbLoopVsJuce)->UseManualTime();
BENCHMARK(BM_BiquadCascade)->UseManualTime();
BENCHMARK(BM_ChannelFold)->UseManualTime();
BENCHMARK(BM_TrackChain)->UseManualTime();
BENCHMARK(BM_TrackChainFloor)->UseManualTime();
BENCHMARK(BM_TrackChainParts)->UseManualTime();
BENCHMARK(BM_MasterChain)->UseManualTime();

BENCHMARK_MAIN();
