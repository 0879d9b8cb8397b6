// Cost of one engine block: an idea sink with its master chain (equaliser, reverb, limiter, master gain)
// mixing two test-tone sources, driven through the host entry as a plug-in host would, at 48 kHz. The second
// argument turns the master equaliser and reverb on (a preset each), as a real idea has them; off, only the
// limiter and the gain work. realtime_fraction is processing time over audio time (0.02 = 2 % of one core).

#include "StubController.h"
#include "engine/Engine.h"
#include "engine/IdeaSink.h"
#include "engine/ProcessorSource.h"
#include "dsp/DSPChain.h"
#include "dsp/DSPBlock.h"
#include "foundation/basics/ProgramKind.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/IProcessorGraph.h"
#include "interfaces/ITransport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{

/** Just enough graph for the engine: initialises its processors and hands them the format. */
class BenchGraph : public nr::IProcessorGraph
{
public:
    void SetEngine(nr::IEngine*) override {}
    nr::IEngine* GetEngine() override { return nullptr; }
    std::int64_t GetNextId() override { return 0; }
    nr::Result CreateTrackSource(std::int64_t, nr::TrackSource**) override { return nr::kResult_NotImpl; }
    nr::Result CreateIdeaSink(std::int64_t, nr::IdeaSink**) override { return nr::kResult_NotImpl; }
    nr::Result CreateAudioRecorderSource(std::int64_t, nr::AudioRecorderSource**) override
    {
        return nr::kResult_NotImpl;
    }
    nr::Result CreateMetronome(std::int64_t, nr::IMetronome**) override { return nr::kResult_NotImpl; }
    nr::Result AddConnection(std::int64_t, std::int64_t, int, int) override { return nr::kResult_NotImpl; }
    nr::Result RemoveConnection(std::int64_t, std::int64_t) override { return nr::kResult_NotImpl; }
    nr::Result GetProcessor(std::int64_t, nr::IProcessor**) override { return nr::kResult_NotImpl; }
    nr::Result AddProcessor(std::int64_t, nr::IProcessor* processor) override
    {
        processors.push_back(processor);
        return nr::kResult_Success;
    }
    nr::Result RemoveProcessor(std::int64_t) override { return nr::kResult_NotImpl; }
    nr::Result SetAudioFormat(const nr::AudioFormat& format) override
    {
        for (auto* p : processors)
            p->SetAudioFormat(format);
        return nr::kResult_Success;
    }
    nr::Result Initialize() override
    {
        for (auto* p : processors)
            p->Initialize();
        return nr::kResult_Success;
    }
    nr::Result Finalize() override
    {
        for (auto* p : processors)
            p->Finalize();
        return nr::kResult_Success;
    }

private:
    std::vector<nr::IProcessor*> processors;
};

void Connect(nr::IProcessor& source, nr::IProcessor& destination, int destinationPin)
{
    source.Attach(&destination, destinationPin, false, 0);
    destination.Attach(&source, 0, true, destinationPin);
}

void BM_EngineBlock(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const bool masterEffects = state.range(1) != 0;
    const double sampleRate = 48000.0;
    juce::ScopedJuceInitialiser_GUI juce; // processors run message-thread timers
    nr::SetProgramKind(nr::ProgramKind::Plugin);

    nr::Engine engine;
    nr::test::StubController controller(&engine);
    engine.SetController(&controller);
    nr::AudioFormat format;
    format.sampleRate = sampleRate;
    format.blockSize = blockSize;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    engine.SetAudioFormat(format);

    auto sink = std::make_unique<nr::IdeaSink>(&engine, 0);
    auto first = std::make_unique<nr::ProcessorSource>(&engine);
    auto second = std::make_unique<nr::ProcessorSource>(&engine);
    Connect(*first, *sink, 0);
    Connect(*second, *sink, 0);
    if (masterEffects)
    {
        nr::DSPChain* chain = nullptr;
        nr::DSPBlock* block = nullptr;
        if (sink->GetDSPChain(chain) != nr::kResult_Success || chain == nullptr)
        {
            state.SkipWithError("idea sink has no chain");
            return;
        }
        if (chain->FindBlock(nr::kBlockType_EQ, block) == nr::kResult_Success && block != nullptr)
            (void)block->SelectPreset("Airy Vocals");
        if (chain->FindBlock(nr::kBlockType_Reverb, block) == nr::kResult_Success && block != nullptr)
            (void)block->SelectPreset("Plate");
    }
    BenchGraph graph;
    graph.AddProcessor(0, sink.get());
    if (engine.Initialize(&graph) != nr::kResult_Success)
    {
        state.SkipWithError("engine did not initialise");
        return;
    }
    engine.Start();
    engine.GetTransport()->Start(0);

    juce::AudioBuffer<float> input(2, blockSize), output(2, blockSize);
    input.clear();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        output.clear();
        engine.ProcessBlock(input, output);
        benchmark::DoNotOptimize(output.getReadPointer(0));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;

    // Processing time as a fraction of the audio's duration (wall clock): below 1 keeps up with real time.
    const double audioSeconds = static_cast<double>(state.iterations()) * blockSize / sampleRate;
    state.counters["realtime_fraction"] = audioSeconds > 0.0 ? elapsed.count() / audioSeconds : 0.0;

    engine.Stop();
    engine.Finalize();
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

} // namespace

BENCHMARK(BM_EngineBlock)
    ->ArgNames({"frames", "master_effects"})
    ->Args({512, 0})
    ->Args({512, 1})
    ->Args({64, 1})
    ->Args({1024, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
