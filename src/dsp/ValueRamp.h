#pragma once

#include <algorithm>
#include <cmath>

namespace nr
{

/** Moves a float owned elsewhere toward a target in steps of whole processing blocks: the value changes
    once per Advance, by the whole block's share. Audio-thread safe: no allocation, no lock. */
class ValueRamp
{
public:
    /** stepsPerUnit: how many samples a change of 1.0 takes. */
    ValueRamp(float& valueIn, float stepsPerUnitIn) : value(valueIn), stepsPerUnit(stepsPerUnitIn) {}

    /** Starts a ramp to target. A change so small that it would take less than one sample leaves the value
        where it is. */
    void SetTarget(float target)
    {
        const float d = target - value;
        remaining = 0;
        goal = target;
        if (d == 0.0f)
            return;
        remaining = static_cast<int>(std::fabs(d) * stepsPerUnit);
        if (remaining > 0)
            increment = d / static_cast<float>(remaining);
    }

    /** Moves the value on by count samples' worth. */
    void Advance(int count)
    {
        if (remaining <= 0)
            return;
        const int k = std::min(remaining, count);
        value += static_cast<float>(k) * increment;
        remaining -= k;
    }

    /** Stops any running ramp where it stands. */
    void Stop() { remaining = 0; }

    /** Ends a running ramp at its target at once. */
    void Finish()
    {
        if (remaining > 0)
            value = goal;
        remaining = 0;
    }

    bool IsRunning() const { return remaining > 0; }
    int GetRemaining() const { return remaining; }
    float GetStepsPerUnit() const { return stepsPerUnit; }

private:
    float& value;
    float stepsPerUnit;
    float increment = 0.0f;
    float goal = 0.0f;
    int remaining = 0;
};

} // namespace nr
