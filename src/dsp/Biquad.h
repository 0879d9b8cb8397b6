#pragma once

namespace nr
{

/** Response shape of a Biquad design. */
enum BiquadType : int
{
    kBiquad_LowPass = 0,
    kBiquad_HighPass = 1,
    kBiquad_LowShelf = 2,
    kBiquad_HighShelf = 3,
    kBiquad_Peak = 4,
    kBiquad_Notch = 5,
    kBiquad_BandPass = 6,
    kBiquad_AllPass = 7,
};

/** The five coefficients of a design, already divided by a0. */
struct BiquadCoefficients
{
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
};

/** A second-order section in direct form II, single precision, designed from the audio-EQ-cookbook
    formulas. A plain value type: no allocation, no lock, safe on the audio thread. */
class Biquad
{
public:
    /** Computes the coefficients (in double precision from the float arguments) and leaves the state
        alone. Gain only affects the shelves and the peak. A design without a usable a0 (a type outside
        0..7, or a frequency that puts a pole on the unit circle) becomes a pass-through filter. */
    void Design(int type, float gainDb, float frequency, float bandwidthOctaves, float sampleRate);
    /** Converts Q to a bandwidth in octaves (single precision) and designs. */
    void DesignQ(int type, float gainDb, float frequency, float q, float sampleRate);
    /** Bandwidth in octaves of a given Q, as DesignQ computes it. */
    static float BandwidthFromQ(float q);

    /** Audio thread: filters count samples in place. */
    void Process(float* samples, int count);

    /** Audio thread: one sample. */
    float ProcessSample(float x)
    {
        const float w = x - a1 * z1 - a2 * z2;
        const float y = b0 * w + b1 * z1 + b2 * z2;
        z2 = z1;
        z1 = w;
        return y;
    }

    BiquadCoefficients GetCoefficients() const { return {a1, a2, b0, b1, b2}; }
    void SetCoefficients(const BiquadCoefficients& c);

    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;
};

} // namespace nr
