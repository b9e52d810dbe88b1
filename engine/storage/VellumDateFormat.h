// The date-format language of TOSTRING and TODATE: a format such as YYYY-MM-DD HH24:NN:SS is
// compiled once into tokens, then formats values or parses texts. Tokens are case-insensitive;
// everything else is literal text, and text in single or double quotes is always literal.
// Month and day names are the engine's fixed English names.
#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

using tw::TDateTime;

// Token kinds, numbered by their place in the token table; dfLiteral is literal text.
enum TDateFormatType : uint8_t {
    dfYYYY, dfYY, dfYEAR, dfQ, dfMONTH, dfMON, dfMM, dfM, dfRM,
    dfDDD, dfDD, dfDAY, dfDY, dfDW, dfD,
    dfHH12, dfHH24, dfHH, dfH12, dfH24, dfH, dfNN, dfN, dfSS, dfS, dfAMPM,
    dfLiteral
};

// Spelling of each token kind (dfYYYY .. dfAMPM), upper case.
inline constexpr std::string_view DateFormatTokenNames[26] = {
    "YYYY", "YY", "YEAR", "Q", "MONTH", "MON", "MM", "M", "RM",
    "DDD", "DD", "DAY", "DY", "DW", "D",
    "HH12", "HH24", "HH", "H12", "H24", "H", "NN", "N", "SS", "S", "AMPM"};

constexpr int32_t LongestDateFormatToken()
{
    size_t n = 0;
    for (auto name : DateFormatTokenNames) n = name.size() > n ? name.size() : n;
    return static_cast<int32_t>(n);
}
// Length of the longest spelling (5, MONTH); bounds the token search.
inline constexpr int32_t MaxDateFormatTokenLength = LongestDateFormatToken();

struct TDateFormatToken {
    TDateFormatType Kind = dfLiteral;
    // The format's characters as written; for a literal, its text without quotes.
    std::string Text;
};

class TDateFormater {
public:
    explicit TDateFormater(std::string_view format);

    std::string DateTimeToStr(TDateTime value) const;
    // Raises 30129 for a bad AM/PM word, EConvertError for a bad number, month name or
    // impossible date/time, ERangeError for a number outside 16 bits.
    TDateTime StrToDateTime(std::string_view text) const;
    // Fixed width per token (an estimate: names and Roman months may be longer).
    int32_t GetTextLength() const;

    std::vector<TDateFormatToken> Tokens;
};

} // namespace vellum
