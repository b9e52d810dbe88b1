/*
 * Converts between calendar dates, times of day, day counts and the TDateTime double. Dates pass
 * through a day number that starts at 1 on 0001-01-01; subtracting DateDelta gives the integral
 * part of the value, and adding it back leads to the calendar again. Times are whole milliseconds
 * divided by the length of a day. The Try functions report bad input by returning false, while the
 * other encoders and the date decoders raise.
 */
#include "platform/DateTime.h"

#include "platform/Exceptions.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>

namespace tw {

// A const array is local to its source by default; the extern declaration in the header is what
// makes these visible elsewhere. Month m is at index m - 1.
const std::string_view ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::string_view LongMonthNames[12] = {"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
// DayOfWeek counts from 1 for Sunday, so its result less one is the index here.
const std::string_view ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::string_view LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

namespace {

// Proleptic Gregorian day number (0001-01-01 = 1) of a valid date.
int64_t DayNumber(int year, int month, int day)
{
    static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t y = year - 1;
    // Counts the days of the full years before this one, with their leap days, then those of this
    // year. For 2000-03-01: 729635 + 499 - 19 + 4 + 59 + 1 = 730179, and the leap day below makes
    // it 730180, which is TDateTime 36586.
    int64_t n = y * 365 + y / 4 - y / 100 + y / 400 + before[month - 1] + day;
    if (month > 2 && IsLeapYear(year)) ++n;
    return n;
}

// Day number of the value's date part; false when outside 0001-01-01..9999-12-31.
bool DayNumberOf(TDateTime value, int64_t& n)
{
    if (!std::isfinite(value)) return false;
    double t = std::trunc(value) + DateDelta;
    // The range is tested while the number is still a double, because converting one too large for
    // int64_t would be undefined.
    if (t < 1 || t > 3652059) return false;  // 9999-12-31
    n = static_cast<int64_t>(t);
    return true;
}

[[noreturn]] void IntOverflow()
{
    throw EIntOverflow("Integer overflow");
}

[[noreturn]] void InvalidOp()
{
    throw EInvalidOp("Invalid floating point operation");
}

// Round to nearest, halves to even (the FPU's default rounding).
double RoundHalfEven(double x)
{
    double r = std::round(x);  // halves away from zero
    // An exact half that was rounded to an odd number goes one step back toward zero: 2.5 becomes
    // 3 and then 2, while 3.5 becomes 4 and stays.
    if (std::fabs(x - std::trunc(x)) == 0.5 && std::fmod(r, 2.0) != 0.0) r -= std::copysign(1.0, x);
    return r;
}

} // namespace

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    result = static_cast<double>(DayNumber(year, month, day) - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r = 0;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
        msec >= 1000)
        return false;
    // The largest count is 86399999, which fits an int, and the result stays below 1. 06:00 gives
    // 21600000 / 86400000 = 0.25.
    result = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(MSecsPerDay);
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime r = 0;
    if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time)
{
    // Before day 0 the time is subtracted, so the fraction grows away from zero: day -1 at 06:00
    // is -1.25, not -0.75.
    return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day)
{
    int64_t n = 0;
    if (!DayNumberOf(value, n)) throw EConvertError("Invalid date");
    int64_t d = n - 1;  // days since 0001-01-01
    int64_t y = 1;
    // Peels off whole cycles of 400, 100, 4 and 1 years, which hold 146097, 36524, 1461 and 365
    // days.
    y += (d / 146097) * 400;
    d %= 146097;
    int64_t c = d / 36524;
    // A 400-year cycle is one day longer than four centuries, so its last day divides to 4. For
    // 0400-12-31, d is 146096 and c is held at 3, which keeps the date in year 400.
    if (c == 4) c = 3;  // last day of a 400-year cycle
    y += c * 100;
    d -= c * 36524;
    y += (d / 1461) * 4;
    d %= 1461;
    int64_t k = d / 365;
    if (k == 4) k = 3;  // last day of a leap cycle
    y += k;
    d -= k * 365;
    int m = 1;
    // Ends within December, since d is by now a zero-based day within year y.
    while (true) {
        int dim = DaysInMonth(static_cast<int>(y), m);
        if (d < dim) break;
        d -= dim;
        ++m;
    }
    year = static_cast<uint16_t>(y);
    month = static_cast<uint16_t>(m);
    day = static_cast<uint16_t>(d + 1);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec)
{
    // The absolute fraction makes -1.25 read as 06:00; a value that is not finite reads as
    // midnight.
    double f = std::isfinite(value) ? std::fabs(value - std::trunc(value)) : 0.0;
    auto ms = static_cast<int64_t>(std::llround(f * MSecsPerDay));
    if (ms >= MSecsPerDay) ms = MSecsPerDay - 1;
    hour = static_cast<uint16_t>(ms / 3600000);
    min = static_cast<uint16_t>(ms / 60000 % 60);
    sec = static_cast<uint16_t>(ms / 1000 % 60);
    msec = static_cast<uint16_t>(ms % 1000);
}

int DayOfWeek(TDateTime value)
{
    int64_t n = 0;
    if (!DayNumberOf(value, n)) throw EConvertError("Invalid date");
    // 0001-01-01 (day 1) was a Monday.
    return static_cast<int>(n % 7) + 1;
}

int DayOfTheWeek(TDateTime value)
{
    // Sunday becomes 0 here and is moved to the end of the week as 7.
    int d = DayOfWeek(value) - 1;
    return d == 0 ? 7 : d;
}

int DayOfTheYear(TDateTime value)
{
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    // Subtracting day numbers takes care of leap days: 1 March is 61 in a leap year and 60
    // otherwise.
    return static_cast<int>(DayNumber(y, m, d) - DayNumber(y, 1, 1)) + 1;
}

TDateTime Now()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    // Seconds and milliseconds come from a single clock reading, so they cannot disagree when a
    // second turns over.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A leap second shows as 60: keep it within the minute.
    int sec = local.tm_sec > 59 ? 59 : local.tm_sec;
    return ComposeDateTime(date, EncodeTime(local.tm_hour, local.tm_min, sec, static_cast<int>(ms % 1000)));
}

TDateTime Date()
{
    return std::trunc(Now());
}

TDateTime Time()
{
    TDateTime n = Now();
    return n - std::trunc(n);
}

TDateTime DaysToDate(int32_t days)
{
    int64_t r = static_cast<int64_t>(days) - DateDelta;
    // Subtracting a positive constant can only pass the lower limit, so the upper one needs no
    // test.
    if (r < INT32_MIN) IntOverflow();
    return static_cast<TDateTime>(r);
}

int32_t DateToDays(TDateTime value)
{
    if (std::isnan(value)) InvalidOp();
    double d = std::trunc(value) + DateDelta;
    // Infinities are caught here, whereas NaN has been raised as EInvalidOp above.
    if (!(d >= static_cast<double>(INT32_MIN) && d <= static_cast<double>(INT32_MAX))) IntOverflow();
    return static_cast<int32_t>(d);
}

TDateTime MillisecondsToTime(int32_t milliseconds)
{
    double q = milliseconds / static_cast<double>(MSecsPerDay);
    // The sign is kept: -21600000 gives -0.25.
    return q - std::trunc(q);
}

int32_t TimeToMilliseconds(TDateTime value)
{
    if (!std::isfinite(value)) InvalidOp();
    double f = value - std::trunc(value);
    // The sign of the value carries over, unlike in DecodeTime: -1.25 gives -21600000.
    return static_cast<int32_t>(RoundHalfEven(f * MSecsPerDay));
}

} // namespace tw
