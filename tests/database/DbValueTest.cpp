/*
 * Pins down how a DbValue becomes SQL text and how it converts to numbers. The first test compares
 * the literals and plain text, the second the integer and floating-point reads, with the limits of
 * each type.
 */
#include "database/DbValue.h"

#include <gtest/gtest.h>

#include <limits>

namespace NRDatabase
{
namespace
{

TEST(DbValue, RendersLiteralsAsTheLayerWritesThem)
{
    struct Case
    {
        DbValue value;
        const char* text;
    };
    // Doubles keep six significant digits, so 12.3456789 becomes 12.3457. Lower-case null is
    // written as the bare keyword, while other spellings are quoted as ordinary text.
    const Case cases[] = {
        {DbValue(std::int32_t(-42)), "-42"},
        {DbValue(std::uint32_t(4000000000u)), "4000000000"},
        {DbValue(std::int64_t(-1700000000000LL)), "-1700000000000"},
        {DbValue(120.0), "120"},
        {DbValue(12.3456789), "12.3457"},
        {DbValue(0.00001), "1e-05"},
        {DbValue(1234567.5), "1.23457e+06"},
        {DbValue("a\"b"), "\"a\"\"b\""},
        {DbValue("null"), "null"},
        {DbValue("NULL"), "\"NULL\""},
        {DbValue("Null"), "\"Null\""},
        {DbValue("50%_x'"), "\"50%_x'\""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(SqlLiteral(c.value), c.text);
        // Text comes back raw, without the quotes and doubled quotes of its literal; other kinds
        // give the literal itself.
        EXPECT_EQ(c.value.ToText(), c.value.GetKind() == DbValue::kText ? c.value.TextValue() : c.text);
    }
}

TEST(DbValue, ReadsNumbersFromTextAndOtherKinds)
{
    EXPECT_EQ(DbValue("  -12abc").ToInt(), -12);
    EXPECT_EQ(DbValue("+7").ToInt(), 7);
    EXPECT_EQ(DbValue("abc").ToInt(), 0);
    EXPECT_EQ(DbValue("").ToInt64(), 0);
    EXPECT_EQ(DbValue("2147483648").ToInt(), 0); // does not fit
    EXPECT_EQ(DbValue("-2147483648").ToInt(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(DbValue("4294967295").ToUnsigned(), 4294967295u);
    // Negative text reads as 0 and does not wrap to 4294967295.
    EXPECT_EQ(DbValue("-1").ToUnsigned(), 0u);
    EXPECT_EQ(DbValue("9223372036854775807").ToInt64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(DbValue("-9223372036854775808").ToInt64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(DbValue("9223372036854775808").ToInt64(), 0);
    EXPECT_EQ(DbValue("99999999999999999999999").ToInt64(), 0);
    EXPECT_DOUBLE_EQ(DbValue(" 12.5s").ToDouble(), 12.5);
    EXPECT_EQ(DbValue("x1").ToDouble(), 0.0);
    // The value exceeds the range of a double and reads as 0, not as infinity.
    EXPECT_EQ(DbValue("1e999").ToDouble(), 0.0);

    // Numeric kinds: low 32 bits, truncation toward zero.
    EXPECT_EQ(DbValue(std::int64_t(0x1FFFFFFFFLL)).ToInt(), -1);
    // Bit 31 is set, so the kept low 32 bits read as a negative number.
    EXPECT_EQ(DbValue(std::int64_t(0xFF102030LL)).ToInt(), static_cast<std::int32_t>(0xFF102030u));
    // 0x100000005 is 2^32 + 5, and dropping the upper half leaves 5.
    EXPECT_EQ(DbValue(std::int64_t(0x100000005LL)).ToUnsigned(), 5u);
    EXPECT_EQ(DbValue(-2.9).ToInt(), -2);
    EXPECT_EQ(DbValue(2.9).ToInt64(), 2);
    EXPECT_EQ(DbValue(std::numeric_limits<double>::quiet_NaN()).ToInt(), 0);
    EXPECT_EQ(DbValue(std::uint32_t(4000000000u)).ToDouble(), 4000000000.0);
    EXPECT_EQ(DbValue().ToInt(), 0);
}

} // namespace
} // namespace NRDatabase
