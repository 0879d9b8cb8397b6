#include "engine/AudioRecorderSource.h"

#include "engine/clips/ClipFile.h"
#include "engine/formats/AudioFileWriter.h"
#include "foundation/basics/BoundedWait.h"
#include "foundation/basics/Debug.h"
#include "foundation/time/Time.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <limits>

namespace nr
{

namespace
{
constexpr int kMaxTakeChannels = 2;
constexpr int kBitsPerSample = 16;
constexpr int kWriterThreadStopMs = 2000;
/** How long ending a take waits for a render pass still writing it (one block's work at most). */
constexpr int kTakeUseWaitLimitMs = 1000;
} // namespace

AudioRecorderSource::AudioRecorderSource(IEngine* engineIn) : ProcessorSource(engineIn) {}

AudioRecorderSource::~AudioRecorderSource()
{
    StopRecording();
    CancelPreparedTake();
    take.reset();
    writerThread.stopThread(kWriterThreadStopMs);
}

void AudioRecorderSource::SetInputMonitoring(bool on)
{
    inputMonitoring.store(on);
}

bool AudioRecorderSource::GetInputMonitoring()
{
    return inputMonitoring.load();
}

void AudioRecorderSource::SetTakeFailedCallback(std::function<void()> callback)
{
    takeFailed = std::move(callback);
}

Result AudioRecorderSource::PrepareTake(const juce::File& file, int journalTrack)
{
    retired.reset();
    CancelPreparedTake();
    // The take's own file, made anew: whatever lies at its path goes, with its peaks.
    (void)ClipFile::Delete(file, file.getParentDirectory());

    AudioFormat format;
    GetAudioFormat(format);
    const int inputs = format.inputChannels.countNumberOfSetBits();
    if (inputs == 0)
    {
        dbg_message("AudioRecorderSource::PrepareTake: no input channel to record");
        return kResult_Error;
    }
    const int channels = std::min(inputs, kMaxTakeChannels);

    // A take that cannot be written is refused: starting anyway would let the player perform into nothing.
    auto* fileFormat = engine != nullptr ? engine->GetFileFormat(file.getFileExtension(), true) : nullptr;
    if (fileFormat == nullptr)
    {
        dbg_message("AudioRecorderSource::PrepareTake: no audio format writes \"" +
                    file.getFileExtension().toStdString() + "\" files");
        return kResult_Error;
    }
    juce::FileOutputStream* observed = nullptr; // the writer's own stream, flushed to disk by the take
    auto writer = MakeAudioFileWriter(*fileFormat, file, format.sampleRate, channels, kBitsPerSample, &observed);
    if (writer == nullptr)
    {
        (void)ClipFile::Delete(file, file.getParentDirectory()); // made by the stream before the writer refused it
        dbg_message("AudioRecorderSource::PrepareTake: cannot write audio to " + file.getFullPathName().toStdString());
        return kResult_Error;
    }

    // The writer thread starts with the first take: every open idea has a recorder, few of them record.
    if (!writerThread.isThreadRunning())
        writerThread.startThread();
    const int capacity = std::max(kFifoSamples, static_cast<int>(format.sampleRate * kFifoSeconds));
    auto next = std::make_unique<TakeWriter>(std::move(writer), observed, capacity, writerThread);
    if (journalTrack >= 0)
    {
        TakeJournal entry;
        entry.take = file.getFileName();
        entry.track = journalTrack;
        entry.sampleRate = format.sampleRate;
        if (!next->SetJournal(TakeJournal::For(file), entry, &recordStart))
            dbg_message("AudioRecorderSource::PrepareTake: cannot write the journal of " +
                        file.getFullPathName().toStdString());
    }
    prepared = std::move(next);
    preparedFile = file;
    return kResult_Success;
}

juce::File AudioRecorderSource::GetPreparedFile() const
{
    return prepared != nullptr ? preparedFile : juce::File();
}

void AudioRecorderSource::CancelPreparedTake()
{
    if (prepared == nullptr)
        return;
    (void)prepared->Finish();
    prepared.reset();
    (void)ClipFile::Delete(preparedFile, preparedFile.getParentDirectory()); // never played: the take's own
    TakeJournal::For(preparedFile).deleteFile();
    preparedFile = juce::File();
}

Result AudioRecorderSource::StartRecording(const juce::File& file)
{
    // A take still running is replaced; its file is closed here, under the lock (the controller never does
    // this: it starts a take only when the recorder is idle).
    if (recording.load())
        (void)StopRecording();
    const auto result = ReadyTake(file);
    if (result != kResult_Success)
        return result;
    BeginTake();
    return kResult_Success;
}

Result AudioRecorderSource::ReadyTake(const juce::File& file)
{
    if (recording.load())
        return kResult_Error;
    if (prepared == nullptr || preparedFile != file)
    {
        const auto result = PrepareTake(file);
        if (result != kResult_Success)
            return result;
    }
    (void)FinishTake();

    // The audio thread touches the take's counters, its envelope and its channel count only while recording,
    // so they are set here without the engine lock, before BeginTake makes the writer visible. The last take's
    // writer (and its FIFO) is freed by the next PrepareTake.
    fileName = preparedFile.getFullPathName();
    retired = std::move(take);
    take = std::move(prepared);
    preparedFile = juce::File();
    takeChannels = take->GetNumChannels();
    recordStart.store(-1);
    recordedSamples.store(0);
    AudioFormat format;
    GetAudioFormat(format);
    const int hold =
        std::max({1, kRewindBlocks * format.blockSize, static_cast<int>(format.sampleRate * kRewindSeconds)});
    if (held.getNumChannels() != takeChannels || held.getNumSamples() != hold)
        held.setSize(takeChannels, hold);
    held.clear(); // also brings the pages in before the audio thread writes them
    rewindLimit = hold;
    skipLimit = static_cast<std::int64_t>(format.sampleRate * kSkipSeconds);
    writeAt = engine != nullptr ? -static_cast<std::int64_t>(engine->GetTotalLatency()) : 0;
    takeEnd = 0;
    heldFrom = 0;
    nextClock = -1;
    envelope.reset();
    take->SetFailureCallback(takeFailed);
    take->Start();
    ready = true;
    return kResult_Success;
}

bool AudioRecorderSource::IsTakeReady() const
{
    return ready;
}

void AudioRecorderSource::BeginTake()
{
    if (!ready || take == nullptr)
        return;
    ready = false;
    std::lock_guard<std::mutex> lock(writerMutex);
    activeWriter.store(take.get());
    recording.store(true);
}

void AudioRecorderSource::EndTake()
{
    if (!recording.load())
        return;
    std::lock_guard<std::mutex> lock(writerMutex);
    activeWriter.store(nullptr);
    recording.store(false);
    // A render pass that saw the take before the stores above may still be writing to it. Short by construction:
    // it ends within microseconds (the audio thread never waits), and passes after it see no take. Past the limit
    // the take is closed anyway: what that pass still queues is not in the file, and the writer object itself
    // stays alive until the next take is prepared.
    if (!WaitBriefly([this] { return takeUsers.load() == 0; }, kTakeUseWaitLimitMs))
        dbg_message("AudioRecorderSource::EndTake: a render pass still writes the take after " +
                    std::to_string(kTakeUseWaitLimitMs) + " ms; the take is closed without what it adds");
    else if (take != nullptr)
        HandOn(*take, takeEnd); // what was held for a host's repeated cycles; the audio thread is done with it
    ended = std::move(take);
}

Result AudioRecorderSource::FinishTake()
{
    if (ended == nullptr)
        return kResult_Success;
    const auto result = ended->Finish(); // writes out what is queued and owed, then closes the file
    if (const auto lost = ended->GetLost(); lost > 0)
        dbg_message("AudioRecorderSource::FinishTake: the writer fell behind; " + std::to_string(lost) +
                    " samples of " + fileName.toStdString() + " stand as silence");
    if (result != kResult_Success)
        dbg_message("AudioRecorderSource::FinishTake: writing " + fileName.toStdString() + " failed");
    take = std::move(ended);
    return result;
}

Result AudioRecorderSource::StopRecording()
{
    EndTake();
    return FinishTake();
}

juce::String AudioRecorderSource::GetFileName()
{
    return fileName;
}

std::int64_t AudioRecorderSource::GetOverrunSamples() const
{
    const auto& current = ended != nullptr ? ended : take;
    return current != nullptr ? current->GetLost() : 0;
}

std::int64_t AudioRecorderSource::GetWrittenSamples() const
{
    const auto& current = ended != nullptr ? ended : take;
    return current != nullptr ? current->GetWritten() : 0;
}

bool AudioRecorderSource::HasTakeFailed() const
{
    const auto& current = ended != nullptr ? ended : take;
    return current != nullptr && current->HasFailed();
}

Result AudioRecorderSource::GetEnvelope(std::vector<float>& destination)
{
    envelope.getEnvelope(destination.data(), static_cast<int>(destination.size()));
    return kResult_Success;
}

std::int64_t AudioRecorderSource::GetRecordStart()
{
    return recordStart.load();
}

std::int32_t AudioRecorderSource::GetRecordedSamples()
{
    return recordedSamples.load();
}

bool AudioRecorderSource::IsRecording()
{
    return recording.load();
}

Result AudioRecorderSource::SetAudioFormat(const AudioFormat& format)
{
    const auto result = ProcessorSource::SetAudioFormat(format);
    envelope.setSampleRateIn(format.sampleRate);
    return result;
}

void AudioRecorderSource::SliceInput(int n, juce::AudioBuffer<float>& slice)
{
    engine->GetAudioBuffer(inputBuffer, true);
    const int available = inputBuffer.getNumSamples();
    // A pass that does not fit behind the parts already taken belongs to a new block.
    if (inputCursor >= available || inputCursor + n > available)
        inputCursor = 0;
    const int count = std::max(0, std::min(n, available - inputCursor));
    slice.setDataToReferTo(inputBuffer.getArrayOfWritePointers(), inputBuffer.getNumChannels(), inputCursor, count);
    inputCursor += count;
}

void AudioRecorderSource::WriteTake(const juce::AudioBuffer<float>* slice, int count, std::int64_t clock)
{
    auto* writer = activeWriter.load();
    if (writer == nullptr || count <= 0)
        return;
    // A clock that did not move on by the last pass was set: the samples go where it says they play.
    if (nextClock >= 0)
    {
        const std::int64_t moved = clock - nextClock;
        if (moved >= -rewindLimit && moved <= skipLimit)
            writeAt += moved;
    }
    nextClock = clock + count;

    const int sliceChannels = slice != nullptr ? slice->getNumChannels() : 0;
    const float* channels[kMaxTakeChannels] = {};
    for (int c = 0; c < takeChannels && sliceChannels > 0; ++c)
        channels[c] = slice->getReadPointer(std::min(c, sliceChannels - 1));
    const std::int64_t at = writeAt;
    writeAt += count;
    Place(*writer, at, sliceChannels > 0 ? channels : nullptr, count);
    recordedSamples.store(
        static_cast<std::int32_t>(std::min<std::int64_t>(takeEnd, std::numeric_limits<std::int32_t>::max())));
    if (sliceChannels > 0 && at + count > 0)
        envelope.process(*slice, static_cast<int>(std::max<std::int64_t>(0, -at)));
}

void AudioRecorderSource::Place(TakeWriter& writer, std::int64_t at, const float* const* channels, int count)
{
    const std::int64_t size = held.getNumSamples();
    const std::int64_t end = at + count;
    const std::int64_t from = std::max({at, heldFrom, std::int64_t{0}});
    if (from >= end)
        return;
    for (std::int64_t s = takeEnd; s < from;)
    {
        const int n = static_cast<int>(std::min(from - s, size));
        Hold(writer, s, nullptr, n);
        s += n;
    }
    for (std::int64_t s = from; s < end;)
    {
        const int n = static_cast<int>(std::min(end - s, size));
        const float* part[kMaxTakeChannels] = {};
        for (int c = 0; c < takeChannels && channels != nullptr; ++c)
            part[c] = channels[c] + (s - at);
        Hold(writer, s, channels != nullptr ? part : nullptr, n);
        s += n;
    }
}

void AudioRecorderSource::Hold(TakeWriter& writer, std::int64_t from, const float* const* channels, int count)
{
    const int size = held.getNumSamples();
    const std::int64_t end = from + count;
    if (end - heldFrom > size)
        HandOn(writer, end - size);
    for (int done = 0; done < count;)
    {
        const int at = static_cast<int>((from + done) % size);
        const int n = std::min(count - done, size - at);
        for (int c = 0; c < takeChannels; ++c)
        {
            if (channels != nullptr)
                held.copyFrom(c, at, channels[c] + done, n);
            else
                held.clear(c, at, n);
        }
        done += n;
    }
    takeEnd = std::max(takeEnd, end);
}

void AudioRecorderSource::HandOn(TakeWriter& writer, std::int64_t upTo)
{
    const int size = held.getNumSamples();
    upTo = std::min(upTo, takeEnd);
    while (heldFrom < upTo)
    {
        const int at = static_cast<int>(heldFrom % size);
        const int n = static_cast<int>(std::min<std::int64_t>(upTo - heldFrom, size - at));
        const float* channels[kMaxTakeChannels] = {};
        for (int c = 0; c < takeChannels; ++c)
            channels[c] = held.getReadPointer(c, at);
        writer.Write(channels, n);
        heldFrom += n;
    }
}

void AudioRecorderSource::Monitor(const juce::AudioBuffer<float>& slice, juce::AudioBuffer<float>& out)
{
    const int inputs = slice.getNumChannels();
    const int outputs = out.getNumChannels();
    const int count = std::min(slice.getNumSamples(), out.getNumSamples());
    if (inputs == 0 || outputs == 0 || count == 0)
        return;
    if (inputs == outputs)
    {
        for (int c = 0; c < outputs; ++c)
            out.copyFrom(c, 0, slice, c, 0, count);
    }
    else if (inputs == 1)
    {
        for (int c = 0; c < outputs; ++c)
            out.copyFrom(c, 0, slice, 0, 0, count);
    }
    else if (outputs == 1)
    {
        const float gain = 1.0f / static_cast<float>(inputs);
        for (int c = 0; c < inputs; ++c)
            out.addFrom(0, 0, slice, c, 0, count, gain);
    }
}

AudioRecorderSource::TakeUse::TakeUse(std::atomic<int>& usersIn) noexcept : users(usersIn)
{
    users.fetch_add(1);
}

AudioRecorderSource::TakeUse::~TakeUse()
{
    users.fetch_sub(1);
}

Result AudioRecorderSource::Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    Processor::Process(blockStart, flags, buffer);
    // Only the render pass owns the block: the other passes run over the same buffer after it has been
    // mixed, and clearing it there would wipe what this source's track already delivered.
    if ((*flags & kPassFlag_Render) == 0)
        return kResult_Success;
    buffer->clear();

