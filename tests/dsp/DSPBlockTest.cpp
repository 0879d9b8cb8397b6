/*
 * Checks how effect blocks and chains of them save and load, take parameter changes, report them
 * to listeners and run by instance. Most tests build a block, set parameters through
 * FindParameter, write it with Saved and load the bytes into a fresh object. TestBlock stands in
 * for blocks whose parameters or chunk version differ from the real ones. Other tests edit or
 * assemble the bytes by hand to see which errors a load returns and what it leaves behind.
 */
#include "DspTestSupport.h"

#include "dsp/BlockFactory.h"
#include "dsp/DSPChain.h"
#include "dsp/FbxDist.h"
#include "dsp/FbxReverb.h"
#include "dsp/ParamEQ.h"
#include "dsp/ProcessorParameter.h"
#include "dsp/Sustainer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace nr;
using nr::test::FindParameter;
using nr::test::MemoryStream;

namespace
{

/** A block of any type with a few parameters of its own, written as an older or a foreign build would. */
class TestBlock : public DSPBlock
{
public:
    // The block owns its parameters through the two vectors, while AddParameter receives plain
    // pointers. Holding each parameter in a unique_ptr keeps its address fixed when a vector
    // grows.
    TestBlock(int type, std::vector<int> doubleIndices, std::vector<int> intIndices = {}, bool flat = false)
        : DSPBlock(type), flatChunk(flat)
    {
        for (int index : doubleIndices)
        {
            doubles.push_back(std::make_unique<ProcessorParameterDouble>(ParameterID{type, index, 0},
                                                                         ParameterInfo{"d", 0, 100, 0, 0}));
            (void)AddParameter(doubles.back().get());
        }
        for (int index : intIndices)
        {
            ints.push_back(
                std::make_unique<ProcessorParameterInt>(ParameterID{type, index, 0}, ParameterInfo{"i", 0, 10, 0, 1}));
            (void)AddParameter(ints.back().get());
        }
    }
    // Version 0 makes Save write one flat chunk with parameters and preset; version 1 wraps that
    // chunk and adds a second one with the instance ID.
    std::uint16_t GetSchemaVersion() const override { return flatChunk ? 0 : 1; }
    void SetPresetName(const std::string& name) { currentPreset = name; }
    // Save stores the name returned here, which is how a name given to SetPresetName reaches the
    // stream.
    Result GetPreset(std::string& out) override
    {
        out = currentPreset;
        return kResult_Success;
    }

    std::vector<std::unique_ptr<ProcessorParameterDouble>> doubles;
    std::vector<std::unique_ptr<ProcessorParameterInt>> ints;
    bool flatChunk;
};

struct CountingListener : IDSPBlock::Listener
{
    void BlockChanged() override { ++calls; }
    int calls = 0;
};

MemoryStream Saved(VLXPersistStream& object)
{
    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    // The position is set back to 0 so that the caller can load from the first byte.
    MemoryStream stream;
    EXPECT_EQ(object.Save(&stream, true), kResult_Success);
    stream.position = 0;
    return stream;
}

} // namespace

