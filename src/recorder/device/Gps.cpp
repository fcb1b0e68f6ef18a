/*
 * Turns the receiver's characters into published speed, position and time, and decides when a fix
 * counts. Each pass of Run waits in poll, lets OnReceive gather one sentence, and hands its change
 * mask first to OnParse, which publishes, then to Monitor, which judges the fix. A silent port
 * reaches Monitor too, with the bare NMEA_ONLINE mask, and so a fix can time out. m_nTriggerStart
 * serves both halves of Monitor: the start of the hold before a fix, the latest fix report after
 * it.
 */
#include "recorder/device/Gps.h"

#include "board/clock.h"
#include "board/devreq.h"
#include "board/files.h"
#include "framework/base/Task.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "recorder/device/Sound.h"
#include "recorder/device/sensor_clock.h"
#include "recorder/tasks/TaskCommands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/device/Gps";
constexpr const char* kPort = "/dev/ttyS1";
constexpr const char* kRtc = "/dev/rtc0";
constexpr int kLineSize = 256;
constexpr int kPassMs = 1000;
constexpr unsigned kHoldMs = 5000;
constexpr time_t kClockToleranceS = 60;
constexpr int kPlausibleYears = 10;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kEarthRadiusM = 6366692.0724;

bool in_drive() { return (Environment::GetOper() & 0xff) == SS_OPER_DRIVE; }

// The broken-down time as seconds, its fields read as UTC (normalised in place).
time_t utc_seconds(struct tm* t) { return timegm(t); }

// acos of a cosine that rounding may have pushed just past 1 (the same point, due north).
double arc(double cosine) { return std::acos(std::fmax(-1.0, std::fmin(1.0, cosine))); }

// d is the absolute difference of two directions, and 345 to 374 covers the wrap at north: 355
// against 5 gives 350 and matches, 20 against 40 does not. A negative d would pass the first test,
// so callers take the absolute value.
int bearing_test(int d) { return (d <= 14 || (d >= 345 && d <= 374)) ? 1 : 0; }
}  // namespace

CGps::CGps() {
    Construct();
    SetPort(kPort, BR9600, DB8, false);
}

CGps::CGps(const char* port, _tagSerialBaudrateType baud, _tagSerialDatabitsType bits, bool line) {
    Construct();
    SetPort(port, baud, bits, line);
}

void CGps::Construct() {
    m_bTimeAdapted = false;
    OnCreate();
}

CGps::~CGps() { OnDestroy(); }

void CGps::SetClassname(const char* name) {
    CThread::SetClassname(name);
    CSerial::SetClassname(name);
}

int CGps::OnCreate() {
    CSerial::OnCreate();
    CThread::OnCreate();
    SetClassname(kPath);
    if (!m_pPoll) m_pPoll = std::make_unique<struct pollfd>();
    memset(m_pPoll.get(), 0, sizeof(struct pollfd));
    // poll skips a negative descriptor, so a port that did not open shows up as time-outs.
    m_pPoll->fd = -1;
    memset(&m_Nmea, 0, sizeof m_Nmea);
    if (!m_pLine) m_pLine = std::make_unique<char[]>(kLineSize);
    memset(m_pLine.get(), 0, kLineSize);
    return 0;
}

// The thread stops before the port closes under it.
void CGps::OnDestroy() {
    CThread::OnDestroy();
    CSerial::OnDestroy();
}

int CGps::OnInit() {
    const int rc = CThread::OnInit();
    if (rc != 0) return rc;
    prctl(PR_SET_NAME, "CGps", 0, 0, 0);
    const int fd = Open();
    if (fd < 0) {
        DBG_ERROR(kPath, "cannot open gps terminal ...");
        return 0;
    }
    m_pPoll->fd = fd;
    m_pPoll->events = POLLIN | POLLERR;
    return 0;
}

int CGps::OnExit() {
    Close();
    m_pPoll->fd = -1;
    return CThread::OnExit();
}

void CGps::WaitOutPass(int64_t start_ms) {
    // A pass begun 300 ms ago sleeps 700 ms. An overlong one gives a negative rest, which must not
    // reach the unsigned cast.
    const int64_t rest = kPassMs - (sensor_mono_ms() - start_ms);
    if (rest > 0) CThread::Sleep(static_cast<unsigned long>(rest));
}

