#include "dsp/StereoReverb.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Both channels' tiles in one 256-bit register where the processor has AVX (chosen when the reverb is made).
#define NR_REVERB_WIDE_LANES 1
#endif
#endif

namespace nr
{

namespace
{

// Comb and all-pass lengths in samples at 44100 Hz; the right channel's lines are 23 samples longer.
constexpr int kCombTunings[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllPassTunings[] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;

/** Below this level (about -100 dBFS) a tail without input is taken as over: the flush of tiny values keeps a
    tail from ever reaching zero (it settles into a cycle of about 1e-6 that rings for as long as the reverb
    lives), so after the tail has stayed below it for two rounds through the longest line the lines are
    cleared, and the reverb stops working through silence. */
constexpr float kTailFloor = 1.0e-5f;

/** Adds and takes away 0.1 as JUCE's reverb does on Intel processors to flush denormals: it also rounds the
    value, and the output must match to the bit. */
inline float Undenormalise(float x)
{
    x += 0.1f;
    x -= 0.1f;
    return x;
}

/** Input below this never reaches the lines: scaled by the input gain (at most 0.015, doubled by the stereo sum)
    it is far under half a step of 0.1, so the flush turns every line's sum back into +0. */
constexpr float kInaudibleInput = 1.0e-10f;

/** Whether every sample lies below the limit in magnitude (a NaN does not). Stops at the first that does
    not: while sound plays that is the first sample, so the look costs nothing then. */
bool AllBelow(const float* samples, int count, float limit)
{
    for (int i = 0; i < count; ++i)
        if (!(std::fabs(samples[i]) < limit))
            return false;
    return true;
}

/** Whether every sample is zero (+0 or -0; a NaN is not). */
bool AllZero(const float* samples, int count)
{
    return AllBelow(samples, count, std::numeric_limits<float>::denorm_min());
}

/** The gains and the damping of one sample: read per sample while gliding, else fixed for the block. */
struct Gains
{
    float damp, feedback, dry, wet1, wet2;
};

} // namespace

void StereoReverb::Line::SetSize(int newSize)
{
    // A rate so low that a line would have no sample keeps one (JUCE's reverb would divide by zero there).
    newSize = std::max(newSize, 1);
    if (newSize != size)
    {
        size = newSize;
        index = 0;
        buffer.assign(static_cast<std::size_t>(size + kShadow), 0.0f);
    }
    Clear();
}

void StereoReverb::Line::Clear()
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
}

StereoReverb::StereoReverb()
{
    AllowWideLanes(true);
    SetParameters(Parameters());
    SetSampleRate(44100.0);
}

void StereoReverb::AllowWideLanes(bool allowed)
{
    wideLanes = false;
    widestLanes = false;
#if defined(NR_REVERB_WIDE_LANES)
    // Asked once per program (the guard makes the first use thread-safe); never on the audio thread.
    static const bool processorHasAvx = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    wideLanes = allowed && processorHasAvx;
    static const bool processorHasAvx512 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    widestLanes = allowed && processorHasAvx512;
#endif
    (void)allowed;
}

void StereoReverb::SetParameters(const Parameters& settings)
{
    const float wet = settings.wetLevel * 3.0f;
    dryGain.setTargetValue(settings.dryLevel * 2.0f);
    wetGain1.setTargetValue(0.5f * wet * (1.0f + settings.width));
    wetGain2.setTargetValue(0.5f * wet * (1.0f - settings.width));
    const bool frozen = settings.freezeMode >= 0.5f;
    gain = frozen ? 0.0f : 0.015f;
    parameters = settings;
    if (frozen)
    {
        damping.setTargetValue(0.0f);
        feedback.setTargetValue(1.0f);
    }
    else
    {
        damping.setTargetValue(settings.damping * 0.4f);
        feedback.setTargetValue(settings.roomSize * 0.28f + 0.7f);
    }
}

void StereoReverb::EndGlides()
{
    for (auto* value : {&damping, &feedback, &dryGain, &wetGain1, &wetGain2})
        value->setCurrentAndTargetValue(value->getTargetValue());
}

void StereoReverb::SetSampleRate(double sampleRate)
{
    const int rate = static_cast<int>(sampleRate);
    for (int i = 0; i < kCombs; ++i)
    {
        channels[0].combs[i].SetSize(rate * kCombTunings[i] / 44100);
        channels[1].combs[i].SetSize(rate * (kCombTunings[i] + kStereoSpread) / 44100);
    }
    for (int i = 0; i < kAllPasses; ++i)
    {
        channels[0].allPasses[i].SetSize(rate * kAllPassTunings[i] / 44100);
        channels[1].allPasses[i].SetSize(rate * (kAllPassTunings[i] + kStereoSpread) / 44100);
    }
    shortestLine = std::numeric_limits<int>::max();
    for (auto& channel : channels)
    {
        std::fill(std::begin(channel.last), std::end(channel.last), 0.0f);
        for (const auto& line : channel.combs)
            shortestLine = std::min(shortestLine, line.Size());
        for (const auto& line : channel.allPasses)
            shortestLine = std::min(shortestLine, line.Size());
    }
    for (auto* value : {&damping, &feedback, &dryGain, &wetGain1, &wetGain2})
        value->reset(sampleRate, 0.01);
    quiet = true;
    quietSamples = 0;
}

void StereoReverb::Reset()
{
    for (auto& channel : channels)
    {
        for (auto& line : channel.combs)
            line.Clear();
        for (auto& line : channel.allPasses)
            line.Clear();
        std::fill(std::begin(channel.last), std::end(channel.last), 0.0f);
    }
    quiet = true;
    quietSamples = 0;
}

bool StereoReverb::Silent() const
{
    for (const auto& channel : channels)
    {
        for (const auto& line : channel.combs)
            if (!AllZero(line.buffer.data(), line.Size()))
                return false;
        for (const auto& line : channel.allPasses)
            if (!AllZero(line.buffer.data(), line.Size()))
                return false;
        if (!AllZero(channel.last, kCombs))
            return false;
    }
    return true;
}

bool StereoReverb::Gliding() const
{
    return damping.isSmoothing() || feedback.isSmoothing() || dryGain.isSmoothing() || wetGain1.isSmoothing() ||
           wetGain2.isSmoothing();
}

int StereoReverb::StretchWithoutWrap(int limit, int count) const
{
    for (int c = 0; c < count; ++c)
    {
        for (const auto& line : channels[c].combs)
            limit = std::min(limit, line.Size() - line.index);
        for (const auto& line : channels[c].allPasses)
            limit = std::min(limit, line.Size() - line.index);
    }
    return limit;
}

void StereoReverb::Advance(int count, int channelCount)
{
    for (int c = 0; c < channelCount; ++c)
    {
        for (auto& line : channels[c].combs)
            if ((line.index += count) >= line.Size())
                line.index = 0;
        for (auto& line : channels[c].allPasses)
            if ((line.index += count) >= line.Size())
                line.index = 0;
    }
}

namespace
{

#if defined(__SSE2__)

/** The eight combs' damped feedback memories of one channel, four combs to a register. */
struct CombMemory
{
    __m128 low, high;

