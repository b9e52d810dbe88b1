/*
 * Checks a formatter that compiles a date pattern into a list of tokens and then walks that list
 * to print a date, read one back or compute a text width. Small helpers turn dates, tokens and
 * exceptions into plain comparable values, so the tests are mainly tables of input and expected
 * result. The compile tests pin the token list that the other operations depend on, and the round
 * trip near the end joins printing to parsing. Each test builds its own formatters, so the tests
 * can run in any order.
 */
#include "engine/storage/VellumDateFormat.h"

#include "engine/storage/VellumMemory.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vellum;
using tw::EncodeDate;
using tw::EncodeTime;

namespace {

TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return tw::ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, 0));
}

struct Tok {
    TDateFormatType kind;
    std::string text;
};

// The loop binds to a member of a temporary formatter, which keeps that temporary alive until the
// loop ends. This holds only while Tokens is a data member; with an accessor returning a
// reference, the formatter could be gone before the first iteration.
std::vector<Tok> Compile(std::string_view format)
{
    std::vector<Tok> out;
    for (const auto& t : TDateFormater(format).Tokens) out.push_back({t.Kind, t.Text});
    return out;
}

// The vector comparison in the compile test finds this through argument-dependent lookup, so it
// has to stay in the same namespace as Tok. The same goes for the stream operator below, which
// GoogleTest uses to print mismatches.
bool operator==(const Tok& a, const Tok& b)
{
    return a.kind == b.kind && a.text == b.text;
}

std::ostream& operator<<(std::ostream& os, const Tok& t)
{
    return os << "{" << int(t.kind) << ", '" << t.text << "'}";
}

// What a call raises: the exception kind and its message; "" when it returns.
std::string Raised(const std::function<void()>& f)
{
    // Handlers are tried from top to bottom, so tw::Exception must stay last: placed earlier, it
    // would take any type derived from it and report the wrong kind. An exception that matches
    // none of them passes through to GoogleTest.
    try {
        f();
    } catch (const EVellumException& e) {
        return "EVellumException " + std::to_string(e.NativeError) + ": " + e.Message;
    } catch (const tw::EConvertError& e) {
        return "EConvertError: " + e.Message;
    } catch (const tw::ERangeError& e) {
        return "ERangeError: " + e.Message;
    } catch (const tw::Exception& e) {
        return "Exception: " + e.Message;
    }
    return "";
}

} // namespace

TEST(DateFormat, TokenTableAndLongestToken)
{
    EXPECT_EQ(MaxDateFormatTokenLength, 5);
    EXPECT_EQ(DateFormatTokenNames[dfYYYY], "YYYY");
    EXPECT_EQ(DateFormatTokenNames[dfRM], "RM");
    EXPECT_EQ(DateFormatTokenNames[dfAMPM], "AMPM");
    // Pins the literal kind's number, because the last test relies on 27 being one past it.
    EXPECT_EQ(int(dfLiteral), 26);
}

