#include "EngineTestSupport.h"
#include "ProcessorTestSupport.h"

#include "TestSupport.h"
#include "engine/AudioRecorderSource.h"
#include "engine/IdeaSink.h"
#include "engine/ProcessorSink.h"
#include "engine/TakeJournal.h"
#include "engine/TakeWriter.h"
#include "engine/clips/PeakFile.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/time/Time.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace nr
{
namespace
{

/** An engine whose total latency the test chooses. */
class LatencyEngine : public Engine
{
public:
    int GetTotalLatency() override { return latency; }
    int latency = 0;
};

/** Stands for the selected track: passes its input pin through and notes the render pass's flags. */
class TrackProbe : public test::MixProcessor
{
public:
    TrackProbe() : MixProcessor(1) {}
    Result Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override
    {
        const auto result = Processor::Process(blockStart, flags, buffer);
        if ((*flags & kPassFlag_Render) != 0)
            renderFlags = *flags;
        return result;
    }
    int renderFlags = 0;
};

/** Input sample i of channel c over the whole run; exact in 16 bits (and below 0.5, where the float to
    integer conversion of the writers is exact too). Odd channels carry -1/2 of it. */
float Signal(int channel, std::int64_t i)
{
    const float v = static_cast<float>(2 * ((i % 7000) + 1)) / 32768.0f;
    return channel % 2 == 0 ? v : -0.5f * v;
}

AudioFormat Format(int inputs, int outputs, int blockSize = 441)
{
    AudioFormat format;
    format.sampleRate = 44100.0;
    format.blockSize = blockSize;
    format.inputChannels.setRange(0, inputs, true);
    format.outputChannels.setRange(0, outputs, true);
    return format;
}

juce::AudioBuffer<float> ReadTake(const juce::File& file, double* rate = nullptr, int* bits = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (bits != nullptr)
        *bits = static_cast<int>(reader->bitsPerSample);
    juce::AudioBuffer<float> data(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&data, 0, data.getNumSamples(), 0, true, true);
    return data;
}

juce::File Home()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

juce::File Take()
{
    return Home().getChildFile("Track 1.flac");
}

/** recorder -> track probe -> sink, in a real graph that the engine's host entry ticks. */
struct Rig
{
    explicit Rig(const AudioFormat& format, int latency = 0)
        : inputs(format.inputChannels.countNumberOfSetBits()), outputs(format.outputChannels.countNumberOfSetBits())
    {
        SetProgramKind(ProgramKind::Plugin);
        engine.latency = latency;
        engine.SetController(&controller);
        engine.SetAudioFormat(format);
        graph.SetEngine(&engine);
        const auto recorderId = graph.GetNextId();
        graph.CreateAudioRecorderSource(recorderId, &recorder);
        track = new TrackProbe();
        const auto trackId = graph.GetNextId();
        graph.AddProcessor(trackId, track);
        const auto sinkId = graph.GetNextId();
        graph.AddProcessor(sinkId, new ProcessorSink(&engine));
        graph.AddConnection(recorderId, trackId, 0, 0);
        graph.AddConnection(trackId, sinkId, 0, 0);
        initialised = engine.Initialize(&graph) == kResult_Success && engine.Start() == kResult_Success;
    }
    ~Rig()
    {
        engine.Stop();
        engine.Finalize();
        SetProgramKind(ProgramKind::Standalone);
    }

    /** One host block of n samples of the signal; returns the output. */
    juce::AudioBuffer<float> Block(int n)
    {
        juce::AudioBuffer<float> input(inputs, n), output(outputs, n);
        for (int c = 0; c < inputs; ++c)
            for (int i = 0; i < n; ++i)
                input.setSample(c, i, Signal(c, played + i));
        output.clear();
        engine.ProcessBlock(input, output);
        played += n;
        return output;
    }

    const int inputs, outputs;
    LatencyEngine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
    AudioRecorderSource* recorder = nullptr;
    TrackProbe* track = nullptr;
    bool initialised = false;
    std::int64_t played = 0;
};

TEST(AudioRecorderSource, TakeSkipsTheTotalLatencyAcrossBlocks)
{
    struct Case
    {
        int latency, blocks;
        std::int64_t firstSample; // input sample at the start of the take
    };
    // 1000 at 441 per block: two whole blocks skipped, the last 323 samples of the third written.
    for (const Case& c : {Case{1000, 5, 1000}, Case{882, 5, 882}, Case{0, 3, 0}})
    {
        SCOPED_TRACE(c.latency);
        Rig rig(Format(2, 2), c.latency);
        ASSERT_TRUE(rig.initialised);
        auto* recorder = rig.recorder;
        rig.engine.GetTransport()->Start(0);

        ASSERT_EQ(recorder->StartRecording(Take()), kResult_Success);
        EXPECT_TRUE(recorder->IsRecording());
        EXPECT_EQ(recorder->GetRecordStart(), -1);
        for (int b = 0; b < c.blocks; ++b)
            rig.Block(441);
        const std::int64_t expected = c.blocks * 441 - c.firstSample;
        EXPECT_EQ(recorder->GetRecordedSamples(), expected);
        EXPECT_EQ(recorder->GetRecordStart(), 0);

        // The live envelope holds one peak per 441 samples taken; the first covers the take's first 441.
        std::vector<float> peaks(5, -1.0f);
        recorder->GetEnvelope(peaks);
        const auto held = static_cast<size_t>(expected / 441);
        EXPECT_EQ(peaks[5 - held - 1], -1.0f);
        float firstPeak = 0.0f;
        for (std::int64_t i = c.firstSample; i < c.firstSample + 441; ++i)
            firstPeak = std::max(firstPeak, std::abs(Signal(0, i)));
        EXPECT_FLOAT_EQ(peaks[5 - held], firstPeak);

        EXPECT_EQ(recorder->StopRecording(), kResult_Success);
        EXPECT_FALSE(recorder->IsRecording());
        EXPECT_EQ(recorder->GetFileName(), Take().getFullPathName());
        double rate = 0.0;
        int bits = 0;
        const auto data = ReadTake(Take(), &rate, &bits);
        EXPECT_EQ(rate, 44100.0);
        EXPECT_EQ(bits, 16);
        ASSERT_EQ(data.getNumChannels(), 2);
        ASSERT_EQ(data.getNumSamples(), expected);
        int wrong = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < data.getNumSamples(); ++i)
                wrong += data.getSample(ch, i) != Signal(ch, c.firstSample + i);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(AudioRecorderSource, EachBlockLiesInTheTakeWhereTheClockSaysItPlays)
{
    // A host whose driver skips cycles sets the idea's clock on, one that repeats a cycle sets it back. Every
    // block's input names the positions it plays at; in the take each position holds what the last block
    // played there (the latency skipped), silence where none played. A move further than a take follows (a seek,
    // about to end the take) leaves the samples one after another.
    struct Case
    {
        const char* name;
        int latency;
        std::vector<std::int64_t> moves; // of the clock, before every third block
        bool followed;
    };
    const Case cases[] = {{"skips", 0, {441, 6656, 1000, 300}, true},
                          {"repeats", 0, {-441, -882, -100, -441}, true},
                          {"both, with latency", 1000, {6656, -441, 5632, -300, 441, -1500}, true},
                          {"a seek far on, then far back", 0, {5 * 44100, -2 * 44100}, false}};
    constexpr int kBlock = 441;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(Format(2, 2), c.latency);
        ASSERT_TRUE(rig.initialised);
        auto* clock = rig.engine.GetTimeManager();
        rig.engine.GetTransport()->Start(0);
        ASSERT_EQ(rig.recorder->StartRecording(Take()), kResult_Success);

        std::vector<std::int64_t> starts; // where each block played
        std::int64_t position = 0;
        size_t next = 0;
        for (int b = 0; b < 3 * int(c.moves.size()) + 4; ++b)
        {
            if (b % 3 == 2 && next < c.moves.size())
            {
                position += c.moves[next++];
                clock->SetTimelineClockTime(Time::Samples(position));
            }
            juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    input.setSample(ch, i, Signal(ch, position + i));
            rig.engine.ProcessBlock(input, output);
            starts.push_back(position);
            position += kBlock;
        }
        ASSERT_EQ(rig.recorder->StopRecording(), kResult_Success);
        EXPECT_EQ(rig.recorder->GetRecordStart(), 0);

        // The take as the blocks laid out: the position each of its samples names (-1: silence).
        std::vector<std::int64_t> named;
        std::int64_t at = -c.latency;
        for (const std::int64_t start : starts)
        {
            if (c.followed)
                at = start - c.latency;
            for (int i = 0; i < kBlock; ++i, ++at)
            {
                if (at < 0)
                    continue;
                if (size_t(at) >= named.size())
                    named.resize(size_t(at) + 1, -1);
                named[size_t(at)] = start + i;
            }
        }
        const auto data = ReadTake(Take());
        ASSERT_EQ(data.getNumSamples(), int(named.size()));
        EXPECT_EQ(rig.recorder->GetRecordedSamples(), std::int32_t(named.size()));
        int wrong = 0, firstWrong = -1;
        for (int i = 0; i < data.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const std::int64_t frame = named[size_t(i)];
                if (data.getSample(ch, i) != (frame < 0 ? 0.0f : Signal(ch, frame)) && wrong++ == 0)
                    firstWrong = i;
            }
        EXPECT_EQ(wrong, 0) << "first at take sample " << firstWrong;
    }
}

TEST(AudioRecorderSource, TakeHasAtMostTwoChannels)
{
    for (int channels : {1, 2, 4})
    {
        SCOPED_TRACE(channels);
        Rig rig(Format(channels, 2));
        ASSERT_TRUE(rig.initialised);
        rig.engine.GetTransport()->Start(0);
        ASSERT_EQ(rig.recorder->StartRecording(Take()), kResult_Success);
        rig.Block(441);
        rig.recorder->StopRecording();
        const auto data = ReadTake(Take());
        ASSERT_EQ(data.getNumChannels(), std::min(channels, 2));
        ASSERT_EQ(data.getNumSamples(), 441);
        for (int ch = 0; ch < data.getNumChannels(); ++ch)
            EXPECT_EQ(data.getSample(ch, 440), Signal(ch, 440));
    }
}

TEST(AudioRecorderSource, TakeStartsAfterTheCountIn)
{
    Rig rig(Format(2, 2));
    ASSERT_TRUE(rig.initialised);
    auto* clock = rig.engine.GetTimeManager();
    auto* transport = rig.engine.GetTransport();
    ASSERT_EQ(rig.recorder->StartRecording(Take()), kResult_Success);

    // The controller's sequence for a take with one measure of count-in from a stopped transport.
    clock->SetCountIn(1);
    clock->SetRecording(true);
    transport->Pause();
    SetProgramKind(ProgramKind::Standalone); // the plug-ins follow the host and count nothing in
    clock->UpdateCountIn();
    SetProgramKind(ProgramKind::Plugin);
    transport->SetState(kTransportState_Waiting);

    // One measure at 95 BPM in 4/4 (4 x 60 / 95 s), in the time manager's samples.
    const std::int64_t countIn = clock->ToSamples(Time(MeasureBeatTick(2, 1, 0))).int64();
    ASSERT_NEAR(countIn, 4.0 * 60.0 / 95.0 * 44100.0, 1.0);
    while (rig.played < countIn + 2000)
    {
        rig.Block(441);
        if (rig.played < countIn)
            ASSERT_EQ(rig.recorder->GetRecordStart(), -1);
    }

    EXPECT_TRUE(transport->IsRunning());
    EXPECT_EQ(rig.recorder->GetRecordStart(), 0);
    rig.recorder->StopRecording();
    const auto data = ReadTake(Take());
    ASSERT_EQ(data.getNumSamples(), rig.played - countIn);
    // The block that ends the count-in gives the take only its samples after the count-in.
    EXPECT_EQ(data.getSample(0, 0), Signal(0, countIn));
    EXPECT_EQ(data.getSample(1, data.getNumSamples() - 1), Signal(1, rig.played - 1));
}

TEST(AudioRecorderSource, TakesThatCannotBeWrittenAreRefusedAndRecordNothing)
{
    Rig rig(Format(2, 2));
    ASSERT_TRUE(rig.initialised);
    rig.engine.GetTransport()->Start(0);
    Home().getChildFile("a folder.flac").createDirectory();
    for (const auto& name :
         {juce::String("missing folder/Track 1.flac"), juce::String("Track 1.xyz"), juce::String("a folder.flac")})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(rig.recorder->StartRecording(Home().getChildFile(name)), kResult_Error);
        EXPECT_FALSE(rig.recorder->IsRecording());
        rig.Block(441);
        EXPECT_EQ(rig.recorder->GetRecordedSamples(), 0);
    }

    // No input channel: nothing to record.
    AudioFormat outputsOnly = Format(2, 2);
    outputsOnly.inputChannels.clear();
    rig.graph.SetAudioFormat(outputsOnly);
    EXPECT_EQ(rig.recorder->StartRecording(Take()), kResult_Error);
    EXPECT_FALSE(rig.recorder->IsRecording());
}

TEST(AudioRecorderSource, StopRightAfterStartLeavesAValidEmptyTake)
{
    Rig rig(Format(2, 2));
    ASSERT_TRUE(rig.initialised);
    EXPECT_EQ(rig.recorder->StopRecording(), kResult_Success); // not recording: nothing happens
    ASSERT_EQ(rig.recorder->StartRecording(Take()), kResult_Success);
    EXPECT_EQ(rig.recorder->StopRecording(), kResult_Success);
    double rate = 0.0;
    const auto data = ReadTake(Take(), &rate);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(data.getNumSamples(), 0);
}

TEST(AudioRecorderSource, InputMonitoringFollowsTheChannelLayout)
{
    struct Case
    {
        int inputs, outputs;
        float left, right; // expected output at sample 10 of the second block, from x = Signal(0, 451)
    };
    const float x = Signal(0, 451);
    for (const Case& c :
         {Case{2, 2, x, -0.5f * x}, Case{1, 2, x, x}, Case{2, 1, 0.25f * x, 0.0f}, Case{3, 2, 0.0f, 0.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out");
        Rig rig(Format(c.inputs, c.outputs));
        ASSERT_TRUE(rig.initialised);

        // Off: the block stays silent and marked so.
        auto out = rig.Block(441);
        EXPECT_EQ(out.getMagnitude(0, 441), 0.0f);
        EXPECT_NE(rig.track->renderFlags & kPassFlag_Silent, 0);

        // On, with the transport stopped and no take.
        rig.recorder->SetInputMonitoring(true);
        EXPECT_TRUE(rig.recorder->GetInputMonitoring());
        out = rig.Block(441);
        EXPECT_EQ(rig.track->renderFlags & kPassFlag_Silent, 0);
        EXPECT_FLOAT_EQ(out.getSample(0, 10), c.left);
        if (c.outputs == 2)
            EXPECT_FLOAT_EQ(out.getSample(1, 10), c.right);

        // While the engine bounces nothing is recorded and nothing is echoed.
        rig.engine.GetTransport()->Start(0);
        ASSERT_EQ(rig.recorder->StartRecording(Take()), kResult_Success);
        rig.engine.SetBouncing(true);
        out = rig.Block(441);
        rig.engine.SetBouncing(false);
        EXPECT_EQ(out.getMagnitude(0, 441), 0.0f);
        EXPECT_EQ(rig.recorder->GetRecordedSamples(), 0);
        rig.recorder->StopRecording();
    }
}

TEST(AudioRecorderSource, ABlockLargerThanTheOldFifoKeepsEverySampleInPlace)
{
    // 440, then 40,000 (more than 32,768) and 441: 40,881 samples, the last block at its own place.
    Rig rig(Format(2, 2, 40000));
    ASSERT_TRUE(rig.initialised);
    rig.engine.GetTransport()->Start(0);
    ASSERT_EQ(rig.recorder->StartRecording(Take()), kResult_Success);
    for (int n : {440, 40000, 441})
        rig.Block(n);
    EXPECT_EQ(rig.recorder->GetRecordedSamples(), 40881);
    EXPECT_EQ(rig.recorder->StopRecording(), kResult_Success);
    EXPECT_EQ(rig.recorder->GetOverrunSamples(), 0);

    const auto data = ReadTake(Take());
    ASSERT_EQ(data.getNumSamples(), 40881);
    int misplaced = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < data.getNumSamples(); ++i)
            misplaced += data.getSample(c, i) != Signal(c, i);
    EXPECT_EQ(misplaced, 0);
}

TEST(AudioRecorderSource, PreparedTakeOpensItsFileAndJournalBeforeStartAndNamesItsStartFromTheFirstBlock)
{
    Rig rig(Format(2, 2), 300);
    ASSERT_TRUE(rig.initialised);
    rig.engine.GetTransport()->Start(0);
    rig.Block(441); // the take starts at timeline sample 441
    ASSERT_EQ(rig.recorder->PrepareTake(Take(), 3), kResult_Success);
    EXPECT_EQ(rig.recorder->GetPreparedFile(), Take());
    EXPECT_TRUE(Take().existsAsFile()); // the file exists before the engine lock would be taken
    TakeJournal journal;
    ASSERT_TRUE(TakeJournal::Read(TakeJournal::For(Take()), journal));
    EXPECT_EQ(journal.take, "Track 1.flac");
    EXPECT_EQ(journal.track, 3);
    EXPECT_EQ(journal.start, -1);
    EXPECT_EQ(journal.sampleRate, 44100.0);

    ASSERT_EQ(rig.recorder->StartRecording(Take()), kResult_Success);
    EXPECT_EQ(rig.recorder->GetPreparedFile(), juce::File());
    // Beyond what the recorder holds back (a quarter of a second) for a host's repeated cycles: the first
    // samples reach the writer, and the file.
    constexpr int kBlocks = 30;
    for (int i = 0; i < kBlocks; ++i)
        rig.Block(441);
    ASSERT_TRUE(test::WaitUntil([&] { return rig.recorder->GetWrittenSamples() > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(TakeJournal::Read(TakeJournal::For(Take()), journal));
    EXPECT_EQ(journal.start, 441);

    // Ended under the lock, the take is closed only by FinishTake.
    rig.recorder->EndTake();
    EXPECT_FALSE(rig.recorder->IsRecording());
    rig.Block(441);
    EXPECT_EQ(rig.recorder->FinishTake(), kResult_Success);
    EXPECT_EQ(ReadTake(Take()).getNumSamples(), kBlocks * 441 - 300);

    // A prepared take that is never started goes with its journal.
    const auto other = Home().getChildFile("Track 2.flac");
    ASSERT_EQ(rig.recorder->PrepareTake(other, 0), kResult_Success);
    rig.recorder->CancelPreparedTake();
    EXPECT_FALSE(other.exists());
    EXPECT_FALSE(TakeJournal::For(other).exists());
}

TEST(AudioRecorderSource, ADiskThatFillsStopsWritingKeepsWhatWasWrittenAndReportsIt)
{
    // A 96 kB tmpfs stands for a full disk; without the right to mount one the test cannot run.
    const auto small = Home().getChildFile("small disk");
    ASSERT_TRUE(small.createDirectory());
    const auto mount = "mount -t tmpfs -o size=96k nr-test " + small.getFullPathName().quoted().toStdString();
    if (std::system((mount + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount
    {
        juce::File folder;
        ~Unmount() { (void)std::system(("umount " + folder.getFullPathName().quoted().toStdString()).c_str()); }
    } unmount{small};

    const auto take = small.getChildFile("Track 1.flac");
    {
        Rig rig(Format(2, 2));
        ASSERT_TRUE(rig.initialised);
        rig.engine.GetTransport()->Start(0);
        std::atomic<int> failures{0};
        rig.recorder->SetTakeFailedCallback([&] { ++failures; });
        ASSERT_EQ(rig.recorder->StartRecording(take), kResult_Success);
        // Ten minutes of input at most; the disk is full long before.
        while (!rig.recorder->HasTakeFailed() && rig.played < 600 * 44100)
        {
            rig.Block(4410);
            ASSERT_TRUE(test::WaitUntil(
                [&]
                {
                    return rig.recorder->HasTakeFailed() ||
                           rig.recorder->GetRecordedSamples() - rig.recorder->GetWrittenSamples() < 44100;
                },
                std::chrono::seconds(20)));
        }
        ASSERT_TRUE(rig.recorder->HasTakeFailed());
        EXPECT_TRUE(test::WaitUntil([&] { return failures.load() == 1; }));
        const auto written = rig.recorder->GetWrittenSamples();
        EXPECT_GT(written, 0);
        EXPECT_EQ(rig.recorder->StopRecording(), kResult_Error);
        EXPECT_EQ(failures.load(), 1); // told once, by the writer thread

        // What reached the disk reads back, each sample at its place.
        const auto data = ReadTake(take);
        ASSERT_GT(data.getNumSamples(), 0);
        EXPECT_LE(data.getNumSamples(), written);
        int misplaced = 0;
        for (int i = 0; i < data.getNumSamples(); ++i)
            misplaced += data.getSample(0, i) != Signal(0, i);
        EXPECT_EQ(misplaced, 0);
    }
}

TEST(TakeWriter, AStalledWriterOwesSilenceThatTheFinishWritesUpToOneFifo)
{
    // The writer thread never runs, so the FIFO fills: what fits keeps its place and the rest of the take is
    // owed as silence, written when the take finishes, but never more than one FIFO of it: a writer held up
    // for long ends its take early by the rest (which held no audio) and says so.
    struct Case
    {
        const char* name;
        int capacity;
        std::vector<int> blocks;
        std::int64_t length; // of the finished take
    };
    const Case cases[] = {
        {"owing less than the FIFO", 32768, {440, 40000, 441}, 40881},
        {"owing many FIFOs", 1000, std::vector<int>(103, 441), 2000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const auto log = folder / "take.log";
        SetLogFile(log.getFullPathName().toStdString(), "take log");
        juce::TimeSliceThread idle("idle");
        juce::FlacAudioFormat flac;
        (void)Take().deleteFile();
        auto stream = Take().createOutputStream();
        ASSERT_NE(stream, nullptr);
        auto* observed = stream.get();
        std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(stream.release(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        TakeWriter take(std::move(writer), observed, c.capacity, idle);
        take.Start();
        juce::AudioBuffer<float> input(1, 40000);
        std::int64_t at = 0;
        for (int n : c.blocks)
        {
            for (int i = 0; i < n; ++i)
                input.setSample(0, i, Signal(0, at + i));
            const float* channels[] = {input.getReadPointer(0)};
            take.Write(channels, n);
            at += n;
        }
        EXPECT_EQ(take.GetLost(), at - c.capacity);
        EXPECT_EQ(take.Finish(), kResult_Success);
        EXPECT_EQ(take.GetWritten(), c.length);
        SetLogFile("", "");

        const auto data = ReadTake(Take());
        ASSERT_EQ(data.getNumSamples(), c.length);
        int misplaced = 0;
        for (int i = 0; i < c.capacity; ++i)
            misplaced += data.getSample(0, i) != Signal(0, i);
        EXPECT_EQ(misplaced, 0);
        EXPECT_EQ(data.getMagnitude(0, c.capacity, int(c.length) - c.capacity), 0.0f);
        const auto early = at - c.length;
        EXPECT_EQ(log.loadFileAsString().contains("the take ends " + juce::String(early) + " samples early"), early > 0)
            << log.loadFileAsString();
    }
}

TEST(TakeWriter, TheAudioThreadQueuesIntoMemoryThatIsAlreadyInPlace)
{
    // A FIFO of 10 s of stereo at 48 kHz, as a recorder makes it, filled by the audio thread's writes: every page
    // it writes was given to the process when the take was prepared, so no write makes the kernel find a page
    // (938 pages of 4 KB; the kernel may still move a page now and then, which costs a fault).
    constexpr int kCapacity = 480000, kChannels = 2, kBlock = 512;
    juce::TimeSliceThread idle("idle"); // never started: nothing drains the FIFO while it fills
    juce::WavAudioFormat wav;
    (void)Take().deleteFile();
    auto stream = Take().createOutputStream();
    ASSERT_NE(stream, nullptr);
    auto* observed = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.release(), 48000.0, kChannels, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    TakeWriter take(std::move(writer), observed, kCapacity, idle);
    take.Start();
    juce::AudioBuffer<float> input(kChannels, kBlock);
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kBlock; ++i)
            input.setSample(c, i, Signal(c, i));
    const float* channels[] = {input.getReadPointer(0), input.getReadPointer(1)};
    const auto faults = []
    {
        rusage usage{};
        (void)getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    };
    const long before = faults();
    for (int written = 0; written + kBlock <= kCapacity; written += kBlock)
        take.Write(channels, kBlock);
    const long faulted = faults() - before;
    EXPECT_EQ(take.GetLost(), 0);
    EXPECT_LE(faulted, 10) << "page faults while the FIFO filled";
    EXPECT_EQ(take.Finish(), kResult_Success);
}

} // namespace
} // namespace nr

namespace nr
{
namespace
{

TEST(AudioRecorderSource, HostRunRecordsOneSecondOfSineIntoAFlacTakeWithItsPeakFile)
{
    // A plug-in style run: the host hands the engine blocks of 512 samples of a 0.4 amplitude 1 kHz sine;
    // the idea sink, the recorder and a stand-in for the selected track form the graph.
    constexpr int kLatency = 700;
    constexpr int kBlock = 512;
    const auto sine = [](std::int64_t i)
    { return 0.4f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0)); };

    SetProgramKind(ProgramKind::Plugin);
    {
        LatencyEngine engine;
        engine.latency = kLatency;
        test::StubController controller(&engine);
        engine.SetController(&controller);
        engine.SetAudioFormat(Format(2, 2, kBlock));
        ProcessorGraph graph;
        graph.SetEngine(&engine);
        IdeaSink* sink = nullptr;
        AudioRecorderSource* recorder = nullptr;
        const auto sinkId = graph.GetNextId();
        graph.CreateIdeaSink(sinkId, &sink);
        const auto recorderId = graph.GetNextId();
        graph.CreateAudioRecorderSource(recorderId, &recorder);
        const auto trackId = graph.GetNextId();
        graph.AddProcessor(trackId, new TrackProbe());
        graph.AddConnection(recorderId, trackId, 0, 0);
        graph.AddConnection(trackId, sinkId, 0, 0);
        ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
        ASSERT_EQ(engine.Start(), kResult_Success);

        {
            std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
            ASSERT_EQ(recorder->StartRecording(Take()), kResult_Success);
            engine.GetTransport()->Pause();
        }
        std::int64_t played = 0;
        juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
        while (played < 44100 + kLatency)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    input.setSample(c, i, sine(played + i));
            output.clear();
            engine.ProcessBlock(input, output);
            played += kBlock;
            // Blocks come faster than real time here: let the writer thread drain the FIFO to half before
            // the next block, as a real-time host would by its pace.
            ASSERT_TRUE(test::WaitUntil(
                [&] {
                    return recorder->GetRecordedSamples() - recorder->GetWrittenSamples() <=
                           AudioRecorderSource::kFifoSamples / 2;
                },
                std::chrono::seconds(20)));
        }
        EXPECT_EQ(recorder->GetOverrunSamples(), 0);
        {
            std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
            recorder->StopRecording();
        }
        EXPECT_EQ(recorder->GetRecordStart(), 0);
        engine.Stop();
        engine.Finalize();

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(Take()));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getFormatName(), "FLAC file");
        EXPECT_EQ(reader->numChannels, 2u);
        ASSERT_EQ(reader->lengthInSamples, played - kLatency);
        juce::AudioBuffer<float> take(2, 44100);
        reader->read(&take, 0, 44100, 0, true, true);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 44100; ++i)
                worst = std::max(worst, std::abs(take.getSample(c, i) - sine(kLatency + i)));
        EXPECT_LE(worst, 1.0f / 32768.0f); // 16-bit rounding only

        // The take's peak file: one peak per 441 samples, each the sine's amplitude to 16-bit precision.
        WaveEnvelope envelope;
        const juce::File peaks = GetPeakFile(Take());
        EXPECT_EQ(envelope.readFile(*reader, peaks, Take()), played - kLatency);
        EXPECT_TRUE(peaks.existsAsFile());
        EXPECT_EQ(envelope.getLength(), (played - kLatency + 440) / 441);
        juce::AudioBuffer<float> first(1, 100);
        envelope.readEnvelope(first, 0, 100);
        EXPECT_NEAR(first.getSample(0, 0), 0.4f, 1e-3f);
        EXPECT_NEAR(first.getSample(0, 99), 0.4f, 1e-3f);
    }
    SetProgramKind(ProgramKind::Standalone);
}

} // namespace
} // namespace nr
