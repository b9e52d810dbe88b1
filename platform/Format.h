// Text formatting in the style of the engine's message texts: "%d", "%s", "%.5d", "%5d", "%f",
// "%x", "%e", "%g", "%n", "%u", "%%", "*" widths and "n:" argument indexes.
// Arguments are typed; a directive whose argument is missing or of the wrong kind raises
// EConvertError, so callers can fall back to the unformatted text.
// Numbers never depend on the process locale: "." is the decimal separator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tw {

class FormatArg {
public:
    FormatArg(int v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(long long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned long long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(long double v) : value_(static_cast<double>(v)) {}
    FormatArg(const char* v) : value_(std::string(v ? v : "")) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const std::string& v) : value_(v) {}
    FormatArg(char v) : value_(std::string(1, v)) {}
    FormatArg(bool v) = delete;  // say what you mean: an int or a text

    bool IsInt() const { return std::holds_alternative<int64_t>(value_); }
    bool IsFloat() const { return std::holds_alternative<double>(value_); }
    bool IsText() const { return std::holds_alternative<std::string>(value_); }
    int64_t AsInt() const { return std::get<int64_t>(value_); }
    double AsFloat() const { return std::get<double>(value_); }
    const std::string& AsText() const { return std::get<std::string>(value_); }

private:
    std::variant<int64_t, double, std::string> value_;
};

// Formats; raises EConvertError "Format '<fmt>' invalid or incompatible with argument".
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);
std::string Format(std::string_view fmt, const FormatArg* args, size_t count);

} // namespace tw
