/*
 * Drives the time manager block by block through the fake engine and compares the parts it hands
 * to its listeners, along with the two clocks. The timeline clock is the song position and moves
 * only while the transport runs; the sample clock counts rendered samples, goes back to 0 at a
 * seek, a loop jump or the end of a count-in, and stamps each part. Most expected numbers rest on
 * the defaults of 95 BPM, 4/4, 960 ticks per quarter and 44100 Hz, which make 29.0131578...
 * samples per tick and 111411 per measure.
 */
#include "TestSupport.h"
#include "TimeFakes.h"
#include "foundation/basics/ProgramKind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nr
{
namespace
{

using test::MBT;
using test::Part;
using Parts = std::vector<Part>;

/** A rig with the device running and the transport started from `from` (samples) in mode `mode`. */
struct Running : test::TimeRig
{
    // The device starts before the transport, and the seek comes before the transport's start so
    // that playback begins at `from`. The sample clock still begins at 0: with `from` at 9900 the
    // first part has time 0.
    explicit Running(std::int64_t from = 0, std::uint8_t mode = 0)
    {
        (void)engine.Start();
        (void)transport.Seek(Time::Samples(from), false, false);
        (void)transport.Start(mode);
        // Drops whatever the set-up produced, so the recorded parts begin with the test's own
        // first block.
        sink.parts.clear();
    }
};

// ---- loop splitting ----

struct LoopCase
{
    const char* name;
    bool looping;
    bool recording;
    // Handed to the transport's Start. Mode 0 allows loop jumps, while mode 1 prevents them even
    // with looping on.
    std::uint8_t startMode;
    std::int64_t loopEnd;
};

TEST(TimeManagerTick, LoopEndInsideABlockSplitsIt)
{
    Running rig(9800);
    (void)rig.transport.SetLoopStart(MBT(1, 1, 0));
    (void)rig.transport.SetLoopEnd(Time::Samples(10000));
    rig.transport.SetLooping(true);

    // The timeline goes from 9800 to 9900 and the sample clock from 0 to 100, which leaves 100
    // samples before the loop end.
    rig.engine.Block(100);
    EXPECT_EQ(rig.Timeline(), 9900);
    rig.sink.parts.clear();

    rig.engine.Block(256);
    // Up to the loop end with the old sample clock, then from the loop start with the clock reset.
    EXPECT_EQ(rig.sink.parts, (Parts{{100, 0, 100}, {0, 100, 156}}));
    EXPECT_EQ(rig.Timeline(), 156);
    EXPECT_EQ(rig.SampleClock(), 156);
    EXPECT_EQ(rig.transport.GetLocateTime(false).int64(), 0);

    // The loop keeps going: a later block crosses the end again.
    rig.sink.parts.clear();
    // From 156 this block reaches 9956 without touching the end. The next one has 44 samples left
    // before 10000 and plays the other 56 from the loop start.
    rig.engine.Block(9800);
    rig.engine.Block(100);
    EXPECT_EQ(rig.sink.parts, (Parts{{156, 0, 9800}, {9956, 0, 44}, {0, 44, 56}}));
    EXPECT_EQ(rig.Timeline(), 56);
}

// Reaching the loop end is not yet a jump: 512 + 512 leaves the timeline standing on 1024. The
// next block finds no samples left before the end and jumps first, without reporting an empty
// part.
TEST(TimeManagerTick, BlockEndingExactlyOnTheLoopEndJumpsAtTheNextBlock)
{
    Running rig(0);
    (void)rig.transport.SetLoopStart(MBT(1, 1, 0));
    (void)rig.transport.SetLoopEnd(Time::Samples(1024));
    rig.transport.SetLooping(true);

    rig.engine.Block(512);
    rig.engine.Block(512);
    EXPECT_EQ(rig.Timeline(), 1024);
    rig.sink.parts.clear();

    rig.engine.Block(512);
    // No samples before the jump: the whole block plays from the loop start.
    EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 512}}));
    EXPECT_EQ(rig.Timeline(), 512);
    rig.engine.Block(512);
    rig.engine.Block(512);
    EXPECT_EQ(rig.Timeline(), 512);
}

