#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace nr
{

/** Reads a JUCE audio format only after a check of the bytes: a WAV or AIFF file reaches JUCE's parser without
    its metadata chunks and cut to the frames it holds; a FLAC file is read by our own reader (FlacFileReader),
    and an Ogg Vorbis file of one stream by JUCE's reader after a check, as the samples that really decode, at
    the rate their frames carry (a header or last page may claim any length or rate), and both are refused when
    nothing decodes or their metadata cannot be read; an Ogg Vorbis chain is read link by link (OggChainReader);
    an MP3 file must start with real frames and JUCE's decoder reads only its frames, put back to back
    (Mp3FrameStream), whatever its Xing/Info frame claims. A file whose rate lies outside
    [kLowestSampleRate, kHighestSampleRate] is refused. The checks leave what they learnt in the reader's
    metadata under the keys below. Writing is the wrapped format's. */
class CheckedAudioFormat : public juce::AudioFormat
{
public:
    /** The file ends before the length its header gives (an Ogg file: before its end-of-stream page); the
        reader gives what it holds. */
    static constexpr const char* kShortFileKey = "NorvaneShortFile";
    /** The file's header gives no length (written as a stream, or by a recorder stopped before it wrote the
        length); the reader gives what the file holds to its end. */
    static constexpr const char* kUnsizedKey = "NorvaneUnsized";
    /** The reader's length or rate is not the one the file's header gives (which claims less, or another
        rate): read through this format the file is right, but a copy of its bytes would keep the false claim
        for readers that believe it. */
    static constexpr const char* kContradictedKey = "NorvaneHeaderContradicted";
    /** Bytes between an MP3 file's frames could not be decoded and were passed over (junk, zeros, a damaged
        frame). */
    static constexpr const char* kDamagedKey = "NorvaneDamaged";
    /** The length in samples the file's header claims, where the reader's differs from it. */
    static constexpr const char* kClaimedLengthKey = "NorvaneClaimedLength";
    /** The sample rate the file's header claims, where the reader's differs from it. */
    static constexpr const char* kClaimedRateKey = "NorvaneClaimedRate";
    /** The number (from 1) of the link of an Ogg chain whose rate is the reader's, given only when asked for
        any rate: a rate no file may have, for which the chain is refused. */
    static constexpr const char* kRefusedLinkKey = "NorvaneRefusedLink";

    /** The rates a file may have: those of the audio interfaces the engine opens (JUCE's device layer offers
        8 kHz to 768 kHz) and of the encoders that write them. Anything else is no audio but a broken header
        (a WAV file at 1 Hz would be a clip of days). */
    static constexpr double kLowestSampleRate = 8000.0;
    static constexpr double kHighestSampleRate = 768000.0;

    /** The LAME tag's encoder delay and padding of an MP3, and its audio frames (samples each: kFrameSamplesKey). */
    static constexpr const char* kEncoderDelayKey = "NorvaneEncoderDelay";
    static constexpr const char* kEncoderPaddingKey = "NorvaneEncoderPadding";
    static constexpr const char* kFramesKey = "NorvaneMp3Frames";
    static constexpr const char* kFrameSamplesKey = "NorvaneMp3FrameSamples";

    /** A reader on the stream, or null (and the stream deleted when asked) when the check refuses it, also for a
        rate outside [lowestRate, highestRate]. */
    using Opener =
        std::function<juce::AudioFormatReader*(juce::AudioFormat& inner, juce::InputStream* stream,
                                               bool deleteStreamIfOpeningFails, double lowestRate, double highestRate)>;

    CheckedAudioFormat(std::unique_ptr<juce::AudioFormat> inner, const juce::StringArray& extensions, Opener opener);

    juce::Array<int> getPossibleSampleRates() override { return inner->getPossibleSampleRates(); }
    juce::Array<int> getPossibleBitDepths() override { return inner->getPossibleBitDepths(); }
    bool canDoStereo() override { return inner->canDoStereo(); }
    bool canDoMono() override { return inner->canDoMono(); }
    bool isCompressed() override { return inner->isCompressed(); }
    juce::StringArray getQualityOptions() override { return inner->getQualityOptions(); }
    bool isChannelLayoutSupported(const juce::AudioChannelSet& set) override
    {
        return inner->isChannelLayoutSupported(set);
    }

    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;
    /** As createReaderFor, for any rate: what a refused file's rate was (the stream is deleted on failure). */
    juce::AudioFormatReader* createReaderForAnyRate(juce::InputStream* stream);
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream* stream, double sampleRate,
                                             unsigned int numberOfChannels, int bitsPerSample,
                                             const juce::StringPairArray& metadata, int quality) override
    {
        return inner->createWriterFor(stream, sampleRate, numberOfChannels, bitsPerSample, metadata, quality);
    }
    using juce::AudioFormat::createWriterFor;

    /** The samples of reader that hold the file's audio, [start, end). For an MP3 file the decoder's delay and
        the encoder's are skipped (the LAME tag's encoder delay, else the usual one of 576 samples) and the
        encoder's padding is left out where the tag gives it; any other file is all audio. */
    static juce::Range<std::int64_t> AudioRange(const juce::AudioFormatReader& reader);

    /** Registers the formats the engine reads: WAV (".wav", ".bwf"; the default), AIFF, FLAC, Ogg Vorbis
        (".ogg", ".oga") and MP3, each behind its check. */
    static void RegisterReadableFormats(juce::AudioFormatManager& manager);

private:
    juce::AudioFormatReader* Open(juce::InputStream* stream, bool deleteStream, double lowestRate, double highestRate);

    std::unique_ptr<juce::AudioFormat> inner;
    Opener opener;
};

} // namespace nr
