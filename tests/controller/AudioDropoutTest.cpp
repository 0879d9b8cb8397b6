// The host's audio thread runs at real-time pace while the message thread works on ideas through the controller:
// no block may find the engine busy, none may block (sleep, wait for a lock or the disk), and none may take
// longer than it lasts once the time its thread waited for a CPU that other processes held is taken off. The
// engine's own count of blocks over time in wall-clock terms depends on what else the machine runs, so it is
// reported as a figure.
#include "BlockMeter.h"
#include "CloudControllerTest.h"

#include "interfaces/IProcessorParameter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace nr::test
{
namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512; // 10.7 ms at 48 kHz

/** Calls the engine's host entry with kBlock-sample blocks of a sine on its own thread, one block per block
    time by the clock, as a host's audio thread does; measures the longest block. */
class PacedHost
{
public:
    explicit PacedHost(Engine& engineIn) : engine(engineIn)
    {
        thread = std::thread([this] { Run(); });
    }
    ~PacedHost() { Stop(); }

    void Stop()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }

    int Blocks() const { return blocks.load(); }
    /** Starts the counts below afresh (after the warm-up). */
    void ResetCounts()
    {
        longestMicroseconds = 0;
        overran = 0;
        blockingCalls = 0;
        pagingWaits = 0;
    }
    bool Realtime() const { return realtime.load(); }
    double LongestBlockMs() const { return longestMicroseconds.load() / 1000.0; }
    /** Blocks longer than they last, without the waits for a CPU. */
    int Overran() const { return overran.load(); }
    /** Blocking calls (voluntary context switches but the kernel's waits in page faults) in blocks that did not
        find the engine busy. */
    long BlockingCalls() const { return blockingCalls.load(); }
    /** Waits in page faults (the kernel moving a page the block touched), not counted as blocking calls. */
    long PagingWaits() const { return pagingWaits.load(); }

private:
    void Run()
    {
        // As a host's audio thread, ahead of the machine's other work where the system allows it.
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
        juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kBlock / kRate));
        auto due = std::chrono::steady_clock::now();
        std::int64_t position = 0;
        while (!quit)
        {
            for (int i = 0; i < kBlock; ++i, ++position)
                for (int c = 0; c < 2; ++c)
                    input.setSample(c, i,
                                    float(0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 *
                                                          double(position) / kRate)));
            output.clear();
            const auto busyBefore = engine.GetMissedBlocks().busy;
            const BlockMeter meter;
            (void)engine.ProcessBlock(input, output);
            const auto figures = meter.Stop();
            const double tookMs = figures.ms;
            const long switches = figures.blockingCalls;
            pagingWaits += figures.pagingWaits;
            longestMicroseconds = std::max<std::int64_t>(longestMicroseconds.load(), std::int64_t(tookMs * 1000.0));
            if (tookMs > 1000.0 * kBlock / kRate)
                ++overran;
            // A block that found the engine busy waited for it, as the host entry does; it is counted as such.
            if (engine.GetMissedBlocks().busy == busyBefore)
                blockingCalls += switches;
            ++blocks;
            due += period;
            std::this_thread::sleep_until(due); // a late block is followed at once, as a device catches up
        }
    }

    Engine& engine;
    std::atomic<bool> quit{false};
    std::atomic<bool> realtime{false};
    std::atomic<int> blocks{0};
    std::atomic<std::int64_t> longestMicroseconds{0};
    std::atomic<int> overran{0};
    std::atomic<long> blockingCalls{0};
    std::atomic<long> pagingWaits{0};
    std::thread thread;
};

/** A controller with two saved ideas with audio on their first track, the second open and playing at 48 kHz. */
class AudioDropoutTest : public CloudControllerTest
{
protected:
    void SetUp() override
    {
        CloudControllerTest::SetUp();
        PrepareEngine(*controller, kRate, kBlock);
        first = NewIdeaWithAudio(2.0);
        firstPath = controller->GetDocumentPath();
        second = NewIdeaWithAudio(2.0);
        secondPath = controller->GetDocumentPath();
        ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
        Transport()->SetLooping(false);
        ASSERT_EQ(Transport()->Start(0), kResult_Success);
    }

    Engine& TheEngine() { return *static_cast<Engine*>(controller->GetEngine()); }