TEST(DateFormat, CompilesLongestTokensFirst)
{
    // A token name wins over its shorter prefixes, and what matches no name becomes literal text:
    // "HH2" is HH followed by the literal "2". Neighbouring unquoted characters merge into one
    // literal, as in ", ", but quoted text stays a token of its own, so 'Week' and the space after
    // it are two.
    const std::pair<std::string, std::vector<Tok>> cases[] = {
        {"YYYY-MM-DD", {{dfYYYY, "YYYY"}, {dfLiteral, "-"}, {dfMM, "MM"}, {dfLiteral, "-"}, {dfDD, "DD"}}},
        {"'Week' DW", {{dfLiteral, "Week"}, {dfLiteral, " "}, {dfDW, "DW"}}},
        {"yyyy", {{dfYYYY, "yyyy"}}},
        {"Month", {{dfMONTH, "Month"}}},
        {"HH24", {{dfHH24, "HH24"}}},
        {"HH2", {{dfHH, "HH"}, {dfLiteral, "2"}}},
        {"AM", {{dfLiteral, "A"}, {dfM, "M"}}},
        {"'Day'", {{dfLiteral, "Day"}}},
        {"Day", {{dfDAY, "Day"}}},
        {"DDD", {{dfDDD, "DDD"}}},
        {"D/M/YY", {{dfD, "D"}, {dfLiteral, "/"}, {dfM, "M"}, {dfLiteral, "/"}, {dfYY, "YY"}}},
        {"HH24:NN:SS", {{dfHH24, "HH24"}, {dfLiteral, ":"}, {dfNN, "NN"}, {dfLiteral, ":"}, {dfSS, "SS"}}},
        {"DAY, DD MONTH", {{dfDAY, "DAY"}, {dfLiteral, ", "}, {dfDD, "DD"}, {dfLiteral, " "}, {dfMONTH, "MONTH"}}},
        {"h12:nnAMPM", {{dfH12, "h12"}, {dfLiteral, ":"}, {dfNN, "nn"}, {dfAMPM, "AMPM"}}},
        // The other quote kind is text inside quotes; an empty quoted text is a literal too.
        {"\"it's\" D", {{dfLiteral, "it's"}, {dfLiteral, " "}, {dfD, "D"}}},
        {"''", {{dfLiteral, ""}}},
        {"YY''YY", {{dfYY, "YY"}, {dfLiteral, ""}, {dfYY, "YY"}}},
        // An unclosed quote ends the literal.
        {"D 'at", {{dfD, "D"}, {dfLiteral, " "}, {dfLiteral, "at"}}},
        {"D '", {{dfD, "D"}, {dfLiteral, " "}}},
        // Non-ASCII text stays one literal, its bytes intact.
        {"D \xC3\xA0 M", {{dfD, "D"}, {dfLiteral, " \xC3\xA0 "}, {dfM, "M"}}},
        {"", {}},
    };
    for (const auto& [format, tokens] : cases) EXPECT_EQ(Compile(format), tokens) << format;
}

TEST(DateFormat, FormatsEveryToken)
{
    // Day 228 follows from the leap year: January to July have 213 days, plus 15. Sunday is 7 in
    // DW, so the week counts from Monday.
    const TDateTime aug15 = At(2004, 8, 15, 21, 7, 9);  // a Sunday
    const std::pair<std::string, std::string> cases[] = {
        {"YYYY-MM-DD", "2004-08-15"},
        {"YEAR YY Q", "2004 04 3"},
        {"MONTH MON MM M", "August Aug 08 8"},
        {"RM", "VIII"},
        {"DDD", "228"},
        {"DAY DY DW", "Sunday Sun 7"},
        {"DD D", "15 15"},
        {"HH24:NN:SS", "21:07:09"},
        {"H24:N:S", "21:7:9"},
        {"HH12 HH H12 H AMPM", "09 09 9 9 PM"},
        {"'Quarter' Q, \"day\" DDD", "Quarter 3, day 228"},
    };
    for (const auto& [format, text] : cases) EXPECT_EQ(TDateFormater(format).DateTimeToStr(aug15), text) << format;

    EXPECT_EQ(TDateFormater("YYYY-MM-DD").DateTimeToStr(At(2004, 3, 7)), "2004-03-07");
    // 31 December of a leap year gives the highest day number, 366.
    EXPECT_EQ(TDateFormater("RM DW DDD").DateTimeToStr(At(2004, 12, 31)), "XII 5 366");
    EXPECT_EQ(TDateFormater("RM DY").DateTimeToStr(At(2004, 4, 5)), "IV Mon");
    EXPECT_EQ(TDateFormater("YYYY").DateTimeToStr(At(5, 1, 1)), "0005");
    EXPECT_EQ(TDateFormater("").DateTimeToStr(aug15), "");
}

TEST(DateFormat, ZeroTimesFormatLikeAnyOtherTime)
{
    // Midnight must not be treated as a missing time. With HH it prints as 00, not 12, and as AM.
    const std::pair<std::string, std::string> midnight[] = {
        {"YYYY-MM-DD HH24:NN:SS", "2004-03-07 00:00:00"},
        {"H24:N:S", "0:0:0"},
        {"HH:NN AMPM", "00:00 AM"},
    };
    for (const auto& [format, text] : midnight)
        EXPECT_EQ(TDateFormater(format).DateTimeToStr(At(2004, 3, 7)), text) << format;
    // The TDateTime zero itself.
    EXPECT_EQ(TDateFormater("YYYY-MM-DD HH24:NN:SS").DateTimeToStr(0.0), "1899-12-30 00:00:00");
    // A pure time formats without looking at a date.
    EXPECT_EQ(TDateFormater("HH24:NN").DateTimeToStr(EncodeTime(0, 0, 0, 0)), "00:00");
    // Noon with the 12-hour tokens: hour modulo 12.
    EXPECT_EQ(TDateFormater("HH:NN AMPM").DateTimeToStr(EncodeTime(12, 30, 0, 0)), "00:30 PM");
}

