// Cost of one engine block, driven through the host entry as a plug-in host would, at 48 kHz.
//
// BM_EngineBlock: an idea sink with its master chain (equaliser, reverb, limiter, master gain) mixing two
// test-tone sources. The second argument turns the master equaliser and reverb on (a preset each), as a real
// idea has them; off, only the limiter and the gain work.
//
// BM_FullIdeaAtRest: the idea of BM_FullIdeaBlock (below) played for two seconds, then stopped and left until
// its tails have died away: what the audio callback costs while the program is left open on an idea.
//
// BM_FullIdeaBlock: a full idea as the model builds it: four track sources, each playing its own looped
// 16-bit stereo take through its chain with every effect on (overdrive, compressor, equaliser, reverb), the
// metronome clicking, and the master chain with its effects on. The takes are FLAC files, as the program
// records them (flac:1), or WAV files (flac:0). With moving_faders:1 every track's gain and pan change before
// every block, as while the user drags them, so each block takes the tracks' sample-by-sample ramps instead of
// their whole-block gains.
//
// realtime_fraction is processing time over audio time (0.02 = 2 % of one core); us_per_block the time of
// one block. BM_FullIdeaBlock's time is the CPU time of the thread that runs the blocks (the audio thread's
// own, CLOCK_THREAD_CPUTIME_ID around each block), so another thread sharing its core, or the machine's load,
// does not count in it. The clips play from memory that the take reader fills ahead of them on its own thread,
// as in the program, wherever the scheduler puts it. The benchmark runs far faster than the audio plays, so
// before each block it waits, untimed, until the reader holds everything the clips asked for: every block
// finds its audio read. unread_blocks counts the blocks that did not (they play silence); it must be 0, else
// the benchmark reports an error. reader_fraction is the CPU time of the program's other threads (the take
// reader) over audio time. held_mb is the audio the take reader keeps in memory at the end (mebibytes): the
// whole takes, once read, while the cache's budget has room.
//
// BM_OggOpen: opening a ten-minute stereo Ogg Vorbis file (about 10 MB) for reading, as a clip or an import opens
// one, through the engine's formats (engine:1: a walk over every page of the file for the links of a chain and
// the checks of what it decodes to) and through JUCE's Ogg reader alone beside it (engine:0: its headers only).

#include "AudioFileSupport.h"
#include "StubController.h"
#include "dsp/DSPBlock.h"
#include "dsp/DSPChain.h"
#include "engine/Engine.h"
#include "engine/IdeaSink.h"
#include "engine/MetronomeProcessorSource.h"
#include "engine/ProcessorGraph.h"
#include "engine/ProcessorSource.h"
#include "engine/TrackSource.h"
#include "engine/clips/AudioClip.h"
#include "engine/clips/AudioClipVector.h"
#include "engine/clips/ReadAheadThread.h"
#include "engine/formats/AudioFileWriter.h"
#include "foundation/basics/ProgramKind.h"
#include "interfaces/IProcessorGraph.h"
#include "interfaces/IProcessorParameter.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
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

/** Selects a preset of the chain's block of that type; false when there is no such block or preset. */
bool SelectPreset(nr::IProcessor& processor, int blockType, const char* preset)
{
    nr::DSPChain* chain = nullptr;
    nr::DSPBlock* block = nullptr;
    return processor.GetDSPChain(chain) == nr::kResult_Success && chain != nullptr &&
           chain->FindBlock(blockType, block) == nr::kResult_Success && block != nullptr &&
           block->SelectPreset(preset) == nr::kResult_Success;
}

/** Eight seconds of a take: a low note, a higher one and a little noise, different on each track and
    slightly different between the channels, at about -6 dBFS. */
float Take(int track, int channel, std::int64_t i)
{
    const double t = double(i) / 48000.0;
    const double low = 55.0 * (track + 2), high = 440.0 * (track + 1) + channel;
    const auto noise = float((i * 1103515245 + 12345 * (track + 1)) & 0xffff) / 65536.0f - 0.5f;
    return float(0.3 * std::sin(2.0 * M_PI * low * t) + 0.15 * std::sin(2.0 * M_PI * high * t)) + 0.05f * noise;
}

/** A full idea wired as the model wires it: the sink (id 0), the metronome on the sink's pin 1 and four
    track sources on pin 0, each with its clip list. */
