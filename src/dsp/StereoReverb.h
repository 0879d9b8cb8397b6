#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace nr
{

/** JUCE's reverb (eight parallel feedback combs with a damped feedback path, then four series all-passes per
    channel, the right channel's lines 23 samples longer; the same tunings, gains, smoothing and settings
    record), written as our own loop so that every output sample equals juce::Reverb's while running in less
    than half its time: the delay-line indices wrap by comparison instead of an integer remainder per access, the
    loop runs in stretches where no line wraps, and the gains are read once per block while none is gliding.
    While none glides, stereo runs four samples at a time with the samples in a register's lanes: the lines and
    all-passes have no recurrence within four samples, and the combs' feedback memories (the one recurrence)
    step in the combs' lanes; with AVX both channels share a 256-bit register (no fused multiply-add, so the
    same roundings).
    Without input (nothing above 1e-10), a tail that has stayed below about -100 dBFS for two rounds through the
    longest line is cut (the lines are cleared): the flush of tiny values would otherwise keep it cycling at
    about 1e-6 for as long as the reverb lives. Then, while no input comes and no setting glides, a block gets
    only its dry part, computed as the loop computes it: the loop would leave the lines empty and add +0. Up
    to a cut every sample is juce::Reverb's; the cut drops what juce::Reverb would still ring there, a trace
    under -90 dBFS.
    Delay lines are allocated by SetSampleRate only (never on the audio thread). */
class StereoReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    StereoReverb();

    const Parameters& GetParameters() const { return parameters; }
    /** Starts the gains and the damping gliding to the new settings (over 10 ms). */
    void SetParameters(const Parameters& settings);
    /** The gains and the damping take the settings at once, ending any glide. */
    void EndGlides();
    /** Sizes the delay lines for the rate (allocates) and clears them. */
    void SetSampleRate(double sampleRate);
    /** Clears every delay line and the combs' filter memory. */
    void Reset();

    /** Allows the 256-bit path where the processor has AVX, with the combs in 512-bit registers where it has
        AVX-512 (the default), or keeps to 128-bit registers. All give the same output to the bit; the switch
        exists so that they can be checked against each other. */
    void AllowWideLanes(bool allowed);

    /** Audio thread: the reverb of the two channels' sum, mixed into both. */
    void ProcessStereo(float* left, float* right, int count);
    /** Audio thread: the reverb of one channel, mixed into it. */
    void ProcessMono(float* samples, int count);

private:
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;

    /** One delay line with its read/write position. The buffer holds kShadow samples more than the line: a
        run of four-sample tiles that reaches the end reads and writes the line's first samples there (copied
        in before the run and back after it). */
    struct Line
    {
        static constexpr int kShadow = 3;

        std::vector<float> buffer;
        int size = 0;
        int index = 0;

        int Size() const { return size; }
        void SetSize(int newSize);
        void Clear();
    };

    /** The delay lines and comb filter memory of one channel. */
    struct Channel
    {
        Line combs[kCombs];
        Line allPasses[kAllPasses];
        float last[kCombs] = {}; // each comb's damped feedback memory
    };

    /** Samples until the first line of the channels reaches its end (at most limit). */
    int StretchWithoutWrap(int limit, int channels) const;
    /** Moves every line of the channels on by count samples, wrapping to the start at the end. */
    void Advance(int count, int channels);
    /** With fixed gains: the first count / 4 * 4 samples, four at a time with the samples in the lanes of a
        register, in runs from one line's end to the next; returns the number of samples done. */
    int ProcessStereoTiles(float* left, float* right, int count, float damp, float feedbackGain, float dry, float wet1,
                           float wet2);
    bool Gliding() const;
    /** Every line and comb memory holds zeros. */
    bool Silent() const;
    /** After a processed block (belowFloor: no input came and the output stayed below the floor; silentOutput:
        the output was all zeros): counts how long the tail has stayed below the floor, and cuts it (or notes
        that it died away) once it has for long enough. */
    void EndTail(bool belowFloor, bool silentOutput, int count);

    Parameters parameters;
    float gain = 0.015f;
    Channel channels[2];
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
    bool wideLanes = false;   // the processor runs 256-bit registers (AVX)
    bool widestLanes = false; // the processor runs 512-bit registers (AVX-512): the combs of both channels in one
    int shortestLine = 1;     // samples in the shortest line of both channels
    bool quiet = true;        // every line holds zeros (cleared, or the tail died away)
    int quietSamples = 0;     // samples since the tail fell below the floor with no input
};

} // namespace nr
