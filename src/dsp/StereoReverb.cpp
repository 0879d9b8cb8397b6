#include "dsp/StereoReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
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

void StereoReverb::Line::SetSize(int size)
{
    // A rate so low that a line would have no sample keeps one (JUCE's reverb would divide by zero there).
    size = std::max(size, 1);
    if (size != Size())
    {
        index = 0;
        buffer.assign(static_cast<std::size_t>(size), 0.0f);
    }
    Clear();
}

void StereoReverb::Line::Clear()
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
}

StereoReverb::StereoReverb()
{
    SetParameters(Parameters());
    SetSampleRate(44100.0);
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
    for (auto& channel : channels)
        std::fill(std::begin(channel.last), std::end(channel.last), 0.0f);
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
    for (int done = 0; done < count;)
    {
        const int stretch = StretchWithoutWrap(count - done, 2);
        float* combsL[kCombs];
        float* combsR[kCombs];
        float* allPassesL[kAllPasses];
        float* allPassesR[kAllPasses];
        for (int k = 0; k < kCombs; ++k)
        {
            combsL[k] = channels[0].combs[k].buffer.data() + channels[0].combs[k].index;
            combsR[k] = channels[1].combs[k].buffer.data() + channels[1].combs[k].index;
        }
        for (int k = 0; k < kAllPasses; ++k)
        {
            allPassesL[k] = channels[0].allPasses[k].buffer.data() + channels[0].allPasses[k].index;
            allPassesR[k] = channels[1].allPasses[k].buffer.data() + channels[1].allPasses[k].index;
        }
        if (gliding)
            RunStereo<true>(left + done, right + done, stretch, gain, combsL, combsR, allPassesL, allPassesR,
                            channels[0].last, channels[1].last, fixed, next);
        else
            RunStereo<false>(left + done, right + done, stretch, gain, combsL, combsR, allPassesL, allPassesR,
                             channels[0].last, channels[1].last, fixed, next);
        Advance(stretch, 2);
        done += stretch;
    }
    const bool belowFloor =
        silentInput && AllBelow(left, count, kTailFloor) && AllBelow(right, count, kTailFloor);
    EndTail(belowFloor, belowFloor && AllZero(left, count) && AllZero(right, count), count);
}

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
        for (int k = 0; k < kCombs; ++k)
            combs[k] = channels[0].combs[k].buffer.data() + channels[0].combs[k].index;
        for (int k = 0; k < kAllPasses; ++k)
            allPasses[k] = channels[0].allPasses[k].buffer.data() + channels[0].allPasses[k].index;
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