    void Load(const float* last)
    {
        low = _mm_loadu_ps(last);
        high = _mm_loadu_ps(last + 4);
    }
    void Store(float* last) const
    {
        _mm_storeu_ps(last, low);
        _mm_storeu_ps(last + 4, high);
    }
};

/** Four combs' step with the combs in the lanes of a register: the same multiplications, additions and
    rounding as one comb at a time, so every lane equals the plain loop to the bit. Measured in bench/
    (BM_ReverbLoop): the whole reverb from 0.62 of juce::Reverb's time with plain comb loops to 0.45 with lanes. */
inline void FourCombs(float* const* lines, __m128& memory, int j, __m128 input, __m128 damp, __m128 keep,
                      __m128 feedback, float* delayed)
{
    const __m128 tenth = _mm_set1_ps(0.1f);
    const __m128 out = _mm_setr_ps(lines[0][j], lines[1][j], lines[2][j], lines[3][j]);
    __m128 last = _mm_add_ps(_mm_mul_ps(out, keep), _mm_mul_ps(memory, damp));
    last = _mm_sub_ps(_mm_add_ps(last, tenth), tenth);
    memory = last;
    __m128 written = _mm_add_ps(input, _mm_mul_ps(last, feedback));
    written = _mm_sub_ps(_mm_add_ps(written, tenth), tenth);
    alignas(16) float w[4];
    _mm_store_ps(w, written);
    _mm_storeu_ps(delayed, out);
    for (int k = 0; k < 4; ++k)
        lines[k][j] = w[k];
}

/** The eight combs of one channel for one sample; the outputs are summed in comb order (the order fixes the
    rounding). */
inline float Combs(float* const* lines, CombMemory& memory, int j, float input, float damp, float feedback)
{
    const __m128 in = _mm_set1_ps(input), d = _mm_set1_ps(damp), keep = _mm_set1_ps(1.0f - damp),
                 fb = _mm_set1_ps(feedback);
    float delayed[8];
    FourCombs(lines, memory.low, j, in, d, keep, fb, delayed);
    FourCombs(lines + 4, memory.high, j, in, d, keep, fb, delayed + 4);
    float out = 0.0f;
    for (float v : delayed)
        out += v;
    return out;
}

#else

/** The combs' damped feedback memories of one channel. */
struct CombMemory
{
    float last[8];

