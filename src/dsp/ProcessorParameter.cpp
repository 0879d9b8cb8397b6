/*
 * Converts between a parameter's own unit and the normalised 0 to 1 range for the continuous,
 * whole-number and on/off types. Setters that take a double drop NaN first, then clamp, round or
 * threshold the value and hand it to PublishValue with the caller's notify flag. The getters work
 * from the UI value.
 */
#include "dsp/ProcessorParameter.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace nr
{

namespace
{

// Values from documents and hosts are not trusted: a value that is not a number leaves the parameter as it
// is instead of poisoning the audio path (and an int conversion of it would be undefined).
double ClampUnit(double p)
{
    // std::clamp passes NaN through, so callers must test for it beforehand.
    return std::clamp(p, 0.0, 1.0);
}

// Over -36 to 36, p = 0.5 gives 0 and p = 2 gives 36.
double FromNormalized(double p, double min, double max)
{
    return min + (max - min) * ClampUnit(p);
}

double ToNormalized(double value, double min, double max)
{
    // A range of zero width gives 0 instead of a division by zero.
    return max != min ? (value - min) / (max - min) : 0.0;
}

int RoundHalfEvenToInt(double value)
{
    // std::nearbyint rounds halves to even in the default rounding mode.
    const double r = std::nearbyint(value);
    // The limits are tested while still in double, because converting an out-of-range double to
    // int is undefined.
    if (r <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (r >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(r);
}

} // namespace

ProcessorParameterDouble::ProcessorParameterDouble(const ParameterID& idIn, const ParameterInfo& info)
    : TemplatedProcessorParameter<double>(idIn, info, info.defaultValue)
{
}

void ProcessorParameterDouble::SetNormalizedValue(double p, bool notify)
{
    if (std::isnan(p))
        return;
    SetValue(FromNormalized(p, min, max), notify);
}

double ProcessorParameterDouble::GetNormalizedValue() const
{
    return ToNormalized(GetUIValue(), min, max);
}

void ProcessorParameterDouble::SetValue(double value, bool notify)
{
    if (std::isnan(value))
        return;
    // Infinities pass the NaN test and end at min or max.
    PublishValue(std::clamp(value, min, max), notify);
}

double ProcessorParameterDouble::GetValue() const
{
    return GetUIValue();
}

ProcessorParameterInt::ProcessorParameterInt(const ParameterID& idIn, const ParameterInfo& info)
    : TemplatedProcessorParameter<int>(idIn, info, static_cast<int>(std::trunc(info.defaultValue)))
{
}

void ProcessorParameterInt::SetNormalizedValue(double p, bool notify)
{
    if (std::isnan(p))
        return;
    // Over 0 to 8, p = 0.3 gives 2.4 and so 2.
    SetIntValue(RoundHalfEvenToInt(FromNormalized(p, min, max)), notify);
}

double ProcessorParameterInt::GetNormalizedValue() const
{
    return ToNormalized(static_cast<double>(GetUIValue()), min, max);
}

void ProcessorParameterInt::SetValue(double value, bool notify)
{
    if (std::isnan(value))
        return;
    SetIntValue(RoundHalfEvenToInt(value), notify);
}

double ProcessorParameterInt::GetValue() const
{
    return static_cast<double>(GetUIValue());
}

void ProcessorParameterInt::SetIntValue(int v, bool notify)
{
    // Clamping comes before truncation, so a fractional limit still holds: with a max of 7.5, 9
    // becomes 7.
    const double clamped = std::clamp(static_cast<double>(v), min, max);
    PublishValue(static_cast<int>(std::trunc(clamped)), notify);
}

ProcessorParameterBool::ProcessorParameterBool(const ParameterID& idIn, const ParameterInfo& info)
    : TemplatedProcessorParameter<bool>(idIn, info, info.defaultValue != 0.0)
{
}

void ProcessorParameterBool::SetNormalizedValue(double p, bool notify)
{
    if (std::isnan(p))
        return;
    // Exactly 0.5 counts as off.
    PublishValue(ClampUnit(p) > 0.5, notify);
}

double ProcessorParameterBool::GetNormalizedValue() const
{
    return GetUIValue() ? 1.0 : 0.0;
}

void ProcessorParameterBool::SetValue(double value, bool notify)
{
    if (std::isnan(value))
        return;
    PublishValue(value > 0.5, notify);
}

double ProcessorParameterBool::GetValue() const
{
    return GetUIValue() ? 1.0 : 0.0;
}

} // namespace nr
