// The idea sink's chunk: the master chain and the master gain.
#include "FuzzSupport.h"

#include "engine/Engine.h"
#include "engine/IdeaSink.h"
#include "engine/ProcessorGraph.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    static nr::Engine engine;
    nr::ProcessorGraph graph;
    graph.SetEngine(&engine);
    nr::IdeaSink* sink = nullptr;
    if (graph.CreateIdeaSink(graph.GetNextId(), &sink) != nr::kResult_Success || sink == nullptr)
        return 0;
    (void)nr::fuzz::LoadHeld(*sink, data, size);
    return 0;
}
