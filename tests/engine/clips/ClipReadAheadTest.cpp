// A clip plays its FLAC take from memory that the take reader fills ahead of it: a disk that stalls for half a
// second during playback and an overdub costs no block and no sample; loops and locates find their target
// read already; audio that is not there yet (a seek while playing) plays as silence that the engine counts, and
// the block does not wait for it. No block played against the clock blocks or outlasts itself. These run with
// no cache beyond what the lanes read ahead; with room for the whole take, a seek anywhere sounds at once.
#include "../ClipGraphSupport.h"
#include "../ProcessorTestSupport.h"
#include "BlockMeter.h"
#include "StubController.h"
#include "TestSupport.h"

#include "engine/AudioRecorderSource.h"
#include "engine/Engine.h"
#include "engine/ProcessorGraph.h"
#include "engine/ProcessorSink.h"
#include "engine/clips/AudioClipVector.h"
#include "engine/clips/ClipProcessorSource.h"
#include "engine/clips/ReadAheadThread.h"
#include "engine/formats/AudioFileWriter.h"
#include "foundation/basics/ProgramKind.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace nr
{
namespace
{

constexpr double kRate = 48000.0;
// Blocks of 43 ms, as many hosts use: a loaded test machine does not overrun them by itself, while a disk stall
// on the audio thread would overrun one many times over.
constexpr int kReadAheadBlock = 2048;

/** Sample i of channel c of the take: every value exact in 16 bits and different nearby; with fine, exact in 24
    bits but not in 16. */
float TakeSample(int c, std::int64_t i, bool fine = false)
{
    const float coarse = float(2 * ((i * 7 + c * 3001) % 8000) - 8000) / 32768.0f;
    return fine ? coarse + float(1 + (i * 13 + c) % 255) / 8388608.0f : coarse;
}

/** The overdub's input: exact in 16 bits and below 0.5, where the writers' conversion is exact too. */
float Input(int c, std::int64_t i)
{
    const float v = float(2 * ((i % 7000) + 1)) / 32768.0f;
    return c == 0 ? v : -0.5f * v;
}

/** A file stream that can stall, as a disk does: once, the read that reaches byte stallAt first sleeps for
    stallMs; and every read can be made slow (slowMs). Reads on any thread. */
class StallingStream : public juce::InputStream
{
public:
    explicit StallingStream(const juce::File& file) : in(file) {}

    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    bool isExhausted() override { return in.isExhausted(); }
    juce::int64 getPosition() override { return in.getPosition(); }
    bool setPosition(juce::int64 position) override { return in.setPosition(position); }
    int read(void* destination, int bytes) override
    {
        if (stallAt.load() >= 0 && in.getPosition() + bytes > stallAt.load())
        {
            stallAt = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs.load()));
            ++stalls;
        }
        if (slowMs.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
        return in.read(destination, bytes);
    }

    std::atomic<juce::int64> stallAt{-1};
    std::atomic<int> stallMs{0};
    std::atomic<int> slowMs{0};
    std::atomic<int> stalls{0};

private:
    juce::FileInputStream in;
};

/** Stands for the host's audio thread: runs each block handed to it. The test's own thread is the message
    thread, where the engine does what it never does on an audio thread (it wakes the take reader when the
    transport moves, under the reader's locks): a block played there would meet those waits. */
class HostAudioThread
{
public:
    HostAudioThread() : thread([this] { Loop(); }) {}
    ~HostAudioThread()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        changed.notify_all();
        thread.join();
    }

    /** Runs body there and returns when it has (a bounded wait: a body that never returns ends the run). */
    void Run(const std::function<void()>& body)
    {
        std::unique_lock<std::mutex> lock(mutex);
        job = &body;
        changed.notify_all();
        if (!changed.wait_for(lock, std::chrono::seconds(120), [this] { return job == nullptr; }))
        {
            ADD_FAILURE() << "a block did not return";
            std::abort();
        }
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit)
        {
            if (job == nullptr)
            {
                (void)changed.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
            lock.unlock();
            (*job)(); // the hand-over's waits are outside the block
            lock.lock();
            job = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* job = nullptr;
    bool quit = false;
    std::thread thread;
};

/** A started plug-in style engine at 48 kHz whose graph plays one clip list through a clip source into a
    plain sink, with the recorder beside it (its output through a pass-through, as the selected track). */
class ReadAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A block waits for no code that this fresh process runs for the first time: a long-running host's
        // audio thread has it in memory.
        (void)test::PageInProgramCode();
        // What the lanes read ahead, and nothing more, unless a test gives the cache room.
        cacheBudget = AudioReadAhead::SetCacheBudget(0);
        SetProgramKind(ProgramKind::Plugin);
        engine.SetController(&controller);
        AudioFormat format;
        format.sampleRate = kRate;
        format.blockSize = kReadAheadBlock;
        format.inputChannels.setRange(0, 2, true);
        format.outputChannels.setRange(0, 2, true);
        engine.SetAudioFormat(format);
        ASSERT_NO_FATAL_FAILURE(test::BuildClipGraph(engine, graph, list, source, recorder));
        ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
        ASSERT_EQ(engine.Start(), kResult_Success);
        engine.GetTransport()->SetLooping(false);
    }

    void TearDown() override
    {
#if !defined(__SANITIZE_THREAD__)
        // A wait in a page fault is the kernel's (a page it was moving), but one that comes back block after
        // block is the audio path's: a test may meet one, not more.
        EXPECT_LE(pagingWaits, 1) << "waits in page faults on the audio thread";
#endif
        engine.Stop();
        engine.Finalize();
        SetProgramKind(ProgramKind::Standalone);
        (void)AudioReadAhead::SetCacheBudget(cacheBudget);
    }

    /** A take of seconds of TakeSample, by default stereo FLAC as the recorder writes it (else of the given
        extension, channels and bits), placed at timeline 0 and read through a StallingStream (returned). */
    StallingStream* AddTake(double seconds, const char* extension = ".flac", int channels = 2, int bits = 16)
    {
        const auto file = folder / (juce::String("take") + extension);
        const auto length = std::int64_t(seconds * kRate);
        {
            auto writer = MakeAudioFileWriter(*engine.GetFileFormat(extension, true), file, kRate, channels, bits);
            EXPECT_NE(writer, nullptr);
            if (writer == nullptr)
                return nullptr;
            juce::AudioBuffer<float> data(channels, int(length));
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < data.getNumSamples(); ++i)
                    data.setSample(c, i, TakeSample(c, i, bits > 16));
            EXPECT_TRUE(writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples()));
        }
        // What the file decodes to is what must sound.
        std::unique_ptr<juce::AudioFormatReader> plain(engine.GetAudioFormatManager()->createReaderFor(file));
        EXPECT_EQ(plain != nullptr ? plain->lengthInSamples : 0, length);
        take.setSize(channels, int(length));
        if (plain != nullptr)
            plain->read(&take, 0, int(length), 0, true, true);
        auto* stream = new StallingStream(file);
        streamBytes = stream->getTotalLength();
        std::shared_ptr<juce::AudioFormatReader> reader(
            engine.GetFileFormat(extension, false)->createReaderFor(stream, true));
        EXPECT_NE(reader, nullptr);
        AudioClip clip(&engine);
        clip.SetFileName(file.getFullPathName().toStdString());
        clip.SetAudioReader(reader, false);
        EXPECT_EQ(clip.AddRegion(Time::Samples(0), Time::Samples(0), Time(std::int64_t(-1))), 0);
        list.AddAudioClip(clip, false);
        return stream;
    }

    /** One block at the host entry; returns where it started on the timeline. */
    std::int64_t Block(std::int64_t inputAt = 0)
    {
        std::int64_t position = 0;
        (void)engine.GetTransport()->GetPosition(&position);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kReadAheadBlock; ++i)
                input.setSample(c, i, Input(c, inputAt + i));
        output.clear();
        // A block the engine plays against the clock neither blocks (sleeps, waits for a lock or the disk) nor,
        // without the time its thread waited for a CPU, takes longer than it lasts; an offline render may wait.
        // A wait the kernel imposed in a page fault (a page it was moving) is none of the block's.
        const bool deadline = engine.IsStarted() && !engine.RendersOffline();
        hostAudio.Run(
            [this]
            {
                const test::BlockMeter meter;
                (void)engine.ProcessBlock(input, output);
                last = meter.Stop();
            });
        pagingWaits += deadline ? last.pagingWaits : 0;
        // ThreadSanitizer slows every access, and its run-time blocks on locks of its own: there neither is
        // asserted (the other builds do).
