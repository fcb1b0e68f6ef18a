/*
 * Plays a serial touch panel over a pty. Attach opens the pair and links the slave into the root;
 * Command parses a text line and calls Tap, Press, Release or Raw, which all end in Packet, the
 * one place that writes to the master. Packet also remembers the last raw point, which Release
 * sends again. Detach undoes Attach, and also serves its failure path and the destructor.
 */
#include "touch_panel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kRawMax = 2047;   // 11 bits
constexpr int kTapSamples = 5;
constexpr useconds_t kSampleGapUs = 10000;

bool ParseInts(std::istringstream& in, int* out, int count) {
    for (int i = 0; i < count; ++i)
        if (!(in >> out[i])) return false;
    // Anything left after the expected numbers makes the line malformed; with count 0 this is the
    // whole check, as for "release".
    std::string rest;
    return !(in >> rest);
}

bool OnScreen(int x, int y) { return x >= 0 && x < 480 && y >= 0 && y < 320; }

}  // namespace

CTouchPanel::~CTouchPanel() { Detach(); }

bool CTouchPanel::Attach(const std::string& root) {
    if (Attached()) return true;
    char name[128];
    if (openpty(&m_Master, &m_SlaveFd, name, nullptr, nullptr) < 0) {
        fprintf(stderr, "touch-panel: no pty: %s\n", strerror(errno));
        m_Master = m_SlaveFd = -1;
        return false;
    }
    struct termios t;
    if (tcgetattr(m_SlaveFd, &t) == 0) {
        // In the default line mode the terminal would hold bytes back until a newline and
        // translate some of them, which would spoil binary packets.
        cfmakeraw(&t);
        tcsetattr(m_SlaveFd, TCSANOW, &t);
    }
    // With a non-blocking master, a full pty makes write fail at once instead of hanging the tool
    // when nobody reads.
    fcntl(m_Master, F_SETFL, fcntl(m_Master, F_GETFL) | O_NONBLOCK);
    fcntl(m_Master, F_SETFD, FD_CLOEXEC);
    fcntl(m_SlaveFd, F_SETFD, FD_CLOEXEC);
    m_Slave = name;
    m_Link = root + "/dev/input/ts0";
    mkdir((root + "/dev").c_str(), 0755);
    mkdir((root + "/dev/input").c_str(), 0755);
    unlink(m_Link.c_str());
    if (symlink(m_Slave.c_str(), m_Link.c_str()) < 0) {
        fprintf(stderr, "touch-panel: cannot link %s: %s\n", m_Link.c_str(), strerror(errno));
        Detach();
        return false;
    }
    return true;
}

void CTouchPanel::Detach() {
    // m_Link is set only once Attach has a pty, and is cleared here, so a repeated Detach leaves
    // the root alone.
    if (!m_Link.empty()) {
        unlink(m_Link.c_str());
        int fd = open(m_Link.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        m_Link.clear();
    }
    if (m_SlaveFd >= 0) close(m_SlaveFd);
    if (m_Master >= 0) close(m_Master);
    m_SlaveFd = m_Master = -1;
    m_Slave.clear();
}

// Screen point (479, 319) becomes raw (1340, 64) and (0, 0) becomes (64, 1980), so the whole
// screen fits in the 11 bits. Points are not checked here or in Press; Command does that with
// OnScreen.
void CTouchPanel::ScreenToRaw(int x, int y, int* rx, int* ry) {
    *rx = 4 * y + 64;
    *ry = 4 * (479 - x) + 64;
}

bool CTouchPanel::Packet(bool touching, int rx, int ry) {
    if (m_Master < 0) return false;
    // The first byte alone has its top bit set, which marks where a packet starts. Raw x 1340 is
    // sent as 10 and 60, since 10 * 128 + 60 = 1340.
    const unsigned char p[5] = {static_cast<unsigned char>(0x80 | (touching ? 1 : 0)),
                                static_cast<unsigned char>((rx >> 7) & 0x0F),
                                static_cast<unsigned char>(rx & 0x7F),
                                static_cast<unsigned char>((ry >> 7) & 0x0F),
                                static_cast<unsigned char>(ry & 0x7F)};
    if (write(m_Master, p, sizeof p) != static_cast<ssize_t>(sizeof p)) {
        fprintf(stderr, "touch-panel: the panel's reader is not reading (%s)\n", strerror(errno));
        return false;
    }
    // The point is stored only after a complete write, so Release repeats the last one that was
    // sent.
    m_LastX = rx;
    m_LastY = ry;
    return true;
}

bool CTouchPanel::Raw(int rx, int ry, int pressure) {
    if (rx < 0 || rx > kRawMax || ry < 0 || ry > kRawMax) return false;
    return Packet(pressure > 0, rx, ry);
}

bool CTouchPanel::Press(int x, int y) {
    int rx, ry;
    ScreenToRaw(x, y, &rx, &ry);
    return Packet(true, rx, ry);
}

bool CTouchPanel::Release() { return Packet(false, m_LastX, m_LastY); }

bool CTouchPanel::Tap(int x, int y) {
    for (int i = 0; i < kTapSamples; ++i) {
        if (i) usleep(kSampleGapUs);
        if (!Press(x, y)) return false;
    }
    // Four gaps between the samples and this one before the release make a tap block for about 50
    // ms.
    usleep(kSampleGapUs);
    return Release();
}

bool CTouchPanel::Command(const std::string& line, std::string* error) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    int v[3] = {0, 0, 0};
    bool ok = false;
    if (verb == "tap" || verb == "press") {
        ok = ParseInts(in, v, 2) && OnScreen(v[0], v[1]);
        // A well-formed line returns the result of the write and leaves *error alone, since Packet
        // prints its own message when a write fails.
        if (ok) return verb == "tap" ? Tap(v[0], v[1]) : Press(v[0], v[1]);
    } else if (verb == "release") {
        ok = ParseInts(in, v, 0);
        if (ok) return Release();
    } else if (verb == "raw") {
        // Raw checks this range as well, but without a message; testing it here gives the user the
        // error line.
        ok = ParseInts(in, v, 3) && v[0] >= 0 && v[0] <= kRawMax && v[1] >= 0 && v[1] <= kRawMax;
        if (ok) return Raw(v[0], v[1], v[2]);
    }
    if (error) *error = "touch-panel: bad line (tap X Y | press X Y | release | raw X Y P): " + line;
    return false;
}