TEST(DSPBlock, SaveAndLoadRestoreValuesPresetNameAndInstanceButApplyNoPreset)
{
    FbxReverb saved;
    FindParameter(saved, 30)->SetValue(-10.0, false); // Wet
    FindParameter(saved, 33)->SetValue(0.9, false);   // Room Size
    FindParameter(saved, 31)->SetValue(400.0, false); // Low Freq
    // "Hall" moves Room Size from 0.9 to 0.8 but leaves Wet and Low Freq as set above. Index 35 is
    // changed after it, so the saved state differs from the plain preset and a load that applied
    // the preset again would be noticed.
    ASSERT_EQ(saved.SelectPreset("Hall"), kResult_Success);
    FindParameter(saved, 35)->SetValue(0.0, false); // then switched off by hand
    saved.SetInstanceId(-1);

    MemoryStream stream = Saved(saved);
    // Outer 'dblk' of version 1 holding the version 0 and version 1 chunks.
    EXPECT_EQ(stream.bytes[12], 1);
    // The ID follows the 8-byte size and is stored lowest byte first, so its first letter is at
    // offset 11. The version comes next, at 12.
    EXPECT_EQ(stream.bytes[8 + 3], 'd');

    FbxReverb loaded;
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    EXPECT_EQ(stream.position, stream.bytes.size());
    std::string preset;
    loaded.GetPreset(preset);
    EXPECT_EQ(preset, "Hall");
    EXPECT_EQ(FindParameter(loaded, 30)->GetValue(), -10.0);
    // Values are stored normalised and scaled back on loading, hence the small tolerance.
    EXPECT_NEAR(FindParameter(loaded, 33)->GetValue(), 0.8, 1e-12);
    EXPECT_EQ(FindParameter(loaded, 31)->GetValue(), 400.0);
    EXPECT_EQ(FindParameter(loaded, 35)->GetValue(), 0.0); // "Hall" was not applied again
    EXPECT_EQ(loaded.GetInstanceId(), -1);
    EXPECT_FALSE(loaded.NeedsUIUpdate()); // loading tells no UI listener
}

TEST(DSPBlock, UnknownStoredParametersAreDroppedAndTheRestLoads)
{
    // Index 99 (a double) and 98 (an int) do not exist in the distortion; 16 is its Gain.
    TestBlock foreign(kBlockType_Distortion, {99, 16}, {98});
    foreign.doubles[0]->SetValue(42.0, false);
    foreign.doubles[1]->SetValue(50.0, false); // saved as its normalised value 0.5
    foreign.ints[0]->SetValue(3, false);
    foreign.SetPresetName("Fuzz");
    MemoryStream stream = Saved(foreign);

    FbxDist dist;
    ASSERT_EQ(dist.Load(&stream), kResult_Success);
    // The stored 0.5 is read on the range of the loading block: 50 of 0 to 100 in TestBlock
    // becomes 5.5 here.
    EXPECT_NEAR(FindParameter(dist, 16)->GetValue(), 5.5, 1e-12);
    std::string preset;
    dist.GetPreset(preset);
    EXPECT_EQ(preset, "Fuzz");
}

TEST(DSPBlock, FlatVersionZeroChunkLoadsWithoutInstanceId)
{
    TestBlock old(kBlockType_Reverb, {30}, {}, true);
    old.doubles[0]->SetValue(50.0, false); // normalised 0.5
    old.SetInstanceId(5);                  // not written by a version 0 build
    MemoryStream stream = Saved(old);
    EXPECT_EQ(stream.bytes[12], 0);

    FbxReverb loaded;
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    // 0.5 is the middle of the Wet range, -64 to 12 dB, which gives -26.
    EXPECT_EQ(FindParameter(loaded, 30)->GetValue(), -26.0);
    EXPECT_EQ(loaded.GetInstanceId(), 0);
}

TEST(DSPBlock, TruncatedOrHostileChunkFailsWithACodeAndKeepsGoingNowhere)
{
    FbxDist saved;
    MemoryStream full = Saved(saved);
    // The full stream has 208 bytes. A cut at 20 falls inside the size field of the inner chunk,
    // one at 40 right before the first parameter's chunk, and one at 205 leaves a single byte of
    // the instance ID.
    for (size_t cut : {size_t(20), size_t(40), full.bytes.size() - 3})
    {
        std::vector<std::uint8_t> bytes(full.bytes.begin(), full.bytes.begin() + long(cut));
        MemoryStream stream(bytes);
        FbxDist loaded;
        EXPECT_NE(loaded.Load(&stream), kResult_Success) << cut;
    }

    // A version 0 payload claiming two billion parameters ends at the first failed read.
    TestBlock flat(kBlockType_Distortion, {}, {}, true);
    MemoryStream stream = Saved(flat);
    const std::int32_t huge = 0x7fffffff;
    // In a flat chunk the parameter count comes directly after the header of 8 bytes size, 4 bytes
    // ID and 2 bytes version, so at offset 14.
    std::memcpy(stream.bytes.data() + 14, &huge, 4);
    FbxDist loaded;
    EXPECT_NE(loaded.Load(&stream), kResult_Success);
}

