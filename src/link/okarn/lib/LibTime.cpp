/*
 * Converts between the program's clock, epoch seconds and broken-down local time. Readings pass
 * through localtime_r into an eight-element array in DateTimeType order, which set_fields copies
 * into either record type. The way back goes through tm_of and time_to_epoch, with the local
 * offset subtracted; SetTime uses it to move the clock. In a TimeStamp_T the text repeats the
 * fields, so code that changes a field must call TImeStampMakeStr afterwards.
 */
#include "link/okarn/lib/LibTime.h"

#include "board/clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// GetDWeekName indexes this table by day number, so the rows must stay in order from Sunday, 0, to
// Saturday, 6.
const DWNAME_T DWNAME[7] = {
    {DW_SUNDAY, "SUNDAY", "SUN", "SUN", " "},       {DW_MONDAY, "MONDAY", "MON", "MON", " "},
    {DW_TUESDAY, "TUESDAY", "TUE", "TUE", " "},     {DW_WEDNESDAY, "WEDNESDAY", "WED", " ", " "},
    {DW_THURSDAY, "THURSDAY", "THU", " ", " "},     {DW_FRIDAY, "FRIDAY", "FRI", " ", " "},
    {DW_SATURDAY, "SATURDAY", "SAT", " ", " "},
};

namespace {
// Days before each month in a common year; time_to_epoch adds the leap day itself.
constexpr int kCumulativeDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Positions in f follow DateTimeType. struct tm counts years from 1900 and months from 0, so 124
// and 2 become 2024 and 3.
void fields_from_tm(const struct tm& tm, int ms, int* f) {
    f[0] = tm.tm_year + 1900;
    f[1] = tm.tm_mon + 1;
    f[2] = tm.tm_mday;
    f[3] = tm.tm_hour;
    f[4] = tm.tm_min;
    f[5] = tm.tm_sec;
    f[6] = ms;
    f[7] = tm.tm_wday;
}

template <class Rec>
void set_fields(Rec* r, const int* f) {
    r->yr = f[0];
    r->mt = f[1];
    r->dy = f[2];
    r->hr = f[3];
    r->mi = f[4];
    r->sc = f[5];
    r->ms = f[6];
    r->dw = f[7];
}

template <class Rec>
struct tm tm_of(const Rec* r) {
    // The weekday and day of the year stay 0, which is enough because time_to_epoch does not read
    // them.
    struct tm tm = {};
    tm.tm_year = r->yr - 1900;
    tm.tm_mon = r->mt - 1;
    tm.tm_mday = r->dy;
    tm.tm_hour = r->hr;
    tm.tm_min = r->mi;
    tm.tm_sec = r->sc;
    return tm;
}

// The local offset from UTC now, in seconds east.
int local_offset_now() {
    time_t now = board_time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return static_cast<int>(tm.tm_gmtoff);
}

void fill_from_seconds(TimeStamp_T* ts, time_t seconds, int ms) {
    struct tm tm;
    localtime_r(&seconds, &tm);
    int f[8];
    fields_from_tm(tm, ms, f);
    set_fields(ts, f);
    TImeStampMakeStr(ts);
}

template <class Rec>
void set_clock(const Rec* r) {
    struct timespec ts;
    ts.tv_sec = GetTimeSec(r);
    // Milliseconds to nanoseconds: 250 becomes 250000000.
    ts.tv_nsec = static_cast<long>(r->ms) * 1000000L;
    board_settime(&ts);
}
}  // namespace

