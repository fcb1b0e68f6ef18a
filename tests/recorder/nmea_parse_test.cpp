// The NMEA sentence parser: what each sentence of real receivers does to a fix record, and
// that bad lines (cold start, noise, over-long) change nothing they should not.

#include "recorder/device/nmea_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// 4717.11437 reads as 47 degrees and 17.11437 minutes, so 47 + 17.11437 / 60 = 47.2852395, and the
// 0.004 knots become 0.004 * 1.852 = 0.007408 in the expected speeds below. An edit to these lines
// has to be carried into the tables, which hold the decoded numbers.
const char kUbloxRmc[] = "$GPRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A*57\r\n";
const char kUbloxGga[] = "$GPGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0,M,,*5B\r\n";
const char kEveRmc[] = "$GPRMC,235959.00,A,3733.41230,N,12658.97321,E,35.9,90.0,311224,,,A*58\r\n";

// All zero stands for a receiver that knows nothing yet. A tm_year of 0 would be 1900, which the
// tests treat as no year known.
gps_fix_record zeroed() {
    gps_fix_record s;
    std::memset(&s, 0, sizeof(s));
    return s;
}

// A record holding a three-dimensional fix with a date, as a running receiver leaves it.
gps_fix_record primed() {
    // The order matters. The RMC brings the date, and without one the GGA would give a position
    // but no time. After both lines the record stands at 2002-12-09 09:27:25 with status 1, mode
    // 3, altitude 499.6 and 8 satellites used.
    gps_fix_record s = zeroed();
    nmea_parse(kUbloxRmc, &s);
    nmea_parse(kUbloxGga, &s);
    return s;
}

// "" while no year is known, else the assembled UTC date.
std::string date_of(const gps_fix_record& s) {
    if (s.date.tm_year == 0) return "";
    // Six ints of at most 11 characters, five separators and the terminator need 72 bytes, so even
    // nonsense values in the record are printed whole and show up in the failure text.
    char text[80];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", s.date.tm_year + 1900,
                  s.date.tm_mon + 1, s.date.tm_mday, s.date.tm_hour, s.date.tm_min, s.date.tm_sec);
    return text;
}

// Field by field: copies of a record need not carry the same padding bytes.
bool same_record(const gps_fix_record& a, const gps_fix_record& b) {
    // The 20 is the number of slots compared in each satellite array and must grow with the
    // arrays, or changes in later slots would go unnoticed. Comparing bytes is sound here because
    // the elements are plain ints.
    const auto same_ints = [](const int* x, const int* y) { return std::memcmp(x, y, 20 * sizeof(int)) == 0; };
    // The doubles are compared exactly, which suits a check that nothing was written, but not one
    // between separately computed values. Only the six calendar fields of the date take part, so a
    // change to another member of struct tm is not seen. A new field in the record has to be added
    // here by hand.
    return a.date.tm_year == b.date.tm_year && a.date.tm_mon == b.date.tm_mon &&
           a.date.tm_mday == b.date.tm_mday && a.date.tm_hour == b.date.tm_hour &&
           a.date.tm_min == b.date.tm_min && a.date.tm_sec == b.date.tm_sec &&
           a.subseconds == b.subseconds && a.fix_time == b.fix_time && a.mode == b.mode &&
           a.latitude == b.latitude && a.longitude == b.longitude && a.altitude == b.altitude &&
           a.track == b.track && a.speed == b.speed && a.climb == b.climb && a.status == b.status &&
           a.satellites_used == b.satellites_used && same_ints(a.used, b.used) &&
           a.satellites == b.satellites && same_ints(a.prn, b.prn) &&
           same_ints(a.elevation, b.elevation) && same_ints(a.azimuth, b.azimuth) &&
           same_ints(a.snr, b.snr) && a.sentence_time == b.sentence_time;
}

