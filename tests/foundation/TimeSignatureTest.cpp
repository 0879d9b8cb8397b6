/*
 * Checks the arithmetic between samples, seconds and measure:beat:tick positions, and the snapping
 * built on it. A small helper sets tempo, signature and rate on a full rig, because the
 * conversions read all three from the time manager and its engine. Positions become ticks and then
 * samples, with ties rounded to the even neighbour, so tests use rates and tempos that make a tick
 * or a second an easy number of samples. The closing test feeds in values that no real song would
 * have.
 */
#include "TimeFakes.h"

#include <gtest/gtest.h>

#include <limits>

namespace nr
{
namespace
{

using test::MBT;

// At 960 ticks per quarter a supported note gets 3840 / note ticks, such as 1280 for 3. Others
// give 0 even where the division would come out whole: 3840 / 5 is 768, yet 5 gives 0.
TEST(TimeSignatureTicks, TicksPerNoteTable)
{
    const struct
    {
        int note;
        int ticks;
    } cases[] = {
        {2, 1920}, {3, 1280}, {4, 960}, {6, 640}, {8, 480}, {12, 320}, {16, 240}, {24, 160}, {32, 120}, {48, 80},
        {64, 60},  {96, 40},  {5, 0},   {7, 0},   {10, 0},  {95, 0},   {1, 0},    {0, 0},    {97, 0},   {-3, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(TimeSignature(4, c.note).GetTicksPerBeat(960), c.ticks);
        // GetTicksPerNote takes an index that starts at note 2, so notes 2 to 96 map to 0 to 94.
        // The indices 95 and -1 lie just outside and give 0.
        if (c.note >= 2 && c.note <= 96)
        {
            EXPECT_EQ(TimeSignature::GetTicksPerNote(960, c.note - 2), c.ticks);
        }
    }
    EXPECT_EQ(TimeSignature::GetTicksPerNote(960, 95), 0);
    EXPECT_EQ(TimeSignature::GetTicksPerNote(960, -1), 0);

    const TimeSignature standard;
    EXPECT_EQ(standard.GetBeatsPerMeasure(), 4);
    EXPECT_EQ(standard.GetBeatNote(), 4);
}

/** A time manager on an engine of the given rate, at the given tempo and signature. */
struct Arithmetic
{
    // The rate has to go in through the rig's constructor, before the time manager is initialised.
    // No other thread ticks this engine, so tempo and signature apply at once and the conversions
    // can be used straight away.
    Arithmetic(double tempo, TimeSignature signature, double rate) : rig(rate)
    {
        rig.timeManager.SetCurrentTempo(tempo);
        rig.timeManager.SetCurrentTimeSignature(signature);
    }
    TimeManager& tm() { return rig.timeManager; }
    test::TimeRig rig;
};

TEST(TimeConversions, SamplesSecondsAndPositions)
{
    Arithmetic a95(95.0, TimeSignature(), 44100.0);
    EXPECT_EQ(a95.tm().ToSamples(MBT(9, 1, 0)).int64(), 891284); // 30720 ticks x 29.0131578... = 891284.21
    EXPECT_EQ(a95.tm().ToSamples(MBT(1, 1, 0)).int64(), 0);
    EXPECT_TRUE(a95.tm().ToSamples(MBT(1, 1, 0)).IsInSamples());
    EXPECT_EQ(a95.tm().ToSeconds(Time::Samples(44100)).float64(), 1.0);
    EXPECT_TRUE(a95.tm().ToSeconds(Time::Samples(44100)).IsInSeconds());
    EXPECT_EQ(a95.tm().ToSamples(Time::Seconds(1.0)).int64(), 44100);
    // Ticks are rounded, not cut off: 891284 samples are about 30719.993 ticks, which would
    // otherwise come out as 8:4:959.
    EXPECT_EQ(a95.tm().ToMBT(Time::Samples(891284)).MeasureBeatTick(), MeasureBeatTick(9, 1, 0));
    // Seconds of a position go through whole samples.
    EXPECT_EQ(a95.tm().ToSeconds(MBT(9, 1, 0)).float64(), 891284.0 / 44100.0);

    Arithmetic a120(120.0, TimeSignature(), 48000.0);
    // At 120 BPM and 48000 Hz a tick is exactly 25 samples, so 24000 samples are 960 ticks, one
    // beat.
    EXPECT_EQ(a120.tm().ToMBT(Time::Samples(24000)).MeasureBeatTick(), MeasureBeatTick(1, 2, 0));
    EXPECT_EQ(a120.tm().ToMBT(Time::Samples(12000)).MeasureBeatTick(), MeasureBeatTick(1, 1, 480));
    // A time before the start has the same fields as its mirror image after it, plus a negative
    // mark: -12000 samples are 480 ticks with the mark set, and the way back restores the sign.
    MeasureBeatTick before(1, 1, 480);
    before.SetNegative(true);
    EXPECT_EQ(a120.tm().ToMBT(Time::Samples(-12000)).MeasureBeatTick(), before);
    EXPECT_EQ(a120.tm().ToSamples(Time(before)).int64(), -12000);
    // Samples are truncated before they become ticks: 24012.9 counts as 24012 (960.48 ticks, not 960.52).
    const Time fractional = Time::Samples(24012) + Time::Seconds(0.9);
    EXPECT_EQ(a120.tm().ToMBT(fractional).MeasureBeatTick(), MeasureBeatTick(1, 2, 0));
}

TEST(TimeConversions, UnconvertibleInputsGiveSamplesZero)
{
    // The result is samples 0 whichever unit was asked for, so a caller cannot tell failure from
    // the start by the value. ToMBT does not accept seconds either; they have to go through
    // ToSamples first.
    Arithmetic a(95.0, TimeSignature(), 44100.0);
    const Time none(std::int64_t(-1));
    for (const Time& result :
         {a.tm().ToSamples(none), a.tm().ToSeconds(none), a.tm().ToMBT(none), a.tm().ToMBT(Time::Seconds(2.0))})
    {
        EXPECT_TRUE(result.IsInSamples());
        EXPECT_EQ(result.float64(), 0.0);
    }
    // ToTicks hands a seconds value back with its number unchanged, and with two arguments the
    // number of the second one is the result.
    EXPECT_EQ(a.tm().ToTicks(Time::Seconds(3.0)).float64(), 3.0);
    EXPECT_EQ(a.tm().ToTicks(Time::Seconds(3.0), Time::Samples(7)).float64(), 7.0);
}

TEST(TimeConversions, RoundingGoesToTheEvenNeighbour)
{
    // At 4 Hz these seconds are exact quarter samples.
    Arithmetic slow(95.0, TimeSignature(), 4.0);
    const struct
    {
        double seconds;
        std::int64_t samples;
    } seconds[] = {{0.125, 0}, {0.375, 2}, {0.625, 2}, {0.875, 4}, {-0.125, 0}, {-0.375, -2}, {0.2, 1}};
    for (const auto& c : seconds)
    {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(slow.tm().ToSamples(Time::Seconds(c.seconds)).int64(), c.samples);
    }

    // At 120 BPM and 960 Hz a tick is exactly half a sample.
    Arithmetic half(120.0, TimeSignature(), 960.0);
    // Ticks 1, 3 and 5 are 0.5, 1.5 and 2.5 samples, which give 0, 2 and 2.
    EXPECT_EQ(half.tm().ToSamples(MBT(1, 1, 1)).int64(), 0);
    EXPECT_EQ(half.tm().ToSamples(MBT(1, 1, 3)).int64(), 2);
    EXPECT_EQ(half.tm().ToSamples(MBT(1, 1, 5)).int64(), 2);
    // And a sample is two ticks the other way.
    EXPECT_EQ(half.tm().ToMBT(Time::Samples(3)).MeasureBeatTick(), MeasureBeatTick(1, 1, 6));
}

TEST(TimeConversions, SignatureAndTempoOfTheSecondsPerBeat)
{
    Arithmetic sixEight(120.0, TimeSignature(6, 8), 44100.0);
    double spb = 0;
    ASSERT_EQ(sixEight.tm().GetSecondsPerBeat(&spb), kResult_Success);
    // A beat here is an eighth note, half of the 0.5 s that a quarter lasts at 120 BPM.
    EXPECT_EQ(spb, 0.25);
    EXPECT_EQ(sixEight.tm().GetSecondsPerBeat(nullptr), kResult_Param);
    // The tempo counts quarter notes whatever the beat note: one 6/8 measure is three quarters.
    EXPECT_EQ(sixEight.tm().ToSamples(MBT(2, 1, 0)).int64(), 66150);

    // These defaults hold before Initialize has been called: 60 / 95 seconds per beat in 4/4.
    TimeManager fresh;
    ASSERT_EQ(fresh.GetSecondsPerBeat(&spb), kResult_Success);
    EXPECT_DOUBLE_EQ(spb, 0.631578947368421);
    EXPECT_EQ(fresh.GetCurrentTempo(), 95.0);
    EXPECT_EQ(fresh.GetCurrentTimeSignature(), TimeSignature());
    EXPECT_EQ(fresh.GetCurrentPPQ(), 960);
}

TEST(TimeConversions, TwoArgumentFormsAndComparisonsAcrossUnits)
{
    Arithmetic a(95.0, TimeSignature(), 44100.0);
    TimeManager& tm = a.tm();

    // The first argument is converted and the second added to it: 44100 + 100.
    const Time sum = tm.ToSamples(Time::Seconds(1.0), Time::Samples(100));
    EXPECT_TRUE(sum.IsInSamples());
    EXPECT_EQ(sum.int64(), 44200);
    EXPECT_EQ(tm.ToSeconds(Time::Samples(44100), Time::Seconds(0.5)).float64(), 1.5);
    // Positions are never added: the result is the conversion of b.
    EXPECT_EQ(tm.ToMBT(MBT(3, 1, 0), MBT(2, 2, 0)).MeasureBeatTick(), MeasureBeatTick(2, 2, 0));

    // A tie gives the second argument, in its own format.
    EXPECT_TRUE(tm.Max(Time::Samples(44100), Time::Seconds(1.0)).IsInSeconds());
    EXPECT_TRUE(tm.Max(Time::Seconds(2.0), Time::Samples(44100)).IsInSeconds());
    // 88201 samples are one more than 2 seconds, enough to win. Max and Min compare across units
    // but hand back the chosen argument unconverted.
    EXPECT_TRUE(tm.Max(Time::Samples(88201), Time::Seconds(2.0)).IsInSamples());
    EXPECT_TRUE(tm.Min(Time::Samples(44100), Time::Seconds(1.0)).IsInSeconds());
    EXPECT_TRUE(tm.Min(Time::Samples(100), Time::Seconds(1.0)).IsInSamples());
    EXPECT_TRUE(tm.Max(MBT(2, 1, 0), Time::Samples(44100)).IsMeasureBeatTick());

    // A position equals the sample it rounds to, 891284, and differs from the one after it.
    EXPECT_TRUE(tm.IsEqual(MBT(9, 1, 0), Time::Samples(891284)));
    EXPECT_FALSE(tm.IsEqual(MBT(9, 1, 0), Time::Samples(891285)));
}

// Beats are judged by the tick field alone and measures by all ticks since the measure began. In
// 4/4, 1:3:000 is 1920 of 3840 ticks and goes up, while 1:2:959 is 1919 and stays. In 6/8 a beat
// has 480 ticks, so 241 is past its half, and from beat 6 the step up carries into 3:1:000.
TEST(TimeSnapping, BeatAndMeasureTables)
{
    const struct
    {
        const char* name;
        TimeSignature signature;
        MeasureBeatTick in;
        MeasureBeatTick beat;
        MeasureBeatTick measure;
        MeasureBeatTick measureStart;
    } cases[] = {
        // A tick exactly at half a beat stays down; exactly half a measure goes up.
        {"1:1:480", {}, {1, 1, 480}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}},
        {"1:1:481", {}, {1, 1, 481}, {1, 2, 0}, {1, 1, 0}, {1, 1, 0}},
        {"1:4:700", {}, {1, 4, 700}, {2, 1, 0}, {2, 1, 0}, {1, 1, 0}},
        {"1:3:000", {}, {1, 3, 0}, {1, 3, 0}, {2, 1, 0}, {1, 1, 0}},
        {"1:2:959", {}, {1, 2, 959}, {1, 3, 0}, {1, 1, 0}, {1, 1, 0}},
        {"7:4:479", {}, {7, 4, 479}, {7, 4, 0}, {8, 1, 0}, {7, 1, 0}},
        {"3/4 1:2:480", {3, 4}, {1, 2, 480}, {1, 2, 0}, {2, 1, 0}, {1, 1, 0}},
        {"3/4 1:2:479", {3, 4}, {1, 2, 479}, {1, 2, 0}, {1, 1, 0}, {1, 1, 0}},
        {"6/8 2:6:241", {6, 8}, {2, 6, 241}, {3, 1, 0}, {3, 1, 0}, {2, 1, 0}},
        {"6/8 2:3:240", {6, 8}, {2, 3, 240}, {2, 3, 0}, {2, 1, 0}, {2, 1, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Arithmetic a(95.0, c.signature, 44100.0);
        // The snap calls rewrite their argument, so each one gets its own copy of the input.
        Time beat(c.in), measure(c.in), measureStart(c.in);
        a.tm().SnapToBeat(beat);
        a.tm().SnapToMeasure(measure);
        a.tm().SnapToMeasureStart(measureStart);
        EXPECT_EQ(beat.MeasureBeatTick(), c.beat);
        EXPECT_EQ(measure.MeasureBeatTick(), c.measure);
        EXPECT_EQ(measureStart.MeasureBeatTick(), c.measureStart);
    }
}

TEST(TimeSnapping, SamplesBecomePositionsAndNegativesKeepTheirSign)
{
    Arithmetic a(120.0, TimeSignature(), 48000.0);
    Time t = Time::Samples(36600); // 1464 ticks: 1:2:504
    a.tm().SnapToBeat(t);
    EXPECT_TRUE(t.IsMeasureBeatTick());
    EXPECT_EQ(t.MeasureBeatTick(), MeasureBeatTick(1, 3, 0));

    // Before the start, the ticks into the measure count negative: the measure snaps to its start.
    MeasureBeatTick negative(1, 3, 500);
    negative.SetNegative(true);
    Time m(negative);
    a.tm().SnapToMeasure(m);
    MeasureBeatTick expected(1, 1, 0);
    expected.SetNegative(true);
    EXPECT_EQ(m.MeasureBeatTick(), expected);

    // The beat looks at the tick field without its sign: 500 is over half of 960, so beat 3
    // becomes 4 and the negative mark stays.
    Time b(negative);
    a.tm().SnapToBeat(b);
    MeasureBeatTick beatUp(1, 4, 0);
    beatUp.SetNegative(true);
    EXPECT_EQ(b.MeasureBeatTick(), beatUp);
}

// Mode 0 leaves the value alone, 1 (the default) snaps to the beat and 2 to the measure; an
// unknown mode such as 7 changes nothing. 2:2:700 is 1660 ticks into its measure, below the half
// at 1920, so mode 2 goes back to 2:1:000.
TEST(TimeSnapping, SnapFollowsTheMode)
{
    Arithmetic a(95.0, TimeSignature(), 44100.0);
    EXPECT_EQ(a.tm().GetSnapMode(), 1);

    const struct
    {
        int mode;
        Time in;
        Time out;
    } cases[] = {
        {0, Time::Samples(12345), Time::Samples(12345)},
        {1, MBT(2, 2, 700), MBT(2, 3, 0)},
        {2, MBT(2, 2, 700), MBT(2, 1, 0)},
        {7, MBT(2, 2, 700), MBT(2, 2, 700)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        a.tm().SetSnapMode(c.mode);
        Time t(c.in);
        a.tm().Snap(t);
        // The format is compared too, because mode 0 must leave samples as samples, whereas a real
        // snap turns them into a position.
        EXPECT_EQ(t.GetFormat(), c.out.GetFormat());
        EXPECT_EQ(t.MeasureBeatTick(), c.out.MeasureBeatTick());
    }
}

} // namespace
} // namespace nr

namespace nr
{
namespace
{

TEST(TimeConversions, HostileValuesGiveDefinedResults)
{
    // Corrupt documents and odd host values must not reach undefined arithmetic (the sanitizers halt on it).
    const Time garbage{MeasureBeatTick(~std::uint64_t(0))};
    const double tempos[] = {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), 1e308};
    for (double tempo : tempos)
    {
        // Nothing in this loop checks a result: the calls only have to return without undefined
        // arithmetic. The block at the end takes the tick path through the same tempo, signature
        // and count-in.
        SCOPED_TRACE(tempo);
        test::TimeRig rig;
        rig.timeManager.SetCurrentTempo(tempo);
        rig.timeManager.SetCurrentTimeSignature(TimeSignature(0x7FFFFFFF, 4));
        (void)rig.timeManager.ToSamples(garbage);
        (void)rig.timeManager.ToSeconds(garbage);
        (void)rig.timeManager.ToMBT(Time::Samples(123456789));
        Time t = garbage;
        rig.timeManager.SnapToMeasure(t);
        rig.timeManager.SnapToBeat(t);
        rig.timeManager.SetCountIn(-2);
        rig.timeManager.UpdateCountIn();
        rig.engine.Block(64);
    }
    test::TimeRig zero;
    // A beat note of 0 gives 0 ticks per beat, which makes it a zero divisor wherever ticks are
    // split into beats. Snapping must still turn the samples into a position.
    zero.timeManager.SetCurrentTimeSignature(TimeSignature(0, 0));
    Time t = Time::Samples(5000);
    zero.timeManager.SnapToBeat(t);
    EXPECT_TRUE(t.IsMeasureBeatTick());
    EXPECT_EQ(zero.timeManager.ToSamples(MBT(3, 2, 7)).int64(), 203); // only the tick field counts: 7 ticks
}

} // namespace
} // namespace nr
