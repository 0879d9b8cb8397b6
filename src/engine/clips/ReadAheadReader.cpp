#include "engine/clips/ReadAheadReader.h"

#include "engine/clips/AudioReadAhead.h"

namespace nr
{

ReadAheadReader::ReadAheadReader(std::shared_ptr<AudioReadAhead> audioIn)
    : juce::AudioFormatReader(nullptr, audioIn->GetSource()->getFormatName()), audio(std::move(audioIn))
{
    const auto& source = *audio->GetSource();
    sampleRate = source.sampleRate;
    lengthInSamples = audio->GetLength();
    numChannels = static_cast<unsigned int>(audio->GetNumChannels());
    // The file's own sample size, for whoever shows or copies it; the samples this reader gives are floats.
    bitsPerSample = source.bitsPerSample;
    usesFloatingPointData = true;
    metadataValues = source.metadataValues;
}

ReadAheadReader::~ReadAheadReader() = default;

bool ReadAheadReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    // The reader gives floats: the destination channels are float arrays.
    auto* const* dest = reinterpret_cast<float* const*>(destSamples);
    return mayWait ? audio->ReadWaiting(dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples)
                   : audio->ReadHeld(dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
}

} // namespace nr
