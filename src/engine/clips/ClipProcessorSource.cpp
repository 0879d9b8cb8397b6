#include "engine/clips/ClipProcessorSource.h"

#include "engine/UnheardBuild.h"
#include "engine/clips/AudioClipVector.h"
#include "engine/clips/AudioReadAhead.h"
#include "engine/clips/ReadAheadPlaces.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <cmath>

#include <juce_events/juce_events.h>

namespace nr
{

ClipProcessorSource::ClipProcessorSource(IEngine* engineIn)
    : ProcessorSource(engineIn), places(ReadAheadPlaces::For(engineIn)), placesRow(places->Claim())
{
}

ClipProcessorSource::~ClipProcessorSource()
{
    places->Release(placesRow);
}

std::unique_lock<std::recursive_mutex> ClipProcessorSource::LockEngine() const
{
    return UnheardBuild::LockEngine(engine);
}

Result ClipProcessorSource::SetAudioFormat(const AudioFormat& format)
{
    const int outputs = std::max(1, format.outputChannels.countNumberOfSetBits());
    const int blockSize = std::max(1, format.blockSize);
    // Room for a stereo clip on a mono output too, so that rendering never allocates.
    scratch.setSize(std::max(outputs, 2), blockSize);
    scratch.setSize(outputs, blockSize, false, true, true);
    const Result result = ProcessorSource::SetAudioFormat(format);
    sampleRate = format.sampleRate;
    fadeLength = static_cast<int>(std::nearbyint(format.sampleRate * 0.003)); // ties to even
    if (auto* list = clipList.load())
        for (int index = 0; index < list->GetNumAudioClips(); ++index)
            if (auto* clip = list->GetAudioClip(index))
                clip->PrepareToPlay(static_cast<int>(format.sampleRate), blockSize);
    return result;
}

void ClipProcessorSource::Place(juce::AudioBuffer<float>& output, int destination, int first, int count, int mode)
{
    const int n = scratch.getNumChannels();
    const int m = output.getNumChannels();
    if (count <= 0 || destination + count > output.getNumSamples())
        return;
    if (n == m || (n == 1 && m > 1))
    {
        for (int c = 0; c < m; ++c)
        {
            const int from = n == m ? c : 0;
            if (mode == 1)
                output.copyFrom(c, destination, scratch, from, first, count);
            else
                output.addFrom(c, destination, scratch, from, first, count);
        }
    }
    else if (n > 1 && m == 1)
    {
        for (int c = 0; c < n; ++c)
            output.addFrom(0, destination, scratch, c, first, count, 1.0f / float(n));
    }
    else if (n > 1 && m > n)
    {
        // A stereo clip on an output of more channels (a host's surround bus): its channels go to the first
        // outputs, and a copy leaves the others silent over the span, as it replaces what was placed there.
        for (int c = 0; c < m; ++c)
        {
            if (c < n && mode == 1)
                output.copyFrom(c, destination, scratch, c, first, count);
            else if (c < n)
                output.addFrom(c, destination, scratch, c, first, count);
            else if (mode == 1)
                output.clear(c, destination, count);
        }
    }
}

Result ClipProcessorSource::Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    if (flags == nullptr || buffer == nullptr || (*flags & kPassFlag_Render) == 0)
        return kResult_Success;
    buffer->clear();

    auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (tm == nullptr || transport == nullptr)
        return kResult_Success;

    const std::int64_t a = tm->ToSamples(loopStart).int64();
    const std::int64_t b = tm->ToSamples(loopEnd).int64();
    std::int64_t c = tm->ToSamples(transport->TimelineFromSampleTime(blockStart)).int64();
    const bool loop = looping.load();
    // Folding needs a range that goes forwards; an empty or inverted one plays straight on.
    const bool folds = loop && b - a > 0;
    if (folds && c > b)
        c = a + (c - b) % (b - a);

