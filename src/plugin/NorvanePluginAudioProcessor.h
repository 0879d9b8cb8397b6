#pragma once

#include "interfaces/NRTypes.h"
#include "plugin/HostThreadCancel.h"
#include "plugin/PluginStateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace nr
{
class NRController;
}

/** The plug-in's audio processor: owns the plug-in's controller, feeds the host's audio through the
    controller's engine, follows the host's play position when asked to, offers once to take over the host's
    tempo and time signature, and keeps in the host's project which idea is open and how the editor was laid
    out.

    Threads. processBlock runs on the host's audio thread and never waits: it takes the engine's mutex by
    try-lock, reads of the controller only what the controller publishes lock-free (the open idea's identity
    and length, the display mode) and of the time manager its recording flag, and whatever must not run there
    (stopping a take, which closes files; the tempo question; hiding the hint bubble; taking over the host's
    tempo) is flagged in atomics and carried out by a timer on the message thread. Everything else works on the
    controller on JUCE's message thread. A host may call from a thread of its own while that thread runs the
    controller's timers and messages (jalv and Ardour without an editor call from their main thread, and JUCE's
    plug-in message thread is another): the controller's making, the host's state and the destruction are then
    handed to the message thread, and the host's thread waits for them (see RunOnMessageThread). */
class NorvanePluginAudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    static constexpr const char* kTempoQuestionTitle = "Change Tempo/Time Signature";
    static constexpr const char* kTempoQuestionText =
        "This Idea's tempo/time signature is different than that of the current project.  Would you like to "
        "change the Idea's tempo/time signature to match the host's project?";
    /** The title of the banner that says the idea named by the host's project is not on this computer. */
    static constexpr const char* kIdeaNotHereTitle = "Idea Not Found";
    /** The limiter of an idea's master chain delays its output by this many samples (its look-ahead). */
    static constexpr int kLimiterLookAheadSamples = 8;
    /** During a take, a host's position behind the idea's by up to this many blocks (and at least this many
        seconds) is followed, the take written over there; further back is a locate and ends the take. A position
        ahead of the idea's is followed, leaving silence in the take, up to the recorder's longest skip. */
    static constexpr int kRecordingToleranceBlocks = 4;
    static constexpr double kRecordingToleranceSeconds = 0.1;

    NorvanePluginAudioProcessor();
    ~NorvanePluginAudioProcessor() override;

    // juce::AudioProcessor
    const juce::String getName() const override { return "NorvanePlugin"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    /** Audio thread. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    /** The one program's name: hosts list it as the plug-in's preset. */
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    /** Makes the plug-in's controller (replacing any), copies the engine's format, and applies host state that
        arrived before there was a controller. Message thread. */
    nr::NRController* CreateController();
    /** The controller, or null before the first prepareToPlay or editor. */
    nr::NRController* GetController() const { return controller.get(); }
    /** The tempo question's answer (non-zero: yes). Message thread. */
    void OnTempoPromptAnswered(int answer);
    /** The editor's width and height kept for its next opening, from the controller or, before there is one,
        from the host's state; {0, 0} when none is kept. Message thread. */
    juce::Point<int> GetKeptEditorSize() const;

    /** The question flags, for the editor and tests. */
    bool IsTempoQuestionPending() const { return tempoQuestionPending.load(); }
    bool IsFollowingHostTempo() const { return followHostTempo.load(); }
    /** Carries out what the audio thread flagged; the timer calls it, tests call it directly. Message thread. */
    void HandleAudioThreadRequests();
    /** Publishes the controller's state for the audio thread, reports the latency to the host and tells the
        user, once a view is attached, what happened to the host's state. The timer calls it after
        HandleAudioThreadRequests; tests call it directly. Message thread. */
    void KeepHostAndUserInformed();

private:
    /** What the host last said about its transport. A host may send its position only when it changes (LV2
        hosts such as jalv do): between its reports the position moves on by each block while it plays.

        A host that compensates this plug-in's latency may play it that many samples before its own position
        starts to move (Ardour does, saying its start position again once those blocks are done): the idea
        then runs ahead of the host's position by those samples, which is what the host expects of it (its
        output comes that much later), rather than starting again. */
    struct HostTransport
    {
        bool known = false; // a position has been reported
        bool playing = false;
        std::int64_t position = 0; // samples, at the start of the current block, lead included
        std::int64_t lead = 0;     // samples played before the host's position moved, at most the latency
        int blockLength = 0;       // the samples of the block before this one
        double bpm = 0.0;          // 0: never reported
        bool hasSignature = false;
        int numerator = 4;
        int denominator = 4;
    };

    /** processBlock's work, run with the thread's cancellation disabled. Audio thread. */
    void ProcessHostBlock(juce::AudioBuffer<float>& buffer);
    /** Updates host from the play head for a block of numSamples. Audio thread. */
    void ReadHostTransport(int numSamples);
    /** Audio thread, engine lock held. May clear process: the block is then not rendered. */
    void SyncWithHost(bool& process);
    /** CreateController's work. Message thread. */
    void MakeController();
    /** The destructor's work: the controller's idea saved and closed, the controller shut down. Message thread. */
    void TearDown();
    /** getStateInformation's work. Message thread. */
    void WriteState(juce::MemoryBlock& destination);
    /** Applies a decoded host state to the controller. Message thread. */
    void ApplyState(const void* data, int sizeInBytes);
    /** Opens the idea a host's state names, whose document exists; holds it for the host when another instance
        has it open. Message thread. */
    void OpenHostIdea(const nr::PluginStateBlock& state, const juce::File& document);
    /** Opens the held idea that was missing once its document is there and no sync is writing it. Message
        thread. */
    void OpenMissingIdeaWhenBack();
    /** Opens the held idea that was in use in this process (open in another instance, or still written by a
        save of one) once this process has let go of it. Message thread. */
    void OpenIdeaInUseOnceFree();
    /** Puts the open idea's effects at its settings and at rest, as a while of silence leaves them, under the
        engine's lock. Message thread, or a host's thread that holds the message manager's lock. */
    void SettleOpenIdea();
    /** How far the host's position may lie behind the idea's during a take, in samples, and still be followed
        without ending the take: 4 blocks, at least 0.1 s (within what the recorder holds to write over for the
        blocks of the size the host announced, and for blocks up to twice that long). Audio thread. */
    std::int64_t RecordingTolerance() const;
    /** How far the host's position may run ahead of the idea's during a take and still be followed (the take
        keeps silence for the skip): what the recorder places, at least RecordingTolerance. Audio thread. */
    std::int64_t SkipTolerance() const;
    /** The latency of the open idea's output: the limiter's look-ahead unless its limiter is off. */
    int CurrentLatency() const;
    /** Reports latency to the host (when it differs from what the host was told) and to the audio thread. */
    void ReportLatency(int latency);
    void timerCallback() override;

    juce::AudioBuffer<float> inputBuffer;
    juce::AudioBuffer<float> outputBuffer;
    nr::AudioFormat format;
    std::unique_ptr<nr::NRController> controller;
    std::atomic<bool> askTempoQuestion{true};
    std::atomic<bool> followHostTempo{false};
    std::atomic<bool> tempoQuestionPending{false};
    bool recordingSynced = false;       // audio thread only
    std::int64_t lastHostPosition = -1; // audio thread only, samples
    int previousBlockLength = 0;        // audio thread only, samples
    HostTransport host;                 // audio thread only
    HostThreadCancel hostCancel;        // audio thread only: the thread's own cancellation while a block runs
    bool followHostTimeline = false;    // read once in prepareToPlay
    /** The latency last reported to the host, for the audio thread. */
    std::atomic<int> reportedLatency{kLimiterLookAheadSamples};

    // Requests from the audio thread, carried out on the message thread.
    std::atomic<bool> stopRecordingRequested{false};
    std::atomic<bool> tempoQuestionRequested{false};
    std::atomic<bool> hideBlurbRequested{false};
    std::atomic<bool> hostTempoRequested{false};
    std::atomic<double> hostTempo{120.0};
    std::atomic<int> hostNumerator{4};
    std::atomic<int> hostDenominator{4};

    /** Host state restored before the controller existed: applied when it is made, and handed back unchanged
        by getStateInformation until then, so a project loaded and saved again keeps its idea. */
    juce::MemoryBlock pendingState;
    /** The idea the host's state named that this instance could not open: another instance of this process had
        it open, or it was not on this computer. This instance keeps naming it in the host's state until it opens
        an idea of its own, so that a later session finds it. */
    std::unique_ptr<nr::PluginStateBlock> heldIdea;
    /** The held idea was not here (rather than in use): it is opened once its document is there. */
    bool heldIdeaMissing = false;
    /** The held idea was in use in this process: it is opened once this process has let go of it. */
    bool heldIdeaInUse = false;
    /** The user has yet to hear why the host's idea is not open (told once a view is attached). */
    bool heldIdeaUntold = false;
    /** Timer ticks since the missing (or in use) idea was last looked for; it is looked for every
        kMissingIdeaLookTicks ticks (a second). */
    int missingIdeaTicks = 0;
    static constexpr int kMissingIdeaLookTicks = 20;

    /** Cleared first in the destructor: a box answer arriving later finds no processor. */
    std::shared_ptr<std::atomic<NorvanePluginAudioProcessor*>> alive;
};
