/*
 * Pins down a day count held in a double: the whole part counts days from 1899-12-30, which is 0,
 * and the fraction is the time of day. Dates and times are encoded apart, joined by
 * ComposeDateTime and taken apart again, so a slip on one side shows as a mismatch. Fixed values
 * stand beside the round trips, because a round trip alone would still pass if both directions
 * were shifted by the same amount.
 */
#include "platform/DateTime.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace tw;

TEST(DateTime, EncodeAndDecodeEveryDay)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
    // Every day of the calendar decodes to a date that encodes back to it.
    for (double d = -693593; d <= 2958465; d += 1) {
        uint16_t y = 0, m = 0, day = 0;
        DecodeDate(d, y, m, day);
        // ASSERT ends the test at the first bad day; EXPECT could print a failure for each of some
        // 3.65 million days.
        ASSERT_EQ(EncodeDate(y, m, day), d) << y << "-" << m << "-" << day;
    }
}

TEST(DateTime, InvalidDatesAndTimes)
{
    // 1900 divides by 100 but not by 400, so it has no 29 February; 2000 has one and is accepted
    // below.
    const std::tuple<int, int, int> badDates[] = {{0, 1, 1}, {10000, 1, 1}, {2004, 0, 1}, {2004, 13, 1},
                                                  {2003, 2, 29}, {1900, 2, 29}, {2004, 4, 31}, {2004, 1, 0}};
    for (const auto& [y, m, d] : badDates) {
        try {
            EncodeDate(y, m, d);
            ADD_FAILURE() << y << "-" << m << "-" << d;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, "Invalid argument to date encode");
        }
    }
    EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    uint16_t y = 0, m = 0, d = 0;
    // These are one day outside each end of the range. NaN compares false with both limits, so a
    // check for "too small or too large" alone would let it through.
    EXPECT_THROW(DecodeDate(-693594.0, y, m, d), EConvertError);
    EXPECT_THROW(DecodeDate(2958466.0, y, m, d), EConvertError);
    EXPECT_THROW(DecodeDate(std::nan(""), y, m, d), EConvertError);
}

TEST(DateTime, TimesBeforeDayZeroKeepTheirMeaning)
{
    // 1899-12-29 06:00 is -1.25: the time is the absolute fraction.
    TDateTime v = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
    // Day -1 with time 0.25 gives -1 - 0.25; plain addition would give -0.75.
    EXPECT_EQ(v, -1.25);
    uint16_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDate(v, y, m, d);
    DecodeTime(v, h, n, s, ms);
    EXPECT_EQ(std::make_tuple(y, m, d, h, n, s, ms), std::make_tuple(1899, 12, 29, 6, 0, 0, 0));
    EXPECT_EQ(ComposeDateTime(EncodeDate(2000, 1, 1), 0.5), 36526.5);

    // A fraction a hair below a whole day stays on its own day.
    DecodeTime(0.99999999999, h, n, s, ms);
    // The value is about 86399999.999 ms, which rounding would turn into 24:00:00.000.
    EXPECT_EQ(std::make_tuple(h, n, s, ms), std::make_tuple(23, 59, 59, 999));
    DecodeTime(EncodeTime(13, 14, 15, 16), h, n, s, ms);
    EXPECT_EQ(std::make_tuple(h, n, s, ms), std::make_tuple(13, 14, 15, 16));
}

TEST(DateTime, DaysOfTheWeekAndYear)
{
    const TDateTime sunday = EncodeDate(2004, 8, 15);
    // The two functions number the week differently: here Sunday is 1 and Saturday 7, in
    // DayOfTheWeek Monday is 1 and Sunday 7.
    EXPECT_EQ(DayOfWeek(sunday), 1);
    EXPECT_EQ(DayOfTheWeek(sunday), 7);
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // a Saturday
    EXPECT_EQ(DayOfTheWeek(EncodeDate(1, 1, 1)), 1);    // a Monday
    // In a leap year 213 days pass before 1 August, and 213 + 15 = 228.
    EXPECT_EQ(DayOfTheYear(sunday), 228);
    EXPECT_EQ(DayOfTheYear(EncodeDate(2004, 12, 31)), 366);
    EXPECT_EQ(DayOfTheYear(EncodeDate(2003, 12, 31)), 365);
    EXPECT_EQ(LongMonthNames[8], "September");
    EXPECT_EQ(ShortDayNames[0], "Sun");
}

TEST(DateTime, NowIsADateWithATime)
{
    TDateTime now = Now();
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
    EXPECT_LT(now, EncodeDate(9999, 1, 1));
    EXPECT_LE(Date(), now);
    EXPECT_GE(Time(), 0.0);
    EXPECT_LT(Time(), 1.0);
}
