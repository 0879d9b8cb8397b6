#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace nr::test
{

/** Writes a 32-bit float WAV file whose sample i of channel c is value(c, i); true on success. */
inline bool WriteWav(const juce::File& file, int channels, std::int64_t length, double rate,
                     const std::function<float(int, std::int64_t)>& value)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned int>(channels), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const int chunk = 4096;
    juce::AudioBuffer<float> buffer(channels, chunk);
    for (std::int64_t done = 0; done < length;)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(chunk, length - done));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample(c, i, value(c, done + i));
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, n))
            return false;
        done += n;
    }
    return true;
}

/** A reader of an audio file through the basic formats, whatever its extension, or null. */
inline std::shared_ptr<juce::AudioFormatReader> OpenReader(const juce::File& file)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        return nullptr;
    return std::shared_ptr<juce::AudioFormatReader>(manager.createReaderFor(std::move(stream)));
}

} // namespace nr::test