    void Load(const float* from) { std::copy(from, from + 8, last); }
    void Store(float* to) const { std::copy(last, last + 8, to); }
};

/** The eight combs of one channel for one sample: each reads its line, feeds the input plus its damped
    output back, and the outputs are summed in comb order (the order fixes the rounding). */
inline float Combs(float* const* lines, CombMemory& memory, int j, float input, float damp, float feedback)
{
    const float keep = 1.0f - damp;
    float out = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        const float delayed = lines[k][j];
        memory.last[k] = Undenormalise(delayed * keep + memory.last[k] * damp);
        lines[k][j] = Undenormalise(input + memory.last[k] * feedback);
        out += delayed;
    }
    return out;
}

#endif

/** The four all-passes of one channel in series for one sample. */
inline float AllPasses(float* const* lines, int j, float x)
{
    for (int k = 0; k < 4; ++k)
    {
        const float delayed = lines[k][j];
        lines[k][j] = Undenormalise(x + delayed * 0.5f);
        x = delayed - x;
    }
    return x;
}

#if defined(__SSE2__)

/** Four samples of four combs of one channel. The samples arrive in time order in the lanes (a line holds four
    consecutive samples at j); the damped feedback memory is a recurrence in time, so the four samples are
    turned into the combs' lanes, stepped one after the other, and turned back to be written. Every value is
    computed as FourCombs computes it, lane for lane. The delayed outputs are added to sum in comb order. */
inline __m128 CombTile(float* const* lines, int j, __m128& memory, __m128 input, __m128 sum, __m128 damp, __m128 keep,
                       __m128 feedback)
{
    const __m128 tenth = _mm_set1_ps(0.1f);
    const __m128 d0 = _mm_loadu_ps(lines[0] + j), d1 = _mm_loadu_ps(lines[1] + j);
    const __m128 d2 = _mm_loadu_ps(lines[2] + j), d3 = _mm_loadu_ps(lines[3] + j);
    sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(sum, d0), d1), d2), d3);
    __m128 p0 = _mm_mul_ps(d0, keep), p1 = _mm_mul_ps(d1, keep), p2 = _mm_mul_ps(d2, keep), p3 = _mm_mul_ps(d3, keep);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    __m128 m0 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(p0, _mm_mul_ps(memory, damp)), tenth), tenth);
    __m128 m1 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(p1, _mm_mul_ps(m0, damp)), tenth), tenth);
    __m128 m2 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(p2, _mm_mul_ps(m1, damp)), tenth), tenth);
    __m128 m3 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(p3, _mm_mul_ps(m2, damp)), tenth), tenth);
    memory = m3;
    _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
    const auto write = [&](float* line, __m128 m)
    { _mm_storeu_ps(line, _mm_sub_ps(_mm_add_ps(_mm_add_ps(input, _mm_mul_ps(m, feedback)), tenth), tenth)); };
    write(lines[0] + j, m0);
    write(lines[1] + j, m1);
    write(lines[2] + j, m2);
    write(lines[3] + j, m3);
    return sum;
}

/** Four samples through the four all-passes of one channel in series. No line repeats a position within a
    stretch, so the four samples of a line are independent and run in the lanes. */
inline __m128 AllPassTile(float* const* lines, int j, __m128 x)
{
    const __m128 tenth = _mm_set1_ps(0.1f), half = _mm_set1_ps(0.5f);
    for (int k = 0; k < 4; ++k)
    {
        const __m128 delayed = _mm_loadu_ps(lines[k] + j);
        _mm_storeu_ps(lines[k] + j, _mm_sub_ps(_mm_add_ps(_mm_add_ps(x, _mm_mul_ps(delayed, half)), tenth), tenth));
        x = _mm_sub_ps(delayed, x);
    }
    return x;
}

/** The loop of RunStereo with fixed gains over count samples (a multiple of 4), four at a time: the same
    arithmetic in the same order per sample, so the same output to the bit. No line wraps within the count
    samples, so each line's four samples of a tile lie side by side. */
void RunStereoTiles(float* left, float* right, int count, float gain, float* const* combsL, float* const* combsR,
                    float* const* allPassesL, float* const* allPassesR, float* lastL, float* lastR, Gains g)
{
    CombMemory memoryL, memoryR;
    memoryL.Load(lastL);
    memoryR.Load(lastR);
    const __m128 damp = _mm_set1_ps(g.damp), keep = _mm_set1_ps(1.0f - g.damp), feedback = _mm_set1_ps(g.feedback);
    const __m128 scale = _mm_set1_ps(gain), dry = _mm_set1_ps(g.dry), wet1 = _mm_set1_ps(g.wet1),
                 wet2 = _mm_set1_ps(g.wet2);
    for (int j = 0; j < count; j += 4)
    {
        const __m128 l = _mm_loadu_ps(left + j), r = _mm_loadu_ps(right + j);
        const __m128 input = _mm_mul_ps(_mm_add_ps(l, r), scale);
        __m128 outL = CombTile(combsL, j, memoryL.low, input, _mm_setzero_ps(), damp, keep, feedback);
        outL = CombTile(combsL + 4, j, memoryL.high, input, outL, damp, keep, feedback);
        __m128 outR = CombTile(combsR, j, memoryR.low, input, _mm_setzero_ps(), damp, keep, feedback);
        outR = CombTile(combsR + 4, j, memoryR.high, input, outR, damp, keep, feedback);
        outL = AllPassTile(allPassesL, j, outL);
        outR = AllPassTile(allPassesR, j, outR);
        _mm_storeu_ps(left + j,
                      _mm_add_ps(_mm_add_ps(_mm_mul_ps(outL, wet1), _mm_mul_ps(outR, wet2)), _mm_mul_ps(l, dry)));
        _mm_storeu_ps(right + j,
                      _mm_add_ps(_mm_add_ps(_mm_mul_ps(outR, wet1), _mm_mul_ps(outL, wet2)), _mm_mul_ps(r, dry)));
    }
    memoryL.Store(lastL);
    memoryR.Store(lastR);
}

