#pragma once

#include "dsp/WaveEnvelope.h"
#include "engine/ProcessorSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nr
{

/** Records the engine's audio input into a take file and, with input monitoring on, puts the input into
    the block of the track it is connected to (so it is heard through that track's effects, pan and gain).

    The take skips the engine's total latency (input plus output) from the first block outside a count-in,
    so it lines up with what was heard; record start is that block's timeline position. Encoding and disk
    work happen on the "AudioRecorder Writer Thread", fed through the threaded writer's lock-free FIFO.
    A FIFO overrun is padded with silence as soon as there is room again, so later audio keeps its place;
    the lost samples are counted and reported when the take stops. */
class AudioRecorderSource : public ProcessorSource
{
public:
    /** Samples per channel the writer's FIFO holds (about 0.74 s at 44.1 kHz). */
    static constexpr int kFifoSamples = 32768;

    explicit AudioRecorderSource(IEngine* engine);
    ~AudioRecorderSource() override;

    /** Copy the input into the output block (message thread). */
    virtual void SetInputMonitoring(bool on);
    virtual bool GetInputMonitoring();
    /** Message thread, engine lock held. Starts a take into file (replaced when it exists) as 16-bit audio in
        the format the engine gives the file's extension, with at most two channels. 1, and idle, when the
        format has no input channel, the extension has no writable format or the file or its writer cannot
        be made. */
    [[nodiscard]] virtual Result StartRecording(const juce::File& file);
    /** Message thread, engine lock held: writes out what the FIFO holds and closes the take; 0. */
    virtual Result StopRecording();
    /** The full path of the current or last take. */
    virtual juce::String GetFileName();
    /** The newest live peaks, right-aligned in destination; leading positions keep their values when fewer
        peaks are held. 0. */
    virtual Result GetEnvelope(std::vector<float>& destination);
    /** Timeline position of the take's first block in samples; -1 until that block is processed. */
    virtual std::int64_t GetRecordStart();
    /** Samples handed to the writer in this take (silence that stood in for an overrun included). */
    virtual std::int32_t GetRecordedSamples();
    virtual bool IsRecording();

    /** Samples of this take the FIFO had no room for; each was replaced by silence where room allowed. */
    std::int64_t GetOverrunSamples() const { return overrunSamples.load(); }
    /** Samples of this take the writer thread has written to the file so far (any thread). */
    std::int64_t GetWrittenSamples() const { return writtenCounter.written.load(); }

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
    /** Audio thread: hands samples [offset, end) of the slice to the writer and the envelope. */
    void WriteTake(const juce::AudioBuffer<float>& slice, int offset);
    /** Audio thread: pushes count samples into the FIFO; false, and nothing pushed, when it has no room. */
    bool PushToWriter(juce::AudioFormatWriter::ThreadedWriter& writer, const juce::AudioBuffer<float>& slice,
                      int offset, int count);
    /** Audio thread: puts the input slice into out by the channel rules (equal, one into all, all into one). */
    static void Monitor(const juce::AudioBuffer<float>& slice, juce::AudioBuffer<float>& out);

    std::mutex writerMutex;
    std::atomic<bool> inputMonitoring{false};
    std::atomic<bool> recording{false};
    juce::AudioBuffer<float> inputBuffer; // refers to the engine's input block
    juce::TimeSliceThread writerThread{"AudioRecorder Writer Thread"};
    std::atomic<std::int32_t> recordedSamples{0};
    std::atomic<std::int64_t> recordStart{0};
    std::int64_t latencyCountdown = 0;
    WaveEnvelope envelope;
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> threadedWriter;
    std::atomic<juce::AudioFormatWriter::ThreadedWriter*> activeWriter{nullptr};
    juce::String fileName;

    int takeChannels = 0;               // channels of the take's writer
    int inputCursor = 0;                // samples of the current input block already given to render passes
    juce::AudioBuffer<float> silence;   // zeros that stand in for samples an overrun lost
    std::int64_t pendingSilence = 0;    // lost samples still to be replaced by silence
    std::atomic<std::int64_t> overrunSamples{0};

    /** Told by the writer thread after each block it wrote to the take file. */
    struct WrittenCounter : juce::AudioFormatWriter::ThreadedWriter::IncomingDataReceiver
    {
        void reset(int, double, juce::int64) override { written.store(0); }
        void addBlock(juce::int64, const juce::AudioBuffer<float>&, int, int numSamples) override
        {
            written.fetch_add(numSamples);
        }
        std::atomic<std::int64_t> written{0};
    };
    WrittenCounter writtenCounter;
};

} // namespace nr
