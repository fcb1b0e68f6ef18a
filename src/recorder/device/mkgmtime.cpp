#include "recorder/device/mkgmtime.h"

namespace {

// Floor division, so that negative months and days carry the right way.
long long floor_div(long long a, long long b) {
    long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 to the first of the given month (month 1..12) of the proleptic
// Gregorian calendar; the year is shifted so that February ends it and leap days fall last.
long long days_to_month_start(long long year, int month) {
    if (month <= 2) year -= 1;
    const long long era = floor_div(year, 400);
    const long long yoe = year - era * 400;
    const int mp = (month + 9) % 12;
    const long long doy = (153 * mp + 2) / 5;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

time_t mkgmtime(const struct tm* t) {
    long long months = static_cast<long long>(t->tm_mon);
    long long year = 1900LL + t->tm_year + floor_div(months, 12);
    const int month = static_cast<int>(months - floor_div(months, 12) * 12) + 1;
    const long long days = days_to_month_start(year, month) + t->tm_mday - 1;
    const long long secs = days * 86400LL + t->tm_hour * 3600LL + t->tm_min * 60LL + t->tm_sec;
    return static_cast<time_t>(secs);
}
