/*
 * Converts between calendar times, DATE values and Unix times and checks known pairs in both
 * directions. DATE counts days from 1899-12-30 with the time of day as the fraction.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "com/date.h"

using namespace tessaly::com;

TEST(Date, SystemTimeRoundTrip) {
    struct Case {
        SYSTEMTIME time;
        DATE date;
    };
    // SYSTEMTIME puts the weekday before the day. Before day zero the fraction still counts
    // forward: -1.25 is one day back, the 29th, plus 0.25 of a day, 06:00.
    const Case cases[] = {
        {{1899, 12, 6, 30, 0, 0, 0, 0}, 0.0},       {{1900, 1, 1, 1, 0, 0, 0, 0}, 2.0},
        {{1899, 12, 5, 29, 6, 0, 0, 0}, -1.25},     {{2016, 2, 5, 26, 12, 0, 0, 0}, 42426.5},
        {{9999, 12, 5, 31, 0, 0, 0, 0}, 2958465.0},
    };
    for (const auto& c : cases) {
        DATE d = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &d));
        EXPECT_DOUBLE_EQ(d, c.date);
        SYSTEMTIME back;
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        EXPECT_EQ(back.wHour, c.time.wHour);
        EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek);
    }
    SYSTEMTIME invalid{2016, 2, 0, 30, 0, 0, 0, 0};
    DATE d;
    EXPECT_FALSE(SystemTimeToVariantTime(&invalid, &d));
    // 3e6 lies past 2958465, the last day of the year 9999.
    EXPECT_FALSE(VariantTimeToSystemTime(3e6, &invalid));
}

TEST(Date, LocalTimeFollowsTheTimeZone) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2016-02-26 11:00:00 UTC is 12:00 in Berlin (winter time), 2016-07-01 10:00 UTC is 12:00 (summer time).
    EXPECT_EQ(formatDate(dateFromTime(1456484400)), "2016-02-26 12:00:00");
    EXPECT_EQ(formatDate(dateFromTime(1467367200)), "2016-07-01 12:00:00");
    EXPECT_EQ(timeFromDate(*parseDate("2016-07-01 12:00:00")), 1467367200);
    // The zone belongs to the whole process, so it is put back for the tests that follow.
    unsetenv("TZ");
    tzset();
}
