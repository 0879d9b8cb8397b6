/*
 * Turns a filter shape, gain, frequency and width into five normalised coefficients and runs them
 * over sample blocks. DesignQ converts Q to octaves and hands over to Design, which ends in
 * SetCoefficients whether or not the shape was usable. Process reads those coefficients and
 * carries z1 and z2 from one call to the next.
 */
#include "dsp/Biquad.h"

#include <cmath>

namespace nr
{

void Biquad::Design(int type, float gainDb, float frequency, float bandwidthOctaves, float sampleRate)
{
    // The square root of the linear gain, since the peak reaches A * A at its centre: 12 dB gives
    // A = 1.995 and a centre gain of 3.98.
    const double A = std::pow(10.0, static_cast<double>(gainDb) / 40.0);
    const double w = 6.283185307179586 * static_cast<double>(frequency) / static_cast<double>(sampleRate);
    const double sn = std::sin(w);
    const double cs = std::cos(w);
    // The constant is ln(2) / 2, and w / sn widens the band to offset the bilinear transform's
    // frequency warping. At frequency 0 this is 0 / 0, and the NaN is caught by the finite check
    // below.
    const double alpha = sn * std::sinh(0.34657359027997264 * static_cast<double>(bandwidthOctaves) * w / sn);
    const double beta = std::sqrt(2.0 * A) * alpha; // sqrt(2A), not 2 sqrt(A)

    double b0r = 0.0, b1r = 0.0, b2r = 0.0, a0r = 0.0, a1r = 0.0, a2r = 0.0;
    switch (type)
    {
    case kBiquad_LowPass:
        b0r = (1.0 - cs) / 2.0;
        b1r = 1.0 - cs;
        b2r = (1.0 - cs) / 2.0;
        a0r = 1.0 + alpha;
        a1r = -2.0 * cs;
        a2r = 1.0 - alpha;
        break;
    case kBiquad_HighPass:
        b0r = (1.0 + cs) / 2.0;
        b1r = -(1.0 + cs);
        b2r = (1.0 + cs) / 2.0;
        a0r = 1.0 + alpha;
        a1r = -2.0 * cs;
        a2r = 1.0 - alpha;
        break;
    case kBiquad_LowShelf:
        b0r = A * ((A + 1.0) - (A - 1.0) * cs + beta);
        b1r = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
        b2r = A * ((A + 1.0) - (A - 1.0) * cs - beta);
        a0r = (A + 1.0) + (A - 1.0) * cs + beta;
        a1r = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
        a2r = (A + 1.0) + (A - 1.0) * cs - beta;
        break;
    case kBiquad_HighShelf:
        b0r = A * ((A + 1.0) + (A - 1.0) * cs + beta);
        b1r = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
        b2r = A * ((A + 1.0) + (A - 1.0) * cs - beta);
        a0r = (A + 1.0) - (A - 1.0) * cs + beta;
        a1r = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
        a2r = (A + 1.0) - (A - 1.0) * cs - beta;
        break;
    case kBiquad_Peak:
        b0r = 1.0 + alpha * A;
        b1r = -2.0 * cs;
        b2r = 1.0 - alpha * A;
        a0r = 1.0 + alpha / A;
        a1r = -2.0 * cs;
        a2r = 1.0 - alpha / A;
        break;
    case kBiquad_Notch:
        b0r = 1.0;
        b1r = -2.0 * cs;
        b2r = 1.0;
        a0r = 1.0 + alpha;
        a1r = -2.0 * cs;
        a2r = 1.0 - alpha;
        break;
    case kBiquad_BandPass:
        // At the centre frequency the response is alpha / alpha, so the peak stays at 0 dB for
        // every bandwidth.
        b0r = alpha;
        b1r = 0.0;
        b2r = -alpha;
        a0r = 1.0 + alpha;
        a1r = -2.0 * cs;
        a2r = 1.0 - alpha;
        break;
    case kBiquad_AllPass:
    {
        // The all-pass takes its alpha from 2^bw in single precision (sn / Q for the matching Q).
        const float E = std::pow(2.0f, bandwidthOctaves);
        const double alphaAp = sn * static_cast<double>(E - 1.0f) / static_cast<double>(std::sqrt(E));
        // The numerator is the denominator in reverse order, which keeps the magnitude at 1 and
        // changes only the phase.
        b0r = 1.0 - alphaAp;
        b1r = -2.0 * cs;
        b2r = 1.0 + alphaAp;
        a0r = 1.0 + alphaAp;
        a1r = -2.0 * cs;
        a2r = 1.0 - alphaAp;
        break;
    }
    default:
        break; // no shape: every raw coefficient stays 0
    }

    // The division comes before the test of a0r: in IEEE arithmetic a zero divisor yields infinity
    // or NaN, and the result is then discarded.
    const BiquadCoefficients c{static_cast<float>(a1r / a0r), static_cast<float>(a2r / a0r),
                               static_cast<float>(b0r / a0r), static_cast<float>(b1r / a0r),
                               static_cast<float>(b2r / a0r)};
    // A zero a0 (or a degenerate design) gives no numbers; one NaN coefficient would poison the whole mix,
    // so such a design passes the signal through unchanged.
    if (a0r == 0.0 || !std::isfinite(c.a1) || !std::isfinite(c.a2) || !std::isfinite(c.b0) || !std::isfinite(c.b1) ||
        !std::isfinite(c.b2))
    {
        SetCoefficients(BiquadCoefficients{});
        return;
    }
    SetCoefficients(c);
}

float Biquad::BandwidthFromQ(float q)
{
    // Q = 1 gives X = 1.5 and log2(2.618), about 1.39 octaves. Q = 0 gives an infinite width,
    // which Design turns into a pass-through.
    const float X = 1.0f + 1.0f / (2.0f * q * q);
    return std::log2(X + std::sqrt(X * X - 1.0f));
}

void Biquad::DesignQ(int type, float gainDb, float frequency, float q, float sampleRate)
{
    Design(type, gainDb, frequency, BandwidthFromQ(q), sampleRate);
}

// Leaves z1 and z2 alone, so a running filter keeps its history. The five floats are written one
// by one without synchronisation, so no other thread may be processing with this object meanwhile.
void Biquad::SetCoefficients(const BiquadCoefficients& c)
{
    a1 = c.a1;
    a2 = c.a2;
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
}

void Biquad::Process(float* samples, int count)
{
    // Locals let the compiler keep coefficients and state in registers; the arithmetic and its order are
    // exactly those of ProcessSample.
    const float c1 = a1, c2 = a2, d0 = b0, d1 = b1, d2 = b2;
    float s1 = z1, s2 = z2;
    int i = 0;
    // Three samples per pass: a count of 8 takes samples 0 to 5 here and leaves 6 and 7 to the
    // loop below.
    for (; i + 3 <= count; i += 3)
    {
        float w = samples[i] - c1 * s1 - c2 * s2;
        samples[i] = d0 * w + d1 * s1 + d2 * s2;
        // s2 must take the old s1 before w replaces it; swapped, both delays would hold the same
        // value.
        s2 = s1;
        s1 = w;
        w = samples[i + 1] - c1 * s1 - c2 * s2;
        samples[i + 1] = d0 * w + d1 * s1 + d2 * s2;
        s2 = s1;
        s1 = w;
        w = samples[i + 2] - c1 * s1 - c2 * s2;
        samples[i + 2] = d0 * w + d1 * s1 + d2 * s2;
        s2 = s1;
        s1 = w;
    }
    for (; i < count; ++i)
    {
        const float w = samples[i] - c1 * s1 - c2 * s2;
        samples[i] = d0 * w + d1 * s1 + d2 * s2;
        s2 = s1;
        s1 = w;
    }
    // Storing the state back lets the next block continue seamlessly; a count of zero or less
    // stores it unchanged.
    z1 = s1;
    z2 = s2;
}

} // namespace nr
