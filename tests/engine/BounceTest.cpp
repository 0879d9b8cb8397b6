/*
 * Runs the engine's offline rendering to a file and its file-to-file conversion against real files
 * in a temporary folder, then reads the results back. In the bounce tests a renderer registered as
 * engine listener writes a known level per tick and a second listener logs progress, so the file,
 * the tick sizes and the event order can be checked together. SetUp has to initialise, set the
 * format and start the engine before the listeners join, and TearDown undoes this in reverse. The
 * conversion tests use a bare engine and generated sine files, and compare bytes where a copy is
 * expected and samples or lengths where it is not.
 */
#include "AudioFileSupport.h"
#include "EngineTestSupport.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include "foundation/basics/ProgramKind.h"
#include "foundation/time/Time.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <vector>

namespace nr
{
namespace
{

/** Fills the block the engine hands out with 0.1 on the first tick, 0.2 on the second and so on, so the
    file shows which tick each frame came from. */
class CountingRenderer : public IEngine::Listener
{
public:
    explicit CountingRenderer(IEngine& engine) : engine(engine) {}
    void Tick(int numSamples) override
    {
        // Recorded before the level is computed, so the first tick already counts as 1 and gives
        // 0.1 rather than silence.
        ticks.push_back(numSamples);
        juce::AudioBuffer<float> out;
        // The fill below has to land in the engine's own block, since it is the only source of the
        // levels the bounced file is checked for.
        engine.GetAudioBuffer(out, false);
        const auto value = 0.1f * static_cast<float>(ticks.size());
        for (int c = 0; c < out.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(out.getWritePointer(c), value, out.getNumSamples());
    }
    // Both device notifications go into one list, so a test can check their order as well as their
    // number.
    void DeviceManagerStarting() override { events.push_back("starting"); }
    void DeviceManagerStopped() override { events.push_back("stopped"); }

    IEngine& engine;
    std::vector<int> ticks;
    std::vector<std::string> events;
};

// Logs bounce notifications in two separate lists: the order within each is kept, but not how
// progress calls fall between started and finished.
class ProgressRecorder : public IEngine::BounceProgressListener
{
public:
    void BounceStarted() override { events.push_back("started"); }
    void BounceFinished() override { events.push_back("finished"); }
    void BounceProgress(float fraction) override { progress.push_back(fraction); }

