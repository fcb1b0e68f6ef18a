#pragma once
// The phone link's time library: time stamps of the local time with milliseconds, the seconds
// clock, conversions between the two and a text form YYYY-MM-DD-hh-mm-ss-mmm-w. Every reading
// comes from the program's one clock (board/clock.h), and setting the time moves only that
// clock. Safe on any thread: the local-time conversions are the re-entrant ones.

#include <cstdint>
#include <ctime>
#include <sys/time.h>
#include <sys/timeb.h>

using TICK = int64_t;
using u64 = uint64_t;

// A local time; str is its text, 25 characters and a terminator.
struct TimeStamp_T {
    int yr;   // full year
    int mt;   // 1-12
    int dy;   // 1-31
    int hr;
    int mi;
    int sc;
    int ms;   // 0-999
    int dw;   // 0 Sunday .. 6 Saturday
    char str[26];
};

struct TimeStampPacket_T {
    int yr, mt, dy, hr, mi, sc, ms, dw;
};

enum DateTimeType { YEAR = 0, MONTH = 1, DAY = 2, HOUR = 3, MIN = 4, SEC = 5, MSEC = 6, DWEEK = 7 };
enum DWeekType { DWT_ENG_FULL = 0, DWT_ENG_NICK = 1, DWT_KOR_FULL = 2, DWT_KOR_NICK = 3 };
enum DWeekLIST { DW_SUNDAY = 0, DW_MONDAY, DW_TUESDAY, DW_WEDNESDAY, DW_THURSDAY, DW_FRIDAY, DW_SATURDAY };
enum CompareResult {
    CR_SAME = 0,
    CR_FIRST_LARGE = 1,
    CR_SECOND_SMALL = CR_FIRST_LARGE,
    CR_FIRST_SMALL = 2,
    CR_SECOND_LARGE = CR_FIRST_SMALL,
};

struct DWNAME_T {
    int dw;
    char eng_full[10];
    char eng_nick[4];
    char kor_full[10];
    char kor_nick[3];
};
extern const DWNAME_T DWNAME[7];

constexpr const char* kTimeStampFormat = "%04d-%02d-%02d-%02d-%02d-%02d-%03d-%01d";
constexpr int kTimeStampTextLen = 25;

TICK GetTick();     // milliseconds since the epoch
TICK GetTickUs();   // microseconds since the epoch

void __LocalTime(struct timeb* tb, struct tm* out);   // now, with milliseconds
void __LocalTime(long* seconds, struct tm* out);

void GetTime(TimeStampPacket_T* ts);
void GetTime(TimeStamp_T* ts);   // fields and text
int GetTime(int type);           // one DateTimeType component of now; 0 for another type
unsigned GetTimeSec();           // seconds since the epoch

// The POSIX seconds-since-the-epoch of a broken-down time (tm_year, tm_mon, tm_mday, tm_hour,
// tm_min, tm_sec; the day of the year is computed here), minus utcdiff_sec.
int time_to_epoch(const struct tm* tm, int utcdiff_sec);
unsigned GetTimeSec(const TimeStamp_T* ts);         // the record's local time as epoch seconds
unsigned GetTimeSec(const TimeStampPacket_T* ts);
unsigned GetDiffTime(const TimeStamp_T* start, const TimeStamp_T* end);

// The DWNAME text of day 0..6 in a DWeekType form; null for any other day or form.
const char* GetDWeekName(int dw, int dw_type);

void TimeStampConvert(TimeStamp_T* ts, unsigned seconds);
void TimeStampConvert(TimeStamp_T* ts, u64 milliseconds);
void TimeStampConvert(TimeStamp_T* ts, const struct timeval* tv);
// Parses the record's own text (see TimeStampConvert with a text) and rewrites it.
void TimeStampConvert(TimeStamp_T* ts);
// Takes the first 25 characters of src as the text and parses it: the pieces between "-"
// are read as yr, mt, dy, hr, mi, sc, ms, dw until one is missing; the rest stay 0.
void TimeStampConvert(TimeStamp_T* ts, const char* src);
int TImeStampMakeStr(TimeStamp_T* ts);   // rewrites the text from the fields; 26

void SetTime(const TimeStamp_T* ts);   // the program's clock to the record's local time
void SetTime(const TimeStampPacket_T* ts);

// yr to ms compared in that order (dw is not compared).
int CompareTime(const TimeStamp_T* a, const TimeStamp_T* b);

void Test_LibTime();