    AudioFormat format;
    GetAudioFormat(format);
    if ((*flags & kPassFlag_Bouncing) != 0 || engine == nullptr)
        return kResult_Success;
    // A device whose inputs are all disconnected for a while (a JACK client being re-patched) still runs: the
    // take goes on with silence, so what is recorded after the inputs come back keeps its place.
    const bool noInput = format.inputChannels.isZero();
    if (noInput && !recording.load())
        return kResult_Success;

    juce::AudioBuffer<float> slice; // refers to the engine's input: no samples of its own
    if (!noInput)
        SliceInput(buffer->getNumSamples(), slice);

    auto* transport = engine->GetTransport();
    // EndTake waits for this section to end before the take's file may be closed.
    const TakeUse use(takeUsers);
    ITimeManager* timeManager = engine->GetTimeManager();
    // A take begins with a block that plays: not in a count-in, nor while a plug-in's host stands.
    const bool begun = recordStart.load() >= 0;
    if (recording.load() && transport != nullptr && !transport->IsWaiting() &&
        (begun || timeManager == nullptr || !timeManager->IsTakeStartHeld()))
    {
        if (!begun)
        {
            Time start = transport->TimelineFromSampleTime(blockStart);
            if (!start.IsInSamples() && timeManager != nullptr)
                start = timeManager->ToSamples(start);
            recordStart.store(start.int64());
            // After this block's seeks: a seek made from here on moved a take that was being written.
            if (timeManager != nullptr)
                timeManager->NoteTakeBegun();
        }
        const int count = noInput ? buffer->getNumSamples() : slice.getNumSamples();
        const std::int64_t clock = timeManager != nullptr
                                       ? timeManager->ToSamples(timeManager->GetTimelineClockTime()).int64()
                                       : std::max<std::int64_t>(nextClock, 0);
        WriteTake(noInput ? nullptr : &slice, count, clock);
    }

    if (inputMonitoring.load())
    {
        if (slice.getNumChannels() > 0)
            *flags &= ~kPassFlag_Silent;
        Monitor(slice, *buffer);
    }
    return kResult_Success;
}

} // namespace nr
