/*
 * Turns a format string and a list of typed arguments into text. The main loop copies literal
 * characters and, at each '%', reads an optional index, '-', width and precision before the type
 * letter; the argument is then rendered by a text helper and padded into the output. One cursor
 * for the next argument is shared by values, '*' fields and index prefixes, so the reading order
 * decides what each directive gets. Numbers go through std::to_chars, which ignores the locale.
 */
#include "platform/Format.h"

#include "platform/Exceptions.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tw {
namespace {

[[noreturn]] void Bad(std::string_view fmt)
{
    throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

std::string Pad(std::string body, int width, bool left)
{
    // Width is a minimum counted in bytes: a longer body passes through uncut, and 0 or less pads
    // nothing.
    if (width > 0 && static_cast<int>(body.size()) < width) {
        std::string fill(width - body.size(), ' ');
        body = left ? body + fill : fill + body;
    }
    return body;
}

// Digits of |v| with at least `minDigits` digits, and the sign in front.
std::string IntText(int64_t v, int minDigits)
{
    bool neg = v < 0;
    // Negating in unsigned arithmetic gives INT64_MIN its magnitude 9223372036854775808, where -v
    // would overflow.
    uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mag);
    (void)ec;
    std::string digits(buf, end);
    // The sign is not counted: -7 with 3 digits becomes "-007". A minDigits of -1, meaning no
    // precision was given, adds nothing.
    if (minDigits > static_cast<int>(digits.size()))
        digits.insert(0, minDigits - digits.size(), '0');
    return neg ? "-" + digits : digits;
}

std::string FixedText(double v, int prec)
{
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

// "-d.dddE+ddd": scientific with `prec` significant digits and an exponent of at least 3 digits.
std::string ExpText(double v, int prec)
{
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    if (prec < 1) prec = 1;
    char buf[512];
    // The digit before the point counts as significant, hence prec - 1: 1234.5 with prec 3 gives
    // "1.23e+03", which is rebuilt as "1.23E+003".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, prec - 1);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    int exp = std::stoi(s.substr(e + 1));
    std::string et = IntText(exp < 0 ? -exp : exp, 3);
    return mant + "E" + (exp < 0 ? "-" : "+") + et;
}

// General form: the shortest of fixed and scientific with `prec` significant digits, trailing
// zeros removed; scientific when the exponent is beyond the precision or below -4.
std::string GeneralText(double v, int prec)
{
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    if (v == 0) return "0";
    if (prec < 1 || prec > 17) prec = 15;
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, prec - 1);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    // The exponent is read from the rounded text, so a carry is already in it: 999.9996 with 6
    // digits is "1.00000e+03", exponent 3 and not 2.
    int exp = std::stoi(s.substr(e + 1));
    if (exp >= prec || exp < -5) {
        std::string mant = s.substr(0, e);
        if (mant.find('.') != std::string::npos) {
            while (mant.back() == '0') mant.pop_back();
            if (mant.back() == '.') mant.pop_back();
        }
        return mant + "E" + (exp < 0 ? "-" : "+") + IntText(exp < 0 ? -exp : exp, exp < 0 ? 2 : 2);
    }
    // Digits before the point use up exp + 1 of the precision: 1234.5 with prec 15 has exponent 3
    // and asks for 11 decimals, whose zeros are then stripped to "1234.5".
    std::string f = FixedText(v, std::max(0, prec - 1 - exp));
    if (f.find('.') != std::string::npos) {
        while (f.back() == '0') f.pop_back();
        if (f.back() == '.') f.pop_back();
    }
    return f;
}

std::string Thousands(std::string fixed)
{
    size_t start = fixed[0] == '-' ? 1 : 0;
    size_t dot = fixed.find('.');
    size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
    // Working from the right keeps the positions still to come valid: "-1234567.89" gets commas at
    // 5 and then 2, giving "-1,234,567.89". Stopping above start keeps a comma from following the
    // sign, and leaves "NAN" and "-INF" whole.
    for (ptrdiff_t i = static_cast<ptrdiff_t>(intEnd) - 3; i > static_cast<ptrdiff_t>(start); i -= 3)
        fixed.insert(static_cast<size_t>(i), ",");
    return fixed;
}

} // namespace

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args)
{
    return Format(fmt, args.begin(), args.size());
}

