#include "engine/resample/AudResampler.h"

#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <new>
#include <numeric>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace nr
{

namespace
{

/** The last few filter designs by input and output rate, which alone decide a design. Every clip of a rate
    pair (each metronome sound of every idea opened among them) would otherwise compute the same table again,
    which costs more than the rest of making the clip. Few entries, so hostile rates cannot grow it. */
class Designs
{
public:
    /** Copies the design for the rates into table and phaseTable; false when none is kept. */
    static bool Find(std::uint32_t inRate, std::uint32_t outRate, std::vector<float>& table,
                     std::vector<float>& phaseTable)
    {
        auto& kept = Instance();
        std::lock_guard<std::mutex> lock(kept.mutex);
        for (const auto& design : kept.designs)
            if (design.inRate == inRate && design.outRate == outRate && !design.table.empty())
            {
                table = design.table;
                phaseTable = design.phaseTable;
                return true;
            }
        return false;
    }

    /** Keeps a copy of a design, in place of the oldest when all entries are used. */
    static void Keep(std::uint32_t inRate, std::uint32_t outRate, const std::vector<float>& table,
                     const std::vector<float>& phaseTable)
    {
        auto& kept = Instance();
        std::lock_guard<std::mutex> lock(kept.mutex);
        auto& design = kept.designs[kept.next];
        try
        {
            design.table = table;
            design.phaseTable = phaseTable;
            design.inRate = inRate;
            design.outRate = outRate;
        }
        catch (const std::bad_alloc&)
        {
            design = Design{};
            return;
        }
        kept.next = (kept.next + 1) % kept.designs.size();
    }

private:
    struct Design
    {
        std::uint32_t inRate = 0;
        std::uint32_t outRate = 0;
        std::vector<float> table;
        std::vector<float> phaseTable;
    };
    std::mutex mutex;
    std::array<Design, 8> designs;
    std::size_t next = 0;

    static Designs& Instance()
    {
        static Designs kept;
        return kept;
    }
};

} // namespace

bool WaveFormatHeader::operator==(const WaveFormatHeader& o) const
{
    return formatTag == o.formatTag && channels == o.channels && samplesPerSec == o.samplesPerSec &&
           avgBytesPerSec == o.avgBytesPerSec && blockAlign == o.blockAlign && bitsPerSample == o.bitsPerSample &&
           extraSize == o.extraSize;
}

WaveFormatHeader MakeFloatFormat(int channels, std::uint32_t rate)
{
    WaveFormatHeader format;
    format.formatTag = kWaveFormatTag_IeeeFloat;
    format.channels = static_cast<std::uint16_t>(channels);
    format.samplesPerSec = rate;
    format.blockAlign = static_cast<std::uint16_t>(4 * channels);
    format.avgBytesPerSec = rate * format.blockAlign;
    format.bitsPerSample = 32;
    return format;
}

AudResampler::~AudResampler()
{
    Clear();
}

double AudResampler::BesselI0(double x)
{
    const double ax = std::abs(x);
    if (ax < 3.75)
    {
        const double t = (x / 3.75) * (x / 3.75);
        return 1.0 +
               t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const double t = 3.75 / ax;
    const double poly =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return poly * std::exp(ax) / std::sqrt(ax);
}

void AudResampler::Clear()
{
    std::vector<float>().swap(table);
    std::vector<float>().swap(phaseTable);
    std::vector<float>().swap(history);
    std::vector<float>().swap(workInput);
    std::vector<float>().swap(workOutput);
    inputFormat = WaveFormatHeader();
    outputFormat = WaveFormatHeader();
    outputRate = 0;
    ratio = 0.0;
    cutoffScale = 1.0;
    taps = phases = half = tapOffset = 0;
    lastBlockLength = consumed = produced = 0;
}

std::size_t AudResampler::InputValues(int frames) const
{
    return std::size_t(frames + 4 * half) * std::size_t(inputFormat.channels);
}

std::size_t AudResampler::OutputFrames(int frames) const
{
    return std::max<std::size_t>(std::size_t(std::ceil(double(frames) * ratio)) + 1, std::size_t(std::max(half, 1)));
}

int AudResampler::Reserve(int maxInputFrames)
{
    if (table.empty() || maxInputFrames < 0)
        return 0;
    const std::size_t outputFrames = OutputFrames(maxInputFrames);
    try
    {
        if (workInput.size() < InputValues(maxInputFrames))
            workInput.resize(InputValues(maxInputFrames));
        if (workOutput.size() < outputFrames * std::size_t(inputFormat.channels))
            workOutput.resize(outputFrames * std::size_t(inputFormat.channels));
    }
    catch (const std::bad_alloc&)
    {
    }
    return static_cast<int>(std::max<std::size_t>(outputFrames, std::size_t(maxInputFrames)));
}

void AudResampler::ResetPosition()
{
    lastBlockLength = consumed = produced = 0;
}

Result AudResampler::Configure(const WaveFormatHeader& input, std::uint32_t newOutputRate)
{
    static constexpr std::uint16_t kSampleSizes[] = {4, 8, 16, 24, 32, 64};
    // An input rate of 0 would make the ratio infinite and the output size unbounded.
    if (newOutputRate == 0 || input.samplesPerSec == 0 ||
        std::find(std::begin(kSampleSizes), std::end(kSampleSizes), input.bitsPerSample) == std::end(kSampleSizes))
        return kResult_Param;

    if (!table.empty() && input == inputFormat && newOutputRate == outputRate)
        return kResult_Error;

    Clear();
    outputRate = newOutputRate;
    inputFormat = input;
    outputFormat.formatTag = kWaveFormatTag_IeeeFloat;
    outputFormat.channels = input.channels;
    outputFormat.samplesPerSec = newOutputRate;
    outputFormat.blockAlign = static_cast<std::uint16_t>(4 * input.channels);
    outputFormat.avgBytesPerSec = newOutputRate * outputFormat.blockAlign;
    outputFormat.bitsPerSample = 32;
    outputFormat.extraSize = 0;

    const std::uint32_t inRate = input.samplesPerSec;
    ratio = static_cast<double>(static_cast<float>(newOutputRate) / static_cast<float>(inRate));
    const bool downSampling = newOutputRate < inRate;
    if (downSampling)
    {
        cutoffScale = std::max(1.0 / (ratio * 0.945), 1.0);
        taps = std::min(static_cast<int>(std::lround(20.0 * cutoffScale)), 1024);
    }
    else
    {
        cutoffScale = 1.0;
        taps = 16;
    }
    if (taps % 2 != 0)
        ++taps;

    if (newOutputRate % inRate == 0)
        phases = static_cast<int>(newOutputRate / inRate);
    else if (inRate % newOutputRate == 0)
        phases = 1;
    else
    {
        const std::uint32_t g = std::gcd(newOutputRate, inRate);
        phases = g == 1 ? 1024 : static_cast<int>(newOutputRate / g);
    }

    const std::int64_t size = std::int64_t(taps) * (phases + 1);
    const std::int64_t centre = (size - 1) / 2;
    half = taps / 2;
    // The table holds T + T / L taps' worth of the sinc (one phase more than the filter needs), so the taps
    // of a phase start this far in: the coefficient at the centre then meets the input frame at the output's
    // own time. Without it the filter is off-centre by (T - 1) / 2L frames, which is harmless for a large L
    // but for an integer ratio (L = 1 or 2) uses one side of the sinc: 96 to 48 kHz kept only 0.74 of the
    // level and lagged 20 input frames.
    tapOffset = static_cast<int>(centre - std::int64_t(half) * phases);
    try
    {
        history.assign(static_cast<size_t>(2 * half * input.channels), 0.0f);
        if (Designs::Find(inRate, newOutputRate, table, phaseTable))
        {
            lastBlockLength = consumed = produced = 0;
            return kResult_Success;
        }
        table.assign(static_cast<size_t>(size), 0.0f);
        phaseTable.assign(static_cast<size_t>(phases + 1) * static_cast<size_t>(taps), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        Clear();
        return kResult_Memory;
    }

    const double beta = downSampling ? 12.0 : 32.0;
    const double i0Beta = BesselI0(beta);
    table[static_cast<size_t>(centre)] = 1.0f;
    for (std::int64_t i = 1; i <= centre; ++i)
    {
        const double a = double(i) / double(centre + 1);
        const double x = (double(i) / phases) * juce::MathConstants<double>::pi / cutoffScale;
        const double value = (std::sin(x) / x) * BesselI0(beta * std::sqrt(1.0 - a * a)) / i0Beta;
        table[static_cast<size_t>(centre - i)] = table[static_cast<size_t>(centre + i)] = static_cast<float>(value);
    }
    double sum = 0.0;
    for (float c : table)
        sum += c;
    const double gain = sum != 0.0 ? phases / sum : 1.0;
    for (float& c : table)
        c = static_cast<float>(c * gain);

    // The same coefficients by phase, each phase's T taps side by side, so a frame's taps are read in
    // order instead of L entries apart.
    for (int b = 0; b <= phases; ++b)
        for (int m = 0; m < taps; ++m)
            phaseTable[std::size_t(b) * std::size_t(taps) + std::size_t(m)] =
                table[std::size_t(tapOffset + b) + std::size_t(m) * std::size_t(phases)];
    Designs::Keep(inRate, newOutputRate, table, phaseTable);

    lastBlockLength = consumed = produced = 0;
    return kResult_Success;
}

Result AudResampler::Process(const juce::AudioBuffer<float>* input, juce::AudioBuffer<float>& output)
{
    if (table.empty())
        return kResult_NotFound;
    const int channels = inputFormat.channels;
    if (channels != 1 && channels != 2)
        return kResult_Error;

    const int n = input != nullptr ? input->getNumSamples() : 0;
    const int inChannels = input != nullptr ? input->getNumChannels() : 0;
    if (input != nullptr && inChannels == 0 && n > 0)
        return kResult_Param;
    const int H = half;
    const int T = taps;
    const int L = phases;

    const size_t inputValues = InputValues(n);
    const size_t outputFrames = OutputFrames(n);
    try
    {
        if (workInput.size() < inputValues)
            workInput.resize(inputValues);
        if (workOutput.size() < outputFrames * size_t(channels))
            workOutput.resize(outputFrames * size_t(channels));
    }
    catch (const std::bad_alloc&)
    {
        return kResult_Memory;
    }

    // Layout: the 2H frames before this block, the block, 2H frames of zeros.
    float* work = workInput.data();
    std::copy(history.begin(), history.end(), work);
    for (int c = 0; c < channels; ++c)
    {
        const float* source = n > 0 ? input->getReadPointer(std::min(c, inChannels - 1)) : nullptr;
        float* dest = work + size_t(2 * H) * size_t(channels) + size_t(c);
        for (int i = 0; i < n; ++i)
            dest[size_t(i) * size_t(channels)] = source[i];
    }
    std::fill(work + size_t(2 * H + n) * size_t(channels), work + inputValues, 0.0f);
    // The next block's history: the last 2H frames of history and block together.
    std::copy(work + size_t(n) * size_t(channels), work + size_t(n + 2 * H) * size_t(channels), history.begin());

    if (ratio == 1.0)
    {
        output.setSize(channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            if (n > 0)
                output.copyFrom(c, 0, *input, std::min(c, inChannels - 1), 0, n);
        lastBlockLength = n;
        consumed += n;
        produced += n;
        return kResult_Success;
    }

    const std::int64_t stopAt = input != nullptr ? std::int64_t(n) + 2 * H : std::int64_t(n) + 3 * H;
    // Where output frame kk reads: the work-input frame of its newest tap and its phase; false where the
    // block stops.
    const auto locate = [&](std::int64_t kk, std::int64_t& p, int& phase)
    {
        const double w = double(kk + produced) / ratio + H;
        const double whole = std::floor(w);
        p = T + static_cast<std::int64_t>(whole) - consumed;
        if (p >= stopAt || p < T - 1)
            return false;
        phase = static_cast<int>(std::floor(L * (w - whole) + 0.5));
        return true;
    };
    float* out = workOutput.data();
    std::int64_t k = 0;
    std::int64_t p = 0;
    int phase = 0;
    if (channels == 1)
    {
        for (; k < std::int64_t(outputFrames) && locate(k, p, phase); ++k)
        {
            const float* c0 = phaseTable.data() + std::size_t(phase) * std::size_t(T);
            const float* frame = work + p;
            float sum = 0.0f;
            for (int m = 0; m < T; m += 2)
                sum += c0[m] * frame[-m] + c0[m + 1] * frame[-(m + 1)];
            out[k] = sum;
        }
    }
    else
    {
        for (; k < std::int64_t(outputFrames) && locate(k, p, phase); ++k)
        {
            const float* c0 = phaseTable.data() + std::size_t(phase) * std::size_t(T);
            const float* frame = work + 2 * p;
#if defined(__SSE2__)
            // Four output frames at once, two to a register with their left and right sums in its four lanes:
            // each lane adds the same products in the same order as the plain loop below, so the output is
            // the same to the bit. Each load brings two taps' frames; the two registers' additions overlap.
            // Measured in bench/ (BM_ResampleStereo): from 1.8 (44.1 to 48 kHz) and 2.5 (48 to 44.1 kHz)
            // times libsoxr's time to about 1.1 for both.
            std::int64_t p1 = 0, p2 = 0, p3 = 0;
            int phase1 = 0, phase2 = 0, phase3 = 0;
            if (k + 3 < std::int64_t(outputFrames) && locate(k + 1, p1, phase1) && locate(k + 2, p2, phase2) &&
                locate(k + 3, p3, phase3))
            {
                const float* f[4] = {frame, work + 2 * p1, work + 2 * p2, work + 2 * p3};
                const float* c[4] = {c0, phaseTable.data() + std::size_t(phase1) * std::size_t(T),
                                     phaseTable.data() + std::size_t(phase2) * std::size_t(T),
                                     phaseTable.data() + std::size_t(phase3) * std::size_t(T)};
                __m128 sums01 = _mm_setzero_ps(), sums23 = _mm_setzero_ps();
                for (int m = 0; m < T; m += 2)
                {
                    // Per output: frames p - m - 1 and p - m, left and right; (c0[m], c1[m], c0[m + 1], c1[m + 1]).
                    const __m128 a = _mm_loadu_ps(f[0] - 2 * m - 2);
                    const __m128 b = _mm_loadu_ps(f[1] - 2 * m - 2);
                    const __m128 a2 = _mm_loadu_ps(f[2] - 2 * m - 2);
                    const __m128 b2 = _mm_loadu_ps(f[3] - 2 * m - 2);
                    const __m128 c01 =
                        _mm_unpacklo_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(c[0] + m)),
                                        _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(c[1] + m)));
                    const __m128 c23 =
                        _mm_unpacklo_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(c[2] + m)),
                                        _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(c[3] + m)));
                    sums01 = _mm_add_ps(sums01, _mm_mul_ps(_mm_shuffle_ps(c01, c01, _MM_SHUFFLE(1, 1, 0, 0)),
                                                           _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2))));
                    sums23 = _mm_add_ps(sums23, _mm_mul_ps(_mm_shuffle_ps(c23, c23, _MM_SHUFFLE(1, 1, 0, 0)),
                                                           _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(3, 2, 3, 2))));
                    sums01 = _mm_add_ps(
                        sums01, _mm_mul_ps(_mm_shuffle_ps(c01, c01, _MM_SHUFFLE(3, 3, 2, 2)), _mm_movelh_ps(a, b)));
                    sums23 = _mm_add_ps(
                        sums23, _mm_mul_ps(_mm_shuffle_ps(c23, c23, _MM_SHUFFLE(3, 3, 2, 2)), _mm_movelh_ps(a2, b2)));
                }
                _mm_storeu_ps(out + 2 * k, sums01);
                _mm_storeu_ps(out + 2 * k + 4, sums23);
                k += 3;
                continue;
            }
#endif
            float left = 0.0f, right = 0.0f;
            for (int m = 0; m < T; ++m)
            {
                const float coefficient = c0[m];
                left += coefficient * frame[-2 * m];
                right += coefficient * frame[-2 * m + 1];
            }
            out[2 * k] = left;
            out[2 * k + 1] = right;
        }
    }

    lastBlockLength = n;
    consumed += n;
    produced += k;
    output.setSize(channels, static_cast<int>(k), false, false, true);
    for (int c = 0; c < channels; ++c)
    {
        float* dest = output.getWritePointer(c);
        for (std::int64_t i = 0; i < k; ++i)
            dest[i] = out[i * channels + c];
    }
    return kResult_Success;
}

} // namespace nr
