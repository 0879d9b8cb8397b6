#pragma once

#include "foundation/persist/VLXPersistObject.h"
#include "foundation/time/TimeSignature.h"

#include <cstdint>
#include <type_traits>

namespace nr
{

/** The unit a Time holds; stored as one byte in the 'time' chunk. */
enum TimeFormat : std::uint8_t
{
    kTimeFormat_None = 0,            // no time at all
    kTimeFormat_Samples = 1,         // a whole number of samples held in a double
    kTimeFormat_Seconds = 2,         // seconds as a double
    kTimeFormat_MeasureBeatTick = 3, // a packed musical position
};

/** A musical position packed into 64 bits: tick in bits 0-11, beat (from 1) in bits 12-19, measure
    (from 1) in bits 20-51, bit 63 set for a position before the start (the fields then hold the
    magnitude). The start of the timeline, 1:1:000, is 0x101000. A plain value. */
class MeasureBeatTick
{
public:
    static constexpr std::uint64_t kTickMask = 0xFFFull;
    static constexpr std::uint64_t kBeatMask = 0xFFull << 12;
    static constexpr std::uint64_t kMeasureMask = 0xFFFFFFFFull << 20;
    static constexpr std::uint64_t kSignBit = 1ull << 63;

    /** 1:1:000, the start of the timeline. */
    MeasureBeatTick() = default;
    explicit MeasureBeatTick(std::uint64_t raw) : packed(raw) {}
    /** The position measure:beat:tick (all counted as stored: measure and beat from 1). */
    MeasureBeatTick(std::uint32_t measure, std::uint32_t beat, std::uint32_t tick)
        : packed((std::uint64_t(measure) << 20) | ((std::uint64_t(beat) << 12) & kBeatMask) | (tick & kTickMask))
    {
    }

    std::uint64_t GetRaw() const { return packed; }
    void SetRaw(std::uint64_t raw) { packed = raw; }

    std::uint64_t GetTicks() const { return packed & kTickMask; }
    std::uint64_t GetBeats() const { return (packed & kBeatMask) >> 12; }
    /** The value shifted right by 20: for a negative position the sign arrives as bit 43. */
    std::uint64_t GetMeasures() const { return packed >> 20; }
    /** The measure field alone (bits 20-51), without the sign. */
    std::uint32_t GetMeasureField() const { return std::uint32_t((packed & kMeasureMask) >> 20); }
    bool IsNegative() const { return (packed & kSignBit) != 0; }

    /** Clears bits 0-11 and ORs v in unmasked: bits of v above bit 11 land in the beat and measure. */
    void SetTicks(std::uint64_t v) { packed = (packed & ~kTickMask) | v; }
    /** Clears bits 12-19 and ORs v << 12 in unmasked. */
    void SetBeats(std::uint64_t v) { packed = (packed & ~kBeatMask) | (v << 12); }
    /** Replaces bits 20-51; the sign and bits 0-19 stay. */
    void SetMeasures(std::uint32_t v) { packed = (packed & ~kMeasureMask) | (std::uint64_t(v) << 20); }
    void SetNegative(bool negative) { packed = negative ? (packed | kSignBit) : (packed & ~kSignBit); }

    /** The absolute tick count from 1:1:000 under the signature, negative before the start. */
    std::int64_t GetCombinedTickCount(const TimeSignature& signature, int ppq) const;
    /** Packs an absolute tick count under the signature. A signature without ticks per beat or without
        beats gives 1:1:000 (such a signature is never set). */
    void SetCombinedTickCount(std::int64_t ticks, const TimeSignature& signature, int ppq);

    bool operator==(const MeasureBeatTick& other) const { return packed == other.packed; }
    bool operator!=(const MeasureBeatTick& other) const { return packed != other.packed; }

private:
    std::uint64_t packed = 0x101000;
};

/** A position or length on the timeline with its unit. Time only stores, tests, adds within its own unit,
    compares and persists; conversions between units belong to the time manager. Saved as a 'time' chunk
    of 23 bytes: header, format byte, 8 value bytes moved bit for bit.

    Construction, copy, arithmetic and comparison allocate nothing (real-time safe). */
class Time : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kChunkID = MakeChunkID("time");

    /** Samples, 0. */
    Time();
    /** Copies value and format; the copy has its own persistence state (fresh mutex, modified flag clear). */
    Time(const Time& other);
    /** A negative count gives format none; 0 or more gives samples. */
    explicit Time(std::int64_t samples);
    /** A musical position. */
    explicit Time(const nr::MeasureBeatTick& position);
    ~Time() override = default;

    /** Copies value and format only. */
    Time& operator=(const Time& other);

    /** A samples Time from a whole count; the count passes through a double, so counts beyond 2^53 lose
        their lowest bits. */
    template <typename Integer, std::enable_if_t<std::is_integral<Integer>::value, int> = 0>
    static Time Samples(Integer count)
    {
        return FromValue(static_cast<double>(static_cast<std::int64_t>(count)), kTimeFormat_Samples);
    }
    /** A samples Time from a double, truncated toward zero (2.9 gives 2, -2.9 gives -2). */
    static Time Samples(double count);
    static Time Seconds(double seconds);
    /** A Time holding exactly value and format, nothing truncated: for stores that keep a Time as its two
        parts and must give back the same Time. */
    static Time FromValue(double value, TimeFormat format);

    void SetSamples(std::int64_t samples);
    void SetSeconds(double seconds);
    void SetMeasureBeatTick(const nr::MeasureBeatTick& position);

    TimeFormat GetFormat() const { return format; }
    bool IsInSamples() const { return format == kTimeFormat_Samples; }
    bool IsInSeconds() const { return format == kTimeFormat_Seconds; }
    bool IsMeasureBeatTick() const { return format == kTimeFormat_MeasureBeatTick; }
    /** True for format none only: a samples Time of 0 is not "zero" in this sense. */
    bool IsZero() const { return format == kTimeFormat_None; }

    /** The value as a double. */
    double float64() const { return value; }
    /** The value truncated toward zero (NaN gives 0, values beyond the range saturate). */
    std::int64_t int64() const;
    /** The 8 value bytes as a packed musical position. */
    nr::MeasureBeatTick MeasureBeatTick() const;

    /** Results keep the left operand's format. Samples and seconds add the right value as doubles without
        looking at its format (callers convert first); none and musical positions stay unchanged. */
    Time operator+(const Time& other) const;
    Time operator-(const Time& other) const;
    Time& operator+=(const Time& other);
    Time& operator-=(const Time& other);

    /** Compare the two 8-byte values read as doubles, whatever the formats: numeric order for samples or
        seconds (NaN unequal to everything), sign and magnitude for packed positions (+0 == -0). Evaluated
        on the bit patterns so that the result does not depend on the thread's denormal mode (audio threads
        flush denormals, and every packed position is a denormal when read as a double). */
    bool operator==(const Time& other) const;
    bool operator!=(const Time& other) const { return !(*this == other); }
    bool operator<(const Time& other) const;
    bool operator<=(const Time& other) const;
    bool operator>(const Time& other) const { return other < *this; }
    bool operator>=(const Time& other) const { return other <= *this; }

    std::uint32_t GetChunkID() const override { return kChunkID; }
    /** Version 0: format byte, then the 8 value bytes; the first failing exchange ends it with its code.
        Any other version exchanges nothing and gives 1. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

private:
    double value = 0.0;
    TimeFormat format = kTimeFormat_Samples;
};

} // namespace nr
