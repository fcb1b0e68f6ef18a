/*
 * Writes broken-down time to the RTC device and sets the process clock. setDateTime sets the
 * process clock first, reads it back and sends that local time through rtcSetTime, so the RTC
 * follows the clock and not the caller's fields.
 */
#include "framework/clock/rtc.h"

#include "board/clock.h"
#include "board/devreq.h"
#include "board/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/rtc.h>
#include <unistd.h>

int rtc_write_time(const struct tm* t) {
    int fd = board_open("/dev/rtc0", O_RDWR);
    if (fd < 0) return RTC_WRITE_OPEN_FAILED;
    struct rtc_time rtc;
    memset(&rtc, 0, sizeof rtc);
    // Both structures count years from 1900 and months from 0, so the fields go over unchanged:
    // 2023 is 123 in each.
    rtc.tm_sec = t->tm_sec;
    rtc.tm_min = t->tm_min;
    rtc.tm_hour = t->tm_hour;
    rtc.tm_mday = t->tm_mday;
    rtc.tm_mon = t->tm_mon;
    rtc.tm_year = t->tm_year;
    rtc.tm_wday = t->tm_wday;
    rtc.tm_yday = t->tm_yday;
    rtc.tm_isdst = t->tm_isdst;
    int rc = board_ioctl(fd, RTC_SET_TIME, &rtc);
    close(fd);
    return rc == 0 ? RTC_WRITE_OK : RTC_WRITE_REQUEST_FAILED;
}

int rtcSetTime(struct tm* t) {
    if (!t) return -1;
    return rtc_write_time(t) == RTC_WRITE_OK ? 0 : -1;
}

int setDateTime(struct tm* t) {
    if (!t) return -1;
    // mktime also normalises out-of-range fields, turning 32 January into 1 February; its error
    // value is tested before anything is set.
    time_t when = mktime(t);
    if (when == static_cast<time_t>(-1)) return -1;
    struct timespec ts = {when, 0};
    if (board_settime(&ts) != 0) return -1;
    time_t now = board_time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    rtcSetTime(&local);
    return 0;
}
