/*
 * Plays the hardware around the recorder by writing the driver attributes, device nodes and
 * uevents it reads. Check validates a step's words without touching any state, and Run then
 * carries the step out relying on that. Start launches a thread that reports once a second and,
 * unless bare, a second one that announces the buffers once. Steps and reports share the ignition,
 * supply count and reporting flag under m_Mutex, which also guards the G-sensor level. m_Quit ends
 * the loops so that Stop can join both threads.
 */
#include "board.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/input.h"
#include "board/uevent.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_card.h"
#include "uevent_messages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

namespace {
constexpr const char* kDriver = "/sys/bus/platform/drivers/vexmora/vexmora.21/";
constexpr long long kNs = 1000000000LL;
constexpr int kReadyAfterMs = 2000;
constexpr int kRetryMs = 100;

bool integer(const std::string& s, long lo, long hi, long* out) {
    // strtol would stop at once on an empty string and return 0, which could pass the checks
    // below.
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves an old value there on success, so it
    // is cleared first.
    errno = 0;
    const long v = strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool number(const std::string& s, double lo, double hi, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = strtod(s.c_str(), &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused too.
    if (*end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// "YYYY-MM-DD" and "HH:MM:SS" (or "YYYY-MM-DDTHH:MM:SS") as UTC seconds.
bool date_time(const std::string& text, time_t* out) {
    struct tm t = {};
    char tail = 0;
    // The last %c matches only if something follows the seconds. "2024-03-05T10:20:30" gives 6,
    // and the same text with a "Z" after it gives 7 and is refused.
    if (sscanf(text.c_str(), "%4d-%2d-%2d%*[ T]%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
               &t.tm_min, &t.tm_sec, &tail) != 6)
        return false;
    if (t.tm_year < 1970 || t.tm_year > 2099 || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 ||
        t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    *out = timegm(&t);
    return true;
}

int axis_of(const std::string& s) { return s == "x" ? 0 : s == "y" ? 1 : s == "z" ? 2 : -1; }

// Check bounds each number alone, but a spike adds two: 256 + 32767 = 33023 is stored as 32767
// instead of wrapping negative.
int16_t clamp16(long v) { return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

std::string card_device() {
    fs_card_state st;
    if (fs_card_get_state(&st) != 0) return "mmcblk0p1";
    const char* name = strrchr(st.device, '/');
    return name ? name + 1 : st.device;
}

// Reads the state first so that its other fields are kept. Without a readable state nothing
// changes.
void set_card(bool present) {
    fs_card_state st;
    if (fs_card_get_state(&st) != 0) return;
    st.present = present ? 1 : 0;
    st.mounted = 0;   // the recorder mounts a card that arrives
    fs_card_set_state(&st);
}
}  // namespace

// The threads must be joined before the members go, as destroying a joinable std::thread
// terminates the process.
Board::~Board() { Stop(); }

bool Board::Start(bool bare) {
    if (!m_Gps.Open()) return false;
    if (bare) {
        char text[32];
        // A bare board takes over the values already in the attributes, and keeps the member
        // defaults where nothing can be read. m_Reporting stays false, so reports wait for the
        // first acc or voltage step.
        if (board_read_file((std::string(kDriver) + "acc").c_str(), text, sizeof text) > 0) m_Acc = atoi(text);
        if (board_read_file((std::string(kDriver) + "voltage").c_str(), text, sizeof text) > 0) m_Count = atoi(text);
    } else {
        // The first two values equal the initial m_Acc and m_Count, so attributes and reports
        // agree from the start.
        if (!WriteAttribute("acc", "1") || !WriteAttribute("voltage", "320") || !WriteAttribute("thermtop", "700"))
            return false;
        AppendGsensor(m_Level[0], m_Level[1], m_Level[2]);
        m_Reporting = true;
        m_Gps.NoFix(DefaultUtc());
        // Runs on its own thread because SendUevent may wait a long time for the recorder, and
        // Start must return meanwhile.
        m_Ready = std::thread([this] {
            board_sleep_ms(kReadyAfterMs);
            if (!m_Quit) {
                fprintf(stderr, "board-sim: %.2f uevent buffer-ready true\n", board_mono_ns() / 1e9);
                SendUevent(uevent_message({"buffer-ready", "true"}, card_device()));
            }
        });
    }
    m_Gps.Start();
    m_Reporter = std::thread([this] { Reports(); });
    return true;
}

// m_Quit comes first or the joins would not return. A thread that is asleep finishes that sleep
// before it sees the flag. m_Input is closed after the joins because the reporter thread uses it
// without a lock.
void Board::Stop() {
    m_Quit = true;
    if (m_Reporter.joinable()) m_Reporter.join();
    if (m_Ready.joinable()) m_Ready.join();
    m_Gps.Close();
    if (m_Input >= 0) close(m_Input);
    m_Input = -1;
}

time_t Board::DefaultUtc() const {
    // The recorder's clock keeps local time: the module's UTC is that less the offset set.
    return board_time(nullptr) - getUtcOffsetSeconds(getNandConfig()->utcOffset);
}

bool Board::WriteAttribute(const char* name, const std::string& value) {
    const std::string text = value + "\n";
    return board_write_file((std::string(kDriver) + name).c_str(), text.data(), text.size(), false) >= 0;
}

bool Board::AppendGsensor(int x, int y, int z) {
    const int16_t record[3] = {clamp16(x), clamp16(y), clamp16(z)};
    return board_write_file("/dev/bma250", record, sizeof record, true) >= 0;
}

bool Board::SendUevent(const std::string& datagram) {
    // Held until the recorder has bound its socket.
    while (board_uevent_send(datagram.data(), datagram.size()) != 0) {
        // These two errors mean that nobody listens yet and are retried. Others give up, and
        // m_Quit is looked at on each round so that Stop is not held up by an absent recorder.
        if ((errno != ENOENT && errno != ECONNREFUSED) || m_Quit) return false;
        board_sleep_ms(kRetryMs);
    }
    return true;
}

// One report: ignition, supply count and a sync, as the board driver sends them. Dropped
// while nobody reads the input (it would only pile up) or while its pipe is full.
bool Board::Report() {
    int acc, count;
    {
        // Only the copying is done under the lock, so steps never wait for the open or the write
        // below.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Reporting) return true;
        acc = m_Acc;
        count = m_Count;
    }
    // With O_NONBLOCK, opening a pipe that has no reader fails at once instead of hanging the
    // thread. The next report tries again.
    if (m_Input < 0) m_Input = board_open("/dev/input/event0", O_WRONLY | O_NONBLOCK);
    if (m_Input < 0) return false;
    struct timespec now;
    board_wall(&now);
    const unsigned sec = static_cast<unsigned>(now.tv_sec), usec = static_cast<unsigned>(now.tv_nsec / 1000);
    const board_input_event ev[3] = {{sec, usec, EV_MSC, 1, acc}, {sec, usec, EV_MSC, 2, count}, {sec, usec, EV_SYN, 0, 0}};
    // All three events go in one write, which a pipe takes whole or not at all at this size, so no
    // half report is left behind.
    if (write(m_Input, ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) return true;
    // The reader has gone: closing here makes the next report open the input anew. This needs
    // SIGPIPE ignored, as main does. When the pipe is merely full the descriptor is kept.
    if (errno == EPIPE) {
        close(m_Input);
        m_Input = -1;
    }
    return false;
}

void Board::Reports() {
    long long next = board_mono_ns();
    while (!m_Quit) {
        Report();
        // The deadline advances from the previous deadline, not from the present time, so delays
        // do not add up: after a report that took 0.1 s the wait is 0.9 s.
        next += kNs;
        const long long wait = next - board_mono_ns();
        if (wait > 0) board_sleep_ns(wait);
    }
}

std::string Board::Check(const Words& w) const {
    if (w.empty()) return "an empty step";
    const std::string& c = w[0];
    const size_t n = w.size();
    long v;
    double d;
    time_t t;
    if (c == "acc") return n == 2 && (w[1] == "on" || w[1] == "off") ? "" : "acc on|off";
    if (c == "voltage") return n == 2 && integer(w[1], 0, 1023, &v) ? "" : "voltage COUNT (0 to 1023)";
    if (c == "thermtop") return n == 2 && integer(w[1], 0, 1023, &v) ? "" : "thermtop VALUE (0 to 1023)";
    if (c == "gsensor") {
        if (n == 4 && w[1] != "spike" && integer(w[1], INT16_MIN, INT16_MAX, &v) && integer(w[2], INT16_MIN, INT16_MAX, &v) &&
            integer(w[3], INT16_MIN, INT16_MAX, &v))
            return "";
        if (n == 4 && w[1] == "spike" && axis_of(w[2]) >= 0 && integer(w[3], INT16_MIN, INT16_MAX, &v)) return "";
        return "gsensor X Y Z, or gsensor spike x|y|z SIZE";
    }
    if (c == "gps") {
        if (n == 2 && (w[1] == "nofix" || w[1] == "off")) return "";
        if (w.size() >= 5 && w.size() <= 7 && w[1] == "fix" && number(w[2], -90, 90, &d) && number(w[3], -180, 180, &d) &&
            number(w[4], 0, 999, &d)) {
            // i steps over the optional words in their fixed order, and any word left over refuses
            // the step. With "gps fix 10 20 5 bad-checksum" it goes from 5 to 6, which equals n.
            size_t i = 5;
            if (i < n && w[i] != "bad-checksum") {
                if (!date_time(w[i], &t)) return "gps fix: a time is YYYY-MM-DDTHH:MM:SS";
                ++i;
            }
            if (i < n && w[i] == "bad-checksum") ++i;
            if (i == n) return "";
        }
        return "gps nofix | off | fix LAT LON KNOTS [YYYY-MM-DDTHH:MM:SS] [bad-checksum]";
    }
    if (c == "uevent")
        return n >= 2 && !uevent_message(Words(w.begin() + 1, w.end()), "mmcblk0p1").empty()
                   ? ""
                   : "uevent card-add | card-remove | buffer-ready true|false | powerkey down|up|touch | battery N | "
                     "ac 0|1 | tp2825 add|remove|change | wlan0 add|remove | raw S...";
    if (c == "rtc") return n == 3 && date_time(w[1] + " " + w[2], &t) ? "" : "rtc YYYY-MM-DD HH:MM:SS";
    if (c == "end") return n == 1 ? "" : "end";
    return "unknown step \"" + c + "\"";
}

// Takes only steps that Check accepted: words are indexed and converted here without further
// tests.
bool Board::Run(const Words& w) {
    const std::string& c = w[0];
    if (c == "acc" || c == "voltage") {
        // Held across the attribute write too, so that steps from two threads cannot leave the
        // attribute and the reported value different.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (c == "acc") m_Acc = w[1] == "on" ? 1 : 0;
        else m_Count = atoi(w[1].c_str());
        m_Reporting = true;
        return WriteAttribute(c.c_str(), c == "acc" ? std::to_string(m_Acc) : w[1]);
    }
    if (c == "thermtop") return WriteAttribute("thermtop", w[1]);
    if (c == "gsensor") {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (w[1] != "spike") {
            for (int i = 0; i < 3; ++i) m_Level[i] = atoi(w[i + 1].c_str());
            return AppendGsensor(m_Level[0], m_Level[1], m_Level[2]);
        }
        // m_Level itself stays as it was. From the level 0 0 256, "gsensor spike z 400" appends 0
        // 0 656 and then 0 0 256, and the lock keeps other steps' records from coming between
        // them.
        int spike[3] = {m_Level[0], m_Level[1], m_Level[2]};
        spike[axis_of(w[2])] += atoi(w[3].c_str());
        return AppendGsensor(spike[0], spike[1], spike[2]) && AppendGsensor(m_Level[0], m_Level[1], m_Level[2]);
    }
    if (c == "gps") {
        if (w[1] == "off") {
            m_Gps.Off();
        } else if (w[1] == "nofix") {
            m_Gps.NoFix(DefaultUtc());
        } else {
            time_t utc = DefaultUtc();
            bool bad = false;
            for (size_t i = 5; i < w.size(); ++i) {
                if (w[i] == "bad-checksum") bad = true;
                else date_time(w[i], &utc);
            }
            m_Gps.Fix(atof(w[2].c_str()), atof(w[3].c_str()), atof(w[4].c_str()), utc, bad);
        }
        return true;
    }
    if (c == "uevent") {
        const Words event(w.begin() + 1, w.end());
        // The card's state changes before the event goes out, so a recorder that reacts to the
        // event finds the new state. No lock is held here, as SendUevent may block.
        if (event[0] == "card-add" || event[0] == "card-remove") set_card(event[0] == "card-add");
        return SendUevent(uevent_message(event, card_device()));
    }
    if (c == "rtc") {
        const std::string text = w[1] + " " + w[2] + "\n";
        return board_write_file("/dev/rtc0", text.data(), text.size(), false) >= 0;
    }
    if (c == "end") {
        if (m_OnEnd) m_OnEnd();
        return true;
    }
    return false;
}