TEST(DSPBlock, ProcessRunsTheParameterPassOnlyWithBitZero)
{
    FbxReverb reverb;
    auto* wet = FindParameter(reverb, 30);
    wet->SetValue(-64.0, false);
    juce::AudioBuffer<float> buffer(2, 16);
    Time start;
    int flags = kPassFlag_Render;
    reverb.Process(start, &flags, &buffer);
    // The new value is still waiting, so the level is that of the default 0 dB: (0 + 64) / 76.
    // Once the parameter pass has run, -64 dB gives 0.
    EXPECT_NEAR(reverb.GetReverbParameters().wetLevel, 64.0f / 76.0f, 1e-6);
    flags = kPassFlag_Parameters;
    reverb.Process(start, &flags, &buffer);
    EXPECT_EQ(reverb.GetReverbParameters().wetLevel, 0.0f);
}

TEST(DSPBlock, ListenersAndUIPolling)
{
    FbxDist dist;
    CountingListener a, b;
    EXPECT_EQ(dist.AddListener(&a), kResult_Success);
    // Adding a listener again succeeds without registering it twice; otherwise a would count 4
    // calls below. A null listener is accepted too and must not disturb the notifications.
    EXPECT_EQ(dist.AddListener(&a), kResult_Success);
    EXPECT_EQ(dist.AddListener(nullptr), kResult_Success);
    dist.AddListener(&b);

    // Two parameters changed: NeedsUIUpdate asks every parameter, each tells the block.
    FindParameter(dist, 16)->SetValue(3.0, true);
    FindParameter(dist, 18)->SetValue(0.3, true);
    EXPECT_TRUE(dist.NeedsUIUpdate());
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 2);
    // The first poll took the pending changes, so a second one finds nothing and makes no calls.
    EXPECT_FALSE(dist.NeedsUIUpdate());

    DSPBlock plain(7);
    std::vector<std::string> names;
    EXPECT_EQ(plain.GetPresets(names), kResult_NotImpl);
    EXPECT_EQ(plain.SelectPreset("x"), kResult_NotImpl);
    EXPECT_EQ(plain.GetBlockType(), 7);
}

TEST(BlockFactory, BuildsEveryBlockTypeAndRefusesOthers)
{
    for (int type = 1; type <= 6; ++type)
    {
        std::unique_ptr<DSPBlock> block;
        ASSERT_EQ(BlockFactory(type, block), kResult_Success) << type;
        EXPECT_EQ(block->GetBlockType(), type);
    }
    std::unique_ptr<DSPBlock> block;
    BlockFactory(3, block);
    std::string preset;
    block->GetPreset(preset);
    EXPECT_EQ(preset, "Off");
    // A refused type must leave the caller's block in place, neither deleted nor replaced.
    DSPBlock* before = block.get();
    EXPECT_EQ(BlockFactory(7, block), kResult_NotFound);
    EXPECT_EQ(BlockFactory(0, block), kResult_NotFound);
    EXPECT_EQ(block.get(), before);
}

