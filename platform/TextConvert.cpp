// Texts of numbers, money amounts, booleans, dates and times, and UTF-8 <-> UTF-16. Nothing here
// follows the process locale: "." is the decimal separator, dates read year-month-day with a
// 24-hour time, and every text written reads back to the same value.
#include "platform/TextConvert.h"

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tw {
namespace {

using Wide = __int128;

// The helpers here keep one wording and one exception type per kind of failure.
[[noreturn]] void FloatOverflow() { throw EOverflow("Floating point overflow"); }
[[noreturn]] void InvalidOp() { throw EInvalidOp("Invalid floating point operation"); }

[[noreturn]] void NotInteger(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void NotFloat(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// Leading blanks, an optional sign and decimal digits, nothing after them.
Wide ParseInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses an empty text, blanks alone and a lone sign.
    if (i == text.size()) NotInteger(text);
    Wide v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') NotInteger(text);
        v = v * 10 + (c - '0');
        // Checked after each digit, so v stays far inside 128 bits however long the text is. The
        // digits are gathered without their sign, and 2^64 leaves room for the magnitude of the
        // lowest int64, 9223372036854775808, which would not fit as a positive int64. The callers
        // narrow the result to their own range.
        if (v > (Wide(1) << 64)) NotInteger(text);
    }
    return negative ? -v : v;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// to_chars without a format gives the shortest text that reads back to the same value in the type
// T. The type matters: the float 0.1 gives "0.1", but widened to double first it would give
// "0.10000000149011612". The names for infinity and not-a-number are those ParseFloat accepts.
template <class T> std::string ShortestText(T value)
{
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// A float text in the width of T, so that the shortest text of a T reads back to that T.
template <class T> T ParseFloat(std::string_view text)
{
    // The form is checked by hand before from_chars sees the text, as from_chars stops quietly at
    // the first character it cannot use and has its own spellings of infinity and NaN. The scan
    // also gathers the digit count and exponent needed to tell overflow from underflow.
    std::string_view s = TrimBlanks(text);
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (EqualsNoCase(body, "INF"))
        return negative ? -std::numeric_limits<T>::infinity()
                        : std::numeric_limits<T>::infinity();
    if (EqualsNoCase(body, "NAN") && !negative) return std::numeric_limits<T>::quiet_NaN();
    // digits [. digits] [e|E [sign] digits], at least one mantissa digit
    size_t i = 0, mantissaDigits = 0, intDigits = 0;
    // Leading zeros are not counted as integer digits, as they add nothing to the size: "007.5"
    // has one.
    bool seenNonZero = false;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        ++mantissaDigits;
        if (body[i] != '0') seenNonZero = true;
        if (seenNonZero) ++intDigits;
        ++i;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissaDigits;
    }
    // "5." and ".5" both pass; a lone "." or an empty text does not.
    if (mantissaDigits == 0) NotFloat(text);
    long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) expNegative = body[i++] == '-';
        size_t expStart = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            // Stops growing once it reaches 100000, so a long exponent cannot overflow:
            // "1e9999999" ends up as 999999, still plainly too large. The remaining digits are
            // read and skipped.
            if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
            ++i;
        }
        // Refuses "1e" and "1e+", where from_chars would have taken the "1" and left the rest.
        if (i == expStart) NotFloat(text);
        if (expNegative) exponent = -exponent;
    }
    if (i != body.size()) NotFloat(text);
    std::string digits(body);  // from_chars takes no "+"; the sign is applied below
    T v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // from_chars gives the same error for too large and too small and leaves v unchanged. For a
    // double, "1e400" has 1 + 400 > 0 and raises, while "1e-400" has 1 - 400 and becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large overflows; too small underflows to zero as the platform's parser does.
        if (static_cast<long>(intDigits) + exponent > 0) FloatOverflow();
        v = 0;
    } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
        NotFloat(text);
    }
    return negative ? -v : v;
}

// Banker's rounding of a money amount to its scaled int64 (value x 10000).
int64_t CurrencyUnits(long double value)
{
    if (!std::isfinite(value)) InvalidOp();
    // Under the default rounding mode nearbyint takes a tie to the even neighbour: 0.03125 is
    // 312.5 units and becomes 312, 0.09375 is 937.5 and becomes 938.
    long double scaled = std::nearbyint(value * 10000.0L);
    // The upper bound is excluded because 2^63 itself does not fit an int64_t, while -2^63 does.
    // Without this check the cast below would be undefined.
    if (scaled < -0x1p63L || scaled >= 0x1p63L) InvalidOp();
    return static_cast<int64_t>(scaled);
}

