#include "engine/resample/ResamplingReader.h"

#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <cmath>

namespace nr
{

ResamplingReader::ResamplingReader() = default;

ResamplingReader::ResamplingReader(std::shared_ptr<juce::AudioFormatReader> reader) : targetRate(44100.0)
{
    SetReader(std::move(reader));
}

void ResamplingReader::Restart()
{
    resampler.ResetPosition();
    carryStart = carryCount = 0;
    // Far from any frame, so the next read restarts the stream where it asks.
    expectedPosition = std::numeric_limits<std::int64_t>::min() / 2;
    sourcePosition = 0;
}

void ResamplingReader::Reconfigure()
{
    inputFormat = MakeFloatFormat(channels, sourceRate);
    ratio = targetRate > 0.0 && sourceRate > 0 ? double(sourceRate) / targetRate : 1.0;
    (void)resampler.Configure(inputFormat, static_cast<std::uint32_t>(targetRate));
}

void ResamplingReader::SetReader(std::shared_ptr<juce::AudioFormatReader> reader)
{
    source = std::move(reader);
    Restart();
    readAheadCount = 0;
    if (source != nullptr)
    {
        sourceRate = static_cast<std::uint32_t>(source->sampleRate);
        Reconfigure();
        // Sized here, off the audio thread, for the file's channels and at least stereo (the clips' buffers).
        readAhead.setSize(std::max(2, static_cast<int>(source->numChannels)), kReadAheadFrames);
    }
}

void ResamplingReader::ReadSource(juce::AudioBuffer<float>& into, int offset, int count, std::int64_t start)
{
    const int channelCount = into.getNumChannels();
    const bool held = readAheadCount > 0 && readAhead.getNumChannels() == channelCount && start >= readAheadStart &&
                      start + count <= readAheadStart + readAheadCount;
    if (!held)
    {
        readAheadCount = 0;
        if (count > kReadAheadFrames || channelCount < 1)
        {
            source->read(&into, offset, count, start, true, true);
            return;
        }
        // Within the size SetReader allocated this only re-points the channels.
        readAhead.setSize(channelCount, kReadAheadFrames, false, false, true);
        if (!source->read(&readAhead, 0, kReadAheadFrames, start, true, true))
        {
            // A failed read keeps nothing: the caller gets what a read of its own range gives.
            source->read(&into, offset, count, start, true, true);
            return;
        }
        readAheadStart = start;
        readAheadCount = kReadAheadFrames;
    }
    const int from = static_cast<int>(start - readAheadStart);
    for (int c = 0; c < channelCount; ++c)
        into.copyFrom(c, offset, readAhead, c, from, count);
}

void ResamplingReader::SetTarget(double rate, int newChannels)
{
    if (rate == targetRate && newChannels == channels)
        return;
    targetRate = rate;
    channels = newChannels;
    Reconfigure();
    Restart();
}

void ResamplingReader::Prepare(double rate, int newChannels, int maxFrames)
{
    SetTarget(rate, newChannels);
    if (source == nullptr || maxFrames <= 0 || IsPassThrough())
        return;
    // As Read asks: the source frames for the longest read, their conversion and what is left of it.
    const int frames = static_cast<int>(std::floor(double(maxFrames) * ratio + 0.5 + 10.0));
    const int produced = resampler.Reserve(frames);
    sourceBlock.setSize(static_cast<int>(source->numChannels), frames, false, false, true);
    const int converterChannels = std::max(1, static_cast<int>(resampler.GetInputFormat().channels));
    converted.setSize(converterChannels, produced, false, false, true);
    carry.setSize(converterChannels, produced, false, false, true);
}

Result ResamplingReader::Read(double rate, std::int64_t start, int count, int offset,
                              juce::AudioBuffer<float>& destination)
{
    if (rate != targetRate || destination.getNumChannels() != channels)
        SetTarget(rate, destination.getNumChannels());
    if (source == nullptr || count <= 0)
        return kResult_Success;

    if (IsPassThrough())
    {
        ReadSource(destination, offset, count, start);
        return kResult_Success;
    }

    if (std::abs(expectedPosition - start) > 1)
    {
        resampler.ResetPosition();
        carryStart = carryCount = 0;
        sourcePosition = static_cast<std::int64_t>(std::floor(double(start) * ratio + 0.5));
    }
    expectedPosition = start;

    const int destChannels = destination.getNumChannels();
    int delivered = 0;
    if (carryCount > 0)
    {
        const int n = std::min(count, carryCount);
        for (int c = 0; c < destChannels; ++c)
            destination.copyFrom(c, offset, carry, std::min(c, carry.getNumChannels() - 1), carryStart, n);
        delivered = n;
        carryStart += n;
        carryCount -= n;
        if (carryCount == 0)
            carryStart = 0;
    }

    // A short read may not yet give the filter the look-ahead it needs for one output frame: the frames it
    // took stay in its history, so the read goes on with the next source frames instead of ending (which
    // would drop them from the stream). A few rounds without output can only mean a broken conversion.
    int roundsWithoutOutput = 0;
    while (delivered < count && roundsWithoutOutput < 8)
    {
        const int need = count - delivered;
        const int frames = static_cast<int>(std::floor(double(need) * ratio + 0.5 + 10.0));
        sourceBlock.setSize(static_cast<int>(source->numChannels), frames, false, false, true);
        source->read(&sourceBlock, 0, frames, sourcePosition, true, true);
        if (resampler.Process(&sourceBlock, converted) != kResult_Success)
            break;
        sourcePosition += frames;
        const int produced = converted.getNumSamples();
        if (produced == 0)
        {
            ++roundsWithoutOutput;
            continue;
        }
        const int used = std::min(need, produced);
        for (int c = 0; c < destChannels; ++c)
            destination.copyFrom(c, offset + delivered, converted, std::min(c, converted.getNumChannels() - 1), 0,
                                 used);
        if (produced > used)
        {
            carry.setSize(converted.getNumChannels(), produced - used, false, false, true);
            for (int c = 0; c < converted.getNumChannels(); ++c)
                carry.copyFrom(c, 0, converted, c, used, produced - used);
            carryStart = 0;
            carryCount = produced - used;
        }
        delivered += used;
    }
    expectedPosition += count;
    return kResult_Success;
}

} // namespace nr
