#pragma once

#include "engine/ProcessorSource.h"
#include "foundation/time/Time.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace nr
{

class AudioClipVector;
class ReadAheadPlaces;

/** Turns a list of audio clips into audio at the transport's position: no inputs, one output pin. With
    looping on, the position is folded into this source's own loop range before the clips are read, so each
    track can repeat its own section. Placement mode 1 copies each clip's audio into the output (a track: a
    later clip replaces what an earlier one placed, only over the span it really renders); mode 0 adds it (the
    metronome).

    Threads: the loop operations take the engine's mutex, which the audio thread holds while it processes, so
    a block always sees a consistent loop range; the switches are atomics read once per block. */
class ClipProcessorSource : public ProcessorSource
{
public:
    explicit ClipProcessorSource(IEngine* engine);
    ~ClipProcessorSource() override;

    /** Sizes the scratch buffer for the format's output channels and block size (with room for stereo
        clips), then sets the fade length to 3 ms of samples (132 at 44.1 kHz, 144 at 48 kHz). */
    Result SetAudioFormat(const AudioFormat& format) override;
    /** Audio thread, engine mutex held: renders the clips in the render pass and tells their read-ahead where
        it plays and where the transport's loop, this source's own loop or a locate may take it, and which places
        a locate may go to at any time: the idea's start, the transport's loop start (looping or not) and the
        region starts of every track of the engine (those of a track placing its clips; see ReadAheadPlaces), so
        that a locate there plays at once. No allocation,
        no blocking lock (clips are only tried), no file: audio not in memory yet plays as silence, and a block
        that had some is reported to the engine (NoteUnreadAudio). An engine not run by a device or host (an
        offline render) reads the files instead. */
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;

    /** Loop operations (message thread). Each keeps the loop end after the loop start by moving the other
        edge a measure away when needed. */
    void SetLoopStart(const Time& t);
    void SetLoopEnd(const Time& t);
    Time GetLoopStart() const;
    Time GetLoopEnd() const;
    void ToggleLooping();
    bool IsLooping() const { return looping.load(); }
    void SetLooping(bool on) { looping = on; }
    /** Looping on over [0, length) samples; a negative length loops the clip list's whole span. */
    void SetLoopRange(std::int64_t lengthSamples);

    void SetClipList(AudioClipVector* list) { clipList = list; }
    AudioClipVector* GetClipList() const { return clipList.load(); }
    /** The owning track records: the source plays silence. */
    void SetRecording(bool on) { recording = on; }
    bool IsRecording() const { return recording.load(); }
    /** 1 copies, 0 adds. */
    void SetPlacementMode(int mode) { placementMode = mode; }
    int GetPlacementMode() const { return placementMode.load(); }
    /** Also play while the transport counts in (the metronome). */
    void SetCountInPlay(bool on) { countInPlay = on; }
    bool GetCountInPlay() const { return countInPlay.load(); }
    int GetFadeLength() const { return fadeLength.load(); }

private:
    std::unique_lock<std::recursive_mutex> LockEngine() const;
    /** Nothing on the message thread, which alone sets the loop; the engine's mutex elsewhere. */
    std::unique_lock<std::recursive_mutex> LockForReadingLoop() const;
    void Place(juce::AudioBuffer<float>& output, int destination, int first, int count, int mode);

    std::atomic<bool> recording{false};
    std::atomic<int> placementMode{1};
    std::atomic<bool> looping{false};
    juce::AudioBuffer<float> scratch;
    std::atomic<AudioClipVector*> clipList{nullptr};
    Time loopEnd;
    Time loopStart;
    std::atomic<bool> countInPlay{false};
    std::atomic<int> fadeLength{0};
    double sampleRate = 44100.0;
    std::shared_ptr<ReadAheadPlaces> places; // the engine's region starts, shared by its clip sources
    int placesRow = -1;                      // where this source publishes its own
};

} // namespace nr
