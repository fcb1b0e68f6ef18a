/*
 * Checks the repair of an unset clock, the writing of the hardware clock and the parsing of time
 * stamps into struct tm. The clock tests run in the zone of their fixture: they set the board
 * clock or pass a time, then compare the board time, the text in /dev/rtc0 and the captured
 * output. The parser tests need neither zone nor files and use plain tests.
 */
#include "framework/clock/clock.h"

#include "board/clock.h"
#include "jst_zone.h"
#include "support/test_root.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
// struct tm counts years from 1900 and months from 0, hence the subtractions. With tm_isdst at -1,
// mktime works out for itself whether summer time applies.
time_t local_time(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void set_clock(time_t t) {
    struct timespec ts = {t, 0};
    board_settime(&ts);
}

// The clock runs in local time of a zone that is not UTC, so that a UTC slip shows.
using ClockRepair = JstZone;
}  // namespace

TEST_F(ClockRepair, AnUnsetClockIsMovedToTheFirstDayOf2023) {
    struct Case {
        time_t now;
        bool repaired;
    };
    // The rows sit close to the limit: one minute before the new year is repaired, one second
    // after it is not. They are built inside the test because local_time() depends on the zone in
    // force.
    const Case cases[] = {
        {local_time(2022, 12, 31, 23, 59, 0), true},
        {local_time(1970, 1, 2, 0, 0, 0), true},
        {local_time(2023, 1, 1, 0, 0, 1), false},
        {local_time(2024, 3, 5, 14, 7, 9), false},
    };
    const time_t repair = local_time(2023, 1, 1, 0, 0, 0);
    for (const Case& c : cases) {
        // The marker is renewed for each row and shows whether the device was written: a clock
        // that needs no repair must leave it alone.
        m_Root.write("/dev/rtc0", "untouched\n");
        set_clock(c.now);
        testing::internal::CaptureStdout();
        EXPECT_EQ(checkSysClock(), 0);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        time_t after = board_time(nullptr);
        time_t expected = c.repaired ? repair : c.now;
        // The clock runs on between the call and the reading, so the result is checked against a
        // range and not for equality.
        EXPECT_GE(after, expected) << c.now;
        EXPECT_LT(after, expected + 30) << c.now;   // loose: only the jump matters
        EXPECT_EQ(m_Root.read("/dev/rtc0"), c.repaired ? "2023-01-01 00:00:00\n" : "untouched\n") << c.now;
        EXPECT_EQ(out.find("Reset rtc time") != std::string::npos, c.repaired) << out;
    }
}

TEST_F(ClockRepair, HardwareClockHoldsLocalTimeAndReportsAMissingDevice) {
    EXPECT_EQ(setHwClock(static_cast<long>(local_time(2024, 3, 5, 14, 7, 9))), 0);
    EXPECT_EQ(m_Root.read("/dev/rtc0"), "2024-03-05 14:07:09\n");

    ASSERT_EQ(unlink(m_Root.path("/dev/rtc0").c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(setHwClock(0), -1);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    size_t first = out.find("open /dev/rtc0 fail");
    EXPECT_NE(first, std::string::npos) << out;
    // If the first search found nothing, first + 1 wraps to 0 and this searches the whole text
    // again, which is harmless.
    EXPECT_EQ(out.find("open /dev/rtc0 fail", first + 1), std::string::npos) << "logged once";
    EXPECT_FALSE(m_Root.exists("/dev/rtc0")) << "a missing device is not created";
}

TEST(StrToTime, ReadsOnlyWithinTheText) {
    struct Case {
        const char* text;
        int year, mon, mday, hour, min, sec;
    };
    // Fields are read at fixed places and stored without a range check. In "..20240305" one dot is
    // skipped; ".202" gives year 0 and so -1900, "40" gives month 39, and "30" is the day. An
    // empty part counts as 0, which makes the month -1, and the result is still 0, so callers must
    // check the fields themselves.
    const Case cases[] = {
        {"20240305-140709", 124, 2, 5, 14, 7, 9},
        {".20240305-140709", 124, 2, 5, 14, 7, 9},
        {"20240305-140709_DRV_D2R.mp4", 124, 2, 5, 14, 7, 9},
        {"20240305-14", 124, 2, 5, 14, 0, 0},
        {"2024", 124, -1, 0, 0, 0, 0},
        {"", -1900, -1, 0, 0, 0, 0},
        {".", -1900, -1, 0, 0, 0, 0},
        {"2024x305-1a0709", 124, -1, 5, 1, 7, 9},   // a non-digit ends its part's number
        {"..20240305", -1900, 39, 30, 0, 0, 0},     // only one dot is skipped
    };
    for (const Case& c : cases) {
        struct tm tm;
        // The pattern shows which fields the parser writes: those it must set to 0 differ from it,
        // and tm_wday has to keep it.
        memset(&tm, 0x55, sizeof tm);
        ASSERT_EQ(strToTime(c.text, &tm), 0) << c.text;
        EXPECT_EQ(tm.tm_year, c.year) << c.text;
        EXPECT_EQ(tm.tm_mon, c.mon) << c.text;
        EXPECT_EQ(tm.tm_mday, c.mday) << c.text;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.text;
        EXPECT_EQ(tm.tm_min, c.min) << c.text;
        EXPECT_EQ(tm.tm_sec, c.sec) << c.text;
        EXPECT_EQ(tm.tm_wday, 0x55555555) << "other fields stay as they were";
    }
    struct tm tm;
    EXPECT_EQ(strToTime(nullptr, &tm), -1);
    EXPECT_EQ(strToTime("20240305-140709", nullptr), -1);
}

TEST(StrToTime, NeverReadsPastAShortName) {
    // The name ends right before a page that cannot be read: a read past its terminator faults.
    long page = sysconf(_SC_PAGESIZE);
    void* mem = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    char* guard = static_cast<char*>(mem) + page;
    ASSERT_EQ(mprotect(guard, static_cast<size_t>(page), PROT_NONE), 0);
    // "20240" takes six bytes with its terminator, so the zero is the last readable byte before
    // the guard page.
    char* name = guard - 6;
    memcpy(name, "20240", 6);
    struct tm tm = {};
    EXPECT_EQ(strToTime(name, &tm), 0);
    EXPECT_EQ(tm.tm_year, 124);
    // Only the "0" of the month is there, and 0 - 1 gives -1.
    EXPECT_EQ(tm.tm_mon, -1);
    munmap(mem, static_cast<size_t>(2 * page));
}