#if defined(NR_REVERB_WIDE_LANES)

/** _MM_TRANSPOSE4_PS in each 128-bit quarter of a register of 256 or 512 bits. */
#define NR_TRANSPOSE4_QUARTERS(bits, r0, r1, r2, r3)                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        const __m##bits t0 = _mm##bits##_unpacklo_ps(r0, r1), t1 = _mm##bits##_unpackhi_ps(r0, r1);                    \
        const __m##bits t2 = _mm##bits##_unpacklo_ps(r2, r3), t3 = _mm##bits##_unpackhi_ps(r2, r3);                    \
        r0 = _mm##bits##_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));                                                  \
        r1 = _mm##bits##_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));                                                  \
        r2 = _mm##bits##_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));                                                  \
        r3 = _mm##bits##_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));                                                  \
    } while (false)

/** Two 128-bit halves: the left channel's below, the right channel's above. */
__attribute__((target("avx"), always_inline)) inline __m256 Halves(__m128 low, __m128 high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

__attribute__((target("avx"), always_inline)) inline __m256 LoadHalves(const float* low, const float* high)
{
    return Halves(_mm_loadu_ps(low), _mm_loadu_ps(high));
}

__attribute__((target("avx"), always_inline)) inline void StoreHalves(float* low, float* high, __m256 v)
{
    _mm_storeu_ps(low, _mm256_castps256_ps128(v));
    _mm_storeu_ps(high, _mm256_extractf128_ps(v, 1));
}

/** CombTile for both channels at once, the left channel in the lower half of each register and the right in
    the upper: the same operations lane for lane (no fused multiply-add), so the same values. */
__attribute__((target("avx"), always_inline)) inline __m256 CombTileBoth(float* const* linesL, float* const* linesR,
                                                                         int j, __m256& memory, __m256 input,
                                                                         __m256 sum, __m256 damp, __m256 keep,
                                                                         __m256 feedback)
{
    const __m256 tenth = _mm256_set1_ps(0.1f);
    const __m256 d0 = LoadHalves(linesL[0] + j, linesR[0] + j), d1 = LoadHalves(linesL[1] + j, linesR[1] + j);
    const __m256 d2 = LoadHalves(linesL[2] + j, linesR[2] + j), d3 = LoadHalves(linesL[3] + j, linesR[3] + j);
    sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(sum, d0), d1), d2), d3);
    __m256 p0 = _mm256_mul_ps(d0, keep), p1 = _mm256_mul_ps(d1, keep), p2 = _mm256_mul_ps(d2, keep),
           p3 = _mm256_mul_ps(d3, keep);
    NR_TRANSPOSE4_QUARTERS(256, p0, p1, p2, p3);
    __m256 m0 = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(p0, _mm256_mul_ps(memory, damp)), tenth), tenth);
    __m256 m1 = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(p1, _mm256_mul_ps(m0, damp)), tenth), tenth);
    __m256 m2 = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(p2, _mm256_mul_ps(m1, damp)), tenth), tenth);
    __m256 m3 = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(p3, _mm256_mul_ps(m2, damp)), tenth), tenth);
    memory = m3;
    NR_TRANSPOSE4_QUARTERS(256, m0, m1, m2, m3);
    const __m256 w0 = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(input, _mm256_mul_ps(m0, feedback)), tenth), tenth);
    const __m256 w1 = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(input, _mm256_mul_ps(m1, feedback)), tenth), tenth);
    const __m256 w2 = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(input, _mm256_mul_ps(m2, feedback)), tenth), tenth);
    const __m256 w3 = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(input, _mm256_mul_ps(m3, feedback)), tenth), tenth);
    StoreHalves(linesL[0] + j, linesR[0] + j, w0);
    StoreHalves(linesL[1] + j, linesR[1] + j, w1);
    StoreHalves(linesL[2] + j, linesR[2] + j, w2);
    StoreHalves(linesL[3] + j, linesR[3] + j, w3);
    return sum;
}

/** RunStereoTiles with both channels in one 256-bit register (AVX, no FMA): the same operations lane for
    lane, so the same output to the bit, in about half the instructions. */
