/*
 * Creates writers for new audio files, fitting the requested bit depth to what the format offers
 * and passing the output stream to the writer once that exists.
 */
#include "engine/formats/AudioFileWriter.h"

#include <algorithm>

namespace nr
{

int ChooseBitDepth(juce::AudioFormat& format, int bits)
{
    const auto depths = format.getPossibleBitDepths();
    if (depths.isEmpty() || depths.contains(bits))
        return bits;
    // With depths 16 and 24, a request for 32 gives 24, and so does one for 8: the deepest wins,
    // not the nearest.
    int deepest = depths.getFirst();
    for (const int depth : depths)
        deepest = std::max(deepest, depth);
    return deepest;
}

std::unique_ptr<juce::AudioFormatWriter> MakeAudioFileWriter(juce::AudioFormat& format, const juce::File& file,
                                                             double sampleRate, int channels, int bits,
                                                             juce::FileOutputStream** stream)
{
    auto output = file.createOutputStream();
    if (output == nullptr || output->failedToOpen())
        return nullptr;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(output.get(), sampleRate, static_cast<unsigned int>(channels),
                               ChooseBitDepth(format, bits), {}, kWriteQualityOption));
    if (writer == nullptr)
        return nullptr; // the stream closes with output
    // Set only on success; the pointer is borrowed and dies with the writer.
    if (stream != nullptr)
        *stream = output.get();
    output.release(); // the writer owns the stream now
    return writer;
}

} // namespace nr