#if !defined(__SANITIZE_THREAD__)
        if (deadline)
        {
            EXPECT_EQ(last.blockingCalls, 0)
                << "blocking calls in the block at " << position << " (" << last.switches << " voluntary switches, "
                << last.minorFaults << " minor and " << last.majorFaults << " major page faults)";
            EXPECT_LE(last.ms, 1000.0 * kReadAheadBlock / kRate) << "the block at " << position;
        }
#else
        (void)deadline;
#endif
        return position;
    }

    /** Samples of output's block that differ from the take from timeline sample from on (folded by fold). */
    template <typename Fold> int Differing(std::int64_t from, Fold fold)
    {
        // A mono take sounds on both outputs.
        int differing = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kReadAheadBlock; ++i)
                differing += output.getSample(c, i) !=
                             take.getSample(std::min(c, take.getNumChannels() - 1), int(fold(from + i)));
        return differing;
    }
    int Differing(std::int64_t from)
    {
        return Differing(from, [](std::int64_t x) { return x; });
    }

    /** Blocks until the take reader holds everything the lanes want (a bounded wait). */
    static bool ReaderCaughtUp()
    {
        return test::WaitUntil([] { return ReadAheadThread::Get()->IsIdle(); });
    }

    test::TempFolder folder;
    Engine engine;
    test::StubController controller{&engine};
    ProcessorGraph graph;
    AudioClipVector list{&engine};
    ClipProcessorSource* source = nullptr;
    AudioRecorderSource* recorder = nullptr;
    juce::AudioBuffer<float> take;
    juce::int64 streamBytes = 0;
    juce::AudioBuffer<float> input{2, kReadAheadBlock}, output{2, kReadAheadBlock};
    test::BlockMeter::Figures last; // of the last block
    long pagingWaits = 0;           // of every block played against the clock so far
    HostAudioThread hostAudio;
    std::int64_t cacheBudget = 0; // the process's, put back after the test
};

