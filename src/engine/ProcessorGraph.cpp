/*
 * Keeps one graph's processors in a map from id to pointer and fans format, initialisation and
 * finalisation out over it. The Create calls and AddProcessor fill the map; AddConnection looks up
 * both ends there and links an output pin of one to an input pin of the other. The initialised
 * flag makes Initialize and Finalize take effect only in turn. Pins are linked and unlinked under
 * the engine's lock, because rendering walks the same links.
 */
#include "engine/ProcessorGraph.h"
#include "engine/ProcessorPins.h"

#include "engine/AudioRecorderSource.h"
#include "engine/IdeaSink.h"
#include "engine/MetronomeProcessorSource.h"
#include "engine/TrackSource.h"
#include "engine/UnheardBuild.h"
#include "foundation/time/TimeSignature.h"
#include "interfaces/IEngine.h"
#include "interfaces/IProcessor.h"
#include "interfaces/ResultCodes.h"

#include <memory>
#include <mutex>
#include <optional>

namespace nr
{

ProcessorGraph::~ProcessorGraph()
{
    // Every processor is finalised while all the others still exist; deletion starts only after
    // that. On a graph that is not initialised this call returns at once.
    Finalize();
    for (auto& entry : processors)
        delete entry.second;
    processors.clear();
}

Result ProcessorGraph::CreateProcessorGraph(IProcessorGraph** out)
{
    if (out == nullptr)
        return kResult_Param;
    *out = new ProcessorGraph();
    return kResult_Success;
}

Result ProcessorGraph::DestroyProcessorGraph(IProcessorGraph* graph)
{
    // The cast gives null both for a null graph and for another implementation of the interface,
    // so one test covers the two.
    auto* concrete = dynamic_cast<ProcessorGraph*>(graph);
    if (concrete == nullptr)
        return kResult_Param;
    // This clears the initialised flag, so the Finalize in the destructor finds nothing to do and
    // no processor is finalised twice.
    concrete->Finalize();
    delete concrete;
    return kResult_Success;
}

void ProcessorGraph::SetEngine(IEngine* newEngine)
{
    engine = newEngine;
}

IEngine* ProcessorGraph::GetEngine()
{
    return engine;
}

std::int64_t ProcessorGraph::GetNextId()
{
    return nextId++;
}

void ProcessorGraph::Enter(std::int64_t id, IProcessor* processor)
{
    // The processor has its format before it can be found in the map. It is not initialised here:
    // that is left to Initialize or to the join in AddConnection.
    processor->SetAudioFormat(format);
    AddProcessor(id, processor);
}

Result ProcessorGraph::CreateTrackSource(std::int64_t id, TrackSource** out)
{
    if (out == nullptr)
        return kResult_Param;
    auto* source = new TrackSource(engine, id);
    *out = source;
    Enter(id, source);
    return kResult_Success;
}

Result ProcessorGraph::CreateIdeaSink(std::int64_t id, IdeaSink** out)
{
    if (out == nullptr)
        return kResult_Param;
    auto* sink = new IdeaSink(engine, id);
    *out = sink;
    Enter(id, sink);
    return kResult_Success;
}

Result ProcessorGraph::CreateAudioRecorderSource(std::int64_t id, AudioRecorderSource** out)
{
    if (out == nullptr)
        return kResult_Param;
    auto* recorder = new AudioRecorderSource(engine);
    *out = recorder;
    Enter(id, recorder);
    return kResult_Success;
}

Result ProcessorGraph::CreateMetronome(std::int64_t id, IMetronome** out)
{
    if (out == nullptr)
        return kResult_Param;
    auto* metronome = new MetronomeProcessorSource(engine);
    *out = metronome;
    Enter(id, metronome);
    return kResult_Success;
}

namespace
{
bool SameJoin(const AudioFormat& a, const TimeInfo& ta, const AudioFormat& b, const TimeInfo& tb)
{
    // Exact comparison is enough, as both sides are copies read from the same pin. A tempo that
    // went from 120 to 121 between the two reads gives false, and the source has to join again.
    return a.sampleRate == b.sampleRate && a.blockSize == b.blockSize && a.inputChannels == b.inputChannels &&
           a.outputChannels == b.outputChannels && ta.tempo == tb.tempo && ta.timeSignature == tb.timeSignature;
}
} // namespace

Result ProcessorGraph::AddConnection(std::int64_t sourceId, std::int64_t destinationId, int sourcePin,
                                     int destinationPin)
{
    // The processor map is the message thread's: it is searched without the engine's mutex.
    const auto source = processors.find(sourceId);
    const auto destination = processors.find(destinationId);
    if (source == processors.end() || destination == processors.end())
        return kResult_NotFound;

    // A source that no pin pulls yet is out of the blocks' reach: joining a running pin (taking its format and
    // tempo, being initialised, which may allocate and start timers) is done before the mutex, which is then
    // held only to read the pin's format and tempo and, after the join, to link the pins.
    IProcessorPin* inputPin = nullptr;
    IProcessorPin* outputPin = nullptr;
    // A pin that does not exist, or is of another class, leaves null here. That is no error yet:
    // it only rules out the early join and leads to the plain Attach calls at the end.
    auto* input = destination->second->GetPin(inputPin, true, destinationPin) == kResult_Success
                      ? dynamic_cast<ProcessorInputPin*>(inputPin)
                      : nullptr;
    auto* output = source->second->GetPin(outputPin, false, sourcePin) == kResult_Success
                       ? dynamic_cast<ProcessorOutputPin*>(outputPin)
                       : nullptr;
    // An output pin that is already attached may be rendering for another input, so its processor
    // must not be given a format or initialised outside the lock. Such a source takes the path at
    // the end.
    if (input != nullptr && output != nullptr && !output->IsAttached() && !UnheardBuild::IsActive() &&
        engine != nullptr)
    {
        AudioFormat format;
        TimeInfo timeInfo;
        bool enabled = false;
        {
            // The lock ends with this inner block, before the source is prepared, so the audio
            // thread waits only for three short reads.
            const auto lock = UnheardBuild::LockEngine(engine);
            enabled = input->IsEnabled();
            (void)input->GetAudioFormat(format);
            (void)input->GetTimeInfo(timeInfo);
        }
        // A pin that is not enabled asks for no join in Attach, so there is nothing to prepare
        // early. The steps follow the order used in ProcessorInputPin::Attach: tempo, format, then
        // initialisation.
        if (enabled)
        {
            (void)output->SetTimeInfo(timeInfo);
            (void)output->SetAudioFormat(format);
            (void)source->second->Initialize();
            const auto lock = UnheardBuild::LockEngine(engine);
            AudioFormat nowFormat;
            TimeInfo nowTimeInfo;
            (void)input->GetAudioFormat(nowFormat);
            (void)input->GetTimeInfo(nowTimeInfo);
            // Should the pin have changed meanwhile (a tempo change, a device's new format), the source joins
            // again under the mutex.
            std::optional<ProcessorInputPin::JoinedSource> joined;
            // The marker is made only when the early join still holds; Attach then just links. If
            // the block size went from 512 to 256 meanwhile, joined stays empty and Attach gives
            // the source the new values itself. Being declared after the lock, the marker is
            // destroyed before the lock is released.
            if (input->IsEnabled() && SameJoin(format, timeInfo, nowFormat, nowTimeInfo))
                joined.emplace();
            // The third argument tells the sides apart: false for the source's output pin, true
            // for the destination's input pin.
            source->second->Attach(destination->second, destinationPin, false, sourcePin);
            destination->second->Attach(source->second, sourcePin, true, destinationPin);
            return kResult_Success;
        }
    }

    // Here the input pin's Attach does any join itself, under the lock.
    const auto lock = UnheardBuild::LockEngine(engine);
    source->second->Attach(destination->second, destinationPin, false, sourcePin);
    destination->second->Attach(source->second, sourcePin, true, destinationPin);
    return kResult_Success;
}

Result ProcessorGraph::RemoveConnection(std::int64_t sourceId, std::int64_t destinationId)
{
    const auto lock = UnheardBuild::LockEngine(engine);
    const auto source = processors.find(sourceId);
    const auto destination = processors.find(destinationId);
    if (source == processors.end() || destination == processors.end())
        return kResult_NotFound;
    source->second->Detach(destination->second, 0, false, 0);
    destination->second->Detach(source->second, 0, true, 0);
    return kResult_Success;
}

Result ProcessorGraph::GetProcessor(std::int64_t id, IProcessor** out)
{
    if (out == nullptr)
        return kResult_Param;
    const auto found = processors.find(id);
    *out = found != processors.end() ? found->second : nullptr;
    return found != processors.end() ? kResult_Success : kResult_Error;
}

Result ProcessorGraph::AddProcessor(std::int64_t id, IProcessor* processor)
{
    if (processor == nullptr)
        return kResult_Param;
    processors[id] = processor;
    return kResult_Success;
}

Result ProcessorGraph::RemoveProcessor(std::int64_t id)
{
    // An unknown id erases nothing and still counts as success.
    processors.erase(id);
    return kResult_Success;
}

Result ProcessorGraph::SetAudioFormat(const AudioFormat& newFormat)
{
    // A processor entered through AddProcessor gets no format at that moment; it receives one here
    // or when it is joined to an enabled pin.
    for (auto& entry : processors)
        entry.second->SetAudioFormat(newFormat);
    format = newFormat;
    return kResult_Success;
}

Result ProcessorGraph::Initialize()
{
    // The exchange tests and sets the flag in one step, so of two simultaneous callers only one
    // goes on to the loop.
    if (initialised.exchange(true))
        return kResult_Init;
    for (auto& entry : processors)
        entry.second->Initialize();
    return kResult_Success;
}

Result ProcessorGraph::Finalize()
{
    // The flag is cleared before the loop, which lets a later Initialize run again.
    if (!initialised.exchange(false))
        return kResult_Init;
    for (auto& entry : processors)
        entry.second->Finalize();
    return kResult_Success;
}

} // namespace nr
