#include "recorder/device/nmea_parse.h"

#include "recorder/device/mkgmtime.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kKnotsToKmh = 1.852;

// Beyond this a field is line noise, and a reader cutting it to an int would overflow.
constexpr double kLargestNumber = 1e7;

// The earliest year a receiver can report: GPS time starts in 1980.
constexpr int kFirstYear = 1980;

const char kEmpty[] = "";

// The XOR of the characters after a leading '$' up to the first '*' or the end; *end is left
// at that '*' or terminator.
unsigned char xor_to_star(const char* sentence, const char** end) {
    const char* p = sentence;
    if (*p == '$') ++p;
    unsigned char sum = 0;
    for (; *p != '\0' && *p != '*'; ++p) sum ^= static_cast<unsigned char>(*p);
    *end = p;
    return sum;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const char* field_at(int count, const char* const field[], int i) {
    return i < count && field[i] != nullptr ? field[i] : kEmpty;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Stops at the first non-digit, so a short field is never read past its end.
bool leading_digits(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!is_digit(p[i])) return false;
    return true;
}

int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// "digits[.digits]" or ".digits", nothing else; the receivers send no exponents or spaces.
bool plain_decimal(const char* p) {
    bool digits = false;
    while (is_digit(*p)) { ++p; digits = true; }
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) { ++p; digits = true; }
    }
    return digits && *p == '\0';
}

// A numeric field, 0 when empty or not a number (as an empty field reads).
double number(const char* text) {
    const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
    if (!plain_decimal(digits)) return 0.0;
    const double v = std::strtod(text, nullptr);
    return std::fabs(v) <= kLargestNumber ? v : 0.0;
}

// Leading [-]digits, as atoi reads them, but saturating instead of overflowing.
int integer(const char* text) {
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long v = 0;
    for (; is_digit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > 2147483647LL) { v = 2147483647LL; break; }
    }
    return static_cast<int>(negative ? -v : v);
}

// ddmm.mmmm or dddmm.mmmm into degrees; false for anything that is not such a coordinate.
bool parse_coordinate(const char* text, double limit, double* degrees) {
    if (!plain_decimal(text)) return false;
    const double v = std::strtod(text, nullptr);
    const double whole = std::floor(v / 100.0);
    const double minutes = v - whole * 100.0;
    if (minutes >= 60.0) return false;
    const double result = whole + minutes / 60.0;
    if (result > limit) return false;
    *degrees = result;
    return true;
}

// ddmmyy of RMC, exactly six digits of a possible day and month.
bool parse_ddmmyy(const char* text, int* day, int* month, int* yy) {
    if (std::strlen(text) != 6 || !leading_digits(text, 6)) return false;
    *day = two_digits(text);
    *month = two_digits(text + 2);
    *yy = two_digits(text + 4);
    return *day >= 1 && *day <= 31 && *month >= 1 && *month <= 12;
}

// A field of 1 to maxlen digits within [lo, hi].
bool parse_bounded(const char* text, int maxlen, int lo, int hi, int* out) {
    const size_t len = std::strlen(text);
    if (len == 0 || len > static_cast<size_t>(maxlen) || !leading_digits(text, static_cast<int>(len)))
        return false;
    *out = integer(text);
    return *out >= lo && *out <= hi;
}

// RMC carries only two digits of the year. They are placed in the century of the year
// already known (a 4-digit ZDA year keeps its century), nearest to it, so that the year
// follows New Year's Eve instead of staying behind. With no year known, 80 to 99 are 1980 to
// 1999 and 00 to 79 are 2000 to 2079: a receiver reports no year before 1980.
int rmc_tm_year(int known_tm_year, int yy) {
    if (known_tm_year == 0) return yy + 1900 >= kFirstYear ? yy : 100 + yy;
    const int known = 1900 + known_tm_year;
    int year = known - known % 100 + yy;
    if (year - known > 50) year -= 100;
    else if (known - year > 50) year += 100;
    if (year < kFirstYear) year += 100;
    return year - 1900;
}

