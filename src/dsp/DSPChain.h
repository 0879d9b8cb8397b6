#pragma once

#include "dsp/DSPBlock.h"

#include <memory>
#include <vector>

namespace nr
{

/** The ordered, owning container of effect blocks that every processor embeds. Forwards the block
    operations to its children, runs the children of one instance id for a processor's pin, relays change
    notifications upward and saves its children as chunk 'dchn', rebuilding them through the block factory. */
class DSPChain : public DSPBlock, public IDSPBlock::Listener
{
public:
    DSPChain();
    ~DSPChain() override;

    /** Appends block (the chain takes ownership; null is refused with 4) and listens to it. */
    Result AddBlock(std::unique_ptr<DSPBlock> block);
    /** The first child of that type (not owned by the caller); 9 and out unchanged when none. */
    Result FindBlock(int type, DSPBlock*& out);
    /** Children in chain order, not owned by the caller. */
    const std::vector<std::unique_ptr<DSPBlock>>& GetBlocks() const { return children; }

    Result Initialize() override;
    Result Finalize() override;
    Result Reset() override;
    Result SetAudioFormat(const AudioFormat& format) override;
    Result GetAudioFormat(AudioFormat& out) override;
    Result SetTimeInfo(const TimeInfo& info) override;
    Result GetTimeInfo(TimeInfo& out) override;
    Result GetParameters(std::vector<IProcessorParameter*>& out) override;
    Result ResetToDefaults() override;
    bool NeedsUIUpdate() override;
    /** Audio thread: every child, whatever its instance id. */
    Result ProcessInternal(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;
    /** Every child settles, in order. */
    void SettleParameters() override;
    /** A chain has no parameters of its own: 2. */
    Result AddParameter(IProcessorParameter* parameter) override;

    /** Audio thread: the children whose instance id equals instance, in order; the last one's result, 0 when
        none matched. No allocation, no lock. */
    virtual Result ProcessInstance(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer, int instance);

    /** Audio thread: a child of that instance id has a parameter value waiting for the parameter pass. */
    bool HasPendingParameters(int instance) const;
    /** Audio thread: every child of that instance id settles in silence (see DSPBlock::SettlesInSilence). */
    bool SettlesInSilence(int instance) const;

    /** Message thread: relays a child's change to the chain's listeners. */
    void BlockChanged() override;

    std::uint32_t GetChunkID() const override { return MakeChunkID("dchn"); }
    std::uint16_t GetSchemaVersion() const override { return 0; }
    std::uint16_t GetOldestSchemaVersion() const override { return 0; }
    /** The children by block type, each as its own chunk. Loading replaces every child; a stored type the
        factory cannot build is read into a throw-away block and skipped. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

private:
    std::vector<std::unique_ptr<DSPBlock>> children;
};

} // namespace nr
