/*
 * Moves time between the process clock, the RTC and file names. The start-up check reads the clock
 * and, only for a year before the limit, forms a replacement, sets the process clock and then
 * reuses setHwClock for the RTC. Name parsing is separate and touches no clock.
 */
#include "framework/clock/clock.h"

#include "board/clock.h"
#include "framework/clock/rtc.h"
#include "framework/helper/Debug.h"

#include <cctype>
#include <cstring>

namespace {
constexpr const char* kPath = "vexmora/tools/Clock";

// The decimal number in text[from, from + len), cut at the end of text or at the first
// non-digit; 0 when empty.
int part(const char* text, size_t length, size_t from, size_t len) {
    int value = 0;
    for (size_t i = from; i < from + len && i < length; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) break;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
}  // namespace

int setHwClock(long t) {
    time_t when = static_cast<time_t>(t);
    struct tm local;
    if (!localtime_r(&when, &local)) return -1;
    switch (rtc_write_time(&local)) {
    case RTC_WRITE_OK: return 0;
    case RTC_WRITE_OPEN_FAILED: DBG_ERROR(kPath, "open /dev/rtc0 fail"); return -1;
    default: DBG_ERROR(kPath, "RTC_SET_TIME fail"); return -1;
    }
}

int checkSysClock() {
    time_t now = board_time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    if (local.tm_year + 1900 >= kClockRepairYear) return 0;
    struct tm repair = {};
    repair.tm_year = kClockRepairYear - 1900;
    repair.tm_mon = 0;
    repair.tm_mday = 1;
    // -1 lets mktime work out whether daylight saving applies; the zero from the initialiser would
    // claim that it does not.
    repair.tm_isdst = -1;
    time_t t = mktime(&repair);
    if (t < 0) return -1;
    struct timespec ts = {t, 0};
    board_settime(&ts);
    setHwClock(static_cast<long>(t));
    DBG_ERROR(kPath, "Reset rtc time");
    return 0;
}

int strToTime(const char* text, struct tm* out) {
    if (!text || !out) return -1;
    if (text[0] == '.') ++text;
    // Fifteen characters cover 8 date digits, a separator and 6 time digits. The name
    // ".20230105-143015" gives tm_year 123, tm_mon 0, tm_mday 5 and 14:30:15; the separator at
    // offset 8 is skipped unread. A missing month gives tm_mon -1.
    size_t length = strnlen(text, 15);
    out->tm_year = part(text, length, 0, 4) - 1900;
    out->tm_mon = part(text, length, 4, 2) - 1;
    out->tm_mday = part(text, length, 6, 2);
    out->tm_hour = part(text, length, 9, 2);
    out->tm_min = part(text, length, 11, 2);
    out->tm_sec = part(text, length, 13, 2);
    return 0;
}