TEST_F(ReadAheadTest, ADiskStallingHalfASecondDuringPlaybackAndAnOverdubMissesNoBlockAndNoSample)
{
    auto* stream = AddTake(4.0);
    (void)Block(); // stopped: the start is read ahead
    ASSERT_TRUE(ReaderCaughtUp());
    const auto overdub = folder / "overdub.flac";
    {
        std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
        ASSERT_EQ(recorder->StartRecording(overdub), kResult_Success);
        ASSERT_EQ(engine.GetTransport()->Start(0), kResult_Success);
    }
    // The disk stalls for 500 ms when the reader reaches the take's second second.
    stream->stallMs = 500;
    stream->stallAt = streamBytes / 4;

    // Blocks at the pace of the audio, as a host's audio thread plays them; a late one follows at once.
    constexpr int kBlocks = int(3.0 * kRate / kReadAheadBlock);
    engine.ResetMissedBlocks();
    int differing = 0;
    std::int64_t longestMicroseconds = 0;
    int overranOwn = 0; // blocks longer than they last, the waits for a CPU not counted
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kReadAheadBlock / kRate));
    auto due = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; ++b)
    {
        const auto at = Block(std::int64_t(b) * kReadAheadBlock);
        const double tookMs = last.ms;
        longestMicroseconds = std::max<std::int64_t>(longestMicroseconds, std::int64_t(tookMs * 1000.0));
        overranOwn += tookMs > 1000.0 * kReadAheadBlock / kRate ? 1 : 0;
        if (at >= 144) // past the clip's fade-in (3 ms)
            differing += Differing(at);
        due += period;
        std::this_thread::sleep_until(due);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
        recorder->StopRecording();
    }
    const auto missed = engine.GetMissedBlocks();
    RecordProperty("longest_block_us", int(longestMicroseconds));
    std::cout << "[ figures  ] longest block " << longestMicroseconds << " us without the waits for a CPU; blocks "
              << "over their time: " << overranOwn << " so, " << missed.overran << " in wall-clock time; waits in "
              << "page faults: " << pagingWaits << "\n";
    EXPECT_EQ(stream->stalls.load(), 1);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(missed.unread, 0u);
