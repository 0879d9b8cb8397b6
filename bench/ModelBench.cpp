// Cost of one track-view repaint: the waveform of a 600-peak window over a minute of audio, read from the
// clip's peak file into the caller's array, as every repaint of a track view asks for it. And the cost of
// saving a four-track idea document as the user's save command saves it: into the idea's own folder in the
// ideas folder (a temporary file beside the document, synced to the disk, renamed over it, the folder synced),
// then the idea's cache file ("<name>.json" in the data folder's "IdeasCache", written the same safe way) and
// its name file. The same save with the home folder in memory (/dev/shm, where a sync returns at once) shows
// what the save costs apart from the disk. Each save runs in a private home folder.

#include "StubController.h"
#include "engine/Engine.h"
#include "engine/ProcessorGraph.h"
#include "foundation/basics/Singleton.h"
#include "foundation/settings/AppConfig.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

/** A private home folder under parent for as long as it lives: the data folder (with its "IdeasCache") and the
    ideas folder are made in it. */
class PrivateHome
{
public:
    explicit PrivateHome(const juce::File& parent)
        : folder(parent.getNonexistentChildFile("nrhome", "")),
          previous(juce::SystemStats::getEnvironmentVariable("HOME", {}))
    {
        ok = folder.createDirectory().wasOk();
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        // A folder that does not exist yet is taken (and made).
        ok = ok && !nr::Config().SetIdeasRoot(folder.getChildFile("Norvane Ideas").getFullPathName().toStdString());
    }
    ~PrivateHome()
    {
        ::setenv("HOME", previous.toRawUTF8(), 1);
        (void)folder.deleteRecursively();
    }

    juce::File folder;
    juce::String previous;
    bool ok = false;
};

/** A new idea with four empty tracks in its own idea folder, saved once, with the controller that lets the
    document write its cache file. */
class FourTrackIdea
{
public:
    explicit FourTrackIdea(const juce::File& parent) : home(parent)
    {
        document.SetController(&controller);
        {
            // A new idea is named after its identity, in a folder of that name in the ideas folder.
            std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
            document.CreateIdea("");
        }
        file = document.getFile();
        for (int t = 0; t < 4; ++t)
        {
            int index = -1;
            (void)document.GetIdea()->AddTrack(index);
        }
        document.GetIdea()->GetAttributes().SetName("Four tracks");
        document.GetIdea()->GetAttributes().SetNotes("Verse idea, four tracks.");
        document.changed();
        ok = home.ok && document.saveDocument(file).wasOk() && CacheFile().existsAsFile();
    }

    juce::File CacheFile() const
    {
        return home.folder.getChildFile(".config/Norvane/IdeasCache/" + file.getFileNameWithoutExtension() + ".json");
    }

    PrivateHome home;
    nr::Engine engine;
    nr::test::StubController controller{&engine};
    nr::NRDocument document{".nr", "*.nr", "Open Idea", "Save Idea"};
    juce::File file;
    bool ok = false;
};

void SaveFourTrackIdea(benchmark::State& state, const juce::File& parent)
{
    FourTrackIdea idea(parent);
    if (!idea.ok)
    {
        state.SkipWithError("the first save failed or wrote no cache file");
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
    state.counters["cache_file_bytes"] = double(idea.CacheFile().getSize());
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
