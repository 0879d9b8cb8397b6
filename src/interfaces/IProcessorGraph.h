#pragma once

#include "interfaces/NRTypes.h"

#include <cstdint>

namespace nr
{

class AudioRecorderSource;
class IEngine;
class IMetronome;
class IProcessor;
class IdeaSink;
class TrackSource;

/** An idea's processor graph: it hands out processor ids, creates and owns the idea's processors and wires
    their pins. Called by the engine and the idea model. Deliberately without a virtual destructor: the
    graph is never deleted through this interface. */
class IProcessorGraph
{
public:
    virtual void SetEngine(IEngine* engine) = 0;
    virtual IEngine* GetEngine() = 0;
    /** The next free processor id (ids count from 0). */
    virtual std::int64_t GetNextId() = 0;
    virtual Result CreateTrackSource(std::int64_t id, TrackSource** source) = 0;
    virtual Result CreateIdeaSink(std::int64_t id, IdeaSink** sink) = 0;
    virtual Result CreateAudioRecorderSource(std::int64_t id, AudioRecorderSource** source) = 0;
    virtual Result CreateMetronome(std::int64_t id, IMetronome** metronome) = 0;
    virtual Result AddConnection(std::int64_t sourceId, std::int64_t destinationId, int sourcePin,
                                 int destinationPin) = 0;
    virtual Result RemoveConnection(std::int64_t sourceId, std::int64_t destinationId) = 0;
    virtual Result GetProcessor(std::int64_t id, IProcessor** processor) = 0;
    /** The graph takes ownership of the processor. */
    virtual Result AddProcessor(std::int64_t id, IProcessor* processor) = 0;
    virtual Result RemoveProcessor(std::int64_t id) = 0;
    virtual Result SetAudioFormat(const AudioFormat& format) = 0;
    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;

protected:
    ~IProcessorGraph() = default;
};

} // namespace nr
