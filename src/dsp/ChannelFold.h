#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>

namespace nr
{

/** Mixes the channels of a file with more than two down to the stereo a track plays, so that every channel is
    heard. Six channels are taken as 5.1 and eight as 7.1: front left and right stay on their side, the centre
    goes to both sides at -3 dB, each surround (side or back) to its own side at -3 dB, the usual surround
    down-mix; the low-frequency channel, which that down-mix leaves out, joins both sides at -3 dB as the
    centre does, so that nothing in the file goes unheard. Any other count is spread over the stereo field in
    channel order, first on the left, last on the right, each with a constant-power pan (its squared gains add
    up to 1). Files of one or two channels need no fold. A plain value: no allocation after construction. */
class ChannelFold
{
public:
    /** Where the channels of a 5.1 or 7.1 file are: WAV and FLAC put left, right, centre and the low-frequency
        channel first; Vorbis puts left, centre, right first and the low-frequency channel last. */
    enum class Order
    {
        kWave,
        kVorbis
    };

    static constexpr int kMaxChannels = 64; // the most a file the engine opens may have
    static constexpr float kMinus3dB = 0.70710678f;

    /** No fold: IsNeeded is false. */
    ChannelFold() = default;
    /** The fold of channels channels (in order) to stereo; none for one or two channels. */
    ChannelFold(int channels, Order order);

    /** The order of the channels reader gives, by its format. */
    static Order OrderOf(const juce::AudioFormatReader& reader);

    bool IsNeeded() const { return channels > 2; }
    int GetNumChannels() const { return channels; }
    /** The gain of channel into side (0 left, 1 right); 0 outside the fold. */
    float GetGain(int channel, int side) const;

    /** Writes the fold of count frames of from (channel by channel, from fromStart) over channels 0 and 1 of
        into from intoStart. from holds the fold's channels and into at least two. Audio thread: no allocation. */
    void Apply(const juce::AudioBuffer<float>& from, int fromStart, juce::AudioBuffer<float>& into, int intoStart,
               int count) const;

private:
    int channels = 0;
    std::array<std::array<float, 2>, kMaxChannels> gains{};
};

} // namespace nr
