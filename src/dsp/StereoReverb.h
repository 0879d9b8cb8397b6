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
    Delay lines are allocated by SetSampleRate only (never on the audio thread). */
class StereoReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    StereoReverb();

    const Parameters& GetParameters() const { return parameters; }
    /** Starts the gains and the damping gliding to the new settings (over 10 ms). */
    void SetParameters(const Parameters& settings);
    /** Sizes the delay lines for the rate (allocates) and clears them. */
    void SetSampleRate(double sampleRate);
    /** Clears every delay line and the combs' filter memory. */
    void Reset();

    /** Audio thread: the reverb of the two channels' sum, mixed into both. */
    void ProcessStereo(float* left, float* right, int count);
    /** Audio thread: the reverb of one channel, mixed into it. */
    void ProcessMono(float* samples, int count);

private:
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;

    /** One delay line with its read/write position. */
    struct Line
    {
        std::vector<float> buffer;
        int index = 0;

        int Size() const { return static_cast<int>(buffer.size()); }
        void SetSize(int size);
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
    bool Gliding() const;

    Parameters parameters;
    float gain = 0.015f;
    Channel channels[2];
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};

} // namespace nr
