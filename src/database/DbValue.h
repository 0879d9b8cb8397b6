#pragma once

#include <cstdint>
#include <string>

namespace NRDatabase
{

/** One statement parameter or result cell. The kind decides how the value is bound and rendered. */
class DbValue
{
public:
    enum Kind
    {
        kInt32 = 0,
        kUInt32 = 1,
        kDouble = 2,
        kInt64 = 3,
        kText = 4
    };

    DbValue() = default;
    DbValue(std::int32_t v) : kind(kInt32), integer(v) {}
    DbValue(std::uint32_t v) : kind(kUInt32), integer(v) {}
    DbValue(double v) : kind(kDouble), real(v) {}
    DbValue(std::int64_t v) : kind(kInt64), integer(v) {}
    DbValue(std::string v) : kind(kText), text(std::move(v)) {}
    DbValue(const char* v) : kind(kText), text(v) {}

    Kind GetKind() const { return kind; }

    /** Numbers convert plainly (64-bit and unsigned values keep their low 32 bits for 32-bit targets,
        doubles truncate toward zero); text is parsed from its start after optional blanks and a sign,
        ignoring what follows; unreadable or out-of-range text gives 0. */
    std::int32_t ToInt() const;
    std::uint32_t ToUnsigned() const;
    double ToDouble() const;
    std::int64_t ToInt64() const;
    /** Text as is; numbers as SqlLiteral renders them. */
    std::string ToText() const;
    /** ToText, moving the text out of a text value (which is left empty). */
    std::string TakeText();

    /** Raw storage for binding. */
    std::int64_t IntegerValue() const { return integer; }
    double DoubleValue() const { return real; }
    const std::string& TextValue() const { return text; }

private:
    Kind kind = kInt32;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

/** Double-quoted text with inner double quotes doubled; the text null stays bare. Only for readable
    renderings (log lines, ToText): statements never carry values in their text. */
std::string QuoteText(const std::string& text);

/** The value as SQL text: integers in decimal, doubles in %g form (six significant digits), text quoted. */
std::string SqlLiteral(const DbValue& value);

} // namespace NRDatabase
