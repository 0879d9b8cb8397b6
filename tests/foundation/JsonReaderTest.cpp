/*
 * Feeds JSON text to json::Parse and checks three results together: the returned code, the
 * juce::var and the error text. A successful read fills the var; the table of refused inputs shows
 * that a failed one leaves it void and puts a reason in the error text. Malformed text gives
 * kResult_Error, while numbers too large, nesting too deep and input too long give
 * kResult_OutOfRange. Two of the tests run from tables and attach the input text to their failure
 * messages.
 */
#include "foundation/json/JsonReader.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace nr
{
namespace
{

TEST(JsonReader, ReadsEveryKindOfValueIntoVar)
{
    juce::var v;
    juce::String error;
    ASSERT_EQ(json::Parse(std::string(R"( {"a":[1,2.5,"x",true,false,null],"b":{"c":-3,"d":{}},"e":[]} )"), v, error),
              kResult_Success)
        << error;
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(v.isObject());
    const auto* a = v["a"].getArray();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->size(), 6);
    EXPECT_TRUE((*a)[0].isInt());
    EXPECT_EQ(static_cast<int>((*a)[0]), 1);
    EXPECT_TRUE((*a)[1].isDouble());
    EXPECT_EQ(static_cast<double>((*a)[1]), 2.5);
    EXPECT_EQ((*a)[2].toString(), "x");
    EXPECT_TRUE((*a)[3].isBool() && static_cast<bool>((*a)[3]));
    EXPECT_TRUE((*a)[4].isBool() && !static_cast<bool>((*a)[4]));
    // JSON null and an unset var look alike: both are void.
    EXPECT_TRUE((*a)[5].isVoid());
    EXPECT_EQ(static_cast<int>(v["b"]["c"]), -3);
    EXPECT_TRUE(v["b"]["d"].isObject());
    ASSERT_NE(v["e"].getArray(), nullptr);
    EXPECT_TRUE(v["e"].getArray()->isEmpty());
}

TEST(JsonReader, NumbersTakeTheNarrowestVarTypeThatHoldsThem)
{
    struct Case
    {
        const char* text;
        bool isInt, isInt64, isDouble;
        double value;
    };
    // Range picks the type for whole numbers: 2147483647 is the largest int, one more goes to
    // int64, and 18446744073709551615 is past int64 and becomes a double. An exponent gives a
    // double even when the value is whole, as 1e2 does.
    const Case cases[] = {
        {"2147483647", true, false, false, 2147483647.0},
        {"-2147483648", true, false, false, -2147483648.0},
        {"2147483648", false, true, false, 2147483648.0},
        {"-9223372036854775808", false, true, false, -9223372036854775808.0},
        {"18446744073709551615", false, false, true, 18446744073709551615.0},
        {"1e2", false, false, true, 100.0},
        {"-0.5E-3", false, false, true, -0.0005},
        {"1.7976931348623157e308", false, false, true, 1.7976931348623157e308},
    };
    for (const auto& c : cases)
    {
        juce::var v;
        juce::String error;
        ASSERT_EQ(json::Parse(std::string(c.text), v, error), kResult_Success) << c.text << ": " << error;
        EXPECT_EQ(v.isInt(), c.isInt) << c.text;
        EXPECT_EQ(v.isInt64(), c.isInt64) << c.text;
        EXPECT_EQ(v.isDouble(), c.isDouble) << c.text;
        // Compared exactly, without a tolerance, so the reader has to round decimal text to the
        // same double as the literal in the table.
        EXPECT_EQ(static_cast<double>(v), c.value) << c.text;
    }
    // 9223372036854775807 exactly, which a double cannot hold.
    juce::var big;
    juce::String error;
    ASSERT_EQ(json::Parse(std::string("9223372036854775807"), big, error), kResult_Success);
    // Compared as int64, because a conversion to double would round to 9223372036854775808 and
    // hide an error of one.
    EXPECT_EQ(static_cast<juce::int64>(big), std::numeric_limits<juce::int64>::max());
    // A fraction with hundreds of digits is an ordinary, if tiny, double.
    ASSERT_EQ(json::Parse("0." + std::string(400, '0') + "1", big, error), kResult_Success) << error;
    // The text is 1e-401, below the smallest positive double, so underflow is accepted as a double
    // while overflow such as 1e400 is refused.
    EXPECT_TRUE(big.isDouble());
}

TEST(JsonReader, StringsDecodeEscapesAndUtf8)
{
    juce::var v;
    juce::String error;
    // \u00e9 escaped, the same letter raw, a surrogate pair for U+1F3B5, escaped quote, slash and newline.
    const std::string text = "\"\\u00e9\xc3\xa9\\ud83c\\udfb5\\\"\\/\\n\"";
    ASSERT_EQ(json::Parse(text, v, error), kResult_Success) << error;
    const auto s = v.toString();
    // Counts characters, not bytes: two accented letters, one symbol from the surrogate pair, a
    // quote, a slash and a newline make 6.
    ASSERT_EQ(s.length(), 6);
    EXPECT_EQ(s[0], static_cast<juce::juce_wchar>(0xe9));
    EXPECT_EQ(s[1], static_cast<juce::juce_wchar>(0xe9));
    EXPECT_EQ(s[2], static_cast<juce::juce_wchar>(0x1f3b5));
    EXPECT_EQ(s.substring(3), "\"/\n");

    // A UTF-8 byte order mark in front is skipped; a juce::String goes in as its UTF-8 bytes.
    ASSERT_EQ(json::Parse(std::string("\xef\xbb\xbf[1]"), v, error), kResult_Success) << error;
    ASSERT_EQ(json::Parse(juce::String(juce::CharPointer_UTF8("{\"k\xc3\xa9y\":\"v\"}")), v, error), kResult_Success);
    EXPECT_EQ(v[juce::Identifier(juce::String(juce::CharPointer_UTF8("k\xc3\xa9y")))].toString(), "v");
}

TEST(JsonReader, RefusesWhatIsNotStrictJsonOrNotRepresentable)
{
    struct Case
    {
        // A std::string rather than a char pointer, so that one case can carry a zero byte in the
        // middle of its 5 bytes.
        std::string text;
        Result code;
        const char* reason; // part of the error text
    };
    // Only [1,] pins a position: the bracket after the comma is the fourth byte, so bytes count
    // from 1. The last two cases are well-formed JSON whose number exceeds a double, which is why
    // their code differs.
    const Case cases[] = {
        {"", kResult_Error, "byte"},
        {"   ", kResult_Error, "byte"},
        {"{", kResult_Error, "byte"},
        {"[1,]", kResult_Error, "byte 4"},
        {"{\"a\":1,}", kResult_Error, "byte"},
        {"{'a':1}", kResult_Error, "byte"},
        {"{a:1}", kResult_Error, "byte"},
        {"{\"a\":1} x", kResult_Error, "byte"},
        {"[1] [2]", kResult_Error, "byte"},
        {"// note\n1", kResult_Error, "byte"},
        {"NaN", kResult_Error, "byte"},
        {"[Infinity]", kResult_Error, "byte"},
        {"01", kResult_Error, "byte"},
        {"+1", kResult_Error, "byte"},
        {"0x10", kResult_Error, "byte"},
        {"\"tab\there\"", kResult_Error, "byte"},     // raw control character in a string
        {"\"\xff\"", kResult_Error, "UTF-8"},         // not UTF-8 at all
        {"\"\xc0\xaf\"", kResult_Error, "UTF-8"},     // overlong encoding of '/'
        {"\"\xed\xa0\x80\"", kResult_Error, "UTF-8"}, // a surrogate encoded as UTF-8
        {"\"\xe2\x82\"", kResult_Error, "UTF-8"},     // truncated sequence
        {"\"\\ud800\"", kResult_Error, "surrogate"},  // lone high surrogate
        {"\"\\udc00x\"", kResult_Error, "surrogate"}, // lone low surrogate
        {"\"\\x41\"", kResult_Error, "byte"},
        {"{\"a\":1,\"a\":2}", kResult_Error, "duplicate key \"a\""},
        {"{\"o\":{\"b\":[],\"b\":{}}}", kResult_Error, "duplicate key \"b\""},
        {"{\"\":1}", kResult_Error, "empty key"},
        {"\"a\\u0000b\"", kResult_Error, "NUL"},
        {"{\"a\\u0000\":1}", kResult_Error, "NUL"},
        {std::string("[1,\0]", 5), kResult_Error, "byte"},
        {"1e400", kResult_OutOfRange, "out of range"},
        {"[-1" + std::string(400, '0') + "]", kResult_OutOfRange, "out of range"},
    };
    for (const auto& c : cases)
    {
        juce::var v(42); // a failed read leaves no stale value behind
        juce::String error;
        EXPECT_EQ(json::Parse(c.text, v, error), c.code) << c.text;
        EXPECT_TRUE(v.isVoid()) << c.text;
        EXPECT_TRUE(error.contains(c.reason)) << c.text << " gave: " << error;
    }
}

TEST(JsonReader, DepthAndSizeLimitsAreExactAndCheap)
{
    juce::var v;
    juce::String error;
    // The first field limits bytes, the second depth. Arrays and objects both count: [{"a":[1]}]
    // is array, object, array, so 3 levels pass, and one more inner array makes 4.
    const json::Limits three{1024, 3};
    EXPECT_EQ(json::Parse(std::string("[{\"a\":[1]}]"), v, error, three), kResult_Success) << error;
    EXPECT_EQ(json::Parse(std::string("[{\"a\":[[]]}]"), v, error, three), kResult_OutOfRange);
    EXPECT_TRUE(error.contains("deeper than 3")) << error;
    EXPECT_TRUE(v.isVoid());

    // Far deeper than any stack could recurse: refused at the limit, without a crash.
    EXPECT_EQ(json::Parse(std::string(1000000, '['), v, error), kResult_OutOfRange);
    // Without explicit limits the depth limit is 64, inclusive: 64 nested arrays load and 65 are
    // refused.
    EXPECT_EQ(json::Parse(std::string(64, '[') + std::string(64, ']'), v, error), kResult_Success) << error;
    EXPECT_EQ(json::Parse(std::string(65, '[') + std::string(65, ']'), v, error), kResult_OutOfRange);

    const json::Limits tenBytes{10, 64};
    // The byte limit is inclusive too: this text is exactly 10 bytes and passes, the next is 11.
    EXPECT_EQ(json::Parse(std::string("[1,2,3,45]"), v, error, tenBytes), kResult_Success) << error;
    EXPECT_EQ(json::Parse(std::string("[1,2,3,456]"), v, error, tenBytes), kResult_OutOfRange);
    EXPECT_TRUE(error.contains("11 bytes")) << error;
    juce::MemoryBlock block("[1,2,3,456]", 11);
    EXPECT_EQ(json::Parse(block, v, error, tenBytes), kResult_OutOfRange);
    // A null pointer with size 0 counts as malformed input, not as a limit exceeded.
    EXPECT_EQ(json::Parse(nullptr, 0, v, error), kResult_Error);
}

} // namespace
} // namespace nr
