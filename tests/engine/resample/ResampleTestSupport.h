#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace nr::test
{

/** An in-memory float reader whose sample i of channel c is value(c, i) (silence outside 0 .. length - 1);
    it records every range the caller asks for. */
class FunctionReader : public juce::AudioFormatReader
{
public:
    FunctionReader(double rate, int channels, juce::int64 length, std::function<float(int, juce::int64)> value)
        : juce::AudioFormatReader(nullptr, "function"), value(std::move(value))
    {
        sampleRate = rate;
        numChannels = static_cast<unsigned int>(channels);
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        requests.emplace_back(startSampleInFile, numSamples);
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            auto* dest = reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer;
            const int source = std::min(c, static_cast<int>(numChannels) - 1);
            for (int i = 0; i < numSamples; ++i)
            {
                const juce::int64 at = startSampleInFile + i;
                dest[i] = at >= 0 && at < lengthInSamples ? value(source, at) : 0.0f;
            }
        }
        return true;
    }

    std::function<float(int, juce::int64)> value;
    std::vector<std::pair<juce::int64, int>> requests;
};

/** A sine of the given frequency at the given rate, amplitude 0.5. */
inline std::function<float(int, juce::int64)> Sine(double frequency, double rate)
{
    return [=](int, juce::int64 i) {
        return 0.5f *
               static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency * double(i) / rate));
    };
}

} // namespace nr::test