// Each case starts from an empty record, so a field that is expected to be 0 also proves that the
// sentence did not write it. The mask is checked along with the values because a sentence can
// report a group of fields even when one of its numbers was unreadable.
TEST(NmeaParse, DecodesSentencesIntoZeroedRecord) {
    struct Case {
        const char* sentence;
        unsigned mask;
        double latitude, longitude, speed, track, altitude;
        // The status follows the sentence's own quality mark: GGA's digit comes through as it is,
        // so 2 and 6 are kept, while GLL's letters A and D give 1 and 2. The mode is 2 after RMC
        // or GLL and 3 after a GGA with an altitude; a GGA without one leaves an empty record at
        // 0.
        int status, mode;
        const char* date;
    };
    // Without a usable date or hour the time and cycle bits, 0x10000002, drop out: 0x1000036A
    // becomes 0x368. A ZDA on its own gives just those two bits.
    const unsigned kRmcFirst = 0x1000036A;   // time, cycle, position, speed, track, status, mode
    const Case cases[] = {
        {kUbloxRmc, kRmcFirst, 47.2852395, 8.5652537, 0.007408, 77.52, 0, 1, 2, "2002-12-09 08:35:59"},
        // Any two-letter talker; a wrong or missing checksum is parsed all the same.
        {"$GARMC,013732.00,A,3150.72380,N,11711.72780,E,10.0,45.0,220413,,,A*49\r\n", kRmcFirst,
         31.8453967, 117.1954633, 18.52, 45.0, 0, 1, 2, "2013-04-22 01:37:32"},
        {"$BDRMC,013732.00,A,3150.72380,N,11711.72780,E,10.0,45.0,220413,,,A*00\r\n", kRmcFirst,
         31.8453967, 117.1954633, 18.52, 45.0, 0, 1, 2, "2013-04-22 01:37:32"},
        {"$GNRMC,013732.00,A,3150.72380,N,11711.72780,E,10.0,45.0,220413,,,A,V\r\n", kRmcFirst,
         31.8453967, 117.1954633, 18.52, 45.0, 0, 1, 2, "2013-04-22 01:37:32"},
        {"$GPRMC,013732.00,A,3150.72380,S,11711.72780,W,0.0,,220413,,,A*79\r\n", kRmcFirst,
         -31.8453967, -117.1954633, 0, 0, 0, 1, 2, "2013-04-22 01:37:32"},
        // No date, a date of five digits, an impossible day or hour: position but no time.
        {"$GPRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52*1E\r\n", 0x368, 47.2852395,
         8.5652537, 0.007408, 77.52, 0, 1, 2, ""},
        {"$GPRMC,013732.00,A,3150.72380,N,11711.72780,E,10.0,45.0,22041,,,A*6B\r\n", 0x368,
         31.8453967, 117.1954633, 18.52, 45.0, 0, 1, 2, ""},
        {"$GPRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,321202,,,A*5F\r\n", 0x368,
         47.2852395, 8.5652537, 0.007408, 77.52, 0, 1, 2, ""},
        {"$GPRMC,250000.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A*52\r\n", 0x368,
         47.2852395, 8.5652537, 0.007408, 77.52, 0, 1, 2, ""},
        // A non-text byte in a number leaves that coordinate alone.
        {"$GPRMC,083559.00,A,47\xff" "17.11437,N,00833.91522,E,0.004,77.52,091202,,,A*57\r\n", kRmcFirst,
         0, 8.5652537, 0.007408, 77.52, 0, 1, 2, "2002-12-09 08:35:59"},
        {"$GPRMC,,V,,,,,,,,,,N*53\r\n", NMEA_ONLINE, 0, 0, 0, 0, 0, 0, 0, ""},
        // GGA and GLL before any date report a position but no time.
        {kUbloxGga, 0x398, 47.2852332, 8.5652650, 0, 0, 499.6, 1, 3, ""},
        {"$GPGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,,M,48.0,M,,*77\r\n", 0x108,
         47.2852332, 8.5652650, 0, 0, 0, 1, 0, ""},
        {"$GPGGA,013732.000,3150.7238,N,11711.7278,E,2,9,0.91,43.4,M,0.0,M,,0000*5D\r\n", 0x398,
         31.8453967, 117.1954633, 0, 0, 43.4, 2, 3, ""},
        {"$GPGGA,013732.000,3150.7238,N,11711.7278,E,6,4,2.18,43.4,M,0.0,M,,*57\r\n", 0x398,
         31.8453967, 117.1954633, 0, 0, 43.4, 6, 3, ""},
        {"$GPGGA,,,,,,0,00,99.99,,,,,,*48\r\n", NMEA_STATUS, 0, 0, 0, 0, 0, 0, 0, ""},
        {"$GPGLL,4916.45,N,12311.12,W,225444,A,*1D\r\n", 0x308, 49.2741667, -123.1853333, 0, 0, 0, 1, 2, ""},
        {"$GPGLL,3150.7238,N,11711.7278,E,013732.000,A,D*5C\r\n", 0x308, 31.8453967, 117.1954633, 0, 0,
         0, 2, 2, ""},
        {"$GPZDA,082710.00,16,09,2002,00,00*64\r\n", 0x10000002, 0, 0, 0, 0, 0, 0, 0, "2002-09-16 08:27:10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        gps_fix_record s = zeroed();
        EXPECT_EQ(c.mask, nmea_parse(c.sentence, &s));
        // The expected coordinates are rounded to seven decimals, so they can only match to about
        // 1e-6. Speed, track and altitude are written out in full and allow the tighter limit.
        EXPECT_NEAR(c.latitude, s.latitude, 1e-6);
        EXPECT_NEAR(c.longitude, s.longitude, 1e-6);
        EXPECT_NEAR(c.speed, s.speed, 1e-9);
        EXPECT_NEAR(c.track, s.track, 1e-9);
        EXPECT_NEAR(c.altitude, s.altitude, 1e-9);
        EXPECT_EQ(c.status, s.status);
        EXPECT_EQ(c.mode, s.mode);
        // One side is a std::string, so this compares the text and not two pointers. The empty
        // string is the expected value where no date could be assembled.
        EXPECT_EQ(c.date, date_of(s));
    }
}

TEST(NmeaParse, IgnoredUnknownAndMalformedSentencesLeaveRecordAlone) {
    // The masks tell three outcomes apart. NMEA_ONLINE marks a known sentence with nothing usable
    // in it, such as a ZDA without a full date. NMEA_ERROR comes from a GLL whose status is not A
    // or whose mode letter is N. 0 is for sentences that are not recognised, and for an RMC whose
    // status is neither A nor V.
    struct Case { std::string sentence; unsigned mask; };
    const Case cases[] = {
        {"$GPVTG,77.52,T,,M,0.004,N,0.008,K,A*06\r\n", NMEA_ONLINE},
        {"$GPVTG,,,,,,,,,N*30\r\n", NMEA_ONLINE},
        {"$GPGSA,A,3,23,29,07,08,09,18,26,28,,,,,1.94,1.18,1.54*0D\r\n", NMEA_ONLINE},
        {"$GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99*30\r\n", NMEA_ONLINE},
        {"$GPGSV,3,1,10,23,38,230,44,29,71,156,47,07,29,116,41,08,09,081,36*7F\r\n", NMEA_ONLINE},
        {"$GPGSV,1,1,00*79\r\n", NMEA_ONLINE},
        {"$GPTXT,01,01,02,u-blox ag - www.u-blox.com*50\r\n", 0},
        {"$PMTK011,MTKGPS*08\r\n", 0},
        {"$PMTK010,001*2E\r\n", 0},
        {"$PGRME,15.0,M,45.0,M,25.0,M*1C\r\n", 0},
        // Ends in "RMC", so it is taken for one and refused by its status field.
        {"$PGRMC,A,218.8,M,,,,,,,,,,,,*46\r\n", 0},
        {"$GPRMC,013732.00,X,3150.72380,N,11711.72780,E,10.0,45.0,220413,,,A*41\r\n", 0},
        {"$GPRMC,013732.00,A,3150.7*12\r\n", NMEA_ONLINE},
        {"$GPGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0\r\n", NMEA_ONLINE},
        {"$GPGLL,,,,,,V,N*64\r\n", NMEA_ERROR},
        {"$GPGLL,3150.7238,N,11711.7278,E,013732.000,V,N*41\r\n", NMEA_ERROR},
        {"$GPGLL,3150.7238,N,11711.7278,E,013732.000,A,N*56\r\n", NMEA_ERROR},
        // Cold-start and damaged ZDAs must not assemble a date (a year of -1900).
        {"$GPZDA,,,,,00,00*48\r\n", NMEA_ONLINE},
        {"$GPZDA,12,,,,00,00*4B\r\n", NMEA_ONLINE},
        {"$GPZDA,082710.00,,09,2002,00,00*63\r\n", NMEA_ONLINE},
        {"$GPZDA,082710.00,16,13,2002,00,00*6F\r\n", NMEA_ONLINE},
        {"$GPZDA,082710.00,16,09,02,00,00*66\r\n", NMEA_ONLINE},
        {"$GPZDA,082710.00,16,09,2002*64\r\n", NMEA_ONLINE},
        // A control character ends the sentence where it stands.
        {"$GPRMC,083559.00,A,4717.11437,N\x01,00833.91522,E,0.004,77.52,091202,,,A*57\r\n", NMEA_ONLINE},
        {"$GP\x01RMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A\r\n", 0},
        {"$GP\xff\xfe" "C,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A\r\n", 0},
        {"GPRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A*57\r\n", 0},
        {"$\r\n", 0},
        {"$G,,,\r\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        // The record starts with a full fix and not zeroed, as a handler that wrongly cleared a
        // field would leave no trace in an empty one.
        const gps_fix_record before = primed();
        gps_fix_record s = before;
        EXPECT_EQ(c.mask, nmea_parse(c.sentence.c_str(), &s));
        EXPECT_TRUE(same_record(before, s));
    }
}

TEST(NmeaParse, LengthLimitIncludesLineEnd) {
    // A good RMC padded with an extra field to the given length, line end included.
    const auto padded = [](size_t length) {
        // The body has 69 characters and the tail "*57\r\n" has 5, so a length of 164 takes 90
        // zeros. A length below 74 would wrap the unsigned subtraction. The extra comma makes *57
        // the wrong sum, which does not matter because the parser takes the line regardless.
        const std::string body = "$GPRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A,";
        return body + std::string(length - body.size() - 5, '0') + "*57\r\n";
    };
    // This pins the limit itself: if NMEA_MAX_SENTENCE changes, the test stops here and the new
    // value has to be confirmed by hand.
    ASSERT_EQ(164u, padded(NMEA_MAX_SENTENCE).size());
    gps_fix_record s = zeroed();
    EXPECT_EQ(0x1000036Au, nmea_parse(padded(NMEA_MAX_SENTENCE).c_str(), &s));
    EXPECT_EQ("2002-12-09 08:35:59", date_of(s));

    // The record is cleared again because the accepted line has just filled it. One character
    // more, 165 in all, is refused as a whole instead of being cut and parsed in part.
    s = zeroed();
    EXPECT_EQ(NMEA_ONLINE, nmea_parse(padded(NMEA_MAX_SENTENCE + 1).c_str(), &s));
    EXPECT_TRUE(same_record(zeroed(), s));
}

TEST(NmeaParse, DateFollowsMidnightNewYearAndCentury) {
    struct Case {
        // The lines go into the same record in order, and only the mask of the last one is
        // checked. The earlier ones supply the date or century that the last sentence lacks.
        std::vector<const char*> lines;
        // An RMC that follows another valid RMC lacks 0x300, the status and mode bits, because
        // these already stand at 1 and 2. GGA and GLL still report the status, 0x100, when it is
        // unchanged, and the mode, 0x200, is missing after the GLL because it stays 2.
        unsigned last_mask;
        const char* date;
        double fix_time;
    };
    const Case cases[] = {
        // The first RMC after midnight carries its own date, and the year moves on.
        {{kEveRmc, "$GPRMC,000001.00,A,3733.41230,N,12658.97321,E,35.9,90.0,010125,,,A*58\r\n"},
         0x1000006A, "2025-01-01 00:00:01", 1735689601},
        // A position sentence past midnight steps the day into the next month and year.
        {{kEveRmc, "$GPGGA,000000.00,3733.41230,N,12658.97321,E,1,08,1.01,120.0,M,20.0,M,,*53\r\n"},
         0x1000039A, "2025-01-01 00:00:00", 1735689600},
        {{kEveRmc, "$GPGLL,3733.41230,N,12658.97321,E,000000.00,A,A*6F\r\n"}, 0x1000010A,
         "2025-01-01 00:00:00", 1735689600},
        // RMC's two-digit year stays in the century a ZDA gave, and crosses it at New Year.
        {{"$GPZDA,235959.00,31,12,1999,00,00*6E\r\n",
          "$GPRMC,000000.00,A,3733.41230,N,12658.97321,E,0.0,0.0,010100,,,A*58\r\n"},
         0x1000036A, "2000-01-01 00:00:00", 946684800},
        {{"$GPZDA,120000.00,21,08,1999,00,00*66\r\n",
          "$GPRMC,120001.00,A,3733.41230,N,12658.97321,E,0.0,0.0,210899,,,A*51\r\n"},
         0x1000036A, "1999-08-21 12:00:01", 935236801},
        // ZDA's four-digit year always wins.
        {{kUbloxRmc, "$GPZDA,120000.00,16,09,2003,00,00*6A\r\n"}, 0x10000002, "2003-09-16 12:00:00",
         1063713600},
        // Once a date is known GGA reports time; the same time again starts no new cycle.
        {{kUbloxRmc, kUbloxGga}, 0x1000039A, "2002-12-09 09:27:25", 1039426045},
        {{kUbloxRmc, kUbloxRmc}, 0x6A, "2002-12-09 08:35:59", 1039422959},
        // A cold-start ZDA leaves the known date as it was.
        {{kUbloxRmc, "$GPZDA,,,,,00,00*48\r\n"}, NMEA_ONLINE, "2002-12-09 08:35:59", 1039422959},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        gps_fix_record s = zeroed();
        unsigned mask = 0;
        for (const char* line : c.lines) mask = nmea_parse(line, &s);
        EXPECT_EQ(c.last_mask, mask);
        EXPECT_EQ(c.date, date_of(s));
        EXPECT_DOUBLE_EQ(c.fix_time, s.fix_time);
        // Both times are expected to move together, even after a ZDA, which has no position, and
        // to stay together when a cold-start ZDA is ignored.
        EXPECT_DOUBLE_EQ(s.fix_time, s.sentence_time);
    }
}

TEST(NmeaParse, FixReportsChangeStatusAndModeOnly) {
    // A void RMC lowers the mode to 1, while a GGA of quality 0 clears the status and leaves the
    // mode at 3. A caller therefore has to look at the status as well as the mode to know that the
    // fix is gone.
    struct Case { const char* sentence; unsigned mask; int status; int mode; };
    const Case cases[] = {
        {"$GPRMC,235947.000,V,,,,,,,,,,N*43\r\n", NMEA_ONLINE | NMEA_STATUS | NMEA_MODE, 0, 1},
        {"$GPGGA,,,,,,0,00,99.99,,,,,,*48\r\n", NMEA_STATUS, 0, 3},
        // Same time as the fix, so time is reported without a new cycle; altitude lost: 2-D.
        {"$GPGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,,M,48.0,M,,*77\r\n",
         NMEA_STATUS | NMEA_TIME | NMEA_LATLON | NMEA_MODE, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        const gps_fix_record before = primed();
        gps_fix_record s = before;
        EXPECT_EQ(c.mask, nmea_parse(c.sentence, &s));
        EXPECT_EQ(c.status, s.status);
        EXPECT_EQ(c.mode, s.mode);
        EXPECT_DOUBLE_EQ(before.latitude, s.latitude);
        EXPECT_DOUBLE_EQ(before.longitude, s.longitude);
        // The void RMC carries 23:59:47, later than the 09:27:25 in the record, and that time must
        // not be taken over. The position also stays at the last good one instead of falling back
        // to zero.
        EXPECT_DOUBLE_EQ(before.fix_time, s.fix_time);
        EXPECT_EQ(date_of(before), date_of(s));
    }
}

TEST(NmeaParse, ClimbNeedsAnEarlierThreeDimensionalFix) {
    gps_fix_record s = zeroed();
    // The RMC supplies the date, so that the GGAs have a time to measure the climb over. It has no
    // altitude, so the first GGA finds no earlier height to compare with.
    nmea_parse(kEveRmc, &s);
    nmea_parse("$GPGGA,000000.00,3733.41230,N,12658.97321,E,1,08,1.01,120.0,M,20.0,M,,*53\r\n", &s);
    EXPECT_DOUBLE_EQ(0.0, s.climb);   // not 120 m climbed from the zeroed record
    EXPECT_TRUE(nmea_parse("$GPGGA,000001.00,3733.41230,N,12658.97321,E,1,08,1.01,122.5,M,20.0,M,,*55\r\n",
                           &s) & NMEA_CLIMB);
    // The two GGAs are one second and 122.5 - 120.0 = 2.5 metres apart, across a date that has
    // just rolled over at midnight.
    EXPECT_DOUBLE_EQ(2.5, s.climb);
    // The field is sent as "08" and has to be read as decimal; read as octal it would stop at the
    // 8 and give 0.
    EXPECT_EQ(8, s.satellites_used);
}

TEST(NmeaParse, HandlersReadMissingFieldsAsEmpty) {
    // The handlers take the number of fields, with the sentence name counted as field 0. Here the
    // array ends after the status, so a read by index without a look at the count would run past
    // its end.
    const char* const rmc[] = {"GPRMC", "083559.00", "A"};
    gps_fix_record s = zeroed();
    // The result is 0x368 and not 0x1000036A because there is no date. The position bit is set
    // although both coordinates are missing, so the bit alone does not prove that the latitude or
    // longitude was updated.
    EXPECT_EQ(0x368u, processGPRMC(3, rmc, &s));
    EXPECT_EQ(0.0, s.latitude);

    const char* const zda[] = {"GPZDA", "082710.00"};
    EXPECT_EQ(NMEA_ONLINE, processGPZDA(2, zda, &s));
    const char* const gll[] = {"GPGLL"};
    EXPECT_EQ(NMEA_ERROR, processGPGLL(1, gll, &s));
    EXPECT_EQ("", date_of(s));
}

TEST(NmeaParse, MergesOnlyWholeTimeFields) {
    // The result is 0 when the field was merged and -1 when it was refused. After a refusal
    // everything must still be zero: "086000" has a good hour, but the 8 may not be left behind by
    // its bad minute.
    struct Case { const char* field; int result; int hour, minute, second; double subseconds; };
    const Case cases[] = {
        {"083559.00", 0, 8, 35, 59, 0.0},
        {"083559.125", 0, 8, 35, 59, 0.125},
        {"083559", 0, 8, 35, 59, 0.0},
        {"235960", 0, 23, 59, 60, 0.0},   // leap second
        {"", -1, 0, 0, 0, 0.0},
        {"12", -1, 0, 0, 0, 0.0},
        {"08355", -1, 0, 0, 0, 0.0},
        {"240000", -1, 0, 0, 0, 0.0},
        {"086000", -1, 0, 0, 0, 0.0},
        {"0835x9", -1, 0, 0, 0, 0.0},
        {"083559e9", -1, 0, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        gps_fix_record s = zeroed();
        EXPECT_EQ(c.result, merge_hhmmss(c.field, &s));
        EXPECT_EQ(c.hour, s.date.tm_hour);
        EXPECT_EQ(c.minute, s.date.tm_min);
        EXPECT_EQ(c.second, s.date.tm_sec);
        EXPECT_NEAR(c.subseconds, s.subseconds, 1e-9);
        // The field has a time of day only, so the day stays 0 whether the merge succeeds or not.
        // Setting the date is left to the caller.
        EXPECT_EQ(0, s.date.tm_mday);
    }
}

TEST(NmeaParse, BadCoordinatesKeepThePosition) {
    // The four strings are in sentence order: latitude, N or S, longitude, E or W. The limits
    // themselves are valid, so 9000.000 gives 90 degrees, while 9100.000 is out of range and
    // 4760.000 has 60 minutes, which is no valid minute value.
    struct Case { const char* lat; const char* ns; const char* lon; const char* ew; double want_lat, want_lon; };
    const Case cases[] = {
        {"4807.038", "S", "01131.000", "W", -48.1173, -11.5166667},
        {"", "N", "", "E", 1.5, 2.5},
        {"abc", "N", "0113 1.000", "E", 1.5, 2.5},
        {"9100.000", "N", "18100.000", "E", 1.5, 2.5},
        {"4760.000", "N", "-01131.000", "E", 1.5, 2.5},
        {"9000.000", "N", "18000.000", "W", 90.0, -180.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat);
        const char* const field[4] = {c.lat, c.ns, c.lon, c.ew};
        // These start values are none of the valid results in the table, so finding 1.5 and 2.5
        // afterwards shows that the outputs were not written. Zeros could not be told from a
        // coordinate that was reset.
        double lat = 1.5, lon = 2.5;
        do_lat_lon(field, &lat, &lon);
        EXPECT_NEAR(c.want_lat, lat, 1e-6);
        EXPECT_NEAR(c.want_lon, lon, 1e-6);
    }
}

// Damaged copies of real sentences, as a noisy line or a baud mismatch gives them: nothing
// crashes, and the record never holds an impossible date or position.
TEST(NmeaParse, DamagedSentencesNeverLeaveImpossibleValues) {
    const std::vector<std::string> bases = {
        kUbloxRmc, kUbloxGga, kEveRmc,
        "$GPGLL,4717.11364,N,00833.91565,E,092321.00,A,A*60\r\n",
        "$GPZDA,082710.00,16,09,2002,00,00*64\r\n",
        "$GNRMC,001031.00,A,4404.13993,N,12118.86023,W,0.146,,100117,,,A*7B\r\n",
        "$GPGSV,3,1,10,23,38,230,44,29,71,156,47,07,29,116,41,08,09,081,36*7F\r\n",
        "$GPZDA,,,,,00,00*48\r\n",
    };
    const char alphabet[] = "0123456789,.-+*$AVNSEWDXe\r\n ";
    // The seed is fixed and the generator's output is set by the C++ standard, so a failure comes
    // back at the same step in every run.
    std::mt19937 rng(1234);
    gps_fix_record s = zeroed();
    for (int i = 0; i < 100000; ++i) {
        // On average this happens once in 64 lines. In between, the damage adds up in one record,
        // which also tests bad sentences that meet a date and a fix left by earlier ones.
        if (rng() % 64 == 0) s = zeroed();   // the receiver zeroes the record on a fix loss
        std::string line = bases[rng() % bases.size()];
        // Each line gets one to four edits. The loop also stops once the line is empty, since the
        // position below is a remainder by its size and a division by zero would follow.
        for (int edits = 1 + rng() % 4; edits > 0 && !line.empty(); --edits) {
            const size_t at = rng() % line.size();
            // One edit in four uses any byte at all, including NUL, which ends the line early for
            // the parser. The others use characters that occur in sentences, so the damage gets
            // past the first checks more often. The - 1 leaves out the alphabet's own terminator.
            const char c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % (sizeof(alphabet) - 1)];
            switch (rng() % 4) {
                case 0: line[at] = c; break;
                case 1: line.insert(at, 1, c); break;
                case 2: line.erase(at, 1); break;
                default: line.resize(at); break;
            }
        }
        nmea_parse(line.c_str(), &s);

        SCOPED_TRACE(line);
        // A NaN fails here as well, because no comparison with it is true.
        ASSERT_LE(std::fabs(s.latitude), 90.0);
        ASSERT_LE(std::fabs(s.longitude), 180.0);
        ASSERT_TRUE(std::isfinite(s.speed) && std::isfinite(s.track) && std::isfinite(s.altitude));
        ASSERT_TRUE(std::isfinite(s.climb) && std::isfinite(s.fix_time));
        if (s.date.tm_year != 0) {
            // 80 is 1980, the earliest year a two-digit date can give when no year is known. The
            // check also catches the -1900 that an empty year field would produce.
            ASSERT_GE(s.date.tm_year, 80);
            ASSERT_TRUE(s.date.tm_mon >= 0 && s.date.tm_mon <= 11);
            ASSERT_TRUE(s.date.tm_mday >= 1 && s.date.tm_mday <= 31);
            ASSERT_TRUE(s.date.tm_hour >= 0 && s.date.tm_hour <= 23);
        }
        ASSERT_TRUE(s.fix_time == 0.0 || s.fix_time >= 315532800.0);   // never before 1980
    }
}

TEST(NmeaSend, AddsChecksumAndLineEnd) {
    struct Case { const char* text; const char* want; };
    const Case cases[] = {
        {"$GPGSV,1,1,00", "$GPGSV,1,1,00*79\r\n"},
        {"$GPGSV,1,1,00*", "$GPGSV,1,1,00*79\r\n"},
        {"$GPGSV,1,1,00*FF\r\n", "$GPGSV,1,1,00*79\r\n"},
        {"GPGSV,1,1,00", "GPGSV,1,1,00*79\r\n"},
        {"$", "$*00\r\n"},
    };
    for (const Case& c : cases) {
        // The checksum is added in place, so the buffer needs room for up to five more characters
        // and the terminator. The expected results show that an old checksum is replaced, and that
        // a leading $ is left out of the sum: 79 comes out with and without it.
        char buf[64] = {};
        std::strcpy(buf, c.text);
        nmea_add_checksum(buf);
        EXPECT_STREQ(c.want, buf);
    }
}

TEST(NmeaSend, ReturnsLengthOnlyWhenAllWasTransmitted) {
    // The 13 characters of the text plus "*1F\r\n" make 18. The next text has no $, so it gets a
    // line end but no checksum: 5 + 2 = 7.
    EXPECT_EQ(18, nmea_send(0, "$PMTK%03d,%d", 220, 1000));   // "$PMTK220,1000*1F\r\n"
    EXPECT_EQ(7, nmea_send(0, "%s", "hello"));
    // 998 characters and the line end make exactly 1000, the most that goes out in one call. One
    // more character gives 1001, and the whole send is reported as failed.
    EXPECT_EQ(1000, nmea_send(0, "%s", std::string(998, 'x').c_str()));
    EXPECT_EQ(-1, nmea_send(0, "%s", std::string(999, 'x').c_str()));
    // Far beyond the formatting buffer: cut short, never written past it.
    EXPECT_EQ(-1, nmea_send(0, "%s", std::string(5000, 'x').c_str()));
    EXPECT_EQ(-1, nmea_send(0, "$%s", std::string(5000, 'x').c_str()));
    // At this level a short count is returned instead of -1, so a caller has to compare it with
    // the length it asked for.
    EXPECT_EQ(1000, GPS_transmit(std::string(1500, 'x').c_str()));
    EXPECT_EQ(0, GPS_transmit(""));
}

TEST(NmeaParse, ZeroSatellitesClearsTheTableOnly) {
    gps_fix_record s = primed();
    s.satellites = 3;
    s.prn[0] = 7;
    // Slot 19 is the last one compared, so this shows that the table is cleared to its end and not
    // just for the 3 satellites in use.
    s.snr[19] = 40;
    s.elevation[5] = 12;
    s.azimuth[1] = 200;
    gpsd_zero_satellites(&s);
    // The 8 satellites used from the GGA are part of this expected record, so clearing the table
    // must not touch that count or the fix.
    gps_fix_record want = primed();
    EXPECT_TRUE(same_record(want, s));
}

}  // namespace

TEST(NmeaParse, FirstTwoDigitYearStartsWhereGpsTimeDoes) {
    struct Case { const char* yy; const char* date; };
    // GPS time begins in 1980: with no year known, 80-99 are the last century.
    const Case cases[] = {
        {"99", "1999-01-01 12:00:00"}, {"80", "1980-01-01 12:00:00"},
        {"79", "2079-01-01 12:00:00"}, {"00", "2000-01-01 12:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yy);
        // The checksum is a fixed 00 because the parser does not refuse a wrong one. Only the two
        // year digits differ between the cases.
        const std::string rmc = std::string("$GPRMC,120000.00,A,3733.41230,N,12658.97321,E,0.0,0.0,0101") +
                                c.yy + ",,,A*00\r\n";
        gps_fix_record s = zeroed();
        EXPECT_TRUE(nmea_parse(rmc.c_str(), &s) & NMEA_TIME);
        EXPECT_EQ(c.date, date_of(s));
    }
}

TEST(NmeaParse, ChecksumIsTheXorBetweenDollarAndStar) {
    struct Case { const char* sentence; int want; };
    // In the lower-case line each of the five letters flips bit 0x20. Five is odd, so the sum
    // becomes 0x59 and no longer matches the 79 that was sent.
    const Case cases[] = {
        {kUbloxRmc, NMEA_CHECKSUM_RIGHT},
        {"$GPGSV,1,1,00*79\r\n", NMEA_CHECKSUM_RIGHT},
        {"$GPGSV,1,1,00*79", NMEA_CHECKSUM_RIGHT},
        {"$gpgsv,1,1,00*79", NMEA_CHECKSUM_WRONG},    // the sum covers the text as sent
        {"$GPVTG,,,,,,,,,N*30\r\n", NMEA_CHECKSUM_RIGHT},
        {"$GPVTG,,,,,,,,,N*3f\r\n", NMEA_CHECKSUM_WRONG},
        {"$GPGSV,1,1,00*7\r\n", NMEA_CHECKSUM_WRONG},   // one digit
        {"$GPGSV,1,1,00*\r\n", NMEA_CHECKSUM_WRONG},
        {"$GPGSV,1,1,00*G9\r\n", NMEA_CHECKSUM_WRONG},
        {"$GPGSV,1,1,00\r\n", NMEA_CHECKSUM_NONE},
        {"", NMEA_CHECKSUM_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(c.want, nmea_checksum(c.sentence));
    }
    // G, P, V, T, G, nine commas and N combine to 0x30. The 16 characters grow to 21 plus the
    // terminator, which fits in 32. The result is the line accepted in the table above, so the
    // writing and the checking function agree.
    char built[32] = "$GPVTG,,,,,,,,,N";
    nmea_add_checksum(built);
    EXPECT_STREQ("$GPVTG,,,,,,,,,N*30\r\n", built);
}