// Once a year is known, the assembled date is a full UTC time. It is normalised from the
// instant so that a midnight step at a month's end reads as the next month (and the next
// year on New Year's Eve) instead of a 32nd of December.
unsigned complete_time(gps_fix_record* s) {
    if (s->date.tm_year == 0) return 0;
    const time_t whole = mkgmtime(&s->date);
    struct tm normal;
    std::memset(&normal, 0, sizeof(normal));
    if (gmtime_r(&whole, &normal) != nullptr) s->date = normal;
    s->fix_time = static_cast<double>(whole) + s->subseconds;
    unsigned mask = NMEA_TIME;
    if (s->fix_time != s->sentence_time) mask |= NMEA_CYCLE_START;
    s->sentence_time = s->fix_time;
    return mask;
}

void lat_lon_at(int count, const char* const field[], int first, gps_fix_record* s) {
    const char* const pos[4] = {field_at(count, field, first), field_at(count, field, first + 1),
                                field_at(count, field, first + 2), field_at(count, field, first + 3)};
    do_lat_lon(pos, &s->latitude, &s->longitude);
}

using nmea_decoder = unsigned (*)(int count, const char* const field[], gps_fix_record* s);

struct nmea_phrase_row {
    const char* name;
    int nf;                 // fewest fields, name included, that the handler needs
    nmea_decoder decoder;   // none: the sentence is known and ignored
};

// Searched in order, first match wins: "$PGRMC" therefore lands on RMC by its last
// three letters and is rejected there by its status field.
const nmea_phrase_row nmea_phrase[] = {
    {"RMC", 8, processGPRMC},
    {"GGA", 13, processGPGGA},
    {"GLL", 7, processGPGLL},
    {"GSA", 17, nullptr},
    {"GSV", 0, nullptr},
    {"VTG", 0, nullptr},
    {"ZDA", 7, processGPZDA},
    {"PGRMC", 0, nullptr},
    {"PGRME", 7, processPGRME},
    {"PGRMI", 0, nullptr},
    {"PGRMO", 0, nullptr},
};