    /** Runs the paced host while work() runs rounds times on the message thread, the message loop turning
        between rounds; expects no block that found the engine busy and reports the figures. */
    void ExpectNoMissedBlock(const char* what, int rounds, const std::function<void(int)>& work)
    {
        (void)PageInProgramCode(); // as a long-running program has its code in memory
        PacedHost host(TheEngine());
        ASSERT_TRUE(WaitUntil([&] { return host.Blocks() >= 10; })); // the thread is up and warm
        TheEngine().ResetMissedBlocks();
        host.ResetCounts();
        const int blocksBefore = host.Blocks();
        double longestWorkMs = 0.0;
        for (int round = 0; round < rounds; ++round)
        {
            const auto begin = std::chrono::steady_clock::now();
            work(round);
            longestWorkMs =
                std::max(longestWorkMs,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
            juce::MessageManager::getInstance()->runDispatchLoopUntil(15);
        }
        host.Stop();
        const auto missed = TheEngine().GetMissedBlocks();
        const int blocks = host.Blocks() - blocksBefore;
        std::cout << "[ figures  ] " << what << ": " << blocks << " blocks of " << kBlock << " at " << kRate
                  << " Hz, missed " << missed.Total() << " (" << missed.busy << " engine busy, " << missed.overran
                  << " over time); without the waits for a CPU: longest block " << host.LongestBlockMs() << " ms of "
                  << 1000.0 * kBlock / kRate << " ms, " << host.Overran() << " over it, " << host.BlockingCalls()
                  << " blocking calls, " << host.PagingWaits() << " waits in page faults; longest message-thread step "
                  << longestWorkMs << " ms" << (host.Realtime() ? "" : " (audio thread at normal priority)") << "\n";
        RecordProperty("blocks", blocks);
        RecordProperty("missed_busy", int(missed.busy));
        RecordProperty("missed_overran", int(missed.overran));
        RecordProperty("overran_own", host.Overran());
        EXPECT_GE(blocks, rounds); // the audio thread really ran alongside
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer makes every lock and memory access many times slower, so a lock that the message
        // thread holds for microseconds in other builds can meet a block here, and a block can outlast itself;
        // its run-time also serialises its own tables with locks of its own, on which the audio thread can block
        // with no lock of ours taken (seen once in three runs while ideas opened). Under it the times, the busy
        // count and the blocking calls are figures, asserted by the other builds.
        return;
#endif
        // A wait that sleeps or blocks shows as a blocking call whatever the machine's load; one that spins does
        // not, and is left to the time. On a loaded machine a block is now and then measured long or switched out
        // though nothing of ours waited (seen: one block of 226 at 11.3 ms with no blocking call, at a load of 21
        // on 8 cores); a stall on the audio path comes back block after block (a 20 ms wait every ten blocks
        // makes 12 to 76 of each). One block in a hundred is let pass, at least one.
        // The waits in page faults (the kernel moving a page the block touched) are the kernel's, and on a loaded
        // machine they come in small bursts (seen: 2, 4 and 5 in about 80-100 blocks at loads of 13-21, with no
        // blocking call and no block over its time), so they have a cap of their own: one block in fourteen, at
        // least seven. A stall that falls in a block with a page fault counts there, so a stall that comes back
        // block after block still goes over it (a 20 ms wait every ten blocks: 8 to 49 per test).
        const int allowed = std::max(1, blocks / 100);
        EXPECT_LE(host.BlockingCalls(), allowed);
        EXPECT_LE(host.PagingWaits(), std::max(7, blocks / 14));
        EXPECT_EQ(missed.busy, 0u);
        EXPECT_LE(host.Overran(), allowed);
    }

    IProcessorParameter* TrackParameter(int track, int index)
    {
        IProcessorParameter* parameter = nullptr;
        EXPECT_EQ(controller->GetTrackParameter(track, {0, index, 0}, parameter), kResult_Success);
        return parameter;
    }

    juce::Uuid first, second;
    std::string firstPath, secondPath;
};

TEST_F(AudioDropoutTest, ChangingTheOpenIdeaMissesNoBlock)
{
    ExpectNoMissedBlock("colour, name and track settings", 150,
                        [&](int round)
                        {
                            IdeaInfo info;
                            ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(second), info), kResult_Success);
                            info.color = 0x102030 * (round % 7 + 1);
                            info.name = "Dropout " + std::to_string(round % 5);
                            ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
                            const int track = round % 4;
                            TrackParameter(track, 0)->SetValue(0.5 + (round % 3) * 0.5, true); // gain
                            TrackParameter(track, 1)->SetValue((round % 5 - 2) * 0.5, true);   // pan
                            TrackParameter(track, 2)->SetValue(round % 2, true);               // mute
                        });
}

TEST_F(AudioDropoutTest, ChangingTheTempoMissesNoBlock)
{
    ExpectNoMissedBlock("tempo", 150,
                        [&](int round) { ASSERT_EQ(controller->SetTempo(80.0 + round % 60, true), kResult_Success); });
    // The last change (round 149: 109 BPM) is in force once the next block has run.
    juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
    input.clear();
    ASSERT_EQ(TheEngine().ProcessBlock(input, output), kResult_Success);
    EXPECT_EQ(TheEngine().GetTimeManager()->GetCurrentTempo(), 109.0);
}

TEST_F(AudioDropoutTest, SavingTheOpenIdeaMissesNoBlock)
{
    ExpectNoMissedBlock("changed and saved", 60,
                        [&](int round)
                        {
                            TrackParameter(0, 0)->SetValue(0.5 + (round % 3) * 0.5, true);
                            controller->SetModified(true);
                            ASSERT_EQ(controller->SaveModel(), kResult_Success);
                        });
}

TEST_F(AudioDropoutTest, OpeningIdeasMissesNoBlock)
{
    ExpectNoMissedBlock(
        "ideas opened in turn", 20,
        [&](int round)
        {
            const bool odd = round % 2 != 0;
            ASSERT_EQ(controller->CreateOrLoadModel(odd ? secondPath : firstPath, true, odd ? second : first, false),
                      kResult_Success);
        });
}

TEST_F(AudioDropoutTest, StartingAndStoppingTakesMissesNoBlock)
{
    ASSERT_EQ(controller->SelectTrack(1), kResult_Success);
    ExpectNoMissedBlock("takes started and stopped", 20,
                        [&](int round)
                        {
                            if (round % 2 == 0)
                            {
                                ASSERT_EQ(controller->StartRecording(1), kResult_Success);
                            }
                            else
                                controller->StopRecording(1);
                        });
    if (controller->IsRecording())
        controller->StopRecording(1);
}

} // namespace
} // namespace nr::test