    std::vector<std::string> events;
    std::vector<float> progress;
};

/** A sine of 440 Hz at amplitude 0.5 in a 16-bit file of the given rate and extension. */
juce::File WriteSine(const juce::File& file, double rate, int frames, const juce::StringPairArray& metadata = {})
{
    const int channels = 2;
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    auto* format = manager.findFormatForFileExtension(file.getFileExtension());
    // The writer takes over the released stream and completes the file when it is destroyed, so
    // the file is ready to read only once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        file.createOutputStream().release(), rate, static_cast<unsigned int>(channels), 16, metadata, 0));
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.setSample(
                c, i, static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

// Gives each bounce test a started engine with an empty graph, plus the check that a bounce hands
// the engine back unchanged.
class BounceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetProgramKind(ProgramKind::Plugin);
        engine.SetController(&controller);
        ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
        // A block of 441 differs from the 1000 frames a bounce renders at a time, so a bounce
        // format left behind would show in ExpectEngineRestored.
        engine.SetAudioFormat(test::StereoFormat(441, 48000.0));
        engine.Start();
        // Joining after Start keeps the engine's first start out of the recorded events.
        engine.AddListener(&renderer);
        engine.AddBounceProgressListener(&progress);
    }
    void TearDown() override
    {
        engine.RemoveBounceProgressListener(&progress);
        engine.RemoveListener(&renderer);
        engine.Finalize();
        // The program kind is set outside the fixture's objects, so it is put back by hand or
        // later tests in the same process would run as a plugin.
        SetProgramKind(ProgramKind::Standalone);
    }

    /** The engine as a bounce must leave it: started, not bouncing, the caller's format, transport stopped
        at the position held before. */
    void ExpectEngineRestored(std::int64_t position)
    {
        EXPECT_TRUE(engine.IsStarted());
        EXPECT_FALSE(engine.IsBouncing());
        AudioFormat format;
        engine.GetAudioFormat(format);
        EXPECT_EQ(format.sampleRate, 48000.0);
        EXPECT_EQ(format.blockSize, 441);
        EXPECT_FALSE(engine.GetTransport()->IsRunning());
        // Starts at -1, which no test expects, so a position that was never filled in cannot pass
        // as 0.
        std::int64_t now = -1;
        engine.GetTransport()->GetPosition(&now);
        EXPECT_EQ(now, position);
    }

    // Declared first and so destroyed last: the controller and the renderer below hold on to this
    // engine.
    Engine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
    CountingRenderer renderer{engine};
    ProgressRecorder progress;
    test::TempFolder folder;
};

TEST_F(BounceTest, RendersUpToTheEndOfRecordedAudioInThousandFrameBlocks)
{
    auto* transport = engine.GetTransport();
    transport->SetAudioEnd(Time::Samples(2500));
    // Where the bounce's own snapping seek puts 700 samples is where it must come back to.
    transport->Seek(Time::Samples(700), true, false);
    std::int64_t before = -1;
    transport->GetPosition(&before);
    renderer.events.clear();

    const auto file = folder / "bounce.wav";
    ASSERT_EQ(engine.Bounce(file), kResult_Success);

    // 2500 frames need three blocks. The last is still rendered at the full 1000, and only its
    // first 500 frames reach the file.
    EXPECT_EQ(renderer.ticks, (std::vector<int>{1000, 1000, 1000}));
    // Each fraction is the share done before its block: 0/2500, 1000/2500 and 2000/2500. No 1.0
    // follows; BounceFinished marks the end.
    EXPECT_EQ(progress.progress, (std::vector<float>{0.0f, 0.4f, 0.8f}));
    EXPECT_EQ(progress.events, (std::vector<std::string>{"started", "finished"}));
    // Stopped for the bounce, started with the bounce format, stopped after it, started again.
    EXPECT_EQ(renderer.events, (std::vector<std::string>{"stopped", "starting", "stopped", "starting"}));
    ExpectEngineRestored(before);

    auto reader = nr::test::OpenReader(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 2500);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    juce::AudioBuffer<float> audio(2, 2500);
    reader->read(&audio, 0, 2500, 0, true, true);
    // Frames on both sides of the first block border and the very last one, so a block shifted by
    // a single frame is noticed. The tolerance of 1e-4 leaves room for 16-bit rounding, whose step
    // is about 3e-5.
    for (const auto& [frame, value] :
         std::vector<std::pair<int, float>>{{0, 0.1f}, {999, 0.1f}, {1000, 0.2f}, {2000, 0.3f}, {2499, 0.3f}})
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(audio.getSample(c, frame), value, 1e-4f) << frame;
}

// No audio end is set here, so there is nothing to render: no tick and no progress value, yet
// started and finished are still reported.
TEST_F(BounceTest, NoRecordedAudioStillWritesAnEmptyFileAndReports)
{
    const auto file = folder / "empty.flac";
    ASSERT_EQ(engine.Bounce(file), kResult_Success);
    EXPECT_TRUE(renderer.ticks.empty());
    EXPECT_TRUE(progress.progress.empty());
    EXPECT_EQ(progress.events, (std::vector<std::string>{"started", "finished"}));
    auto reader = nr::test::OpenReader(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 0);
    ExpectEngineRestored(0);
}

TEST_F(BounceTest, Mp3DestinationUsesTheMp3Writer)
{
    engine.GetTransport()->SetAudioEnd(Time::Samples(4800));
    const auto file = folder / "bounce.mp3";
    ASSERT_EQ(engine.Bounce(file), kResult_Success);
    auto reader = nr::test::OpenReader(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), "MP3 file");
    EXPECT_EQ(reader->sampleRate, 48000.0);
    // Only a lower bound, because MP3 holds whole frames of 1152 samples: 4800 samples need at
    // least five, which is 5760.
    EXPECT_GE(reader->lengthInSamples, 4800);
}

TEST_F(BounceTest, DestinationWithoutWriterFailsWithoutRenderingAndLeavesEverythingAsItWas)
{
    engine.GetTransport()->SetAudioEnd(Time::Samples(2500));
    const auto file = folder / "bounce.xyz";
    // An existing file with known text shows whether a refused bounce touched its destination.
    ASSERT_TRUE(file.replaceWithText("keep"));

    EXPECT_NE(engine.Bounce(file), kResult_Success);
    EXPECT_TRUE(renderer.ticks.empty());
    // Not even "started" may be reported: the refusal comes before listeners hear of a bounce.
    EXPECT_TRUE(progress.events.empty());
    ExpectEngineRestored(0);
    EXPECT_EQ(file.loadFileAsString(), "keep");
    // The one child is the kept file itself, so a temporary file left in the folder would make
    // this 2.
    EXPECT_EQ(folder.Get().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST_F(BounceTest, WithoutGraphNothingIsRendered)
{
    engine.SetProcessorGraph(nullptr);
    engine.GetTransport()->SetAudioEnd(Time::Samples(2500));
    EXPECT_EQ(engine.Bounce(folder / "x.wav"), kResult_Init);
    EXPECT_TRUE(renderer.ticks.empty());
    EXPECT_FALSE((folder / "x.wav").exists());
    // Puts the graph back so that TearDown finalises the engine in the state SetUp gave it.
    engine.SetProcessorGraph(&graph);
}

// The engine is neither initialised nor started here: conversion has to work without a graph, a
// format or a running device.
class ConvertFileTest : public ::testing::Test
{
protected:
    Engine engine;
    test::TempFolder folder;
};

TEST_F(ConvertFileTest, CopiesOrConvertsByFormatAndRate)
{
    const auto cd = WriteSine(folder / "cd.wav", 44100.0, 10000);
    const auto hi = WriteSine(folder / "hi.wav", 96000.0, 9600);
    // A description chunk that a copy keeps and a conversion (which writes no metadata) drops.
    juce::StringPairArray description;
    description.set(juce::WavAudioFormat::bwavDescription, "take one");
    const auto upper = WriteSine(folder / "upper.WAV", 44100.0, 4410, description);

    // Same extension at 44100 Hz: the very bytes.
    ASSERT_EQ(engine.ConvertFile(cd, folder / "copy.wav"), kResult_Success);
    juce::MemoryBlock a, b;
    cd.loadFileAsData(a);
    (folder / "copy.wav").loadFileAsData(b);
    EXPECT_EQ(a, b);

    struct Case
    {
        juce::File source;
        const char* destination;
        double rate; // 0: the encoder's own choice
        double seconds;
    };
    // 96000 Hz stays 96000 Hz for MP3 (the encoder itself then settles on a rate it supports).
    for (const auto& c : {Case{hi, "hi48.wav", 48000.0, 0.1}, Case{hi, "hi.mp3", 0.0, 0.1},
                          Case{cd, "cd.flac", 44100.0, 10000 / 44100.0}, Case{upper, "lower.wav", 44100.0, 0.1}})
    {
        const auto destination = folder / c.destination;
        ASSERT_EQ(engine.ConvertFile(c.source, destination), kResult_Success) << c.destination;
        auto reader = nr::test::OpenReader(destination);
        ASSERT_NE(reader, nullptr) << c.destination;
        if (c.rate != 0.0)
        {
            EXPECT_EQ(reader->sampleRate, c.rate) << c.destination;
            // The length follows from the duration: 9600 frames at 96000 Hz last 0.1 s, so 4800
            // are expected at 48000 Hz. Rounding absorbs the inexact 10000 / 44100.0 * 44100.
            EXPECT_EQ(reader->lengthInSamples, juce::roundToInt(c.seconds * c.rate)) << c.destination;
        }
        else
        {
            // The encoder's delay and padding come on top.
            EXPECT_NEAR(static_cast<double>(reader->lengthInSamples) / reader->sampleRate, c.seconds, 0.08)
                << c.destination;
        }
        juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), 4000);
        reader->read(&audio, 0, 4000, 0, true, true);
        // Measured from frame 2000 on, past the quiet lead-in an MP3 encoder adds. The sine peaks
        // at 0.5, so 0.3 tolerates lossy coding but not silence.
        EXPECT_GT(audio.getMagnitude(0, 2000, 2000), 0.3f) << c.destination;
    }
    // Without resampling the samples are the source's.
    for (const char* name : {"cd.flac", "lower.wav"})
    {
        auto reader = nr::test::OpenReader(folder / name);
        juce::AudioBuffer<float> audio(2, 1000);
        reader->read(&audio, 0, 1000, 0, true, true);
        EXPECT_NEAR(audio.getMagnitude(0, 0, 1000), 0.5f, 1e-3f) << name;
        // Frame 25 lies at 0.249 of a cycle, next to the peak, so about 0.5 is expected. A shift
        // of one frame changes the value by roughly 0.001, ten times the tolerance.
        EXPECT_NEAR(audio.getSample(1, 25),
                    0.5f * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * 25 / 44100.0), 1e-4)
            << name;
    }
    // ".WAV" holds WAV as ".wav" does: what the bytes are decides, so it is copied, its description kept.
    juce::MemoryBlock upperBytes, lowerBytes;
    upper.loadFileAsData(upperBytes);
    (folder / "lower.wav").loadFileAsData(lowerBytes);
    EXPECT_EQ(lowerBytes, upperBytes);
}

TEST_F(ConvertFileTest, FailuresKeepSourceAndDestination)
{
    // This source, keep.wav and garbage.wav are the three files counted at the end.
    const auto source = WriteSine(folder / "s.wav", 44100.0, 4410);
    const auto keep = folder / "keep.wav";
    ASSERT_TRUE(keep.replaceWithText("old"));
    const auto garbage = folder / "garbage.wav";
    ASSERT_TRUE(garbage.replaceWithText("not audio"));
    juce::MemoryBlock original;
    source.loadFileAsData(original);

    EXPECT_EQ(engine.ConvertFile(folder / "missing.wav", keep), kResult_SourceFileMissing);
    // A folder exists but is no source file, so it gets the same result as a missing one.
    EXPECT_EQ(engine.ConvertFile(folder.Get(), keep), kResult_SourceFileMissing);
    // Here the file exists but cannot be read as audio, which is told apart from a missing source
    // by its result.
    EXPECT_EQ(engine.ConvertFile(garbage, keep), kResult_Error);
    EXPECT_EQ(engine.ConvertFile(source, folder / "s.xyz"), kResult_Error);
    // The source as its own destination is refused and stays whole.
    EXPECT_NE(engine.ConvertFile(source, source), kResult_Success);
    juce::MemoryBlock after;
    source.loadFileAsData(after);
    EXPECT_EQ(after, original);

    EXPECT_EQ(keep.loadFileAsString(), "old");
    EXPECT_FALSE((folder / "s.xyz").exists());
    // No temporary leftovers.
    EXPECT_EQ(folder.Get().getNumberOfChildFiles(juce::File::findFiles), 3);
}

TEST_F(ConvertFileTest, AConversionOnAThreadAskedToExitStopsAndKeepsTheDestination)
{
    // What the owner of a converting thread relies on when it joins that thread: the conversion ends at once.
    const auto hi = WriteSine(folder / "hi.wav", 96000.0, 96000);
    const auto keep = folder / "keep.wav";
    ASSERT_TRUE(keep.replaceWithText("old"));
    struct Converter : juce::Thread
    {
        Converter(Engine& e, juce::File s, juce::File d) : juce::Thread("converter"), engine(e), from(s), to(d) {}
        void run() override
        {
            // The thread flags itself before converting, so the request is certain to be there
            // when ConvertFile begins and the test does not depend on timing.
            signalThreadShouldExit();
            result = engine.ConvertFile(from, to);
        }
        Engine& engine;
        juce::File from, to;
        // Starts as success, so a run that never stored a result would fail the check for
        // kResult_Incomplete.
        std::atomic<Result> result{kResult_Success};
    } converter(engine, hi, keep);
    ASSERT_TRUE(converter.startThread());
    // The limit of ten seconds turns a conversion that hangs into a failed test.
    ASSERT_TRUE(converter.waitForThreadToExit(10000));
    EXPECT_EQ(converter.result.load(), kResult_Incomplete);
    EXPECT_EQ(keep.loadFileAsString(), "old");
    EXPECT_EQ(folder.Get().getNumberOfChildFiles(juce::File::findFiles), 2); // no temporary left behind

    // Elsewhere (no thread asked to exit) the same conversion completes.
    EXPECT_EQ(engine.ConvertFile(hi, keep), kResult_Success);
}

} // namespace
} // namespace nr