const nmea_phrase_row* find_phrase(const char* name) {
    const size_t len = std::strlen(name);
    for (const nmea_phrase_row& row : nmea_phrase) {
        if (std::strlen(row.name) == 3) {
            // Any two-letter talker (GP, GN, GL, GA, BD, ...) before the type.
            if (len >= 2 && std::strcmp(name + 2, row.name) == 0) return &row;
        } else if (std::strcmp(name, row.name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// Appends text within size bytes of buf (terminator included).
void append_bounded(char* buf, size_t size, const char* text) {
    size_t len = std::strlen(buf);
    while (*text != '\0' && len + 1 < size) buf[len++] = *text++;
    buf[len] = '\0';
}

}  // namespace

int merge_hhmmss(const char* hhmmss, gps_fix_record* s) {
    if (hhmmss == nullptr || !leading_digits(hhmmss, 6)) return -1;
    const int hour = two_digits(hhmmss);
    const int minute = two_digits(hhmmss + 2);
    const int second = two_digits(hhmmss + 4);
    if (hour > 23 || minute > 59 || second > 60) return -1;
    const char* rest = hhmmss + 6;
    if (*rest == '.') {
        ++rest;
        while (is_digit(*rest)) ++rest;
    }
    if (*rest != '\0') return -1;

    if (hour < s->date.tm_hour) s->date.tm_mday += 1;   // midnight passed
    s->date.tm_hour = hour;
    s->date.tm_min = minute;
    s->date.tm_sec = second;
    s->subseconds = std::strtod(hhmmss + 4, nullptr) - second;
    return 0;
}

void do_lat_lon(const char* const field[4], double* latitude, double* longitude) {
    double degrees = 0.0;
    if (parse_coordinate(field[0], 90.0, &degrees)) *latitude = field[1][0] == 'S' ? -degrees : degrees;
    if (parse_coordinate(field[2], 180.0, &degrees)) *longitude = field[3][0] == 'W' ? -degrees : degrees;
}

unsigned processGPRMC(int count, const char* const field[], gps_fix_record* s) {
    const char* status = field_at(count, field, 2);
    if (std::strcmp(status, "V") == 0) {
        unsigned mask = NMEA_ONLINE;
        if (s->status != 0) {
            s->status = 0;
            mask |= NMEA_STATUS;
        }
        if (s->mode > 1) {
            s->mode = 1;
            mask |= NMEA_MODE;
        }
        return mask;
    }
    if (std::strcmp(status, "A") != 0) return 0;

    // The time is merged before the date is set, so that the date field wins over the
    // midnight step: the first RMC after midnight carries its own date, not one day more.
    unsigned mask = 0;
    int day = 0, month = 0, yy = 0;
    if (count >= 10 && parse_ddmmyy(field_at(count, field, 9), &day, &month, &yy) &&
        merge_hhmmss(field_at(count, field, 1), s) == 0) {
        s->date.tm_year = rmc_tm_year(s->date.tm_year, yy);
        s->date.tm_mon = month - 1;
        s->date.tm_mday = day;
        mask |= complete_time(s);
    }

    lat_lon_at(count, field, 3, s);
    s->speed = number(field_at(count, field, 7)) * kKnotsToKmh;
    s->track = number(field_at(count, field, 8));

    mask |= NMEA_LATLON | NMEA_SPEED | NMEA_TRACK;
    if (s->status == 0) {
        s->status = 1;
        mask |= NMEA_STATUS;
    }
    if (s->mode <= 1) {
        s->mode = 2;
        mask |= NMEA_MODE;
    }
    return mask;
}

unsigned processGPGGA(int count, const char* const field[], gps_fix_record* s) {
    s->status = integer(field_at(count, field, 6));
    if (s->status <= 0) return NMEA_STATUS;

    const double old_time = s->fix_time;
    const double old_altitude = s->altitude;
    const int old_mode = s->mode;
    unsigned mask = NMEA_STATUS;
    if (merge_hhmmss(field_at(count, field, 1), s) == 0) mask |= complete_time(s);

    lat_lon_at(count, field, 2, s);
    s->satellites_used = integer(field_at(count, field, 7));

    const char* altitude = field_at(count, field, 9);
    if (altitude[0] != '\0') {
        s->altitude = number(altitude);
        mask |= NMEA_ALTITUDE | NMEA_LATLON | NMEA_CLIMB;
        if (s->mode <= 2) {
            s->mode = 3;
            mask |= NMEA_MODE;
        }
        // Without a three-dimensional fix before, the old altitude is the zeroed record's
        // 0 m, not a height to climb from.
        if (std::isnan(old_altitude) || old_mode < 3 || old_time == s->fix_time)
            s->climb = 0.0;
        else
            s->climb = (s->altitude - old_altitude) / (s->fix_time - old_time);
    } else {
        mask |= NMEA_LATLON;
        if (s->mode == 3) {
            s->mode = 2;
            mask |= NMEA_MODE;
        }
    }
    return mask;
}

unsigned processGPGLL(int count, const char* const field[], gps_fix_record* s) {
    if (std::strcmp(field_at(count, field, 6), "A") != 0) return NMEA_ERROR;
    const char indicator = count > 7 ? field_at(count, field, 7)[0] : '\0';
    if (indicator == 'N') return NMEA_ERROR;

    unsigned mask = 0;
    if (merge_hhmmss(field_at(count, field, 5), s) == 0) mask |= complete_time(s);
    lat_lon_at(count, field, 1, s);
    s->status = indicator == 'D' ? 2 : 1;

    mask |= NMEA_LATLON | NMEA_STATUS;
    if (s->mode <= 1) {
        s->mode = 2;
        mask |= NMEA_MODE;
    }
    return mask;
}

unsigned processGPZDA(int count, const char* const field[], gps_fix_record* s) {
    // A receiver without time yet sends every field empty; such a ZDA, or one with any
    // part of the date missing, changes nothing, so no year of -1900 is ever assembled.
    int day = 0, month = 0, year = 0;
    if (!parse_bounded(field_at(count, field, 2), 2, 1, 31, &day) ||
        !parse_bounded(field_at(count, field, 3), 2, 1, 12, &month) ||
        !parse_bounded(field_at(count, field, 4), 4, kFirstYear, 9999, &year))
        return NMEA_ONLINE;
    if (merge_hhmmss(field_at(count, field, 1), s) != 0) return NMEA_ONLINE;

    s->date.tm_year = year - 1900;
    s->date.tm_mon = month - 1;
    s->date.tm_mday = day;
    return complete_time(s);
}

unsigned processPGRME(int, const char* const[], gps_fix_record*) { return 0; }

unsigned nmea_parse(const char* sentence, gps_fix_record* s) {
    if (sentence == nullptr || s == nullptr) return 0;
    // strnlen: the scan never runs further than one character past the longest sentence.
    if (strnlen(sentence, NMEA_MAX_SENTENCE + 1) > static_cast<size_t>(NMEA_MAX_SENTENCE))
        return NMEA_ONLINE;
    if (sentence[0] != '$') return 0;

    // The checksum and the line end are cut off, unchecked.
    char buf[NMEA_MAX_SENTENCE + 1];
    size_t len = 0;
    for (const char* p = sentence + 1; *p != '\0' && *p != '*' && static_cast<unsigned char>(*p) >= 32; ++p)
        buf[len++] = *p;
    buf[len] = '\0';

    const char* field[NMEA_MAX_SENTENCE + 1];
    int count = 0;
    field[count++] = buf;
    for (size_t i = 0; i < len; ++i) {
        if (buf[i] == ',') {
            buf[i] = '\0';
            field[count++] = buf + i + 1;
        }
    }

    const nmea_phrase_row* row = find_phrase(field[0]);
    if (row == nullptr) return 0;
    if (row->decoder == nullptr || count < row->nf) return NMEA_ONLINE;
    return row->decoder(count, field, s);
}

void gpsd_zero_satellites(gps_fix_record* s) {
    s->satellites = 0;
    std::memset(s->prn, 0, sizeof(s->prn));
    std::memset(s->elevation, 0, sizeof(s->elevation));
    std::memset(s->azimuth, 0, sizeof(s->azimuth));
    std::memset(s->snr, 0, sizeof(s->snr));
}

int nmea_checksum(const char* sentence) {
    if (sentence == nullptr) return NMEA_CHECKSUM_NONE;
    const char* star = nullptr;
    const unsigned char sum = xor_to_star(sentence, &star);
    if (*star != '*') return NMEA_CHECKSUM_NONE;
    const int hi = hex_digit(star[1]);
    const int lo = hi < 0 ? -1 : hex_digit(star[2]);
    if (lo < 0) return NMEA_CHECKSUM_WRONG;
    return (hi << 4 | lo) == sum ? NMEA_CHECKSUM_RIGHT : NMEA_CHECKSUM_WRONG;
}

void nmea_add_checksum(char* sentence) {
    const char* star = nullptr;
    const unsigned char sum = xor_to_star(sentence, &star);
    char* p = sentence + (star - sentence);
    *p = '*';
    std::snprintf(p + 1, 5, "%02X\r\n", sum);
}

int nmea_send(int, const char* fmt, ...) {
    // 4090 characters leave room for "*XX\r\n" and the terminator in 4096 bytes.
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, 4091, fmt, ap);
    va_end(ap);
    if (n < 0) return -1;

    if (buf[0] == '$') {
        append_bounded(buf, sizeof(buf), "*");
        nmea_add_checksum(buf);
    } else {
        append_bounded(buf, sizeof(buf), "\r\n");
    }
    const int len = static_cast<int>(std::strlen(buf));
    return GPS_transmit(buf) == len ? len : -1;
}

int GPS_transmit(const char* text) {
    const size_t len = std::strlen(text);
    return static_cast<int>(len > 1000 ? 1000 : len);
}