// ---------------------------------------------------------------------------------------------
// Date and time texts: year-month-day and 24-hour time, whatever the locale, and the parser reads
// back every text the writer produces (milliseconds are written when there are any).

std::string Digits(int value, int width)
{
    // Pads with zeros on the left and never cuts: 7 in width 2 gives "07", 123 in width 2 stays
    // "123".
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

std::string DateText(TDateTime value)
{
    uint16_t y, m, d;
    DecodeDate(value, y, m, d);
    return Digits(y, 4) + "-" + Digits(m, 2) + "-" + Digits(d, 2);
}

std::string TimeText(TDateTime value)
{
    uint16_t h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    // Seconds are written even when zero, so milliseconds always have seconds before them, as
    // ReadTime expects: "09:05:00.007".
    std::string text = Digits(h, 2) + ":" + Digits(n, 2) + ":" + Digits(s, 2);
    if (ms != 0) text += "." + Digits(ms, 3);
    return text;
}

// Reads 1 to maxDigits decimal digits at pos.
bool ReadNumber(std::string_view s, size_t& pos, int maxDigits, int& value)
{
    // On success pos stands behind the last digit taken; without a digit it has not moved. The
    // limit of maxDigits, at most 4 here, also keeps value well inside an int.
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < static_cast<size_t>(maxDigits) && s[pos] >= '0' && s[pos] <= '9')
        value = value * 10 + (s[pos++] - '0');
    return pos > start;
}

bool ReadDate(std::string_view s, size_t& pos, TDateTime& result)
{
    int y, m, d;
    // The bounds test comes before s[pos++], so the separator is never read past the end. A fifth
    // year digit fails here, as it stands where the "-" must be. The year is taken as written,
    // with no century added: "24-1-5" means the year 24.
    if (!ReadNumber(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-') return false;
    if (!ReadNumber(s, pos, 2, m) || pos >= s.size() || s[pos++] != '-') return false;
    if (!ReadNumber(s, pos, 2, d)) return false;
    return TryEncodeDate(y, m, d, result);
}

bool ReadTime(std::string_view s, size_t& pos, TDateTime& result)
{
    int h, n, sec = 0, ms = 0;
    if (!ReadNumber(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':') return false;
    if (!ReadNumber(s, pos, 2, n)) return false;
    // Seconds may be missing, and a fraction is looked for only after them: "9:05" reads as
    // 9:05:00.
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!ReadNumber(s, pos, 2, sec)) return false;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            size_t start = pos;
            // A fourth fraction digit is left unread, so the callers, which demand that the whole
            // text is used up, refuse "1:02:03.1234".
            if (!ReadNumber(s, pos, 3, ms)) return false;
            for (size_t k = pos - start; k < 3; ++k) ms *= 10;  // ".5" is 500 ms
        }
    }
    return TryEncodeTime(h, n, sec, ms, result);
}

// Takes off spaces only; TrimBlanks, used for the floats, takes off tabs as well.
std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The whole text, blanks around it aside, as read by read; what names the kind in the error.
template <class Read> TDateTime ParseWhole(std::string_view text, Read read, const char* what)
{
    std::string_view s = Trimmed(text);
    size_t pos = 0;
    TDateTime v = 0;
    // A reader may stop early, so the position is compared with the end: "2024-01-05x" reads as a
    // date but is refused for the "x". The error quotes the text as it was given, blanks included.
    if (!read(s, pos, v) || pos != s.size())
        throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
    return v;
}

TDateTime ParseDate(std::string_view text) { return ParseWhole(text, ReadDate, "date"); }
TDateTime ParseTime(std::string_view text) { return ParseWhole(text, ReadTime, "time"); }

// A date, a date and a time separated by blanks, or a time alone.
TDateTime ParseDateTime(std::string_view text)
{
    std::string_view s = Trimmed(text);
    size_t pos = 0;
    TDateTime date = 0, time = 0;
    bool ok;
    // A "-" after the first character marks a text that starts with a date; otherwise it is read
    // as a time alone, and date stays 0. An empty text takes the second way and fails in ReadTime.
    if (s.find('-', 1) != std::string_view::npos) {
        ok = ReadDate(s, pos, date);
        // A date with nothing after it is complete, and its time stays 0.
        if (ok && pos < s.size()) {
            while (pos < s.size() && s[pos] == ' ') ++pos;
            ok = ReadTime(s, pos, time);
        }
    } else {
        ok = ReadTime(s, pos, time);
    }
    if (!ok || pos != s.size())
        throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
    return ComposeDateTime(date, time);
}

} // namespace

