// A processor chunk as a track stores it: the track source's parameters and its effect chain.
#include "FuzzSupport.h"

#include "engine/Engine.h"
#include "engine/ProcessorGraph.h"
#include "engine/TrackSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    static nr::Engine engine;
    nr::ProcessorGraph graph;
    graph.SetEngine(&engine);
    nr::TrackSource* source = nullptr;
    if (graph.CreateTrackSource(graph.GetNextId(), &source) != nr::kResult_Success || source == nullptr)
        return 0;
    (void)nr::fuzz::LoadHeld(*source, data, size);
    return 0;
}
