#pragma once

#include "engine/clips/AudioClipVector.h"
#include "engine/clips/ClipProcessorSource.h"
#include "interfaces/IMetronome.h"
#include "interfaces/IProcessorParameter.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace nr
{

class ProcessorParameterBool;
class ProcessorParameterDouble;
class ProcessorParameterInt;

/** An idea's click track: a clip source whose clips are the five compiled-in sounds ("StrongClick",
    "WeakClick", "Kick", "Snare", "Hat") and whose regions form one measure, looped, so the clicks follow
    the transport's measures and beats (and sound during a count-in, which the tracks do not).

    It owns the idea's metronome parameters {0, 7..15, 0}; "Tempo", "TimeSigBeats" and "Time Sig Note" are
    handed to the time manager on the audio thread whenever they change. The pattern is rebuilt before the
    next block whenever tempo, signature, time info or style change. Drums play in 4/4 only: in any other
    signature the pattern falls back to clicks and the style to 1. */
class MetronomeProcessorSource : public IMetronome,
                                 public ClipProcessorSource,
                                 public IProcessorParameter::AudioThreadListener
{
public:
    static constexpr int kStyleClick = 1;
    static constexpr int kStyleDrums = 2;

    /** The sounds, in the order of the sound clips. */
    enum Sound
    {
        kStrongClick = 0,
        kWeakClick,
        kKick,
        kSnare,
        kHat,
        kNumSounds
    };

    /** Builds the parameters (default tempo 95, signature 4/4). */
    explicit MetronomeProcessorSource(IEngine* engine);
    ~MetronomeProcessorSource() override;

    /** The first time, loads the sounds and points the clip source at them (adding, not copying); then
        builds the pattern. From here to Finalize the metronome is heard: its tempo and signature are the time
        manager's (handed over here, and at every change). */
    Result Initialize() override;
    Result Finalize() override;
    /** Also rebuilds the pattern. */
    Result Start() override;
    Result Stop() override;
    /** Marks the pattern for a rebuild. */
    Result SetTimeInfo(const TimeInfo& info) override;
    /** Audio thread: publishes parameters, rebuilds a dirty pattern in the render pass and, with
        "MetronomeOn", renders the looped sounds scaled by "MetronomeVolume". Reports itself always audible
        (flags bit 4) so a soloed track does not silence it. Nothing while bouncing. */
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;

    /** 1 clicks, 2 drums. */
    int GetStyle() const { return style.load(); }
    /** Message thread: the style for the next pattern. */
    void SetStyle(int newStyle);

    /** Audio thread: "Tempo", "TimeSigBeats" and "Time Sig Note" reach the time manager while heard. */
    void ParameterChangedOnAudioThread(const ParameterID& id, double value) override;

    /** Builds the one-measure pattern of the current style: on the audio thread when the pattern is dirty,
        or wherever Initialize and Start run. */
    void BuildPattern();

    AudioClipVector& GetSoundClips() { return soundClips; }
    bool IsPatternDirty() const { return patternDirty.load() != 0; }

private:
    void LoadClicks();
    void AddClick(const char* name, const void* data, int size);

    AudioClipVector soundClips;
    std::atomic<std::uint8_t> patternDirty{0};
    std::atomic<int> style{kStyleClick};
    bool clicksLoaded = false;

    std::atomic<bool> heard{false}; // between Initialize and Finalize
    std::unique_ptr<ProcessorParameterBool> metronomeOn;
    std::unique_ptr<ProcessorParameterInt> metronomeStyle;
    std::unique_ptr<ProcessorParameterDouble> volume;
    std::unique_ptr<ProcessorParameterDouble> tempo;
    std::unique_ptr<ProcessorParameterInt> beats;
    std::unique_ptr<ProcessorParameterInt> note;
    std::unique_ptr<ProcessorParameterInt> countIn;
    std::unique_ptr<ProcessorParameterInt> loopStart;
    std::unique_ptr<ProcessorParameterInt> loopEnd;
};

} // namespace nr
