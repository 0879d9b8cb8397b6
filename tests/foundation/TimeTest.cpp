/*
 * Checks three layers of the time type: a value tagged with its unit, the packed measure, beat and
 * tick word that such a value can hold, and the chunk it is saved as. Arithmetic and comparison
 * work on the stored value without converting units, so several tests pin what happens when units
 * are mixed. The packing tests fix the bit positions on which comparison order and the saved bytes
 * depend. The chunk tests save to and load from a memory stream and also check where the stream
 * ends up.
 */
#include "foundation/time/Time.h"
#include "MemoryStream.h"
#include "TimeFakes.h"
#include "foundation/persist/VLXPersistDDX.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

namespace nr
{
namespace
{

using test::MBT;

TEST(TimeValue, ConstructionAndFactories)
{
    struct Case
    {
        const char* name;
        Time time;
        TimeFormat format;
        double value;
        // IsZero() marks the empty format, not the value 0: a count of 0 is a real sample time, so
        // it expects false here.
        bool zero;
    };
    // Samples() cuts the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2, while Seconds()
    // keeps 1.5 as it is.
    const Case cases[] = {
        {"default", Time(), kTimeFormat_Samples, 0.0, false},
        {"count 0", Time(std::int64_t(0)), kTimeFormat_Samples, 0.0, false},
        {"count 441", Time(std::int64_t(441)), kTimeFormat_Samples, 441.0, false},
        {"Samples(2.9)", Time::Samples(2.9), kTimeFormat_Samples, 2.0, false},
        {"Samples(-2.9)", Time::Samples(-2.9), kTimeFormat_Samples, -2.0, false},
        {"Samples(-1)", Time::Samples(-1), kTimeFormat_Samples, -1.0, false},
        {"Samples(juce::int64)", Time::Samples(juce::int64(7)), kTimeFormat_Samples, 7.0, false},
        {"Seconds(1.5)", Time::Seconds(1.5), kTimeFormat_Seconds, 1.5, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.time.GetFormat(), c.format);
        EXPECT_EQ(c.time.float64(), c.value);
        EXPECT_EQ(c.time.IsZero(), c.zero);
    }

    // The count constructor turns a negative number into an empty time, whereas the Samples(-1)
    // factory above keeps -1 as a valid sample time.
    const Time negative(std::int64_t(-1));
    EXPECT_EQ(negative.GetFormat(), kTimeFormat_None);
    EXPECT_TRUE(negative.IsZero());

    // The integer count passes through a double.
    const std::int64_t big = (std::int64_t(1) << 53) + 1;
    // 2^53 + 1 has no double of its own and rounds to the even neighbour 2^53, so larger sample
    // counts can be off.
    EXPECT_EQ(Time::Samples(big).int64(), std::int64_t(1) << 53);

    const Time start = MBT(1, 1, 0);
    EXPECT_TRUE(start.IsMeasureBeatTick());
    // Measure 1 sits at bit 20 and beat 1 at bit 12, giving 0x100000 + 0x1000. The ticks fill the
    // 12 bits below.
    EXPECT_EQ(start.MeasureBeatTick().GetRaw(), 0x101000u);
}

TEST(TimeValue, IntegerViewTruncatesAndNeverOverflows)
{
    EXPECT_EQ(Time::Seconds(-2.9).int64(), -2);
    EXPECT_EQ(Time::Seconds(std::numeric_limits<double>::quiet_NaN()).int64(), 0);
    // Converting a NaN or an out-of-range double to an integer is undefined in C++, so int64()
    // must catch these inputs first: it gives 0 for NaN and the nearest limit for the others.
    EXPECT_EQ(Time::Seconds(1e300).int64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Time::Seconds(-1e300).int64(), std::numeric_limits<std::int64_t>::min());
}

TEST(TimeValue, CopyKeepsValueAndFormatButNotTheModifiedFlag)
{
    Time a = MBT(3, 2, 100);
    Time b(a);
    EXPECT_TRUE(b.IsMeasureBeatTick());
    EXPECT_EQ(b.MeasureBeatTick(), a.MeasureBeatTick());
    EXPECT_TRUE(b.IsClean());

    // The target starts in another format, so the assignment has to replace the unit as well as
    // the value.
    Time c = Time::Seconds(4.0);
    c = a;
    EXPECT_TRUE(c.IsMeasureBeatTick());
    EXPECT_EQ(c.MeasureBeatTick(), a.MeasureBeatTick());
}

TEST(TimeValue, ArithmeticKeepsTheLeftFormatAndNeverAddsPositions)
{
    // Samples plus seconds adds the raw numbers: converting first is the caller's duty.
    const Time sum = Time::Samples(100) + Time::Seconds(1.5);
    EXPECT_TRUE(sum.IsInSamples());
    // The sum keeps its half sample; only the Samples() factory cuts to whole numbers.
    EXPECT_EQ(sum.float64(), 101.5);

    const Time difference = Time::Seconds(2.0) - Time::Samples(3);
    EXPECT_TRUE(difference.IsInSeconds());
    EXPECT_EQ(difference.float64(), -1.0);

    const Time position = MBT(2, 1, 0);
    // A packed word and a sample count share no unit, so both operators hand back 2:1:0 unchanged.
    EXPECT_EQ((position + Time::Samples(1000)).MeasureBeatTick(), position.MeasureBeatTick());
    EXPECT_EQ((position - Time::Samples(1000)).MeasureBeatTick(), position.MeasureBeatTick());

    Time none(std::int64_t(-5));
    // An empty time stays empty: adding 10 samples does not turn it into a sample time.
    none += Time::Samples(10);
    EXPECT_TRUE(none.IsZero());

    Time clock = Time::Samples(1000);
    clock += Time::Samples(256);
    clock -= Time::Samples(56);
    EXPECT_EQ(clock.int64(), 1200);
}

TEST(TimeValue, ComparisonReadsTheValuesAsDoubles)
{
    EXPECT_TRUE(Time() == Time::Samples(0));
    // The word 0x101000 read as a double is tiny but not 0.0, so the first position differs from
    // sample 0.
    EXPECT_FALSE(MBT(1, 1, 0) == Time::Samples(0));
    EXPECT_TRUE(Time::Seconds(0.0) == Time::Seconds(-0.0));
    EXPECT_TRUE(Time::Samples(44100) == Time::Seconds(44100.0)); // formats are not consulted

    const Time nan = Time::Seconds(std::numeric_limits<double>::quiet_NaN());
    // Each comparison with NaN is false, so >= must not be written as the negation of <.
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan < Time::Samples(0));
    EXPECT_FALSE(nan >= Time::Samples(0));