__attribute__((target("avx"))) void RunStereoTilesWide(float* left, float* right, int count, float gain,
                                                       float* const* combsL, float* const* combsR,
                                                       float* const* allPassesL, float* const* allPassesR, float* lastL,
                                                       float* lastR, Gains g)
{
    __m256 memoryLow = LoadHalves(lastL, lastR), memoryHigh = LoadHalves(lastL + 4, lastR + 4);
    const __m256 damp = _mm256_set1_ps(g.damp), keep = _mm256_set1_ps(1.0f - g.damp),
                 feedback = _mm256_set1_ps(g.feedback);
    const __m256 dry = _mm256_set1_ps(g.dry), wet1 = _mm256_set1_ps(g.wet1), wet2 = _mm256_set1_ps(g.wet2);
    const __m256 tenth = _mm256_set1_ps(0.1f), half = _mm256_set1_ps(0.5f);
    const __m128 scale = _mm_set1_ps(gain);
    for (int j = 0; j < count; j += 4)
    {
        const __m128 l = _mm_loadu_ps(left + j), r = _mm_loadu_ps(right + j);
        const __m128 in = _mm_mul_ps(_mm_add_ps(l, r), scale);
        const __m256 input = Halves(in, in);
        __m256 x = CombTileBoth(combsL, combsR, j, memoryLow, input, _mm256_setzero_ps(), damp, keep, feedback);
        x = CombTileBoth(combsL + 4, combsR + 4, j, memoryHigh, input, x, damp, keep, feedback);
        for (int k = 0; k < 4; ++k)
        {
            const __m256 delayed = LoadHalves(allPassesL[k] + j, allPassesR[k] + j);
            StoreHalves(allPassesL[k] + j, allPassesR[k] + j,
                        _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(x, _mm256_mul_ps(delayed, half)), tenth), tenth));
            x = _mm256_sub_ps(delayed, x);
        }
        const __m256 crossed = _mm256_permute2f128_ps(x, x, 1); // the other channel's output in each half
        const __m256 out = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, wet1), _mm256_mul_ps(crossed, wet2)),
                                         _mm256_mul_ps(Halves(l, r), dry));
        StoreHalves(left + j, right + j, out);
    }
    StoreHalves(lastL, lastR, memoryLow);
    StoreHalves(lastL + 4, lastR + 4, memoryHigh);
}

/** Eight combs of both channels in one 512-bit register (AVX-512): the quarters hold the left channel's combs
    0-3, the right's 0-3, the left's 4-7 and the right's 4-7, so the comb arithmetic and its transposes run once
    per tile instead of twice. The arithmetic goes through the intrinsics with an explicit rounding (to nearest,
    as always), which the compiler never fuses into a multiply-add, so every lane keeps CombTileBoth's values. */
constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

__attribute__((target("avx512f"), always_inline)) inline __m512 Add16(__m512 a, __m512 b)
{
    return _mm512_add_round_ps(a, b, kNearest);
}

__attribute__((target("avx512f"), always_inline)) inline __m512 Sub16(__m512 a, __m512 b)
{
    return _mm512_sub_round_ps(a, b, kNearest);
}

__attribute__((target("avx512f"), always_inline)) inline __m512 Mul16(__m512 a, __m512 b)
{
    return _mm512_mul_round_ps(a, b, kNearest);
}

/** 256-bit arithmetic with the same explicit rounding (the upper half zero): in an AVX-512 function the
    compiler could otherwise fuse a plain multiplication and addition. */
__attribute__((target("avx512f"), always_inline)) inline __m256 Add8(__m256 a, __m256 b)
{
    return _mm512_castps512_ps256(Add16(_mm512_zextps256_ps512(a), _mm512_zextps256_ps512(b)));
}

__attribute__((target("avx512f"), always_inline)) inline __m256 Sub8(__m256 a, __m256 b)
{
    return _mm512_castps512_ps256(Sub16(_mm512_zextps256_ps512(a), _mm512_zextps256_ps512(b)));
}

__attribute__((target("avx512f"), always_inline)) inline __m256 Mul8(__m256 a, __m256 b)
{
    return _mm512_castps512_ps256(Mul16(_mm512_zextps256_ps512(a), _mm512_zextps256_ps512(b)));
}

__attribute__((target("avx512f"), always_inline)) inline __m512 Join(__m256 low, __m256 high)
{
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
}