TEST(DateFormat, ParsesNumbersAndWords)
{
    struct Case {
        std::string format, text;
        TDateTime expected;
    };
    // Two-digit years split between 29 and 30: 29 is read as 2029, 30 as 1930. PM adds 12 to the
    // hour, so "00:30 PM" is 12:30. A quarter stands for its first month: 2 gives (2 - 1) * 3 + 1
    // = 4, April. In dates before day zero the time fraction is subtracted, which is why 06:00 in
    // 1850 is the date minus 0.25.
    const Case cases[] = {
        {"YYYY-MM-DD", "2004-03-07", At(2004, 3, 7)},
        {"D/M/YY", "7/3/04", At(2004, 3, 7)},
        {"D/M/YY", "7/3/30", At(1930, 3, 7)},
        {"D/M/YY", "17/12/29", At(2029, 12, 17)},
        {"HH:NN AMPM", "00:30 PM", EncodeTime(12, 30, 0, 0)},
        {"HH:NN AMPM", "11:30 am", EncodeTime(11, 30, 0, 0)},
        {"HH24:NN:SS", "14:05:09", EncodeTime(14, 5, 9, 0)},
        {"H:N:S", "4:5:6", EncodeTime(4, 5, 6, 0)},
        {"YYYY Q DD", "2004 2 15", At(2004, 4, 15)},
        {"YYYY Q DD", "2004 1 15", At(2004, 1, 15)},
        {"YYYY Q", "2004 2", 0.0},   // no day read: the TDateTime zero
        {"YYYY-MM-DD HH24:NN", "2004-03-07 09:45", At(2004, 3, 7, 9, 45)},
        // Month names and Roman numerals are read, in any case.
        {"DD MONTH YYYY", "15 August 2004", At(2004, 8, 15)},
        {"DD MONTH YYYY", "15 AUGUST 2004", At(2004, 8, 15)},
        {"DD MONTH YYYY", "15 may 2004", At(2004, 5, 15)},
        {"DD MON YYYY", "15 aug 2004", At(2004, 8, 15)},
        {"MON-DD-YYYY", "Sep-01-2004", At(2004, 9, 1)},
        {"DD-RM-YYYY", "15-VIII-2004", At(2004, 8, 15)},
        {"DD-RM-YYYY", "15-viii-2004", At(2004, 8, 15)},
        {"DD-RM-YYYY", "15-IV-2004", At(2004, 4, 15)},
        {"DD-RM-YYYY", "15-XII-2004", At(2004, 12, 15)},
        {"DD-RM-YYYY", "15-X-2004", At(2004, 10, 15)},
        {"DD-RM-YYYY", "15-I-2004", At(2004, 1, 15)},
        // Day names, day numbers and literals are skipped by their width in the format.
        {"DAY, DD-MM-YYYY", "Sun, 15-08-2004", At(2004, 8, 15)},
        {"DY DD-MM-YYYY", "Su 15-08-2004", At(2004, 8, 15)},
        {"DDD YYYY-MM-DD", "228 2004-08-15", At(2004, 8, 15)},
        {"YYYY'xx'MM'yy'DD", "2004ab08cd15", At(2004, 8, 15)},
        // Before 1899-12-30 a time keeps its meaning.
        {"YYYY-MM-DD HH24:NN", "1850-01-01 06:00", EncodeDate(1850, 1, 1) - 0.25},
        {"YYYY-MM-DD", "0001-01-01", -693593.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TDateFormater(c.format).StrToDateTime(c.text), c.expected) << c.format << " / " << c.text;
}

TEST(DateFormat, ParseFailures)
{
    // The exception kind shows which stage refused the text. Text that is no integer fails in
    // conversion; -1 for a month or 0 for a quarter converts but fails the range check; month 13
    // gets as far as the date encoding and fails there.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"AMPM", "xx", "EVellumException 30129: AM/PM word expected, but 'xx' found - Native error: 30129"},
        {"HH:NN AMPM", "10:30 P", "EVellumException 30129: AM/PM word expected, but 'P' found - Native error: 30129"},
        // PM on 12 makes hour 24.
        {"HH:NN AMPM", "12:30 PM", "EConvertError: Invalid argument to time encode"},
        {"YYYY-MM-DD", "2004-13-01", "EConvertError: Invalid argument to date encode"},
        {"YYYY-MM-DD", "2004-02-30", "EConvertError: Invalid argument to date encode"},
        {"YYYY-MM-DD", "2004-0x-01", "EConvertError: '0x' is not a valid integer value"},
        {"YYYY-MM-DD", "2004-03", "EConvertError: '' is not a valid integer value"},
        {"MM", "-1", "ERangeError: Range check error"},
        {"Q", "0", "ERangeError: Range check error"},
        {"HH24:NN", "25:00", "EConvertError: Invalid argument to time encode"},
        // A month word that is not there is an error, not skipped text.
        {"DD MONTH YYYY", "15 Agosto 2004", "EConvertError: '15 Agosto 2004' is not a valid date"},
        {"DD MON YYYY", "15 08 2004", "EConvertError: '15 08 2004' is not a valid date"},
        {"DD-RM-YYYY", "15-08-2004", "EConvertError: '15-08-2004' is not a valid date"},
        {"RM", "", "EConvertError: '' is not a valid date"},
    };
    // The formatter is built inside the lambda, so an exception from compiling the format would be
    // reported here too.
    for (const auto& [format, text, raised] : cases)
        EXPECT_EQ(Raised([&] { TDateFormater(format).StrToDateTime(text); }), raised) << format << " / " << text;
}

