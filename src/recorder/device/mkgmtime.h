#pragma once
// Seconds since 1970-01-01 UTC of a broken-down UTC time, independent of TZ. Out-of-range
// fields are carried over (a day of month past the month's end, month 12, second 60), so a
// date that has only been stepped over midnight converts to the right instant.
// Callers must keep the fields in int range; nothing is written back into the record.

#include <ctime>

time_t mkgmtime(const struct tm* t);