TICK GetTick() {
    struct timeval tv;
    board_gettimeofday(&tv);
    // The cast comes before the multiplication so that the product is formed in 64 bits.
    // Microseconds are cut, not rounded: 1999 counts as 1 ms.
    return static_cast<TICK>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

TICK GetTickUs() {
    struct timeval tv;
    board_gettimeofday(&tv);
    return static_cast<TICK>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void __LocalTime(struct timeb* tb, struct tm* out) {
    struct timeval tv;
    board_gettimeofday(&tv);
    tb->time = tv.tv_sec;
    tb->millitm = static_cast<unsigned short>(tv.tv_usec / 1000);
    tb->timezone = 0;
    tb->dstflag = 0;
    time_t t = tv.tv_sec;
    localtime_r(&t, out);
}

void __LocalTime(long* seconds, struct tm* out) {
    time_t t = *seconds;
    localtime_r(&t, out);
}

void GetTime(TimeStampPacket_T* ts) {
    struct timeb tb;
    struct tm tm;
    __LocalTime(&tb, &tm);
    int f[8];
    fields_from_tm(tm, tb.millitm, f);
    set_fields(ts, f);
}

void GetTime(TimeStamp_T* ts) {
    struct timeb tb;
    struct tm tm;
    __LocalTime(&tb, &tm);
    int f[8];
    fields_from_tm(tm, tb.millitm, f);
    set_fields(ts, f);
    TImeStampMakeStr(ts);
}

int GetTime(int type) {
    if (type < YEAR || type > DWEEK) return 0;
    TimeStampPacket_T ts;
    GetTime(&ts);
    // The order must match DateTimeType, as type is used directly as the index; the range check
    // above keeps it within 0 to 7.
    const int f[8] = {ts.yr, ts.mt, ts.dy, ts.hr, ts.mi, ts.sc, ts.ms, ts.dw};
    return f[type];
}

unsigned GetTimeSec() { return static_cast<unsigned>(board_time(nullptr)); }

int time_to_epoch(const struct tm* tm, int utcdiff_sec) {
    const int year = tm->tm_year + 1900;
    int mon = tm->tm_mon;
    // Keeps the table index within 0 to 11. A record whose text had no month has mt 0, hence
    // tm_mon -1, and is counted as January.
    if (mon < 0) mon = 0;
    if (mon > 11) mon = 11;
    // For 1 March 2024 this is 59 + 1 - 1 + 1 = 60, the last 1 being that year's leap day.
    const long yday = kCumulativeDays[mon] + tm->tm_mday - 1 + (is_leap(year) && mon >= 2 ? 1 : 0);
    const long y = tm->tm_year;
    // The three divisions count leap days of finished years since 1970: every fourth year, less
    // the centuries, plus every 400th. For 1 March 2024, y is 124: 54 * 365 + 13 - 1 + 1 + 60 =
    // 19783 days, or 1709251200 seconds.
    const long long secs = tm->tm_sec + tm->tm_min * 60LL + tm->tm_hour * 3600LL + yday * 86400LL +
                           (y - 70) * 31536000LL + ((y - 69) / 4) * 86400LL - ((y - 1) / 100) * 86400LL +
                           ((y + 299) / 400) * 86400LL;
    return static_cast<int>(secs - utcdiff_sec);
}

unsigned GetTimeSec(const TimeStamp_T* ts) {
    struct tm tm = tm_of(ts);
    // The offset is positive east of UTC, so it is subtracted: at UTC+9 it is 32400, and 09:00
    // local becomes 00:00 UTC.
    return static_cast<unsigned>(time_to_epoch(&tm, local_offset_now()));
}

unsigned GetTimeSec(const TimeStampPacket_T* ts) {
    struct tm tm = tm_of(ts);
    return static_cast<unsigned>(time_to_epoch(&tm, local_offset_now()));
}

// Whole seconds only, as ms takes no part. The subtraction is unsigned, so start must not be later
// than end or the result wraps to a huge number.
unsigned GetDiffTime(const TimeStamp_T* start, const TimeStamp_T* end) { return GetTimeSec(end) - GetTimeSec(start); }

const char* GetDWeekName(int dw, int dw_type) {
    if (dw < 0 || dw > 6) return nullptr;
    switch (dw_type) {
        case DWT_ENG_FULL: return DWNAME[dw].eng_full;
        case DWT_ENG_NICK: return DWNAME[dw].eng_nick;
        case DWT_KOR_FULL: return DWNAME[dw].kor_full;
        case DWT_KOR_NICK: return DWNAME[dw].kor_nick;
        default: return nullptr;
    }
}

void TimeStampConvert(TimeStamp_T* ts, unsigned seconds) { fill_from_seconds(ts, static_cast<time_t>(seconds), 0); }

void TimeStampConvert(TimeStamp_T* ts, u64 milliseconds) {
    // 1500 splits into 1 second and 500 ms.
    fill_from_seconds(ts, static_cast<time_t>(milliseconds / 1000), static_cast<int>(milliseconds % 1000));
}

void TimeStampConvert(TimeStamp_T* ts, const struct timeval* tv) {
    fill_from_seconds(ts, tv->tv_sec, static_cast<int>(tv->tv_usec / 1000));
}

// Reads up to eight pieces between hyphens. "2024-03-01-09" fills yr, mt, dy and hr, leaves the
// other fields 0, and the text is rewritten as "2024-03-01-09-00-00-000-0". The weekday is taken
// from the text, not worked out from the date.
void TimeStampConvert(TimeStamp_T* ts) {
    // The bound also limits a piece to 25 characters, so it fits the buffer with its terminator.
    const size_t len = strnlen(ts->str, kTimeStampTextLen);
    int f[8] = {};
    size_t pos = 0;
    for (int i = 0; i < 8 && pos < len; ++i) {
        size_t end = pos;
        while (end < len && ts->str[end] != '-') ++end;
        if (end == pos) break;   // an empty piece: the rest is missing
        char piece[kTimeStampTextLen + 1];
        memcpy(piece, ts->str + pos, end - pos);
        piece[end - pos] = '\0';
        f[i] = static_cast<int>(strtol(piece, nullptr, 10));
        pos = end + 1;
    }
    set_fields(ts, f);
    TImeStampMakeStr(ts);
}

void TimeStampConvert(TimeStamp_T* ts, const char* src) {
    memset(ts->str, 0, sizeof ts->str);
    // At most 25 of the 26 cleared bytes are written, so str stays terminated.
    if (src) strncpy(ts->str, src, kTimeStampTextLen);
    TimeStampConvert(ts);
}

int TImeStampMakeStr(TimeStamp_T* ts) {
    // Fields out of their ranges would need more than 25 characters; the text is cut then.
    snprintf(ts->str, sizeof ts->str, kTimeStampFormat, ts->yr, ts->mt, ts->dy, ts->hr, ts->mi, ts->sc, ts->ms, ts->dw);
    return static_cast<int>(sizeof ts->str);
}

void SetTime(const TimeStamp_T* ts) { set_clock(ts); }
void SetTime(const TimeStampPacket_T* ts) { set_clock(ts); }

int CompareTime(const TimeStamp_T* a, const TimeStamp_T* b) {
    const int fa[7] = {a->yr, a->mt, a->dy, a->hr, a->mi, a->sc, a->ms};
    const int fb[7] = {b->yr, b->mt, b->dy, b->hr, b->mi, b->sc, b->ms};
    // The first differing field decides. For 31 January against 1 February of one year, the month
    // gives CR_FIRST_SMALL before the days are looked at.
    for (int i = 0; i < 7; ++i) {
        if (fa[i] > fb[i]) return CR_FIRST_LARGE;
        if (fa[i] < fb[i]) return CR_FIRST_SMALL;
    }
    return CR_SAME;
}

// Moves the program's clock 1800 seconds ahead and then sets it back to the time read at the
// start, printing each step.
void Test_LibTime() {
    TimeStamp_T ts;
    GetTime(&ts);
    printf("Cur Time : %s\n", ts.str);
    TimeStamp_T later;
    TimeStampConvert(&later, static_cast<unsigned>(GetTimeSec(&ts) + 1800));
    // The conversion from seconds sets ms to 0, so it is carried over and the text rebuilt.
    later.ms = ts.ms;
    TImeStampMakeStr(&later);
    printf("Set Time : %s\n", later.str);
    SetTime(&later);
    TimeStamp_T now;
    GetTime(&now);
    printf("New Time : %s\n", now.str);
    SetTime(&ts);
    GetTime(&now);
    printf("Cur Time : %s\n", now.str);
}