TEST(DateFormat, FormattedTextParsesBack)
{
    // The formats keep a four-digit year, since 1850 printed as "50" would come back as 1950. They
    // also leave out day names: DAY prints "Sunday" but skips only three characters when reading,
    // which would shift the rest. The last format has no separators and works because its fields
    // are zero-padded to fixed widths.
    const char* formats[] = {"YYYY-MM-DD HH24:NN:SS", "DD.MM.YYYY H24:N:S", "D/M/YYYY HH:NN:SS AMPM",
                             "DD MONTH YYYY HH24:NN:SS", "DD MON YYYY HH24NNSS",
                             "DD-RM-YYYY HH24:NN:SS", "YYYYMMDDHH24NNSS"};
    const TDateTime values[] = {At(2004, 8, 15, 21, 7, 9), At(1999, 12, 31, 23, 59, 59), At(2000, 2, 29),
                                At(1850, 5, 1, 12, 0, 1), At(2024, 1, 1, 0, 0, 0), At(2024, 9, 30, 11, 30, 0)};
    for (const char* f : formats) {
        // One formatter prints and parses all the values, so a call that left something behind in
        // it would upset the next one.
        TDateFormater formatter(f);
        for (TDateTime v : values) {
            std::string text = formatter.DateTimeToStr(v);
            EXPECT_DOUBLE_EQ(formatter.StrToDateTime(text), v) << f << " / " << text;
        }
    }
}

TEST(DateFormat, TextWidths)
{
    // The width depends on the format alone, not on a date. M counts 2 although August prints as
    // "8". The long row has 18 tokens of width 2 and 17 spaces, 53 in total.
    const std::pair<std::string, int32_t> cases[] = {
        {"DD.MM.YYYY", 10},
        {"DAY, DD MONTH", 26},
        {"RM", 2},
        {"", 0},
        {"YEAR Q MON DDD", 14},
        {"DY DW HH12 HH24 HH H12 H24 H NN N SS S AMPM MM M DD D YY", 18 * 2 + 17},
        {"'abc'", 3},
        {"\xC3\xA0", 2},  // a literal counts its bytes
    };
    for (const auto& [format, width] : cases) EXPECT_EQ(TDateFormater(format).GetTextLength(), width) << format;
}

TEST(DateFormat, UnknownTokenKindRaises)
{
    TDateFormater f("YYYY");
    // The kind is appended by hand, as a number outside the enumeration's named kinds. It comes
    // after a valid YYYY, so parsing "2004" uses up the text first and must still raise on
    // reaching the second token.
    f.Tokens.push_back({static_cast<TDateFormatType>(27), "?"});
    EXPECT_EQ(Raised([&] { f.DateTimeToStr(0.0); }), "Exception: Unknown DateFormatType");
    EXPECT_EQ(Raised([&] { f.GetTextLength(); }), "Exception: Unknown DateFormatType");
    EXPECT_EQ(Raised([&] { f.StrToDateTime("2004"); }), "Exception: Unknown DateFormatType");
}
