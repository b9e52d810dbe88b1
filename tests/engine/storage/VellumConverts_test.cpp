/*
 * Checks how stored values of different types meet: which type two of them share, how one is
 * converted to another, how float and date texts are written and read back, and how two values
 * compare. Inputs and expected results are both built as a Raw, a type code with its stored bytes,
 * so a conversion can be checked byte for byte. Convert and Cmp carry such values into the engine,
 * while ErrorOf and CastError turn a failure into a message to compare. Blocks handed out by the
 * engine go back through its memory manager, and tests that switch the collation locale reset it
 * before they end.
 */
#include "engine/storage/VellumConverts.h"

#include "engine/storage/VellumDateUtils.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace vellum;

namespace {

using namespace vellum::BaseTypes;

// A raw value in its stored form.
struct Raw {
    // Holds one of the BaseTypes codes; 0 means untyped, which meets nothing and cannot be a
    // conversion target.
    uint8_t type = 0;
    std::vector<uint8_t> bytes;
    const void* data() const { return bytes.data(); }
    // For texts this counts the terminator added by Text and Wide: "ab" takes 3 bytes as ANSI and
    // 6 as UTF-16.
    int32_t size() const { return static_cast<int32_t>(bytes.size()); }
};

// The C++ type of the argument, not the type code, decides how many bytes are stored, so the two
// must agree. The typed helpers below see to that through their parameters; a bare int passed with
// LOGICAL would give 4 bytes in place of 2.
template <class T> Raw Fixed(uint8_t type, T v)
{
    Raw r{type, std::vector<uint8_t>(sizeof v)};
    std::memcpy(r.bytes.data(), &v, sizeof v);
    return r;
}
Raw I8(int8_t v) { return Fixed(SIGNEDINT8, v); }
Raw I16(int16_t v) { return Fixed(SIGNEDINT16, v); }
Raw I32(int32_t v) { return Fixed(SIGNEDINT32, v); }
Raw I64(int64_t v) { return Fixed(SIGNEDINT64, v); }
Raw U16(uint16_t v) { return Fixed(UNSIGNEDINT16, v); }
Raw U32(uint32_t v) { return Fixed(UNSIGNEDINT32, v); }
Raw Sgl(float v) { return Fixed(SINGLE, v); }
Raw Dbl(double v) { return Fixed(FLOAT, v); }
Raw Cur(double v) { return Fixed(CURRENCY, v); }
Raw Ext(long double v)
{
    // The stored form has 10 bytes, while a long double in memory is often padded to 12 or 16, so
    // the value goes through the engine's own writer and not through Fixed.
    Raw r{EXTENDED, std::vector<uint8_t>(10)};
    LongDoubleToExtended(v, r.bytes.data());
    return r;
}
Raw Dt(int32_t days) { return Fixed(DATE, days); }
Raw Tm(int32_t ms) { return Fixed(TIME, ms); }
Raw Stamp(int32_t days, int32_t ms)
{
    Raw r{DATETIME, std::vector<uint8_t>(8)};
    // Day number in the first four bytes, milliseconds of the day in the next four. The comparison
    // tests rely on this split when they vary one part and keep the other.
    std::memcpy(r.bytes.data(), &days, 4);
    std::memcpy(r.bytes.data() + 4, &ms, 4);
    return r;
}
// True is stored as -1 in two bytes, so a conversion that produced 1 would fail the byte
// comparison even though it also counts as true.
Raw Bool(bool v) { return Fixed(LOGICAL, static_cast<int16_t>(v ? -1 : 0)); }
Raw Text(uint8_t type, const std::string& s)
{
    Raw r{type, std::vector<uint8_t>(s.begin(), s.end())};
    r.bytes.push_back(0);
    return r;
}
Raw Wide(uint8_t type, const std::u16string& s)
{
    Raw r{type, {}};
    for (char16_t c : s) {
        // Low byte first whatever the host's order: the euro sign 0x20AC becomes AC 20.
        r.bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        r.bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    r.bytes.push_back(0);
    r.bytes.push_back(0);
    return r;
}

// Converts and hands back the result as a Raw of the target type; the engine block is freed.
Raw Convert(const Raw& source, uint8_t target)
{
    int32_t size = -1;
    // The length of the new block comes back through size, and the last argument limits how far
    // the source is read.
    void* p = ConvertData(source.data(), source.type, target, size, source.size());
    // The bytes are copied out before the block is freed; the Raw owns its copy, so callers have
    // nothing to release.
    Raw r{target, std::vector<uint8_t>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size)};
    MemoryManager().FreeAndNillMem(p);
    return r;
}

// Runs f and returns the engine's message, storing the native error number if code is given.
// Another kind of exception gives a text starting with "foreign: ", and a call that does not throw
// gives "no error". Neither can equal an expected engine message, and both leave code untouched.
template <class F> std::string ErrorOf(F&& f, int32_t* code = nullptr)
{
    try {
        f();
    } catch (const EVellumException& e) {
        if (code) *code = e.NativeError;
        return e.Message;
    } catch (const std::exception& e) {
        return std::string("foreign: ") + e.what();
    }
    return "no error";
}

std::string CastError(int32_t code, const char* from, const char* to)
{
    // With 30051, STRING and DATE this gives: Cannot cast from 'STRING' to 'DATE' - Native error:
    // 30051.
    return std::string("Cannot cast from '") + from + "' to '" + to + "' - Native error: " + std::to_string(code);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Common type

TEST(GetCommonDataType, TableSpotChecks)
{
    struct Case { uint8_t a, b, expected; };
    // An expected 0 means that the two types have no common type. SIGNEDINT8 with UNSIGNEDINT16
    // needs SIGNEDINT32, because -1 does not fit the unsigned type and 65535 does not fit 16
    // signed bits. Codes past the last type, here 25 and 255, also give 0, so a bad code must not
    // be used as a table index unchecked.
    const Case cases[] = {
        {SIGNEDINT8, UNSIGNEDINT16, SIGNEDINT32}, {UNSIGNEDINT16, SIGNEDINT8, SIGNEDINT32},
        {CURRENCY, SIGNEDINT32, CURRENCY}, {SIGNEDINT32, CURRENCY, CURRENCY},
        {DATE, DATETIME, DATE}, {DATETIME, DATE, DATE}, {DATE, TIME, DATETIME}, {TIME, DATE, DATETIME},
        {TIME, DATETIME, TIME}, {BLOB, BLOB, 0}, {BYTES, BYTES, 0}, {VARBYTES, VARBYTES, 0},
        // String met with a memo: each order has its own answer.
        {STRING, MEMO, CHAR}, {MEMO, STRING, STRING}, {WIDECHAR, MEMO, CHAR}, {MEMO, WIDECHAR, WIDECHAR},
        {STRING, WIDEMEMO, WIDECHAR}, {WIDEMEMO, STRING, WIDESTRING}, {WIDESTRING, MEMO, CHAR},
        {MEMO, WIDEMEMO, WIDEMEMO}, {MEMO, MEMO, MEMO}, {MEMO, SIGNEDINT32, 0},
        // A number meets a string as the string; a string meets a date as the date.
        {SIGNEDINT32, STRING, STRING}, {FLOAT, WIDECHAR, WIDECHAR}, {STRING, DATE, DATE},
        {CHAR, STRING, STRING}, {CHAR, WIDESTRING, WIDESTRING}, {STRING, WIDECHAR, WIDECHAR},
        // Signed and unsigned meet in the smallest signed type holding both.
        {UNSIGNEDINT8, SIGNEDINT8, SIGNEDINT16}, {UNSIGNEDINT32, SIGNEDINT16, SIGNEDINT64},
        {UNSIGNEDINT8, UNSIGNEDINT32, UNSIGNEDINT32}, {SINGLE, SIGNEDINT64, SINGLE},
        {FLOAT, EXTENDED, EXTENDED}, {LOGICAL, UNSIGNEDINT8, UNSIGNEDINT8}, {LOGICAL, CURRENCY, 0},
        {LOGICAL, DATE, 0}, {CURRENCY, DATE, 0}, {FLOAT, DATE, DATE}, {EXTENDED, TIME, TIME},
        {LOGICAL, LOGICAL, LOGICAL}, {0, CHAR, 0}, {CHAR, 25, 0}, {255, 255, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetCommonDataType(c.a, c.b), c.expected) << int(c.a) << " x " << int(c.b);
}

TEST(GetCommonDataType, SymmetricExceptStringAndMemo)
{
    // This range check needs the string type codes to stay consecutive from CHAR to WIDESTRING.
    auto isString = [](uint8_t t) { return t >= CHAR && t <= WIDESTRING; };
    auto isMemo = [](uint8_t t) { return t == MEMO || t == WIDEMEMO; };
    for (uint8_t a = 0; a <= 24; ++a)
        for (uint8_t b = 0; b <= 24; ++b) {
            // Pairs of a string and a memo are left out because their answer depends on the order;
            // the spot checks above list both orders for them.
            if ((isString(a) && isMemo(b)) || (isMemo(a) && isString(b))) continue;
            EXPECT_EQ(GetCommonDataType(a, b), GetCommonDataType(b, a)) << int(a) << " x " << int(b);
        }
    for (uint8_t t = 1; t <= 24; ++t) {
        // A type meets itself as itself, except for the three binary types, which have no common
        // type even with their own kind.
        uint8_t expected = (t == BLOB || t == BYTES || t == VARBYTES) ? 0 : t;
        EXPECT_EQ(GetCommonDataType(t, t), expected) << int(t);
    }
}

TEST(GetCommonFieldType, PrefersTheOperandsOwnFieldTypes)
{
    // Field types: 5 ShortInt, 6 SmallInt, 7 Integer, 10 Word, 12 AutoInc, 3 WideChar, 2 Varchar.
    EXPECT_EQ(GetCommonFieldType(7, 6), 7);
    // Swapping the operands must not change the answer: SmallInt widens to Integer from either
    // side.
    EXPECT_EQ(GetCommonFieldType(6, 7), 7);
    EXPECT_EQ(GetCommonFieldType(12, 5), 12);  // AutoInc keeps its own field type
    EXPECT_EQ(GetCommonFieldType(5, 10), 7);   // meet in SIGNEDINT32, neither is: Integer
    // Text field types follow the same rule as numbers: Varchar and WideChar meet in the wide
    // type, which is already the second operand's own.
    EXPECT_EQ(GetCommonFieldType(2, 3), 3);
    EXPECT_EQ(GetCommonFieldType(31, 31), 0);  // BLOB meets nothing
}

// ---------------------------------------------------------------------------------------------
// Conversion

TEST(ConvertData, ValuesBetweenTypes)
{
    struct Case {
        const char* name;
        Raw source;
        // Supplies the target type as well as the bytes wanted, so each case needs no separate
        // target field.
        Raw expected;
    };
    // With 693594 as 1899-12-30, the scale used further down, this is 36526 days later:
    // 2000-01-01.
    const int32_t d = 730120;  // a day number
    // Several results come from day arithmetic, with 86400000 milliseconds to a day. Half a day is
    // 43200000, and 21600000 is a quarter, so day 3 with that time becomes 3.25. As a time,
    // 86400005.5 loses its whole day and its fraction and leaves 5. Currency is rounded to four
    // decimals on its way to or from text, 1.23456 giving 1.2346, but is cut toward zero as an
    // integer, -7.99 giving -7. A memo target takes the bytes of a text as they are, even when one
    // side is wide and the other is not.
    const Case cases[] = {
        {"text to float", Text(STRING, "3.5"), Dbl(3.5)},
        {"float to text", Dbl(3.5), Text(STRING, "3.5")},
        {"blanks around a float text", Text(STRING, "  -2.5e2 "), Dbl(-250)},
        {"text to int", Text(STRING, "  -42"), I32(-42)},
        {"text to int64", Text(STRING, "-9223372036854775808"), I64(INT64_MIN)},
        {"text yes is false", Text(STRING, "yes"), Bool(false)},
        {"text TRUE", Text(STRING, "TRUE"), Bool(true)},
        {"text true", Text(CHAR, "true"), Bool(true)},
        {"text 1", Text(STRING, "1"), Bool(true)},
        {"logical to text", Bool(true), Text(STRING, "True")},
        {"logical false to text", Bool(false), Text(CHAR, "False")},
        {"logical to int", Bool(true), U16(1)},
        {"logical to float", Bool(true), Dbl(1.0)},
        {"zero to logical", I32(0), Bool(false)},
        {"int to logical", I64(-7), Bool(true)},
        {"signed widens", I8(-1), I64(-1)},
        {"unsigned zero-extends", U32(4294967295u), I64(4294967295LL)},
        {"unsigned to float", U32(4294967295u), Dbl(4294967295.0)},
        {"int to text", I64(INT64_MIN), Text(STRING, "-9223372036854775808")},
        {"int to wide text", U16(65535), Wide(WIDESTRING, u"65535")},
        {"int to currency", I32(-3), Cur(-3)},
        {"int to date", I32(d), Dt(d)},
        {"int to time", I32(5000), Tm(5000)},
        {"int to datetime", I16(12), Stamp(12, 0)},
        {"float truncates", Dbl(2.9), I32(2)},
        {"negative float truncates", Dbl(-2.9), I8(-2)},
        {"float to single", Dbl(0.5), Sgl(0.5f)},
        {"float to date", Dbl(d + 0.75), Dt(d)},
        {"float to time", Dbl(86400005.5), Tm(5)},
        {"float to datetime", Dbl(d + 0.5), Stamp(d, 43200000)},
        {"datetime to float", Stamp(d, 43200000), Dbl(d + 0.5)},
        {"datetime without date to float", Stamp(NullDateDays, 43200000), Dbl(0.5)},
        {"datetime to currency", Stamp(3, 21600000), Cur(3.25)},
        {"datetime to date", Stamp(d, 5000), Dt(d)},
        {"datetime to time", Stamp(d, 5000), Tm(5000)},
        {"datetime to int", Stamp(d, 5000), I32(d)},
        {"empty datetime is false", Stamp(NullDateDays, 0), Bool(false)},
        {"datetime with time is true", Stamp(NullDateDays, 1), Bool(true)},
        {"date to time", Dt(86400005), Tm(5)},
        {"date to datetime", Dt(d), Stamp(d, 0)},
        {"no date is false", Dt(NullDateDays), Bool(false)},
        {"date is true", Dt(1), Bool(true)},
        {"time to datetime", Tm(5000), Stamp(NullDateDays, 5000)},
        {"time to date", Tm(7), Dt(7)},
        {"midnight is false", Tm(0), Bool(false)},
        {"currency to text", Cur(1.23456), Text(STRING, "1.2346")},
        {"whole currency to text", Cur(-2), Text(STRING, "-2")},
        {"currency fraction to text", Cur(-0.5), Text(STRING, "-0.5")},
        {"currency truncates", Cur(-7.99), I32(-7)},
        {"text to currency", Text(STRING, "1.23456"), Cur(1.2346)},
        {"currency to logical", Cur(0.0), Bool(false)},
        {"ansi to wide", Text(STRING, "h\xC3\xA9llo"), Wide(WIDESTRING, u"h\u00e9llo")},
        {"wide to ansi", Wide(WIDECHAR, u"\u20ac1"), Text(STRING, "\xE2\x82\xAC" "1")},
        {"wide text to int", Wide(WIDESTRING, u"77"), I32(77)},
        {"memo to int", Text(MEMO, "12"), I32(12)},
        {"memo to wide", Text(MEMO, "ab"), Wide(WIDECHAR, u"ab")},
        {"text to memo keeps its form", Text(STRING, "ab"), Text(WIDEMEMO, "ab")},
        {"wide text to memo keeps its form", Wide(WIDESTRING, u"ab"), Wide(MEMO, u"ab")},
        {"single to text, shortest", Sgl(0.1f), Text(STRING, "0.1")},
        {"extended to float", Ext(0.25L), Dbl(0.25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raw r = Convert(c.source, c.expected.type);
        // Comparing bytes and not values also checks the length and the terminator, and leaves no
        // tolerance for floats.
        EXPECT_EQ(r.bytes, c.expected.bytes);
    }
}

TEST(ConvertData, FailuresNameBothTypes)
{
    struct Case {
        const char* name;
        Raw source;
        uint8_t target;
        int32_t code;
        const char* from;
        const char* to;
    };
    // Code 30051 goes with a value that the target cannot take, such as 300 for a SIGNEDINT8 that
    // ends at 127. Code 30052 goes with a refused pair of types, but also with a source that has
    // nothing to write: a DATE without a date, an empty DATETIME, an empty text going to CHAR.
    // Integer texts may have blanks in front but not behind, so "12 " fails here, while a float
    // text with blanks on both sides converts.
    const Case cases[] = {
        {"out of range", Text(STRING, "300"), SIGNEDINT8, 30051, "STRING", "SIGNEDINT8"},
        {"refused pair", I32(1), BLOB, 30052, "SIGNEDINT32", "BLOB"},
        {"not a number", Text(STRING, "1x"), SIGNEDINT32, 30051, "STRING", "SIGNEDINT32"},
        {"trailing blank", Text(STRING, "12 "), SIGNEDINT32, 30051, "STRING", "SIGNEDINT32"},
        {"empty text", Text(STRING, ""), SIGNEDINT32, 30051, "STRING", "SIGNEDINT32"},
        {"negative to unsigned", I8(-1), UNSIGNEDINT16, 30051, "SIGNEDINT8", "UNSIGNEDINT16"},
        {"beyond int32", Dbl(1e10), SIGNEDINT32, 30051, "FLOAT", "SIGNEDINT32"},
        {"beyond single", Dbl(1e300), SINGLE, 30051, "FLOAT", "SINGLE"},
        {"beyond double", Ext(1e4000L), FLOAT, 30051, "EXTENDED", "FLOAT"},
        {"nan to int", Dbl(std::nan("")), SIGNEDINT64, 30051, "FLOAT", "SIGNEDINT64"},
        {"int64 to date", I64(1LL << 40), DATE, 30051, "SIGNEDINT64", "DATE"},
        {"int64 to time", I64(-(1LL << 40)), TIME, 30051, "SIGNEDINT64", "TIME"},
        {"no date to text", Dt(NullDateDays), STRING, 30052, "DATE", "STRING"},
        {"empty datetime to text", Stamp(NullDateDays, 0), STRING, 30052, "DATETIME", "STRING"},
        {"empty text to text", Text(STRING, ""), CHAR, 30052, "STRING", "CHAR"},
        {"logical to date", Bool(true), DATE, 30052, "LOGICAL", "DATE"},
        {"logical to currency", Bool(true), CURRENCY, 30052, "LOGICAL", "CURRENCY"},
        {"currency to datetime", Cur(1), DATETIME, 30052, "CURRENCY", "DATETIME"},
        {"date to memo", Dt(1), MEMO, 30052, "DATE", "MEMO"},
        {"bytes to text", Raw{BYTES, {1, 2}}, STRING, 30052, "BYTES", "STRING"},
        {"text to bytes", Text(STRING, "a"), VARBYTES, 30052, "STRING", "VARBYTES"},
        {"untyped", I32(1), 0, 30052, "SIGNEDINT32", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 0 makes the second check fail if no engine exception arrives to set the
        // code.
        int32_t code = 0;
        EXPECT_EQ(ErrorOf([&] { Convert(c.source, c.target); }, &code), CastError(c.code, c.from, c.to));
        EXPECT_EQ(code, c.code);
    }
    // A double beyond the money range still converts to a double; only its text fails.
    EXPECT_EQ(ErrorOf([&] { Convert(Cur(1e300), STRING); }), CastError(30051, "CURRENCY", "STRING"));
}

TEST(ConvertData, TextToUnsigned32TakesTheWholeRange)
{
    // Read as an int32, the text could not reach above 2147483647.
    EXPECT_EQ(Convert(Text(STRING, "4294967295"), UNSIGNEDINT32).bytes, U32(4294967295u).bytes);
    // 2147483648 is 2^31, the first value that an int32 cannot hold.
    EXPECT_EQ(Convert(Text(STRING, "2147483648"), UNSIGNEDINT32).bytes, U32(2147483648u).bytes);
    EXPECT_EQ(Convert(Wide(WIDESTRING, u"3000000000"), UNSIGNEDINT32).bytes, U32(3000000000u).bytes);
    // 4294967296 is 2^32, one past the top of the range. It has to be refused and must not wrap to
    // 0, just as -1 must not wrap to 4294967295.
    EXPECT_EQ(ErrorOf([] { Convert(Text(STRING, "4294967296"), UNSIGNEDINT32); }),
              CastError(30051, "STRING", "UNSIGNEDINT32"));
    EXPECT_EQ(ErrorOf([] { Convert(Text(STRING, "-1"), UNSIGNEDINT32); }),
              CastError(30051, "STRING", "UNSIGNEDINT32"));
    // The other int32-read targets keep their int32 text.
    EXPECT_EQ(ErrorOf([] { Convert(Text(STRING, "2147483648"), SIGNEDINT32); }),
              CastError(30051, "STRING", "SIGNEDINT32"));
}

TEST(ConvertData, WideMemoIsReadAsUtf16)
{
    // Read as ANSI text, the UTF-16 bytes of "ab" would stop after the "a".
    EXPECT_EQ(Convert(Wide(WIDEMEMO, u"ab"), WIDESTRING).bytes, Wide(WIDESTRING, u"ab").bytes);
    // Six source bytes, 61 00 62 00 00 00, become the three bytes 61 62 00.
    EXPECT_EQ(Convert(Wide(WIDEMEMO, u"ab"), STRING).bytes, Text(STRING, "ab").bytes);
    // Conversions to numbers go through the same UTF-16 reading; taken as ANSI, the text would end
    // after the "1" and give 1 in place of 15.
    EXPECT_EQ(Convert(Wide(WIDEMEMO, u"15"), SIGNEDINT32).bytes, I32(15).bytes);
}

TEST(ConvertData, ReadsNoFurtherThanTheSourceSize)
{
    // BLOB bytes without a terminator: the size ends the text.
    Raw blob{BLOB, {'a', 'b', 'c'}};
    // The result is terminated although the source was not: three bytes in, four bytes out.
    EXPECT_EQ(Convert(blob, STRING).bytes, Text(STRING, "abc").bytes);
    Raw wide{WIDESTRING, {'x', 0, 'y'}};  // odd size, no terminator
    // Three bytes hold one whole UTF-16 unit, so the stray "y" byte is dropped and not paired with
    // whatever follows it in memory.
    EXPECT_EQ(Convert(wide, STRING).bytes, Text(STRING, "x").bytes);
    // A fixed-size value shorter than its type is refused, not read past.
    Raw shortInt{SIGNEDINT32, {1, 0}};
    // Two bytes cannot hold an int32. The pair itself is allowed, so the failure is reported as a
    // bad value, 30051, and not as a refused pair.
    EXPECT_EQ(ErrorOf([&] { Convert(shortInt, FLOAT); }), CastError(30051, "SIGNEDINT32", "FLOAT"));
}

TEST(ConvertData, TheSecondEntryGivesTheSameBlock)
{
    Raw v = I32(-5);
    // This form takes no source size and reports none for the result, so the source has to be
    // complete for its type. The length must then be asked of the memory manager.
    void* p = ConvertData(v.data(), SIGNEDINT32, STRING);
    EXPECT_STREQ(static_cast<const char*>(p), "-5");
    // Two characters and the terminator: the block is no larger than the text needs.
    EXPECT_EQ(MemoryManager().GetMemSize(p), 3);
    // The block belongs to the caller, and here no Convert stands in between to free it.
    MemoryManager().FreeAndNillMem(p);
}

TEST(ConvertData, DateTextsRoundTrip)
{
    const int32_t day = 730120;
    EXPECT_EQ(Convert(Convert(Dt(day), STRING), DATE).bytes, Dt(day).bytes);
    // 45296000 milliseconds are 12:34:56, so hours, minutes and seconds all differ and a mix-up
    // between them would show.
    EXPECT_EQ(Convert(Convert(Tm(45296000), STRING), TIME).bytes, Tm(45296000).bytes);
    EXPECT_EQ(Convert(Convert(Stamp(day, 45296000), WIDESTRING), DATETIME).bytes,
              Stamp(day, 45296000).bytes);
    // A DATETIME without a date part is written as its time of day.
    EXPECT_EQ(Convert(Convert(Stamp(NullDateDays, 45296000), STRING), TIME).bytes, Tm(45296000).bytes);
    EXPECT_EQ(ErrorOf([] { Convert(Text(STRING, "not a date"), DATE); }), CastError(30051, "STRING", "DATE"));
}

TEST(ConvertData, DateTextsAreYearMonthDayAnd24HourTime)
{
    const int32_t day = DateToDays(tw::EncodeDate(2004, 3, 7));
    // 12:30:00 comes to 45000000 milliseconds.
    const int32_t ms = (12 * 3600 + 30 * 60) * 1000;
    // The text, and what reading it back as the value's type gives.
    struct Case { Raw value; const char* text; Raw back; };
    // Parts that are zero can drop out of the text. Milliseconds appear only when there are some,
    // padded to three digits, and a DATETIME at midnight is written as its date alone. A TIME of 0
    // is still written in full, since it would otherwise have no text at all.
    const Case cases[] = {
        {Dt(day), "2004-03-07", Dt(day)},
        {Tm(ms), "12:30:00", Tm(ms)},
        {Tm(0), "00:00:00", Tm(0)},  // midnight has a text of its own
        {Tm(ms + 250), "12:30:00.250", Tm(ms + 250)},
        {Stamp(day, ms + 9000), "2004-03-07 12:30:09", Stamp(day, ms + 9000)},
        {Stamp(day, 0), "2004-03-07", Stamp(day, 0)},
        // Without a date part only the time of day is written; it reads back on 1899-12-30.
        {Stamp(NullDateDays, ms), "12:30:00", Stamp(693594, ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Convert(c.value, STRING).bytes, Text(STRING, c.text).bytes);
        // Reading back uses the type of the original value, so a DATETIME has to accept a date
        // alone, a time alone or both.
        EXPECT_EQ(Convert(Text(STRING, c.text), c.value.type).bytes, c.back.bytes);
    }
    // Looser forms read too; impossible dates and times do not.
    EXPECT_EQ(Convert(Text(STRING, " 2004-3-7 "), DATE).bytes, Dt(day).bytes);
    // Seconds may be missing and count as 0, and more than one blank may stand between date and
    // time.
    EXPECT_EQ(Convert(Text(STRING, "2004-03-07  12:30"), DATETIME).bytes, Stamp(day, ms).bytes);
    // Digits after the point are a decimal fraction of a second, so .25 means 250 milliseconds and
    // not 25.
    EXPECT_EQ(Convert(Text(STRING, "12:30:00.25"), TIME).bytes, Tm(ms + 250).bytes);
    // A DATETIME takes a date or a time on its own, so each of these is refused for what it
    // contains: a day February lacks, slashes as separators, hour 24, minute 60, trailing text, or
    // nothing at all.
    for (const char* bad : {"2004-02-30", "2004/03/07", "24:00", "12:60", "2004-03-07 x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ErrorOf([&] { Convert(Text(STRING, bad), DATETIME); }), CastError(30051, "STRING", "DATETIME"));
    }
}

// ---------------------------------------------------------------------------------------------
// Float texts

TEST(FloatTexts, EveryWrittenFloatReadsBack)
{
    // The extremes sit among ordinary fractions: 5e-324 is the smallest double above zero and
    // DBL_MAX the largest finite one. For -0.0 only the byte comparison can tell whether the sign
    // survived, because -0.0 == 0.0 holds.
    const double doubles[] = {0.1, 1.0 / 3, 2.0 / 3, 1e300, -1e-300, 5e-324, 123456789.125,
                              DBL_MAX, -0.0, 1e15, 1e16, 1e-5, 100, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (double x : doubles) {
        SCOPED_TRACE(x);
        Raw back = Convert(Convert(Dbl(x), STRING), FLOAT);
        EXPECT_EQ(back.bytes, Dbl(x).bytes);
    }
    // 1e-45f is the smallest single above zero. 16777217 is 2^24 + 1, which a single cannot hold,
    // so the literal is already rounded to 16777216 before it is converted.
    const float singles[] = {0.1f, 1.0f / 3, FLT_MAX, 1e-45f, 16777217.0f};
    for (float x : singles) {
        SCOPED_TRACE(x);
        EXPECT_EQ(Convert(Convert(Sgl(x), STRING), SINGLE).bytes, Sgl(x).bytes);
    }
    // These need more than a double offers: 1e4000 lies far beyond its range, and
    // 12345678901234567890 takes 64 bits of mantissa where a double has 53. A conversion passing
    // through double on the way would change them.
    const long double extendeds[] = {0.1L, 1.0L / 3, 1e4000L, -1e-4000L, 12345678901234567890.0L};
    for (long double x : extendeds) {
        SCOPED_TRACE(static_cast<double>(x));
        EXPECT_EQ(Convert(Convert(Ext(x), WIDESTRING), EXTENDED).bytes, Ext(x).bytes);
    }
    Raw nan = Convert(Convert(Dbl(std::nan("")), STRING), FLOAT);
    double v;
    std::memcpy(&v, nan.bytes.data(), 8);
    // A NaN equals nothing, itself included, and its sign and payload bits may differ after the
    // trip, so only its being a NaN is checked and not its bytes.
    EXPECT_TRUE(std::isnan(v));
}

using test_support::CommaLocale;

TEST(FloatTexts, PointWhateverTheLocale)
{
    // Has to stay in scope to the end of the test, since the final check expects its locale still
    // to be in force.
    CommaLocale comma;
    if (!comma.Active()) GTEST_LOG_(INFO) << "no decimal-comma locale available; checked under C";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 3.5);
    EXPECT_STREQ(printed, comma.Active() ? "3,5" : "3.5");  // the process itself does use the comma
    EXPECT_EQ(Convert(Text(STRING, "3.5"), FLOAT).bytes, Dbl(3.5).bytes);
    EXPECT_EQ(Convert(Dbl(3.5), STRING).bytes, Text(STRING, "3.5").bytes);
    EXPECT_EQ(Convert(Sgl(-0.25f), WIDESTRING).bytes, Wide(WIDESTRING, u"-0.25").bytes);
    EXPECT_EQ(Convert(Cur(2.25), STRING).bytes, Text(STRING, "2.25").bytes);
    EXPECT_EQ(Convert(Text(STRING, "2.25"), CURRENCY).bytes, Cur(2.25).bytes);
    // Reading is as strict as writing: the comma form is refused even while the process itself
    // would print 3,5.
    EXPECT_EQ(ErrorOf([] { Convert(Text(STRING, "3,5"), FLOAT); }), CastError(30051, "STRING", "FLOAT"));
    // Converting leaves the process's numeric setting alone.
    EXPECT_EQ(std::localeconv()->decimal_point[0], comma.Active() ? ',' : '.');
}

TEST(Extended, TenByteForm)
{
    unsigned char ten[10];
    LongDoubleToExtended(1.0L, ten);
    // Low byte first: eight bytes of mantissa, whose leading 1 is stored, then two bytes with the
    // exponent plus 16383. For 1.0 the exponent is 0, which gives 3FFF.
    const unsigned char one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    EXPECT_EQ(std::memcmp(ten, one, 10), 0);
    LongDoubleToExtended(-2.0L, ten);
    // For -2.0 the exponent is 1, giving 4000, and the sign in the top bit turns that into C000.
    const unsigned char minusTwo[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0};
    EXPECT_EQ(std::memcmp(ten, minusTwo, 10), 0);
    // 1e-4940 lies below the smallest normal value of this format, and 1e4931 is close to its
    // largest. The form holds the whole value, so the return trip is checked for exact equality.
    for (long double x : {0.0L, 0.1L, -1e-4940L, 1e4931L, 3.141592653589793238L}) {
        LongDoubleToExtended(x, ten);
        EXPECT_EQ(ExtendedToLongDouble(ten), x);
    }
}

// ---------------------------------------------------------------------------------------------
// Comparison

namespace {
// Compares two values that are both present, handing over their sizes so that neither is read past
// its end. A length of -1 means the texts are compared whole.
uint8_t Cmp(const Raw& a, const Raw& b, bool ignoreCase = false, int32_t length = -1)
{
    return CompareData(a.data(), b.data(), a.type, b.type, false, false, length, ignoreCase, a.size(), b.size());
}
} // namespace

TEST(CompareData, NullsDecideFirst)
{
    Raw five = I32(5), blob{BLOB, {1}};
    // Even types that cannot meet compare when a NULL is involved.
    EXPECT_EQ(CompareData(blob.data(), five.data(), BLOB, SIGNEDINT32, true, true, -1, false), crBothNull);
    // With its flag set, a value may come as a null pointer, because the flags are looked at
    // before the data.
    EXPECT_EQ(CompareData(nullptr, five.data(), BLOB, SIGNEDINT32, true, false, -1, false), crFirstNull);
    EXPECT_EQ(CompareData(five.data(), nullptr, SIGNEDINT32, BLOB, false, true, -1, false), crSecondNull);
    struct Case { bool n1, n2; int expected; };
    // Both sides point to the same 5, so a result other than 0 can only come from the flags. A
    // NULL sorts before a value.
    for (auto c : {Case{true, true, 0}, Case{true, false, -1}, Case{false, true, 1}})
        EXPECT_EQ(CompareDataResult(five.data(), five.data(), SIGNEDINT32, SIGNEDINT32, c.n1, c.n2, -1, false),
                  c.expected);
}

TEST(CompareData, MixedAndEqualTypes)
{
    struct Case {
        const char* name;
        Raw a, b;
        uint8_t expected;
    };
    // Values of different types are first brought to their common type. The number 9 becomes a
    // text beside "10", and "10" sorts first because "1" comes before "9". The int8 -1 and the
    // uint16 5 meet as int32; read as unsigned, -1 would be 65535 and come out greater. DATE with
    // DATETIME meets as DATE, which is why the 5000 milliseconds do not count. LOGICAL goes by
    // truth and not by number: false sorts before true although true is stored as -1, and -1
    // equals 1.
    const Case cases[] = {
        {"signed below unsigned", I8(-1), U16(5), crLess},
        {"unsigned above signed", U16(5), I8(-1), crGreater},
        {"unsigned order", U32(4000000000u), U32(1), crGreater},
        {"int64 order", I64(INT64_MIN), I64(INT64_MAX), crLess},
        {"number meets text as text", Text(STRING, "10"), I32(9), crLess},
        {"float equals int", Dbl(2.0), I16(2), crEqual},
        {"currency with float", Cur(1.5), Dbl(1.25), crGreater},
        {"single with extended", Sgl(0.5f), Ext(0.5L), crEqual},
        {"date meets datetime, time dropped", Dt(100), Stamp(100, 5000), crEqual},
        {"datetime days first", Stamp(1, 86399999), Stamp(2, 0), crLess},
        {"datetime then milliseconds", Stamp(2, 10), Stamp(2, 9), crGreater},
        {"time meets date as datetime", Tm(5), Dt(1), crLess},
        {"logical", Bool(false), Bool(true), crLess},
        {"logical equal", Bool(true), Fixed(LOGICAL, int16_t(1)), crEqual},
        {"memo with string", Text(MEMO, "abc"), Text(STRING, "abc"), crEqual},
        {"wide with ansi", Wide(WIDESTRING, u"abd"), Text(STRING, "abc"), crGreater},
        {"whole strings", Text(STRING, "abc"), Text(STRING, "ab"), crGreater},
        {"date order", Dt(-5), Dt(3), crLess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cmp(c.a, c.b), c.expected);
    }
}

TEST(CompareData, CaseAndLength)
{
    EXPECT_EQ(Cmp(Text(STRING, "abc"), Text(STRING, "ABC"), true), crEqual);
    // Which letter case sorts first is up to the collation, so only the inequality is checked.
    EXPECT_NE(Cmp(Text(STRING, "abc"), Text(STRING, "ABC"), false), crEqual);
    EXPECT_EQ(Cmp(Wide(WIDECHAR, u"abc"), Wide(WIDECHAR, u"ABC"), true), crEqual);
    // With a length of 2 just the leading "ab" of each text counts, so a different third letter,
    // or a missing one, makes no difference.
    EXPECT_EQ(Cmp(Text(STRING, "abc"), Text(STRING, "abd"), false, 2), crEqual);
    EXPECT_EQ(Cmp(Text(STRING, "abc"), Text(STRING, "ab"), false, 2), crEqual);
    EXPECT_EQ(Cmp(Wide(WIDESTRING, u"abc"), Wide(WIDESTRING, u"abd"), false, 2), crEqual);
    // A length longer than the texts compares them whole.
    EXPECT_EQ(Cmp(Text(STRING, "ab"), Text(STRING, "abc"), false, 50), crLess);
}

TEST(CompareData, Failures)
{
    // Code 30047 is given when both values have the same type and that type cannot be compared, as
    // with MEMO or BLOB. Code 30044 is given when two different types have no common one. MEMO
    // with MEMO does have a common type, so having one is not enough to be comparable.
    Raw memo = Text(MEMO, "x"), blob{BLOB, {1}}, text = Text(STRING, "x");
    EXPECT_EQ(ErrorOf([&] { Cmp(memo, memo); }), "Unknown DataType: 'MEMO' - Native error: 30047");
    EXPECT_EQ(ErrorOf([&] { Cmp(blob, blob); }), "Unknown DataType: 'BLOB' - Native error: 30047");
    EXPECT_EQ(ErrorOf([&] { Cmp(blob, text); }),
              "Cannot compare Incompatible DataTypes: 'BLOB' and 'STRING' - Native error: 30044");
    EXPECT_EQ(ErrorOf([&] { Cmp(Dt(1), Cur(1)); }),
              "Cannot compare Incompatible DataTypes: 'DATE' and 'CURRENCY' - Native error: 30044");
    // The flags say that neither value is NULL, so the null pointer is reported as an error and
    // not ordered as a NULL.
    EXPECT_EQ(ErrorOf([&] { CompareData(nullptr, text.data(), STRING, STRING, false, false, -1, false); }),
              "Value is Null - Native error: 30140");
    // A text that is no number cannot meet a DATE; the conversion's error passes on.
    EXPECT_EQ(ErrorOf([&] { Cmp(Text(STRING, "x"), Dt(1)); }), CastError(30051, "STRING", "DATE"));
}

TEST(CompareData, MixedComparisonsFreeTheirTemporaryBlocks)
{
    // Taken before the first comparison, so that only what the comparisons below leave behind can
    // show up in the difference.
    const int64_t before = MemoryManager().AllocatedBytes();
    Cmp(I8(-1), U16(5));
    Cmp(Text(STRING, "10"), I32(9));
    // The text cannot become a DATE, so this comparison ends in an exception, and a block
    // allocated on the way must be released on that path too.
    EXPECT_ANY_THROW(Cmp(Text(STRING, "x"), Dt(1)));
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

// Two texts the engine finds unequal without the collator are unequal to the collator too, under
// every locale, case ignored or not. Where the locale keeps texts of printable ASCII apart as the
// root collation does, the engine answers for every two such texts the collator finds unequal;
// under the others (contractions such as "ch", "ccs" equal to "cscs" with case ignored, digits
// compared as numbers, ignorable punctuation and blanks, case as a level of its own) it answers
// nothing.
TEST(TextsDiffer, AnswersOnlyWhatTheCollatorSays)
{
    // Each group targets one kind of rule. "ch", "cs" and "ccs" can be contractions, "01", "1" and
    // "001" are equal as numbers, and "a b", "a-b" and "ab" are equal once blanks and punctuation
    // are ignored. The two spellings of the ringed a differ in bytes but are the same text to the
    // collator. The tab and 0x7f lie just outside printable ASCII.
    std::vector<std::string> texts = {"", "ch", "c", "h", "cH", "CH", "cs", "ccs", "cscs", "CCS", "01", "1", "001",
                                      "10", "a b", "ab", "a-b", "a_b", "AB", "Ab", "ab ", " ab", "aa", "ll", "l",
                                      "y", "i", "I", "\xc3\xa5", "a\xcc\x8a", "a\tb", "ab\x7f"};
    // Adds each printable ASCII character as a text of its own, so single characters are compared
    // pair by pair.
    for (char c = 0x20; c <= 0x7E; ++c) texts.emplace_back(1, c);
    auto plain = [](const std::string& text) {
        // An empty text counts as plain, since all_of holds for an empty range; the engine must
        // therefore answer for "" against "ab" as well.
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    };
    struct Locale {
        const char* name;
        bool answers;
    };
    const Locale locales[] = {{"root", true},           {"en_US", true},          {"de_DE", true},
                              {"es_ES", true},          {"ru_RU", true},          {"ja_JP", true},
                              {"cs_CZ", false},         {"hu_HU", false},         {"da_DK", false},
                              {"tr_TR", false},         {"th_TH", false},         {"en-u-kn-true", false},
                              {"en-u-ka-shifted", false}, {"en-u-kc-true", false}};
    for (const Locale& locale : locales) {
        tw::SetCollationLocale(locale.name);
        for (bool ignoreCase : {false, true})
            for (const std::string& a : texts)
                for (const std::string& b : texts) {
                    const int collator = tw::CollateCompare(a, b, ignoreCase);
                    // Binding in both directions: the engine must answer where this is true and
                    // stay silent where it is false. An answer for texts the collator finds equal
                    // would be wrong, and a missing one under "root" fails as well.
                    const bool expected = locale.answers && plain(a) && plain(b) && collator != 0;
                    if (TextsDiffer(a, b, ignoreCase) != expected)
                        ADD_FAILURE() << locale.name << (ignoreCase ? " ignoring case" : "") << ": '" << a
                                      << "' against '" << b << "', the collator gives " << collator;
                }
    }
    tw::ResetCollationLocale();
}

// Texts are ordered by the collator, except where the engine answers itself (equal texts, texts
// of digits only): those answers must be the collator's under every locale, numeric ordering
// included.
TEST(CompareData, TextOrderIsTheCollatorsUnderEveryLocale)
{
    // Digit texts of several lengths, with and without leading zeros, stand beside texts that are
    // almost all digits. The "x" sits at index 4, 8 or 12, and others end in a blank, a control
    // character or a letter beyond ASCII. A digit test that skipped any of those places would take
    // the text for a number and could order it differently from the collator.
    const char* const texts[] = {"",           "0",    "00",  "007",       "1",     "10",    "9",
                                 "20240101",   "20240101000000", "20231231235959", "2024010100000",
                                 "99",         "a",    "A",   "1a",        "ch",    "h",     "aa",
                                 "z",          "10 ",  " 10", "2024x1010000000", "20240101x0000", "202401010000x",
                                 "2024\xc3\xa9", "20240101\x01", "20240101000001", "20240101100000"};
    // The last two locales ask for numeric ordering, where "9" comes before "10" and "007" lies
    // between "1" and "9". Under the others digits are compared one by one, and "10" comes before
    // "9".
    for (const char* locale : {"root", "de_DE", "cs_CZ", "da_DK", "ja_JP", "en-u-kn-true", "de@colNumeric=yes"}) {
        tw::SetCollationLocale(locale);
        for (bool ignoreCase : {false, true})
            for (const char* a : texts)
                for (const char* b : texts) {
                    SCOPED_TRACE(std::string(locale) + ": '" + a + "' against '" + b + "'");
                    // The results below are compared with this number itself and not just by sign,
                    // so the engine has to use the same -1, 0 and 1 as the collator.
                    const int expected = tw::CollateCompare(a, b, ignoreCase);
                    for (uint8_t type : {STRING, CHAR}) {
                        const Raw x = Text(type, a), y = Text(type, b);
                        EXPECT_EQ(CompareDataResult(x.data(), y.data(), type, type, false, false, -1, ignoreCase,
                                                    x.size(), y.size()),
                                  expected);
                        EXPECT_EQ(CompareSameTypeValues(x.data(), y.data(), type, ignoreCase, x.size(), y.size()),
                                  expected);
                        // As index keys keep them: in parts of one size, after the text's end a zero
                        // then whatever the buffer held, or the text filling its part to the end.
                        for (size_t part : {std::max(std::strlen(a), std::strlen(b)), size_t{8}, size_t{9}, size_t{15},
                                            size_t{24}}) {
                            // Two empty texts make the first part size 0, and a part shorter than
                            // the longer text cannot hold it; both are skipped. With
                            // "20240101000000", 14 characters long, against "1", the sizes 8 and 9
                            // drop out and 14, 15 and 24 remain.
                            if (part == 0 || part < std::max(std::strlen(a), std::strlen(b))) continue;
                            // Builds one key part: the text, a zero if there is room for it, then
                            // filler. "99" in a part of 8 becomes 99, a zero and five filler
                            // characters; in a part of 2 it has no zero at all.
                            auto region = [&](const char* text, char rest) {
                                std::string r(part, rest);
                                std::memcpy(r.data(), text, std::strlen(text));
                                if (std::strlen(text) < part) r[std::strlen(text)] = '\0';
                                return r;
                            };
                            // The fillers differ, so equal texts have different bytes after their
                            // zero. The "7" is a digit, which a comparison reading past the end of
                            // b would take for more of the number.
                            const std::string ra = region(a, 'q'), rb = region(b, '7');
                            EXPECT_EQ(CompareSameTypeValues(ra.data(), rb.data(), type, ignoreCase,
                                                            static_cast<int32_t>(part), static_cast<int32_t>(part)),
                                      expected)
                                << "in parts of " << part;
                        }
                    }
                }
    }
    // The locale outlives the loop, so it is reset here before other tests compare texts.
    tw::ResetCollationLocale();
}
