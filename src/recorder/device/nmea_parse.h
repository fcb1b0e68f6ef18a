#pragma once
// NMEA 0183 sentence parser of the GPS receiver: turns one sentence into updates of the fix
// record and returns a mask of what it changed. RMC, GGA, GLL and ZDA of any talker are used;
// the other known sentences are accepted and ignored. Speed is kept in km/h. The parser does
// not verify the checksum; nmea_checksum tells its caller whether it is right. Callers own
// the record (one thread, no locking), zero it before the first sentence and whenever the
// fix is lost, and pass one line beginning with '$'.

#include <ctime>

struct gps_fix_record {
    struct tm date;         // UTC date and time being assembled (years since 1900, months from 0)
    double subseconds;      // fractional seconds of the last time field
    double fix_time;        // seconds since 1970 UTC of date + subseconds
    int mode;               // 0 not seen, 1 no fix, 2 two-dimensional, 3 three-dimensional
    double latitude;        // decimal degrees, south negative
    double longitude;       // decimal degrees, west negative
    double altitude;        // metres
    double track;           // course over ground, degrees
    double speed;           // speed over ground, km/h
    double climb;           // metres per second between two three-dimensional fixes
    int status;             // 0 no fix; GGA's quality number as sent, else 1 plain, 2 differential
    int satellites_used;
    int used[20];
    int satellites;         // in view
    int prn[20];
    int elevation[20];
    int azimuth[20];
    int snr[20];
    double sentence_time;   // fix_time of the latest sentence that reported a time
};

constexpr unsigned NMEA_ONLINE = 0x1;
constexpr unsigned NMEA_TIME = 0x2;
constexpr unsigned NMEA_LATLON = 0x8;
constexpr unsigned NMEA_ALTITUDE = 0x10;
constexpr unsigned NMEA_SPEED = 0x20;
constexpr unsigned NMEA_TRACK = 0x40;
constexpr unsigned NMEA_CLIMB = 0x80;
constexpr unsigned NMEA_STATUS = 0x100;
constexpr unsigned NMEA_MODE = 0x200;
constexpr unsigned NMEA_SATELLITES = 0x40000;
constexpr unsigned NMEA_ERROR = 0x8000000;
constexpr unsigned NMEA_CYCLE_START = 0x10000000;

// Longest sentence looked at, line end included; longer ones only report NMEA_ONLINE.
constexpr int NMEA_MAX_SENTENCE = 164;

// Parses one sentence (still carrying its line end) into s. Unknown names give 0.
unsigned nmea_parse(const char* sentence, gps_fix_record* s);

// The sentence's checksum: the XOR of the characters between '$' and '*', sent as two hex
// digits after the '*'. None when the sentence carries no '*'; wrong also when the digits
// are missing or not hex.
enum {
    NMEA_CHECKSUM_WRONG = -1,
    NMEA_CHECKSUM_NONE = 0,
    NMEA_CHECKSUM_RIGHT = 1,
};
int nmea_checksum(const char* sentence);

// Sentence handlers: count fields (field 0 is the name without '$'); an index at or past
// count reads as an empty string, so a handler never reads past the array it is given.
unsigned processGPRMC(int count, const char* const field[], gps_fix_record* s);
unsigned processGPGGA(int count, const char* const field[], gps_fix_record* s);
unsigned processGPGLL(int count, const char* const field[], gps_fix_record* s);
unsigned processGPZDA(int count, const char* const field[], gps_fix_record* s);
unsigned processPGRME(int count, const char* const field[], gps_fix_record* s);

// Merges an hhmmss[.sss] field into s->date and s->subseconds, stepping the day when the
// hour goes back (midnight passed). Returns -1 and changes nothing for a field that is not
// a valid time (empty or short during a cold start).
int merge_hhmmss(const char* hhmmss, gps_fix_record* s);

// field: latitude, hemisphere, longitude, hemisphere. An empty or invalid number leaves that
// coordinate as it was.
void do_lat_lon(const char* const field[4], double* latitude, double* longitude);

// Not used by the receiver: satellite table reset and the sending side, which transmits nothing.
void gpsd_zero_satellites(gps_fix_record* s);
// Writes "*XX\r\n" at the first '*' or at the end; the buffer must hold 6 bytes from there.
void nmea_add_checksum(char* sentence);
int nmea_send(int unused, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int GPS_transmit(const char* text);
