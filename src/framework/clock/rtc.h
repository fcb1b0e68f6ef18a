#pragma once
// Setting the clock: the process clock and the battery-backed real-time clock together.
// The RTC (/dev/rtc0) holds local time. The host's own clock is never touched: the process
// clock is the board clock seam. Callers may be on any thread.

#include <ctime>

// Result of writing the RTC: 0, or which step failed.
enum rtc_write_result {
    RTC_WRITE_OK = 0,
    RTC_WRITE_OPEN_FAILED = -1,
    RTC_WRITE_REQUEST_FAILED = -2,
};

// Writes the nine broken-down fields of t to the RTC with the set request. Logs nothing.
int rtc_write_time(const struct tm* t);

// Writes t to the RTC. 0, or -1 for a null pointer, an RTC that cannot be opened or a
// refused request.
int rtcSetTime(struct tm* t);

// Sets the process clock to the local time t (normalised by mktime, which rewrites t), then
// writes the clock's local time to the RTC; a failed RTC write is not reported. 0, or -1
// (nothing set) when t does not convert to a time.
int setDateTime(struct tm* t);