    auto* list = clipList.load();
    // Where a device or host runs the engine this is the audio thread, which plays the clips from memory: the
    // take reader is told what comes next. An engine rendering offline reads the files as it goes.
    if (list != nullptr && !engine->RendersOffline())
    {
        const auto fold = [&](std::int64_t x) { return folds && x > b ? a + (x - b) % (b - a) : x; };
        const bool moving = transport->IsRunning() || transport->IsWaiting();
        const std::int64_t startPosition = fold(tm->ToSamples(transport->GetLocateTime(false)).int64());
        const Time pending = transport->GetLocateTime(true);
        Time transportLoopStart, transportLoopEnd;
        transport->GetLoopRange(transportLoopStart, transportLoopEnd);
        std::int64_t targets[AudioReadAhead::kLanes] = {};
        targets[AudioReadAhead::kPlayLane] = moving ? c : startPosition;
        targets[AudioReadAhead::kLoopLane] =
            transport->IsLooping() ? fold(tm->ToSamples(transportLoopStart).int64()) : -1;
        targets[AudioReadAhead::kSourceLoopLane] = folds ? a + 1 : -1; // the sample played after the loop end
        targets[AudioReadAhead::kLocateLane] =
            pending.float64() >= 0.0 ? fold(tm->ToSamples(pending).int64()) : (moving ? startPosition : -1);
        // The places a locate may go to at any time, kept in memory: the idea's start, the transport's loop
        // start whether it loops or not, and every track's region starts (this track's published before all are
        // read; the metronome's sounds are no such places).
        static_assert(AudioReadAhead::kKeptLanes >= 2 + ReadAheadPlaces::kPlaces, "a lane for every kept place");
        std::int64_t kept[AudioReadAhead::kKeptLanes];
        int numKept = 0;
        kept[numKept++] = 0;
        const std::int64_t loopFrom = tm->ToSamples(transportLoopStart).int64();
        kept[numKept++] = tm->ToSamples(transportLoopEnd).int64() > loopFrom ? loopFrom : -1;
        if (placementMode.load() == 1)
        {
            std::int64_t own[ReadAheadPlaces::kPerRow];
            int numOwn = 0;
            for (int index = 0; index < list->GetNumAudioClips() && numOwn < ReadAheadPlaces::kPerRow; ++index)
                if (auto* clip = list->GetAudioClip(index))
                    numOwn += clip->TryGetRegionStarts(own + numOwn, ReadAheadPlaces::kPerRow - numOwn);
            places->Publish(placesRow, own, numOwn);
        }
        numKept += places->Collect(kept + numKept, AudioReadAhead::kKeptLanes - numKept);
        for (int i = 0; i < numKept; ++i)
            kept[i] = kept[i] >= 0 ? fold(kept[i]) : -1;
        const int rate = static_cast<int>(sampleRate);
        for (int index = 0; index < list->GetNumAudioClips(); ++index)
            if (auto* clip = list->GetAudioClip(index))
                clip->PlanReadAhead(targets, kept, numKept, rate);
    }
    if (list == nullptr || recording.load())
        return kResult_Success;

    const std::int64_t listEnd = list->GetEndSamples();
    const bool play = (transport->IsRunning() && listEnd > 0 && (c < listEnd || loop)) ||
                      (transport->IsWaiting() && countInPlay.load());
    if (!play)
        return kResult_Success;

