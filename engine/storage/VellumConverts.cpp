#include "engine/storage/VellumConverts.h"

#include "engine/storage/VellumDateUtils.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

namespace vellum {
namespace {

using namespace BaseTypes;
constexpr int32_t kMsPerDay = 86400000;

// ---------------------------------------------------------------------------------------------
// The common type of two base data types: row = left type, column = right type (0 = none).

constexpr uint8_t N = 0;
constexpr uint8_t kCommon[25][25] = {
    // right: 0  CH WC ST WS i8 16 32 64 u8 16 32 sg fl ex da ti dt bl me wm lo cu by vb
    /* 0 */ {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
    /* CHAR */ {N, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 15, 16, 17, N, 1, 2, 1, 1, N, N},
    /* WIDECHAR */ {N, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 15, 16, 17, N, 1, 2, 2, 2, N, N},
    /* STRING */ {N, 3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 15, 16, 17, N, 1, 2, 3, 3, N, N},
    /* WIDESTRING */ {N, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 15, 16, 17, N, 1, 2, 4, 4, N, N},
    /* SIGNEDINT8 */ {N, 1, 2, 3, 4, 5, 6, 7, 8, 6, 7, 8, 12, 13, 14, 15, 16, 17, N, N, N, 5, 22, N, N},
    /* SIGNEDINT16 */ {N, 1, 2, 3, 4, 6, 6, 7, 8, 6, 7, 8, 12, 13, 14, 15, 16, 17, N, N, N, 6, 22, N, N},
    /* SIGNEDINT32 */ {N, 1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, N, N, N, 7, 22, N, N},
    /* SIGNEDINT64 */ {N, 1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, N, N, N, 8, 22, N, N},
    /* UNSIGNEDINT8 */ {N, 1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, N, N, N, 9, 22, N, N},
    /* UNSIGNEDINT16 */ {N, 1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, N, N, N, 10, 22, N, N},
    /* UNSIGNEDINT32 */ {N, 1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, N, N, N, 11, 22, N, N},
    /* SINGLE */ {N, 1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, N, N, N, 12, 22, N, N},
    /* FLOAT */ {N, 1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, N, N, N, 13, 22, N, N},
    /* EXTENDED */ {N, 1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, N, N, N, 14, 22, N, N},
    /* DATE */ {N, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 15, N, N, N, N, N, N, N},
    /* TIME */ {N, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 16, N, N, N, N, N, N, N},
    /* DATETIME */ {N, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 15, 16, 17, N, N, N, N, N, N, N},
    /* BLOB */ {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
    /* MEMO */ {N, 1, 2, 3, 4, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 19, 20, N, N, N, N},
    /* WIDEMEMO */ {N, 2, 2, 4, 4, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 20, 20, N, N, N, N},
    /* LOGICAL */ {N, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, N, N, N, N, N, N, 21, N, N, N},
    /* CURRENCY */ {N, 1, 2, 3, 4, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, N, N, N, N, N, N, N, 22, N, N},
    /* BYTES */ {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
    /* VARBYTES */ {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
};

// ---------------------------------------------------------------------------------------------
// Little-endian loads and stores of the stored forms.

template <class T> T LoadLE(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        auto* b = reinterpret_cast<unsigned char*>(&v);
        std::reverse(b, b + sizeof v);
    }
    return v;
}

template <class T> void StoreLE(void* p, T v)
{
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        auto* b = reinterpret_cast<unsigned char*>(&v);
        std::reverse(b, b + sizeof v);
    }
    std::memcpy(p, &v, sizeof v);
}

bool IsIntType(uint8_t t) { return t >= SIGNEDINT8 && t <= UNSIGNEDINT32; }
bool IsFloatType(uint8_t t) { return t >= SINGLE && t <= EXTENDED; }
bool IsAnsiTextType(uint8_t t) { return t == CHAR || t == STRING || t == BLOB || t == MEMO; }
bool IsWideTextType(uint8_t t) { return t == WIDECHAR || t == WIDESTRING || t == WIDEMEMO; }
bool IsBlobFamily(uint8_t t) { return t >= BLOB && t <= WIDEMEMO; }

int32_t FixedSize(uint8_t t) { return ValueDataSize(t); }
using Wide = __int128;

[[noreturn]] void RangeError() { throw tw::ERangeError("Range check error"); }

void CheckIntRange(Wide v, uint8_t t)
{
    Wide lo = 0, hi = 0;
    switch (t) {
    case SIGNEDINT8: lo = INT8_MIN; hi = INT8_MAX; break;
    case SIGNEDINT16: lo = INT16_MIN; hi = INT16_MAX; break;
    case SIGNEDINT32: case DATE: case TIME: lo = INT32_MIN; hi = INT32_MAX; break;
    case SIGNEDINT64: lo = INT64_MIN; hi = INT64_MAX; break;
    case UNSIGNEDINT8: hi = UINT8_MAX; break;
    case UNSIGNEDINT16: hi = UINT16_MAX; break;
    case UNSIGNEDINT32: hi = UINT32_MAX; break;
    default: RangeError();
    }
    if (v < lo || v > hi) RangeError();
}

Wide LoadInt(const void* p, uint8_t t)
{
    switch (t) {
    case SIGNEDINT8: return LoadLE<int8_t>(p);
    case SIGNEDINT16: return LoadLE<int16_t>(p);
    case SIGNEDINT32: return LoadLE<int32_t>(p);
    case SIGNEDINT64: return LoadLE<int64_t>(p);
    case UNSIGNEDINT8: return LoadLE<uint8_t>(p);
    case UNSIGNEDINT16: return LoadLE<uint16_t>(p);
    case UNSIGNEDINT32: return LoadLE<uint32_t>(p);
    default: return 0;
    }
}

// Stores v (already range checked) in the integer type t.
void StoreInt(void* p, uint8_t t, Wide v)
{
    switch (t) {
    case SIGNEDINT8: StoreLE<int8_t>(p, static_cast<int8_t>(v)); break;
    case SIGNEDINT16: StoreLE<int16_t>(p, static_cast<int16_t>(v)); break;
    case SIGNEDINT32: StoreLE<int32_t>(p, static_cast<int32_t>(v)); break;
    case SIGNEDINT64: StoreLE<int64_t>(p, static_cast<int64_t>(v)); break;
    case UNSIGNEDINT8: StoreLE<uint8_t>(p, static_cast<uint8_t>(v)); break;
    case UNSIGNEDINT16: StoreLE<uint16_t>(p, static_cast<uint16_t>(v)); break;
    case UNSIGNEDINT32: StoreLE<uint32_t>(p, static_cast<uint32_t>(v)); break;
    default: break;
    }
}

long double LoadFloat(const void* p, uint8_t t)
{
    switch (t) {
    case SINGLE: return LoadLE<float>(p);
    case FLOAT: case CURRENCY: return LoadLE<double>(p);
    case EXTENDED: return ExtendedToLongDouble(p);
    default: return 0;
    }
}

[[noreturn]] void FloatOverflow() { throw tw::EOverflow("Floating point overflow"); }
[[noreturn]] void InvalidOp() { throw tw::EInvalidOp("Invalid floating point operation"); }

// Stores x in the float width of t; a finite value beyond the width overflows.
void StoreFloat(void* p, uint8_t t, long double x)
{
    switch (t) {
    case SINGLE: {
        float f = static_cast<float>(x);
        if (std::isfinite(x) && std::isinf(f)) FloatOverflow();
        StoreLE<float>(p, f);
        break;
    }
    case FLOAT: case CURRENCY: {
        double d = static_cast<double>(x);
        if (std::isfinite(x) && std::isinf(d)) FloatOverflow();
        StoreLE<double>(p, d);
        break;
    }
    case EXTENDED: LongDoubleToExtended(x, p); break;
    default: break;
    }
}

// x truncated toward zero as an integer; values far outside every integer type fail here.
Wide TruncToWide(long double x)
{
    if (!std::isfinite(x) || std::fabs(x) >= 0x1p100L) InvalidOp();
    return static_cast<Wide>(std::trunc(x));
}

// ---------------------------------------------------------------------------------------------
// Engine memory blocks.

using Block = TVellumBlock;

void MakeAnsiBlock(Block& b, std::string_view text)
{
    if (text.empty()) return;  // an empty text is no data
    if (text.size() >= static_cast<size_t>(INT32_MAX)) RangeError();
    b.Allocate(static_cast<int64_t>(text.size()) + 1);
    std::memcpy(b.p, text.data(), text.size());
    static_cast<char*>(b.p)[text.size()] = 0;
}

void MakeWideBlock(Block& b, std::u16string_view text)
{
    if (text.empty()) return;
    if (text.size() >= static_cast<size_t>(INT32_MAX / 2)) RangeError();
    b.Allocate((static_cast<int64_t>(text.size()) + 1) * 2);
    auto* out = static_cast<unsigned char*>(b.p);
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
    out[2 * text.size()] = 0;
    out[2 * text.size() + 1] = 0;
}

// The ANSI text of a raw value: up to its zero, never past size bytes (size < 0: unbounded).
std::string_view AnsiText(const void* p, int32_t size)
{
    const char* s = static_cast<const char*>(p);
    if (size < 0) return std::string_view(s);
    const void* zero = std::memchr(s, 0, static_cast<size_t>(size));
    return std::string_view(s, zero ? static_cast<const char*>(zero) - s : size);
}

std::u16string WideText(const void* p, int32_t size)
{
    const auto* b = static_cast<const unsigned char*>(p);
    std::u16string out;
    for (int64_t i = 0; size < 0 || i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Date texts (the date and time parts are the platform's).


// A DATETIME pair: the date, then the time of day unless it is midnight.
std::string StampText(int32_t day, int32_t ms)
{
    std::string text = tw::DateToStr(DaysToDate(day));
    if (ms != 0) text += " " + tw::TimeToStr(MillisecondsToTime(ms));
    return text;
}

// ---------------------------------------------------------------------------------------------
// The value being converted, decoded from its source type.

struct Decoded {
    enum Kind { Text, WideStr, Int, Float, Date, Time, Stamp, Logical, Money } kind = Text;
    std::string text;         // Text; also the narrowed form of WideStr
    std::u16string wide;      // WideStr
    Wide i = 0;               // Int
    long double x = 0;        // Float, Money
    uint8_t floatType = 0;    // the width a Float came in
    int32_t day = 0, ms = 0;  // Date (day), Time (ms), Stamp (both)
    bool b = false;           // Logical
};

Decoded Decode(const void* p, uint8_t t, int32_t size)
{
    Decoded d;
    if (IsAnsiTextType(t)) {
        d.kind = Decoded::Text;
        d.text = std::string(AnsiText(p, size));
    } else if (IsWideTextType(t)) {
        d.kind = Decoded::WideStr;
        d.wide = WideText(p, size);
        d.text = WideToAnsi(d.wide);
    } else if (IsIntType(t)) {
        d.kind = Decoded::Int;
        d.i = LoadInt(p, t);
    } else if (IsFloatType(t)) {
        d.kind = Decoded::Float;
        d.x = LoadFloat(p, t);
        d.floatType = t;
    } else if (t == CURRENCY) {
        d.kind = Decoded::Money;
        d.x = LoadFloat(p, t);
    } else if (t == DATE) {
        d.kind = Decoded::Date;
        d.day = LoadLE<int32_t>(p);
    } else if (t == TIME) {
        d.kind = Decoded::Time;
        d.ms = LoadLE<int32_t>(p);
    } else if (t == DATETIME) {
        d.kind = Decoded::Stamp;
        d.day = LoadLE<int32_t>(p);
        d.ms = LoadLE<int32_t>(static_cast<const char*>(p) + 4);
    } else {
        d.kind = Decoded::Logical;
        d.b = LoadLE<int16_t>(p) != 0;
    }
    return d;
}

// Whether the conversion matrix has a cell for the pair.
bool Convertible(uint8_t source, uint8_t target)
{
    if (source < CHAR || source > CURRENCY || target < CHAR || target > CURRENCY) return false;
    if (IsAnsiTextType(source) || IsWideTextType(source)) return true;
    if (IsBlobFamily(target)) return false;
    if (source == LOGICAL)
        return target != DATE && target != TIME && target != DATETIME && target != CURRENCY;
    if (source == CURRENCY) return target != DATE && target != TIME && target != DATETIME;
    return true;
}

// The value as a (possibly fractional) number, for the number and date targets.
long double StampNumber(const Decoded& d)
{
    long double fraction = static_cast<long double>(d.ms) / kMsPerDay;
    return d.day == NullDateDays ? fraction : d.day + fraction;
}

// The text of a non-text value; empty for the values without a date (no date, no date and time).
std::string TextOf(const Decoded& d)
{
    switch (d.kind) {
    case Decoded::Text: case Decoded::WideStr: return d.text;
    case Decoded::Int: {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(d.i));
        return std::string(buf, r.ptr);
    }
    case Decoded::Float:
        if (d.floatType == SINGLE) return FloatToStr(static_cast<float>(d.x));
        if (d.floatType == FLOAT) return FloatToStr(static_cast<double>(d.x));
        return FloatToStr(d.x);
    case Decoded::Money: return CurrToStr(static_cast<double>(d.x));
    case Decoded::Logical: return BoolToStr(d.b);
    case Decoded::Date:
        if (d.day == NullDateDays) return std::string();
        return tw::DateToStr(DaysToDate(d.day));
    case Decoded::Time:
        // Midnight is a time like any other (NULL is kept apart from the value).
        return tw::TimeToStr(MillisecondsToTime(d.ms));
    case Decoded::Stamp:
        if (d.day == NullDateDays) {
            // No date part: the time of day alone.
            if (d.ms == 0) return std::string();
            return tw::TimeToStr(MillisecondsToTime(d.ms));
        }
        return StampText(d.day, d.ms);
    }
    return std::string();
}

// The value as an integer for the integer and date targets (before the target's range check).
Wide IntegerOf(const Decoded& d, uint8_t target)
{
    switch (d.kind) {
    case Decoded::Text: case Decoded::WideStr:
        // Text reads as an int32, as an int64 for the 64-bit target and for UNSIGNEDINT32, whose
        // range reaches beyond int32.
        if (target == SIGNEDINT64 || target == UNSIGNEDINT32) return StrToInt64(d.text);
        return StrToInt(d.text);
    case Decoded::Int: return d.i;
    case Decoded::Float: case Decoded::Money: return TruncToWide(d.x);
    case Decoded::Logical: return d.b ? 1 : 0;
    case Decoded::Date: return d.day;
    case Decoded::Time: return d.ms;
    case Decoded::Stamp: return d.day;
    }
    return 0;
}

long double NumberOf(const Decoded& d)
{
    switch (d.kind) {
    case Decoded::Text: case Decoded::WideStr: return StrToFloat(d.text);
    case Decoded::Int: return static_cast<long double>(d.i);
    case Decoded::Float: case Decoded::Money: return d.x;
    case Decoded::Logical: return d.b ? 1.0L : 0.0L;
    case Decoded::Date: return d.day;
    case Decoded::Time: return d.ms;
    case Decoded::Stamp: return StampNumber(d);
    }
    return 0;
}

bool LogicalOf(const Decoded& d)
{
    switch (d.kind) {
    case Decoded::Text: case Decoded::WideStr:
        return d.text == "1" || tw::AnsiUpperCase(d.text) == "TRUE";
    case Decoded::Int: return d.i != 0;
    case Decoded::Float: case Decoded::Money: return d.x != 0;
    case Decoded::Logical: return d.b;
    case Decoded::Date: return d.day != NullDateDays;
    case Decoded::Time: return d.ms != 0;
    case Decoded::Stamp: return !(d.day == NullDateDays && d.ms == 0);
    }
    return false;
}

int32_t ToInt32(Wide v)
{
    CheckIntRange(v, SIGNEDINT32);
    return static_cast<int32_t>(v);
}

void ConvertInto(Block& out, const Decoded& d, uint8_t target)
{
    const bool fromText = d.kind == Decoded::Text || d.kind == Decoded::WideStr;

    if (target == CHAR || target == STRING) {
        MakeAnsiBlock(out, TextOf(d));
        return;
    }
    if (target == WIDECHAR || target == WIDESTRING) {
        if (d.kind == Decoded::WideStr)
            MakeWideBlock(out, d.wide);
        else
            MakeWideBlock(out, AnsiToWide(TextOf(d)));
        return;
    }
    if (IsBlobFamily(target)) {
        // BLOB-family targets receive the text in the form the source holds it.
        if (d.kind == Decoded::WideStr)
            MakeWideBlock(out, d.wide);
        else
            MakeAnsiBlock(out, d.text);
        return;
    }
    if (IsIntType(target)) {
        Wide v = IntegerOf(d, target);
        CheckIntRange(v, target);
        out.Allocate(FixedSize(target));
        StoreInt(out.p, target, v);
        return;
    }
    if (IsFloatType(target)) {
        // Text is read in the target's own width: no second rounding.
        long double x;
        if (fromText && target == SINGLE)
            x = tw::StrToSingle(d.text);
        else if (fromText && target == FLOAT)
            x = tw::StrToDouble(d.text);
        else
            x = NumberOf(d);
        out.Allocate(FixedSize(target));
        StoreFloat(out.p, target, x);
        return;
    }
    if (target == CURRENCY) {
        long double x;
        if (fromText)
            x = StrToCurr(d.text);
        else if (d.kind == Decoded::Stamp)
            x = FloatToCurr(StampNumber(d));
        else
            x = NumberOf(d);
        out.Allocate(8);
        StoreFloat(out.p, CURRENCY, x);
        return;
    }
    if (target == LOGICAL) {
        out.Allocate(2);
        StoreLE<int16_t>(out.p, LogicalOf(d) ? -1 : 0);
        return;
    }
    int32_t day = 0, ms = 0;
    if (fromText) {
        if (target == DATE) {
            day = DateToDays(tw::StrToDate(d.text));
        } else if (target == TIME) {
            ms = TimeToMilliseconds(tw::StrToTime(d.text));
        } else {
            TVellumTimeStamp stamp{};
            DateTimeToTimeStampPair(tw::StrToDateTime(d.text), stamp);
            day = stamp.Date;
            ms = stamp.Time;
        }
    } else {
        switch (d.kind) {
        case Decoded::Int:
            day = ToInt32(d.i);
            ms = target == DATETIME ? 0 : day;
            break;
        case Decoded::Float: {
            Wide whole = TruncToWide(d.x);
            if (target == DATE) {
                day = ToInt32(whole);
            } else if (target == TIME) {
                ms = static_cast<int32_t>(whole % kMsPerDay);
            } else {
                day = ToInt32(whole);
                ms = ToInt32(TruncToWide((d.x - std::trunc(d.x)) * kMsPerDay));
            }
            break;
        }
        case Decoded::Date:
            day = d.day;
            ms = target == TIME ? d.day % kMsPerDay : 0;
            break;
        case Decoded::Time:
            day = target == DATETIME ? NullDateDays : d.ms;
            ms = d.ms;
            break;
        case Decoded::Stamp:
            day = d.day;
            ms = d.ms;
            break;
        default: break;  // refused before
        }
    }
    if (target == DATE) {
        out.Allocate(4);
        StoreLE<int32_t>(out.p, day);
    } else if (target == TIME) {
        out.Allocate(4);
        StoreLE<int32_t>(out.p, ms);
    } else {
        out.Allocate(8);
        StoreLE<int32_t>(out.p, day);
        StoreLE<int32_t>(static_cast<char*>(out.p) + 4, ms);
    }
}

[[noreturn]] void CannotCast(int32_t code, uint8_t source, uint8_t target)
{
    throw EVellumException(code, "Cannot cast from '%s' to '%s'",
                           {GetBaseDataTypeName(source), GetBaseDataTypeName(target)});
}

// ---------------------------------------------------------------------------------------------
// Ordering.

uint8_t CodeOf(int c) { return c < 0 ? crLess : (c > 0 ? crGreater : crEqual); }

template <class T> uint8_t CompareNumbers(T a, T b) { return a < b ? crLess : (b < a ? crGreater : crEqual); }

// An answer about the collation in use, kept per thread until the locale changes.
struct KnownAnswer {
    uint64_t generation = 0;
    bool answer = false;
};

template <class Work> bool AnswerForCollation(KnownAnswer& known, Work&& work)
{
    const uint64_t generation = tw::CollationGeneration();
    if (known.generation == generation) return known.answer;
    const bool answer = work();
    // A locale pinned meanwhile is answered again at the next call.
    if (tw::CollationGeneration() == generation) known = {generation, answer};
    return answer;
}

// A collator of the locale in use, to read its attributes and tailoring; null when ICU has none.
std::unique_ptr<icu::Collator> LocaleCollator(UErrorCode& status)
{
    const std::string name = tw::CollationLocale();
    const icu::Locale locale = name == "root" ? icu::Locale::getRoot() : icu::Locale(name.c_str());
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    return U_SUCCESS(status) ? std::move(collator) : nullptr;
}

// Whether texts of nothing but the ASCII digits compare as their bytes under the collation in use:
// the locale's collator tailors no digit and does not order digit runs as numbers, so each digit
// is one collation element whose primary weight rises with it and every other weight is equal;
// the collator in use then agrees on a few probes. Worked out once per thread and locale.
bool DigitTextsCompareAsBytes()
{
    thread_local KnownAnswer known;
    return AnswerForCollation(known, [] {
        bool asBytes = false;
        UErrorCode status = U_ZERO_ERROR;
        if (const auto collator = LocaleCollator(status)) {
            const UColAttributeValue numeric = collator->getAttribute(UCOL_NUMERIC_COLLATION, status);
            std::unique_ptr<icu::UnicodeSet> tailored(collator->getTailoredSet(status));
            asBytes = U_SUCCESS(status) && numeric == UCOL_OFF && tailored && !tailored->containsSome(u'0', u'9');
        }
        const char digits[] = "0123456789";
        for (int d = 0; asBytes && d < 9; ++d)
            asBytes = tw::CollateCompare(std::string_view(digits + d, 1), std::string_view(digits + d + 1, 1)) < 0;
        return asBytes && tw::CollateCompare("10", "9") < 0 && tw::CollateCompare("1", "10") < 0;
    });
}

bool IsPlainChar(UChar32 c)
{
    return c >= 0x20 && c <= 0x7E;
}

// Whether two different texts of printable ASCII are always unequal under the collation in use
// (with case ignored: unless they differ only in the case of letters), as under the root
// collation, where each such character is one collation element of its own with a primary
// weight. The locale must tailor none of them, alone or in a sequence of them (a contraction
// such as Czech "ch", Hungarian "ccs" equal to "cscs" at the secondary strength), must not order
// digit runs as numbers ("01" equal to "1") nor make punctuation and spaces ignorable; the
// collators in use must then tell every two characters apart as the root collation does.
// Worked out once per thread and locale.
bool PlainTextsCollateApart()
{
    thread_local KnownAnswer known;
    return AnswerForCollation(known, [] {
        bool apart = false;
        UErrorCode status = U_ZERO_ERROR;
        if (const auto collator = LocaleCollator(status)) {
            const UColAttributeValue alternate = collator->getAttribute(UCOL_ALTERNATE_HANDLING, status);
            const UColAttributeValue numeric = collator->getAttribute(UCOL_NUMERIC_COLLATION, status);
            std::unique_ptr<icu::UnicodeSet> tailored(collator->getTailoredSet(status));
            apart = U_SUCCESS(status) && alternate == UCOL_NON_IGNORABLE && numeric == UCOL_OFF && tailored &&
                    !tailored->containsSome(0x20, 0x7E);
            if (apart)
                for (icu::UnicodeSetIterator item(*tailored); apart && item.next();) {
                    if (!item.isString()) continue;
                    const icu::UnicodeString& sequence = item.getString();
                    bool plain = true;
                    for (int32_t i = 0; plain && i < sequence.length(); ++i) plain = IsPlainChar(sequence.charAt(i));
                    apart = !plain;
                }
        }
        for (char x = 0x20; apart && x <= 0x7E; ++x)
            for (char y = static_cast<char>(x + 1); apart && y <= 0x7E; ++y) {
                const std::string_view a(&x, 1), b(&y, 1);
                const bool sameLetter = x >= 'A' && x <= 'Z' && y == x + ('a' - 'A');
                apart = tw::CollateCompare(a, b) != 0 && (tw::CollateCompare(a, b, true) == 0) == sameLetter;
            }
        return apart && tw::CollateCompare("01", "1") != 0 && tw::CollateCompare("a b", "ab") != 0;
    });
}

bool IsDigit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

bool AllDigits(std::string_view text)
{
    // Eight bytes at a time: a byte is a digit exactly when neither b - '0' nor b + 0x46 sets
    // its top bit; a carry between bytes only ever comes from a byte that already failed.
    constexpr uint64_t ones = 0x0101010101010101ull;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if (((w - '0' * ones) | (w + 0x46 * ones)) & (0x80 * ones)) return false;
    }
    if (i < text.size() && text.size() >= 8) {
        // The last eight bytes, overlapping bytes already tested.
        uint64_t w;
        std::memcpy(&w, text.data() + text.size() - 8, 8);
        return !(((w - '0' * ones) | (w + 0x46 * ones)) & (0x80 * ones));
    }
    for (; i < text.size(); ++i)
        if (!IsDigit(text[i])) return false;
    return true;
}

// Where the first byte of n (at least 8) that is no digit stands, n when all are digits; eight
// bytes at a time as AllDigits tests them, the lowest flagged byte being exact. Little-endian only.
size_t FirstNonDigit(const char* text, size_t n)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    auto flags = [&](size_t at) {
        uint64_t w;
        std::memcpy(&w, text + at, 8);
        return ((w - '0' * ones) | (w + 0x46 * ones)) & (0x80 * ones);
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (const uint64_t f = flags(i)) return i + static_cast<size_t>(std::countr_zero(f)) / 8;
    // The last eight bytes, overlapping digits already tested.
    if (i < n)
        if (const uint64_t f = flags(n - 8)) return n - 8 + static_cast<size_t>(std::countr_zero(f)) / 8;
    return n;
}

// Where two texts of n bytes first differ (n when they do not), eight bytes at a time.
size_t FirstDifference(const char* a, const char* b, size_t n)
{
    constexpr bool little = std::endian::native == std::endian::little;
    auto differ = [&](size_t at) {
        uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        return x ^ y;
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (const uint64_t d = differ(i)) {
            if constexpr (little) return i + static_cast<size_t>(std::countr_zero(d)) / 8;
            break;
        }
    if (little && i < n && n >= 8) {
        // The last eight bytes, overlapping bytes already found equal.
        const uint64_t d = differ(n - 8);
        return d ? n - 8 + static_cast<size_t>(std::countr_zero(d)) / 8 : n;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Texts in collation order. Equal texts need no collator, and neither do two digit texts
// (stamps, numbers kept as text) where their bytes give the collator's own answer.
int CompareTexts(std::string_view a, std::string_view b, bool ignoreCase, int32_t length)
{
    if (length < 0) {
        const size_t i = FirstDifference(a.data(), b.data(), std::min(a.size(), b.size()));
        if (i == a.size() && i == b.size()) return 0;
        if (AllDigits(a) && AllDigits(b) && DigitTextsCompareAsBytes())
            return i == a.size() || (i < b.size() && a[i] < b[i]) ? -1 : 1;
    }
    return tw::CollateCompare(a, b, ignoreCase, length);
}

// Two texts, each ending at its first zero byte or at the end of its n bytes (an index key's
// part): one pass finds where they first differ and, only then, where each ends.
int CompareRegionTexts(const char* a, const char* b, size_t n, bool ignoreCase)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        // The lowest flagged byte is the first zero byte; flags above it may be false.
        const uint64_t zeros = (x - ones) & ~x & highs;
        if (x == y) {
            if (zeros) return 0;
            continue;
        }
        if constexpr (std::endian::native != std::endian::little) break;
        const size_t differ = static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
        if (zeros && static_cast<size_t>(std::countr_zero(zeros)) / 8 < differ) return 0;
        i += differ;
        break;
    }
    for (; i < n && a[i] == b[i]; ++i)
        if (a[i] == 0) return 0;
    if (i == n) return 0;
    // They differ at i, with nothing before it ending either. Digit texts (stamps, numbers kept
    // as text) are told in one pass each: the first byte that is no digit must be their end.
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8) {
            const size_t endA = FirstNonDigit(a, n), endB = FirstNonDigit(b, n);
            if ((endA == n || a[endA] == 0) && (endB == n || b[endB] == 0) && DigitTextsCompareAsBytes())
                return i == endA || (i < endB && a[i] < b[i]) ? -1 : 1;
        }
    }
    auto end = [&](const char* text) {
        if (text[i] == 0) return i;
        const void* zero = std::memchr(text + i + 1, 0, n - i - 1);
        return zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : n;
    };
    const size_t lengthA = end(a), lengthB = end(b);
    const std::string_view x(a, lengthA), y(b, lengthB);
    if (AllDigits(x) && AllDigits(y) && DigitTextsCompareAsBytes())
        return i == lengthA || (i < lengthB && a[i] < b[i]) ? -1 : 1;
    return tw::CollateCompare(x, y, ignoreCase, -1);
}

bool IsPlainText(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

char FoldedCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

uint8_t CompareSameType(const void* a, const void* b, uint8_t t, int32_t length, bool ignoreCase,
                        int32_t sizeA, int32_t sizeB)
{
    switch (t) {
    case CHAR: case STRING:
        return CodeOf(CompareTexts(AnsiText(a, sizeA), AnsiText(b, sizeB), ignoreCase, length));
    case WIDECHAR: case WIDESTRING:
        return CodeOf(tw::CollateCompare(WideText(a, sizeA), WideText(b, sizeB), ignoreCase, length));
    case SIGNEDINT8: case SIGNEDINT16: case SIGNEDINT32: case SIGNEDINT64: case UNSIGNEDINT8: case UNSIGNEDINT16: case UNSIGNEDINT32:
        return CompareNumbers(LoadInt(a, t), LoadInt(b, t));
    case DATE: case TIME: return CompareNumbers(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
    case SINGLE: case FLOAT: case EXTENDED: case CURRENCY:
        return CompareNumbers(LoadFloat(a, t), LoadFloat(b, t));
    case DATETIME: {
        uint8_t r = CompareNumbers(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
        if (r != crEqual) return r;
        return CompareNumbers(LoadLE<int32_t>(static_cast<const char*>(a) + 4),
                              LoadLE<int32_t>(static_cast<const char*>(b) + 4));
    }
    case LOGICAL: {
        bool x = LoadLE<int16_t>(a) != 0, y = LoadLE<int16_t>(b) != 0;
        if (x == y) return crEqual;
        return x ? crGreater : crLess;
    }
    default:
        throw EVellumException(30047, "Unknown DataType: '%s'", {GetBaseDataTypeName(t)});
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

int64_t LoadStoredInteger(const void* p, uint8_t type)
{
    return static_cast<int64_t>(LoadInt(p, type));
}

void StoreStoredInteger(void* p, uint8_t type, int64_t v)
{
    StoreInt(p, type, v);
}

uint8_t GetCommonDataType(uint8_t a, uint8_t b)
{
    if (a > VARBYTES || b > VARBYTES) return 0;
    return kCommon[a][b];
}

uint8_t GetCommonFieldType(uint8_t a, uint8_t b)
{
    uint8_t c = GetBaseDataType(a), d = GetBaseDataType(b);
    uint8_t e = GetCommonDataType(c, d);
    if (c == e) return a;
    if (d == e) return b;
    return GetFieldTypeByBaseType(e);
}

void* ConvertData(const void* source, uint8_t sourceType, uint8_t targetType, int32_t& targetSize,
                  int32_t sourceSize)
{
    targetSize = 0;
    if (!Convertible(sourceType, targetType)) CannotCast(30052, sourceType, targetType);
    if (!source) CannotCast(30051, sourceType, targetType);
    int32_t fixed = FixedSize(sourceType);
    if (fixed > 0 && sourceSize >= 0 && sourceSize < fixed) CannotCast(30051, sourceType, targetType);
    Block out;
    try {
        Decoded d = Decode(source, sourceType, sourceSize);
        ConvertInto(out, d, targetType);
    } catch (const std::exception&) {
        CannotCast(30051, sourceType, targetType);
    }
    if (!out.p) CannotCast(30052, sourceType, targetType);
    targetSize = out.size;
    return out.Release();
}

void* ConvertData(const void* source, uint8_t sourceType, uint8_t targetType)
{
    int32_t size;
    return ConvertData(source, sourceType, targetType, size);
}

uint8_t CompareData(const void* value1, const void* value2, uint8_t type1, uint8_t type2,
                    bool isNull1, bool isNull2, int32_t length, bool ignoreCase, int32_t size1,
                    int32_t size2)
{
    if (isNull1 || isNull2) {
        if (isNull1 && isNull2) return crBothNull;
        return isNull1 ? crFirstNull : crSecondNull;
    }
    uint8_t type = type1;
    // CHAR and STRING hold the same text: converting one to the other copies it unchanged, so
    // two present, non-empty texts compare as they stand (an empty one takes the conversion,
    // which refuses it).
    if (type1 != type2 && (type1 == CHAR || type1 == STRING) && (type2 == CHAR || type2 == STRING) && value1 &&
        value2 && !AnsiText(value1, size1).empty() && !AnsiText(value2, size2).empty())
        type2 = type1;
    Block converted1, converted2;
    if (type1 != type2) {
        type = GetCommonDataType(type1, type2);
        if (type == 0)
            throw EVellumException(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                                   {GetBaseDataTypeName(type1), GetBaseDataTypeName(type2)});
        if (type1 != type && value1) {
            int32_t convertedSize = 0;
            converted1.p = ConvertData(value1, type1, type, convertedSize, size1);
            converted1.size = convertedSize;
            value1 = converted1.p;
            size1 = convertedSize;
        }
        if (type2 != type && value2) {
            int32_t convertedSize = 0;
            converted2.p = ConvertData(value2, type2, type, convertedSize, size2);
            converted2.size = convertedSize;
            value2 = converted2.p;
            size2 = convertedSize;
        }
    }
    if (!value1 || !value2) throw EVellumException(30140, "Value is Null");
    return CompareSameType(value1, value2, type, length, ignoreCase, size1, size2);
}

int CompareSameTypeValues(const void* value1, const void* value2, uint8_t type, bool ignoreCase, int32_t size1,
                          int32_t size2)
{
    switch (type) {
    case SIGNEDINT32: {
        const int32_t a = LoadLE<int32_t>(value1), b = LoadLE<int32_t>(value2);
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    case CHAR: case STRING:
        if (size1 == size2 && size1 > 0)
            return CompareRegionTexts(static_cast<const char*>(value1), static_cast<const char*>(value2),
                                      static_cast<size_t>(size1), ignoreCase);
        return CompareTexts(AnsiText(value1, size1), AnsiText(value2, size2), ignoreCase, -1);
    default:
        switch (CompareSameType(value1, value2, type, -1, ignoreCase, size1, size2)) {
        case crLess: return -1;
        case crGreater: return 1;
        default: return 0;
        }
    }
}

int CompareDataResult(const void* value1, const void* value2, uint8_t type1, uint8_t type2,
                      bool isNull1, bool isNull2, int32_t length, bool ignoreCase, int32_t size1,
                      int32_t size2)
{
    switch (CompareData(value1, value2, type1, type2, isNull1, isNull2, length, ignoreCase, size1,
                        size2)) {
    case crLess: case crFirstNull: return -1;
    case crGreater: case crSecondNull: return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------

int32_t ValueDataSize(uint8_t t)
{
    switch (t) {
    case SIGNEDINT8: case UNSIGNEDINT8: return 1;
    case SIGNEDINT16: case UNSIGNEDINT16: case LOGICAL: return 2;
    case SIGNEDINT32: case UNSIGNEDINT32: case SINGLE: case DATE: case TIME: return 4;
    case SIGNEDINT64: case FLOAT: case DATETIME: case CURRENCY: return 8;
    case EXTENDED: return 10;
    default: return 0;
    }
}

long double ExtendedToLongDouble(const void* tenBytes)
{
    const auto* b = static_cast<const unsigned char*>(tenBytes);
    uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | b[i];
    int exponent = ((b[9] & 0x7F) << 8) | b[8];
    bool negative = (b[9] & 0x80) != 0;
    long double v;
    if (exponent == 0x7FFF) {
        v = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                 : std::numeric_limits<long double>::quiet_NaN();
    } else {
        // value = mantissa x 2^(exponent - 16383 - 63); exponent 0 holds the denormals (2^-16382).
        int e = (exponent == 0 ? 1 : exponent) - 16383 - 63;
        v = std::ldexp(static_cast<long double>(mantissa), e);
    }
    return negative ? -v : v;
}

void LongDoubleToExtended(long double value, void* tenBytes)
{
    auto* b = static_cast<unsigned char*>(tenBytes);
    bool negative = std::signbit(value);
    uint64_t mantissa = 0;
    int exponent = 0;
    if (std::isnan(value)) {
        exponent = 0x7FFF;
        mantissa = 0xC000000000000000ull;
    } else if (std::isinf(value)) {
        exponent = 0x7FFF;
        mantissa = 0x8000000000000000ull;
    } else if (value != 0) {
        long double a = std::fabs(value);
        int e;
        long double f = std::frexp(a, &e);  // a = f x 2^e, 0.5 <= f < 1
        int biased = e - 1 + 16383;
        if (biased >= 0x7FFF) {
            exponent = 0x7FFF;  // beyond the format: infinity
            mantissa = 0x8000000000000000ull;
        } else if (biased <= 0) {
            // Denormal: mantissa = a x 2^(16382 + 63), integer bit clear.
            mantissa = static_cast<uint64_t>(std::nearbyint(std::ldexp(a, 16382 + 63)));
            exponent = 0;
        } else {
            long double scaled = std::nearbyint(std::ldexp(f, 64));
            if (scaled >= 0x1p64L) {  // rounding carried into a new binade
                scaled = 0x1p63L;
                ++biased;
            }
            mantissa = static_cast<uint64_t>(scaled);
            exponent = biased;
            if (exponent >= 0x7FFF) {
                exponent = 0x7FFF;
                mantissa = 0x8000000000000000ull;
            }
        }
    }
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(mantissa >> (8 * i));
    b[8] = static_cast<unsigned char>(exponent & 0xFF);
    b[9] = static_cast<unsigned char>(((exponent >> 8) & 0x7F) | (negative ? 0x80 : 0));
}


bool TextsDiffer(std::string_view a, std::string_view b, bool ignoreCase)
{
    if (a.size() == b.size() && FirstDifference(a.data(), b.data(), a.size()) == a.size()) return false;
    if (!IsPlainText(a) || !IsPlainText(b)) return false;
    if (ignoreCase && a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldedCase(x) == FoldedCase(y); }))
        return false;
    return PlainTextsCollateApart();
}

bool TextValuesDiffer(const void* value1, const void* value2, uint8_t type1, uint8_t type2, int32_t size1,
                      int32_t size2, bool ignoreCase)
{
    if ((type1 != CHAR && type1 != STRING) || (type2 != CHAR && type2 != STRING) || !value1 || !value2) return false;
    // The texts CompareData compares: an empty one takes a conversion there.
    const std::string_view a = AnsiText(value1, size1), b = AnsiText(value2, size2);
    return !a.empty() && !b.empty() && TextsDiffer(a, b, ignoreCase);
}

} // namespace vellum