// Each case crosses the loop end, since 9900 + 256 is 10156, and changes one condition that is
// enough by itself to prevent the jump. The block then arrives whole and the timeline runs past
// 10000.
TEST(TimeManagerTick, NoLoopJumpUnlessLoopingFromWithinTheProgram)
{
    const LoopCase cases[] = {
        {"not looping", false, false, 0, 10000},
        {"recording", true, true, 0, 10000},
        {"started by a host", true, false, 1, 10000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Running rig(9900, c.startMode);
        (void)rig.transport.SetLoopEnd(Time::Samples(c.loopEnd));
        rig.transport.SetLooping(c.looping);
        rig.timeManager.SetRecording(c.recording);
        rig.engine.Block(256);
        EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 256}}));
        EXPECT_EQ(rig.Timeline(), 10156);
    }
}

TEST(TimeManagerTick, LoopEndOfOneSampleNeverJumpsButTwoDoes)
{
    {
        Running rig(0);
        (void)rig.transport.SetLoopEnd(Time::Samples(1));
        rig.transport.SetLooping(true);
        rig.engine.Block(256);
        EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 256}}));
        EXPECT_EQ(rig.Timeline(), 256);
    }
    {
        Running rig(0);
        (void)rig.transport.SetLoopEnd(Time::Samples(2));
        rig.transport.SetLooping(true);
        rig.engine.Block(256);
        // A block is split once at most here: after the jump the remaining 254 samples play in one
        // part, although the loop is only 2 samples long.
        EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 2}, {0, 2, 254}}));
        EXPECT_EQ(rig.Timeline(), 254);
    }
}

TEST(TimeManagerTick, LoopPointsInMusicalPositionsAreConvertedEveryBlock)
{
    Running rig(0);
    (void)rig.transport.SetLoopEnd(MBT(2, 1, 0)); // 111411 samples at 95 BPM
    rig.transport.SetLooping(true);
    rig.engine.Block(111000);
    rig.sink.parts.clear();
    rig.engine.Block(512);
    EXPECT_EQ(rig.sink.parts, (Parts{{111000, 0, 411}, {0, 411, 101}}));

    // A new tempo moves the loop end with it.
    rig.timeManager.SetCurrentTempo(190.0); // the measure is half as long: 55705 samples
    (void)rig.transport.Seek(Time::Samples(55700), false, true);
    rig.sink.parts.clear();
    // The seek is taken first and resets the sample clock, so the part starts at time 0. From
    // 55700 there are 5 samples to the new loop end at 55705, and the other 5 play from the loop
    // start.
    rig.engine.Block(10);
    EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 5}, {0, 5, 5}}));
}

// Listeners still get each block while the transport is stopped, so the sample clock goes on from
// 300 to 500, but the timeline stays where it is.
TEST(TimeManagerTick, StoppedTransportRendersWithoutMovingTheTimeline)
{
    test::TimeRig rig;
    (void)rig.engine.Start();
    rig.engine.Block(300);
    rig.engine.Block(200);
    EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 300}, {300, 0, 200}}));
    EXPECT_EQ(rig.SampleClock(), 500);
    EXPECT_EQ(rig.Timeline(), 0);
}

// ---- pending seek ----

TEST(TimeManagerTick, PendingSeekIsAppliedAtTheStartOfTheNextBlock)
{
    Running rig(0);
    rig.engine.Block(100);
    (void)rig.transport.Seek(Time::Samples(5000), false, false);
    // With true, GetLocateTime gives the seek still waiting to be applied; a negative value means
    // there is none, as the last check shows.
    EXPECT_EQ(rig.transport.GetLocateTime(true).int64(), 5000);
    EXPECT_EQ(rig.Timeline(), 100); // nothing moves on the calling thread

    rig.sink.parts.clear();
    rig.engine.Block(256);
    // Applying the seek puts the sample clock back from 100 to 0 before the block is reported, and
    // the 256 samples then count from 5000.
    EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 256}}));
    EXPECT_EQ(rig.Timeline(), 5256);
    EXPECT_LT(rig.transport.GetLocateTime(true).float64(), 0.0);
}

// ---- count-in ----

/** The controller's way to record with a count-in: Pause starts the transport, then the count-in is
    prepared and the transport waits. */
struct CountIn : test::TimeRig
{
    // The order is part of the set-up: the measures and the position must be in place before
    // UpdateCountIn works out the length and the starting sample clock from them. Waiting is set
    // last, so the first block already finds the count-in prepared.
    CountIn(std::int16_t measures, std::int64_t from)
    {
        (void)engine.Start();
        (void)transport.Seek(Time::Samples(from), false, false);
        timeManager.SetCountIn(measures);
        timeManager.SetRecording(true);
        (void)transport.Pause();
        timeManager.UpdateCountIn();
        transport.SetState(kTransportState_Waiting);
        sink.parts.clear();
    }
};

