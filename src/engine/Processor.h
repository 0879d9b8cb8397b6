#pragma once

#include "dsp/DSPChain.h"
#include "dsp/ProcessorParameterBase.h"
#include "engine/ProcessorPins.h"
#include "foundation/persist/VLXPersistObject.h"
#include "foundation/time/TimeSignature.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IProcessor.h"
#include "interfaces/IProcessorParameter.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

namespace nr
{

/** The common base of every node of an idea's processor graph: input and output pins (added only by the
    concrete processor's constructor), an embedded effect chain, the processor's own parameters (owned by
    the derived class) and listeners. Renders one pass by pulling pin 0 into the caller's buffer and every
    further pin through the mix buffer, each followed by the chain blocks of that pin's instance id, then
    the blocks of instance -1 on the sum. Saved as chunk 'proc' (schema 0, no table-of-contents entry).
    A JUCE timer on the message thread pushes parameter changes to the user interface. It looks more rarely
    the longer nothing changes and then rests; a value set with notification on the message thread starts it
    again (the audio thread's own notified values follow a message-thread change, while the timer runs). */
class Processor : public IProcessor,
                  public IDSPBlock::Listener,
                  public IProcessorParameter::UIListener,
                  public ProcessorParameterBase::ChangeWatcher,
                  public VLXPersistObject,
                  public juce::Timer
{
public:
    Processor();
    ~Processor() override;

    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    /** Pins and chain, then starts the user-interface timer at 100 ms; the last call's result. */
    Result Initialize() override;
    Result Finalize() override;
    /** Starts every input pin and through them everything upstream. */
    Result Start() override;
    Result Stop() override;
    Result SetID(std::int64_t id) override;
    Result GetID(std::int64_t& out) override;
    /** Sizes the mix buffer for the format's output channels and block size, then passes the format to
        the input pins (upstream) and the chain. */
    Result SetAudioFormat(const AudioFormat& format) override;
    Result GetAudioFormat(AudioFormat& out) override;
    Result SetTimeInfo(const TimeInfo& info) override;
    Result GetTimeInfo(TimeInfo& out) override;
    Result Attach(IProcessor* other, int otherPin, bool isInput, int myPin) override;
    Result Detach(IProcessor* other, int otherPin, bool isInput, int myPin) override;
    /** Type 0 (the processor's own kind) gives 2; a type the chain lacks gives 9 and out = "". */
    Result GetBlockPreset(int blockType, std::string& out) override;
    Result GetBlockPresets(int blockType, std::vector<std::string>& out) override;
    Result SelectBlockPreset(int blockType, const std::string& name) override;
    Result GetPin(IProcessorPin*& out, bool isInput, int index) override;
    int GetNumPins(bool isInput) override;
    /** Audio thread, engine lock held. No allocation, no lock: the mix buffer only re-points within the size
        the format prepared (the engine splits longer blocks). */
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;
    Result GetDSPChain(DSPChain*& out) override;
    Result GetParameter(IProcessorParameter*& out, const ParameterID& id) override;
    Result SetParameterValue(float value, const ParameterID& id) override;
    Result AddParameterListener(const ParameterID& id, IProcessorParameter::UIListener* listener) override;
    Result RemoveParameterListener(const ParameterID& id, IProcessorParameter::UIListener* listener) override;
    Result Reset() override { return kResult_Success; }
    /** While no audio runs through the processor (a render's own engine before its first block): its own
        parameters and its chain's take their settings at once instead of gliding there from their defaults. */
    void SettleParameters();
    Result AddListener(IProcessor::Listener* listener) override;
    Result RemoveListener(IProcessor::Listener* listener) override;

    /** Appends a block to the chain, which owns it. */
    virtual Result AddBlock(std::unique_ptr<DSPBlock> block);
    /** Builds a block of that type with the block factory, gives it the instance id (the input pin it
        works on, or -1 for the mix of all pins) and adds it; an unsupported type adds nothing. 0. */
    virtual Result CreateBlock(int blockType, int instanceId);

    // IDSPBlock::Listener and IProcessorParameter::UIListener (message thread)
    void BlockChanged() override;
    void ParameterChanged(const ParameterID& id, double value) override;

    // Persistence
    std::uint32_t GetChunkID() const override { return MakeChunkID("proc"); }
    /** Processors are found by walking their owner's chunk, not through the table of contents. */
    int NeedTOCEntry() const override { return 1; }
    /** Own parameters by index and sub-index, then the chain. Unknown entries are read and dropped. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;
    /** After a load, every own parameter tells its audio-thread listeners its loaded value. */
    Result OnPersistEnd(VLXPersistDDX& ddx) override;

    /** The current user-interface timer interval in milliseconds (0 while stopped or resting). */
    int GetUITimerInterval() const { return getTimerInterval(); }
    void timerCallback() override;
    /** A parameter of this processor or its chain was set with notification: on the message thread the
        resting timer starts again; elsewhere nothing is done (real-time safe). */
    void UIChangePending() noexcept override;

protected:
    /** For the constructors of derived processors: append a pin and return its index. */
    int AddInputPin();
    int AddOutputPin();
    /** For the constructors of derived processors: list a parameter (owned by the caller) and listen to it. */
    void AddParameter(IProcessorParameter* parameter);

    const std::vector<IProcessorParameter*>& GetOwnParameters() const { return parameters; }

private:
    /** Watches every parameter of the processor and its chain for notified values (UIChangePending). */
    void WatchParameters();
    /** Audio thread: the chain blocks of input pin 0 over the pin's audio. A chain at rest is not run: after a
        second of zeros in and output below 1e-30, with every block settling in silence (an active compressor
        does not), a render pass over zeros would give at most that trace and leave every block as it is, and
        the other passes change nothing. Sound at the input, or a value waiting for one of its blocks in the
        parameter pass, runs it again in that very block, so every sample above the trace is the same to the bit
        as when it always runs. */
    void ProcessFirstChain(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer);

    juce::AudioBuffer<float> mixBuffer;      // sized by SetAudioFormat for the format's block
    std::deque<ProcessorInputPin> inputPins; // a deque: pins keep their addresses as pins are added
    std::deque<ProcessorOutputPin> outputPins;
    DSPChain chain;
    std::vector<IProcessorParameter*> parameters;
    juce::ListenerList<IProcessor::Listener> listeners;
    AudioFormat format;
    TimeInfo timeInfo;
    std::int64_t id = 0;
    std::atomic<bool> watching{false}; // initialised on the message thread, not finalised since
    // The first chain's rest (ProcessFirstChain): samples of silence in and out so far, up to the rest time in
    // samples (0: no format yet, never rests). Audio thread, and SetAudioFormat under the engine lock.
    std::atomic<int> chainSilentSamples{0};
    std::atomic<int> chainRestSamples{0};
};

} // namespace nr
