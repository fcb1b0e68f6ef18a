// UTC broken-down time to seconds since 1970, with the carries the NMEA parser relies on.

#include "recorder/device/mkgmtime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct tm utc(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0) {
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_year = year - 1900;
    t.tm_mon = mon;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

TEST(Mkgmtime, CarriesDaysMonthsAndSeconds) {
    struct Case { struct tm t; time_t want; };
    const Case cases[] = {
        {utc(1970, 0, 1), 0},
        {utc(2000, 1, 29), 951782400},            // leap day of a 400-year
        {utc(2100, 1, 29), 4107542400},           // 2100 has none: 1 March
        {utc(2024, 11, 32, 0, 0, 1), 1735689601}, // a midnight step on New Year's Eve
        {utc(2024, 12, 1), 1735689600},           // month 12 is January of the next year
        {utc(2016, 11, 31, 23, 59, 60), 1483228800},
        {utc(1969, 11, 31, 23, 59, 59), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, mkgmtime(&c.t));
}

TEST(Mkgmtime, AgreesWithTheCLibraryOverCenturies) {
    for (int year = 1900; year <= 2400; year += 3) {
        for (int mon = 0; mon < 12; ++mon) {
            for (int mday : {1, 28, 29, 30, 31, 32, 45}) {
                struct tm t = utc(year, mon, mday, 13, 7, 42);
                struct tm copy = t;
                ASSERT_EQ(timegm(&copy), mkgmtime(&t)) << year << "-" << mon << "-" << mday;
            }
        }
    }
}

}  // namespace
