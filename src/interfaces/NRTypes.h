#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace nr
{

/** Every operation returns one of these codes; 0 is success. The named values (kResult_*) live beside
    it in interfaces/ResultCodes.h. */
using Result = std::uint32_t;

/** The description of an audio stream, as it travels from the device or host through the engine. */
struct AudioFormat
{
    double sampleRate = 44100.0;     // hertz
    int blockSize = 441;             // samples per block
    juce::BigInteger inputChannels;  // bit n set: input channel n is active
    juce::BigInteger outputChannels; // bit n set: output channel n is active
};

} // namespace nr