class FullIdea
{
public:
    static constexpr int kTracks = 4;
    static constexpr double kRate = 48000.0;

    explicit FullIdea(int blockSize, bool flacTakes = true)
    {
        nr::SetProgramKind(nr::ProgramKind::Plugin);
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("nrbench", "");
        (void)folder.createDirectory();
        engine.SetController(&controller);
        nr::AudioFormat format;
        format.sampleRate = kRate;
        format.blockSize = blockSize;
        format.inputChannels.setRange(0, 2, true);
        format.outputChannels.setRange(0, 2, true);
        engine.SetAudioFormat(format);
        graph.SetEngine(&engine);

        const std::int64_t sinkId = graph.GetNextId();
        (void)graph.CreateIdeaSink(sinkId, &sink);
        const std::int64_t metronomeId = graph.GetNextId();
        (void)graph.CreateMetronome(metronomeId, &metronome);
        (void)graph.AddConnection(metronomeId, sinkId, 0, 1);
        for (int t = 0; t < kTracks; ++t)
        {
            const std::int64_t id = graph.GetNextId();
            (void)graph.CreateTrackSource(id, &tracks[t]);
            (void)graph.AddConnection(id, sinkId, 0, 0);
        }
        ready = sink != nullptr && metronome != nullptr && engine.Initialize(&graph) == nr::kResult_Success;
        if (!ready)
            return;

        // The master effects and every track effect on, the metronome on.
        ready = SelectPreset(*sink, nr::kBlockType_EQ, "Airy Vocals") &&
                SelectPreset(*sink, nr::kBlockType_Reverb, "Plate");
        nr::IProcessorParameter* on = nullptr;
        auto* metronomeProcessor = dynamic_cast<nr::IProcessor*>(metronome);
        ready = ready && metronomeProcessor != nullptr &&
                metronomeProcessor->GetParameter(on, {0, 7, 0}) == nr::kResult_Success && on != nullptr;
        if (ready)
            on->SetValue(1.0, true);

        for (int t = 0; t < kTracks && ready; ++t)
        {
            ready = SelectPreset(*tracks[t], nr::kBlockType_Distortion, "Overdrive") &&
                    SelectPreset(*tracks[t], nr::kBlockType_Compressor, "Working Joe") &&
                    SelectPreset(*tracks[t], nr::kBlockType_EQ, "Jazz Guitar") &&
                    SelectPreset(*tracks[t], nr::kBlockType_Reverb, "Room");
            const auto file = folder.getChildFile("take" + juce::String(t + 1) + (flacTakes ? ".flac" : ".wav"));
            ready = ready && WriteTake(file, t);
            clips[t] = std::make_unique<nr::AudioClipVector>(&engine);
            clips[t]->SetFolder(folder.getFullPathName().toStdString());
            nr::AudioClip clip(&engine);
            clip.SetFileName(file.getFullPathName().toStdString());
            // Read through the engine's formats, as a loaded idea reads its takes.
            clip.SetAudioReader(
                std::shared_ptr<juce::AudioFormatReader>(engine.GetAudioFormatManager()->createReaderFor(file)), false);
            ready = ready && clip.AddRegion(nr::Time::Samples(0), nr::Time::Samples(0), nr::Time(-1)) >= 0;
            clips[t]->AddAudioClip(clip, false);
            clips[t]->UpdateBounds();
            tracks[t]->SetAudioClipVector(clips[t].get());
            tracks[t]->GetClipSource()->SetLoopRange(-1);
        }
        if (!ready)
            return;
        engine.Start();
        engine.GetTransport()->Start(0);
    }

    ~FullIdea()
    {
        if (engine.IsInitialized())
        {
            engine.Stop();
            engine.Finalize();
        }
        for (auto* track : tracks)
            if (track != nullptr)
                track->SetAudioClipVector(nullptr);
        (void)folder.deleteRecursively();
        nr::SetProgramKind(nr::ProgramKind::Standalone);
    }

