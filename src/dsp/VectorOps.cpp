/*
 * Scales, mixes and rectifies float samples in place, keeping no state between calls; a count of
 * zero or less changes nothing.
 */
#include "dsp/VectorOps.h"

#include <cmath>

namespace nr
{

void VectorMix(float* dst, float a, const float* src, float b, int count)
{
    if (dst == nullptr || src == nullptr)
        return;
    if (dst == src)
    {
        const float k = a + b;
        // Zeros are stored, not multiplied in: 0 * infinity or 0 * NaN would leave NaN in the
        // buffer.
        if (a == 0.0f && b == 0.0f)
        {
            for (int i = 0; i < count; ++i)
                dst[i] = 0.0f;
            return;
        }
        for (int i = 0; i < count; ++i)
            dst[i] = k * dst[i];
        return;
    }
    for (int i = 0; i < count; ++i)
        dst[i] = a * dst[i] + b * src[i];
}

void VectorAbs(float* samples, int count)
{
    if (samples == nullptr)
        return;
    // Also turns -0.0 into 0.0.
    for (int i = 0; i < count; ++i)
        samples[i] = std::fabs(samples[i]);
}

} // namespace nr
