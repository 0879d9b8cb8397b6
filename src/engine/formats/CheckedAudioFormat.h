#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace nr
{

/** Reads a JUCE audio format only after a check of the bytes: a WAV or AIFF file reaches JUCE's parser without
    its metadata chunks and cut to the frames it holds; a FLAC or Ogg Vorbis file reads as the samples that
    really decode, at the rate its frames carry (a header or last page may claim any length or rate), and is
    refused when nothing decodes or its metadata cannot be read; an MP3 file must start with real frames and
    reads as the frames it holds, whatever its Xing/Info frame claims. The checks leave what they learnt in
    the reader's metadata under the keys below. Writing is the wrapped format's. */
class CheckedAudioFormat : public juce::AudioFormat
{
public:
    /** The file ends before the length its header gives (an Ogg file: before its end-of-stream page); the
        reader gives what it holds. */
    static constexpr const char* kShortFileKey = "NorvaneShortFile";
    /** The reader's length or rate is not the one the file's header gives (which claims less, or another
        rate): read through this format the file is right, but a copy of its bytes would keep the false claim
        for readers that believe it. */
    static constexpr const char* kContradictedKey = "NorvaneHeaderContradicted";
    /** The LAME tag's encoder delay and padding of an MP3, and its audio frames (samples each: kFrameSamplesKey). */
    static constexpr const char* kEncoderDelayKey = "NorvaneEncoderDelay";
    static constexpr const char* kEncoderPaddingKey = "NorvaneEncoderPadding";
    static constexpr const char* kFramesKey = "NorvaneMp3Frames";
    static constexpr const char* kFrameSamplesKey = "NorvaneMp3FrameSamples";

    /** A reader on the stream, or null (and the stream deleted when asked) when the check refuses it. */
    using Opener = std::function<juce::AudioFormatReader*(juce::AudioFormat& inner, juce::InputStream* stream,
                                                          bool deleteStreamIfOpeningFails)>;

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
    std::unique_ptr<juce::AudioFormat> inner;
    Opener opener;
};

} // namespace nr
