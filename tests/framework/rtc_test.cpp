/*
 * Checks that setDateTime moves the board's clock and writes the same moment to the RTC as local
 * time, and that an RTC failure is not passed on. The expected time comes from mktime on a copy of
 * the input, under the zone set by the fixture. The RTC is a file in the sandbox, so its text can
 * be compared exactly.
 */
#include "framework/clock/rtc.h"

#include "board/clock.h"
#include "jst_zone.h"
#include "support/test_root.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
// A zone nine hours east of UTC: an RTC written in UTC would show 05:07:09.
using DateTime = JstZone;

struct tm make_tm(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return tm;
}
}  // namespace

TEST_F(DateTime, SetsTheClockAndTheRtcInLocalTime) {
    struct Case {
        struct tm in;
        const char* rtc;
    };
    const Case cases[] = {
        {make_tm(2024, 3, 5, 14, 7, 9), "2024-03-05 14:07:09\n"},
        {make_tm(2024, 13, 1, 0, 0, 75), "2025-01-01 00:01:15\n"},   // normalised before either clock
        {make_tm(2024, 3, 0, 24, 0, 0), "2024-03-01 00:00:00\n"},
    };
    time_t host_before = time(nullptr);
    for (const Case& c : cases) {
        struct tm t = c.in;
        struct tm copy = c.in;
        time_t want = mktime(&copy);
        ASSERT_EQ(setDateTime(&t), 0);
        time_t now = board_time(nullptr);
        EXPECT_GE(now, want);
        // Allows 30 seconds for the clock to run on between setting and reading.
        EXPECT_LT(now, want + 30);
        EXPECT_EQ(m_Root.read("/dev/rtc0"), c.rtc);
    }
    EXPECT_EQ(setDateTime(nullptr), -1);
    EXPECT_LT(time(nullptr) - host_before, 60) << "the host's own clock is never set";
}

TEST_F(DateTime, AFailedRtcWriteLeavesTheClockSet) {
    ASSERT_EQ(unlink(m_Root.path("/dev/rtc0").c_str()), 0);
    struct tm t = make_tm(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(rtcSetTime(&t), -1);
    EXPECT_EQ(rtcSetTime(nullptr), -1);
    struct tm copy = t;
    time_t want = mktime(&copy);
    EXPECT_EQ(setDateTime(&t), 0) << "the RTC's failure is not reported";
    EXPECT_GE(board_time(nullptr), want);
    EXPECT_LT(board_time(nullptr), want + 30);
}