// The sample clock starts at minus the distance from the start of the measure: 306384 - 222821 =
// 83563 for 3:4:000, as that measure starts at 222821. From the second half of a measure, one
// measure fewer is counted, since the part already behind the position is played as lead-in. One
// measure then gives length 0, and two give 222821 - 111411 = 111410, a difference of two rounded
// lengths and so one sample less than a measure.
TEST(TimeManagerCountIn, LengthFollowsThePositionInItsMeasure)
{
    const struct
    {
        const char* name;
        std::int16_t measures;
        std::int64_t from;
        std::int64_t length;
        std::int64_t sampleClock;
    } cases[] = {
        {"two measures from the start", 2, 0, 222821, 0}, // 7680 ticks x 29.0131578... = 222821.05
        {"one measure from beat 2", 1, 27853, 111411, -27853},
        {"one measure from the second half", 1, 69632, 0, -69632},
        {"two measures from 3:4:000", 2, 306384, 111410, -83563},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CountIn rig(c.measures, c.from);
        EXPECT_EQ(rig.timeManager.GetCountInLength(), c.length);
        EXPECT_EQ(rig.SampleClock(), c.sampleClock);
        EXPECT_EQ(rig.Timeline(), c.from);
    }
}

// The end is the position reached after the given number of measures from 1:1:000, so 2 measures
// end at 3:1:000 and 0 measures at the start itself.
TEST(TimeManagerCountIn, CountInEndAndPluginBuilds)
{
    TimeManager tm;
    EXPECT_EQ(tm.GetCountInEnd(), MeasureBeatTick(1, 1, 0));
    tm.SetCountIn(2);
    EXPECT_EQ(tm.GetCountInEnd(), MeasureBeatTick(3, 1, 0));
    tm.SetCountIn(0);
    EXPECT_EQ(tm.GetCountInEnd(), MeasureBeatTick(1, 1, 0));

    // The host's transport drives playback in the plug-ins: no count-in is prepared there.
    SetProgramKind(ProgramKind::Plugin);
    {
        test::TimeRig rig;
        rig.timeManager.SetCountIn(2);
        rig.timeManager.UpdateCountIn();
        EXPECT_EQ(rig.timeManager.GetCountInLength(), 0);
    }
    // The program kind outlives this test, so it is put back. Left at Plugin, the count-in tests
    // that run later in the same process would get no count-in.
    SetProgramKind(ProgramKind::Standalone);
}

// With nothing to count, the whole first block already belongs to the recording: the transport
// resumes and the timeline moves by all 256 samples.
TEST(TimeManagerCountIn, ZeroLengthResumesOnTheFirstBlock)
{
    CountIn rig(0, 0);
    ASSERT_TRUE(rig.transport.IsWaiting());
    rig.engine.Block(256);
    EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 256}}));
    EXPECT_TRUE(rig.transport.IsRunning());
    EXPECT_EQ(rig.Timeline(), 256);
}

// 110970 + 441 is exactly 111411, so the second block uses up the count-in and leaves nothing
// over. The transport resumes and the sample clock returns to 0, but the timeline first moves with
// the third block.
TEST(TimeManagerCountIn, EndingExactlyAtABlockEnd)
{
    CountIn rig(1, 0); // 111411 samples
    rig.engine.Block(110970);
    EXPECT_TRUE(rig.transport.IsWaiting());
    EXPECT_EQ(rig.Timeline(), 0);

    rig.engine.Block(441);
    EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 110970}, {110970, 0, 441}}));
    EXPECT_TRUE(rig.transport.IsRunning());
    EXPECT_EQ(rig.Timeline(), 0); // resumed in this block, but no part of it was after the count-in
    EXPECT_EQ(rig.SampleClock(), 0);

    rig.engine.Block(441);
    EXPECT_EQ(rig.sink.parts.back(), (Part{0, 0, 441}));
    EXPECT_EQ(rig.Timeline(), 441);
}

TEST(TimeManagerCountIn, EndingInsideABlockSplitsIt)
{
    CountIn rig(1, 27853); // from beat 2: the sample clock runs from -27853 to 111411
    rig.engine.Block(139000);
    // The first block took the sample clock to -27853 + 139000 = 111147, which is 264 short of
    // 111411. The next 1000 samples therefore split into 264 of count-in and 736 that move the
    // timeline.
    rig.sink.parts.clear();
    rig.engine.Block(1000);
    EXPECT_EQ(rig.sink.parts, (Parts{{111147, 0, 264}, {0, 264, 736}}));
    EXPECT_EQ(rig.Timeline(), 27853 + 736);
    EXPECT_EQ(rig.SampleClock(), 736);
}

