/*
 * Offers MP3 export to JUCE by driving libmp3lame one block at a time. createWriterFor turns a
 * quality index into its option text, SettingsForOption parses that text, and the Writer
 * constructor configures LAME with the result. Each write encodes into one reused byte buffer and
 * passes the finished bytes to the stream. Destroying the writer completes the file, because the
 * last frames and the final header are written only then.
 */
#include "engine/LinkedLameEncoderFormat.h"

#include <lame/lame.h>

#include <cmath>

namespace nr
{

namespace
{
constexpr int kInitialOutputBytes = 8192;
// LAME's own rule for the worst case of one encode call: 1.25 bytes per sample plus 7200.
constexpr int kLameOutputSlack = 7200;
} // namespace

LinkedLameEncoderFormat::LinkedLameEncoderFormat() : juce::AudioFormat("MP3 file", ".mp3") {}

bool LinkedLameEncoderFormat::canHandleFile(const juce::File&)
{
    return false;
}

juce::Array<int> LinkedLameEncoderFormat::getPossibleSampleRates()
{
    return {32000, 44100, 48000};
}

juce::Array<int> LinkedLameEncoderFormat::getPossibleBitDepths()
{
    return {16};
}

bool LinkedLameEncoderFormat::canDoStereo()
{
    return true;
}

bool LinkedLameEncoderFormat::canDoMono()
{
    return true;
}

bool LinkedLameEncoderFormat::isCompressed()
{
    return true;
}

juce::StringArray LinkedLameEncoderFormat::getQualityOptions()
{
    // SettingsForOption parses these texts, so the wording matters: "VBR" selects the mode, and
    // the digits carry the quality or the bit rate.
    juce::StringArray options{"VBR quality 0 (best)",   "VBR quality 1",           "VBR quality 2", "VBR quality 3",
                              "VBR quality 4 (normal)", "VBR quality 5",           "VBR quality 6", "VBR quality 7",
                              "VBR quality 8",          "VBR quality 9 (smallest)"};
    for (int rate : {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
        options.add(juce::String(rate) + " Kb/s CBR");
    return options;
}

juce::AudioFormatReader* LinkedLameEncoderFormat::createReaderFor(juce::InputStream* sourceStream,
                                                                  bool deleteStreamIfOpeningFails)
{
    // With the flag false the stream stays with the caller, even though no reader is made.
    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    return nullptr;
}

LinkedLameEncoderFormat::EncoderSettings LinkedLameEncoderFormat::SettingsForOption(const juce::String& text)
{
    EncoderSettings settings;
    if (text.contains("VBR"))
    {
        settings.vbr = true;
        // Keeps every digit in the text, so "VBR quality 4 (normal)" gives "4". A second number in
        // a label would be joined to the first.
        settings.vbrQuality = text.retainCharacters("0123456789").getIntValue();
        settings.bitrate = 0;
    }
    else
    {
        settings.vbr = false;
        settings.vbrQuality = 4;
        // "128 Kb/s CBR" gives 128.
        settings.bitrate = text.getIntValue(); // the leading whole number, 0 for an empty text
    }
    return settings;
}

juce::AudioFormatWriter* LinkedLameEncoderFormat::createWriterFor(juce::OutputStream* streamToWriteTo,
                                                                  double sampleRateToUse, unsigned int numberOfChannels,
                                                                  int, const juce::StringPairArray&,
                                                                  int qualityOptionIndex)
{
    if (streamToWriteTo == nullptr)
        return nullptr;

    const auto options = getQualityOptions();
    const auto text =
        juce::isPositiveAndBelow(qualityOptionIndex, options.size()) ? options[qualityOptionIndex] : juce::String();
    // A writer is returned even if LAME could not start; its write calls then return false.
    return new Writer(streamToWriteTo, sampleRateToUse, numberOfChannels, SettingsForOption(text));
}

//==============================================================================
LinkedLameEncoderFormat::Writer::Writer(juce::OutputStream* stream, double rate, unsigned int numChannels,
                                        const EncoderSettings& settings)
    : juce::AudioFormatWriter(stream, "MP3 file", rate, numChannels, 16), channelCount(static_cast<int>(numChannels)),
      outputBytes(kInitialOutputBytes)
{
    // Taken before any output, as the stream may not start at 0; WriteTagFrame seeks back here.
    firstFramePosition = stream->getPosition();

    lame = lame_init();
    if (lame == nullptr)
        return;

    // Set-up results are not checked: LAME keeps its defaults for values it refuses (for example a
    // channel count other than 1 or 2).
    lame_set_quality(lame, 5);
    lame_set_num_channels(lame, channelCount);
    lame_set_in_samplerate(lame, static_cast<int>(std::lround(rate)));
    if (settings.vbr)
        lame_set_VBR(lame, vbr_default);
    lame_set_VBR_quality(lame, static_cast<float>(settings.vbrQuality));
    lame_set_brate(lame, settings.bitrate);
    // Must follow the setters above, since it applies their values to the encoder.
    lame_init_params(lame);
}

LinkedLameEncoderFormat::Writer::~Writer()
{
    if (lame != nullptr)
    {
        EnsureOutputRoom(0); // the flush needs at most 7200 bytes
        const int bytes = lame_encode_flush(lame, outputBytes.data(), static_cast<int>(outputBytes.size()));
        if (bytes < 0 || (bytes > 0 && !output->write(outputBytes.data(), static_cast<size_t>(bytes))))
            failed = true;
        // Comes after the flush, which may still add frames to the count, and before lame_close,
        // which frees the encoder holding it.
        WriteTagFrame();
        output->flush();
        lame_close(lame);
        lame = nullptr;
    }
    // The writer base deletes the stream.
}

void LinkedLameEncoderFormat::Writer::EnsureOutputRoom(int numSamples)
{
    // For 1152 samples this is 1440 + 7200 = 8640 bytes, so the initial 8192 grows; up to 793
    // samples fit without resizing. The buffer never shrinks.
    const auto needed = static_cast<size_t>(std::ceil(1.25 * numSamples)) + kLameOutputSlack;
    if (outputBytes.size() < needed)
        outputBytes.resize(needed);
}

void LinkedLameEncoderFormat::Writer::WriteTagFrame()
{
    // The first frame LAME wrote is a placeholder (Xing/Info header); LAME fills it in only now that it
    // knows the frame count, so readers learn the true length of a variable bit rate file.
    const size_t size = lame_get_lametag_frame(lame, nullptr, 0);
    // Size 0 means LAME has no tag frame to give. After a failed encode or write the start of the
    // stream is left untouched.
    if (size == 0 || failed)
        return;
    std::vector<unsigned char> frame(size);
    if (lame_get_lametag_frame(lame, frame.data(), frame.size()) != size)
        return;

    auto* stream = output;
    // Remembered so that the stream ends up behind the last audio frame again, not behind the
    // header.
    const auto end = stream->getPosition();
    if (!stream->setPosition(firstFramePosition))
        return;
    stream->write(frame.data(), frame.size());
    stream->setPosition(end);
}

bool LinkedLameEncoderFormat::Writer::write(const int** samplesToWrite, int numSamples)
{
    if (lame == nullptr)
        return false;
    // An empty block counts as success; a negative count, or samples without a first channel, as
    // failure.
    if (numSamples <= 0 || samplesToWrite == nullptr || samplesToWrite[0] == nullptr)
        return numSamples == 0;

    EnsureOutputRoom(numSamples);
    const int* left = samplesToWrite[0];
    // Mono input, or a missing second channel, passes the left samples twice.
    const int* right = (channelCount > 1 && samplesToWrite[1] != nullptr) ? samplesToWrite[1] : left;

    const int bytes =
        lame_encode_buffer_int(lame, left, right, numSamples, outputBytes.data(), static_cast<int>(outputBytes.size()));
    if (bytes < 0)
    {
        failed = true;
        return false;
    }
    // LAME holds samples back until it can complete a frame, so no bytes is normal for a short
    // block; they come out in a later call or in the destructor's flush.
    if (bytes == 0)
        return true;
    if (!output->write(outputBytes.data(), static_cast<size_t>(bytes)))
    {
        // Stays set for the writer's lifetime and makes WriteTagFrame skip the header.
        failed = true;
        return false;
    }
    return true;
}

} // namespace nr