std::string Format(std::string_view fmt, const FormatArg* args, size_t count)
{
    std::string out;
    size_t next = 0;
    size_t i = 0;
    auto takeArg = [&](size_t index) -> const FormatArg& {
        if (index >= count) Bad(fmt);
        return args[index];
    };
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') { out += c; ++i; continue; }
        ++i;
        if (i >= fmt.size()) Bad(fmt);
        if (fmt[i] == '%') { out += '%'; ++i; continue; }

        // [index:] [-] [width] [.prec] type
        auto readNumber = [&](int& value) -> bool {
            if (i < fmt.size() && fmt[i] == '*') {
                const FormatArg& a = takeArg(next++);
                if (!a.IsInt()) Bad(fmt);
                value = static_cast<int>(a.AsInt());
                ++i;
                return true;
            }
            bool any = false;
            value = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                value = value * 10 + (fmt[i] - '0');
                // Checked after each digit, so value * 10 cannot overflow an int.
                if (value > 100000) Bad(fmt);
                ++i;
                any = true;
            }
            return any;
        };
        int number = 0;
        size_t save = i;
        // Digits are an index only when ':' follows; otherwise the position goes back and they are
        // read again as the width. '*' is kept out because it would use up an argument that going
        // back does not return. After "%1:s" the next plain directive takes argument 2.
        if (i < fmt.size() && fmt[i] != '*' && readNumber(number) && i < fmt.size() && fmt[i] == ':') {
            next = static_cast<size_t>(number);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < fmt.size() && fmt[i] == '-') { left = true; ++i; }
        int width = 0;
        readNumber(width);
        int prec = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A bare '.' means precision 0, while no '.' leaves -1, which picks the type's default
            // below.
            if (!readNumber(prec)) prec = 0;
        }
        if (i >= fmt.size()) Bad(fmt);
        char type = static_cast<char>(fmt[i] | 0x20);
        ++i;
        // Taken last, so "%*.*f" uses three arguments in the order width, precision, value.
        const FormatArg& a = takeArg(next++);
        std::string body;
        switch (type) {
        case 'd':
            if (!a.IsInt()) Bad(fmt);
            body = IntText(a.AsInt(), prec);
            break;
        case 'u':
            if (!a.IsInt()) Bad(fmt);
            // A negative value is shown as its low 32 bits: -1 prints 4294967295.
            body = IntText(a.AsInt() < 0 ? static_cast<int64_t>(static_cast<uint32_t>(a.AsInt())) : a.AsInt(), prec);
            break;
        case 'x': {
            if (!a.IsInt()) Bad(fmt);
            char buf[32];
            // Here all 64 bits count, so -1 gives sixteen F digits.
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(a.AsInt()), 16);
            body.assign(buf, r.ptr);
            for (auto& ch : body) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (prec > static_cast<int>(body.size())) body.insert(0, prec - body.size(), '0');
            break;
        }
        case 'f': case 'e': case 'g': case 'n': case 'm': {
            double v;
            if (a.IsFloat()) v = a.AsFloat();
            else Bad(fmt);
            if (type == 'f') body = FixedText(v, prec < 0 ? 2 : prec);
            else if (type == 'e') body = ExpText(v, prec < 0 ? 15 : prec);
            else if (type == 'g') body = GeneralText(v, prec < 0 ? 15 : prec);
            else body = Thousands(FixedText(v, prec < 0 ? 2 : prec));
            break;
        }
        case 's':
            if (!a.IsText()) Bad(fmt);
            body = a.AsText();
            if (prec >= 0 && static_cast<int>(body.size()) > prec) body.resize(prec);
            break;
        default:
            Bad(fmt);
        }
        out += Pad(std::move(body), width, left);
    }
    return out;
}

} // namespace tw