#if !defined(__SANITIZE_THREAD__) // ThreadSanitizer slows every access: there this test looks for races only
    EXPECT_EQ(missed.busy, 0u);
    EXPECT_EQ(overranOwn, 0);
    EXPECT_LT(longestMicroseconds, 100000); // the stall never reached the audio thread
#endif

    // The overdub holds every input sample of the run, in place.
    std::unique_ptr<juce::AudioFormatReader> reader(engine.GetAudioFormatManager()->createReaderFor(overdub));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->lengthInSamples, std::int64_t(kBlocks) * kReadAheadBlock);
    juce::AudioBuffer<float> recorded(2, int(reader->lengthInSamples));
    reader->read(&recorded, 0, recorded.getNumSamples(), 0, true, true);
    int misplaced = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < recorded.getNumSamples(); ++i)
            misplaced += recorded.getSample(c, i) != Input(c, i);
    EXPECT_EQ(misplaced, 0);
}

TEST_F(ReadAheadTest, LoopsAndLocatesFindTheirTargetReadAhead)
{
    // A take far longer than what is read ahead, so that no target is in memory by chance. The reader waits for
    // its reads after every block here: what a jump finds in memory was read ahead for it, not behind it.
    (void)AddTake(12.0);
    auto* transport = engine.GetTransport();
    constexpr std::int64_t kLoopStart = std::int64_t(1.0 * kRate), kLoopEnd = std::int64_t(8.0 * kRate);
    // Ten blocks from 4 blocks and 100 samples before the loop end, checked against the take folded as the
    // loop folds the timeline; the reader is waited for after each.
    const auto playTen = [&](auto fold)
    {
        int differing = 0;
        for (int b = 0; b < 10; ++b)
        {
            differing += Differing(Block(), fold);
            EXPECT_TRUE(ReaderCaughtUp());
        }
        return differing;
    };

    {
        SCOPED_TRACE("the transport's loop jumps back to its start");
        transport->SetLooping(true);
        (void)transport->SetLoopStart(Time::Samples(kLoopStart));
        (void)transport->SetLoopEnd(Time::Samples(kLoopEnd));
        (void)transport->Seek(Time::Samples(kLoopEnd - 4 * kReadAheadBlock - 100), false, true);
        (void)Block();
        ASSERT_TRUE(ReaderCaughtUp());
        engine.ResetMissedBlocks();
        ASSERT_EQ(transport->Start(0), kResult_Success);
        // The transport plays up to the loop end and goes on from the loop start.
        EXPECT_EQ(playTen([](std::int64_t x) { return x >= kLoopEnd ? kLoopStart + (x - kLoopEnd) : x; }), 0);
        std::int64_t position = 0;
        (void)transport->GetPosition(&position);
        EXPECT_GT(position, kLoopStart); // it went round
        EXPECT_LT(position, kLoopStart + 10 * kReadAheadBlock);
        EXPECT_EQ(engine.GetMissedBlocks().unread, 0u);
        (void)transport->Stop();
        transport->SetLooping(false);
    }
    {
        SCOPED_TRACE("the track's own loop folds back to its start");
        source->SetLoopStart(Time::Samples(kLoopStart));
        source->SetLoopEnd(Time::Samples(kLoopEnd));
        source->SetLooping(true);
        (void)transport->Seek(Time::Samples(kLoopEnd - 4 * kReadAheadBlock - 100), false, true);
        (void)Block();
        ASSERT_TRUE(ReaderCaughtUp());
        engine.ResetMissedBlocks();
        ASSERT_EQ(transport->Start(0), kResult_Success);
        // The track plays its loop end sample and goes on after its loop start.
        EXPECT_EQ(playTen([](std::int64_t x) { return x > kLoopEnd ? kLoopStart + (x - kLoopEnd) : x; }), 0);
        EXPECT_EQ(engine.GetMissedBlocks().unread, 0u);
        (void)transport->Stop();
        source->SetLooping(false);
    }
    {
        SCOPED_TRACE("a locate while stopped starts where it went");
        (void)transport->Seek(Time::Samples(std::int64_t(10.5 * kRate)), false, false);
        (void)Block();
        ASSERT_TRUE(ReaderCaughtUp());
        engine.ResetMissedBlocks();
        ASSERT_EQ(transport->Start(0), kResult_Success);
        const auto at = Block();
        EXPECT_EQ(at, std::int64_t(10.5 * kRate));
        EXPECT_EQ(Differing(at), 0);
        EXPECT_EQ(engine.GetMissedBlocks().unread, 0u);
        (void)transport->Stop();
    }
}

