#include "dsp/LiteLimiter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace nr
{

void LiteLimiter::setSampleRate(double sampleRate, double releaseMs)
{
    rate = sampleRate;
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

float LiteLimiter::processSample(float x)
{
    const int i = writeIndex;
    const float d = delay[8 + i];
    delay[8 + i] = x;
    delay[i] = std::fabs(x);
    writeIndex = (i + 1) & 7;

    float peak = std::fabs(d);
    for (int k = 0; k < 8; ++k)
        peak = std::max(peak, delay[k]);

    float h = std::min(1.0f, release * gain);
    if (static_cast<double>(h * peak) >= 1.4142135623730951)
        h = (1.4142135f / peak - gain) * attack + gain;
    gain = std::max(0.025f, h);

    const float y = d * gain;
    return y - y * y * y * 0.16666667f;
}

} // namespace nr
