#pragma once

#include "interfaces/NRTypes.h"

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
    try-lock, and whatever must not run there (stopping a take, which closes files; the tempo question; hiding
    the hint bubble; taking over the host's tempo) is flagged in atomics and carried out by a timer on the
    message thread. Everything else runs on the host's message thread. */
class NorvanePluginAudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    static constexpr const char* kTempoQuestionTitle = "Change Tempo/Time Signature";
    static constexpr const char* kTempoQuestionText =
        "This Idea's tempo/time signature is different than that of the current project.  Would you like to "
        "change the Idea's tempo/time signature to match the host's project?";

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
    const juce::String getProgramName(int) override { return {}; }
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

    /** The question flags, for the editor and tests. */
    bool IsFollowingHostTempo() const { return followHostTempo.load(); }
    bool IsTempoQuestionPending() const { return tempoQuestionPending.load(); }
    /** Carries out what the audio thread flagged; the timer calls it, tests call it directly. Message thread. */
    void HandleAudioThreadRequests();

private:
    /** Audio thread, engine lock held. May clear process: the block is then not rendered. */
    void SyncWithHost(bool& process);
    /** Applies a decoded host state to the controller. Message thread. */
    void ApplyState(const void* data, int sizeInBytes);
    void timerCallback() override { HandleAudioThreadRequests(); }

    juce::AudioBuffer<float> inputBuffer;
    juce::AudioBuffer<float> outputBuffer;
    nr::AudioFormat format;
    std::unique_ptr<nr::NRController> controller;
    std::atomic<bool> askTempoQuestion{true};
    std::atomic<bool> followHostTempo{false};
    std::atomic<bool> tempoQuestionPending{false};
    bool recordingSynced = false;          // audio thread only
    std::int64_t lastHostPosition = -1;    // audio thread only, samples
    int previousBlockLength = 0;           // audio thread only, samples
    bool followHostTimeline = false;       // read once in prepareToPlay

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

    /** Cleared first in the destructor: a box answer arriving later finds no processor. */
    std::shared_ptr<std::atomic<NorvanePluginAudioProcessor*>> alive;
};
