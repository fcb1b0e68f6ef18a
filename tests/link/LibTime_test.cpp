// The link's time library with TZ fixed: the text form, its parsing, the epoch formula and
// the comparison, as the clock seam gives them.

#include "link/okarn/lib/LibTime.h"

#include "board/clock.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {
// Fixes the time zone and puts the clock back after each test, because the clock is shared by the
// whole program and a moved one would reach later tests.
class LibTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        // Makes the C library take up the changed TZ value at once.
        tzset();
    }
    void TearDown() override { board_clock_reset(1.0); }

    // Sets the program's clock to a UTC time with milliseconds.
    static void set_clock(int y, int mo, int d, int h, int mi, int s, int ms) {
        struct tm tm = {};
        // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and
        // 2.
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        // timegm reads the fields as UTC whatever TZ says. Milliseconds become nanoseconds, so 10
        // turns into 10000000.
        struct timespec ts = {timegm(&tm), ms * 1000000L};
        board_settime(&ts);
    }
};
}  // namespace

TEST_F(LibTimeTest, StampTextOfNow) {
    board_clock_reset(1e-6);   // the clock all but stands still while it is read
    set_clock(2024, 3, 5, 7, 8, 9, 10);
    TimeStamp_T ts;
    GetTime(&ts);
    // The last field is the weekday counted from Sunday as 0, and 5 March 2024 was a Tuesday.
    EXPECT_STREQ(ts.str, "2024-03-05-07-08-09-010-2");
    EXPECT_EQ(ts.dw, 2);
    EXPECT_EQ(GetTime(YEAR), 2024);
    EXPECT_EQ(GetTime(DWEEK), 2);
    // A field number that is not known gives 0.
    EXPECT_EQ(GetTime(42), 0);
}

TEST_F(LibTimeTest, ParsesItsTextAsFarAsItGoes) {
    struct Case {
        const char* text;
        // The text is written anew from the parsed values, with zeros for what was not read. An
        // empty month ends the parsing, so the 05 after it is not taken as the day. Only the first
        // 25 characters count.
        const char* rewritten;
        int yr, mt, dy, hr;
    } cases[] = {
        {"2024-03-05", "2024-03-05-00-00-00-000-0", 2024, 3, 5, 0},
        {"2024-03-05-07-08-09-010-2", "2024-03-05-07-08-09-010-2", 2024, 3, 5, 7},
        {"2024--05", "2024-00-00-00-00-00-000-0", 2024, 0, 0, 0},
        {"", "0000-00-00-00-00-00-000-0", 0, 0, 0, 0},
        {"2024-03-05-07-08-09-010-2-and-more-beyond-25", "2024-03-05-07-08-09-010-2", 2024, 3, 5, 7},
    };
    for (const Case& c : cases) {
        TimeStamp_T ts;
        // Filled with a pattern so that a member the parser fails to set shows up as a wrong
        // value.
        memset(&ts, 0x5a, sizeof ts);
        TimeStampConvert(&ts, c.text);
        EXPECT_STREQ(ts.str, c.rewritten) << c.text;
        EXPECT_EQ(ts.yr, c.yr) << c.text;
        EXPECT_EQ(ts.mt, c.mt) << c.text;
        EXPECT_EQ(ts.dy, c.dy) << c.text;
        EXPECT_EQ(ts.hr, c.hr) << c.text;
    }
}

TEST_F(LibTimeTest, EpochSecondsOfARecord) {
    TimeStamp_T epoch, jan, mar;
    TimeStampConvert(&epoch, "1970-01-01");
    TimeStampConvert(&jan, "2024-01-01");
    TimeStampConvert(&mar, "2024-03-01");
    EXPECT_EQ(GetTimeSec(&epoch), 0u);
    // 2024 is a leap year, so January and February have 31 + 29 = 60 days.
    EXPECT_EQ(GetTimeSec(&mar) - GetTimeSec(&jan), 60u * 86400u);
    EXPECT_EQ(GetDiffTime(&jan, &mar), 60u * 86400u);
    // 2023 has no 29 February.
    TimeStamp_T jan23, mar23;
    TimeStampConvert(&jan23, "2023-01-01");
    TimeStampConvert(&mar23, "2023-03-01");
    EXPECT_EQ(GetTimeSec(&mar23) - GetTimeSec(&jan23), 59u * 86400u);
    // Seconds back to a record and forth.
    TimeStamp_T back;
    TimeStampConvert(&back, GetTimeSec(&mar));
    // The weekday 5 is worked out from the date, since plain seconds carry none; 1 March 2024 was
    // a Friday.
    EXPECT_STREQ(back.str, "2024-03-01-00-00-00-000-5");
    // The cast picks the overload that takes milliseconds. It also makes the product 64 bits wide,
    // which 1709251200 * 1000 needs.
    TimeStampConvert(&back, static_cast<u64>(GetTimeSec(&mar)) * 1000 + 123);
    EXPECT_EQ(back.ms, 123);
}

TEST_F(LibTimeTest, CompareIgnoresTheWeekday) {
    TimeStamp_T a, b;
    TimeStampConvert(&a, "2024-03-05-07-08-09-010-2");
    TimeStampConvert(&b, "2024-03-05-07-08-09-010-6");
    EXPECT_EQ(CompareTime(&a, &b), CR_SAME);
    // One millisecond is enough to decide the order.
    TimeStampConvert(&b, "2024-03-05-07-08-09-011-2");
    EXPECT_EQ(CompareTime(&a, &b), CR_FIRST_SMALL);
    EXPECT_EQ(CompareTime(&b, &a), CR_FIRST_LARGE);
}

TEST_F(LibTimeTest, SetTimeMovesOnlyTheProgramsClock) {
    // With the clock almost still, the time read back below matches what was set down to the
    // millisecond.
    board_clock_reset(1e-6);
    TimeStamp_T ts;
    TimeStampConvert(&ts, "2030-06-01-12-00-00-500-6");
    SetTime(&ts);
    EXPECT_EQ(GetTimeSec(), GetTimeSec(&ts));
    TimeStamp_T now;
    GetTime(&now);
    EXPECT_STREQ(now.str, "2030-06-01-12-00-00-500-6");
}

TEST_F(LibTimeTest, WeekdayNames) {
    EXPECT_STREQ(GetDWeekName(3, DWT_ENG_FULL), "WEDNESDAY");
    EXPECT_STREQ(GetDWeekName(0, DWT_ENG_NICK), "SUN");
    EXPECT_STREQ(GetDWeekName(2, DWT_KOR_FULL), "TUE");
    EXPECT_STREQ(GetDWeekName(4, DWT_KOR_FULL), " ");
    // A day past 6 or an unknown style gives null, so callers must check before printing the name.
    EXPECT_EQ(GetDWeekName(7, DWT_ENG_FULL), nullptr);
    EXPECT_EQ(GetDWeekName(1, 9), nullptr);
}
