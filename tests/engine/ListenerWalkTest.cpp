/*
 * Removes listeners while they are being notified and checks which still get called, for a
 * processor and for an engine. Each test gives ExpectRemovalDuringWalkIsSafe ways to add, remove
 * and notify its probes, which log their calls under their own index.
 */
#include "EngineTestSupport.h"
#include "ListenerWalkCheck.h"
#include "ProcessorTestSupport.h"

#include "foundation/basics/ProgramKind.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

using test::ExpectRemovalDuringWalkIsSafe;
using test::ListenerWalkLog;

struct ProcessorProbe : IProcessor::Listener
{
    ProcessorProbe(ListenerWalkLog* l, int i) : log(l), index(i) {}
    void ProcessorChanged() override { log->Called(index); }
    ListenerWalkLog* log;
    int index;
};

TEST(ListenerWalk, ProcessorCallsEachRemainingListenerOnce)
{
    test::MixProcessor processor(1);
    ExpectRemovalDuringWalkIsSafe<ProcessorProbe>([&](ProcessorProbe* p) { (void)processor.AddListener(p); },
                                                  [&](ProcessorProbe* p) { (void)processor.RemoveListener(p); },
                                                  [&] { processor.BlockChanged(); });
}

// Only Tick reaches the log, so start and stop notices cannot add to the counted calls.
struct EngineProbe : IEngine::Listener
{
    EngineProbe(ListenerWalkLog* l, int i) : log(l), index(i) {}
    void Tick(int) override { log->Called(index); }
    void DeviceManagerStarting() override {}
    void DeviceManagerStopped() override {}
    ListenerWalkLog* log;
    int index;
};

TEST(ListenerWalk, EngineTicksEachRemainingListenerOnce)
{
    // The kind is set through a free function and outlives the engine, so the end of the test puts
    // Standalone back.
    SetProgramKind(ProgramKind::Plugin);
    Engine engine;
    juce::AudioBuffer<float> input(2, 64), output(2, 64);
    ExpectRemovalDuringWalkIsSafe<EngineProbe>(
        [&](EngineProbe* p) { ASSERT_EQ(engine.AddListener(p), kResult_Success); },
        [&](EngineProbe* p) { (void)engine.RemoveListener(p); }, [&] { (void)engine.ProcessBlock(input, output); });
    SetProgramKind(ProgramKind::Standalone);
}

} // namespace
} // namespace nr
