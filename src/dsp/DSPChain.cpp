/*
 * Owns a row of effect blocks and passes operations on to them in order. Control goes down from
 * the chain to its children, while change notices come up: AddBlock makes the chain a listener of
 * the child, and BlockChanged hands the child's notice to the chain's own listeners. A chain can
 * itself be a child, so loading one may load others inside it. The forwarding calls drop the
 * children's results, so one failing child does not stop those after it.
 */
#include "dsp/DSPChain.h"

#include "dsp/BlockFactory.h"
#include "foundation/persist/VLXPersistDDX.h"

namespace nr
{

namespace
{

// Chains nest only a level or two; a document nesting them deeper is damaged or hostile, and loading it
// recursively would exhaust the stack. Counted per thread (each load runs on one thread).
constexpr int kMaxLoadNesting = 16;
thread_local int loadNesting = 0;

// Counts down in its destructor, so an early return from a failed exchange restores the depth too.
struct NestingScope
{
    NestingScope() { ++loadNesting; }
    ~NestingScope() { --loadNesting; }
};

} // namespace

DSPChain::DSPChain() : DSPBlock(kBlockType_Chain) {}

DSPChain::~DSPChain()
{
    // Children go in order, first to last.
    for (auto& child : children)
        child.reset();
}

Result DSPChain::AddBlock(std::unique_ptr<DSPBlock> block)
{
    if (block == nullptr)
        return kResult_Param;
    block->AddListener(this);
    children.push_back(std::move(block));
    return kResult_Success;
}

Result DSPChain::FindBlock(int type, DSPBlock*& out)
{
    for (auto& child : children)
    {
        if (child->GetBlockType() == type)
        {
            out = child.get();
            return kResult_Success;
        }
    }
    return kResult_NotFound;
}

Result DSPChain::Initialize()
{
    for (auto& child : children)
        (void)child->Initialize();
    return kResult_Success;
}

Result DSPChain::Finalize()
{
    for (auto& child : children)
        (void)child->Finalize();
    return kResult_Success;
}

Result DSPChain::Reset()
{
    for (auto& child : children)
        (void)child->Reset();
    return kResult_Success;
}

Result DSPChain::SetAudioFormat(const AudioFormat& format)
{
    for (auto& child : children)
        (void)child->SetAudioFormat(format);
    return kResult_Success;
}

Result DSPChain::GetAudioFormat(AudioFormat& out)
{
    // The children all write to the same out, so the last one to fill it decides what the caller
    // gets.
    for (auto& child : children)
        (void)child->GetAudioFormat(out);
    return kResult_Success;
}

Result DSPChain::SetTimeInfo(const TimeInfo& info)
{
    for (auto& child : children)
        (void)child->SetTimeInfo(info);
    return kResult_Success;
}

Result DSPChain::GetTimeInfo(TimeInfo& out)
{
    for (auto& child : children)
        (void)child->GetTimeInfo(out);
    return kResult_Success;
}

Result DSPChain::GetParameters(std::vector<IProcessorParameter*>& out)
{
    out.clear();
    // One scratch list serves all the children: GetParameters clears it before filling it, so no
    // child's entries are added twice.
    std::vector<IProcessorParameter*> childParameters;
    for (auto& child : children)
    {
        (void)child->GetParameters(childParameters);
        out.insert(out.end(), childParameters.begin(), childParameters.end());
    }
    return kResult_Success;
}

Result DSPChain::ResetToDefaults()
{
    for (auto& child : children)
        (void)child->ResetToDefaults();
    return kResult_Success;
}

bool DSPChain::NeedsUIUpdate()
{
    bool any = DSPBlock::NeedsUIUpdate();
    // Each child is asked before any is tested, so a change found early does not keep later
    // children from updating.
    for (auto& child : children)
        any = child->NeedsUIUpdate() || any;
    return any;
}

Result DSPChain::ProcessInternal(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    // Calls Process, not ProcessInternal, so that each child does its own parameter pass by the
    // flags. They share one buffer, each working on what the one before it left there.
    for (auto& child : children)
        (void)child->Process(blockStart, flags, buffer);
    return kResult_Success;
}

void DSPChain::SettleParameters()
{
    for (auto& child : children)
        child->SettleParameters();
}

Result DSPChain::AddParameter(IProcessorParameter*)
{
    return kResult_NotImpl;
}

Result DSPChain::ProcessInstance(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer, int instance)
{
    // Starts as success, so an instance without blocks is no error and its buffer stays as it is.
    Result result = kResult_Success;
    for (auto& child : children)
    {
        if (child->GetInstanceId() == instance)
            result = child->Process(blockStart, flags, buffer);
    }
    return result;
}

bool DSPChain::HasPendingParameters(int instance) const
{
    for (const auto& child : children)
        if (child->GetInstanceId() == instance && child->HasPendingParameters())
            return true;
    return false;
}

bool DSPChain::SettlesInSilence(int instance) const
{
    for (const auto& child : children)
        if (child->GetInstanceId() == instance && !child->SettlesInSilence())
            return false;
    return true;
}

void DSPChain::BlockChanged()
{
    TellListeners();
}

Result DSPChain::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_NotImpl;

    if (ddx.IsStoring())
    {
        std::int32_t count = static_cast<std::int32_t>(children.size());
        NR_PERSIST(ddx.PersistInt32(&count));
        for (auto& child : children)
        {
            // The type goes before the child's chunk because loading must know which block to
            // build before it can read it.
            std::int32_t type = child->GetBlockType();
            NR_PERSIST(ddx.PersistInt32(&type));
            NR_PERSIST(ddx.PersistObject(child.get()));
        }
        return kResult_Success;
    }

    NestingScope nesting;
    // The outermost load counts as 1, so 16 levels pass and the 17th fails here, before its
    // children are dropped.
    if (loadNesting > kMaxLoadNesting)
        NR_PERSIST(kResult_Error);

    // From here on the old children are gone, even if a later read fails.
    children.clear();
    std::int32_t count = 0;
    NR_PERSIST(ddx.PersistInt32(&count));
    for (std::int32_t n = 0; n < count; ++n)
    {
        std::int32_t type = 0;
        NR_PERSIST(ddx.PersistInt32(&type));
        std::unique_ptr<DSPBlock> block;
        if (BlockFactory(type, block) == kResult_Success)
        {
            // A block that fails to load is released; the children loaded before it stay.
            NR_PERSIST(ddx.PersistObject(block.get()));
            (void)AddBlock(std::move(block));
            continue;
        }
        // A block type this build cannot make: its stored parameters go to throw-away parameters.
        DSPBlock reader(7);
        // The reader has no parameters, so each stored one fails the search in DSPBlock::Persist
        // and is read into its dummy.
        NR_PERSIST(ddx.PersistObject(&reader));
    }
    return kResult_Success;
}

} // namespace nr
