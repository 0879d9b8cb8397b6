#pragma once

#include "engine/Processor.h"
#include "engine/ProcessorSink.h"
#include "interfaces/IIdeaSink.h"

#include <memory>

namespace nr
{

class IEngine;
class ProcessorParameterDouble;

/** An idea's master output: input pin 0 takes the tracks, pin 1 the metronome. The master chain runs the
    equaliser and the reverb on the tracks only and the limiter on the sum; "Master Gain" {0, 6, 0}
    scales the result unless it is silent. An embedded ProcessorSink, attached to the output pin, connects
    the idea to the engine's time manager. Saved as chunk 'sink' with a table-of-contents entry. */
class IdeaSink : public IIdeaSink, public Processor
{
public:
    IdeaSink(IEngine* engine, std::int64_t id);
    ~IdeaSink() override;

    /** Also initialises the embedded sink, which joins the time manager's listeners. */
    Result Initialize() override;
    Result Finalize() override;
    /** Audio thread: pins and master chain, then, in the render pass, "Master Gain" unless *flags has the
        silent bit. No allocation, no lock. */
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;
    /** The master effects' defaults; "Master Gain" is kept. */
    Result Reset() override;

    std::uint32_t GetChunkID() const override { return MakeChunkID("sink"); }
    /** The one processor with a table-of-contents entry: a document finds its master output through it. */
    int NeedTOCEntry() const override { return 0; }
    /** Schema 0 only (1 otherwise): the processor's fields, and the processor's code. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

    ProcessorSink* GetSink() { return sink.get(); }
    ProcessorParameterDouble* GetMasterGain() { return masterGain.get(); }

private:
    std::unique_ptr<ProcessorSink> sink;
    std::unique_ptr<ProcessorParameterDouble> masterGain;
};

} // namespace nr
