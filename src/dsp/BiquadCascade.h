#pragma once

#include "dsp/Biquad.h"

namespace nr
{

/** The two delay elements of one channel of a Biquad (direct form II). */
struct BiquadState
{
    float z1 = 0.0f;
    float z2 = 0.0f;
};

/** The most stages one call of ProcessBiquadCascade runs. */
constexpr int kMaxCascadeStages = 4;

/** Audio thread: runs left and right through stages 0..stageCount-1 in order, in place, sample by sample, with
    both channels in the lanes of one vector register. Each channel's arithmetic is exactly Biquad::Process's,
    stage after stage, so the output equals running each stage over each channel in turn to the bit; but the
    stages' recurrences overlap instead of waiting on each other. The states are read and written back.
    stageCount is at most kMaxCascadeStages; no allocation, no lock. */
void ProcessBiquadCascade(const BiquadCoefficients* stages, BiquadState* leftStates, BiquadState* rightStates,
                          int stageCount, float* left, float* right, int count);

} // namespace nr