    bool unread = false;
    const int mode = placementMode.load();
    const int fade = fadeLength.load();
    const int rate = static_cast<int>(sampleRate);
    const int total = buffer->getNumSamples();
    for (int o = 0; o < total;)
    {
        std::int64_t t = total - o;
        if (folds && c <= b)
            t = std::min<std::int64_t>(t, b - c + 1); // a segment never runs past the loop end sample
        for (int index = 0; index < list->GetNumAudioClips(); ++index)
        {
            auto* clip = list->GetAudioClip(index);
            int regions = 0;
            Time clipStart, clipEnd;
            if (clip == nullptr || !clip->TryGetPlaybackInfo(regions, clipStart, clipEnd) || regions == 0)
                continue;
            if (tm->ToSamples(clipStart).int64() > c + t || tm->ToSamples(clipEnd).int64() < c)
                continue;
            scratch.clear();
            for (int r = 0; r < regions; ++r)
            {
                int first = 0;
                int rendered = 0;
                (void)clip->RenderRegion(r, Time::Samples(c), t, scratch, first, rate, fade, &rendered, &unread);
                if (first < 0)
                    continue;
                *flags &= ~kPassFlag_Silent;
                // Only the span the region rendered: the rest of the segment keeps what earlier clips placed.
                Place(*buffer, o + first, first, rendered, mode);
            }
        }
        c += t;
        if (folds && c > b)
            c = a + (c - b) % (b - a);
        o += static_cast<int>(t);
    }
    if (unread)
        engine->NoteUnreadAudio();
    return kResult_Success;
}

void ClipProcessorSource::SetLoopStart(const Time& t)
{
    auto lock = LockEngine();
    loopStart = t;
    auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (tm == nullptr)
        return;
    if (tm->ToSamples(loopEnd).int64() <= tm->ToSamples(loopStart).int64())
    {
        const auto mbt = tm->ToMBT(loopStart).MeasureBeatTick();
        loopEnd = Time(
            MeasureBeatTick(mbt.GetMeasureField() + 1, std::uint32_t(mbt.GetBeats()), std::uint32_t(mbt.GetTicks())));
    }
}

void ClipProcessorSource::SetLoopEnd(const Time& t)
{
    auto lock = LockEngine();
    loopEnd = t;
    auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (tm == nullptr)
        return;
    if (tm->ToSamples(loopEnd).int64() <= tm->ToSamples(loopStart).int64())
    {
        const auto mbt = tm->ToMBT(loopEnd).MeasureBeatTick();
        if (mbt.GetMeasureField() <= 1)
            loopStart = Time(MeasureBeatTick(1, 1, 0));
        else
            loopStart = Time(MeasureBeatTick(mbt.GetMeasureField() - 1, std::uint32_t(mbt.GetBeats()),
                                             std::uint32_t(mbt.GetTicks())));
        if (tm->ToSamples(loopEnd).int64() == tm->ToSamples(loopStart).int64())
        {
            const auto startMbt = tm->ToMBT(loopStart).MeasureBeatTick();
            loopEnd = Time(MeasureBeatTick(2, std::uint32_t(startMbt.GetBeats()), std::uint32_t(startMbt.GetTicks())));
        }
    }
}

std::unique_lock<std::recursive_mutex> ClipProcessorSource::LockForReadingLoop() const
{
    // The loop is set on the message thread alone (under the engine's mutex, since blocks read it): that thread
    // reads its own values without the mutex, any other takes it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return {};
    return LockEngine();
}

Time ClipProcessorSource::GetLoopStart() const
{
    const auto lock = LockForReadingLoop();
    return loopStart;
}

Time ClipProcessorSource::GetLoopEnd() const
{
    const auto lock = LockForReadingLoop();
    return loopEnd;
}

void ClipProcessorSource::ToggleLooping()
{
    auto lock = LockEngine();
    looping = !looping.load();
    SetLoopStart(Time(loopStart));
    SetLoopEnd(Time(loopEnd));
}

void ClipProcessorSource::SetLoopRange(std::int64_t lengthSamples)
{
    auto lock = LockEngine();
    looping = true;
    if (lengthSamples >= 0)
    {
        loopStart = Time::Samples(0);
        loopEnd = Time::Samples(lengthSamples);
        return;
    }
    auto* list = clipList.load();
    loopStart = Time::Samples(list != nullptr ? list->GetStartSamples() : 0);
    loopEnd = Time::Samples(list != nullptr ? list->GetEndSamples() : 0);
}

} // namespace nr