    EXPECT_TRUE(Time::Samples(-5) < Time::Samples(3));
    EXPECT_TRUE(Time::Samples(3) >= Time::Samples(3));
    EXPECT_TRUE(Time::Samples(4) > Time::Samples(3));

    // Packed positions order as sign and magnitude.
    MeasureBeatTick before(1, 1, 480);
    // The sign is the top bit of the word, where a double has its sign too, so negative positions
    // sort below positive ones.
    before.SetNegative(true);
    EXPECT_TRUE(Time(before) < MBT(1, 1, 0));
    EXPECT_TRUE(MBT(1, 1, 0) < MBT(1, 2, 0));
    // The measure bits lie above the beat and tick bits, so measure 2 outranks 1:4:959 although
    // its beat and ticks are smaller.
    EXPECT_TRUE(MBT(2, 1, 0) > MBT(1, 4, 959));
}

TEST(TimeValue, PackedPositionsCompareAlsoWhenDenormalsAreFlushed)
{
    // Audio threads run with denormals flushed to zero; every packed position is a denormal as a double.
    juce::ScopedNoDenormals noDenormals;
    // Read as flushed doubles, both sides would be 0.0 and look equal, so the comparison has to
    // hold on to the packed bits in this mode too.
    EXPECT_TRUE(MBT(1, 2, 0) > MBT(1, 1, 0));
    EXPECT_FALSE(MBT(1, 2, 0) == MBT(1, 1, 0));
    EXPECT_FALSE(MBT(1, 1, 0) == Time::Samples(0));
}

TEST(MeasureBeatTickPacking, FieldOperations)
{
    MeasureBeatTick p;
    EXPECT_EQ(p.GetRaw(), 0x101000u);
    EXPECT_EQ(MeasureBeatTick(9, 1, 0).GetRaw(), 0x901000u);

    p.SetMeasures(2);
    EXPECT_EQ(p.GetRaw(), 0x201000u);

    // SetTicks does not mask: 8192 sets bit 13, which joins the beat field (1 | 2 = 3).
    MeasureBeatTick q;
    q.SetTicks(8192);
    EXPECT_EQ(q.GetBeats(), 3u);
    EXPECT_EQ(q.GetTicks(), 0u);
    EXPECT_EQ(q.GetRaw(), MeasureBeatTick(1, 3, 0).GetRaw());

    MeasureBeatTick r;
    r.SetBeats(0x100); // unmasked: lands in the measure field
    EXPECT_EQ(r.GetBeats(), 0u);
    // 0x100 shifted by the 12 tick bits is bit 20, the lowest measure bit. The default 1:1:0 has
    // it set already, so the measure stays 1.
    EXPECT_EQ(r.GetMeasureField(), 1u);

    // SetMeasures keeps the sign and the low fields; GetMeasures shows the sign as bit 43.
    MeasureBeatTick s(4, 3, 17);
    s.SetNegative(true);
    s.SetMeasures(7);
    EXPECT_TRUE(s.IsNegative());
    EXPECT_EQ(s.GetBeats(), 3u);
    EXPECT_EQ(s.GetTicks(), 17u);
    // The sign is bit 63 of the word, and 63 minus the 20 bits below the measure field is 43.
    EXPECT_EQ(s.GetMeasures(), (std::uint64_t(1) << 43) | 7u);
}

TEST(MeasureBeatTickPacking, CombinedTickCounts)
{
    const TimeSignature fourFour;
    const TimeSignature sixEight(6, 8);
    struct Case
    {
        MeasureBeatTick position;
        TimeSignature signature;
        std::int64_t ticks;
    };
    MeasureBeatTick negative(1, 1, 480);
    negative.SetNegative(true);
    // Measures and beats count from 1. In 4/4 a beat has 960 ticks, so 1:3:240 is 2 * 960 + 240 =
    // 2160. In 6/8 a beat is an eighth of 480 ticks, so 1:6:479 is 5 * 480 + 479 = 2879, the last
    // tick before 2:1:0.
    const Case cases[] = {
        {MeasureBeatTick(1, 1, 0), fourFour, 0},
        {MeasureBeatTick(2, 1, 0), fourFour, 3840},
        {MeasureBeatTick(1, 3, 240), fourFour, 2160},
        {MeasureBeatTick(9, 1, 0), fourFour, 30720},
        {negative, fourFour, -480},
        {MeasureBeatTick(2, 1, 0), sixEight, 2880},
        {MeasureBeatTick(1, 6, 479), sixEight, 2879},
        {MeasureBeatTick(3, 2, 5), TimeSignature(3, 4), 2 * 2880 + 960 + 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(c.position.GetCombinedTickCount(c.signature, 960), c.ticks);
        // The way back must rebuild the same word, including the sign of the -480 row.
        MeasureBeatTick back(0);
        back.SetCombinedTickCount(c.ticks, c.signature, 960);
        EXPECT_EQ(back.GetRaw(), c.position.GetRaw());
    }

    // Without ticks per beat only the tick field counts.
    EXPECT_EQ(MeasureBeatTick(3, 2, 7).GetCombinedTickCount(TimeSignature(4, 5), 960), 7);
    MeasureBeatTick fallback(0);
    fallback.SetCombinedTickCount(5000, TimeSignature(4, 5), 960);
    // In the other direction the count is dropped: 5000 ticks leave the first position.
    EXPECT_EQ(fallback.GetRaw(), 0x101000u);
}

// ---- the 'time' chunk ----

std::vector<std::uint8_t> TimeChunk(std::initializer_list<int> payload)
{
    // The header announces 23 bytes and takes 14 of them, which leaves 9 for the payload: a format
    // byte and eight value bytes. Passing fewer payload bytes builds a cut chunk.
    std::vector<std::uint8_t> bytes;
    test::AppendHeader(bytes, 23, 0x74696D65, 0);
    for (int b : payload)
        bytes.push_back(std::uint8_t(b));
    return bytes;
}

TEST(TimeChunk, BytesOfSavedTimes)
{
    struct Case
    {
        const char* name;
        Time time;
        std::vector<std::uint8_t> bytes;
    };
    // The value bytes run from the lowest to the highest, so the word 0x101000 appears as 00 10
    // 10.
    const Case cases[] = {
        {"samples 44100", Time::Samples(44100), TimeChunk({0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x88, 0xE5, 0x40})},
        {"seconds 1.5", Time::Seconds(1.5), TimeChunk({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F})},
        {"1:1:000", MBT(1, 1, 0), TimeChunk({0x03, 0x00, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Time time(c.time);
        test::MemoryStream stream;
        ASSERT_EQ(time.Save(&stream, true), kResult_Success);
        EXPECT_EQ(stream.bytes, c.bytes);

        std::uint64_t size = 0;
        ASSERT_EQ(time.GetPersistSize(&size), kResult_Success);
        // The persist size covers the payload alone, without the 14 header bytes.
        EXPECT_EQ(size, 9u);

        test::MemoryStream input(c.bytes);
        // Starts with a value that no row uses, so a load that changes nothing cannot pass.
        Time loaded = Time::Seconds(99.0);
        ASSERT_EQ(loaded.Load(&input), kResult_Success);
        EXPECT_EQ(loaded.GetFormat(), c.time.GetFormat());
        EXPECT_EQ(loaded.MeasureBeatTick().GetRaw(), c.time.MeasureBeatTick().GetRaw()); // bit for bit
        EXPECT_EQ(input.position, 23u);
    }
}

TEST(TimeChunk, NegativePositionSurvivesBitForBit)
{
    MeasureBeatTick p(12, 3, 1919);
    p.SetNegative(true);
    Time time(p);
    test::MemoryStream stream;
    ASSERT_EQ(time.Save(&stream, true), kResult_Success);
    // Saving leaves the position behind the chunk; loading from the same stream needs it back at
    // the start.
    stream.position = 0;
    Time loaded;
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    EXPECT_EQ(loaded.MeasureBeatTick().GetRaw(), p.GetRaw());
}

TEST(TimeChunk, TruncatedPayloadFailsInsteadOfLoadingGarbage)
{
    // Only the format byte is left: the value exchange fails and Persist reports it.
    test::MemoryStream stream(test::Bytes({0x02, 0x00, 0x00}));
    Time time = Time::Samples(5);
    VLXPersistDDX ddx(&stream, false, true);
    EXPECT_EQ(time.Persist(0, ddx), kResult_Error);

    // A whole chunk whose header promises more than the stream holds fails to load as well.
    auto bytes = TimeChunk({0x01, 0x00, 0x00});
    test::MemoryStream cut(bytes);
    Time other = Time::Seconds(3.0);
    EXPECT_NE(other.Load(&cut), kResult_Success);
}

TEST(TimeChunk, OnlyVersionZeroIsExchanged)
{
    test::MemoryStream stream(test::Bytes({0x02, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    Time time = Time::Samples(5);
    VLXPersistDDX ddx(&stream, false, true);
    EXPECT_EQ(time.Persist(1, ddx), kResult_Error);
    // The version is refused before a byte is read, so neither the stream nor the time changes.
    EXPECT_EQ(stream.position, 0u);
    EXPECT_EQ(time.int64(), 5);

    // A version-1 chunk is not read; the stream ends up past it.
    std::vector<std::uint8_t> bytes;
    test::AppendHeader(bytes, 23, 0x74696D65, 1);
    for (int b : {0x02, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})
        bytes.push_back(std::uint8_t(b));
    // One byte beyond the chunk shows that skipping ends at the chunk's own end, 23, and not at
    // the end of the stream, 24.
    bytes.push_back(0xEE);
    test::MemoryStream versioned(bytes);
    Time untouched = Time::Samples(5);
    (void)untouched.Load(&versioned);
    EXPECT_TRUE(untouched.IsInSamples());
    EXPECT_EQ(untouched.int64(), 5);
    EXPECT_EQ(versioned.position, 23u);
}

} // namespace
} // namespace nr
