/*
 * Exercises ProcessorGraph with processors that record what the graph does to them.
 * LoggingProcessor writes its lifecycle calls into a vector owned by the test, so a single log
 * shows the order of calls across several processors. Both helper classes also probe the engine
 * mutex from a second thread, which shows whether it is held during wiring and free while a source
 * is initialised. Tests that build an Engine first switch the program kind, a setting of the whole
 * program, to Plugin and put Standalone back at their end.
 */
#include "EngineTestSupport.h"
#include "ProcessorTestSupport.h"

#include "engine/AudioRecorderSource.h"
#include "engine/IdeaSink.h"
#include "engine/MetronomeProcessorSource.h"
#include "engine/ProcessorGraph.h"
#include "engine/TrackSource.h"
#include "foundation/basics/ProgramKind.h"
#include "interfaces/IProcessorPin.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace nr
{
namespace
{

/** Notes its lifecycle calls in a shared log under its name, and whether another thread could take the
    engine mutex while it was being wired. */
class LoggingProcessor : public test::MixProcessor
{
public:
    // The base gets one input pin. Without an engine, Attach skips its mutex probe, which suits
    // graphs that have no engine.
    LoggingProcessor(std::string name, std::vector<std::string>& log, IEngine* engine = nullptr)
        : MixProcessor(1), name(std::move(name)), log(log), engine(engine)
    {
    }
    // Tells deletion apart from mere removal: the entry appears at the moment the object dies.
    ~LoggingProcessor() override { log.push_back(name + " deleted"); }
    Result Initialize() override
    {
        log.push_back(name + " init");
        return Processor::Initialize();
    }
    Result Finalize() override
    {
        log.push_back(name + " final");
        return Processor::Finalize();
    }
    Result SetAudioFormat(const AudioFormat& format) override
    {
        log.push_back(name + " format " + std::to_string(format.blockSize));
        return Processor::SetAudioFormat(format);
    }
    Result Attach(IProcessor* other, int otherPin, bool isInput, int myPin) override
    {
        // The probe needs a thread of its own: the engine mutex is recursive, so try_lock on the
        // wiring thread would succeed even while that thread holds it. get() waits for the answer
        // before the base class does the actual wiring.
        if (engine != nullptr)
            lockedWhileWiring = !std::async(std::launch::async,
                                            [this]
                                            {
                                                if (!engine->GetMutex().try_lock())
                                                    return false;
                                                // A successful try has to be undone by the same
                                                // thread, or the mutex would stay locked after the
                                                // probe has ended.
                                                engine->GetMutex().unlock();
                                                return true;
                                            })
                                     .get();
        return Processor::Attach(other, otherPin, isInput, myPin);
    }

    std::string name;
    // Only a reference: the vector must outlive the processor, whose destructor still writes to
    // it. The tests therefore declare the log before the graph.
    std::vector<std::string>& log;
    IEngine* engine;
    // Rewritten by each Attach that has an engine, so it describes the latest wiring only.
    bool lockedWhileWiring = false;
};

/** A source that notes whether another thread could take the engine mutex while it was initialised. */
class InitialisingSource : public test::ConstantSource
{
public:
    InitialisingSource(float value, IEngine& engineIn) : ConstantSource(value), engine(engineIn) {}
    Result Initialize() override
    {
        // Counted before the base class runs, so a failed initialisation would count too.
        ++initialisations;
        // Here true means the mutex was free, the opposite sense of lockedWhileWiring in
        // LoggingProcessor.
        mutexFreeWhileInitialising = std::async(std::launch::async,
                                                [this]
                                                {
                                                    if (!engine.GetMutex().try_lock())
                                                        return false;
                                                    engine.GetMutex().unlock();
                                                    return true;
                                                })
                                         .get();
        return ConstantSource::Initialize();
    }
    IEngine& engine;
    int initialisations = 0;
    bool mutexFreeWhileInitialising = false;
};

TEST(ProcessorGraph, IdsCountFromZeroAndProcessorsAreOwnedByIdUntilRemoved)
{
    std::vector<std::string> log;
    // Created outside the inner block because it is taken out of the graph again and outlives it.
    auto* kept = new LoggingProcessor("kept", log);
    {
        ProcessorGraph graph;
        EXPECT_EQ(graph.GetNextId(), 0);
        EXPECT_EQ(graph.GetNextId(), 1);
        EXPECT_EQ(graph.GetNextId(), 2);

        // Entered out of order; every whole-graph call walks them in ascending id order.
        ASSERT_EQ(graph.AddProcessor(7, new LoggingProcessor("b", log)), kResult_Success);
        ASSERT_EQ(graph.AddProcessor(3, new LoggingProcessor("a", log)), kResult_Success);
        ASSERT_EQ(graph.AddProcessor(9, kept), kResult_Success);

        IProcessor* found = nullptr;
        EXPECT_EQ(graph.GetProcessor(3, &found), kResult_Success);
        EXPECT_NE(found, nullptr);
        // A failed lookup also resets the out pointer to null, so the result for id 3 does not
        // linger in it.
        EXPECT_EQ(graph.GetProcessor(4, &found), kResult_Error);
        EXPECT_EQ(found, nullptr);

        // Removing hands the processor back to the caller: the graph no longer deletes it.
        EXPECT_EQ(graph.RemoveProcessor(9), kResult_Success);
        EXPECT_EQ(graph.GetProcessor(9, &found), kResult_Error);

        EXPECT_EQ(graph.SetAudioFormat(test::StereoFormat(256)), kResult_Success);
        EXPECT_EQ(graph.Initialize(), kResult_Success);
        // Initialize and Finalize must alternate: a repeated call returns kResult_Init, and after
        // a Finalize the graph can be initialised again.
        EXPECT_EQ(graph.Initialize(), kResult_Init);
        EXPECT_EQ(graph.Finalize(), kResult_Success);
        EXPECT_EQ(graph.Finalize(), kResult_Init);
        // Leaves the graph initialised, so that its destructor has something to finalise. Clearing
        // the log then keeps only what the destructor adds.
        EXPECT_EQ(graph.Initialize(), kResult_Success);
        log.clear();
    }
    // Destruction finalises, then deletes in id order.
    EXPECT_EQ(log, (std::vector<std::string>{"a final", "b final", "a deleted", "b deleted"}));
    // The removed processor belongs to the test again. Its destructor still finds the log alive,
    // as the log was declared first.
    delete kept;
}

TEST(ProcessorGraph, WholeGraphCallsRunInIdOrder)
{
    std::vector<std::string> log;
    ProcessorGraph graph;
    graph.AddProcessor(5, new LoggingProcessor("b", log));
    // Negative ids are accepted and sort first: -2 precedes 5 although it was added second, so "a"
    // leads each pair in the log.
    graph.AddProcessor(-2, new LoggingProcessor("a", log));
    graph.SetAudioFormat(test::StereoFormat(128));
    graph.Initialize();
    graph.Finalize();
    // Each call completes its walk before the next begins, so the entries are grouped by call and
    // not by processor.
    EXPECT_EQ(log,
              (std::vector<std::string>{"a format 128", "b format 128", "a init", "b init", "a final", "b final"}));
}

TEST(ProcessorGraph, CreatedProcessorsTakeTheGraphsEngineIdAndFormat)
{
    SetProgramKind(ProgramKind::Plugin);
    Engine engine;
    ProcessorGraph graph;
    graph.SetEngine(&engine);
    EXPECT_EQ(graph.GetEngine(), &engine);
    // Set before anything is created: the Create calls pass this format on, so new processors
    // report 300 and 48000 without a SetAudioFormat of their own.
    graph.SetAudioFormat(test::StereoFormat(300, 48000.0));

    IdeaSink* sink = nullptr;
    // The id is drawn from the counter before the call is refused, so it is used up although
    // nothing is entered.
    EXPECT_EQ(graph.CreateIdeaSink(graph.GetNextId(), nullptr), kResult_Param);
    ASSERT_EQ(graph.CreateIdeaSink(4, &sink), kResult_Success);
    ASSERT_NE(sink, nullptr);
    IProcessor* entered = nullptr;
    ASSERT_EQ(graph.GetProcessor(4, &entered), kResult_Success);
    EXPECT_EQ(entered, static_cast<IProcessor*>(sink));
    std::int64_t id = -1;
    sink->GetID(id);
    EXPECT_EQ(id, 4);
    AudioFormat format;
    sink->GetAudioFormat(format);
    EXPECT_EQ(format.blockSize, 300);
    EXPECT_EQ(format.sampleRate, 48000.0);

    // The other kinds: each entered under its id with the graph's format; the track source also takes the id.
    TrackSource* track = nullptr;
    AudioRecorderSource* recorder = nullptr;
    IMetronome* metronome = nullptr;
    ASSERT_EQ(graph.CreateTrackSource(5, &track), kResult_Success);
    ASSERT_EQ(graph.CreateAudioRecorderSource(6, &recorder), kResult_Success);
    ASSERT_EQ(graph.CreateMetronome(7, &metronome), kResult_Success);
    // The metronome comes back as an IMetronome pointer; dynamic_cast finds the IProcessor side of
    // the same object and would give null if it had none.
    const std::pair<std::int64_t, IProcessor*> created[] = {
        {5, track}, {6, recorder}, {7, dynamic_cast<IProcessor*>(metronome)}};
    for (const auto& [key, processor] : created)
    {
        SCOPED_TRACE(key);
        ASSERT_EQ(graph.GetProcessor(key, &entered), kResult_Success);
        EXPECT_EQ(entered, processor);
        processor->GetAudioFormat(format);
        EXPECT_EQ(format.blockSize, 300);
    }
    track->GetID(id);
    EXPECT_EQ(id, 5);
    // Id 8 is not taken in this graph, so the missing out pointer is what causes the refusal.
    EXPECT_EQ(graph.CreateTrackSource(8, nullptr), kResult_Param);
    EXPECT_EQ(graph.CreateMetronome(8, nullptr), kResult_Param);
    EXPECT_EQ(graph.CreateAudioRecorderSource(8, nullptr), kResult_Param);
    SetProgramKind(ProgramKind::Standalone);
}

TEST(ProcessorGraph, ConnectionsWireBothSidesUnderTheEngineMutex)
{
    SetProgramKind(ProgramKind::Plugin);
    Engine engine;
    std::vector<std::string> log;
    ProcessorGraph graph;
    graph.SetEngine(&engine);

    auto* source = new InitialisingSource(0.25f, engine);
    // Only the mixer is given the engine, because its Attach is where the mutex is probed.
    auto* mixer = new LoggingProcessor("mix", log, &engine);
    const auto sourceId = graph.GetNextId();
    const auto mixerId = graph.GetNextId();
    graph.AddProcessor(sourceId, source);
    graph.AddProcessor(mixerId, mixer);
    graph.SetAudioFormat(test::StereoFormat(64));
    graph.Initialize();
    // Initialising the graph has already initialised the source; from zero, the count shows only
    // what AddConnection causes.
    source->initialisations = 0;

    ASSERT_EQ(graph.AddConnection(sourceId, mixerId, 0, 0), kResult_Success);
    EXPECT_TRUE(mixer->lockedWhileWiring);
    // The source joins the running pin once, before the mutex: no pin pulled it yet, so no block reaches it.
    EXPECT_EQ(source->initialisations, 1);
    EXPECT_TRUE(source->mutexFreeWhileInitialising);
    IProcessorPin* out = nullptr;
    IProcessorPin* in = nullptr;
    source->GetPin(out, false, 0);
    mixer->GetPin(in, true, 0);
    EXPECT_TRUE(out->IsAttached());
    EXPECT_TRUE(in->IsAttached());

    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    // The only source writes 0.25 into every channel, so even the last of the 64 samples in the
    // second channel must hold it.
    test::RunPasses(*mixer, buffer);
    EXPECT_EQ(buffer.getSample(1, 63), 0.25f);

    mixer->lockedWhileWiring = false;
    ASSERT_EQ(graph.RemoveConnection(sourceId, mixerId), kResult_Success);
    EXPECT_FALSE(out->IsAttached());
    EXPECT_FALSE(in->IsAttached());
    // Needed before the second run: with nothing attached the mixer leaves the buffer as it is,
    // and the earlier 0.25 would still be there.
    buffer.clear();
    test::RunPasses(*mixer, buffer);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);

    // Ids that are not in the graph change nothing.
    EXPECT_EQ(graph.AddConnection(sourceId, 42, 0, 0), kResult_NotFound);
    // Either end may be the unknown one: 42 was the destination above and is the source here.
    EXPECT_EQ(graph.RemoveConnection(42, mixerId), kResult_NotFound);
    SetProgramKind(ProgramKind::Standalone);
}

TEST(ProcessorGraph, FreeFunctionsCreateAndDestroyGraphs)
{
    EXPECT_EQ(ProcessorGraph::CreateProcessorGraph(nullptr), kResult_Param);
    IProcessorGraph* graph = nullptr;
    ASSERT_EQ(ProcessorGraph::CreateProcessorGraph(&graph), kResult_Success);
    ASSERT_NE(graph, nullptr);
    std::vector<std::string> log;
    // The graph owns the processor from here on, so the test has no delete of its own.
    graph->AddProcessor(0, new LoggingProcessor("p", log));
    graph->Initialize();
    // The graph is still initialised, so destroying it finalises the processor before deleting it,
    // as the log shows.
    EXPECT_EQ(ProcessorGraph::DestroyProcessorGraph(graph), kResult_Success);
    EXPECT_EQ(log, (std::vector<std::string>{"p init", "p final", "p deleted"}));
    EXPECT_EQ(ProcessorGraph::DestroyProcessorGraph(nullptr), kResult_Param);
}

} // namespace
} // namespace nr
