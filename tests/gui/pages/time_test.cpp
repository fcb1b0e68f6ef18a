// The date and time page through the desktop's page requests, with TZ=UTC and a fixed start
// time on the process clock: the fields and their selected halves, UP and DOWN on each field
// with the carries and the offset's wraps, the clock running on by the page's timer with only
// the changed fields redrawn, and the ways out: SAVE setting the clock and the RTC and
// storing a changed offset, EXIT and MENU setting nothing.

#include "setup_pages_fixture.h"

#include "board/clock.h"
#include "gui/pages/Time.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {
using page_test::PageTest;
using page_test::Picture;

// The page reads local time; the whole binary runs in UTC (set before any thread starts).
const bool g_Utc = [] {
    // This runs while the file's globals are set up, before main and so before a test can open a
    // page; g_Utc exists just to carry these calls.
    setenv("TZ", "UTC", 1);
    // tzset makes the C library take up the new TZ. Local time then equals UTC, so the page's
    // fields can be compared with times built by timegm and printed by gmtime_r.
    tzset();
    return true;
}();

// Builds a time from calendar fields as UTC. struct tm counts years from 1900 and months from 0,
// so March 2025 goes in as 125 and 2.
time_t At(int year, int month, int day, int hour, int minute, int second = 0) {
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

void SetClock(time_t t) {
    const struct timespec ts = {t, 0};
    board_settime(&ts);
}

// "YYYY-MM-DD HH:MM" of a time, the resolution the fields show.
std::string Minutes(time_t t) {
    // The 16 characters of the text and the terminator fit. Leaving out seconds lets a check pass
    // although the page's clock has ticked on since the tap, as long as the minute has not turned.
    char text[32];
    struct tm tm{};
    gmtime_r(&t, &tm);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

// The texts of the "str : " lines of a console capture, in order.
std::vector<std::string> FieldLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    // rfind from position 0 can match just at the start of the line, so this is a prefix test;
    // substr(6) then drops the six characters of the prefix.
    while (std::getline(in, line))
        if (line.rfind("str : ", 0) == 0) lines.push_back(line.substr(6));
    return lines;
}

// Ends the capture begun by CaptureStdout and returns its text. googletest allows one stdout
// capture at a time, so this must come before the next CaptureStdout.
std::string StopCapture() {
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class TimeTest : public PageTest {
protected:
    // The offset index and the clock are put in place before the page opens, because the page
    // starts from them. The index goes to the NAND configuration in memory; a test that checks the
    // stored copy must call saveNandConfig itself. Index 12 is offset 0, so 15 means +3 hours.
    HWND OpenAt(time_t start, int utcIndex) {
        getNandConfig()->utcOffset = static_cast<uint8_t>(utcIndex);
        SetClock(start);
        return Open(ID_TIME_DIALOG, ID_SYSTEM_DIALOG);
    }
    // The cast is unchecked and the page is deleted after the next one shows, so use the result
    // while the time page is open and read Clock() before tapping a button that leaves.
    CTime* Page() { return static_cast<CTime*>(router().Page(ID_TIME_DIALOG)); }
    // Ends a case with no page left open. A request for a page that is already open is ignored, so
    // without this the next case would go on with the old page and its clock.
    void Restart() {
        router().Stop();
        router().Start();
    }
    // Whether field id shows the lower (selected) half of its picture at its top left corner.
    static bool ShowsSelected(int id, bool selected) {
        // x and y are the screen position of the field's top left corner.
        struct Where {
            int id, x, y;
            const char* picture;
        };
        const Where where[] = {
            {IDC_TIME_YEAR, 58, 45, "time/year.bmp"},   {IDC_TIME_MONTH, 188, 45, "time/year.bmp"},
            {IDC_TIME_DAY, 320, 45, "time/year.bmp"},   {IDC_TIME_AMPM, 58, 101, "time/year.bmp"},
            {IDC_TIME_HOUR, 188, 101, "time/year.bmp"}, {IDC_TIME_MINUTE, 320, 101, "time/year.bmp"},
            {IDC_TIME_UTC, 58, 149, "time/utc.bmp"},
        };
        for (const Where& w : where) {
            if (w.id != id) continue;
            Picture pic(w.picture);
            const std::vector<uint16_t> s = mg_screen_pixels();
            // The picture stacks the plain state above the selected one. One pixel inside the
            // corner is compared: for a picture 100 high that is row 1 when plain and row 51 when
            // selected.
            return page_test::ScreenAt(s, w.x + 1, w.y + 1) == pic.at(1, 1 + (selected ? pic.height() / 2 : 0));
        }
        // An id outside the table gives false whichever state was asked for.
        return false;
    }
};

TEST_F(TimeTest, TheFieldsShowThePageClockAndTheOffsetWithTheSelectedOneInItsLowerHalf) {
    testing::internal::CaptureStdout();
    HWND page = OpenAt(At(2025, 3, 10, 21, 5), 12);
    const std::vector<std::string> lines = FieldLines(StopCapture());
    ASSERT_NE(page, HWND_INVALID);
    // Opening paints the fields, and the search ignores order and repeats. 21:05 is shown on a
    // 12-hour clock, as 09, 05 and PM.
    for (const char* want : {"2025", "03", "10", "PM", "09", "05", ":;<?>00"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    EXPECT_TRUE(ShowsSelected(IDC_TIME_YEAR, true));
    EXPECT_TRUE(ShowsSelected(IDC_TIME_MONTH, false));
    EXPECT_TRUE(ShowsSelected(IDC_TIME_UTC, false));

    Tap(page, IDC_TIME_UTC);
    EXPECT_TRUE(ShowsSelected(IDC_TIME_UTC, true));
    EXPECT_TRUE(ShowsSelected(IDC_TIME_YEAR, false));
    // AM/PM follows the hour: a tap on it keeps the selection.
    Tap(page, IDC_TIME_AMPM);
    EXPECT_TRUE(ShowsSelected(IDC_TIME_UTC, true));
    EXPECT_TRUE(ShowsSelected(IDC_TIME_AMPM, false));
}

TEST_F(TimeTest, TheOffsetFieldShowsItsSignAndHours) {
    struct Case {
        int index;
        const char* shown;
        int hours;
    };
    // Within the table the hours are the index less 12: 0 gives -12, 11 gives -1 and 24 gives +12.
    // Offset 0 is drawn with the same sign character as the negative ones.
    const Case cases[] = {
        {0, ":;<?>12", -12}, {11, ":;<?>01", -1}, {12, ":;<?>00", 0}, {13, ":;<?=01", 1},
        {24, ":;<?=12", 12},
        // Past the table: 25 reads +12 h, anything else the default's +9 h.
        {25, ":;<?=12", 12}, {31, ":;<?=09", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        testing::internal::CaptureStdout();
        OpenAt(At(2025, 3, 10, 9, 0), c.index);
        const std::vector<std::string> lines = FieldLines(StopCapture());
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown), lines.end());
        ASSERT_NE(Page(), nullptr);
        EXPECT_EQ(Page()->UtcOffset(), c.hours);
        Restart();
    }
}

// A step of the offset moves the clock by the same number of hours. From +3 to +4 turns 08:00 into
// 09:00; wrapping from +12 to -12 is a change of -24 hours, so 10 March becomes 9 March at the
// same time of day.
TEST_F(TimeTest, UpAndDownMoveTheSelectedFieldWithItsCarries) {
    struct Case {
        const char* what;
        time_t start;
        int utcIndex;
        int field;
        int button;
        int taps;
        const char* clock;   // the page's clock afterwards, to the minute
        int hours;           // the offset afterwards
        std::vector<std::string> redrawn;   // the texts painted again, once per field and tap, in any order
    };
    // The year stops at 2022 for DOWN on the year field, yet DOWN on January 2022 still carries
    // into 2021. AM/PM is painted on every tap, changed or not, which is why two taps on the year
    // list AM twice and the year floor lists AM alone. Midnight shows as 12 AM: 23:30 on 31 March
    // plus an hour paints 04, 01, 12 and AM.
    const Case cases[] = {
        {"year floor", At(2022, 6, 1, 8, 0), 12, IDC_TIME_YEAR, IDC_TIME_DOWN, 1, "2022-06-01 08:00", 0, {"AM"}},
        {"year up", At(2024, 6, 1, 8, 0), 12, IDC_TIME_YEAR, IDC_TIME_UP, 2, "2026-06-01 08:00", 0,
         {"2025", "AM", "2026", "AM"}},
        {"january down", At(2023, 1, 15, 8, 0), 12, IDC_TIME_MONTH, IDC_TIME_DOWN, 1, "2022-12-15 08:00", 0,
         {"2022", "12", "AM"}},
        {"below the floor by the month", At(2022, 1, 15, 8, 0), 12, IDC_TIME_MONTH, IDC_TIME_DOWN, 1,
         "2021-12-15 08:00", 0, {"2021", "12", "AM"}},
        {"minute 59 up", At(2025, 3, 10, 8, 59), 12, IDC_TIME_MINUTE, IDC_TIME_UP, 1, "2025-03-10 09:00", 0,
         {"09", "AM", "00"}},
        {"hour 23 up", At(2025, 3, 31, 23, 30), 12, IDC_TIME_HOUR, IDC_TIME_UP, 1, "2025-04-01 00:30", 0,
         {"04", "01", "12", "AM"}},
        {"11 am up", At(2025, 3, 10, 11, 30), 12, IDC_TIME_HOUR, IDC_TIME_UP, 1, "2025-03-10 12:30", 0,
         {"12", "PM"}},
        {"day down", At(2025, 3, 1, 8, 0), 12, IDC_TIME_DAY, IDC_TIME_DOWN, 1, "2025-02-28 08:00", 0,
         {"02", "28", "AM"}},
        {"utc +3 up", At(2025, 3, 10, 8, 0), 15, IDC_TIME_UTC, IDC_TIME_UP, 1, "2025-03-10 09:00", 4,
         {"09", "AM", ":;<?=04"}},
        {"utc +12 up wraps a day back", At(2025, 3, 10, 8, 0), 24, IDC_TIME_UTC, IDC_TIME_UP, 1, "2025-03-09 08:00",
         -12, {"09", ":;<?>12", "AM"}},
        {"utc -12 down wraps a day on", At(2025, 3, 10, 8, 0), 0, IDC_TIME_UTC, IDC_TIME_DOWN, 1,
         "2025-03-11 08:00", 12, {"11", ":;<?=12", "AM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND page = OpenAt(c.start, c.utcIndex);
        ASSERT_NE(page, HWND_INVALID);
        // The year is selected when the page opens, so it needs no tap. Selecting comes before the
        // capture to keep its repainting out of the counted texts.
        if (c.field != IDC_TIME_YEAR) Tap(page, c.field);
        testing::internal::CaptureStdout();
        for (int i = 0; i < c.taps; ++i) Tap(page, c.button);
        std::vector<std::string> lines = FieldLines(StopCapture());
        EXPECT_EQ(Minutes(Page()->Clock()), c.clock);
        EXPECT_EQ(Page()->UtcOffset(), c.hours);
        std::vector<std::string> want = c.redrawn;
        // Sorting drops the paint order but keeps repeats, so a field painted once too often or
        // too seldom fails the comparison.
        std::sort(lines.begin(), lines.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(lines, want);
        Restart();
    }
}

TEST_F(TimeTest, TheClockRunsOnWhileTheUserEditsAndRedrawsOnlyWhatChanged) {
    // A faster clock lets the page's few seconds up to noon pass in a fraction of the real time.
    board_clock_reset(25);
    HWND page = OpenAt(At(2025, 3, 10, 11, 59, 57), 12);
    ASSERT_NE(page, HWND_INVALID);
    Tap(page, IDC_TIME_DAY);
    testing::internal::CaptureStdout();
    // One second past noon, so that the tick that turns the hour has been reached before the wait
    // ends.
    const time_t noon = At(2025, 3, 10, 12, 0, 1);
    const bool ran = gui_test::PumpPolled([&] { return Page()->Clock() >= noon; }, 2000);
    kit_test::Drain();
    std::vector<std::string> lines = FieldLines(StopCapture());
    // Checked after the capture has ended, since a failed ASSERT returns from the test at once and
    // would leave the capture open.
    ASSERT_TRUE(ran);
    std::sort(lines.begin(), lines.end());
    // Seconds are not shown: the ticks before noon paint nothing, the one at noon the hour,
    // AM/PM and the minute.
    EXPECT_EQ(lines, (std::vector<std::string>{"00", "12", "PM"}));
}

TEST_F(TimeTest, SaveSetsBothClocksAndStoresAChangedOffsetExitAndMenuSetNothing) {
    board_clock_reset(4);
    struct Case {
        const char* what;
        bool edit;          // year + 1 and offset + 1
        int button;
        bool clocks;        // the process clock and the RTC set to the page's clock
        bool stored;
        int opens;
    };
    const Case cases[] = {
        {"save after edits", true, IDC_COMMON_SAVE, true, true, ID_SYSTEM_DIALOG},
        {"save without a change", false, IDC_COMMON_SAVE, true, false, ID_SYSTEM_DIALOG},
        {"exit after edits", true, IDC_COMMON_EXIT, false, false, ID_SYSTEM_DIALOG},
        {"menu after edits", true, IDC_COMMON_MENU, false, false, ID_MENU_DIALOG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both stores start out alike and are written before their times are read, so a later
        // change of either time comes from the page.
        getNandConfig()->utcOffset = 15;
        getSysParam()->utcOffset = 15;
        saveNandConfig();
        saveSysConfigFile();
        // The RTC here is a plain file under the test's root; its old date shows whether the page
        // wrote to it.
        m_Root->write("/dev/rtc0", "2000-01-01 00:00:00\n");
        const long nandTime = page_test::MTimeNs(page_test::kNandItem), cardTime = page_test::MTimeNs(kSysConfigFile);
        const time_t start = At(2025, 3, 10, 8, 0);
        HWND page = OpenAt(start, 15);
        ASSERT_NE(page, HWND_INVALID);
        if (c.edit) {
            Tap(page, IDC_TIME_UP);
            Tap(page, IDC_TIME_UTC);
            Tap(page, IDC_TIME_UP);
        }
        // Read before the button is tapped, because leaving deletes the page.
        const time_t pageClock = Page()->Clock();
        // The watcher must be running before the tap, as the notice shows while the tap is
        // handled. It gives no answer, so the notice closes by timing out.
        page_test::PopupScript popups({{"msgbox/save.bmp", page_test::kNoAnswer}});
        Tap(page, c.button);
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        popups.Stop();

        EXPECT_EQ(router().Current(), c.opens);
        const bool noticed = !popups.Seen().empty();
        EXPECT_EQ(noticed, c.button == IDC_COMMON_SAVE);
        const std::string rtc = m_Root->read("/dev/rtc0");
        if (c.clocks) {
            // The process clock runs on from the page's clock, a little later at this scale.
            EXPECT_GE(board_time(nullptr), pageClock);
            EXPECT_LT(board_time(nullptr), pageClock + 120);
            char want[32];
            struct tm tm{};
            gmtime_r(&pageClock, &tm);
            strftime(want, sizeof want, "%Y-%m-%d %H:%M", &tm);
            EXPECT_EQ(rtc.substr(0, 16), want);
            if (c.edit) {
                // A fixed expectation beside the one taken from the page: the year goes from 2025
                // to 2026, and the offset from +3 to +4 moves 08 to 09.
                EXPECT_EQ(rtc.substr(0, 13), "2026-03-10 09");
            }
        } else {
            EXPECT_EQ(rtc, "2000-01-01 00:00:00\n");
            // The edited page clock is in 2026, so a process clock still before 11 March 2025 was
            // not set from it.
            EXPECT_LT(board_time(nullptr), At(2025, 3, 11, 0, 0));
        }
        if (c.stored) {
            // The index sits in five bits of byte 46, starting at bit 1. One step up takes it from
            // 15 to 16.
            EXPECT_EQ(NandBits(46, 1, 5), 16);
            EXPECT_EQ(CardInt(offsetof(SysParam, utcOffset)), 16);
            EXPECT_EQ(getSysParam()->utcOffset, 16);
            EXPECT_LE(page_test::MTimeNs(page_test::kNandItem), page_test::MTimeNs(kSysConfigFile));
        } else {
            EXPECT_EQ(NandBits(46, 1, 5), 15);
            // The file times also reveal a rewrite with the same value, which the bits alone would
            // hide.
            EXPECT_EQ(page_test::MTimeNs(page_test::kNandItem), nandTime);
            EXPECT_EQ(page_test::MTimeNs(kSysConfigFile), cardTime);
        }
        Restart();
    }
}

// The table ends at 24. Saving without an edit still stores 24 in place of 25, so the correction
// alone counts as a change.
TEST_F(TimeTest, AnOffsetReadPastTheTableIsSavedAsItsEntry) {
    getNandConfig()->utcOffset = 25;
    saveNandConfig();
    HWND page = OpenAt(At(2025, 3, 10, 8, 0), 25);
    ASSERT_NE(page, HWND_INVALID);
    board_clock_reset(20);
    Tap(page, IDC_COMMON_SAVE);
    kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
    EXPECT_EQ(NandBits(46, 1, 5), 24);
    EXPECT_EQ(CardInt(offsetof(SysParam, utcOffset)), 24);
}

TEST_F(TimeTest, AnRtcThatCannotBeWrittenIsLoggedAndTheOffsetStillSaved) {
    board_clock_reset(20);
    unlink(m_Root->path("/dev/rtc0").c_str());
    // A directory under the device's name makes opening it for writing fail even for root, whom
    // file permissions would not stop. The file has to be unlinked first to free the name.
    ASSERT_EQ(mkdir(m_Root->path("/dev/rtc0").c_str(), 0755), 0);
    HWND page = OpenAt(At(2025, 3, 10, 8, 0), 12);
    ASSERT_NE(page, HWND_INVALID);
    Tap(page, IDC_TIME_UTC);
    Tap(page, IDC_TIME_DOWN);
    testing::internal::CaptureStdout();
    Tap(page, IDC_COMMON_SAVE);
    kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
    const std::string out = StopCapture();
    EXPECT_NE(out.find("open /dev/rtc0 fail"), std::string::npos);
    // One step down from index 12 is 11, stored in both places although setting the RTC failed.
    EXPECT_EQ(NandBits(46, 1, 5), 11);
    EXPECT_EQ(CardInt(offsetof(SysParam, utcOffset)), 11);
    EXPECT_EQ(router().Current(), ID_SYSTEM_DIALOG);
    rmdir(m_Root->path("/dev/rtc0").c_str());
}

}  // namespace
