#pragma once

#include "dsp/ChannelFold.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nr
{

class ResamplingReader;

/** Reads an Ogg Vorbis file made of several logical streams one after the other (a chain, as joining files
    makes) link by link, as one stream: at the highest rate of its links, with as many channels as the link that
    has most. A link begins at the page that begins a logical stream, whatever its serial number (a file joined
    to itself repeats them), and is decoded alone with libvorbisfile, at its own channel count and rate. In a
    chain of one or two channels a mono link sounds on both sides; in a wider one (played folded to stereo) a
    mono or stereo link takes the channels the fold puts on the left and the right alone, and a link of more
    channels keeps their places, the channels it lacks silent. A link of a lower rate is resampled. Samples come
    as floats. */
class OggChainReader : public juce::AudioFormatReader
{
public:
    /** The most channels a chain may have, as a file of one stream (a track plays them mixed down); one whose
        links differ in rate may have two at most. */
    static constexpr int kMaxChannels = ChannelFold::kMaxChannels;
    /** The most links a chain may have. */
    static constexpr int kMaxLinks = 4096;

    /** A reader owning stream, or null (the stream left to the caller): with chained false when the stream is
        no chain of two links or more, else when the chain is refused: a link claims a rate outside
        [lowestRate, highestRate] or channels as above, or none decodes. Every link's rate and channels are
        checked before anything is sized from them. A link that is no Vorbis stream or decodes short of its
        claim gives what decodes, and the links after it follow (LostSamples, EndsShort).
        A link claiming a rate no file may have (outside CheckedAudioFormat's bounds) while [lowestRate,
        highestRate] allows it, as when a refused file's rate is asked, gives a reader at that link's rate and
        channels that reads nothing: RefusedLink names the link.
        A chain refused for what it holds rather than a rate says so in refusal (when given), for the user: "an
        Ogg chain whose stream 2 holds 70 channels (more than 64)"; it is left empty otherwise. */
    static std::unique_ptr<OggChainReader> Open(juce::InputStream* stream, double lowestRate, double highestRate,
                                                bool& chained, std::string* refusal = nullptr);
    ~OggChainReader() override;

    /** True when the links differ in channels or rate: the chain reads as no link of it says. */
    bool LinksDiffer() const { return differ; }
    /** True when a link has the serial number of one before it: a reader that tells links by their serial
        numbers takes them for one stream. */
    bool RepeatsSerials() const { return repeats; }
    /** True when samples of a link before the last that decodes were lost: one that is no Vorbis stream, or
        decodes short of its claim. */
    bool LostSamples() const { return lost; }
    /** True when the last link that decodes, or one after it, ends before its claim or its stream's end. */
    bool EndsShort() const { return endsShort; }
    /** The number (from 1) of the link whose rate no file may have, for a reader that reads nothing; else 0. */
    int RefusedLink() const { return refusedLink; }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    class Window;
    class Vorbis;
    class LinkReader;
    struct Link
    {
        std::int64_t begin = 0; // its bytes in the file, [begin, end)
        std::int64_t end = 0;
        int channels = 0;
        double rate = 0.0;
        std::int64_t length = 0;                     // at its own rate
        std::int64_t start = 0;                      // its first sample as this reader gives them
        std::int64_t span = 0;                       // its samples as this reader gives them
        std::unique_ptr<ResamplingReader> resampled; // for a link of another rate than the reader's
    };

    explicit OggChainReader(juce::InputStream* stream);
    /** count samples of link from its sample at (at its own rate) into out[0 .. channels), each channel from
        the link's channel SourceChannel gives; false when the link stops decoding first (the rest is then
        silent). */
    bool DecodeLink(const Link& link, std::int64_t at, float* const* out, int outChannels, int count);
    /** Opens libvorbisfile on link alone (vorbis), closing the link decoded before: one is open at a time.
        False when it does not open. */
    bool Decode(const Link& link);
    /** The channel of a link of linkChannels that gives this reader's channel, or -1 for silence. */
    int SourceChannel(int linkChannels, int channel) const;

    std::vector<Link> links;
    std::unique_ptr<Window> window; // the bytes of the link being decoded
    std::unique_ptr<Vorbis> vorbis; // libvorbisfile on them
    const Link* decoding = nullptr;
    juce::AudioBuffer<float> scratch;
    bool differ = false;
    bool repeats = false;
    bool lost = false;
    bool endsShort = false;
    int refusedLink = 0;
    int leftPlace = -1;  // in a chain of more than two channels, the one its fold puts on the left alone
    int rightPlace = -1; // and on the right alone
};

} // namespace nr
