// Cost of one track-view repaint: the waveform of a 600-peak window over a minute of audio, read from the
// clip's peak file into the caller's array, as every repaint of a track view asks for it. And the cost of
// saving a four-track idea document: the whole save (into a temporary file beside it, synced to the disk,
// renamed over the document, the folder synced), as the user's save command runs it. The same save in a
// folder in memory (/dev/shm, where a sync returns at once) shows what the save costs apart from the disk.

#include "engine/Engine.h"
#include "engine/ProcessorGraph.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{

class TrackWaveformFixture
{
public:
    TrackWaveformFixture()
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("nrbench", "");
        (void)folder.createDirectory();
        const auto file = folder.getChildFile("minute.wav");
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> second(1, 44100);
            for (int i = 0; i < second.getNumSamples(); ++i)
                second.setSample(0, i, 0.5f * std::sin(0.01f * float(i)));
            for (int s = 0; s < 60 && writer != nullptr; ++s)
                (void)writer->writeFromAudioSampleBuffer(second, 0, second.getNumSamples());
        }
        graph.SetEngine(&engine);
        track = std::make_unique<nr::Track>(&graph);
        track->SetAudioFolder(folder.getFullPathName().toStdString());
        (void)track->AddAudioClip(file.getFullPathName().toStdString(), false, 0);
    }
    ~TrackWaveformFixture()
    {
        track.reset();
        (void)folder.deleteRecursively();
    }

    nr::Engine engine;
    nr::ProcessorGraph graph;
    std::unique_ptr<nr::Track> track;
    juce::File folder;
};

void BM_TrackWaveformWindow(benchmark::State& state)
{
    TrackWaveformFixture fixture;
    std::vector<float> peaks(600, 0.0f);
    std::int64_t position = 300;
    for (auto _ : state)
    {
        fixture.track->GetWaveform(false, position, 600, 0, peaks, -1);
        benchmark::DoNotOptimize(peaks.data());
        position = position >= 5700 ? 300 : position + 37; // scroll through the minute
    }
}
BENCHMARK(BM_TrackWaveformWindow);

/** A new idea with four empty tracks, saved once, in a fresh folder under parent. */
class FourTrackIdea
{
public:
    explicit FourTrackIdea(const juce::File& parent)
    {
        folder = parent.getNonexistentChildFile("nrsave", "");
        (void)folder.createDirectory();
        file = folder.getChildFile("Four tracks.nr");
        document.GetProcessorGraph()->SetEngine(&engine);
        {
            std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
            document.CreateIdea("");
        }
        for (int t = 0; t < 4; ++t)
        {
            int index = -1;
            (void)document.GetIdea()->AddTrack(index);
        }
        document.GetIdea()->GetAttributes().SetNotes("Verse idea, four tracks.");
        document.changed();
        ok = document.saveDocument(file).wasOk();
    }
    ~FourTrackIdea() { (void)folder.deleteRecursively(); }

    nr::Engine engine;
    nr::NRDocument document{".nr", "*.nr", "Open Idea", "Save Idea"};
    juce::File folder;
    juce::File file;
    bool ok = false;
};

void SaveFourTrackIdea(benchmark::State& state, const juce::File& parent)
{
    FourTrackIdea idea(parent);
    if (!idea.ok)
    {
        state.SkipWithError("the first save failed");
        return;
    }
    // The disk's sync now and then takes far longer than usual on a shared machine (a tenth of a second
    // and more), which drags the mean; the median and the 90th percentile of the single saves are the
    // figures to compare.
    std::vector<double> milliseconds;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        idea.document.changed();
        if (idea.document.saveDocument(idea.file).failed())
        {
            state.SkipWithError("save failed");
            break;
        }
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["document_bytes"] = double(idea.file.getSize());
    if (!milliseconds.empty())
    {
        std::sort(milliseconds.begin(), milliseconds.end());
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["p90_ms"] = milliseconds[milliseconds.size() * 9 / 10];
    }
}

void BM_SaveFourTrackIdea(benchmark::State& state)
{
    SaveFourTrackIdea(state, juce::File::getSpecialLocation(juce::File::tempDirectory));
}
BENCHMARK(BM_SaveFourTrackIdea)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveFourTrackIdeaInMemoryFolder(benchmark::State& state)
{
    const juce::File memory("/dev/shm");
    if (!memory.isDirectory())
    {
        state.SkipWithError("no /dev/shm");
        return;
    }
    SaveFourTrackIdea(state, memory);
}
BENCHMARK(BM_SaveFourTrackIdeaInMemoryFolder)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
