#pragma once

#include "dsp/Biquad.h"
#include "dsp/ValueRamp.h"

namespace nr
{

/** Moves a Biquad's coefficients linearly from one design to the next so that parameter changes do not
    click. A target given while a ramp runs waits (replacing any earlier waiting one) and its ramp starts
    when the running one ends. Only the coefficients move, never the filter state. Audio-thread safe. */
class BiquadRamp
{
public:
    /** stepsPerUnit: samples a full ramp lasts (the owner's construction rate x 0.125). */
    BiquadRamp(Biquad& filterIn, float stepsPerUnit);

    BiquadRamp(const BiquadRamp&) = delete;
    BiquadRamp& operator=(const BiquadRamp&) = delete;

    /** The filter takes the coefficients at once; a running ramp and a waiting target are dropped. */
    void SetNow(const BiquadCoefficients& c);
    void SetTarget(const BiquadCoefficients& c);
    /** Audio thread: moves the running ramp on by count samples and interpolates once. */
    void Advance(int count);

    bool IsRunning() const { return progress.IsRunning(); }
    bool HasPending() const { return pendingFlag != 0; }

private:
    void Start(const BiquadCoefficients& c);

    Biquad& filter;
    BiquadCoefficients from;
    BiquadCoefficients to;
    BiquadCoefficients pending;
    int pendingFlag = 0;
    float progressValue = 1.0f;
    ValueRamp progress;
};

} // namespace nr
