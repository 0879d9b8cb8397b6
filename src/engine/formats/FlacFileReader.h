#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace nr
{

/** Reads a FLAC stream with libFLAC as what its frames hold, in place of JUCE's reader: at the rate and channel
    count of its first frame, to the end of the last frame that decodes, whatever its stream info claims. A frame
    of another channel count or sample size is read as far as it fits; a stretch whose frames are lost (bytes
    damaged between whole frames) reads as silence where its samples belonged, so what follows keeps its time.
    Samples come as 32-bit integers, the file's bits at the top, as JUCE's reader gives them. */
class FlacFileReader : public juce::AudioFormatReader
{
public:
    /** What opening the stream found against what its stream info claims. */
    struct Findings
    {
        std::int64_t claimed = 0;      // samples the stream info gives; 0 when it gives none
        std::uint32_t claimedRate = 0; // the stream info's sample rate
        bool cutShort = false;         // the frames that decode end before the claimed length
    };

    /** A reader owning stream, or null (and stream left to the caller) when stream does not start as a FLAC
        stream ("fLaC", after an ID3v2 tag at most), its stream info cannot be read, no frame decodes or the first
        frame's rate lies outside [lowestRate, highestRate]. Finds the
        real length with a few seeks (a stream whose claim is true costs one) and decodes only what follows the
        claim; a stream that gives no length is decoded whole. */
    static std::unique_ptr<FlacFileReader> Open(juce::InputStream* stream, double lowestRate, double highestRate);
    ~FlacFileReader() override;

    const Findings& GetFindings() const { return findings; }
    /** True once a read met samples that could not be decoded (lost frames, or a frame failing its checksum,
        which libFLAC gives as silence). */
    bool MetDamage() const { return damaged; }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    class Decoder;

    explicit FlacFileReader(juce::InputStream* stream);
    /** Makes the decoder's last frame hold target or start after it (target lies in a lost stretch); false when
        nothing decodes from target on. */
    bool Reach(std::int64_t target);
    bool Seek(std::int64_t target);

    std::unique_ptr<juce::InputStream> view; // the stream with its stream info's length set to what decodes
    std::unique_ptr<Decoder> decoder;
    Findings findings;
    bool damaged = false;
};

} // namespace nr
