#pragma once

#include "interfaces/NRTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>

namespace juce
{
class AudioFormat;
class AudioFormatManager;
} // namespace juce

namespace nr
{

class IProcessorGraph;
class ITimeManager;
class ITransport;

/** The audio engine of one controller: owns the time manager and the transport, holds the open idea's
    processor graph and turns every device or host block into one Tick of its listeners under its recursive
    mutex. Every operation except the audio entries and Bounce is called from the message thread or from a
    worker thread holding the engine's mutex for changes the audio thread walks. */
class IEngine
{
public:
    /** Receives every audio block (the time manager) and the engine's start and stop. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** One audio block of numSamples is due; audio thread, engine mutex held. Real-time safe. */
        virtual void Tick(int numSamples) = 0;
        /** The engine started (the device or the host's processing runs). */
        virtual void DeviceManagerStarting() = 0;
        /** The engine stopped. */
        virtual void DeviceManagerStopped() = 0;
    };

    /** Follows an offline render; called on the thread that runs the bounce. */
    class BounceProgressListener
    {
    public:
        virtual ~BounceProgressListener() = default;
        virtual void BounceStarted() = 0;
        virtual void BounceFinished() = 0;
        /** fraction from 0 to 1. */
        virtual void BounceProgress(float fraction) = 0;
    };

    virtual ~IEngine() = default;

    virtual ITimeManager* GetTimeManager() = 0;
    virtual ITransport* GetTransport() = 0;
    /** Takes the open idea's graph and starts using it. */
    virtual Result Initialize(IProcessorGraph* graph) = 0;
    /** Lets the graph go. */
    virtual Result Finalize() = 0;
    virtual Result Start() = 0;
    virtual Result Stop() = 0;
    virtual bool IsStarted() = 0;
    virtual bool IsInitialized() = 0;
    /** Stores the graph pointer only. */
    virtual void SetProcessorGraph(IProcessorGraph* graph) = 0;
    /** The framework's format manager with its basic formats. */
    virtual juce::AudioFormatManager* GetAudioFormatManager() = 0;
    /** The audio format for a file extension (the MP3 writer for ".mp3" when writing), or null. */
    virtual juce::AudioFormat* GetFileFormat(const juce::String& extension, bool forWriting) = 0;
    /** Renders the engine's idea offline into file; the controller renders on an engine of the render's own,
        never the live one. Run on a juce::Thread that is asked to exit, it stops at its next block with
        kResult_Incomplete and leaves file as it was (the owner's join stays short). */
    virtual Result Bounce(const juce::File& file) = 0;
    virtual bool IsBouncing() = 0;
    /** Audio thread: a track played part of this block as silence because its audio was not read into memory
        yet. Only counted (the log reports it from the message thread). Real-time safe. */
    virtual void NoteUnreadAudio() {}
    /** An engine of a render's own, away from the live audio: nothing draws its idea. */
    virtual bool IsOffline() const { return false; }
    /** The host renders offline, faster than real time (a plug-in's host exporting): set before its blocks. */
    virtual void SetRendersOffline(bool offline) { (void)offline; }
    /** True where blocks have no real-time deadline: no device or host runs the engine, it bounces, or the host
        renders offline. Clips then decode what memory does not hold instead of playing silence. Real-time safe. */
    virtual bool RendersOffline() { return !IsStarted() || IsBouncing(); }
    /** The host's audio entry: waits for the engine's mutex, then ticks the listeners; 0. */
    virtual Result ProcessBlock(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) = 0;
    virtual Result GetAudioFormat(AudioFormat& format) = 0;
    virtual Result SetAudioFormat(const AudioFormat& format) = 0;
    /** Makes buffer refer to the current input or output block (the bounce block while bouncing). */
    virtual Result GetAudioBuffer(juce::AudioBuffer<float>& buffer, bool isInput) = 0;
    /** Latencies in samples. */
    virtual int GetInputLatency() = 0;
    virtual int GetOutputLatency() = 0;
    virtual int GetTotalLatency() = 0;
    /** Converts source into destination (rate and format from its extension). Like Bounce, it stops with
        kResult_Incomplete, destination untouched, when its juce::Thread is asked to exit. */
    virtual Result ConvertFile(const juce::File& source, const juce::File& destination) = 0;
    /** The engine's recursive mutex: audio entry, graph wiring, document changes, recording start and stop,
        each block of a bounce (never its file writes). */
    virtual std::recursive_mutex& GetMutex() = 0;
    virtual Result AddListener(Listener* listener) = 0;
    virtual Result RemoveListener(Listener* listener) = 0;
    virtual Result AddBounceProgressListener(BounceProgressListener* listener) = 0;
    virtual Result RemoveBounceProgressListener(BounceProgressListener* listener) = 0;
};

} // namespace nr
