/*
 * Compiles a date format into a token list, then walks that list to print a date-time value, to
 * read one back from text, or to estimate the printed width. The constructor fills Tokens, and the
 * three const methods only read it, each switching on the token kind. Printing goes through Parts,
 * which decodes date and time on demand. Parsing keeps one position in the text that each token
 * moves forward, collects the fields in local variables, and encodes them after the last token. A
 * kind outside the enumeration raises an exception in all three walks.
 */
#include "engine/storage/VellumDateFormat.h"

#include "engine/storage/VellumMemory.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vellum {
namespace {

constexpr std::string_view kRomanMonths[12] = {"I",   "II", "III", "IV", "V",  "VI",
                                               "VII", "VIII", "IX", "X", "XI", "XII"};

// Changes only a to z and ignores the locale, so matching of tokens and names does not vary with
// the environment.
char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word)
{
    // The position is compared with the size first because the subtraction is unsigned and would
    // wrap. Parsing can move the position past the end of the text, and that must simply count as
    // no match.
    if (pos > text.size() || text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (AsciiUpper(text[pos + i]) != AsciiUpper(word[i])) return false;
    return true;
}

// Pads with leading zeros but never cuts: 7 with two digits gives "07", while 2024 with two digits
// stays "2024". A caller that wants fewer digits has to reduce the value first.
std::string Digits(int value, int minDigits)
{
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, r.ptr);
    if (static_cast<int>(s.size()) < minDigits) s.insert(0, minDigits - s.size(), '0');
    return s;
}

[[noreturn]] void UnknownKind()
{
    throw tw::Exception("Unknown DateFormatType");
}

// The platform's text-to-integer conversion: leading blanks, an optional sign, decimal digits.
int64_t StrToInt(std::string_view s)
{
    std::string_view t = s;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    bool neg = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        neg = t.front() == '-';
        t.remove_prefix(1);
    }
    int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole remainder must be digits, so "1-", a lone sign, an empty string and trailing
    // blanks are all refused. The message quotes the text as it came in, before blanks and sign
    // were removed.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw tw::EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return neg ? -v : v;
}

// A parsed number held in 16 bits.
uint16_t Word(int64_t v)
{
    if (v < 0 || v > 0xFFFF) throw tw::ERangeError("Range check error");
    return static_cast<uint16_t>(v);
}

bool IsDigitAt(std::string_view text, size_t pos)
{
    return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// Decodes the value's date and time once, on first need: a format without date tokens never
// looks at the date part.
class Parts {
public:
    explicit Parts(TDateTime v) : value_(v) {}
    uint16_t Year() { Date(); return y_; }
    uint16_t Month() { Date(); return m_; }
    uint16_t Day() { Date(); return d_; }
    uint16_t Hour() { Time(); return h_; }
    uint16_t Min() { Time(); return n_; }
    uint16_t Sec() { Time(); return s_; }
    TDateTime Value() const { return value_; }

private:
    void Date()
    {
        if (!haveDate_) tw::DecodeDate(value_, y_, m_, d_);
        haveDate_ = true;
    }
    void Time()
    {
        if (!haveTime_) {
            uint16_t ms = 0;
            tw::DecodeTime(value_, h_, n_, s_, ms);
        }
        haveTime_ = true;
    }
    TDateTime value_;
    bool haveDate_ = false, haveTime_ = false;
    uint16_t y_ = 0, m_ = 0, d_ = 0, h_ = 0, n_ = 0, s_ = 0;
};

[[noreturn]] void NotADate(std::string_view text)
{
    throw tw::EConvertError("'" + std::string(text) + "' is not a valid date");
}

// Month from a name at pos (long names, or short ones when allowed), case ignored.
std::optional<int> ReadMonthName(std::string_view text, size_t& pos, bool longNames)
{
    // Long names go first so that "January" is consumed whole; matching "Jan" first would leave
    // "uary" for the next token. When no long name fits, the short ones are still tried, so a
    // MONTH token also accepts "Jan". The position stays put when nothing matches.
    if (longNames) {
        for (int i = 0; i < 12; ++i)
            if (StartsWithNoCase(text, pos, tw::LongMonthNames[i])) {
                pos += tw::LongMonthNames[i].size();
                return i + 1;
            }
    }
    for (int i = 0; i < 12; ++i)
        if (StartsWithNoCase(text, pos, tw::ShortMonthNames[i])) {
            pos += tw::ShortMonthNames[i].size();
            return i + 1;
        }
    return std::nullopt;
}

// Month from a Roman numeral at pos, the longest one that fits, case ignored.
std::optional<int> ReadRomanMonth(std::string_view text, size_t& pos)
{
    int best = -1;
    // Several numerals can match the same place: "VIII" also begins with V, VI and VII. Keeping
    // the longest gives index 7, hence month 8, and consumes all four characters.
    for (int i = 0; i < 12; ++i)
        if (StartsWithNoCase(text, pos, kRomanMonths[i]) &&
            (best < 0 || kRomanMonths[i].size() > kRomanMonths[best].size()))
            best = i;
    if (best < 0) return std::nullopt;
    pos += kRomanMonths[best].size();
    return best + 1;
}

} // namespace