void CGps::Run() {
    // A pending format ends this run and every later one.
    if (m_bFormatSeen || Environment::m_FlagFormat) {
        m_bFormatSeen = true;
        m_bQuit = true;
        return;
    }
    while (!m_bQuit) {
        const int64_t start = sensor_mono_ms();
        unsigned mask = NMEA_ONLINE;
        m_pPoll->revents = 0;
        const int n = poll(m_pPoll.get(), 1, board_poll_ms(kPassMs));
        bool monitor = n == 0;
        if (n > 0 && (m_pPoll->revents & POLLIN)) {
            if (OnReceive(&mask) == 1) {
                // Publishing comes before Monitor: if this pass drops the fix, the zeros of
                // LoseFix are what remains in SysStatus.
                OnParse(mask);
                OnSpeedCamera(mask);
                monitor = true;
            } else if (m_bPortEnded) {
                // A port that hung up answers every poll at once: the pass waits out its time.
                WaitOutPass(start);
            }
        } else if (n != 0) {
            if (n > 0 && (m_pPoll->revents & POLLERR)) DBG_ERROR(kPath, "poll error");
            WaitOutPass(start);
        }
        if (monitor && in_drive() && Environment::m_bool_gps_ctrl) Monitor(mask);
    }
}

// Takes characters until a line ends or the port runs dry; m_nOffset and the buffer carry a
// partial sentence to the next call. With CR LF the CR ends the sentence, and the LF then makes a
// line without '$', dropped with result 0.
int CGps::OnReceive(unsigned* mask) {
    char* line = m_pLine.get();
    m_bPortEnded = false;
    while (m_nOffset < kLineSize) {
        unsigned char c;
        const int n = Read(&c, 1);
        if (n != 1) {
            m_bPortEnded = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            return 0;
        }
        if (m_nOffset == kLineSize - 1) {
            // A 256th character, line end or not: no sentence is that long.
            memset(line, 0, kLineSize);
            m_nOffset = 0;
            return 0;
        }
        // A line end overwrites the NUL, but the byte after it is still zero from the last memset,
        // so Parse gets a terminated string.
        line[m_nOffset] = static_cast<char>(c);
        if (c != '\n' && c != '\r') {
            line[++m_nOffset] = '\0';
            continue;
        }
        int result = 0;
        if (line[0] == '$') {
            *mask = Parse(line);
            result = 1;
        }
        memset(line, 0, kLineSize);
        m_nOffset = 0;
        return result;
    }
    return 0;
}

unsigned CGps::Parse(const char* line) {
    // A wrong checksum leaves the record's time as it was: the line may be noise or forged,
    // and it must not move the clock.
    m_bUntrusted = nmea_checksum(line) == NMEA_CHECKSUM_WRONG;
    // nmea_parse writes straight into m_Nmea, so the old time has to be saved first. The mask may
    // still carry NMEA_TIME, which is why OnParse, Monitor and AcceptFix test m_bUntrusted as
    // well.
    const gps_fix_record kept = m_Nmea;
    const unsigned mask = nmea_parse(line, &m_Nmea);
    if (m_bUntrusted) {
        m_Nmea.date = kept.date;
        m_Nmea.subseconds = kept.subseconds;
        m_Nmea.fix_time = kept.fix_time;
        m_Nmea.sentence_time = kept.sentence_time;
    }
    return mask;
}

int CGps::OnParse(unsigned mask) {
    SysStatus* status = getSysStatus();
    if (mask & NMEA_SPEED) status->gpsSpeed = std::trunc(m_Nmea.speed);
    if (mask & NMEA_LATLON) {
        status->gpsLatitude = m_Nmea.latitude;
        status->gpsLongitude = m_Nmea.longitude;
    }
    if ((mask & NMEA_TIME) && !m_bUntrusted) status->gpsDate = m_Nmea.date;
    if (mask & NMEA_SATELLITES) {
        // Looks up each used number in prn and averages the strengths: used 5 and 12, prn 5, 7, 12
        // with snr 40, 20, 30 gives 70 / 2 = 35. Zero is an empty slot, and the limit of 20 bounds
        // the indexes whatever count was received.
        int sum = 0;
        for (int i = 0; i < m_Nmea.satellites && i < 20; ++i) {
            if (m_Nmea.used[i] == 0) continue;
            for (int j = 0; j < m_Nmea.satellites && j < 20; ++j) {
                if (m_Nmea.prn[j] == m_Nmea.used[i]) {
                    sum += m_Nmea.snr[j];
                    break;
                }
            }
        }
        if (m_Nmea.satellites_used != 0) status->dbgSNR = static_cast<double>(sum) / m_Nmea.satellites_used;
    }
    return 0;
}

