#pragma once

#include "interfaces/IProcessorGraph.h"

#include <atomic>
#include <cstdint>
#include <map>

namespace nr
{

/** An idea's processor graph: owns every processor entered in it under a 64-bit id, creates the standard
    kinds with the graph's engine and format, wires output pins to input pins under the engine's mutex and
    hands format changes and initialisation to all processors in ascending id order. The idea document owns
    the graph; the engine renders it. */
class ProcessorGraph : public IProcessorGraph
{
public:
    ProcessorGraph() = default;
    /** Finalises, then deletes every processor still entered, in id order. */
    virtual ~ProcessorGraph();

    ProcessorGraph(const ProcessorGraph&) = delete;
    ProcessorGraph& operator=(const ProcessorGraph&) = delete;

    /** A new graph in *out; 4 when out is null. */
    static Result CreateProcessorGraph(IProcessorGraph** out);
    /** Finalises and deletes a graph made by CreateProcessorGraph; 4 when it is not a ProcessorGraph. */
    static Result DestroyProcessorGraph(IProcessorGraph* graph);

    void SetEngine(IEngine* engine) override;
    IEngine* GetEngine() override;
    /** Ids run 0, 1, 2 ... and are never handed out twice by one graph. */
    std::int64_t GetNextId() override;
    /** Each Create call builds the processor with the graph's engine, gives it the graph's format and enters
        it under id (the graph owns it); 4 when out is null. */
    Result CreateTrackSource(std::int64_t id, TrackSource** out) override;
    Result CreateIdeaSink(std::int64_t id, IdeaSink** out) override;
    Result CreateAudioRecorderSource(std::int64_t id, AudioRecorderSource** out) override;
    Result CreateMetronome(std::int64_t id, IMetronome** out) override;
    /** Holding the engine's mutex: output pin sourcePin of the source feeds input pin destinationPin of the
        destination. 9 when either id is not in the graph. */
    Result AddConnection(std::int64_t sourceId, std::int64_t destinationId, int sourcePin, int destinationPin) override;
    /** Holding the engine's mutex: undoes the connection from output pin 0 to input pin 0. 9 when either id
        is not in the graph. */
    Result RemoveConnection(std::int64_t sourceId, std::int64_t destinationId) override;
    /** 1 and null when there is no processor under id. */
    Result GetProcessor(std::int64_t id, IProcessor** out) override;
    /** Enters or replaces the entry; the graph owns the processor from then on (a replaced processor is
        left to whoever still holds it, as it may still be wired). 4 for a null processor. */
    Result AddProcessor(std::int64_t id, IProcessor* processor) override;
    /** Removes the entry without deleting the processor: the caller owns it from then on. */
    Result RemoveProcessor(std::int64_t id) override;
    /** Every processor in id order, then the graph keeps the format for processors created later. */
    Result SetAudioFormat(const AudioFormat& format) override;
    /** 3 when already initialised. */
    Result Initialize() override;
    /** 3 when not initialised. */
    Result Finalize() override;

    bool IsInitialized() const { return initialised.load(); }

private:
    /** Enters a freshly built processor and gives it the graph's format. */
    void Enter(std::int64_t id, IProcessor* processor);

    std::map<std::int64_t, IProcessor*> processors; // owned
    std::int64_t nextId = 0;
    AudioFormat format;
    std::atomic<bool> initialised{false};
    IEngine* engine = nullptr;
};

} // namespace nr
