// Texts of numbers, money amounts, booleans, dates and times, and the conversion between UTF-8
// (the program's ANSI text) and UTF-16. Nothing here follows the process locale: "." is the
// decimal separator, dates are year-month-day with a 24-hour time, and every float text written
// here reads back to the same value (shortest round-trip form; INF, -INF and NAN for the values
// without digits).
#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

int32_t StrToInt(std::string_view text);        // EConvertError for a text that is no int32
int64_t StrToInt64(std::string_view text);      // EConvertError for a text that is no int64
long double StrToFloat(std::string_view text);  // EConvertError; EOverflow beyond the long double range
float StrToSingle(std::string_view text);       // read in the width of the result
double StrToDouble(std::string_view text);
std::string FloatToStr(float value);
std::string FloatToStr(double value);
std::string FloatToStr(long double value);
// Money amounts: a double rounded to four decimals (half to even).
double StrToCurr(std::string_view text);
std::string CurrToStr(double value);
double FloatToCurr(long double value);  // EInvalidOp outside the money range
std::string BoolToStr(bool value);       // "True" or "False"

// "yyyy-mm-dd", "hh:nn:ss" with ".zzz" when there are milliseconds, and the date followed by the
// time unless it is midnight.
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
// The texts above, blanks around them allowed; EConvertError otherwise. StrToDateTime also takes
// a date alone or a time alone.
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);

// UTF-8 and UTF-16. What cannot be converted becomes "?".
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

} // namespace tw