// Without a fix this times the hold; with one, the silence since the last report. If a fix report
// at 10000 ms starts the hold, the difference at 15000 is still too short; from 15001 on, a
// sentence that carries a time is accepted.
void CGps::Monitor(unsigned mask) {
    SysStatus* status = getSysStatus();
    const unsigned now = getClock();
    const bool timed = (mask & NMEA_TIME) != 0;
    if (status->gpsStatus == 0) {
        if (mask == NMEA_ONLINE) return;
        if (m_Nmea.status <= 0) {
            m_nTrigger = 0;   // the hold starts again from the next fix report
            return;
        }
        if (m_nTrigger == 0) {
            m_nTrigger = 1;
            m_nTriggerStart = now;
        }
        if (now - m_nTriggerStart <= kHoldMs) return;
        if (!timed) return;
        AcceptFix(now, mask);
        return;
    }
    // Taken before the refresh at the end, so a report after more than 5 s of silence still drops
    // the fix first. LoseFix then clears m_Nmea.status, the refresh is skipped, and a new hold has
    // to run.
    unsigned elapsed = now - m_nTriggerStart;
    if (!m_bTimeAdapted && timed && !m_bUntrusted && TimeAdapted() == 1) {
        m_nTriggerStart = now;
        elapsed = 0;
    }
    if (elapsed > kHoldMs) LoseFix();
    if (mask != NMEA_ONLINE && m_Nmea.status > 0) m_nTriggerStart = now;
}

void CGps::AcceptFix(unsigned now, unsigned) {
    SysStatus* status = getSysStatus();
    // TimeAdapted returns at once unless this is false and gpsStatus is 1, so both are set before
    // the call.
    m_bTimeAdapted = false;
    status->gpsStatus = 1;
    if (!m_bUntrusted) TimeAdapted();
    m_nTrigger = 0;
    m_nTriggerStart = now;
    char zone[16];
    snprintf(zone, sizeof zone, "UTC%+02d", getUtcOffsetSeconds(getSysParam()->utcOffset) / 3600);
    logger::Write("GPS", zone);
    DBG_INFO(kPath, "GPS : FIXED");
    if (status->gpsAlarm == 0) {
        if (status->thermalStatus == 0) CSound::get()->Send("06.wav", SND_NOR);
        CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_GPSFIXED, 0, 0, 0);
        status->gpsAlarm = 1;
    }
}

void CGps::LoseFix() {
    SysStatus* status = getSysStatus();
    memset(&m_Nmea, 0, sizeof m_Nmea);
    memset(&status->gpsDate, 0, sizeof status->gpsDate);
    status->gpsStatus = 0;
    status->gpsSpeed = 0;
    status->gpsLatitude = 0;
    status->gpsLongitude = 0;
    DBG_INFO(kPath, "GPS : NO-FIXED");
}

