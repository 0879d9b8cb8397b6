/*
 * Drives the transport through the engine of a test rig and checks its states, positions, loop
 * range, auto-stop time and listeners. The timeline position is a start position plus a sample
 * clock that engine blocks advance; commands move the start, reset the clock or leave a request
 * for the next block. A listener log records the calls that commands cause, and the tests compare
 * it with the expected order. Some tests add a second thread in the audio role to check position
 * reads and listener removal under load. The expected sample numbers follow from 95 BPM in 4/4 at
 * 44100 samples per second: a beat is 27852.63 samples and a measure 111410.53.
 */
#include "TestSupport.h"
#include "TimeFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace nr
{
namespace
{

using test::MBT;

// Turns each listener call into a short string, so that a test can compare whole sequences, order
// included. Times are logged as whole numbers through int64(). Nothing locks the vectors, so the
// log fits tests that cause the notifications from a single thread.
class EventLog : public ITransport::Listener
{
public:
    explicit EventLog(std::string nameIn = "") : name(std::move(nameIn)) {}
    void SetTransportTime(const Time& t) override { Add("time " + std::to_string(t.int64())); }
    void TransportLocated(const Time& t) override { Add("located " + std::to_string(t.int64())); }
    void TransportResumed() override { Add("resumed"); }
    void TransportStart() override { Add("start"); }
    void TransportStop() override { Add("stop"); }

    void Add(const std::string& event)
    {
        events.push_back(name.empty() ? event : name + ":" + event);
        // A list shared by several logs shows the order between listeners, which the separate
        // lists cannot. The log does not own it.
        if (shared != nullptr)
            shared->push_back(events.back());
    }

    std::string name;
    std::vector<std::string> events;
    std::vector<std::string>* shared = nullptr;
};

using Events = std::vector<std::string>;

// Adds a started engine and a registered log to the plain rig. Starting the engine comes before
// the registration, so anything it might notify stays out of the log.
struct TransportRig : test::TimeRig
{
    TransportRig()
    {
        (void)engine.Start();
        (void)transport.AddListener(&log);
    }
    // The log is destroyed before the transport in the base class, so it must be unregistered here
    // or the transport would keep a dangling pointer.
    ~TransportRig() { (void)transport.RemoveListener(&log); }
    // Hands out the events since the last call and leaves the log empty, so each check sees only
    // what its own step caused.
    Events Take()
    {
        Events out;
        out.swap(log.events);
        return out;
    }
    EventLog log;
};

TEST(TransportState, StateTable)
{
    TransportRig rig;
    ITransport& t = rig.transport;
    // The steps build on each other: each starts in the state the previous one left, so their
    // order matters. Priming completes only a pending start: in Starting it moves to Running
    // without an event, while in Running it returns 1. Resume notifies even when stopped, but then
    // the state stays Stopped. Pause works as a toggle, starting a stopped transport and stopping
    // a running one.
    const struct
    {
        const char* name;
        std::function<Result()> op;
        Result result;
        TransportState state;
        Events events;
    } steps[] = {
        {"start", [&] { return t.Start(0); }, 0, kTransportState_Running, {"start"}},
        {"prime after a completed start", [&] { return t.PrimeComplete(); }, 1, kTransportState_Running, {}},
        {"stop", [&] { return t.Stop(); }, 0, kTransportState_Stopped, {"stop"}},
        {"stop again", [&] { return t.Stop(); }, 0, kTransportState_Stopped, {}},
        {"set starting",
         [&]
         {
             // SetState changes the state without telling the listeners, so the expected event
             // list is empty. The lambda returns 0 only to fit the table.
             t.SetState(kTransportState_Starting);
             return Result(0);
         },
         0,
         kTransportState_Starting,
         {}},
        {"prime", [&] { return t.PrimeComplete(); }, 0, kTransportState_Running, {}},
        {"set waiting",
         [&]
         {
             t.SetState(kTransportState_Waiting);
             return Result(0);
         },
         0,
         kTransportState_Waiting,
         {}},
        {"resume", [&] { return t.Resume(); }, 0, kTransportState_Running, {"resumed"}},
        {"stop from running", [&] { return t.Stop(); }, 0, kTransportState_Stopped, {"stop"}},
        {"resume while stopped", [&] { return t.Resume(); }, 0, kTransportState_Stopped, {"resumed"}},
        {"pause while stopped", [&] { return t.Pause(); }, 0, kTransportState_Running, {"start"}},
        {"pause while running", [&] { return t.Pause(); }, 0, kTransportState_Stopped, {"stop"}},
        {"stop while waiting",
         [&]
         {
             // A waiting transport still counts as active for Stop, which therefore sends the stop
             // event that a second Stop on a stopped transport does not.
             t.SetState(kTransportState_Waiting);
             return t.Stop();
         },
         0,
         kTransportState_Stopped,
         {"stop"}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.op(), step.result);
        EXPECT_EQ(t.GetState(), step.state);
        // Starting and Waiting both count as not running; only the Running state makes IsRunning()
        // true.
        EXPECT_EQ(t.IsRunning(), step.state == kTransportState_Running);
        EXPECT_EQ(t.IsWaiting(), step.state == kTransportState_Waiting);
        EXPECT_EQ(rig.Take(), step.events);
    }
}

TEST(TransportState, StartPlaysFromTheStartPositionAndStopForgetsTheMode)
{
    TransportRig rig;
    (void)rig.transport.Seek(Time::Samples(1000), false, false);
    (void)rig.transport.Start(1);
    EXPECT_EQ(rig.transport.GetStartMode(), 1);
    EXPECT_EQ(rig.Timeline(), 1000);
    rig.engine.Block(500);
    // Start position 1000 plus a clock of 500 samples.
    EXPECT_EQ(rig.Timeline(), 1500);

    // Starting a running transport restarts it from its start position.
    (void)rig.transport.Start(1);
    EXPECT_EQ(rig.Timeline(), 1000);
    // The restart sets the clock back to 0. Otherwise the 500 samples already played would be
    // added to the start position again.
    EXPECT_EQ(rig.SampleClock(), 0);

    (void)rig.transport.Stop();
    EXPECT_EQ(rig.transport.GetStartMode(), 0);
    // Stop clears the mode but keeps the start position, so the next start plays from 1000 again.
    EXPECT_EQ(rig.transport.GetLocateTime(false).int64(), 1000);
}

TEST(TransportState, PauseMakesThePlayPositionTheNewStart)
{
    TransportRig rig;
    (void)rig.transport.Start(0);
    rig.engine.Block(3000);
    std::int64_t position = 0;
    ASSERT_EQ(rig.transport.GetPosition(&position), kResult_Success);
    EXPECT_EQ(position, 3000);
    EXPECT_EQ(rig.transport.GetPosition(nullptr), kResult_Param);

    (void)rig.transport.Pause();
    EXPECT_FALSE(rig.transport.IsRunning());
    // Pausing takes the 3000 samples played as the new start position, which is why the second
    // Pause, now acting as play, continues at 3000 and not at 0.
    EXPECT_EQ(rig.transport.GetLocateTime(false).int64(), 3000);
    (void)rig.transport.Pause();
    EXPECT_EQ(rig.Timeline(), 3000);
}

TEST(TransportState, ARequestedPauseAndRewindIsMadeByTheNextBlockAndDroppedByAnyLaterCommand)
{
    TransportRig rig;
    (void)rig.transport.Start(0);
    rig.engine.Block(3000);
    rig.Take();
    rig.transport.RequestPauseAndRewind();
    EXPECT_TRUE(rig.transport.IsRunning()) << "asking changes nothing by itself";
    EXPECT_TRUE(rig.transport.IsPauseAndRewindRequested());

    // The block carries out the request before it advances time: it stops, moves the start to 0,
    // and its 512 samples no longer count.
    rig.engine.Block(512); // plays as stopped, from 0
    EXPECT_FALSE(rig.transport.IsRunning());
    EXPECT_FALSE(rig.transport.IsPauseAndRewindRequested());
    EXPECT_EQ(rig.Timeline(), 0);
    EXPECT_EQ(rig.transport.GetLocateTime(false).int64(), 0);
    EXPECT_EQ(rig.Take(), (Events{"stop", "time 0"}));

    // What the user does after the request, before the next block, wins over it. Record while playing
    // touches the transport only through the time manager's recording flag.
    struct Case
    {
        const char* what;
        std::function<void()> command;
        bool running;          // after the next block
        std::int64_t timeline; // after the next block of 512 samples
    };
    ITransport& t = rig.transport;
    const Case cases[] = {
        {"play", [&] { (void)t.Start(0); }, true, 512},
        {"stop", [&] { (void)t.Stop(); }, false, 1000},
        {"pause", [&] { (void)t.Pause(); }, false, 1000},
        {"seek to 0.1 s", [&] { (void)t.Seek(Time::Samples(4410), false, false); }, true, 4410 + 512},
        {"locate", [&] { (void)t.Locate(MBT(2, 1, 0)); }, true, 111411 + 512},
        {"record", [&] { rig.timeManager.SetRecording(true); }, true, 1000 + 512},
        {"loop on", [&] { t.SetLooping(true); }, true, 1000 + 512},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        (void)t.Stop();
        (void)t.Seek(Time::Samples(0), false, false);
        (void)t.Start(0);
        // Brings each case to the same point, running at 1000, before the request is made.
        rig.engine.Block(1000);
        t.RequestPauseAndRewind();
        c.command();
        rig.engine.Block(512);
        EXPECT_EQ(t.IsRunning(), c.running);
        EXPECT_EQ(rig.Timeline(), c.timeline);
        EXPECT_FALSE(t.IsPauseAndRewindRequested());
        // Undoes what the record and loop rows switched on, so the next row starts without it.
        rig.timeManager.SetRecording(false);
        t.SetLooping(false);
    }
    (void)t.Stop();
}

// The second argument of Seek asks for snapping and the third forces the move. While the transport
// runs, an unforced seek only waits for the next block; when stopped or forced it takes effect at
// once and is reported to the listeners.
TEST(TransportSeek, StoppedRunningAndForced)
{
    TransportRig rig;
    rig.Take();
    // Stopped: at once, snapped to the beat (1:1:700 -> 1:2:000 = 27853 samples at 95 BPM).
    (void)rig.transport.Seek(MBT(1, 1, 700), true, false);
    EXPECT_EQ(rig.Take(), (Events{"time 27853"}));
    EXPECT_EQ(rig.Timeline(), 27853);

    (void)rig.transport.Start(0);
    rig.Take();
    (void)rig.transport.Seek(Time::Samples(5000), false, false);
    // GetLocateTime(true) reads the waiting seek and GetLocateTime(false) the start position in
    // force, so the two differ until a block or a forced seek settles them.
    EXPECT_EQ(rig.transport.GetLocateTime(true).int64(), 5000);
    EXPECT_EQ(rig.transport.GetLocateTime(false).int64(), 27853);
    EXPECT_TRUE(rig.Take().empty());

    (void)rig.transport.Seek(Time::Samples(7000), false, true);
    EXPECT_EQ(rig.Take(), (Events{"time 7000"}));
    EXPECT_EQ(rig.Timeline(), 7000);
    // A forced seek also drops the waiting one to 5000; a negative time stands for nothing
    // waiting. Left in place, it would pull the position away again at the next block.
    EXPECT_LT(rig.transport.GetLocateTime(true).float64(), 0.0);

    // Snap mode 0 passes positions through; a position is converted to samples.
    rig.timeManager.SetSnapMode(0);
    (void)rig.transport.Seek(MBT(1, 1, 700), true, true);
    // 700 of 960 ticks are 0.729 of a beat, or 20309 samples; with snapping in effect this would
    // be 27853.
    EXPECT_EQ(rig.transport.GetLocateTime(false).int64(), 20309);
}

TEST(TransportSeek, LocateActsAtOnceEvenWhileRunning)
{
    TransportRig rig;
    (void)rig.transport.Start(0);
    rig.engine.Block(4000);
    rig.Take();
    (void)rig.transport.Locate(MBT(2, 1, 100));
    // The 100 ticks are snapped away: 111411 is 2:1:000, one measure of 111410.53 samples rounded.
    EXPECT_EQ(rig.Take(), (Events{"located 111411"}));
    EXPECT_EQ(rig.Timeline(), 111411);
    // The clock must restart with the new position, or the 4000 samples already played would be
    // added to it.
    EXPECT_EQ(rig.SampleClock(), 0);
    EXPECT_TRUE(rig.transport.IsRunning());
    EXPECT_LT(rig.transport.GetLocateTime(true).float64(), 0.0);
}

// An armed auto-stop time makes Start compare the start position with the audio end. 50000 lies
// past 44100, so the position goes to 0, and listeners hear of that before they hear of the start.
TEST(TransportAutoStop, StartBeyondTheAudioEndStartsFromZero)
{
    TransportRig rig;
    (void)rig.transport.SetAudioEnd(Time::Samples(44100));
    (void)rig.transport.SetAutoStop(Time::Samples(44100));
    (void)rig.transport.Seek(Time::Samples(50000), false, false);
    rig.Take();
    (void)rig.transport.Start(0);
    EXPECT_EQ(rig.Take(), (Events{"time 0", "start"}));
    EXPECT_EQ(rig.Timeline(), 0);

    // Not armed: the start position stays.
    (void)rig.transport.Stop();
    (void)rig.transport.ClearAutoStop();
    // Clearing only disarms the auto-stop; the stored time stays readable.
    EXPECT_EQ(rig.transport.GetAutoStop().int64(), 44100);
    (void)rig.transport.Seek(Time::Samples(50000), false, false);
    (void)rig.transport.Start(0);
    EXPECT_EQ(rig.Timeline(), 50000);

    // Armed, but starting exactly at the audio end is not beyond it.
    (void)rig.transport.Stop();
    (void)rig.transport.SetAutoStop(Time::Samples(44100));
    (void)rig.transport.Seek(Time::Samples(44100), false, false);
    (void)rig.transport.Start(0);
    // The test is strictly greater: 44100 against an end of 44100 keeps the start position.
    EXPECT_EQ(rig.Timeline(), 44100);
}

TEST(TransportAutoStop, AdvanceClockStopsPastTheAutoStopTime)
{
    TransportRig rig;
    (void)rig.transport.SetAudioEnd(Time::Samples(60000));
    (void)rig.transport.SetAutoStop(Time::Seconds(1.0)); // stored in samples
    EXPECT_EQ(rig.transport.GetAutoStop().int64(), 44100);
    EXPECT_TRUE(rig.transport.GetAutoStop().IsInSamples());
    (void)rig.transport.Seek(Time::Samples(1000), false, false);
    (void)rig.transport.Start(0);
    rig.Take();

    // 1000 + 43100 is exactly 44100, the limit itself. The single sample of the next block takes
    // the position past it.
    rig.engine.Block(43100);
    EXPECT_EQ(rig.transport.AdvanceClock(Time()), kResult_Success);
    EXPECT_TRUE(rig.transport.IsRunning()); // at the auto-stop time, not past it

    rig.engine.Block(1);
    EXPECT_EQ(rig.transport.AdvanceClock(Time()), kResult_Success);
    EXPECT_FALSE(rig.transport.IsRunning());
    // Back to the start position, snapped to the beat.
    EXPECT_EQ(rig.Take(), (Events{"stop", "time 0"}));

    // An auto-stop time of 0 never stops the transport.
    (void)rig.transport.SetAutoStop(Time::Samples(0));
    (void)rig.transport.Start(0);
    // Any position past 0 would count as late if 0 were taken as a real limit, so it has to mean
    // that there is none.
    rig.engine.Block(1000);
    EXPECT_EQ(rig.transport.AdvanceClock(Time()), kResult_Success);
    EXPECT_TRUE(rig.transport.IsRunning());
}

TEST(TransportLoop, DefaultLoopIsTheFirstEightMeasures)
{
    TimeManager tm;
    Transport transport(&tm);
    EXPECT_EQ(transport.GetLoopStart().int64(), 0);
    // Eight measures of 111410.53 samples are 891284.2, of which the whole number is compared.
    EXPECT_EQ(transport.GetLoopEnd().int64(), 891284);
    EXPECT_FALSE(transport.IsLooping());
    // ToggleLooping returns the state after the switch, not the one before.
    EXPECT_TRUE(transport.ToggleLooping());
    EXPECT_TRUE(transport.IsLooping());
    EXPECT_FALSE(transport.ToggleLooping());
}

TEST(TransportLoop, RangeRules)
{
    // The bound being set keeps its value and unit; the other one gives way when the two meet or
    // cross, by moving to one measure from the new bound as a musical position. Example: 5 s is
    // 2:4:880, so a start there pushes the end to 3:4:880, and an end there pulls the start to
    // 1:4:880. An end inside the first measure leaves no full measure before it, so the start
    // becomes sample 0.
    const struct
    {
        const char* name;
        bool setStart; // else SetLoopEnd
        Time start;
        Time end;
        Time value;
        Time expectedStart;
        Time expectedEnd;
    } cases[] = {
        {"start past the end moves the end a measure on", true, Time::Samples(0), MBT(3, 1, 0), MBT(5, 1, 0),
         MBT(5, 1, 0), MBT(6, 1, 0)},
        {"start on the end", true, Time::Samples(0), MBT(3, 1, 0), MBT(3, 1, 0), MBT(3, 1, 0), MBT(4, 1, 0)},
        {"start in samples", true, Time::Samples(0), Time::Samples(1000), Time::Samples(111411), Time::Samples(111411),
         MBT(3, 1, 0)},
        // Seconds go through samples first: 5 s at 95 BPM is 7600 ticks, 2:4:880.
        {"start in seconds", true, Time::Samples(0), MBT(2, 1, 0), Time::Seconds(5.0), Time::Seconds(5.0),
         MBT(3, 4, 880)},
        {"end in seconds", false, MBT(5, 1, 0), MBT(9, 1, 0), Time::Seconds(5.0), MBT(1, 4, 880), Time::Seconds(5.0)},
        {"start before the end", true, Time::Samples(0), MBT(3, 1, 0), MBT(2, 3, 0), MBT(2, 3, 0), MBT(3, 1, 0)},
        {"end in the first measure", false, MBT(2, 1, 0), MBT(9, 1, 0), MBT(1, 3, 0), Time::Samples(0), MBT(1, 3, 0)},
        {"end before the start", false, MBT(5, 1, 0), MBT(9, 1, 0), MBT(4, 2, 120), MBT(3, 2, 120), MBT(4, 2, 120)},
        {"end in the second measure", false, MBT(3, 1, 0), MBT(9, 1, 0), MBT(2, 3, 0), MBT(1, 3, 0), MBT(2, 3, 0)},
        {"end on the start", false, MBT(4, 1, 0), MBT(9, 1, 0), MBT(4, 1, 0), MBT(3, 1, 0), MBT(4, 1, 0)},
        {"end after the start", false, MBT(4, 1, 0), MBT(9, 1, 0), MBT(6, 1, 0), MBT(4, 1, 0), MBT(6, 1, 0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh rig per row keeps the bounds of one row from influencing the next. The end is
        // set first: should that move the start, the following call sets the start anyway.
        test::TimeRig rig;
        (void)rig.transport.SetLoopEnd(c.end);
        (void)rig.transport.SetLoopStart(c.start);
        if (c.setStart)
            (void)rig.transport.SetLoopStart(c.value);
        else
            (void)rig.transport.SetLoopEnd(c.value);
        const Time start = rig.transport.GetLoopStart();
        const Time end = rig.transport.GetLoopEnd();
        // The unit is checked on its own because comparing two times ignores it. The values are
        // then read through the packed view, which works for rows in samples and seconds as well.
        EXPECT_EQ(start.GetFormat(), c.expectedStart.GetFormat());
        EXPECT_EQ(start.MeasureBeatTick(), c.expectedStart.MeasureBeatTick());
        EXPECT_EQ(end.GetFormat(), c.expectedEnd.GetFormat());
        EXPECT_EQ(end.MeasureBeatTick(), c.expectedEnd.MeasureBeatTick());
    }
}

TEST(TransportTimeline, SampleTimeFoldsBackPastTheAutoStopTime)
{
    test::TimeRig rig;
    (void)rig.transport.Seek(Time::Samples(1000), false, false);

    const Time unfolded = rig.transport.TimelineFromSampleTime(Time::Samples(9000));
    EXPECT_TRUE(unfolded.IsInSamples());
    EXPECT_EQ(unfolded.int64(), 10000); // no auto-stop time

    (void)rig.transport.SetAutoStop(Time::Samples(5000));
    // With start 1000 and auto-stop 5000 the span is 4000 samples. The input plus 1000 is reduced
    // by whole spans until it is no longer past 5000: 9000 gives 10000, then 2000. The limit
    // itself stays, so 4000 gives 5000 while 4001 folds to 1001, and 8000 lands on 5000 again.
    const struct
    {
        std::int64_t in;
        std::int64_t out;
    } cases[] = {{9000, 2000}, {4000, 5000}, {4001, 1001}, {0, 1000}, {8000, 5000}, {1000000001, 1001}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(rig.transport.TimelineFromSampleTime(Time::Samples(c.in)).int64(), c.out);
    }

    // Seconds add the raw start position as well; positions pass unchanged.
    EXPECT_EQ(rig.transport.TimelineFromSampleTime(Time::Seconds(0.5)).float64(), 1000.5);
    // Measure 300 lies far past the auto-stop time, yet it is neither offset nor folded.
    EXPECT_EQ(rig.transport.TimelineFromSampleTime(MBT(300, 1, 0)).MeasureBeatTick(), MeasureBeatTick(300, 1, 0));

    // A span of one sample folds a far position in one step.
    (void)rig.transport.SetAutoStop(Time::Samples(1001));
    // Taking off one span at a time would need about four billion rounds here, too long for a call
    // made on the audio thread.
    EXPECT_EQ(rig.transport.TimelineFromSampleTime(Time::Samples(4000000000LL)).int64(), 1001);
}

TEST(TransportThreads, PauseSeekAndLoopEditsFromTheBarNeverTearWhatTheAudioThreadReads)
{
    // The transport bar changes positions on the message thread without the engine's mutex while the audio
    // thread ticks. The audio side must only ever see whole values: a loop pair from one edit (start before
    // end), and positions whose value fits their unit (seconds stored are below 10 and never whole; the
    // samples are whole, or -1 for no pending seek).
    test::TimeRig rig;
    (void)rig.engine.Start();
    (void)rig.transport.SetLoopEnd(MBT(9, 1, 0));
    (void)rig.transport.SetLoopStart(MBT(1, 1, 0));
    rig.transport.SetLooping(true);
    std::atomic<bool> done{false};
    std::atomic<long> ticks{0};
    std::atomic<int> badLoops{0};
    std::atomic<int> badPositions{0};

    std::thread audio(
        [&]
        {
            Time start;
            Time end;
            while (!done)
            {
                rig.engine.Block(4096);
                // Both bounds come from one call. Reading them with two separate getters could
                // straddle an edit and pair an old start with a new end even when each value is
                // whole.
                rig.transport.GetLoopRange(start, end);
                // The raw words of positive positions order like the positions themselves, so they
                // can be compared directly; equal bounds count as bad too.
                if (!start.IsMeasureBeatTick() || !end.IsMeasureBeatTick() ||
                    start.MeasureBeatTick().GetRaw() >= end.MeasureBeatTick().GetRaw())
                    ++badLoops;
                // Start position and waiting seek are checked one by one, not as a pair, since an
                // edit may fall between the two reads.
                for (const Time& t : {rig.transport.GetLocateTime(false), rig.transport.GetLocateTime(true)})
                {
                    const double v = t.float64();
                    // The writer's values make a mixed-up unit visible: seconds are 0.5 to 9.5 and
                    // samples are whole. A value of 1000003 tagged as seconds breaks the first
                    // rule, 2.5 tagged as samples the second.
                    const bool fits = t.IsInSeconds()
                                          ? (v > 0.0 && v < 10.0 && v != std::floor(v))
                                          : (t.IsInSamples() && (v == -1.0 || (v >= 0.0 && v == std::floor(v))));
                    if (!fits)
                        ++badPositions;
                }
                (void)rig.transport.TimelineFromSampleTime(Time::Samples(100));
                ticks.fetch_add(1);
            }
        });

    // Edits begin only once the other thread is ticking, so that the two really overlap.
    ASSERT_TRUE(test::WaitUntil([&] { return ticks.load() > 0; }));
    // Runs until both limits are met, 20000 rounds and 1000 ticks, so that a slow audio thread
    // still gets enough reads against live edits.
    for (int i = 0; i < 20000 || ticks.load() < 1000; ++i)
    {
        // The two bounds cycle with different periods, so they often cross and make the transport
        // move the other one. At i = 6 the start goes to 8:1:0 and the end to 4:2:0, which pulls
        // the start back to 3:2:0.
        const auto measure = std::uint32_t(2 + i % 30);
        (void)rig.transport.SetLoopStart(MBT(measure, 1, 0)); // on or past the end: the end moves too
        (void)rig.transport.SetLoopEnd(MBT(std::uint32_t(2 + (i * 7) % 40), 2, 0)); // before the start: it moves
        (void)rig.transport.Seek(Time::Seconds(double(i % 10) + 0.5), false, i % 2 == 0);
        (void)rig.transport.Seek(Time::Samples(1000000 + i), false, i % 3 == 0);
        (void)rig.transport.SetAutoStop(Time::Samples(2000000 + i));
        if (i % 50 == 0)
            (void)rig.transport.Pause(); // running: stop where it plays; stopped: play
        if (i % 50 == 25)
            (void)rig.transport.Locate(Time::Samples(1500000));
    }
    // The thread uses the rig and the counters by reference, so it is joined before the counters
    // are judged and before these locals go away.
    done = true;
    audio.join();

    EXPECT_EQ(badLoops.load(), 0);
    EXPECT_EQ(badPositions.load(), 0);
}

TEST(TransportListeners, OrderNullAndDuplicates)
{
    test::TimeRig rig;
    Events shared;
    EventLog a("a"), b("b");
    a.shared = &shared;
    b.shared = &shared;
    EXPECT_EQ(rig.transport.AddListener(&a), kResult_Success);
    (void)rig.transport.AddListener(&b);
    (void)rig.transport.AddListener(&a);
    (void)rig.transport.AddListener(nullptr);
    (void)rig.transport.Start(0);
    // The listener added last is called first. Adding a second time neither moves it nor doubles
    // its calls, and null is accepted without effect.
    EXPECT_EQ(shared, (Events{"b:start", "a:start"}));

    (void)rig.transport.RemoveListener(&b);
    (void)rig.transport.RemoveListener(&b);
    shared.clear();
    (void)rig.transport.Stop();
    // Removing b twice does no harm and leaves a registered.
    EXPECT_EQ(shared, (Events{"a:stop"}));
    (void)rig.transport.RemoveListener(&a);
}

// Counts the calls that arrive after its removal. The calls come from the audio thread while the
// test thread sets the flag, so both flag and counter are atomic.
class GuardedListener : public ITransport::Listener
{
public:
    void SetTransportTime(const Time&) override { Check(); }
    void TransportLocated(const Time&) override { Check(); }
    void TransportResumed() override { Check(); }
    void TransportStart() override { Check(); }
    void TransportStop() override { Check(); }
    void Check()
    {
        if (removed.load())
            lateCalls->fetch_add(1);
    }
    std::atomic<bool> removed{false};
    // Belongs to the test and must be set before the removed flag, because Check() uses it without
    // a null test once that flag is true.
    std::atomic<int>* lateCalls = nullptr;
};

// Pins the rule that lets owners delete a listener right after RemoveListener: when that call
// returns, no notification to the listener is running or still to come, even with another thread
// in the middle of one.
TEST(TransportListeners, AddAndRemoveWhileTheAudioThreadNotifies)
{
    test::TimeRig rig;
    std::atomic<bool> done{false};
    std::atomic<int> lateCalls{0};
    std::atomic<long> notifications{0};

    std::thread audio(
        [&]
        {
            // Resume notifies its listeners even on a stopped transport, so this loop keeps
            // notifications going without an engine.
            while (!done)
            {
                (void)rig.transport.Resume();
                notifications.fetch_add(1);
            }
        });

    // Stays registered throughout, so the audio thread has a listener to call between the
    // short-lived ones too.
    GuardedListener steady;
    steady.lateCalls = &lateCalls;
    (void)rig.transport.AddListener(&steady);
    EXPECT_TRUE(test::WaitUntil([&] { return notifications.load() > 0; }));
    for (int i = 0; i < 3000; ++i)
    {
        // A new heap object each round makes a stale pointer in the transport refer to freed
        // memory, which memory checkers can report.
        auto listener = std::make_unique<GuardedListener>();
        listener->lateCalls = &lateCalls;
        (void)rig.transport.AddListener(listener.get());
        (void)rig.transport.RemoveListener(listener.get());
        listener->removed = true; // any call from now on comes too late
        // The listener dies here; a call after removal would touch freed memory.
    }
    done = true;
    // The audio thread must be finished before the steady listener is removed and the counter is
    // read, so that no late call is missed.
    audio.join();
    (void)rig.transport.RemoveListener(&steady);

    EXPECT_EQ(lateCalls.load(), 0);
}

TEST(TransportListeners, ListenerMayRemoveItselfDuringANotification)
{
    test::TimeRig rig;
    // Changes the listener list from inside a notification: it removes itself, then adds and
    // removes another listener. This would hang if the transport notified under a lock that the
    // same thread cannot take again, and could break a loop that walks the live list.
    struct Leaver : EventLog
    {
        explicit Leaver(ITransport& t) : transport(t) {}
        void TransportStart() override
        {
            EventLog::TransportStart();
            (void)transport.RemoveListener(this);
            (void)transport.AddListener(&other);
            (void)transport.RemoveListener(&other);
        }
        ITransport& transport;
        EventLog other;
    };
    // It is added after the other log and is therefore called first, so the list changes while
    // that log is still waiting for its call.
    Leaver leaver(rig.transport);
    EventLog stays;
    (void)rig.transport.AddListener(&stays);
    (void)rig.transport.AddListener(&leaver);
    (void)rig.transport.Start(0);
    (void)rig.transport.Start(0);
    // The first start still reaches it, the second no longer does. The other log must get both,
    // which shows that the removal skipped no one.
    EXPECT_EQ(leaver.events, (Events{"start"}));
    EXPECT_EQ(stays.events, (Events{"start", "start"}));
    // The inner log came and went within one call and must not be told of the start in progress.
    EXPECT_TRUE(leaver.other.events.empty());
    (void)rig.transport.RemoveListener(&stays);
}

} // namespace
} // namespace nr
