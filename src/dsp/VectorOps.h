#pragma once

namespace nr
{

/** dst[i] = a * dst[i] + b * src[i] for i < count; on the same buffer (a + b) * dst[i], and both factors 0
    zero the samples. A null buffer does nothing. Audio-thread safe. */
void VectorMix(float* dst, float a, const float* src, float b, int count);

/** samples[i] = |samples[i]| for i < count. Audio-thread safe. */
void VectorAbs(float* samples, int count);

} // namespace nr