TEST(DSPChain, ProcessesBlocksByInstanceAndForwards)
{
    DSPChain chain;
    auto eq = std::make_unique<ParamEQ>();
    auto limiter = std::make_unique<Sustainer>(kBlockType_Limiter);
    limiter->SetInstanceId(-1);
    // Plain pointers are taken before the blocks move into the chain, which then owns them; they
    // stay valid as long as the chain keeps the blocks.
    ParamEQ* eqPtr = eq.get();
    Sustainer* limiterPtr = limiter.get();
    chain.AddBlock(std::move(eq));
    chain.AddBlock(std::make_unique<FbxReverb>());
    chain.AddBlock(std::move(limiter));
    chain.AddBlock(std::make_unique<ParamEQ>());
    EXPECT_EQ(chain.AddBlock(nullptr), kResult_Param);

    DSPBlock* found = nullptr;
    ASSERT_EQ(chain.FindBlock(kBlockType_EQ, found), kResult_Success);
    // The chain holds two EQs and the search returns the first. A search that fails leaves the
    // result pointer as it was.
    EXPECT_EQ(found, eqPtr);
    EXPECT_EQ(chain.FindBlock(kBlockType_Distortion, found), kResult_NotFound);
    EXPECT_EQ(found, eqPtr);

    std::vector<IProcessorParameter*> params;
    chain.GetParameters(params);
    EXPECT_EQ(params.size(), 18u + 7u + 9u + 18u);
    ProcessorParameterDouble extra({0, 1, 0}, {"x", 0, 1, 0, 0});
    EXPECT_EQ(chain.AddParameter(&extra), kResult_NotImpl);
    chain.GetParameters(params);
    // The same vector is passed again and still holds 52 entries, so GetParameters replaces its
    // content instead of appending. The refused parameter is not among them.
    EXPECT_EQ(params.size(), 52u);

    // The instance -1 pass runs only the limiter: its pending parameter is taken, the EQ's is not.
    FindParameter(*limiterPtr, 25)->SetValue(6.0, false);
    FindParameter(*eqPtr, 6)->SetValue(6.0, false);
    juce::AudioBuffer<float> buffer(2, 32);
    buffer.clear();
    Time start;
    int flags = kPassFlag_Parameters;
    EXPECT_EQ(chain.ProcessInstance(start, &flags, &buffer, -1), kResult_Success);
    EXPECT_EQ(FindParameter(*limiterPtr, 25)->GetValue(), 6.0);
    // GetValue shows a new value at once, while the value for the audio thread follows only when a
    // parameter pass reaches the block. The EQ has instance 0, so it keeps 0.0 until the pass for
    // instance 0 below.
    EXPECT_EQ(static_cast<ProcessorParameterDouble*>(FindParameter(*limiterPtr, 25))->GetAudioThreadValue(), 6.0);
    EXPECT_EQ(static_cast<ProcessorParameterDouble*>(FindParameter(*eqPtr, 6))->GetAudioThreadValue(), 0.0);
    EXPECT_EQ(chain.ProcessInstance(start, &flags, &buffer, 3), kResult_Success); // nobody
    chain.ProcessInstance(start, &flags, &buffer, 0);
    EXPECT_EQ(static_cast<ProcessorParameterDouble*>(FindParameter(*eqPtr, 6))->GetAudioThreadValue(), 6.0);

    // Change notifications travel up through the chain.
    CountingListener listener;
    chain.AddListener(&listener);
    FindParameter(*eqPtr, 36, 2)->SetValue(3.0, true);
    EXPECT_TRUE(chain.NeedsUIUpdate());
    EXPECT_EQ(listener.calls, 1);

    AudioFormat format;
    format.sampleRate = 48000;
    format.blockSize = 512;
    EXPECT_EQ(chain.SetAudioFormat(format), kResult_Success);
    AudioFormat out;
    eqPtr->GetAudioFormat(out);
    EXPECT_EQ(out.sampleRate, 48000.0);
}