TEST(TimeManagerCountIn, NoLoopJumpWhileCountingIn)
{
    CountIn rig(1, 9900);
    // Recording prevents loop jumps by itself, so it is switched off to leave the waiting state as
    // the only reason. The block would otherwise cross the loop end, 100 samples after 9900.
    rig.timeManager.SetRecording(false);
    (void)rig.transport.SetLoopEnd(Time::Samples(10000));
    rig.transport.SetLooping(true);
    rig.engine.Block(256);
    ASSERT_EQ(rig.sink.parts.size(), 1u);
    EXPECT_EQ(rig.sink.parts[0].length, 256);
    EXPECT_EQ(rig.Timeline(), 9900);
}

// Here the count-in's end lies 5000 samples behind the sample clock. The remainder counts as zero,
// not as -5000, so the block comes as one part and the clock restarts at 0.
TEST(TimeManagerCountIn, SampleClockPastTheCountInGivesNoNegativePart)
{
    Running rig(0);
    rig.engine.Block(5000);
    rig.transport.SetState(kTransportState_Waiting); // count-in length 0, sample clock at 5000
    rig.sink.parts.clear();
    rig.engine.Block(256);
    EXPECT_EQ(rig.sink.parts, (Parts{{0, 0, 256}}));
    EXPECT_TRUE(rig.transport.IsRunning());
}

// ---- tempo ----

TEST(TimeManagerTempo, ChangeIsAppliedAndToldOnce)
{
    // No other thread ticks or holds the engine mutex, so the change takes effect inside the
    // setter. Setting the same tempo again tells nobody, and a new signature is reported together
    // with the tempo in force.
    test::TimeRig rig;
    rig.timeManager.SetCurrentTempo(120.0);
    EXPECT_EQ(rig.timeManager.GetCurrentTempo(), 120.0);
    ASSERT_EQ(rig.sink.infos.size(), 1u);
    EXPECT_EQ(rig.sink.infos[0].tempo, 120.0);
    double spb = 0;
    (void)rig.timeManager.GetSecondsPerBeat(&spb);
    EXPECT_EQ(spb, 0.5);

    rig.timeManager.SetCurrentTempo(120.0);
    EXPECT_EQ(rig.sink.infos.size(), 1u);

    rig.timeManager.SetCurrentTimeSignature(TimeSignature(3, 4));
    ASSERT_EQ(rig.sink.infos.size(), 2u);
    EXPECT_EQ(rig.sink.infos[1].timeSignature, TimeSignature(3, 4));
    EXPECT_EQ(rig.sink.infos[1].tempo, 120.0);
}

// SetCurrentTempo does not wait for the engine mutex. If another thread holds it, the new tempo
// stays pending: the current one remains 95, listeners hear nothing, and the next tick applies the
// change and reports it once.
TEST(TimeManagerTempo, ChangeMadeWhileTheEngineIsBusyIsAppliedByTheNextTick)
{
    test::TimeRig rig;
    std::atomic<bool> held{false}, release{false};
    std::thread audio(
        [&]
        {
            std::lock_guard<std::recursive_mutex> lock(rig.engine.GetMutex());
            held = true;
            while (!release)
                std::this_thread::yield();
        });
    if (!test::WaitUntil([&] { return held.load(); }))
    {
        // The thread has to be released and joined before FAIL returns from the test, because
        // destroying a joinable std::thread ends the process.
        release = true;
        audio.join();
        FAIL() << "the stand-in audio thread never took the engine mutex";
    }

    rig.timeManager.SetCurrentTempo(140.0);
    EXPECT_EQ(rig.timeManager.GetCurrentTempo(), 95.0);
    EXPECT_EQ(rig.timeManager.GetPendingTempo(), 140.0);
    EXPECT_TRUE(rig.sink.infos.empty());
    release = true;
    audio.join();

    rig.engine.Block(64);
    EXPECT_EQ(rig.timeManager.GetCurrentTempo(), 140.0);
    ASSERT_EQ(rig.sink.infos.size(), 1u);
    EXPECT_EQ(rig.sink.infos[0].tempo, 140.0);
}

