// Sample-rate conversion of stereo blocks, ours against libsoxr, all fed the same blocks in turn in one loop:
// libsoxr at its high-quality setting, and libsoxr at the precision whose stop-band rejection matches ours
// (the fair comparison: equal quality). Each run reports the converters' stop-band rejection: stepped sines
// across the band that must not come through (the alias band when down-sampling, the image band when
// up-sampling), so that speed is compared at a known quality.

#include "engine/resample/AudResampler.h"
#include "interfaces/ResultCodes.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr int kBlock = 512;
constexpr double kPi = 3.14159265358979323846;

/** One converter behind a common call: converts a stereo block, returns the frames produced into out. */
class Converter
{
public:
    virtual ~Converter() = default;
    virtual int Convert(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out) = 0;
};

class OurConverter : public Converter
{
public:
    OurConverter(std::uint32_t in, std::uint32_t out) { (void)resampler.Configure(nr::MakeFloatFormat(2, in), out); }
    int Convert(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out) override
    {
        (void)resampler.Process(&in, out);
        return out.getNumSamples();
    }
    nr::AudResampler resampler;
};

class SoxrConverter : public Converter
{
public:
    /** bits: 0 for the high-quality setting as it stands, else that precision (about 6 dB of stop-band
        rejection per bit; below 16 bits, the quick setting). */
    SoxrConverter(std::uint32_t in, std::uint32_t out, double bits = 0.0) : ratio(double(out) / in)
    {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        // Below 16 bits libsoxr's sinc filters do not go: its quick setting (cubic interpolation) is then the
        // nearest to the rejection asked for.
        soxr_quality_spec_t quality = soxr_quality_spec(bits > 0.0 && bits < 16.0 ? SOXR_QQ : SOXR_HQ, 0);
        if (bits >= 16.0)
            quality.precision = bits;
        soxr = soxr_create(in, out, 2, &error, &io, &quality, nullptr);
    }
    ~SoxrConverter() override { soxr_delete(soxr); }
    int Convert(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out) override
    {
        const int capacity = int(std::ceil(in.getNumSamples() * ratio)) + 64;
        out.setSize(2, capacity, false, false, true);
        size_t used = 0, produced = 0;
        soxr_process(soxr, in.getArrayOfReadPointers(), size_t(in.getNumSamples()), &used,
                     const_cast<float**>(out.getArrayOfWritePointers()), size_t(capacity), &produced);
        return int(produced);
    }
    soxr_t soxr = nullptr;
    double ratio;
};

template <class C> std::unique_ptr<Converter> Make(std::uint32_t in, std::uint32_t out)
{
    return std::make_unique<C>(in, out);
}

/** The precision of the matched libsoxr, set before its rejection is measured. */
double gMatchedBits = 0.0;

std::unique_ptr<Converter> MakeMatchedSoxr(std::uint32_t in, std::uint32_t out)
{
    return std::make_unique<SoxrConverter>(in, out, gMatchedBits);
}

/** The level in dB (relative to the input tone) of frequency `unwanted` in the output of a tone at `tone`. */
double Leakage(Converter& converter, double in, double out, double tone, double unwanted)
{
    const int inputFrames = int(in) / 2;
    std::vector<float> output;
    juce::AudioBuffer<float> block(2, kBlock), converted;
    for (int done = 0; done < inputFrames; done += kBlock)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const float v = 0.5f * float(std::sin(2.0 * kPi * tone * double(done + i) / in));
            block.setSample(0, i, v);
            block.setSample(1, i, v);
        }
        const int n = converter.Convert(block, converted);
        output.insert(output.end(), converted.getReadPointer(0), converted.getReadPointer(0) + n);
    }
    // Hann-windowed Goertzel over 16384 frames past the run-in.
    const int start = 4096, length = 16384;
    if (int(output.size()) < start + length)
        return 0.0;
    const double w = 2.0 * kPi * unwanted / out;
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (length - 1));
        windowSum += window;
        const double s0 = window * output[size_t(start + i)] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double magnitude = std::sqrt(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2);
    const double reference = 0.5 * windowSum / 2.0;
    return 20.0 * std::log10(std::max(magnitude / reference, 1e-12));
}

/** The worst leakage over 16 tones across the stop band, as a rejection in dB: over the whole band, and over
    its outer half (the tones farthest from the band edge, past a converter's transition band). */