TEST(DSPChain, SavedChainReplacesChildrenAndSkipsUnknownTypes)
{
    DSPChain saved;
    auto dist = std::make_unique<FbxDist>();
    FindParameter(*dist, 16)->SetValue(4.0, false);
    dist->SetInstanceId(0);
    saved.AddBlock(std::move(dist));
    // This child is saved between two known ones. The nested chain behind it can only load if the
    // whole unknown chunk is passed over.
    auto unknown = std::make_unique<TestBlock>(9, std::vector<int>{1, 2});
    saved.AddBlock(std::move(unknown));
    auto nested = std::make_unique<DSPChain>();
    auto limiter = std::make_unique<Sustainer>(kBlockType_Limiter);
    limiter->SetInstanceId(-1);
    limiter->SelectPreset("Hard");
    nested->AddBlock(std::move(limiter));
    saved.AddBlock(std::move(nested));

    MemoryStream stream = Saved(saved);
    EXPECT_EQ(stream.bytes[8 + 3], 'd');
    EXPECT_EQ(stream.bytes[8 + 0], 'n'); // 'dchn' written little-endian

    DSPChain loaded;
    // These two blocks must disappear. The count is 2 before and after the load, so the type
    // checks below are what show the replacement.
    loaded.AddBlock(std::make_unique<FbxReverb>());
    loaded.AddBlock(std::make_unique<ParamEQ>());
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    ASSERT_EQ(loaded.GetBlocks().size(), 2u);
    EXPECT_EQ(loaded.GetBlocks()[0]->GetBlockType(), kBlockType_Distortion);
    EXPECT_EQ(FindParameter(*loaded.GetBlocks()[0], 16)->GetValue(), 4.0);
    auto* innerChain = dynamic_cast<DSPChain*>(loaded.GetBlocks()[1].get());
    ASSERT_NE(innerChain, nullptr);
    ASSERT_EQ(innerChain->GetBlocks().size(), 1u);
    EXPECT_EQ(innerChain->GetBlocks()[0]->GetInstanceId(), -1);
    std::string preset;
    innerChain->GetBlocks()[0]->GetPreset(preset);
    EXPECT_EQ(preset, "Hard");

    // Loaded blocks report changes to the chain.
    CountingListener listener;
    loaded.AddListener(&listener);
    FindParameter(*loaded.GetBlocks()[0], 17)->SetValue(0.1, true);
    loaded.NeedsUIUpdate();
    EXPECT_EQ(listener.calls, 1);
}

TEST(DSPChain, SavedBytesFollowTheChunkLayout)
{
    DSPChain chain;
    auto dist = std::make_unique<FbxDist>();
    dist->SetInstanceId(3);
    chain.AddBlock(std::move(dist));
    const MemoryStream stream = Saved(chain);
    const auto& b = stream.bytes;
    // Fields are copied out because they may lie at unaligned offsets, such as the 8-byte size at
    // 22. The copy uses the byte order of the host, so these checks expect a little-endian
    // machine.
    auto i32 = [&b](size_t at)
    {
        std::int32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    auto u64 = [&b](size_t at)
    {
        std::uint64_t v = 0;
        std::memcpy(&v, b.data() + at, 8);
        return v;
    };
    auto f64 = [&b](size_t at)
    {
        double v = 0;
        std::memcpy(&v, b.data() + at, 8);
        return v;
    };
    auto id = [&b](size_t at) { return std::string{char(b[at + 3]), char(b[at + 2]), char(b[at + 1]), char(b[at])}; };

    // 'dchn', flat: count, then per child its block type and its chunk.
    ASSERT_EQ(b.size(), 230u);
    EXPECT_EQ(u64(0), 230u);
    EXPECT_EQ(id(8), "dchn");
    EXPECT_EQ(b[12], 0);
    EXPECT_EQ(i32(14), 1);
    EXPECT_EQ(i32(18), kBlockType_Distortion);
    // 'dblk' version 1 holding the version 0 chunk (parameters, preset) and the version 1 chunk (instance id).
    EXPECT_EQ(u64(22), 208u);
    EXPECT_EQ(id(30), "dblk");
    EXPECT_EQ(b[34], 1);
    EXPECT_EQ(u64(36), 176u);
    EXPECT_EQ(b[48], 0);
    EXPECT_EQ(i32(50), 5);
    // The rows stand in the order in which the block saves its parameters. Whatever the chunk ID,
    // each value is a normalised double, so every entry takes 30 bytes: two 4-byte numbers and a
    // chunk of 14 + 8.
    const struct
    {
        int index;
        const char* chunk;
        double normalised;
    } rows[] = {{35, "pbln", 0.0}, {16, "pdbl", 1.0 / 11.0}, {17, "pdbl", 0.5}, {18, "pdbl", 0.2}, {39, "pint", 0.0}};
    size_t at = 54;
    for (const auto& row : rows)
    {
        EXPECT_EQ(i32(at), row.index);
        EXPECT_EQ(i32(at + 4), 0);
        EXPECT_EQ(u64(at + 8), 22u);
        EXPECT_EQ(id(at + 16), row.chunk);
        EXPECT_EQ(b[at + 20], 0);
        EXPECT_EQ(f64(at + 22), row.normalised) << row.index;
        at += 30;
    }
    // The five entries end at 54 + 5 * 30 = 204. The stored length of the preset name counts its
    // closing zero, so "Off" takes 4 bytes.
    EXPECT_EQ(i32(at), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + at + 4), 4), std::string("Off", 4));
    EXPECT_EQ(u64(212), 18u);
    EXPECT_EQ(id(220), "dblk");
    EXPECT_EQ(b[224], 1);
    EXPECT_EQ(i32(226), 3);
}