TEST(TimeManagerTempo, ChangeMadeWhileAnotherThreadTicksIsLeftToItsNextBlock)
{
    test::TimeRig rig;
    // Joining at once makes each block complete before the checks that follow, so they read the
    // rig without a race while the tick still comes from a foreign thread.
    const auto tickElsewhere = [&rig]
    {
        std::thread audio([&rig] { rig.engine.Block(64); });
        audio.join();
    };
    tickElsewhere(); // an audio thread is running blocks

    // The engine mutex is free at this point. The change is held back because the last tick came
    // from another thread, so that listeners hear of it from a tick.
    rig.timeManager.SetCurrentTempo(140.0);
    EXPECT_EQ(rig.timeManager.GetCurrentTempo(), 95.0);
    EXPECT_EQ(rig.timeManager.GetPendingTempo(), 140.0);
    EXPECT_TRUE(rig.sink.infos.empty());

    tickElsewhere();
    EXPECT_EQ(rig.timeManager.GetCurrentTempo(), 140.0);
    ASSERT_EQ(rig.sink.infos.size(), 1u);
    EXPECT_EQ(rig.sink.infos[0].tempo, 140.0);
}

// ---- listeners, device start and stop ----

class SelfRemover : public ITimeManager::Listener
{
public:
    // Drops two listeners in the middle of a notification: itself, and another one whose turn has
    // not come yet.
    SelfRemover(ITimeManager& tm, ITimeManager::Listener* other) : timeManager(tm), victim(other) {}
    void OnTick(const Time&, const Time&, const Time&) override
    {
        ++calls;
        (void)timeManager.RemoveListener(this);
        (void)timeManager.RemoveListener(victim);
    }
    ITimeManager& timeManager;
    ITimeManager::Listener* victim;
    int calls = 0;
};

// Ticks go from the last added to the first: remover, victim, sink. The victim is removed before
// its turn and must not be called even in that same block, while the sink, further down the list,
// must not be skipped. The null listener is ignored.
TEST(TimeManagerListeners, OrderDuplicatesAndRemovalDuringANotification)
{
    test::TimeRig rig;
    test::RecordingSink victim;
    SelfRemover remover(rig.timeManager, &victim);
    (void)rig.timeManager.AddListener(&victim);
    (void)rig.timeManager.AddListener(&remover);
    (void)rig.timeManager.AddListener(nullptr);

    rig.engine.Block(10); // remover goes first (last added), removes itself and the victim
    EXPECT_EQ(remover.calls, 1);
    EXPECT_TRUE(victim.parts.empty());
    EXPECT_EQ(rig.sink.parts.size(), 1u);

    rig.engine.Block(10);
    EXPECT_EQ(remover.calls, 1);
    EXPECT_EQ(rig.sink.parts.size(), 2u);
}

// A listener added before the device starts gets its starting call from Start; one added
// afterwards gets it from AddListener. Adding it a second time neither starts it again nor makes
// it tick twice. Both are removed at the end because they are destroyed before the rig, whose
// destructor still works with the time manager.
TEST(TimeManagerListeners, ListenerAddedWhileRunningIsStartedFirstAndOnlyOnce)
{
    test::TimeRig rig;
    test::RecordingSink late;
    (void)rig.timeManager.AddListener(&late);
    EXPECT_EQ(late.starts, 0);

    (void)rig.engine.Start();
    EXPECT_EQ(late.starts, 1);
    test::RecordingSink later;
    (void)rig.timeManager.AddListener(&later);
    (void)rig.timeManager.AddListener(&later);
    EXPECT_EQ(later.starts, 1);
    rig.engine.Block(32);
    EXPECT_EQ(later.parts.size(), 1u);
    (void)rig.timeManager.RemoveListener(&late);
    (void)rig.timeManager.RemoveListener(&later);
}

TEST(TimeManagerListeners, InitializeAndFinalizeWireEngineAndTransport)
{
    TimeManager tm;
    EXPECT_EQ(tm.Initialize(nullptr), kResult_Error);
    EXPECT_EQ(tm.Finalize(), kResult_Success);
    EXPECT_EQ(tm.GetSampleRate(), 44100.0);

    test::TimeRig rig(0.0);
    EXPECT_EQ(rig.timeManager.GetSampleRate(), 44100.0); // a rate of 0 counts as 44100
    rig.engine.format.sampleRate = 48000.0;
    // The session rate follows the engine's current format straight away, with no restart of the
    // device.
    EXPECT_EQ(rig.timeManager.GetSessionSampleRate(), 48000);

    // The time manager is the engine's one listener; the transport is not registered there. The
    // rig's destructor finalises the manager again, so a second Finalize has to be harmless.
    ASSERT_EQ(rig.engine.listeners.size(), 1u);
    (void)rig.timeManager.Finalize();
    EXPECT_TRUE(rig.engine.listeners.empty());
    // The transport no longer resets the clocks of a finalised time manager.
    rig.timeManager.SetTimelineClockTime(Time::Samples(777));
    (void)rig.transport.Seek(Time::Samples(5), false, false);
    EXPECT_EQ(rig.Timeline(), 777);
}

