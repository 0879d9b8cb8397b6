#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace nr
{

/** x truncated toward zero to 64 bits; NaN gives 0 and values beyond the range saturate, so corrupt or
    extreme values never reach an undefined conversion. Real-time safe. */
inline std::int64_t TruncToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

/** x rounded to the nearest whole number, a tie going to the even neighbour, whatever the thread's
    rounding mode; widened to 64 bits (NaN gives 0, saturating). Real-time safe. */
inline std::int64_t RoundHalfEvenToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    const double lower = std::floor(x);
    const double fraction = x - lower;
    double rounded = lower;
    if (fraction > 0.5)
        rounded = lower + 1.0;
    else if (fraction == 0.5)
        rounded = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    return TruncToInt64(rounded);
}

} // namespace nr
