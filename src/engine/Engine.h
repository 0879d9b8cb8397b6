#pragma once

#include "engine/AudioFormatSnapshot.h"
#include "engine/LinkedLameEncoderFormat.h"
#include "engine/MissedBlockCounter.h"
#include "foundation/basics/MessageLink.h"
#include "foundation/basics/RealtimeListenerArray.h"
#include "interfaces/IDeviceManager.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITransport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nr
{

class INRController;
class TimeManager;
class Transport;

/** The audio heart of one controller: owns the time manager (95 BPM, 4/4) and the transport, holds the
    open idea's graph and turns each device or host block into one Tick of its listeners under the engine's
    recursive mutex. It also offers the audio file formats (JUCE's basic formats for reading and writing,
    plus our MP3 writer) and the latencies. Behaviour that only the standalone program has (device
    listening, device latencies) follows the process-wide program kind. */
class Engine : public IEngine, public IDeviceManager::Listener
{
public:
    /** Touches no device. An offline engine (offline true) renders away from the live audio: it never joins
        the device manager, keeps the format it is given (the device's is never taken), reaches its time manager
        without a controller and keeps no missed-block report. */
    explicit Engine(bool offline = false);
    ~Engine() override;

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    ITimeManager* GetTimeManager() override;
    ITransport* GetTransport() override;
    /** 3 when initialised already, 17 without a graph; else the time manager's result (1 without a
        controller). The graph is initialised and prepared outside the mutex (nothing ticks it until the time
        manager joins the listeners at the end); the mutex is held only to claim the engine and hand it the
        graph. */
    Result Initialize(IProcessorGraph* graph) override;
    /** 3 when not initialised. Does not stop the engine. The time manager leaves the listeners under the
        mutex; the graph is finalised after it, outside. */
    Result Finalize() override;
    /** Message thread: the blocks play next instead of the current graph, without the engine mutex. The time
        manager leaves the listeners (waiting at most for the block in progress), so blocks tick nothing
        meanwhile; the old graph is finalised, next initialised and prepared, and beforeHeard runs (inside an
        UnheardBuild: the place to set the transport and wire next); then the time manager joins again. The
        transport and time manager keep their state. Not initialised: Initialize, then beforeHeard under the
        mutex. The old graph is the caller's to free afterwards. 17 for a null graph, else Initialize's result
        or next's. */
    Result ReplaceGraph(IProcessorGraph* next, const std::function<void()>& beforeHeard);
    Result Start() override;
    Result Stop() override;
    bool IsStarted() override;
    bool IsInitialized() override;
    bool IsOffline() const override { return offline; }
    void SetProcessorGraph(IProcessorGraph* graph) override;
    juce::AudioFormatManager* GetAudioFormatManager() override;
    juce::AudioFormat* GetFileFormat(const juce::String& extension, bool forWriting) override;
    /** Bounce that stops when the calling juce::Thread is asked to exit. */
    Result Bounce(const juce::File& file) override;
    /** Renders the idea up to the end of its recorded audio, in 1000-frame blocks, into a stereo file of the
        format of file's extension, at bits per sample (16 by default; the format's deepest when it has not that
        depth; 32 in a WAV file holds the samples as floats, unclipped). The engine mutex is held for each block's tick
       only: the file is written outside it, and the audio entries stay silent while bouncing. shouldStop is asked
       before every block: true ends the render with 17 (kResult_Incomplete), the destination untouched. 3 without a
       graph; 1 when no writer can be made for file (nothing rendered, the destination untouched) or writing fails. The
        engine is left started, its format restored (under the mutex) and the transport stopped where it was.
        latencySamples: how late the graph's output comes (a limiter's look-ahead); that many more samples are
        rendered and the first ones dropped, so the file holds the idea from its first sample to its last. */
    Result Bounce(const juce::File& file, const std::function<bool()>& shouldStop, int latencySamples = 0,
                  int bits = 16);
    bool IsBouncing() override;
    void NoteUnreadAudio() override { missedBlocks.NoteUnread(); }
    void SetRendersOffline(bool offline) override { hostRendersOffline = offline; }
    bool RendersOffline() override { return !started.load() || bouncing.load() || hostRendersOffline.load(); }
    /** Host's audio thread: tries the engine mutex as the device entry does and, when every try fails, counts
        the block as missed and waits for it (the plug-in has already tried it), then ticks with denormals off.
        A block longer than the format's block size is ticked in pieces of that size. Silent while this engine
        bounces (its blocks belong to the render then). No allocation. */
    Result ProcessBlock(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) override;
    /** Any thread. The format is read from a copy published whenever it changes, without the engine mutex
        (falling back to the mutex only for a device with channels beyond 63); it is set under the mutex. */
    Result GetAudioFormat(AudioFormat& format) override;
    Result SetAudioFormat(const AudioFormat& format) override;
    /** Audio thread: refers buffer to the current block (the bounce block while bouncing). No allocation
        for up to 32 channels. */
    Result GetAudioBuffer(juce::AudioBuffer<float>& buffer, bool isInput) override;
    int GetInputLatency() override;
    int GetOutputLatency() override;
    int GetTotalLatency() override;
    /** A plain copy when the extensions match, the rate is at most 48000 Hz and the file has one or two
        channels, else a re-encode (rate limited to 48000 Hz except for MP3; more than two channels mixed down to
        stereo, ChannelFold). 20 when source is no file; 4 when source and destination are the
        same file; 1 when reading, writing or copying fails. Output goes through a temporary sibling, so a
        failure leaves no partial destination. Takes no engine lock. */
    Result ConvertFile(const juce::File& source, const juce::File& destination) override;
    std::recursive_mutex& GetMutex() override;
    /** 7 (kResult_Memory) when the list is full. A joining listener hears that the engine runs before it
        joins, outside the mutex. */
    Result AddListener(IEngine::Listener* listener) override;
    /** Takes the engine mutex, so a removal never overlaps a block being ticked. */
    Result RemoveListener(IEngine::Listener* listener) override;
    Result AddBounceProgressListener(BounceProgressListener* listener) override;
    Result RemoveBounceProgressListener(BounceProgressListener* listener) override;

    /** Must precede Initialize, which hands the controller to the time manager. */
    void SetController(INRController* controller);
    /** Runs on the message thread when the device stopped the engine and did not start it again by then (a
        device that restarts at once, as JACK does when its connections change, is not lost). Set on the message
        thread before the device runs. */
    void SetDeviceLostCallback(std::function<void()> callback);

    /** Blocks of either audio entry that found the engine busy or took longer than they last; any thread.
        A device block during a bounce is not counted (it is meant to be silent), nor are the bounce's own.
        From a Start on the message thread to a Stop there, log lines written there report them as they grow.
        Also the blocks in which a track's audio was not in memory yet (NoteUnreadAudio). */
    MissedBlockCounter::Counts GetMissedBlocks() const { return missedBlocks.Get(); }
    void ResetMissedBlocks() { missedBlocks.Reset(); }

    /** Set for the length of an offline render: the device entry then returns at once and the sinks
        render into the bounce block. */
    void SetBouncing(bool isBouncing);

    // IDeviceManager::Listener (standalone program)
    void DeviceFlagChanged(bool newValue) override;
    void DeviceStarting(IDeviceManager* manager) override;
    void DeviceStopped() override;
    /** Device thread: tries the engine mutex up to 10 times and never waits; when every try fails the
        block is silent and counted as missed. Ticks with denormals off, a block longer than the format's block
        size in pieces of that size. No allocation unless the device's channel count changes. */
    void AudioDeviceIOCallback(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) override;

private:
    /** Standalone: the device manager's format is copied into into when its rate and block size are not 0. */
    void TakeDeviceFormat(AudioFormat& into);
    /** Audio thread, mutex held: refers the blocks to the given buffers and ticks every listener, in pieces of
        at most the format's block size (the size every processor prepared its buffers for). */
    void TickListeners(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);
    /** Audio thread: up to 10 tries of the engine mutex without waiting; true when one succeeded. */
    bool TryLockForAudio();
    /** Audio thread, mutex held, after the block: counts it when it took longer than it lasts. */
    void NoteBlockTime(std::chrono::steady_clock::time_point begin, int numSamples);
    /** The current device, standalone only; null without one. */
    juce::AudioIODevice* GetCurrentDevice();

    /** Wakes the take reader when the transport is moved on the message thread: at rest it sleeps until then.
        Told on other threads too (the audio thread's loop jumps), where it does nothing. */
    class TakeReaderWake : public ITransport::Listener
    {
    public:
        void SetTransportTime(const Time&) override { Wake(); }
        void TransportLocated(const Time&) override { Wake(); }
        void TransportResumed() override {}
        void TransportStart() override { Wake(); }
        void TransportStop() override {}

    private:
        static void Wake();
    };

    // The time manager and the sinks of an idea listen; room for a few more.
    static constexpr int kMaxListeners = 16;

    // Guards the format, the bounce listeners and every audio object the blocks reach.
    std::recursive_mutex engineMutex;
    // Guards which graph format changes reach (the graph pointer): held, never with the engine mutex taken
    // inside it, while a graph is handed over; the audio thread only tries it.
    std::mutex graphMutex;
    // Walked on the audio thread, so changed without blocking the walk.
    RealtimeListenerArray<IEngine::Listener, kMaxListeners> listeners;
    juce::ListenerList<BounceProgressListener> bounceListeners;
    INRController* controller = nullptr;
    const bool offline;
    // Read without the mutex by any thread; written under it.
    std::atomic<bool> started{false};
    std::atomic<bool> initialised{false};
    bool registeredWithDevice = false;
    std::atomic<bool> bouncing{false};
    std::atomic<bool> hostRendersOffline{false};
    juce::AudioBuffer<float> inputBlock;
    juce::AudioBuffer<float> outputBlock;
    juce::AudioBuffer<float> bounceBlock;
    AudioFormat format;
    // The format as last set, for readers on any thread; written wherever format is.
    AudioFormatSnapshot publishedFormat;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<LinkedLameEncoderFormat> mp3Format;
    IProcessorGraph* graph = nullptr;
    std::unique_ptr<TimeManager> timeManager;
    std::unique_ptr<Transport> transport;
    MissedBlockCounter missedBlocks;
    TakeReaderWake takeReaderWake;
    std::function<void()> deviceLost;
    // Looks at the device after its stop, once the message thread gets to it; cut before the engine goes.
    MessageLink<Engine> deviceLink{*this};
};

} // namespace nr
