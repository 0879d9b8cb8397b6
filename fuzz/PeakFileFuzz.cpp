// A peak file beside a short take, read back by range as the track views read it.
#include "FuzzSupport.h"

#include "dsp/WaveEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One peak file, rewritten whole by every input (the loader's own rewrite of a bad one replaces it too).
    static const auto peaks = nr::fuzz::ScratchFolder().getChildFile("take.nrpeaks");
    if (!nr::fuzz::WriteWhole(peaks, data, size))
        return 0;

    // The take: 0.1 s of mono audio at 44.1 kHz, made once and held in memory.
    static const juce::MemoryBlock wavBytes = []
    {
        juce::MemoryBlock bytes;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(bytes, false), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer(1, 4410);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, 0.25f * std::sin(0.05f * float(i)));
        (void)writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
        writer.reset();
        return bytes;
    }();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::MemoryInputStream(wavBytes, false), true));
    if (reader == nullptr)
        return 0;

    nr::WaveEnvelope envelope;
    (void)envelope.readFile(*reader, peaks);
    juce::AudioBuffer<float> out;
    for (const auto start : {std::int64_t(-5), std::int64_t(0), std::int64_t(7), std::int64_t(1) << 40})
        envelope.readEnvelope(out, start, 16);
    return 0;
}
