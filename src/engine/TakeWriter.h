#pragma once

#include "engine/TakeJournal.h"
#include "interfaces/NRTypes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace nr
{

/** Writes one take: the audio thread queues samples into a lock-free FIFO, a time-slice thread encodes them
    into the take file, and the message thread finishes the file after the take has stopped.

    No sample that reaches Write loses its place in the take. When the FIFO has no room (the writer thread
    held up for longer than the FIFO holds), the samples that did not fit are owed as silence and the next
    samples queue behind it; of what is still owed when the take finishes, at most one FIFO's worth is written
    then (the take ends early by the rest, with a log line), so finishing never takes longer than a FIFO.

    For a take that survives a crash, the writer thread flushes the file to disk at least every
    kFlushIntervalMs and first records the take's start in its journal (see TakeJournal) once it is known,
    before any of its audio reaches the file. A write or flush that fails (disk full, device gone) ends the
    writing: what reached the file stays, later samples are dropped, and the failure callback runs once on
    the writer thread. */
class TakeWriter : private juce::TimeSliceClient
{
public:
    static constexpr int kFlushIntervalMs = 500;

    /** stream is the file stream the writer owns (observed to flush it); capacity in samples per channel. */
    TakeWriter(std::unique_ptr<juce::AudioFormatWriter> writer, juce::FileOutputStream* stream, int capacity,
               juce::TimeSliceThread& thread);
    /** Finishes the take when that has not happened yet. */
    ~TakeWriter() override;

    TakeWriter(const TakeWriter&) = delete;
    TakeWriter& operator=(const TakeWriter&) = delete;

    /** The journal to keep while recording: written now with the entry as given, and again by the writer
        thread with the start once *start holds one (>= 0). start must outlive this writer. */
    bool SetJournal(const juce::File& file, const TakeJournal& entry, const std::atomic<std::int64_t>* start);
    /** Called once, on the writer thread, when a write or flush fails. Set before Start. */
    void SetFailureCallback(std::function<void()> callback) { onFailure = std::move(callback); }
    /** Hands the writer to its thread. */
    void Start();

    /** Audio thread: queues count samples of each channel (as many channels as the take has); no allocation,
        no lock. */
    void Write(const float* const* channels, int count);

    /** Message thread, once the audio thread no longer writes: encodes what is queued and what is owed (at
        most one FIFO of silence), then closes the file. 0, or 1 when any write or the close failed (the file
        keeps what was written). */
    Result Finish();

    bool HasFailed() const { return failed.load(); }
    /** Samples the file has been given so far. */
    std::int64_t GetWritten() const { return written.load(); }
    /** Samples that found no room in the FIFO and stand as silence in the take. */
    std::int64_t GetLost() const { return lost.load(); }
    int GetNumChannels() const { return channelCount; }

private:
    int useTimeSlice() override;
    /** Writer thread (or the finishing thread): encodes what the FIFO holds; false after a failure. */
    bool Drain();
    bool WriteSilence(std::int64_t count);
    bool FlushFile();
    void UpdateJournal();
    void Fail();
    /** Audio thread: copies count samples (null channels: zeros) into the FIFO; the number it took. */
    int Push(const float* const* channels, int count);

    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr;
    juce::TimeSliceThread& thread;
    const int channelCount;
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> storage;
    juce::AudioBuffer<float> zeros; // the source of owed silence
    std::int64_t owed = 0;          // audio thread while recording; the finishing thread after
    std::atomic<std::int64_t> written{0};
    std::atomic<std::int64_t> lost{0};
    std::atomic<bool> failed{false};
    bool started = false;
    bool finished = false;
    juce::uint32 lastFlush = 0;
    std::int64_t writtenAtFlush = 0;

    juce::File journalFile;
    TakeJournal journal;
    const std::atomic<std::int64_t>* journalStart = nullptr;
    bool journalHasStart = false;
    std::function<void()> onFailure;
};

} // namespace nr