__attribute__((target("avx512f"), always_inline)) inline __m256 UpperHalf(__m512 v)
{
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

/** Both CombTileBoth calls of a tile (combs 0-3, then 4-7) at once; returns the sum of the eight combs'
    outputs in comb order, as they do. */
__attribute__((target("avx512f"), always_inline)) inline __m256 CombTileAll(float* const* linesL, float* const* linesR,
                                                                            int j, __m512& memory, __m512 input,
                                                                            __m512 damp, __m512 keep, __m512 feedback)
{
    const __m512 tenth = _mm512_set1_ps(0.1f);
    __m256 d[8];
    for (int k = 0; k < 8; ++k)
        d[k] = LoadHalves(linesL[k] + j, linesR[k] + j);
    __m256 sum = _mm256_setzero_ps();
    for (int k = 0; k < 8; ++k)
        sum = Add8(sum, d[k]);
    __m512 p0 = Mul16(Join(d[0], d[4]), keep), p1 = Mul16(Join(d[1], d[5]), keep);
    __m512 p2 = Mul16(Join(d[2], d[6]), keep), p3 = Mul16(Join(d[3], d[7]), keep);
    NR_TRANSPOSE4_QUARTERS(512, p0, p1, p2, p3);
    __m512 m0 = Sub16(Add16(Add16(p0, Mul16(memory, damp)), tenth), tenth);
    __m512 m1 = Sub16(Add16(Add16(p1, Mul16(m0, damp)), tenth), tenth);
    __m512 m2 = Sub16(Add16(Add16(p2, Mul16(m1, damp)), tenth), tenth);
    __m512 m3 = Sub16(Add16(Add16(p3, Mul16(m2, damp)), tenth), tenth);
    memory = m3;
    NR_TRANSPOSE4_QUARTERS(512, m0, m1, m2, m3);
    const __m512 m[4] = {m0, m1, m2, m3};
    for (int k = 0; k < 4; ++k)
    {
        const __m512 w = Sub16(Add16(Add16(input, Mul16(m[k], feedback)), tenth), tenth);
        StoreHalves(linesL[k] + j, linesR[k] + j, _mm512_castps512_ps256(w));
        StoreHalves(linesL[k + 4] + j, linesR[k + 4] + j, UpperHalf(w));
    }
    return sum;
}

/** RunStereoTilesWide with the combs of CombTileAll: the same output to the bit. */
__attribute__((target("avx512f"))) void RunStereoTilesWidest(float* left, float* right, int count, float gain,
                                                             float* const* combsL, float* const* combsR,
                                                             float* const* allPassesL, float* const* allPassesR,
                                                             float* lastL, float* lastR, Gains g)
{
    __m512 memory = Join(LoadHalves(lastL, lastR), LoadHalves(lastL + 4, lastR + 4));
    const __m512 damp = _mm512_set1_ps(g.damp), keep = _mm512_set1_ps(1.0f - g.damp),
                 feedback = _mm512_set1_ps(g.feedback);
    const __m256 dry = _mm256_set1_ps(g.dry), wet1 = _mm256_set1_ps(g.wet1), wet2 = _mm256_set1_ps(g.wet2);
    const __m256 tenth = _mm256_set1_ps(0.1f), half = _mm256_set1_ps(0.5f);
    const __m128 scale = _mm_set1_ps(gain);
    for (int j = 0; j < count; j += 4)
    {
        const __m128 l = _mm_loadu_ps(left + j), r = _mm_loadu_ps(right + j);
        const __m128 in = _mm_mul_ps(_mm_add_ps(l, r), scale); // an addition then a product: nothing to fuse
        const __m256 input = Halves(in, in);
        __m256 x = CombTileAll(combsL, combsR, j, memory, Join(input, input), damp, keep, feedback);
        for (int k = 0; k < 4; ++k)
        {
            const __m256 delayed = LoadHalves(allPassesL[k] + j, allPassesR[k] + j);
            StoreHalves(allPassesL[k] + j, allPassesR[k] + j, Sub8(Add8(Add8(x, Mul8(delayed, half)), tenth), tenth));
            x = Sub8(delayed, x);
        }
        const __m256 crossed = _mm256_permute2f128_ps(x, x, 1); // the other channel's output in each half
        const __m256 out = Add8(Add8(Mul8(x, wet1), Mul8(crossed, wet2)), Mul8(Halves(l, r), dry));
        StoreHalves(left + j, right + j, out);
    }
    StoreHalves(lastL, lastR, _mm512_castps512_ps256(memory));
    StoreHalves(lastL + 4, lastR + 4, UpperHalf(memory));
}

#undef NR_TRANSPOSE4_QUARTERS
#endif

#endif

/** Where each line of a channel stands: its buffer at its read/write position, combs and all-passes. */
template <typename Channel> void LinePositions(Channel& channel, float** combs, float** allPasses)
{
    for (std::size_t k = 0; k < std::size(channel.combs); ++k)
        combs[k] = channel.combs[k].buffer.data() + channel.combs[k].index;
    for (std::size_t k = 0; k < std::size(channel.allPasses); ++k)
        allPasses[k] = channel.allPasses[k].buffer.data() + channel.allPasses[k].index;
}

template <bool kGliding, typename NextGains>
void RunStereo(float* left, float* right, int count, float gain, float* const* combsL, float* const* combsR,
               float* const* allPassesL, float* const* allPassesR, float* lastL, float* lastR, Gains fixed,
               NextGains&& next)
{
    CombMemory memoryL, memoryR;
    memoryL.Load(lastL);
    memoryR.Load(lastR);
    for (int j = 0; j < count; ++j)
    {
        const float input = (left[j] + right[j]) * gain;
        Gains g = fixed;
        if constexpr (kGliding)
            next(g);
        float outL = Combs(combsL, memoryL, j, input, g.damp, g.feedback);
        float outR = Combs(combsR, memoryR, j, input, g.damp, g.feedback);
        outL = AllPasses(allPassesL, j, outL);
        outR = AllPasses(allPassesR, j, outR);
        left[j] = outL * g.wet1 + outR * g.wet2 + left[j] * g.dry;
        right[j] = outR * g.wet1 + outL * g.wet2 + right[j] * g.dry;
    }
    memoryL.Store(lastL);
    memoryR.Store(lastR);
}

template <bool kGliding, typename NextGains>
void RunMono(float* samples, int count, float gain, float* const* combs, float* const* allPasses, float* last,
             Gains fixed, NextGains&& next)
{
    CombMemory memory;
    memory.Load(last);
    for (int j = 0; j < count; ++j)
    {
        const float input = samples[j] * gain;
        Gains g = fixed;
        if constexpr (kGliding)
            next(g);
        const float out = AllPasses(allPasses, j, Combs(combs, memory, j, input, g.damp, g.feedback));
        samples[j] = out * g.wet1 + samples[j] * g.dry;
    }
    memory.Store(last);
}

} // namespace

