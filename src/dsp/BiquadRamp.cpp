/*
 * Glides a filter from one set of coefficients to the next. SetTarget starts a ramp or parks the
 * target, and Advance, told how many samples have gone by, writes the interpolated values straight
 * into the filter.
 */
#include "dsp/BiquadRamp.h"

namespace nr
{

BiquadRamp::BiquadRamp(Biquad& filterIn, float stepsPerUnit)
    : filter(filterIn), from(filterIn.GetCoefficients()), to(from), progress(progressValue, stepsPerUnit)
{
}

void BiquadRamp::SetNow(const BiquadCoefficients& c)
{
    filter.SetCoefficients(c);
    from = c;
    to = c;
    progressValue = 1.0f;
    progress.Stop();
    pendingFlag = 0;
}

void BiquadRamp::Start(const BiquadCoefficients& c)
{
    // Starts from what the filter holds now, so the coefficients do not jump when a ramp begins.
    from = filter.GetCoefficients();
    to = c;
    progressValue = 0.0f;
    progress.SetTarget(1.0f);
}

void BiquadRamp::SetTarget(const BiquadCoefficients& c)
{
    if (progress.IsRunning())
    {
        pending = c;
        pendingFlag = 1;
        return;
    }
    Start(c);
}

void BiquadRamp::Advance(int count)
{
    if (!progress.IsRunning())
        return;
    for (;;)
    {
        progress.Advance(count);
        const float t = progressValue;
        // With from 0.2, to 0.6 and t 0.25 this gives 0.3.
        filter.a1 = from.a1 + (to.a1 - from.a1) * t;
        filter.a2 = from.a2 + (to.a2 - from.a2) * t;
        filter.b0 = from.b0 + (to.b0 - from.b0) * t;
        filter.b1 = from.b1 + (to.b1 - from.b1) * t;
        filter.b2 = from.b2 + (to.b2 - from.b2) * t;
        if (progress.IsRunning() || pendingFlag == 0)
            return;
        pendingFlag = 0;
        // The waiting ramp begins in this same call and goes round the loop with the full count.
        Start(pending);
    }
}

} // namespace nr
