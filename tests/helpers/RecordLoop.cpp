// nr-record-loop <audio folder>: records a take of a 440 Hz sine on track 0 of a new idea whose audio folder
// is the given one, feeding the engine's host entry 512-sample blocks at real-time pace (44.1 kHz, stereo)
// until it is killed. Prints "recording" once the take has begun and "fed <samples>" after every block. The
// kill-during-recording test runs it as a child process and kills it at random points.
#include "RecordLoopSignal.h"
#include "SayLine.h"
#include "StubController.h"

#include "engine/Engine.h"
#include "engine/ProcessorGraph.h"
#include "foundation/basics/ProgramKind.h"
#include "interfaces/ITransport.h"
#include "model/Idea.h"
#include "model/Track.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: nr-record-loop <audio folder>\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceRunning; // the engine's timers and updaters need it
    nr::SetProgramKind(nr::ProgramKind::Plugin);       // host blocks, no device, no latency
    nr::Engine engine;
    nr::test::StubController controller(&engine);
    engine.SetController(&controller);
    nr::AudioFormat format;
    format.sampleRate = nr::test::kRecordLoopRate;
    format.blockSize = nr::test::kRecordLoopBlock;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    engine.SetAudioFormat(format);
    nr::ProcessorGraph graph;
    graph.SetEngine(&engine);
    nr::Idea idea(&graph);
    int index = -1;
    if (idea.AddTrack(index) != nr::kResult_Success)
        return 1;
    idea.SetAudioFolder(argv[1]);
    nr::Track* track = idea.GetTrack(0);
    (void)track->ConnectRecorder();
    if (engine.Initialize(&graph) != nr::kResult_Success || engine.Start() != nr::kResult_Success)
        return 1;

    if (track->PrepareRecording(0) != nr::kResult_Success)
        return 1;
    {
        const std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
        if (track->StartRecording() != nr::kResult_Success)
            return 1;
        (void)engine.GetTransport()->Pause(); // starts the transport at 0
    }
    nr::test::SayLine("recording");

    const int block = nr::test::kRecordLoopBlock;
    const auto blockTime = std::chrono::microseconds(std::int64_t(block) * 1000000 / nr::test::kRecordLoopRate);
    juce::AudioBuffer<float> input(2, block), output(2, block);
    auto due = std::chrono::steady_clock::now();
    for (std::int64_t fed = 0;;)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                input.setSample(c, i, nr::test::RecordLoopSignal(fed + i));
        output.clear();
        (void)engine.ProcessBlock(input, output);
        fed += block;
        nr::test::SayLine("fed " + std::to_string(fed));
        // Never faster than real time: after this process got no CPU for a while, as a device's input it goes on
        // from now instead of handing over the time it lost in one burst (which the writer, starved as long,
        // could not have written yet).
        due = std::max(due + blockTime, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(due);
    }
}