TEST_F(ReadAheadTest, AudioNotReadYetPlaysAsSilenceThatIsCountedAndNeverWaitedFor)
{
    auto* stream = AddTake(12.0);
    auto* transport = engine.GetTransport();
    (void)Block();
    ASSERT_TRUE(ReaderCaughtUp());
    ASSERT_EQ(transport->Start(0), kResult_Success);
    (void)Block();
    ASSERT_TRUE(ReaderCaughtUp());
    engine.ResetMissedBlocks();

    // A seek while playing takes effect at the next block, too soon for any read; the disk is slow besides.
    stream->slowMs = 300;
    (void)transport->Seek(Time::Samples(std::int64_t(9.0 * kRate)), false, false);
    (void)Block(); // the seek takes effect as the block starts
    const double tookMs = last.ms;
    std::int64_t position = 0;
    (void)transport->GetPosition(&position);
    EXPECT_EQ(position, std::int64_t(9.0 * kRate) + kReadAheadBlock);
    EXPECT_EQ(output.getMagnitude(0, 0, kReadAheadBlock), 0.0f);
    EXPECT_EQ(output.getMagnitude(1, 0, kReadAheadBlock), 0.0f);
    EXPECT_EQ(engine.GetMissedBlocks().unread, 1u);
    EXPECT_LT(tookMs, 150.0); // no read of the slow disk on the audio thread

    // Once the reader has caught up the audio is there, exact.
    stream->slowMs = 0;
    ASSERT_TRUE(ReaderCaughtUp());
    const auto next = Block();
    EXPECT_EQ(Differing(next), 0);
    EXPECT_EQ(engine.GetMissedBlocks().unread, 1u);
    // Neither block found the engine busy. Whether one took longer than it lasts in wall-clock time (the
    // engine's other count) depends on the machine's other work; the seek's block was timed above without it.
    EXPECT_EQ(engine.GetMissedBlocks().busy, 0u);
}

/** How often the take reader's thread has waited so far (its voluntary context switches); -1 without it. */
long ReaderWaits()
{
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
        if (task.getChildFile("comm").loadFileAsString().trim() == "Take Reader")
            for (const auto& line : juce::StringArray::fromLines(task.getChildFile("status").loadFileAsString()))
                if (line.startsWith("voluntary_ctxt_switches:"))
                    return line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue();
    return -1;
}

TEST_F(ReadAheadTest, AtRestTheReaderSleepsAndAMoveOfTheTransportIsStillReadBeforeItPlays)
{
    (void)AddTake(12.0);
    auto* transport = engine.GetTransport();
    (void)Block();
    ASSERT_TRUE(ReaderCaughtUp());
    // Past the half second in which it still looks often after a change, it sleeps: a few wake-ups a second at
    // most (it looked every 40 ms, 50 wake-ups a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const long before = ReaderWaits();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(ReaderWaits() - before, 12);

    // A locate while it sleeps: the place is read before the transport plays from there.
    (void)transport->Seek(Time::Samples(std::int64_t(10.5 * kRate)), false, false);
    (void)Block();
    ASSERT_TRUE(ReaderCaughtUp());
    engine.ResetMissedBlocks();
    ASSERT_EQ(transport->Start(0), kResult_Success);
    const auto at = Block();
    EXPECT_EQ(at, std::int64_t(10.5 * kRate));
    EXPECT_EQ(Differing(at), 0);
    EXPECT_EQ(engine.GetMissedBlocks().unread, 0u);
    (void)transport->Stop();
}

/** A take kept whole: its file's kind, and the bytes a sample takes in memory. */
struct CachedTake
{
    const char* extension;
    int channels;
    int bits;
    std::int64_t bytesPerSample;
};

