#pragma once

#include "MemoryStream.h"
#include "StubController.h"
#include "dsp/ProcessorParameter.h"
#include "engine/Engine.h"
#include "engine/Processor.h"
#include "engine/ProcessorGraph.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/persist/VLXPersistObject.h"
#include "interfaces/IMetronome.h"

#include <cstring>
#include <string>
#include <vector>

namespace nr::test
{

/** Field encodings of the chunk format, for building expected payloads by hand. */
inline void AppendString(std::vector<std::uint8_t>& out, const std::string& text)
{
    AppendU32(out, std::uint32_t(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

inline void AppendDouble(std::vector<std::uint8_t>& out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    AppendU64(out, bits);
}

/** A whole chunk: header (size including the header) and payload. */
inline std::vector<std::uint8_t> Chunk(const char (&id)[5], const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out;
    AppendHeader(out, 14 + payload.size(), MakeChunkID(id), 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

/** The bytes one object saves as. */
inline std::vector<std::uint8_t> SaveBytes(VLXPersistStream& object)
{
    MemoryStream stream;
    if (object.Save(&stream, false) != kResult_Success)
        return {};
    return stream.bytes;
}

/** Holds one child the way a document does, so that the child's OnPersistBegin and OnPersistEnd run. */
class Holder : public VLXPersistObject
{
public:
    explicit Holder(VLXPersistStream* childIn) : child(childIn) {}
    std::uint32_t GetChunkID() const override { return MakeChunkID("hold"); }
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override { return ddx.PersistObject(child); }
    VLXPersistStream* child;
};

/** The smallest metronome the idea needs: an output pin and the "MetronomeOn" switch {0, 7, 0}. */
class MetronomeStandIn : public Processor, public IMetronome
{
public:
    MetronomeStandIn() : on(ParameterID{0, 7, 0}, ParameterInfo{"MetronomeOn", 0.0, 1.0, 0.0, 1.0})
    {
        AddOutputPin();
        AddParameter(&on);
    }
    ProcessorParameterBool on;
};

/** The smallest track source: one input and one output pin and "Track Gain" {0, 0, 0}. */
class TrackSourceStandIn : public Processor
{
public:
    TrackSourceStandIn() : gain(ParameterID{0, 0, 0}, ParameterInfo{"Track Gain", 0.0, 2.0, 1.0, 0.0})
    {
        AddInputPin();
        AddOutputPin();
        AddParameter(&gain);
    }
    ProcessorParameterDouble gain;
};

/** The real graph, with stand-ins for the processors it cannot make yet; the model reaches them through
    GetProcessor. */
class ModelGraph : public ProcessorGraph
{
public:
    Result CreateTrackSource(std::int64_t id, TrackSource** out) override
    {
        *out = nullptr;
        return Enter(id, new TrackSourceStandIn());
    }
    Result CreateMetronome(std::int64_t id, IMetronome** out) override
    {
        auto* metronome = new MetronomeStandIn();
        (void)metronome->SetID(id);
        *out = metronome;
        return AddProcessor(id, metronome);
    }

private:
    Result Enter(std::int64_t id, Processor* processor)
    {
        (void)processor->SetID(id);
        return AddProcessor(id, processor);
    }
};

/** An engine (time manager at 95 BPM in 4/4, transport) with a graph wired to it. */
struct EngineRig
{
    EngineRig() { graph.SetEngine(&engine); }
    Engine engine;
    StubController controller{&engine};
    ModelGraph graph;
};

} // namespace nr::test