// Stopping the device turns the timeline into seconds, because a sample count means another moment
// at another rate. Starting turns it back into samples at the rate then in force, snaps it to the
// beat and moves the locate time along with it.
TEST(TimeManagerListeners, DeviceStopKeepsThePositionInSecondsAcrossARateChange)
{
    test::TimeRig rig;
    (void)rig.engine.Start();
    EXPECT_EQ(rig.sink.starts, 1);
    (void)rig.transport.Start(0);
    rig.engine.Block(44100);
    (void)rig.transport.Stop();
    (void)rig.engine.Stop();
    EXPECT_EQ(rig.sink.stops, 1);
    EXPECT_TRUE(rig.timeManager.GetTimelineClockTime().IsInSeconds());
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().float64(), 1.0);

    // At 48000 Hz one second is 48000 samples (1:2:560 at 95 BPM), snapped to the beat: 1:3:000.
    rig.engine.format.sampleRate = 48000.0;
    (void)rig.engine.Start();
    EXPECT_TRUE(rig.timeManager.GetTimelineClockTime().IsInSamples());
    EXPECT_EQ(rig.Timeline(), 60632);
    EXPECT_EQ(rig.transport.GetLocateTime(false).int64(), 60632);
    EXPECT_EQ(rig.sink.starts, 2);
}

TEST(TimeManagerListeners, ADeviceRestartUnderARunningTransportKeepsThePositionUnlessTheRateChanged)
{
    // A device that stops and starts again at once (JACK does when its connections change) while the
    // transport plays: at the same rate the play position goes on unsnapped and nobody hears of a seek (one
    // would end a take being recorded); at another rate it is kept in time, snapped to the beat.
    struct SeekCount : ITransport::Listener
    {
        // The other callbacks stay empty: a seek reaches a transport listener through this one.
        void SetTransportTime(const Time&) override { ++seeks; }
        void TransportLocated(const Time&) override {}
        void TransportResumed() override {}
        void TransportStart() override {}
        void TransportStop() override {}
        int seeks = 0;
    };
    struct Case
    {
        double restartRate;
        std::int64_t timeline; // after the restart and one block of 100
        int seeks;
    };
    // 44100 samples are one second; at 48000 Hz that is 1:2:560 at 95 BPM, snapped to 1:3:000 = 60632.
    for (const auto& c : {Case{44100.0, 44200, 0}, Case{48000.0, 60732, 1}})
    {
        // A new rig for each case, so that the first run always begins at 44100 Hz whatever rate
        // the previous case ended with.
        Running rig;
        SeekCount listener;
        (void)rig.transport.AddListener(&listener);
        rig.engine.Block(44100);
        (void)rig.engine.Stop();
        rig.engine.format.sampleRate = c.restartRate;
        (void)rig.engine.Start();
        rig.engine.Block(100);
        // At the same rate the timeline is simply 44100 + 100. At 48000 Hz it is the snapped 60632
        // + 100, and the move there counts as one seek.
        EXPECT_EQ(rig.Timeline(), c.timeline) << c.restartRate;
        EXPECT_EQ(listener.seeks, c.seeks) << c.restartRate;
        EXPECT_TRUE(rig.transport.IsRunning());
        (void)rig.transport.RemoveListener(&listener);
    }
}

// The stamp is 0 until the first tick and then lies between clock readings taken before and after
// the block.
TEST(TimeManagerListeners, TickStampsTheWallClock)
{
    test::TimeRig rig;
    EXPECT_EQ(rig.timeManager.GetLastTickTimeMs(), 0);
    const auto before = juce::Time::currentTimeMillis();
    rig.engine.Block(16);
    const auto stamped = rig.timeManager.GetLastTickTimeMs();
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, juce::Time::currentTimeMillis());
}

} // namespace
} // namespace nr
