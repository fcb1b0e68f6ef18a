#pragma once
// The clock services of the recorder: writing a time into the RTC, repairing at start-up a
// clock that was never set, and reading the date and time back out of a recording's name.
// strToTime reads names that come from the card, so it never reads past their end.

#include <ctime>

// The earliest date the recorder accepts as set; checkSysClock moves anything before it
// here (local time).
constexpr int kClockRepairYear = 2023;

// Converts t (calendar seconds) to local time and writes it to the RTC. 0, or -1 after
// logging "open /dev/rtc0 fail" or "RTC_SET_TIME fail".
int setHwClock(long t);

// When the local year is before 2023, sets the clock and the RTC to 2023-01-01 00:00:00
// local time and logs "Reset rtc time". 0, or -1 when that time cannot be formed.
int checkSysClock();

// Fills year, month, day, hour, minute and second of out from a name's time text
// "YYYYMMDD-HHMMSS", optionally after one ".": each part is read only as far as the text
// goes, its digits up to the first non-digit, a missing part counting 0. The other fields
// of out stay as they were. 0, or -1 for a null argument.
int strToTime(const char* text, struct tm* out);