// Compares once per fix and does not set the clock itself. GPS 03:00:00 UTC with an offset of
// 32400 s is 12:00:00 local; an RTC at 11:58:30 is 90 s off, over the 60 s allowed, so in drive
// the stop is posted.
int CGps::TimeAdapted() {
    const SysStatus* status = getSysStatus();
    if (m_bTimeAdapted || status->gpsStatus != 1) return 0;
    struct tm gps_tm = m_Nmea.date;
    const time_t gps_utc = utc_seconds(&gps_tm);
    // A cleared date lies before 1970 and comes out negative; m_bTimeAdapted stays false, so a
    // later sentence tries again.
    if (gps_utc < 0) return 0;
    // The system clock and the RTC keep local time; GPS gives UTC.
    const time_t gps = gps_utc + getUtcOffsetSeconds(getSysParam()->utcOffset);
    struct rtc_time rtc;
    memset(&rtc, 0, sizeof rtc);
    // After a failed read rtc stays zero, the year 1900; the year check below then keeps a
    // present-day GPS date from stopping the recording.
    rtcRead(rtc);
    struct tm rtc_tm = {};
    rtc_tm.tm_sec = rtc.tm_sec;
    rtc_tm.tm_min = rtc.tm_min;
    rtc_tm.tm_hour = rtc.tm_hour;
    rtc_tm.tm_mday = rtc.tm_mday;
    rtc_tm.tm_mon = rtc.tm_mon;
    rtc_tm.tm_year = rtc.tm_year;
    rtc_tm.tm_isdst = 0;
    const time_t rtc_seconds = utc_seconds(&rtc_tm);
    const time_t diff = gps > rtc_seconds ? gps - rtc_seconds : rtc_seconds - gps;
    if (diff > kClockToleranceS && in_drive()) {
        char text[160];
        // Printed as struct tm holds them, in the order year, day, month: years from 1900, months
        // from 0, GPS in UTC but the RTC in local time.
        snprintf(text, sizeof text, "LON %d/%d/%d %2d:%2d:%2d %d RON %d/%d/%d %2d:%2d:%2d %d", gps_tm.tm_year,
                 gps_tm.tm_mday, gps_tm.tm_mon, gps_tm.tm_hour, gps_tm.tm_min, gps_tm.tm_sec, gps_tm.tm_isdst,
                 rtc_tm.tm_year, rtc_tm.tm_mday, rtc_tm.tm_mon, rtc_tm.tm_hour, rtc_tm.tm_min, rtc_tm.tm_sec,
                 rtc_tm.tm_isdst);
        logger::Write("GPS", text);
        if (std::abs(gps_tm.tm_year - rtc_tm.tm_year) <= kPlausibleYears) {
            Environment::m_gps_state_time_start = true;
            CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_STOP, 0, 0, 0, 0);
        }
    }
    m_bTimeAdapted = true;
    printf("setting gps time ...\n");
    fflush(stdout);
    return 1;
}

// Wraps after about 49.7 days; an unsigned difference stays right across the wrap, as 100 -
// 4294967196 gives 200.
unsigned CGps::getClock() { return static_cast<unsigned>(sensor_mono_ms()); }

int CGps::rtcRead(struct rtc_time& t) {
    const int fd = board_open(kRtc, O_RDONLY);
    if (fd < 0) return 0;
    struct rtc_time read_time;
    memset(&read_time, 0, sizeof read_time);
    const int rc = board_ioctl(fd, RTC_RD_TIME, &read_time);
    close(fd);
    if (rc != 0) return 0;
    t = read_time;
    return 1;
}

int CGps::getDistance(double lat, double lon) {
    const SysStatus* s = getSysStatus();
    const double p1 = s->gpsLatitude * kRadPerDeg, l1 = s->gpsLongitude * kRadPerDeg;
    const double p2 = lat * kRadPerDeg, l2 = lon * kRadPerDeg;
    // Spherical law of cosines: the angle between the two points, times the radius. A point 0.01
    // degree further north gives 1111 m, the fraction cut off.
    const double c = arc(std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(l1 - l2));
    return static_cast<int>(c * kEarthRadiusM);
}

int CGps::getBearing(double lat, double lon) {
    const SysStatus* s = getSysStatus();
    const double p1 = s->gpsLatitude * kRadPerDeg, l1 = s->gpsLongitude * kRadPerDeg;
    const double p2 = lat * kRadPerDeg, l2 = lon * kRadPerDeg;
    const double c = arc(std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(l1 - l2));
    // The angle at the own position between north and the target, 0 to 180 degrees; a target to
    // the west is mirrored below, so due west on the equator gives 270. Just west of north can
    // give 360, which bearing_test takes as north.
    const double b_rad = arc((std::sin(p2) - std::sin(p1) * std::cos(c)) / (std::cos(p1) * std::sin(c)));
    const int b = std::isfinite(b_rad) ? static_cast<int>(b_rad * kDegPerRad) : 0;   // 0 for the same point
    return std::sin(l2 - l1) < 0 ? 360 - b : b;
}

int CGps::isBearing(int a, int b) { return bearing_test(std::abs(a - b)); }

int CGps::getCourse(int heading) { return bearing_test(static_cast<int>(std::fabs(m_Nmea.track - heading))); }
