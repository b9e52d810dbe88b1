// The platform's date and time value: a double whose integral part counts days from 1899-12-30
// (day 0) and whose fraction is the part of the day elapsed. Before day 0 the sign belongs to
// the day only: -1.25 is 1899-12-29 06:00, the time of day always being the absolute fraction.
//
// Names of months and days are fixed English texts: the engine's formats never follow the
// process locale.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw {

using TDateTime = double;

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerDay = 24 * 60;
constexpr int32_t SecsPerDay = 24 * 60 * 60;
constexpr int32_t MSecsPerDay = 24 * 60 * 60 * 1000;
// Proleptic Gregorian day number (0001-01-01 = 1) of 1899-12-30.
constexpr int32_t DateDelta = 693594;

// Short and long month names, January first.
extern const std::string_view ShortMonthNames[12];
extern const std::string_view LongMonthNames[12];
// Short and long day names, Sunday first.
extern const std::string_view ShortDayNames[7];
extern const std::string_view LongDayNames[7];

bool IsLeapYear(int year);
// Days in the month (1-12) of the year; 0 for a month outside 1-12.
int DaysInMonth(int year, int month);

// Year 1-9999, month 1-12, day within the month; false (result untouched) otherwise.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Raises EConvertError "Invalid argument to date encode" for an impossible date.
TDateTime EncodeDate(int year, int month, int day);
// Hour 0-23, minute and second 0-59, millisecond 0-999; false otherwise.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Raises EConvertError "Invalid argument to time encode" for an impossible time.
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// A date plus a time of day (0 <= time < 1) under the sign rule above, so that
// DecodeDate/DecodeTime of the result give the date and the time back.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Date part from the value's integral part (toward zero). Raises EConvertError
// "Invalid date" for a value outside 0001-01-01..9999-12-31 (or not a number).
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
// Time of day from the absolute fraction, rounded to the millisecond; a fraction that rounds
// up to a whole day stays at 23:59:59.999 so the date part is not contradicted.
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);

// Day numbers (0001-01-01 is day 1) and milliseconds since midnight, the stored forms of dates
// and times.
// Day number -> TDateTime (day - 693594). Raises EIntOverflow when that leaves int32.
TDateTime DaysToDate(int32_t days);
// Integral part of the value (toward zero) + 693594. Raises EIntOverflow outside int32,
// EInvalidOp for a value that is not a number.
int32_t DateToDays(TDateTime value);
// Fraction of milliseconds / 86400000 (a whole day wraps to 0).
TDateTime MillisecondsToTime(int32_t milliseconds);
// Fraction of the value x 86400000, rounded half to even; negative before 1899-12-30.
// Raises EInvalidOp for a value that is not a finite number.
int32_t TimeToMilliseconds(TDateTime value);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
// 1 = Monday ... 7 = Sunday.
int DayOfTheWeek(TDateTime value);
// 1 for 1 January ... 366.
int DayOfTheYear(TDateTime value);

// Local date and time of the system clock, millisecond precision.
TDateTime Now();
TDateTime Date();
TDateTime Time();

} // namespace tw
