#pragma once

#include "interfaces/NRTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace nr
{

/** The layout of a WAVE format header, as the resampler is configured with it. */
struct WaveFormatHeader
{
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;

    bool operator==(const WaveFormatHeader& other) const;
    bool operator!=(const WaveFormatHeader& other) const { return !(*this == other); }
};

constexpr std::uint16_t kWaveFormatTag_Pcm = 1;
constexpr std::uint16_t kWaveFormatTag_IeeeFloat = 3;

/** A 32-bit float header of that many channels at that rate. */
WaveFormatHeader MakeFloatFormat(int channels, std::uint32_t rate);

/** Block-by-block sample-rate conversion of one or two channels of float audio: a polyphase filter of T taps
    and L phases whose coefficients are a Kaiser-windowed sinc designed from the two rates. The filter is
    centred: output frame k stands for input time k x input rate / output rate, with no added delay, and its
    gain at low frequencies is 1 at every ratio. The output of a stream does not depend on how it is cut into
    blocks. Used by one thread at a time; it takes no lock, so the audio thread may run it.
    Work areas grow on demand and never shrink, so a stream of blocks no longer than the first allocates only
    on its first block; Reserve sizes them beforehand, so that no block allocates. */
class AudResampler
{
public:
    AudResampler() = default;
    virtual ~AudResampler();

    AudResampler(const AudResampler&) = delete;
    AudResampler& operator=(const AudResampler&) = delete;

    /** Designs the filter. 0 done; 4 for an output rate of 0, an input rate of 0 or an input sample size
        other than 4, 8, 16, 24, 32 or 64 bits; 1 when input and output rate equal the present configuration
        (nothing changes); 5 when the table cannot be allocated (everything is cleared). */
    [[nodiscard]] Result Configure(const WaveFormatHeader& inputFormat, std::uint32_t outputRate);
    /** Converts one block (input of the configured channel count; fewer channels repeat the first); with no
        input it drains the filter's tail. Output is resized to (channels, frames produced). 0 done; 9 before
        a successful Configure; 5 when a work area cannot grow; 1 for a channel count other than 1 or 2. */
    [[nodiscard]] Result Process(const juce::AudioBuffer<float>* input, juce::AudioBuffer<float>& output);
    /** Sizes the work areas for input blocks of up to maxInputFrames frames of the present configuration and
        returns the most frames such a block produces (0 before a successful Configure). A failed allocation
        leaves the areas to grow on demand. */
    int Reserve(int maxInputFrames);
    /** Back to the unconfigured state: the next Configure always redesigns. */
    void Clear();
    /** Position counters to 0; the history stays. */
    void ResetPosition();

    /** The modified Bessel function of the first kind and order zero (Abramowitz and Stegun 9.8.1, 9.8.2). */
    static double BesselI0(double x);

    // The design, for inspection.
    int GetTaps() const { return taps; }
    int GetPhases() const { return phases; }
    int GetTableSize() const { return static_cast<int>(table.size()); }
    double GetRatio() const { return ratio; }
    double GetCutoffScale() const { return cutoffScale; }
    float GetCoefficient(int index) const { return table[static_cast<size_t>(index)]; }
    const WaveFormatHeader& GetInputFormat() const { return inputFormat; }
    const WaveFormatHeader& GetOutputFormat() const { return outputFormat; }
    std::uint32_t GetOutputRate() const { return outputRate; }

private:
    /** Work-input values and the most output frames for an input block of that many frames. */
    std::size_t InputValues(int frames) const;
    std::size_t OutputFrames(int frames) const;

    WaveFormatHeader inputFormat;
    WaveFormatHeader outputFormat;
    std::uint32_t outputRate = 0;
    double ratio = 0.0;
    double cutoffScale = 1.0;
    int taps = 0;
    int phases = 0;
    std::vector<float> table;
    std::vector<float> phaseTable; // the taps of phase b at b x T .. b x T + T - 1
    int half = 0;
    int tapOffset = 0;            // the table index of a phase's first tap: centre - half x phases
    std::vector<float> history;   // 2 x half frames, interleaved
    std::vector<float> workInput; // interleaved
    std::vector<float> workOutput;
    std::int64_t lastBlockLength = 0;
    std::int64_t consumed = 0;
    std::int64_t produced = 0;
};

} // namespace nr