    /** Writes the take as the recorder does: 16 bits, the engine's format for the file's extension. */
    bool WriteTake(const juce::File& file, int track)
    {
        auto* format = engine.GetFileFormat(file.getFileExtension(), true);
        auto writer = format != nullptr ? nr::MakeAudioFileWriter(*format, file, kRate, 2, 16) : nullptr;
        if (writer == nullptr)
            return false;
        juce::AudioBuffer<float> second(2, int(kRate));
        for (int s = 0; s < 8; ++s)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < second.getNumSamples(); ++i)
                    second.setSample(c, i, Take(track, c, std::int64_t(s) * second.getNumSamples() + i));
            if (!writer->writeFromAudioSampleBuffer(second, 0, second.getNumSamples()))
                return false;
        }
        return true;
    }

    juce::File folder;
    nr::Engine engine;
    nr::test::StubController controller{&engine};
    nr::ProcessorGraph graph;
    nr::IdeaSink* sink = nullptr;
    nr::IMetronome* metronome = nullptr;
    nr::TrackSource* tracks[kTracks] = {};
    std::unique_ptr<nr::AudioClipVector> clips[kTracks];
    bool ready = false;
};

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/** Waits (at most 10 s) until the take reader holds everything the clips asked for. */
void WaitForTheReader()
{
    const auto reader = nr::ReadAheadThread::Get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reader->IsIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

void BM_FullIdeaBlock(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const bool movingFaders = state.range(1) != 0;
    const bool flacTakes = state.range(2) != 0;
    juce::ScopedJuceInitialiser_GUI juce; // processors run message-thread timers
    auto idea = std::make_unique<FullIdea>(blockSize, flacTakes);
    if (!idea->ready)
    {
        state.SkipWithError("the idea could not be built");
        return;
    }
    nr::IProcessorParameter* faders[FullIdea::kTracks][2] = {};
    for (int t = 0; t < FullIdea::kTracks; ++t)
        for (int index = 0; index < 2; ++index) // gain, pan
            if (idea->tracks[t]->GetParameter(faders[t][index], {0, index, 0}) != nr::kResult_Success)
            {
                state.SkipWithError("a track has no gain or pan");
                return;
            }
    int moves = 0;

    juce::AudioBuffer<float> input(2, blockSize), output(2, blockSize);
    input.clear();
    float peak = 0.0f;
    // Half a second first, the reader keeping up: the takes are read ahead and the effects' ramps are over.
    for (int b = 0; b < int(0.5 * FullIdea::kRate) / blockSize; ++b)
    {
        output.clear();
        idea->engine.ProcessBlock(input, output);
        WaitForTheReader();
    }
    std::uint64_t unread = idea->engine.GetMissedBlocks().unread;
    std::uint64_t unreadBlocks = 0;
    double processing = 0.0;
    const double otherThreadsBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state)
    {
        // Untimed: the block's audio read ahead, the faders moved by the "user".
        WaitForTheReader();
        if (movingFaders)
        {
            ++moves;
            for (int t = 0; t < FullIdea::kTracks; ++t)
            {
                faders[t][0]->SetValue(0.5 + 0.1 * ((moves + t) % 10), true);
                faders[t][1]->SetValue(-0.5 + 0.1 * ((moves + t) % 10), true);
            }
        }
        output.clear();
        const double begin = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        idea->engine.ProcessBlock(input, output);
        const double spent = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - begin;
        processing += spent;
        state.SetIterationTime(spent);
        benchmark::DoNotOptimize(output.getReadPointer(0));
        peak = std::max(peak, output.getMagnitude(0, blockSize));
        if (const auto now = idea->engine.GetMissedBlocks().unread; now != unread)
        {
            unread = now;
            ++unreadBlocks;
        }
    }
    const double otherThreads =
        CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - otherThreadsBefore;
    if (peak == 0.0f)
        state.SkipWithError("the idea played silence");
    else if (unreadBlocks != 0)
        state.SkipWithError((std::to_string(unreadBlocks) + " blocks found their audio not read yet").c_str());

    const double blocks = static_cast<double>(state.iterations());
    const double audioSeconds = blocks * blockSize / FullIdea::kRate;
    state.counters["realtime_fraction"] = audioSeconds > 0.0 ? processing / audioSeconds : 0.0;
    state.counters["us_per_block"] = blocks > 0.0 ? processing * 1e6 / blocks : 0.0;
    state.counters["output_peak"] = peak;
    state.counters["unread_blocks"] = double(unreadBlocks);
    state.counters["reader_fraction"] = audioSeconds > 0.0 ? otherThreads / audioSeconds : 0.0;
    state.counters["held_mb"] = double(nr::AudioReadAhead::GetHeldBytes()) / double(1 << 20);
}