int32_t StrToInt(std::string_view text)
{
    Wide v = ParseInteger(text);
    // The text is parsed wide first, so "2147483648" gets the same EConvertError as a malformed
    // text instead of wrapping round.
    if (v < INT32_MIN || v > INT32_MAX) NotInteger(text);
    return static_cast<int32_t>(v);
}

int64_t StrToInt64(std::string_view text)
{
    Wide v = ParseInteger(text);
    if (v < INT64_MIN || v > INT64_MAX) NotInteger(text);
    return static_cast<int64_t>(v);
}

long double StrToFloat(std::string_view text) { return ParseFloat<long double>(text); }

std::string FloatToStr(float value) { return ShortestText(value); }
std::string FloatToStr(double value) { return ShortestText(value); }
std::string FloatToStr(long double value) { return ShortestText(value); }

double FloatToCurr(long double value)
{
    // Going through whole units leaves at most four decimals: 1.23456 is 12345.6 units, rounds to
    // 12346 and comes back as the double nearest 1.2346.
    return static_cast<double>(static_cast<long double>(CurrencyUnits(value)) / 10000.0L);
}

double StrToCurr(std::string_view text)
{
    long double v = ParseFloat<double>(text);
    // ParseFloat accepts "INF" and "NAN", which no amount can hold; they are refused here as bad
    // text. A finite number beyond the range of an amount raises EInvalidOp from CurrencyUnits
    // instead.
    if (!std::isfinite(v)) NotFloat(text);
    return FloatToCurr(v);
}

std::string CurrToStr(double value)
{
    // From here on the work is in whole numbers, so no binary fraction shows in the text. The sign
    // comes from the rounded units, so -0.00001 gives "0" and not "-0".
    int64_t units = CurrencyUnits(value);
    bool negative = units < 0;
    // Negated as unsigned, because the lowest int64_t has no positive counterpart.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    std::string text = std::to_string(magnitude / 10000);
    uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        std::string f = std::to_string(fraction);
        // Restores the zeros to_string drops, then the trailing ones go: -1.05 is 10500 units in
        // magnitude, so the fraction 500 becomes "0500" and then "05", giving "-1.05". The loop
        // ends because a nonzero fraction has a nonzero digit.
        f.insert(0, 4 - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        text += "." + f;
    }
    return negative ? "-" + text : text;
}

// Parsed straight to float; going through double would round twice and could land on a
// neighbouring value.
float StrToSingle(std::string_view text) { return ParseFloat<float>(text); }
double StrToDouble(std::string_view text) { return ParseFloat<double>(text); }

std::string DateToStr(TDateTime value) { return DateText(value); }
std::string TimeToStr(TDateTime value) { return TimeText(value); }

std::string DateTimeToStr(TDateTime value)
{
    std::string text = DateText(value);
    uint16_t h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    // A time of exactly midnight is left out, and ParseDateTime reads the bare date back with a
    // time of 0.
    if (h != 0 || n != 0 || s != 0 || ms != 0) text += " " + TimeText(value);
    return text;
}

TDateTime StrToDate(std::string_view text) { return ParseDate(text); }
TDateTime StrToTime(std::string_view text) { return ParseTime(text); }
TDateTime StrToDateTime(std::string_view text) { return ParseDateTime(text); }

std::string BoolToStr(bool value) { return value ? "True" : "False"; }

std::u16string AnsiToWide(std::string_view text)
{
    std::u16string out;
    // Enough for the whole result: no sequence gives more UTF-16 units than it has bytes, four
    // bytes giving two and a bad byte one.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t len;
        // The high bits of the first byte give the length of the sequence, and the remaining bits
        // start the code point. A continuation byte cannot start one and becomes "?".
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { out.push_back(u'?'); ++i; continue; }
        // A sequence cut off by the end of the text is bad, and its missing bytes are not read.
        bool ok = i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        // Reject overlong forms, surrogates and values beyond Unicode.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin holds the smallest code point that needs each length: the bytes C0 80 decode to 0,
        // below 0x80, and are refused.
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(u'?');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // The 20 bits left are split into two halves of ten: U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string WideToAnsi(std::u16string_view text)
{
    std::string out;
    // Only a starting size, as one UTF-16 unit can take up to three bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Puts the two halves together again, D83D and DE00 giving U+1F600; the extra step of
            // i uses up the second. A surrogate without its partner falls to the branch below and
            // becomes "?".
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            out.push_back('?');
            continue;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Six bits go into each continuation byte and the rest into the first: U+20AC becomes
            // E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Reached only through a surrogate pair, as a single unit ends at 0xFFFF: U+1F600
            // becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace tw
