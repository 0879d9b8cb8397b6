/*
 * Produces a 440 Hz sine on every channel while the transport runs, and silence otherwise.
 * SetAudioFormat works out the phase step that Process adds per sample.
 */
#include "engine/ProcessorSource.h"

#include "interfaces/IEngine.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"

#include <cmath>

namespace nr
{

ProcessorSource::ProcessorSource(IEngine* engineIn) : engine(engineIn)
{
    AddOutputPin();
}

Result ProcessorSource::SetAudioFormat(const AudioFormat& newFormat)
{
    frequency = 440.0;
    phase = 0.0;
    // At 48000 Hz the step is about 0.0576 radians. A rate of zero or less gives a step of 0,
    // which avoids the division and holds the output at zero.
    phaseIncrement =
        newFormat.sampleRate > 0.0 ? 2.0 * juce::MathConstants<double>::pi * frequency / newFormat.sampleRate : 0.0;
    return Processor::SetAudioFormat(newFormat);
}

Result ProcessorSource::Process(const Time&, int* flags, juce::AudioBuffer<float>* buffer)
{
    if ((*flags & kPassFlag_Render) == 0)
        return kResult_Success;

    auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (transport == nullptr || !transport->IsRunning())
    {
        // The Silent flag is left as it came, so the mixing pin can tell that nothing was played.
        buffer->clear();
        return kResult_Success;
    }

    const int channels = buffer->getNumChannels();
    auto* const* out = buffer->getArrayOfWritePointers(); // marks the buffer not clear
    for (int i = 0; i < buffer->getNumSamples(); ++i)
    {
        const auto value = static_cast<float>(std::sin(phase));
        for (int c = 0; c < channels; ++c)
            out[c][i] = value;
        phase += phaseIncrement;
    }
    // Wrapping once per block keeps the phase small, so precision does not fade over a long run.
    phase = std::fmod(phase, 2.0 * juce::MathConstants<double>::pi);
    *flags &= ~kPassFlag_Silent; // the block now carries audio
    return kResult_Success;
}

} // namespace nr