void BM_FullIdeaAtRest(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    juce::ScopedJuceInitialiser_GUI juce; // processors run message-thread timers
    auto idea = std::make_unique<FullIdea>(blockSize);
    if (!idea->ready)
    {
        state.SkipWithError("the idea could not be built");
        return;
    }
    juce::AudioBuffer<float> input(2, blockSize), output(2, blockSize);
    input.clear();
    // Two seconds played, then stopped and left long enough for every tail to have died away, as in a
    // program left open on an idea after listening to it.
    const auto run = [&](double seconds)
    {
        for (int i = 0; i < int(seconds * FullIdea::kRate) / blockSize; ++i)
        {
            output.clear();
            idea->engine.ProcessBlock(input, output);
        }
    };
    run(2.0);
    (void)idea->engine.GetTransport()->Stop();
    run(20.0);
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        output.clear();
        idea->engine.ProcessBlock(input, output);
        benchmark::DoNotOptimize(output.getReadPointer(0));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    // Filters and reverbs ringing down may leave a trace far below hearing; above -100 dBFS it did not rest.
    if (output.getMagnitude(0, blockSize) > 1.0e-5f || idea->engine.GetTransport()->IsRunning())
        state.SkipWithError("the idea did not come to rest");
    const double blocks = static_cast<double>(state.iterations());
    const double audioSeconds = blocks * blockSize / FullIdea::kRate;
    state.counters["realtime_fraction"] = audioSeconds > 0.0 ? elapsed.count() / audioSeconds : 0.0;
    state.counters["us_per_block"] = blocks > 0.0 ? elapsed.count() * 1e6 / blocks : 0.0;
}

/** A ten-minute stereo Ogg Vorbis file in the temporary folder, written once (a sine a quarter of full scale over soft
 * noise, which sizes it as music would). */
juce::File TenMinuteOgg()
{
    static const juce::File file = []
    {
        const auto written =
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("bench-ten-minutes.ogg");
        juce::OggVorbisAudioFormat ogg;
        constexpr double kRate = 44100.0;
        constexpr int kBlock = 1 << 16;
        const std::int64_t total = std::int64_t(kRate) * 600;
        written.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            ogg.createWriterFor(written.createOutputStream().release(), kRate, 2, 16, {}, 4));
        if (writer == nullptr)
            return juce::File();
        juce::AudioBuffer<float> block(2, kBlock);
        juce::Random noise(1);
        for (std::int64_t at = 0; at < total; at += kBlock)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample(c, i,
                                    0.25f * float(std::sin(2.0 * M_PI * 441.0 * double(at + i) / kRate)) +
                                        0.1f * (noise.nextFloat() - 0.5f));
            if (!writer->writeFromAudioSampleBuffer(block, 0, int(std::min<std::int64_t>(kBlock, total - at))))
                return juce::File();
        }
        return written;
    }();
    return file;
}

void BM_OggOpen(benchmark::State& state)
{
    const bool throughEngine = state.range(0) != 0;
    const auto file = TenMinuteOgg();
    if (!file.existsAsFile())
    {
        state.SkipWithError("the file could not be written");
        return;
    }
    nr::Engine engine;
    juce::OggVorbisAudioFormat juceOgg;
    std::int64_t length = 0;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader(
            throughEngine ? engine.GetAudioFormatManager()->createReaderFor(file)
                          : juceOgg.createReaderFor(file.createInputStream().release(), true));
        if (reader == nullptr)
        {
            state.SkipWithError("the file did not open");
            return;
        }
        length = reader->lengthInSamples;
        benchmark::DoNotOptimize(length);
    }
    state.counters["file_mb"] = double(file.getSize()) / double(1 << 20);
    state.counters["seconds_of_audio"] = double(length) / 44100.0;
}

} // namespace

BENCHMARK(BM_OggOpen)->ArgName("engine")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullIdeaAtRest)->ArgName("frames")->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullIdeaBlock)
    ->ArgNames({"frames", "moving_faders", "flac"})
    ->Args({512, 0, 1})
    ->Args({512, 1, 1})
    ->Args({512, 0, 0})
    ->Iterations(1000) // each block waits for the reader first: a fixed count keeps the run short
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineBlock)
    ->ArgNames({"frames", "master_effects"})
    ->Args({512, 0})
    ->Args({512, 1})
    ->Args({64, 1})
    ->Args({1024, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
