/*
 * Converts one tagged value between 32-bit, 64-bit, floating and text forms, and renders it as SQL
 * text. The conversions switch on the kind and read only the field that kind fills: real for
 * doubles, text for strings, integer for the other three. Text headed for an integer goes through
 * ParseInteger with the target's range, and doubles go through TruncateDouble first. ToText and
 * TakeText fall back on SqlLiteral for numbers, which in turn hands text to QuoteText.
 */
#include "database/DbValue.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace NRDatabase
{

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/** Reads an optionally signed decimal integer from the start of text (after blanks). False when no digit
    follows or the value leaves [lo, hi]. */
bool ParseInteger(const std::string& text, long double lo, long double hi, std::int64_t& out)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    // Only one sign is consumed, so "+-5" fails the digit check below.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    // Accumulate as an unsigned magnitude, stopping as soon as it cannot fit any target type.
    std::uint64_t magnitude = 0;
    // 2^63 is the magnitude of the smallest 64-bit integer, one more than the largest positive
    // one.
    constexpr std::uint64_t kLimit = std::uint64_t(1) << 63;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        // Testing before the multiplication keeps it from wrapping: at most 922337203685477580 *
        // 10 + 9 is reached, which still fits 64 unsigned bits.
        if (magnitude > kLimit / 10)
            return false;
        magnitude = magnitude * 10 + std::uint64_t(text[i] - '0');
        if (magnitude > kLimit)
            return false;
    }
    const long double value = negative ? -static_cast<long double>(magnitude) : static_cast<long double>(magnitude);
    if (value < lo || value > hi)
        return false;
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become the smallest 64-bit value,
    // where a signed negation would overflow.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::int64_t TruncateDouble(double v)
{
    // Casting a double outside the 64-bit range is undefined, so such values, infinities and NaN
    // give 0. The upper test is >= because 2^63 itself no longer fits, while -2^63 does.
    if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0)
        return 0;
    return static_cast<std::int64_t>(v);
}

} // namespace

std::int32_t DbValue::ToInt() const
{
    switch (kind)
    {
    case kDouble:
        // Out-of-range doubles wrap where text gives 0: 3000000000.0 becomes -1294967296, but the
        // text "3000000000" becomes 0.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(TruncateDouble(real)));
    case kText:
    {
        std::int64_t v = 0;
        return ParseInteger(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), v)
                   ? static_cast<std::int32_t>(v)
                   : 0;
    }
    default:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer));
    }
}

std::uint32_t DbValue::ToUnsigned() const
{
    switch (kind)
    {
    case kDouble:
        return static_cast<std::uint32_t>(TruncateDouble(real));
    case kText:
    {
        std::int64_t v = 0;
        // The lower bound of 0 turns the text "-1" into 0, whereas the double -1.0 wraps to
        // 4294967295.
        return ParseInteger(text, 0, std::numeric_limits<std::uint32_t>::max(), v) ? static_cast<std::uint32_t>(v) : 0;
    }
    default:
        return static_cast<std::uint32_t>(integer);
    }
}

std::int64_t DbValue::ToInt64() const
{
    switch (kind)
    {
    case kDouble:
        return TruncateDouble(real);
    case kText:
    {
        std::int64_t v = 0;
        return ParseInteger(text, static_cast<long double>(std::numeric_limits<std::int64_t>::min()),
                            static_cast<long double>(std::numeric_limits<std::int64_t>::max()), v)
                   ? v
                   : 0;
    }
    default:
        return integer;
    }
}

double DbValue::ToDouble() const
{
    switch (kind)
    {
    case kDouble:
        return real;
    case kText:
    {
        std::size_t i = 0;
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        const char* start = text.c_str() + i;
        char* end = nullptr;
        // strtod sets errno on a range error but never clears it, so a stale ERANGE would reject a
        // good number.
        errno = 0;
        const double v = std::strtod(start, &end);
        if (end == start || errno == ERANGE)
            return 0.0;
        return v;
    }
    case kUInt32:
        return static_cast<double>(static_cast<std::uint32_t>(integer));
    default:
        return static_cast<double>(integer);
    }
}

std::string DbValue::ToText() const
{
    return kind == kText ? text : SqlLiteral(*this);
}

std::string DbValue::TakeText()
{
    // The kind stays kText after the move, so a later call takes the text branch again.
    return kind == kText ? std::move(text) : SqlLiteral(*this);
}

std::string QuoteText(const std::string& text)
{
    if (text == "null")
        return text;
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (char c : text)
    {
        // An inner quote is written twice: a"b becomes "a""b".
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

std::string SqlLiteral(const DbValue& value)
{
    switch (value.GetKind())
    {
    case DbValue::kInt32:
        return std::to_string(static_cast<std::int32_t>(value.IntegerValue()));
    case DbValue::kUInt32:
        return std::to_string(static_cast<std::uint32_t>(value.IntegerValue()));
    case DbValue::kInt64:
        return std::to_string(value.IntegerValue());
    case DbValue::kDouble:
    {
        char buffer[64];
        // Six significant digits lose precision: 1234567.0 renders as 1.23457e+06.
        std::snprintf(buffer, sizeof buffer, "%g", value.DoubleValue());
        return buffer;
    }
    case DbValue::kText:
        return QuoteText(value.TextValue());
    }
    return {};
}

} // namespace NRDatabase