// Scans the format left to right, keeping unmatched characters as a pending run that is emitted as
// one literal as soon as a token, a quote or the end is met. "YYYY-MM" becomes YYYY, the literal
// "-", and MM. Each token stores its own copy of the text, so the format need not outlive the
// call.
TDateFormater::TDateFormater(std::string_view format)
{
    auto emit = [this](TDateFormatType kind, std::string_view text) {
        Tokens.push_back(TDateFormatToken{kind, std::string(text)});
    };
    size_t runStart = 0;    // start of the pending literal run (outside quotes)
    size_t quoteStart = 0;  // first character after the opening quote
    char quote = 0;         // the open quote, 0 when outside quotes
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (quote) {
            // Only the same quote character closes the text, so an apostrophe can stand inside
            // double quotes.
            if (c == quote) {
                emit(dfLiteral, format.substr(quoteStart, i - quoteStart));
                quote = 0;
                runStart = i + 1;
            }
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            if (i > runStart) emit(dfLiteral, format.substr(runStart, i - runStart));
            quote = c;
            quoteStart = ++i;
            continue;
        }
        size_t maxLen = std::min<size_t>(MaxDateFormatTokenLength, format.size() - i);
        bool matched = false;
        // Longest spelling first, otherwise MONTH would be read as MON or M. Letters outside
        // quotes are matched wherever they stand: an unquoted "Date" gives the token D followed by
        // the literal "ate".
        for (size_t len = maxLen; len >= 1 && !matched; --len) {
            std::string upper(format.substr(i, len));
            std::transform(upper.begin(), upper.end(), upper.begin(), AsciiUpper);
            for (int k = 0; k < 26; ++k) {
                if (DateFormatTokenNames[k] == upper) {
                    if (i > runStart) emit(dfLiteral, format.substr(runStart, i - runStart));
                    // The table index is used directly as the kind, so DateFormatTokenNames and
                    // the enumeration must keep the same order.
                    emit(static_cast<TDateFormatType>(k), format.substr(i, len));
                    i += len;
                    runStart = i;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) ++i;
    }
    // An unclosed quote makes the rest of the format literal.
    if (quote) {
        if (format.size() > quoteStart) emit(dfLiteral, format.substr(quoteStart));
    } else if (format.size() > runStart) {
        emit(dfLiteral, format.substr(runStart));
    }
}

std::string TDateFormater::DateTimeToStr(TDateTime value) const
{
    Parts v(value);
    std::string out;
    for (const auto& token : Tokens) {
        switch (token.Kind) {
        case dfYYYY:
        case dfYEAR: out += Digits(v.Year(), 4); break;
        case dfYY: out += Digits(v.Year() % 100, 2); break;
        // Integer division maps months to quarters: August gives (8 - 1) / 3 + 1 = 3.
        case dfQ: out += Digits((v.Month() - 1) / 3 + 1, 1); break;
        case dfMONTH: out += tw::LongMonthNames[v.Month() - 1]; break;
        case dfMON: out += tw::ShortMonthNames[v.Month() - 1]; break;
        case dfMM: out += Digits(v.Month(), 2); break;
        case dfM: out += Digits(v.Month(), 1); break;
        case dfRM: out += kRomanMonths[v.Month() - 1]; break;
        case dfDDD: out += Digits(tw::DayOfTheYear(v.Value()), 1); break;
        case dfDD: out += Digits(v.Day(), 2); break;
        case dfDAY: out += tw::LongDayNames[tw::DayOfWeek(v.Value()) - 1]; break;
        case dfDY: out += tw::ShortDayNames[tw::DayOfWeek(v.Value()) - 1]; break;
        case dfDW: out += Digits(tw::DayOfTheWeek(v.Value()), 1); break;
        case dfD: out += Digits(v.Day(), 1); break;
        case dfHH12:
        case dfHH: out += Digits(v.Hour() % 12, 2); break;
        case dfHH24: out += Digits(v.Hour(), 2); break;
        case dfH12:
        case dfH: out += Digits(v.Hour() % 12, 1); break;
        case dfH24: out += Digits(v.Hour(), 1); break;
        case dfNN: out += Digits(v.Min(), 2); break;
        case dfN: out += Digits(v.Min(), 1); break;
        case dfSS: out += Digits(v.Sec(), 2); break;
        case dfS: out += Digits(v.Sec(), 1); break;
        case dfAMPM: out += v.Hour() > 11 ? "PM" : "AM"; break;
        case dfLiteral: out += token.Text; break;
        default: UnknownKind();
        }
    }
    return out;
}

TDateTime TDateFormater::StrToDateTime(std::string_view text) const
{
    uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    size_t pos = 0;
    // Takes up to `count` characters (fewer at the end of the text) and moves on.
    auto take = [&](size_t count) {
        std::string_view s = pos < text.size() ? text.substr(pos, count) : std::string_view();
        pos += count;
        return s;
    };
    // A minus sign is accepted by the conversion, but the negative result then fails the 16-bit
    // range check.
    auto number = [&](size_t count) { return Word(StrToInt(take(count))); };
    // One or two digits: two when the character after the current one is a digit.
    auto shortNumber = [&]() { return number(IsDigitAt(text, pos + 1) ? 2 : 1); };

    for (const auto& token : Tokens) {
        switch (token.Kind) {
        case dfYYYY:
        case dfYEAR: year = number(4); break;
        case dfYY: {
            uint16_t y = number(2);
            // Two-digit years pivot at 30: 29 becomes 2029 and 30 becomes 1930.
            year = Word(y < 30 ? 2000 + y : 1900 + y);
            break;
        }
        // A quarter stands for its first month, so 3 gives 7. Quarter 0 gives -2, which Word
        // rejects.
        case dfQ: month = Word((static_cast<int64_t>(number(1)) - 1) * 3 + 1); break;
        case dfMM: month = number(2); break;
        case dfM: month = shortNumber(); break;
        case dfDD: day = number(2); break;
        case dfD: day = shortNumber(); break;
        case dfHH12:
        case dfHH:
        case dfH12:
        case dfH:
        case dfHH24:
        case dfH24: hour = shortNumber(); break;
        case dfNN: minute = number(2); break;
        case dfN: minute = shortNumber(); break;
        case dfSS: second = number(2); break;
        case dfS: second = shortNumber(); break;
        case dfAMPM: {
            // The characters are kept as typed for the error message; only the copy is upper-cased
            // for comparison.
            std::string found(take(2));
            std::string upper = found;
            std::transform(upper.begin(), upper.end(), upper.begin(), AsciiUpper);
            if (upper == "PM") hour = Word(hour + 12);
            else if (upper != "AM") throw EVellumException(30129, "AM/PM word expected, but '%s' found", {found});
            break;
        }
        case dfMONTH:
        case dfMON: {
            auto m = ReadMonthName(text, pos, token.Kind == dfMONTH);
            if (!m) NotADate(text);
            month = static_cast<uint16_t>(*m);
            break;
        }
        case dfRM: {
            auto m = ReadRomanMonth(text, pos);
            if (!m) NotADate(text);
            month = static_cast<uint16_t>(*m);
            break;
        }
        case dfDDD:
        case dfDAY:
        case dfDY:
        case dfDW:
        // A literal moves the position by its length without comparing characters, so "2024/01/02"
        // is read by YYYY-MM-DD.
        case dfLiteral: pos += token.Text.size(); break;
        default: UnknownKind();
        }
    }
    TDateTime date = 0;
    // The date is encoded only when year, month and day are all non-zero. Otherwise the date part
    // stays 0 and only the time fields count, which lets a format hold time tokens alone.
    if (year != 0 && month != 0 && day != 0) date = tw::EncodeDate(year, month, day);
    return tw::ComposeDateTime(date, tw::EncodeTime(hour, minute, second, 0));
}

int32_t TDateFormater::GetTextLength() const
{
    // Summed in 64 bits so that the limit check at the end sees the true total. YYYY-MM-DD gives 4
    // + 1 + 2 + 1 + 2 = 10.
    int64_t width = 0;
    for (const auto& token : Tokens) {
        switch (token.Kind) {
        case dfYYYY:
        case dfYEAR: width += 4; break;
        case dfQ: width += 1; break;
        case dfMONTH: width += 9; break;
        case dfMON:
        case dfDDD: width += 3; break;
        case dfDAY: width += 12; break;
        case dfLiteral: width += static_cast<int64_t>(token.Text.size()); break;
        default:
            // The kinds not listed above count as two characters, one-letter tokens such as D
            // included, since their numbers can take two digits. Values beyond dfLiteral must be
            // refused here because they share this branch.
            if (token.Kind > dfLiteral) UnknownKind();
            width += 2;
        }
    }
    if (width > INT32_MAX) throw tw::ERangeError("Range check error");
    return static_cast<int32_t>(width);
}

} // namespace vellum