class ReadAheadCacheTest : public ReadAheadTest, public ::testing::WithParamInterface<CachedTake>
{
};

TEST_P(ReadAheadCacheTest, WithRoomForTheWholeTakeASeekAnywhereWhilePlayingSoundsInItsFirstBlock)
{
    // A take far longer than what the lanes read ahead, played, then sought while playing to places nothing
    // wanted before.
    const CachedTake& c = GetParam();
    (void)AudioReadAhead::SetCacheBudget(AudioReadAhead::kDefaultCacheBytes);
    const std::int64_t before = AudioReadAhead::GetHeldBytes();
    auto* transport = engine.GetTransport();
    ASSERT_NE(AddTake(12.0, c.extension, c.channels, c.bits), nullptr);
    (void)Block();
    ASSERT_TRUE(ReaderCaughtUp());
    // The whole take, in blocks of 8192 frames: 71 for 12 s at 48 kHz.
    EXPECT_EQ(AudioReadAhead::GetHeldBytes() - before, 71 * 8192 * c.channels * c.bytesPerSample);
    ASSERT_EQ(transport->Start(0), kResult_Success);
    (void)Block();
    engine.ResetMissedBlocks();
    int differing = 0;
    for (const double seconds : {9.0, 3.3, 11.1, 6.7, 0.9})
    {
        const auto target = std::int64_t(seconds * kRate);
        (void)transport->Seek(Time::Samples(target), false, false);
        (void)Block(); // the seek takes effect as the block starts
        std::int64_t position = 0;
        (void)transport->GetPosition(&position);
        EXPECT_EQ(position, target + kReadAheadBlock);
        differing += Differing(target);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(engine.GetMissedBlocks().unread, 0u);
    (void)transport->Stop();
}

// A 16-bit take is kept in 16 bits (half the memory) and still reads back exactly; others are kept in floats.
INSTANTIATE_TEST_SUITE_P(Takes, ReadAheadCacheTest,
                         ::testing::Values(CachedTake{".flac", 2, 16, 2}, CachedTake{".wav", 1, 24, 4},
                                           CachedTake{".wav", 2, 32, 4}),
                         [](const auto& info)
                         { return std::string(info.param.extension + 1) + std::to_string(info.param.bits); });

TEST_F(ReadAheadTest, TheCacheBeyondTheLanesKeepsWithinItsBudget)
{
    // Room for 24 stereo blocks of 16 bits: the lanes at a standing start want 10 of the 71, the cache the rest.
    constexpr std::int64_t kBlockBytes = 8192 * 2 * 2;
    const std::int64_t before = AudioReadAhead::GetHeldBytes();
    (void)AudioReadAhead::SetCacheBudget(before + 24 * kBlockBytes);
    (void)AddTake(12.0);
    (void)Block();
    ASSERT_TRUE(ReaderCaughtUp());
    EXPECT_EQ(AudioReadAhead::GetHeldBytes() - before, 24 * kBlockBytes);
}

TEST_F(ReadAheadTest, ARenderWithoutADeadlineWaitsForItsAudio)
{
    // An engine that a host runs while it exports faster than real time, and one that nothing runs (an offline
    // render on an engine of its own): both play the take exactly, right after a jump no read-ahead expected.
    auto* stream = AddTake(12.0);
    stream->slowMs = 20;
    auto* transport = engine.GetTransport();
    ASSERT_EQ(transport->Start(0), kResult_Success);
    for (const bool hostExports : {true, false})
    {
        SCOPED_TRACE(hostExports ? "a host exporting" : "no device or host");
        if (hostExports)
            engine.SetRendersOffline(true);
        else
        {
            engine.SetRendersOffline(false);
            ASSERT_EQ(engine.Stop(), kResult_Success);
        }
        (void)transport->Seek(Time::Samples(std::int64_t(hostExports ? 7.0 * kRate : 10.0 * kRate)), false, true);
        engine.ResetMissedBlocks();
        for (int b = 0; b < 3; ++b)
        {
            const auto at = Block();
            EXPECT_EQ(Differing(at), 0) << b;
        }
        EXPECT_EQ(engine.GetMissedBlocks().unread, 0u);
    }
}

} // namespace
} // namespace nr
