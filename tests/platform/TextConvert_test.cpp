/*
 * Checks the conversions between text and numbers, dates and UTF-16: the spellings each one takes,
 * the value it gives and the exception that refuses the rest. The tests share no state, and the
 * date and wide-text conversions are checked in both directions.
 */
#include "platform/TextConvert.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tw;

TEST(FloatTexts, SyntaxAndRange)
{
    struct Case { const char* text; bool ok; long double value; };
    const Case cases[] = {
        {"1", true, 1}, {"+1.5", true, 1.5}, {".5", true, 0.5}, {"5.", true, 5}, {"1E3", true, 1000},
        {"1e-5000", true, 0}, {"  7  ", true, 7}, {"inf", true, std::numeric_limits<long double>::infinity()},
        {"", false, 0}, {".", false, 0}, {"e5", false, 0}, {"1e", false, 0}, {"0x10", false, 0},
        {"1.2.3", false, 0}, {"1 2", false, 0}, {"infinity", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok)
            EXPECT_EQ(StrToFloat(c.text), c.value);
        else
            EXPECT_THROW(StrToFloat(c.text), EConvertError);
    }
    // Too large is an error of its own kind, while 1e-5000 in the table, too small for a long
    // double, simply reads as 0.
    EXPECT_THROW(StrToFloat("1e5000"), EOverflow);
}

TEST(IntegerTexts, WholeTextWithinTheTypesRange)
{
    EXPECT_EQ(StrToInt(" -2147483648"), INT32_MIN);
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    // The trailing blank of "1 " is refused although the leading one above passes.
    for (const char* bad : {"", "-", "2147483648", "1 ", "1.0", "x1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(StrToInt(bad), EConvertError);
    }
}

TEST(DateTexts, DateTimeTextLeavesOutMidnightAndReadsBack)
{
    const TDateTime date = EncodeDate(2001, 1, 1);
    EXPECT_EQ(DateTimeToStr(date), "2001-01-01");
    const TDateTime stamp = ComposeDateTime(date, EncodeTime(13, 5, 0, 250));
    EXPECT_EQ(DateTimeToStr(stamp), "2001-01-01 13:05:00.250");
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(stamp)), stamp);
    EXPECT_DOUBLE_EQ(StrToDateTime("2001-01-01"), date);
    EXPECT_THROW(StrToDate("01.01.2001"), EConvertError);
}

TEST(WideTexts, BadBytesBecomeQuestionMarks)
{
    EXPECT_EQ(AnsiToWide("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
    EXPECT_EQ(WideToAnsi(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    // 0xC3 opens a two-byte character that "(" cannot continue, so only the lead byte is replaced.
    EXPECT_EQ(AnsiToWide("\xC3("), u"?(");
    // Built by count, since a literal cannot name a lone surrogate.
    EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800))), "?");
}
