#pragma once

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace nr
{

/** A per-channel look-ahead soft clipper: the output is the input of 8 samples ago, scaled so that it stays
    at or below sqrt(2), through the cubic y - y^3/6 (whose maximum there is about 0.9428). The gain recovers
    by the release multiplier per sample. Audio-thread safe: no allocation, no lock. */
class LiteLimiter
{
public:
    /** How late the output comes: the look-ahead of the delay line. */
    static constexpr int kLookAheadSamples = 8;

    /** Clears the delay line and sets the attack and, from releaseMs, the release. */
    void setSampleRate(double sampleRate, double releaseMs);
    /** Release multiplier = 2^(1 / max(releaseMs x rate / 1000, 8)). */
    void setRelease(double releaseMs);
    void reset();
    /** Inline: it runs once per sample and channel, and a call per sample costs more than its arithmetic. */
    float processSample(float x)
    {
        const int i = writeIndex;
        const float d = delay[8 + i];
        delay[8 + i] = x;
        delay[i] = std::fabs(x);
        writeIndex = (i + 1) & 7;

        float peak = std::fabs(d);
        for (int k = 0; k < 8; ++k)
            peak = std::max(peak, delay[k]);

        float h = std::min(1.0f, release * gain);
        if (static_cast<double>(h * peak) >= 1.4142135623730951)
            h = (1.4142135f / peak - gain) * attack + gain;
        gain = std::max(0.025f, h);

        const float y = d * gain;
        return y - y * y * y * 0.16666667f;
    }

    float getGain() const { return gain; }
    float getAttack() const { return attack; }
    float getRelease() const { return release; }

private:
    friend class LiteLimiterPair;

    float delay[16] = {}; // 0..7: magnitudes of the last 8 inputs; 8..15: the last 8 inputs
    int writeIndex = 0;
    float attack = 0.43765867f;
    float release = 1.0f;
    float gain = 1.0f;
    double rate = 44100.0;
};

#if defined(__SSE2__)

/** Two clippers (left and right) run in the lanes of one register, sample by sample: per lane the arithmetic of
    LiteLimiter::processSample in the same order, so each channel's output is the same to the bit. Load takes
    both clippers' state, Store gives it back; only the order of the delay slots changes (both then share one
    write position), which the clipper does not depend on. Audio-thread safe: no allocation, no lock. */
class LiteLimiterPair
{
public:
    void Load(const LiteLimiter& left, const LiteLimiter& right)
    {
        for (int j = 0; j < 8; ++j)
        {
            const int l = (left.writeIndex + j) & 7, r = (right.writeIndex + j) & 7;
            magnitudes[j] = _mm_setr_ps(left.delay[l], right.delay[r], 0.0f, 0.0f);
            inputs[j] = _mm_setr_ps(left.delay[8 + l], right.delay[8 + r], 0.0f, 0.0f);
        }
        index = 0;
        attack = _mm_setr_ps(left.attack, right.attack, 0.0f, 0.0f);
        release = _mm_setr_ps(left.release, right.release, 0.0f, 0.0f);
        gain = _mm_setr_ps(left.gain, right.gain, 0.0f, 0.0f);
    }
    void Store(LiteLimiter& left, LiteLimiter& right) const
    {
        alignas(16) float v[4];
        for (int j = 0; j < 8; ++j)
        {
            _mm_store_ps(v, magnitudes[j]);
            left.delay[j] = v[0];
            right.delay[j] = v[1];
            _mm_store_ps(v, inputs[j]);
            left.delay[8 + j] = v[0];
            right.delay[8 + j] = v[1];
        }
        left.writeIndex = right.writeIndex = index;
        _mm_store_ps(v, gain);
        left.gain = v[0];
        right.gain = v[1];
    }
    /** Lanes 0 and 1: the next sample of each channel; lanes 2 and 3 are ignored. */
    __m128 Process(__m128 x)
    {
        const __m128 signBits = _mm_set1_ps(-0.0f);
        const __m128 d = inputs[index];
        inputs[index] = x;
        magnitudes[index] = _mm_andnot_ps(signBits, x);
        index = (index + 1) & 7;

        // max(m, peak) and min(v, 1) pick as std::max(peak, m) and std::min(1, v) do, NaN included.
        __m128 peak = _mm_andnot_ps(signBits, d);
        for (int k = 0; k < 8; ++k)
            peak = _mm_max_ps(magnitudes[k], peak);
        __m128 h = _mm_min_ps(_mm_mul_ps(release, gain), _mm_set1_ps(1.0f));
        // double(h x peak) >= sqrt(2) in double holds exactly when the float is at least the next float above
        // sqrt(2), 0x1.6a09e8p+0f (sqrt(2) itself lies between two floats).
        const __m128 attackNow = _mm_cmpge_ps(_mm_mul_ps(h, peak), _mm_set1_ps(0x1.6a09e8p+0f));
        if (_mm_movemask_ps(attackNow) & 3)
        {
            const __m128 pulled =
                _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_div_ps(_mm_set1_ps(1.4142135f), peak), gain), attack), gain);
            h = _mm_or_ps(_mm_and_ps(attackNow, pulled), _mm_andnot_ps(attackNow, h));
        }
        gain = _mm_max_ps(h, _mm_set1_ps(0.025f));

        const __m128 y = _mm_mul_ps(d, gain);
        return _mm_sub_ps(y, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(y, y), y), _mm_set1_ps(0.16666667f)));
    }

private:
    __m128 magnitudes[8];
    __m128 inputs[8];
    int index = 0;
    __m128 attack, release, gain;
};

#endif

} // namespace nr