TEST(DSPChain, ChildThatFailsToLoadEndsTheLoadWithItsCode)
{
    DSPChain saved;
    saved.AddBlock(std::make_unique<FbxReverb>());
    saved.AddBlock(std::make_unique<FbxDist>());
    MemoryStream stream = Saved(saved);
    // Damage the second child's chunk ID: the first child stays, the second is not added.
    const size_t firstChildSize = stream.bytes[14 + 4 + 4] | (stream.bytes[14 + 4 + 5] << 8);
    // The first child's chunk starts at 22, after header, count and type. The second starts after
    // that chunk and another 4-byte type. Two size bytes are enough to find it while the first
    // child stays below 65536 bytes.
    const size_t secondChild = 14 + 4 + 4 + firstChildSize + 4;
    stream.bytes[secondChild + 8] = 'x';

    DSPChain loaded;
    // An unknown type number is skipped, but a known type whose chunk has the wrong ID stops the
    // load.
    EXPECT_EQ(loaded.Load(&stream), kResult_Error);
    ASSERT_EQ(loaded.GetBlocks().size(), 1u);
    EXPECT_EQ(loaded.GetBlocks()[0]->GetBlockType(), kBlockType_Reverb);
}

TEST(DSPChain, DeeplyNestedChainsFailInsteadOfExhaustingTheStack)
{
    // 20000 chains, each holding the next: count 1, type 6, then the inner 'dchn' chunk.
    const int depth = 20000;
    // One level takes 22 bytes: the 14-byte header, the count and the type of the child. The
    // innermost has no child and ends after 18.
    const size_t level = 14 + 4 + 4;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(level * depth);
    for (int d = 0; d < depth; ++d)
    {
        // Each chunk reaches to the end: its own header and count, then the type and chunk of every inner level.
        const std::uint64_t chunkSize = std::uint64_t(depth - 1 - d) * level + 14 + 4;
        // Shifting writes the lowest byte first on any host. The outermost size is 19999 * 22 + 18
        // = 439996, which is exactly the length of the whole stream.
        for (int i = 0; i < 8; ++i)
            bytes.push_back(std::uint8_t(chunkSize >> (8 * i)));
        const std::uint32_t id = MakeChunkID("dchn");
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(id >> (8 * i)));
        bytes.push_back(0);
        bytes.push_back(0);
        // The innermost chain is empty and valid and all sizes fit, so only the depth gives the
        // load a reason to fail.
        const std::int32_t count = d == depth - 1 ? 0 : 1;
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(std::uint32_t(count) >> (8 * i)));
        if (d != depth - 1)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(std::uint8_t(std::uint32_t(kBlockType_Chain) >> (8 * i)));
    }
    MemoryStream stream(bytes);
    DSPChain chain;
    EXPECT_EQ(chain.Load(&stream), kResult_Error);

    // Two levels load as usual.
    DSPChain outer;
    auto inner = std::make_unique<DSPChain>();
    inner->AddBlock(std::make_unique<FbxDist>());
    outer.AddBlock(std::move(inner));
    MemoryStream saved = Saved(outer);
    DSPChain loaded;
    ASSERT_EQ(loaded.Load(&saved), kResult_Success);
    ASSERT_EQ(loaded.GetBlocks().size(), 1u);
}