void StereoReverb::ProcessStereo(float* left, float* right, int count)
{
    if (left == nullptr || right == nullptr)
        return;
    // The gains in the order JUCE's reverb draws them per sample: damping and feedback before the combs, the
    // three gains after; with no ramp running every draw is the target.
    const auto next = [this](Gains& g)
    {
        g.damp = damping.getNextValue();
        g.feedback = feedback.getNextValue();
        g.dry = dryGain.getNextValue();
        g.wet1 = wetGain1.getNextValue();
        g.wet2 = wetGain2.getNextValue();
    };
    const bool gliding = Gliding();
    const bool silentInput = AllBelow(left, count, kInaudibleInput) && AllBelow(right, count, kInaudibleInput);
    if (quiet && silentInput && !gliding)
    {
        // The lines stay empty and give +0: the loop's output reduces to its dry part, computed as it does.
        const float wet = 0.0f * wetGain1.getTargetValue() + 0.0f * wetGain2.getTargetValue();
        const float dry = dryGain.getTargetValue();
        for (int j = 0; j < count; ++j)
        {
            left[j] = wet + left[j] * dry;
            right[j] = wet + right[j] * dry;
        }
        return;
    }
    const Gains fixed{damping.getTargetValue(), feedback.getTargetValue(), dryGain.getTargetValue(),
                      wetGain1.getTargetValue(), wetGain2.getTargetValue()};
    int done = 0;
#if defined(__SSE2__)
    if (!gliding && shortestLine >= 4)
        done = ProcessStereoTiles(left, right, count, fixed.damp, fixed.feedback, fixed.dry, fixed.wet1, fixed.wet2);
#endif
    while (done < count)
    {
        const int stretch = StretchWithoutWrap(count - done, 2);
        float* combsL[kCombs];
        float* combsR[kCombs];
        float* allPassesL[kAllPasses];
        float* allPassesR[kAllPasses];
        LinePositions(channels[0], combsL, allPassesL);
        LinePositions(channels[1], combsR, allPassesR);
        if (gliding)
            RunStereo<true>(left + done, right + done, stretch, gain, combsL, combsR, allPassesL, allPassesR,
                            channels[0].last, channels[1].last, fixed, next);
        else
            RunStereo<false>(left + done, right + done, stretch, gain, combsL, combsR, allPassesL, allPassesR,
                             channels[0].last, channels[1].last, fixed, next);
        Advance(stretch, 2);
        done += stretch;
    }
    const bool belowFloor = silentInput && AllBelow(left, count, kTailFloor) && AllBelow(right, count, kTailFloor);
    EndTail(belowFloor, belowFloor && AllZero(left, count) && AllZero(right, count), count);
}

#if defined(__SSE2__)

