#pragma once

namespace nr
{

/** A per-channel look-ahead soft clipper: the output is the input of 8 samples ago, scaled so that it stays
    at or below sqrt(2), through the cubic y - y^3/6 (whose maximum there is about 0.9428). The gain recovers
    by the release multiplier per sample. Audio-thread safe: no allocation, no lock. */
class LiteLimiter
{
public:
    /** Clears the delay line and sets the attack and, from releaseMs, the release. */
    void setSampleRate(double sampleRate, double releaseMs);
    /** Release multiplier = 2^(1 / max(releaseMs x rate / 1000, 8)). */
    void setRelease(double releaseMs);
    void reset();
    float processSample(float x);

    float getGain() const { return gain; }
    float getAttack() const { return attack; }
    float getRelease() const { return release; }

private:
    float delay[16] = {}; // 0..7: magnitudes of the last 8 inputs; 8..15: the last 8 inputs
    int writeIndex = 0;
    float attack = 0.43765867f;
    float release = 1.0f;
    float gain = 1.0f;
    double rate = 44100.0;
};

} // namespace nr
