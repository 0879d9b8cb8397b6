#include "engine/TakeWriter.h"

#include "foundation/basics/Debug.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <array>
#include <string>

namespace nr
{

namespace
{
constexpr int kMaxChannels = 8;
constexpr int kSilenceBlock = 4096;
constexpr int kIdleWaitMs = 5;
constexpr int kFailedWaitMs = 200;
} // namespace

TakeWriter::TakeWriter(std::unique_ptr<juce::AudioFormatWriter> writerIn, juce::FileOutputStream* streamIn,
                       int capacity, juce::TimeSliceThread& threadIn)
    : writer(std::move(writerIn)), stream(streamIn), thread(threadIn),
      channelCount(writer != nullptr ? std::clamp(static_cast<int>(writer->getNumChannels()), 1, kMaxChannels) : 1),
      fifo(std::max(capacity, 2) + 1) // one slot of an AbstractFifo always stays empty
{
    storage.setSize(channelCount, fifo.getTotalSize());
    // The allocation gives pages the kernel maps on first touch. Written here, they are in place before the
    // audio thread queues into them, which would otherwise fault on a fresh page every few blocks for the FIFO's
    // first round (a page the kernel has to find, and may reclaim or compact memory for, on the audio thread).
    storage.clear();
    zeros.setSize(channelCount, kSilenceBlock);
    zeros.clear();
    lastFlush = juce::Time::getMillisecondCounter();
}

TakeWriter::~TakeWriter()
{
    (void)Finish();
}

bool TakeWriter::SetJournal(const juce::File& file, const TakeJournal& entry, const std::atomic<std::int64_t>* start)
{
    journalFile = file;
    journal = entry;
    journalStart = start;
    journalHasStart = entry.start >= 0;
    return journal.Write(journalFile);
}

void TakeWriter::Start()
{
    if (started || finished)
        return;
    started = true;
    thread.addTimeSliceClient(this);
}

int TakeWriter::Push(const float* const* channels, int count)
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite(count, start1, size1, start2, size2);
    const int taken = size1 + size2;
    int from = 0;
    for (const auto& [at, size] : {std::pair{start1, size1}, std::pair{start2, size2}})
    {
        if (size <= 0)
            continue;
        for (int c = 0; c < channelCount; ++c)
        {
            if (channels == nullptr)
                storage.clear(c, at, size);
            else
                storage.copyFrom(c, at, channels[c] + from, size);
        }
        from += size;
    }
    fifo.finishedWrite(taken);
    return taken;
}

void TakeWriter::Write(const float* const* channels, int count)
{
    if (count <= 0 || failed.load())
        return;
    if (owed > 0)
    {
        const auto room = static_cast<std::int64_t>(fifo.getFreeSpace());
        owed -= Push(nullptr, static_cast<int>(std::min(owed, room)));
    }
    if (owed > 0)
    {
        // Still behind: these samples keep their place as silence after what is owed already.
        owed += count;
        lost.fetch_add(count);
        return;
    }
    const int taken = Push(channels, count);
    if (taken < count)
    {
        owed += count - taken;
        lost.fetch_add(count - taken);
    }
}

void TakeWriter::UpdateJournal()
{
    if (journalHasStart || journalStart == nullptr || journalFile == juce::File())
        return;
    const auto start = journalStart->load();
    if (start < 0)
        return;
    journal.start = start;
    journalHasStart = true;
    if (!journal.Write(journalFile))
        dbg_message("TakeWriter: cannot update the journal " + journalFile.getFullPathName().toStdString());
}

bool TakeWriter::Drain()
{
    while (!failed.load())
    {
        const int ready = fifo.getNumReady();
        if (ready <= 0)
            return true;
        // The journal names the take's start before any of its audio can reach the disk.
        UpdateJournal();
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead(ready, start1, size1, start2, size2);
        bool ok = true;
        for (const auto& [at, size] : {std::pair{start1, size1}, std::pair{start2, size2}})
        {
            if (size <= 0 || !ok)
                continue;
            std::array<const float*, kMaxChannels> pointers{};
            for (int c = 0; c < channelCount; ++c)
                pointers[static_cast<size_t>(c)] = storage.getReadPointer(c, at);
            ok = writer->writeFromFloatArrays(pointers.data(), channelCount, size);
            if (ok)
                written.fetch_add(size);
        }
        fifo.finishedRead(size1 + size2);
        if (!ok)
        {
            Fail();
            return false;
        }
    }
    return false;
}

bool TakeWriter::WriteSilence(std::int64_t count)
{
    std::array<const float*, kMaxChannels> pointers{};
    for (int c = 0; c < channelCount; ++c)
        pointers[static_cast<size_t>(c)] = zeros.getReadPointer(c);
    while (count > 0)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(count, kSilenceBlock));
        if (!writer->writeFromFloatArrays(pointers.data(), channelCount, n))
            return false;
        written.fetch_add(n);
        count -= n;
    }
    return true;
}

bool TakeWriter::FlushFile()
{
    (void)writer->flush(); // a WAV writer brings its header up to date; other formats have nothing to do
    if (stream == nullptr)
        return true;
    stream->flush(); // to the disk, so a crash keeps what was recorded up to now
    return !stream->getStatus().failed();
}

void TakeWriter::Fail()
{
    if (failed.exchange(true))
        return;
    dbg_message("TakeWriter: writing the take failed" +
                (stream != nullptr ? ": " + stream->getStatus().getErrorMessage().toStdString() : std::string()));
    if (!finished && onFailure)
        onFailure();
}

int TakeWriter::useTimeSlice()
{
    if (failed.load() || writer == nullptr)
        return kFailedWaitMs;
    if (!Drain())
        return kFailedWaitMs;
    const auto now = juce::Time::getMillisecondCounter();
    if (now - lastFlush >= static_cast<juce::uint32>(kFlushIntervalMs))
    {
        lastFlush = now;
        const auto count = written.load();
        if (count != writtenAtFlush)
        {
            writtenAtFlush = count;
            if (!FlushFile())
            {
                Fail();
                return kFailedWaitMs;
            }
        }
    }
    return kIdleWaitMs;
}

Result TakeWriter::Finish()
{
    if (finished)
        return failed.load() || writer == nullptr ? kResult_Error : kResult_Success;
    if (started)
        thread.removeTimeSliceClient(this); // waits for a slice that runs now
    finished = true;                        // no slice runs any more: a failure from here on calls nobody
    if (writer == nullptr)
        return kResult_Error;

    // Everything that reached the FIFO is written: at most one FIFO, since the audio thread no longer writes.
    bool ok = !failed.load() && Drain();
    if (ok && owed > 0)
    {
        // Owed silence stands at the end of the take, for samples the FIFO had no room for. A writer held up
        // for long owes any amount of it; writing more than one FIFO's worth here would hold the message
        // thread for as long, so the take ends early by the rest, which held no audio.
        const auto limit = static_cast<std::int64_t>(fifo.getTotalSize() - 1);
        if (owed > limit)
            dbg_message("TakeWriter::Finish: the take ends " + std::to_string(owed - limit) +
                        " samples early: that much of the silence owed for samples the writer had no room for is "
                        "not written");
        ok = WriteSilence(std::min(owed, limit));
    }
    owed = 0;
    ok = ok && FlushFile();
    if (!ok)
        Fail();
    writer.reset(); // completes and closes the file
    stream = nullptr;
    return failed.load() ? kResult_Error : kResult_Success;
}

} // namespace nr