struct Rejection
{
    double whole = 0.0, outer = 0.0;
};

Rejection StopBandRejection(std::unique_ptr<Converter> (*make)(std::uint32_t, std::uint32_t), std::uint32_t in,
                            std::uint32_t out)
{
    const double inNyquist = in / 2.0, outNyquist = out / 2.0;
    double worst = -300.0, worstOuter = -300.0;
    for (int k = 0; k < 16; ++k)
    {
        auto converter = make(in, out);
        double tone, unwanted;
        if (out < in)
        {
            // Tones above the output's Nyquist frequency fold back to out - tone.
            tone = outNyquist * 1.02 + (inNyquist * 0.98 - outNyquist * 1.02) * k / 15.0;
            unwanted = out - tone;
        }
        else
        {
            // Tones whose images in - tone fall below the output's Nyquist frequency.
            const double low = (in - outNyquist) * 1.01, high = inNyquist - 250.0;
            tone = low + (high - low) * k / 15.0;
            unwanted = in - tone;
        }
        const double leakage = Leakage(*converter, in, out, tone, unwanted);
        worst = std::max(worst, leakage);
        const bool outer = out < in ? k >= 8 : k < 8;
        if (outer)
            worstOuter = std::max(worstOuter, leakage);
    }
    return {-worst, -worstOuter};
}

void BM_ResampleStereo(benchmark::State& state)
{
    const auto in = std::uint32_t(state.range(0));
    const auto out = std::uint32_t(state.range(1));
    // Quality first: libsoxr's precision is set so that its rejection matches ours over the whole band
    // (precision in bits is its rejection over 6.02 dB).
    const auto ourRejection = StopBandRejection(&Make<OurConverter>, in, out);
    const auto soxrRejection = StopBandRejection(&Make<SoxrConverter>, in, out);
    gMatchedBits = std::clamp(ourRejection.whole / 6.0206, 1.0, 32.0);
    const auto matchedRejection = StopBandRejection(&MakeMatchedSoxr, in, out);

    OurConverter ours(in, out);
    SoxrConverter reference(in, out);
    SoxrConverter matched(in, out, gMatchedBits);
    if (reference.soxr == nullptr || matched.soxr == nullptr)
    {
        state.SkipWithError("libsoxr refused the setting");
        return;
    }
    juce::AudioBuffer<float> block(2, kBlock), converted;
    juce::Random random(7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            block.setSample(c, i, random.nextFloat() - 0.5f);

    double ourSeconds = 0.0, soxrSeconds = 0.0, matchedSeconds = 0.0;
    std::int64_t frames = 0;
    int turn = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state)
    {
        // The three in a rotating order, so none always runs on a cache the one before warmed.
        double ourTime = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            const int which = (turn + k) % 3;
            Converter& converter = which == 0 ? static_cast<Converter&>(ours) : which == 1 ? reference : matched;
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(converter.Convert(block, converted));
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            (which == 0 ? ourSeconds : which == 1 ? soxrSeconds : matchedSeconds) += t;
            if (which == 0)
                ourTime = t;
        }
        turn = (turn + 1) % 3;
        frames += kBlock;
        state.SetIterationTime(ourTime);
    }
    state.counters["ours_Mframes_per_s"] = ourSeconds > 0 ? frames / ourSeconds / 1e6 : 0.0;
    state.counters["soxr_Mframes_per_s"] = soxrSeconds > 0 ? frames / soxrSeconds / 1e6 : 0.0;
    state.counters["time_ours_over_soxr"] = soxrSeconds > 0 ? ourSeconds / soxrSeconds : 0.0;
    state.counters["time_ours_over_matched_soxr"] = matchedSeconds > 0 ? ourSeconds / matchedSeconds : 0.0;
    state.counters["ours_rejection_dB"] = ourRejection.whole;
    state.counters["ours_outer_rejection_dB"] = ourRejection.outer;
    state.counters["soxr_rejection_dB"] = soxrRejection.whole;
    state.counters["soxr_outer_rejection_dB"] = soxrRejection.outer;
    state.counters["matched_soxr_bits"] = gMatchedBits;
    state.counters["matched_soxr_rejection_dB"] = matchedRejection.whole;
    state.SetItemsProcessed(frames);
}

BENCHMARK(BM_ResampleStereo)->Args({44100, 48000})->Args({48000, 44100})->UseManualTime();

} // namespace

BENCHMARK_MAIN();
