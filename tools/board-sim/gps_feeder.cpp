/*
 * Plays a GPS receiver on a pty. Open makes the pty and its link, Start runs Run on a thread, and
 * Run has Epoch turn the current state into text that it writes to the master end. NoFix, Off and
 * Fix only store state under m_Mutex, so a change shows in the next epoch built. Open has to
 * succeed before Start, because Run writes to m_Master without checking it, and Close joins the
 * thread before it closes the descriptors.
 */
#include "gps_feeder.h"

#include "board/clock.h"
#include "board/root.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr long long kNs = 1000000000LL;

// "ddmm.mmmmm" (latitude) or "dddmm.mmmmm" (longitude) and the hemisphere letter.
std::string coordinate(double value, bool latitude) {
    const double deg = std::fabs(value);
    const int whole = static_cast<int>(deg);
    const double minutes = (deg - whole) * 60.0;
    char buf[32];
    snprintf(buf, sizeof buf, latitude ? "%02d%08.5f,%c" : "%03d%08.5f,%c", whole, minutes,
             latitude ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E'));
    return buf;
}

// The checksum is the XOR of the body alone, without the "$" and the "*".
std::string sentence(const std::string& body, bool bad_checksum) {
    unsigned char sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    // Inverting all the bits can never give the right sum back: 4A becomes B5.
    if (bad_checksum) sum ^= 0xff;
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}
}  // namespace

GpsFeeder::~GpsFeeder() { Close(); }

bool GpsFeeder::Open() {
    // Non-blocking, so a full line makes write return at once and cannot hold up the thread that
    // Close joins.
    m_Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_Master < 0 || grantpt(m_Master) != 0 || unlockpt(m_Master) != 0) {
        fprintf(stderr, "board-sim: no pty for the GPS module: %s\n", strerror(errno));
        return false;
    }
    const char* slave = ptsname(m_Master);
    // Held open, raw, so that the module's line never hangs up between the recorder's opens
    // and nothing is echoed back.
    m_Slave = slave ? open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (m_Slave >= 0) {
        struct termios t;
        if (tcgetattr(m_Slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(m_Slave, TCSANOW, &t);
        }
    }
    m_Link = board_path("/dev/ttyS1");
    // symlink fails when the name already exists, so a link left by an earlier run has to go
    // first.
    unlink(m_Link.c_str());
    if (!slave || m_Link.empty() || symlink(slave, m_Link.c_str()) != 0) {
        fprintf(stderr, "board-sim: cannot link the GPS port at %s: %s\n", m_Link.c_str(), strerror(errno));
        // What was opened so far stays in the members; Close, which the destructor also calls,
        // releases it.
        return false;
    }
    return true;
}

void GpsFeeder::Start() { m_Thread = std::thread([this] { Run(); }); }

void GpsFeeder::Close() {
    m_Quit = true;
    // Run looks at m_Quit once per epoch, so the join may wait out the current sleep. It comes
    // before the closes because Run may still be writing to m_Master.
    if (m_Thread.joinable()) m_Thread.join();
    // A link left behind would lead a later run to whatever pty gets this number next.
    if (!m_Link.empty()) unlink(m_Link.c_str());
    m_Link.clear();
    if (m_Slave >= 0) close(m_Slave);
    if (m_Master >= 0) close(m_Master);
    // With the link cleared and both descriptors at -1, a second Close, such as the destructor's,
    // does nothing.
    m_Slave = m_Master = -1;
}

// The caller holds m_Mutex: the two values form one base, and Utc would jump if it saw only one of
// them changed.
void GpsFeeder::SetUtc(time_t utc) {
    m_Utc = utc;
    m_UtcAtNs = board_mono_ns();
}

// Whole seconds only: 2.7 s after SetUtc(1000) this gives 1002. Run calls it with m_Mutex held.
time_t GpsFeeder::Utc() const { return m_Utc + static_cast<time_t>((board_mono_ns() - m_UtcAtNs) / kNs); }

void GpsFeeder::NoFix(time_t utc) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Mode = Mode::kNoFix;
    // Keeps a bad checksum asked for by an earlier Fix from carrying over.
    m_BadChecksum = false;
    SetUtc(utc);
}

void GpsFeeder::Off() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Mode = Mode::kOff;
}

void GpsFeeder::Fix(double lat, double lon, double knots, time_t utc, bool bad_checksum) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Mode = Mode::kFix;
    m_Lat = lat;
    m_Lon = lon;
    m_Knots = knots;
    m_BadChecksum = bad_checksum;
    SetUtc(utc);
}

std::string GpsFeeder::Epoch(bool fix, double lat, double lon, double knots, time_t utc, bool bad) {
    struct tm t;
    gmtime_r(&utc, &t);
    char hms[16], dmy[16];
    strftime(hms, sizeof hms, "%H%M%S.00", &t);
    strftime(dmy, sizeof dmy, "%d%m%y", &t);
    // The empty fields keep their commas, so the date is the ninth field after GPRMC with or
    // without a fix.
    if (!fix)
        return sentence(std::string("GPRMC,") + hms + ",V,,,,,,," + dmy + ",,,N", bad) +
               sentence(std::string("GPGGA,") + hms + ",,,,,0,00,99.99,,,,,,", bad);
    const std::string position = coordinate(lat, true) + "," + coordinate(lon, false);
    char speed[32];
    snprintf(speed, sizeof speed, "%.1f", knots);
    return sentence(std::string("GPRMC,") + hms + ",A," + position + "," + speed + ",0.0," + dmy + ",,,A", bad) +
           sentence(std::string("GPGGA,") + hms + "," + position + ",1,08,1.00,50.0,M,20.0,M,,", bad);
}

void GpsFeeder::Run() {
    long long next = board_mono_ns();
    while (!m_Quit) {
        std::string epoch;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Mode != Mode::kOff)
                epoch = Epoch(m_Mode == Mode::kFix, m_Lat, m_Lon, m_Knots, Utc(), m_BadChecksum);
        }
        // With nobody reading and the line full the epoch is lost, as a module's would be.
        if (!epoch.empty()) {
            const ssize_t n = write(m_Master, epoch.data(), epoch.size());
            (void)n;
        }
        // Counted from the last due time, not from now, so delays don't add up: after an epoch 30
        // ms late the wait is 970 ms. When more than a second behind, the loop goes on without
        // sleeping until it has caught up.
        next += kNs;
        const long long wait = next - board_mono_ns();
        if (wait > 0) board_sleep_ns(wait);
    }
}
