#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace nr
{

class ResamplingReader;

/** Reads an Ogg Vorbis file made of several logical streams one after the other (a chain, as joining files
    makes) link by link with libvorbisfile, each at its own channel count and rate, as one stream: at the
    highest rate of its links, with as many channels as the link that has most. A link of fewer channels gives
    its last channel to the rest (a mono link sounds on both sides); a link of a lower rate is resampled. Samples
    come as floats. */
class OggChainReader : public juce::AudioFormatReader
{
public:
    /** The most channels a chain may have; one whose links differ in rate may have two at most. */
    static constexpr int kMaxChannels = 8;

    /** A reader owning stream, or null (the stream left to the caller) when it is not an Ogg Vorbis chain of
        two links or more whose every link has a length, a rate within [lowestRate, highestRate] and channels
        as above. Only the file's first decodable samples (counted at each link's own rate, as its pages give
        their positions) are read: a link claiming more than decodes ends there, and the links after it go. */
    static std::unique_ptr<OggChainReader> Open(juce::InputStream* stream, double lowestRate, double highestRate,
                                                std::int64_t decodable);
    ~OggChainReader() override;

    /** True when the links differ in channels or rate: the chain reads as no link of it says. */
    bool LinksDiffer() const { return differ; }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    class Vorbis;
    class LinkReader;
    struct Link
    {
        int index = 0;
        int channels = 0;
        double rate = 0.0;
        std::int64_t pcmStart = 0; // its first sample among the file's, counted at each link's own rate
        std::int64_t length = 0;   // at its own rate
        std::int64_t start = 0;    // its first sample as this reader gives them
        std::int64_t span = 0;     // its samples as this reader gives them
        std::unique_ptr<ResamplingReader> resampled; // for a link of another rate than the reader's
    };

    explicit OggChainReader(juce::InputStream* stream);
    /** count samples of link from its sample at (at its own rate) into out[0 .. channels), each channel the
        link's own or its last; false when the file stops decoding first (the rest is then silent). */
    bool DecodeLink(const Link& link, std::int64_t at, float* const* out, int outChannels, int count);

    std::unique_ptr<Vorbis> vorbis;
    std::vector<Link> links;
    juce::AudioBuffer<float> scratch;
    bool differ = false;
};

} // namespace nr