int StereoReverb::ProcessStereoTiles(float* left, float* right, int count, float damp, float feedbackGain, float dry,
                                     float wet1, float wet2)
{
    const Gains g{damp, feedbackGain, dry, wet1, wet2};
    const int end = count / 4 * 4;
    // A run never covers any line more than once, so no position is read after it was written within a run.
    const int longestRun = shortestLine / 4 * 4;
    // Working copies of the lines' starts, lengths and positions (per channel: the combs, then the
    // all-passes), so that the bookkeeping between runs stays in plain local arrays.
    constexpr int kLines = 2 * (kCombs + kAllPasses);
    float* start[kLines];
    int size[kLines];
    int index[kLines];
    for (int c = 0; c < 2; ++c)
    {
        Line* lines[kCombs + kAllPasses];
        for (int k = 0; k < kCombs; ++k)
            lines[k] = &channels[c].combs[k];
        for (int k = 0; k < kAllPasses; ++k)
            lines[kCombs + k] = &channels[c].allPasses[k];
        for (int k = 0; k < kCombs + kAllPasses; ++k)
        {
            const int n = c * (kCombs + kAllPasses) + k;
            start[n] = lines[k]->buffer.data();
            size[n] = lines[k]->size;
            index[n] = lines[k]->index;
        }
    }
    float* at[kLines];
    for (int done = 0; done < end;)
    {
        // Up to the first line's end, rounded up to whole tiles: the lines that reach their end within the last
        // tile read and write their first samples through their shadow copies past the end.
        int untilEnd = std::numeric_limits<int>::max();
        for (int n = 0; n < kLines; ++n)
            untilEnd = std::min(untilEnd, size[n] - index[n]);
        const int run = std::min({(untilEnd + 3) / 4 * 4, longestRun, end - done});
        bool shadowed = false;
        for (int n = 0; n < kLines; ++n)
        {
            at[n] = start[n] + index[n];
            shadowed = shadowed || index[n] + run > size[n];
        }
        if (shadowed)
        {
            for (int n = 0; n < kLines; ++n)
                for (int i = size[n]; i < index[n] + run; ++i)
                    start[n][i] = start[n][i - size[n]];
        }
#if defined(NR_REVERB_WIDE_LANES)
        if (widestLanes)
            RunStereoTilesWidest(left + done, right + done, run, gain, at, at + kLines / 2, at + kCombs,
                                 at + kLines / 2 + kCombs, channels[0].last, channels[1].last, g);
        else if (wideLanes)
            RunStereoTilesWide(left + done, right + done, run, gain, at, at + kLines / 2, at + kCombs,
                               at + kLines / 2 + kCombs, channels[0].last, channels[1].last, g);
        else
#endif
            RunStereoTiles(left + done, right + done, run, gain, at, at + kLines / 2, at + kCombs,
                           at + kLines / 2 + kCombs, channels[0].last, channels[1].last, g);
        if (shadowed)
        {
            for (int n = 0; n < kLines; ++n)
                for (int i = size[n]; i < index[n] + run; ++i)
                    start[n][i - size[n]] = start[n][i];
        }
        for (int n = 0; n < kLines; ++n)
        {
            index[n] += run;
            index[n] = index[n] >= size[n] ? index[n] - size[n] : index[n];
        }
        done += run;
    }
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < kCombs; ++k)
            channels[c].combs[k].index = index[c * (kCombs + kAllPasses) + k];
        for (int k = 0; k < kAllPasses; ++k)
            channels[c].allPasses[k].index = index[c * (kCombs + kAllPasses) + kCombs + k];
    }
    return end;
}

#endif

void StereoReverb::EndTail(bool belowFloor, bool silentOutput, int count)
{
    // Frozen, the reverb holds its sound on purpose: it is never cut.
    if (!belowFloor || gain == 0.0f)
    {
        quietSamples = 0;
        quiet = false;
        return;
    }
    if (silentOutput && Silent())
    {
        quiet = true; // died away by itself
        return;
    }
    quietSamples += count;
    if (quietSamples >= 2 * channels[1].combs[kCombs - 1].Size())
        Reset();
}

void StereoReverb::ProcessMono(float* samples, int count)
{
    if (samples == nullptr)
        return;
    // Mono draws the damping, feedback, dry and first wet gain per sample; the second wet gain is not used.
    const auto next = [this](Gains& g)
    {
        g.damp = damping.getNextValue();
        g.feedback = feedback.getNextValue();
        g.dry = dryGain.getNextValue();
        g.wet1 = wetGain1.getNextValue();
    };
    const bool gliding = Gliding();
    const bool silentInput = AllBelow(samples, count, kInaudibleInput);
    if (quiet && silentInput && !gliding)
    {
        const float wet = 0.0f * wetGain1.getTargetValue();
        const float dry = dryGain.getTargetValue();
        for (int j = 0; j < count; ++j)
            samples[j] = wet + samples[j] * dry;
        return;
    }
    const Gains fixed{damping.getTargetValue(), feedback.getTargetValue(), dryGain.getTargetValue(),
                      wetGain1.getTargetValue(), wetGain2.getTargetValue()};
    for (int done = 0; done < count;)
    {
        const int stretch = StretchWithoutWrap(count - done, 1);
        float* combs[kCombs];
        float* allPasses[kAllPasses];
        LinePositions(channels[0], combs, allPasses);
        if (gliding)
            RunMono<true>(samples + done, stretch, gain, combs, allPasses, channels[0].last, fixed, next);
        else
            RunMono<false>(samples + done, stretch, gain, combs, allPasses, channels[0].last, fixed, next);
        Advance(stretch, 1);
        done += stretch;
    }
    const bool belowFloor = silentInput && AllBelow(samples, count, kTailFloor);
    EndTail(belowFloor, belowFloor && AllZero(samples, count), count);
}

} // namespace nr
