#pragma once

#include "dsp/WaveEnvelope.h"
#include "engine/ProcessorSource.h"
#include "engine/TakeWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nr
{

/** Records the engine's audio input into a take file and, with input monitoring on, puts the input into
    the block of the track it is connected to (so it is heard through that track's effects, pan and gain).

    The take skips the engine's total latency (input plus output) from the first block outside a count-in,
    so it lines up with what was heard; record start is that block's timeline position. From then on each
    block's samples go where the timeline clock says the block plays: a clock set forward (a host whose
    driver skipped cycles) leaves a stretch of silence as long as the skip, and a clock set back (a repeated
    cycle) writes over what the take holds there. The newest samples are therefore held back on the audio
    thread (kRewindSeconds, at least kRewindBlocks blocks) before they go to the writer; a move of the clock
    beyond what can be placed (further back than is held, or more than kSkipSeconds on) leaves the samples
    one after another, as a seek that is about to end the take does. Encoding and disk
    work happen on the "AudioRecorder Writer Thread" (see TakeWriter): every sample handed to the take
    keeps its place, the file is flushed to disk at least twice a second and a journal beside it names the
    take's start, so a take survives a crash of the program.

    Opening and closing the take file are kept out of the engine lock: PrepareTake opens it and ReadyTake starts
    its writer, BeginTake only hands the writer to the audio thread and EndTake takes it back (neither needs the
    lock), and FinishTake closes the file. */
class AudioRecorderSource : public ProcessorSource
{
public:
    /** Samples per channel the writer's FIFO holds at least; it holds kFifoSeconds of audio when that is more. */
    static constexpr int kFifoSamples = 32768;
    static constexpr int kFifoSeconds = 10;
    /** How far back a take can be written over: this long, and at least this many blocks of the format. */
    static constexpr double kRewindSeconds = 0.25;
    static constexpr int kRewindBlocks = 8;
    /** The longest move of the clock forward that a take follows with silence. */
    static constexpr double kSkipSeconds = 2.0;

    explicit AudioRecorderSource(IEngine* engine);
    ~AudioRecorderSource() override;

    /** Copy the input into the output block (message thread). */
    virtual void SetInputMonitoring(bool on);
    virtual bool GetInputMonitoring();
    /** Message thread, without the engine lock: creates the take file (replaced when it exists) and its
        writer, 16-bit audio in the format the engine gives the file's extension, at most two channels. With
        journalTrack >= 0 a journal beside the take names it and that track until the take is placed. 1, and
        nothing prepared, when the format has no input channel, the extension has no writable format or the
        file or its writer cannot be made. */
    [[nodiscard]] Result PrepareTake(const juce::File& file, int journalTrack = -1);
    /** The file of the take PrepareTake made and no StartRecording has begun yet; none otherwise. */
    juce::File GetPreparedFile() const;
    /** Removes a prepared take that was not started, with its file and journal. */
    void CancelPreparedTake();
    /** Message thread, engine lock held. Starts the take prepared for file, or prepares one first (as
        PrepareTake without a journal); 1, and idle, when none can be made. ReadyTake then BeginTake. */
    [[nodiscard]] virtual Result StartRecording(const juce::File& file);
    /** Message thread, without the engine lock, while no take runs: makes the take prepared for file (or one
        prepared now, as StartRecording does) the current one, its counters reset and its writer thread running,
        without the audio thread seeing it yet. 1, and nothing ready, while recording or when no take can be
        made. */
    [[nodiscard]] Result ReadyTake(const juce::File& file);
    /** True from a ReadyTake until BeginTake. */
    bool IsTakeReady() const;
    /** Message thread, engine lock not needed: the audio thread starts writing the ready take at its next render
        pass (everything it reads was set by ReadyTake before the writer is published). Nothing without one. */
    void BeginTake();
    /** EndTake then FinishTake: the take is complete on disk when it returns. 0, or 1 when writing it failed
        (the file keeps what was written). */
    virtual Result StopRecording();
    /** Message thread, engine lock not needed: the audio thread stops writing; returns once a render pass that
        still saw the take has ended (microseconds: the audio thread never waits). The file stays open for
        FinishTake. */
    void EndTake();
    /** Message thread, after the engine lock: writes out what is queued (and silence still owed) and closes
        the take ended by EndTake. 0, or 1 when writing it failed; 0 when there is nothing to close. */
    Result FinishTake();
    /** Runs on the writer thread when writing the running take fails (disk full, device gone); the take is
        not stopped by itself. Set on the message thread while no take runs. */
    void SetTakeFailedCallback(std::function<void()> callback);
    /** The full path of the current or last take. */
    virtual juce::String GetFileName();
    /** The newest live peaks, right-aligned in destination; leading positions keep their values when fewer
        peaks are held. 0. */
    virtual Result GetEnvelope(std::vector<float>& destination);
    /** Timeline position of the take's first block in samples; -1 until that block is processed. */
    virtual std::int64_t GetRecordStart();
    /** Samples of this take so far, each at its place (silence that stood in for an overrun included). */
    virtual std::int32_t GetRecordedSamples();
    virtual bool IsRecording();

    /** Samples of this take the FIFO had no room for; they stand as silence in the take. */
    std::int64_t GetOverrunSamples() const;
    /** Samples of this take the writer has written to the file so far (message thread). */
    std::int64_t GetWrittenSamples() const;
    /** Writing this take failed (message thread). */
    bool HasTakeFailed() const;

    /** Also tells the live envelope the input rate and sizes the audio thread's work buffers. */
    Result SetAudioFormat(const AudioFormat& format) override;
    /** Audio thread, in every pass of the track it feeds: records and monitors in the render pass only,
        nothing while bouncing. No allocation while the block fits the format, no blocking lock. */
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;

private:
    /** Audio thread: the part of the engine's input block that belongs to a render pass of n samples. A
        block the time manager splits (at a count-in end or a loop end) is rendered in parts, and each part
        takes the next samples of the same input block. */
    void SliceInput(int n, juce::AudioBuffer<float>& slice);
    /** Audio thread: count samples of the pass that reads the clock at clock go into the take (from the
        slice, or silence without one) at their place; the audio part also feeds the envelope. */
    void WriteTake(const juce::AudioBuffer<float>* slice, int count, std::int64_t clock);
    /** Audio thread: puts count samples (null: silence) at take sample at, over what is held there; what lies
        before the take (the latency skipped) or was handed to the writer already is left out, and a stretch
        between the take's end and at becomes silence. */
    void Place(TakeWriter& writer, std::int64_t at, const float* const* channels, int count);
    /** Audio thread: copies samples [from, from + count) of the take, at most one hold long, into the hold,
        handing the oldest held samples to the writer first where they must make room. */
    void Hold(TakeWriter& writer, std::int64_t from, const float* const* channels, int count);
    /** Hands the held samples before take sample upTo to writer. The audio thread, or the message thread once
        the audio thread no longer writes the take. */
    void HandOn(TakeWriter& writer, std::int64_t upTo);
    /** Audio thread: puts the input slice into out by the channel rules (equal, one into all, all into one). */
    static void Monitor(const juce::AudioBuffer<float>& slice, juce::AudioBuffer<float>& out);

    /** Counts the audio thread's render passes in their take section, for EndTake to wait out. */
    struct TakeUse
    {
        explicit TakeUse(std::atomic<int>& users) noexcept;
        ~TakeUse();
        TakeUse(const TakeUse&) = delete;
        TakeUse& operator=(const TakeUse&) = delete;
        std::atomic<int>& users;
    };

    std::mutex writerMutex;
    std::atomic<int> takeUsers{0}; // render passes in their take section now
    std::atomic<bool> inputMonitoring{false};
    std::atomic<bool> recording{false};
    bool ready = false;                   // a take was readied and not begun yet (message thread)
    juce::AudioBuffer<float> inputBuffer; // refers to the engine's input block
    juce::AudioBuffer<float> held;        // the take's newest samples, a ring indexed by take sample
    juce::TimeSliceThread writerThread{"AudioRecorder Writer Thread"};
    std::atomic<std::int32_t> recordedSamples{0};
    std::atomic<std::int64_t> recordStart{0};
    // The take's place, audio thread while recording (set by ReadyTake before the take is handed over):
    std::int64_t writeAt = 0;    // take sample of the next input sample (negative while the latency is skipped)
    std::int64_t takeEnd = 0;    // samples in the take, held ones included
    std::int64_t heldFrom = 0;   // take samples before this one went to the writer
    std::int64_t nextClock = -1; // timeline position in samples where the next pass plays when nothing moves
    std::int64_t rewindLimit = 0, skipLimit = 0; // samples
    WaveEnvelope envelope;
    std::unique_ptr<TakeWriter> take;     // the running or last take (message thread)
    std::unique_ptr<TakeWriter> prepared; // opened by PrepareTake, not started yet
    std::unique_ptr<TakeWriter> ended;    // taken from the audio thread by EndTake, not closed yet
    std::unique_ptr<TakeWriter> retired;  // the last take, replaced under the engine lock; freed by PrepareTake
    juce::File preparedFile;
    std::atomic<TakeWriter*> activeWriter{nullptr};
    juce::String fileName;
    std::function<void()> takeFailed;

    int takeChannels = 0; // channels of the take's writer
    int inputCursor = 0;  // samples of the current input block already given to render passes
};

} // namespace nr
