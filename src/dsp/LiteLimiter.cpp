/*
 * Sets up the look-ahead clipper's per-sample attack and release factors and clears its state.
 */
#include "dsp/LiteLimiter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace nr
{

void LiteLimiter::setSampleRate(double sampleRate, double releaseMs)
{
    rate = sampleRate;
    // Eight steps leave 1% of the distance to the target gain: (1 - attack)^8 = 0.01.
    attack = 1.0f - std::pow(0.01f, 1.0f / 8.0f);
    setRelease(releaseMs);
    reset();
}

void LiteLimiter::setRelease(double releaseMs)
{
    const float samples = static_cast<float>(releaseMs * rate / 1000.0);
    release = std::pow(2.0f, 1.0f / std::max(samples, 8.0f));
}

void LiteLimiter::reset()
{
    gain = 1.0f;
    std::fill(std::begin(delay), std::end(delay), 0.0f);
    writeIndex = 0;
}

} // namespace nr
