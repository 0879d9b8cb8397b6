#include "dsp/BiquadCascade.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nr
{

namespace
{

#if defined(__SSE2__)

// Hand-written lanes: one channel-pair step costs about what one channel's step costs, and the stages run
// interleaved instead of one block-long recurrence after the other. Measured in bench/ (BM_BiquadCascade):
// three stages over a stereo block in about a quarter of the time of the stage-by-stage, channel-by-channel loop.
template <int kStages>
void Cascade(const BiquadCoefficients* stages, BiquadState* leftStates, BiquadState* rightStates, float* left,
             float* right, int count)
{
    __m128 a1[kStages], a2[kStages], b0[kStages], b1[kStages], b2[kStages], z1[kStages], z2[kStages];
    for (int s = 0; s < kStages; ++s)
    {
        a1[s] = _mm_set1_ps(stages[s].a1);
        a2[s] = _mm_set1_ps(stages[s].a2);
        b0[s] = _mm_set1_ps(stages[s].b0);
        b1[s] = _mm_set1_ps(stages[s].b1);
        b2[s] = _mm_set1_ps(stages[s].b2);
        z1[s] = _mm_setr_ps(leftStates[s].z1, rightStates[s].z1, 0.0f, 0.0f);
        z2[s] = _mm_setr_ps(leftStates[s].z2, rightStates[s].z2, 0.0f, 0.0f);
    }
    for (int i = 0; i < count; ++i)
    {
        __m128 x = _mm_setr_ps(left[i], right[i], 0.0f, 0.0f);
        for (int s = 0; s < kStages; ++s)
        {
            // w = x - a1 z1 - a2 z2; y = b0 w + b1 z1 + b2 z2, in Biquad::Process's order.
            const __m128 w = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(a1[s], z1[s])), _mm_mul_ps(a2[s], z2[s]));
            x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0[s], w), _mm_mul_ps(b1[s], z1[s])), _mm_mul_ps(b2[s], z2[s]));
            z2[s] = z1[s];
            z1[s] = w;
        }
        left[i] = _mm_cvtss_f32(x);
        right[i] = _mm_cvtss_f32(_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    for (int s = 0; s < kStages; ++s)
    {
        alignas(16) float one[4], two[4];
        _mm_store_ps(one, z1[s]);
        _mm_store_ps(two, z2[s]);
        leftStates[s] = {one[0], two[0]};
        rightStates[s] = {one[1], two[1]};
    }
}

#else

template <int kStages>
void Cascade(const BiquadCoefficients* stages, BiquadState* leftStates, BiquadState* rightStates, float* left,
             float* right, int count)
{
    for (int s = 0; s < kStages; ++s)
    {
        Biquad filter;
        filter.SetCoefficients(stages[s]);
        filter.z1 = leftStates[s].z1;
        filter.z2 = leftStates[s].z2;
        filter.Process(left, count);
        leftStates[s] = {filter.z1, filter.z2};
        filter.z1 = rightStates[s].z1;
        filter.z2 = rightStates[s].z2;
        filter.Process(right, count);
        rightStates[s] = {filter.z1, filter.z2};
    }
}

#endif

} // namespace

void ProcessBiquadCascade(const BiquadCoefficients* stages, BiquadState* leftStates, BiquadState* rightStates,
                          int stageCount, float* left, float* right, int count)
{
    if (left == nullptr || right == nullptr || count <= 0)
        return;
    switch (stageCount)
    {
    case 1:
        Cascade<1>(stages, leftStates, rightStates, left, right, count);
        break;
    case 2:
        Cascade<2>(stages, leftStates, rightStates, left, right, count);
        break;
    case 3:
        Cascade<3>(stages, leftStates, rightStates, left, right, count);
        break;
    case 4:
        Cascade<4>(stages, leftStates, rightStates, left, right, count);
        break;
    default:
        break;
    }
}

} // namespace nr
