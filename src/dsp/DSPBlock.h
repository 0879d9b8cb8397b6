#pragma once

#include "foundation/persist/VLXPersistObject.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IProcessorParameter.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace nr
{

/** Base of every effect block and of the chain: keeps the parameter list (not owned; each effect owns its
    parameters), the current preset name, the instance id and the listeners, runs the parameter pass before
    the effect, and saves the parameters as chunk 'dblk' (versions 0..1). A plain DSPBlock of an unknown type
    serves as a throw-away reader for blocks a chain cannot build. */
class DSPBlock : public IDSPBlock,
                 public IProcessorParameter::AudioThreadListener,
                 public VLXPersistObject,
                 public IProcessorParameter::UIListener
{
public:
    explicit DSPBlock(int blockType);
    ~DSPBlock() override = default;

    DSPBlock(const DSPBlock&) = delete;
    DSPBlock& operator=(const DSPBlock&) = delete;

    Result Initialize() override { return kResult_NotImpl; }
    Result Finalize() override { return kResult_NotImpl; }
    Result Reset() override { return kResult_NotImpl; }
    Result SetAudioFormat(const AudioFormat&) override { return kResult_NotImpl; }
    Result GetAudioFormat(AudioFormat&) override { return kResult_NotImpl; }
    Result SetTimeInfo(const TimeInfo&) override { return kResult_NotImpl; }
    Result GetTimeInfo(TimeInfo&) override { return kResult_NotImpl; }
    Result GetParameters(std::vector<IProcessorParameter*>& out) override;
    Result GetPresets(std::vector<std::string>&) override { return kResult_NotImpl; }
    Result SelectPreset(std::string) override { return kResult_NotImpl; }
    Result GetPreset(std::string&) override { return kResult_NotImpl; }
    Result ResetToDefaults() override { return kResult_NotImpl; }
    int GetBlockType() override { return blockType; }
    /** Audio thread: with bit 0 of *flags every parameter takes its pending value (telling the effect),
        then ProcessInternal runs. No allocation, no lock. */
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;
    bool NeedsUIUpdate() override;
    Result AddListener(IDSPBlock::Listener* listener) override;
    Result ProcessInternal(const Time&, int*, juce::AudioBuffer<float>*) override { return kResult_NotImpl; }
    Result AddParameter(IProcessorParameter* parameter) override;

    virtual Result SetInstanceId(int id);
    virtual int GetInstanceId();

    /** While no audio runs through the block (a render's own engine before its first block): every parameter
        takes its pending value and the effect starts at its settings instead of gliding there from its
        defaults. No allocation. */
    virtual void SettleParameters();

    /** Audio thread: a value of one of the block's parameters waits for the next parameter pass. No
        allocation, no lock. */
    bool HasPendingParameters() const;
    /** Audio thread: whether a render pass over silence leaves the block's state as it is once its output has
        stayed silent for a while (see Processor: a chain of such blocks at rest is not run over silence). True
        for a block that holds no state of its own, filters and delay lines that have died away to zero; a
        block whose state keeps moving in silence says false. */
    virtual bool SettlesInSilence() { return true; }

    /** Audio thread: the effect's parameter handler; nothing here. */
    void ParameterChangedOnAudioThread(const ParameterID&, double) override {}
    /** Message thread: tells the block's listeners, most recently added first. */
    void ParameterChanged(const ParameterID& id, double value) override;

    std::uint32_t GetChunkID() const override { return MakeChunkID("dblk"); }
    std::uint16_t GetSchemaVersion() const override { return 1; }
    std::uint16_t GetOldestSchemaVersion() const override { return 0; }
    /** Version 0: the parameters by index and sub-index, then the preset name; version 1: the instance id.
        A stored parameter this block does not have is read into a throw-away parameter and dropped. The first
        failing exchange ends it with its code. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

protected:
    /** Tells the listeners that something below changed, most recently added first; a listener may remove
        entries from inside its callback. */
    void TellListeners();
    /** Registers the block as audio-thread listener of every parameter of its list. */
    void ListenToParametersOnAudioThread();
    /** Unregisters the block as audio-thread listener of every parameter of its list. */
    void StopListeningOnAudioThread();
    /** After SettleParameters has handed the parameters over: the effect ends its glides at their targets. */
    virtual void EndGlides() {}

    std::vector<IProcessorParameter*> parameters;
    std::string currentPreset;

private:
    const int blockType;
    int instanceId = 0;
    juce::ListenerList<IDSPBlock::Listener> listeners;
};

} // namespace nr
