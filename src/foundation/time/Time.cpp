/*
 * Packs musical positions into 64 bits and back to tick counts, and keeps a timeline value as one
 * double plus a format that says how to read it. A musical position shares that double as a raw
 * bit pattern, so it is moved with memcpy and never converted as a number. Arithmetic works on the
 * double and applies only to samples and seconds. Comparisons go through the bit helpers instead,
 * which test for NaN first and then compare integer keys. Persist exchanges the same two parts,
 * format first.
 */
#include "foundation/time/Time.h"

#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/time/TimeMath.h"

#include <cstring>

namespace nr
{

// ---- MeasureBeatTick ----

std::int64_t MeasureBeatTick::GetCombinedTickCount(const TimeSignature& signature, int ppq) const
{
    // Unsigned 32-bit field arithmetic: a measure or beat field of 0 wraps, as the packing defines.
    const std::uint32_t measureIndex = GetMeasureField() - 1u;
    const std::uint32_t beatIndex = std::uint32_t(GetBeats()) - 1u;
    const std::uint64_t beatsPerMeasure = std::uint32_t(signature.GetBeatsPerMeasure());
    const std::uint64_t ticksPerBeat = std::uint64_t(std::int64_t(signature.GetTicksPerBeat(ppq)));
    // With 4 beats per measure and 960 ticks per beat, 2:3:010 gives (1 * 4 + 2) * 960 + 10 =
    // 5770.
    const std::uint64_t ticks = (std::uint64_t(measureIndex) * beatsPerMeasure + beatIndex) * ticksPerBeat + GetTicks();
    // Negated in unsigned arithmetic: no overflow even for a corrupt, huge position.
    return static_cast<std::int64_t>(IsNegative() ? 0 - ticks : ticks);
}

void MeasureBeatTick::SetCombinedTickCount(std::int64_t ticks, const TimeSignature& signature, int ppq)
{
    const std::uint64_t ticksPerBeat = std::uint32_t(signature.GetTicksPerBeat(ppq));
    const std::uint64_t beatsPerMeasure = std::uint32_t(signature.GetBeatsPerMeasure());
    // Both values are divisors below, so a zero in either must leave here.
    if (ticksPerBeat == 0 || beatsPerMeasure == 0)
    {
        packed = 0x101000;
        return;
    }

    std::uint64_t result = 0;
    std::uint64_t magnitude = static_cast<std::uint64_t>(ticks);
    if (ticks < 0)
    {
        result = kSignBit;
        // Unsigned negation also handles the lowest 64-bit value, whose magnitude has no signed
        // counterpart.
        magnitude = 0 - magnitude;
    }
    // Splits from the smallest unit up: at 960 ticks per beat and 4 beats, 5770 leaves tick 10 and
    // beat index 6, which becomes beat 3 of measure 2. A count of -1 becomes 1:1:001 with the sign
    // bit set.
    const std::uint64_t tick = magnitude % ticksPerBeat;
    const std::uint64_t beatIndex = (magnitude - tick) / ticksPerBeat;
    const std::uint64_t beat = beatIndex % beatsPerMeasure + 1;
    // Narrowing to 32 bits keeps the measure inside bits 20-51, clear of the sign bit.
    const std::uint32_t measure = std::uint32_t((beatIndex - beatIndex % beatsPerMeasure) / beatsPerMeasure + 1);
    packed = result | (std::uint64_t(measure) << 20) | (beat << 12) | tick;
}

// ---- Time ----

namespace
{
std::uint64_t BitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool IsNaNBits(std::uint64_t bits)
{
    // Infinity has the same full exponent but a zero mantissa, so it still takes part in the
    // ordering.
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

// Maps a non-NaN double's bits onto a signed integer with the same order as the doubles; +0 and -0 meet at 0.
std::int64_t OrderKey(std::uint64_t bits)
{
    const auto magnitude = static_cast<std::int64_t>(bits & 0x7FFFFFFFFFFFFFFFull);
    // Larger magnitudes must sort lower below zero. The magnitude has at most 63 bits, so negating
    // it cannot overflow.
    return (bits >> 63) != 0 ? -magnitude : magnitude;
}
} // namespace

Time::Time() = default;

Time::Time(const Time& other) : VLXPersistObject(), value(other.value), format(other.format) {}

Time::Time(std::int64_t samples)
    : value(static_cast<double>(samples)), format(samples < 0 ? kTimeFormat_None : kTimeFormat_Samples)
{
}

Time::Time(const nr::MeasureBeatTick& position) : format(kTimeFormat_MeasureBeatTick)
{
    SetMeasureBeatTick(position);
}

Time& Time::operator=(const Time& other)
{
    value = other.value;
    format = other.format;
    return *this;
}

Time Time::FromValue(double newValue, TimeFormat newFormat)
{
    Time t;
    t.value = newValue;
    t.format = newFormat;
    return t;
}

Time Time::Samples(double count)
{
    return FromValue(static_cast<double>(TruncToInt64(count)), kTimeFormat_Samples);
}

Time Time::Seconds(double seconds)
{
    return FromValue(seconds, kTimeFormat_Seconds);
}

void Time::SetSamples(std::int64_t samples)
{
    value = static_cast<double>(samples);
    format = kTimeFormat_Samples;
}

void Time::SetSeconds(double seconds)
{
    value = seconds;
    format = kTimeFormat_Seconds;
}

void Time::SetMeasureBeatTick(const nr::MeasureBeatTick& position)
{
    const std::uint64_t raw = position.GetRaw();
    // Copies bits, not the number: 1:1:000 is stored as the pattern 0x101000, not as 1052672.0.
    std::memcpy(&value, &raw, sizeof value);
    format = kTimeFormat_MeasureBeatTick;
}

std::int64_t Time::int64() const
{
    // A packed position reads as a tiny fraction and truncates to 0; use MeasureBeatTick() for
    // those.
    return TruncToInt64(value);
}

nr::MeasureBeatTick Time::MeasureBeatTick() const
{
    return nr::MeasureBeatTick(BitsOf(value));
}

Time& Time::operator+=(const Time& other)
{
    // Adding packed positions as doubles would sum their fields: 1:1:000 plus itself would become
    // 2:2:000.
    if (format == kTimeFormat_Samples || format == kTimeFormat_Seconds)
        value += other.value;
    return *this;
}

Time& Time::operator-=(const Time& other)
{
    if (format == kTimeFormat_Samples || format == kTimeFormat_Seconds)
        value -= other.value;
    return *this;
}

Time Time::operator+(const Time& other) const
{
    Time result(*this);
    result += other;
    return result;
}

Time Time::operator-(const Time& other) const
{
    Time result(*this);
    result -= other;
    return result;
}

bool Time::operator==(const Time& other) const
{
    const auto a = BitsOf(value), b = BitsOf(other.value);
    // Must precede the keys, which would make a NaN equal to itself.
    if (IsNaNBits(a) || IsNaNBits(b))
        return false;
    return OrderKey(a) == OrderKey(b);
}

bool Time::operator<(const Time& other) const
{
    const auto a = BitsOf(value), b = BitsOf(other.value);
    if (IsNaNBits(a) || IsNaNBits(b))
        return false;
    return OrderKey(a) < OrderKey(b);
}

bool Time::operator<=(const Time& other) const
{
    const auto a = BitsOf(value), b = BitsOf(other.value);
    // Tested here too, because negating a reversed operator< would give true for NaN.
    if (IsNaNBits(a) || IsNaNBits(b))
        return false;
    return OrderKey(a) <= OrderKey(b);
}

Result Time::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_Error;

    // The exchange needs a plain byte to point at; the result is then copied back into the enum.
    auto formatByte = static_cast<std::uint8_t>(format);
    NR_PERSIST(ddx.PersistByte(&formatByte));
    format = static_cast<TimeFormat>(formatByte);
    NR_PERSIST(ddx.PersistDouble(&value));
    return kResult_Success;
}

} // namespace nr
