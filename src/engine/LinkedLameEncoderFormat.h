#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

struct lame_global_struct;

namespace nr
{

/** A write-only MP3 format ("MP3 file", ".mp3") that encodes through libmp3lame. Reading MP3 files is
    left to the formats registered with the engine's format manager. The object holds no state, so one
    instance serves every writer. */
class LinkedLameEncoderFormat : public juce::AudioFormat
{
public:
    LinkedLameEncoderFormat();
    ~LinkedLameEncoderFormat() override = default;

    bool canHandleFile(const juce::File& fileToTest) override;
    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;
    juce::StringArray getQualityOptions() override;

    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    /** Bits per sample and metadata are not used. The quality option picks VBR quality 0..9 (indices
        0..9) or a constant bit rate (indices 10..23); an index past the list gives LAME's defaults. */
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                             unsigned int numberOfChannels, int bitsPerSample,
                                             const juce::StringPairArray& metadataValues,
                                             int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

    /** How a quality option text maps to LAME's settings: VBR options carry the quality (0 best .. 9
        smallest) and no bit rate; CBR options carry the bit rate in kbit/s. */
    struct EncoderSettings
    {
        bool vbr = false;
        int vbrQuality = 4;
        int bitrate = 0;
    };
    static EncoderSettings SettingsForOption(const juce::String& optionText);

    class Writer : public juce::AudioFormatWriter
    {
    public:
        Writer(juce::OutputStream* stream, double sampleRate, unsigned int numChannels,
               const EncoderSettings& settings);
        /** Flushes LAME, writes the tag frame over the first frame when the stream can seek, closes LAME. */
        ~Writer() override;

        /** Samples are full-scale 32-bit integers as the writer base produces them from floats. */
        bool write(const int** samplesToWrite, int numSamples) override;

        bool HasEncoder() const { return lame != nullptr; }
        size_t GetOutputBufferSize() const { return outputBytes.size(); }

    private:
        /** Grows the encode buffer by LAME's rule for numSamples input samples. */
        void EnsureOutputRoom(int numSamples);
        void WriteTagFrame();

        int channelCount = 0;
        lame_global_struct* lame = nullptr;
        std::vector<unsigned char> outputBytes;
        juce::int64 firstFramePosition = 0;
        bool failed = false;
    };
};

} // namespace nr
