// The idea chunk ('idea'): attributes and tags, the sink, the metronome, the loop and the tracks, in the
// real processor graph.
#include "FuzzSupport.h"

#include "engine/Engine.h"
#include "engine/ProcessorGraph.h"
#include "model/Idea.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto folder = nr::fuzz::ScratchFolder();
    static nr::Engine engine;
    nr::ProcessorGraph graph;
    graph.SetEngine(&engine);
    {
        nr::Idea idea(&graph);
        idea.SetAudioFolder(folder.getFullPathName().toStdString());
        (void)nr::fuzz::LoadHeld(idea, data, size);
    }
    (void)graph.Finalize();
    return 0;
}
