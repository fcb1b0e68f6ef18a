/*
 * Powers wlan0 up and down, switches it between access point and station, and turns messages from
 * hostapd and wpa_supplicant into events for registered callbacks. wifi_poweron claims the power
 * state, switches the device on and starts an event thread for each daemon the mode needs. Such a
 * thread opens a command and an event connection, then loops over the messages. Other threads send
 * commands under g_ConnMutex, and a scan also waits for the event thread's signal. Stopping joins
 * the threads before closing the connections, and a second start does nothing until then.
 */
#include "link/legacy/wifi_api.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/shell.h"
#include "framework/parameter/parameter.h"
#include "link/legacy/legacy_calls.h"
#include "link/legacy/wpa_ctrl.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
constexpr const char* kWlanDevice = "/sys/class/net/wlan0";
constexpr const char* kHostapdPath = "/tmp/hostapd/wlan0";
constexpr const char* kWpaPath = "/var/run/wpa_supplicant/wlan0";
// 100 tests with 100 ms between them give the device about 10 s to appear or vanish.
constexpr int kDeviceTests = 100;
constexpr int kDeviceTestMs = 100;
// 400 attempts with a 50 ms pause make at least 20 s, longer than the device wait, because the
// event threads may start before wlan0 is there.
constexpr int kConnectAttempts = 400;
constexpr int kConnectPauseMs = 50;
constexpr int kSlots = 6;
// The longest reply taken. One more byte is needed for the terminator, so a buffer handed to
// _wpa_ctrl_command must hold at least 4096 bytes.
constexpr size_t kReplyLimit = 4095;
constexpr size_t kHostapdLine = 4096;
constexpr size_t kWpaLine = 512;
constexpr size_t kScanBuffer = 16384;
constexpr int kScanWaitMs = 10000;
constexpr int kStationMax = 256;

std::atomic<int> wifi_power_status{WIFI_POWER_STATUS_IDEL};
std::atomic<int> current_mode{WIFI_MODE_IDLE};
std::atomic<int> wifi_api_init_flag{0};
// Connects minus disconnects seen by the hostapd thread. It restarts at 0 with the threads, so it
// does not include stations that joined before. all_sta_cnt below is the separate count made by
// asking hostapd.
std::atomic<int> all_sta_cnt2{0};
std::atomic<int> all_sta_cnt{0};
std::atomic<int> is_up{0};
wifi_detail_info wifi_detailinfo = {};

// Guards wifi_event_cb; it is not held while callbacks run.
std::mutex g_SlotMutex;
tp_wifi_event_notify wifi_event_cb[kSlots] = {};

// The four connections: the event threads open them, the callers of this level use the
// command ones, the stop closes them after the threads have ended.
std::mutex g_ConnMutex;
wpa_ctrl* hostapd_ctrl_conn = nullptr;
wpa_ctrl* hostapd_event_conn = nullptr;
wpa_ctrl* wpa_ctrl_conn = nullptr;
wpa_ctrl* wpa_event_conn = nullptr;

// Posted once per scan-results event; a scan waits on it.
class ScanSignal {
public:
    void Reset() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Count = 0;
    }
    void Post() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Count;
        }
        // Notified after the lock is released, so the woken waiter does not run straight into a
        // held mutex.
        m_Cond.notify_one();
    }
    // Takes one post, or returns false at the deadline. Because posts are counted, an event that
    // comes before the wait is not lost: the count is already 1 and the call returns at once.
    bool Wait(int ms) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Cond.wait_until(lock, board_deadline_ms(ms), [this] { return m_Count > 0; })) return false;
        --m_Count;
        return true;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int m_Count = 0;
};
ScanSignal wifi_scan_sem;

// An event thread that the stop ends: it looks at its flag between waits of at most a
// second, instead of being cancelled in the middle of a call.
struct DaemonThread {
    std::thread thread;
    std::atomic<bool> run{false};

    // The previous thread must have been joined by Stop, because assigning over a joinable
    // std::thread ends the program. The flag is raised before the thread exists, so the body
    // cannot find it false on its first look.
    bool Start(void (*body)(DaemonThread*), const char* name) {
        run = true;
        std::thread t;
        try {
            t = std::thread([this, body, name] {
                // Linux limits a thread name to 15 characters and refuses longer ones, so the name
                // is cut: "wifi_hostapd_deamon_thread" shows as "wifi_hostapd_de".
                pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
                body(this);
            });
        } catch (const std::system_error&) {
            run = false;
            return false;
        }
        thread = std::move(t);
        return true;
    }
    // Returns only when the body has seen the flag and ended. It must not run on the thread it
    // joins, and event callbacks do run on that thread. If the thread was never started, only the
    // flag is cleared.
    void Stop() {
        run = false;
        if (thread.joinable()) thread.join();
    }
};
DaemonThread wifi_hostapddeamon_pid;
DaemonThread wifi_wpadeamon_pid;

bool wlan0_present() { return board_access(kWlanDevice, F_OK) == 0; }

// The cast keeps the value in 0 to 255 whether or not char is signed, so it can be compared with
// the mode constants.
int stored_mode() { return static_cast<unsigned char>(parameter_get_wifi_mode()); }

// The multicast route, added once per process whichever thread sees the first connect.
void multicast_route_once() {
    // exchange lets just one of two threads that see a connect together run the command.
    if (is_up.exchange(1) == 0) board_system("route add -net 224.0.0.0 netmask 240.0.0.0 dev wlan0");
}

void print_reply(const char* reply) { printf("%s\n", reply); }

// The connection is taken by reference so that the pointer is read under the lock. A copy made
// earlier could have been closed and cleared by close_connections. The lock is held for the whole
// request, which also keeps commands from overlapping.
int command_on(wpa_ctrl* const& conn, const char* cmd, char* reply) {
    std::lock_guard<std::mutex> lock(g_ConnMutex);
    return _wpa_ctrl_command(conn, cmd, reply);
}

int command_sta_on(wpa_ctrl* const& conn, const char* cmd, char* address) {
    std::lock_guard<std::mutex> lock(g_ConnMutex);
    return wpa_ctrl_command_sta(conn, cmd, address);
}

// ---- Power checks.

bool wait_device(bool present) {
    // Tests before it sleeps, so a device already in the wanted state costs no delay.
    for (int i = 0; i < kDeviceTests; ++i) {
        if (wlan0_present() == present) return true;
        board_sleep_ms(kDeviceTestMs);
    }
    return false;
}

// Finishes a power-on, on the caller's thread or a check thread. The state leaves OPENING only
// after the callbacks have returned, so a wifi_poweroff made from one of them is still refused.
int poweron_outcome() {
    if (wait_device(true)) {
        wifi_event_dispatch(WIFI_EVENT_OPENED, nullptr);
        wifi_power_status = WIFI_POWER_STATUS_OPENED;
        return 0;
    }
    wifi_event_dispatch(WIFI_EVENT_OPEN_FAIL, nullptr);
    wifi_power_status = WIFI_POWER_STATUS_IDEL;
    printf("wifi poweron timeout\n");
    return -1;
}

// Finishes a power-off. On a time-out the state goes back to OPENED, so that the power-off can be
// asked for again.
int poweroff_outcome() {
    if (wait_device(false)) {
        wifi_power_status = WIFI_POWER_STATUS_CLOSED;
        wifi_event_dispatch(WIFI_EVENT_CLOSED, nullptr);
        return 0;
    }
    wifi_event_dispatch(WIFI_EVENT_CLOSE_FAIL, nullptr);
    wifi_power_status = WIFI_POWER_STATUS_OPENED;
    printf("wifi poweroff timeout\n");
    return -1;
}

// A check thread lives until its outcome; the next request of the same kind is refused by
// the power state until then.
void start_check(int (*outcome)(), const char* name) {
    try {
        std::thread([outcome, name] {
            // The name is passed uncut and must stay within 15 characters; "poweroff_check" has
            // 14.
            pthread_setname_np(pthread_self(), name);
            outcome();
        }).detach();
    } catch (const std::system_error&) {
        printf("%s could not start\n", name);
        // Without a thread the check runs here and may hold the caller for the full device wait,
        // but the power state still leaves OPENING or CLOSING.
        outcome();
    }
}

// ---- Event threads.

// Up to 400 attempts at the command and event connections; true once the command one opened.
bool connect_daemon(DaemonThread* self, const char* path, wpa_ctrl** ctrl, wpa_ctrl** event) {
    for (int attempt = 0; attempt < kConnectAttempts && self->run; ++attempt) {
        wpa_ctrl* c = wpa_ctrl_open(path);
        wpa_ctrl* e = wpa_ctrl_open(path);
        board_sleep_ms(kConnectPauseMs);
        // Only the command connection decides success. If the event one failed, *event is stored
        // as null and the thread body deals with it.
        if (c) {
            // Callers may be reading the command pointer through command_on at this moment, so
            // both are published under the lock.
            std::lock_guard<std::mutex> lock(g_ConnMutex);
            *ctrl = c;
            *event = e;
            return true;
        }
        // A lone event connection is dropped, so the next attempt starts again with a fresh pair.
        wpa_ctrl_close(e);
    }
    return false;
}

// One event message into line (terminated inside it): its length, or -1 when none came.
int read_event(DaemonThread* self, wpa_ctrl* event, char* line, size_t size) {
    memset(line, 0, size);
    wpa_ctrl_pending(event);
    // The flag is looked at again after the wait, so a stop that came meanwhile is not delayed by
    // a receive.
    if (!self->run) return -1;
    // One byte is kept back so that the terminator written at line[len] stays inside the buffer.
    size_t len = size - 1;
    if (wpa_ctrl_recv(event, line, &len) != 0) return -1;
    line[len] = '\0';
    return static_cast<int>(len);
}

// Acts on the first pattern found. The patterns end in a space, so a longer event name that merely
// begins the same way does not match.
void hostapd_rules(const char* line) {
    if (strstr(line, "AP-STA-CONNECTED ")) {
        ++all_sta_cnt2;
        multicast_route_once();
        udhcpc_up();
        wifi_event_dispatch(WIFI_EVENT_AP_STA_CONNECTED, nullptr);
        printf("WIFI_EVENT_AP_STA_CONNECTED\n");
    } else if (strstr(line, "AP-STA-DISCONNECTED ")) {
        --all_sta_cnt2;
        wifi_event_dispatch(WIFI_EVENT_AP_STA_DISCONNECTED, nullptr);
        printf("WIFI_EVENT_AP_STA_DISCONNECTED\n");
    } else if (strstr(line, "CTRL-EVENT-SCAN-RESULTS ")) {
        wifi_event_dispatch(WIFI_EVENT_SCAN_RESULTS, nullptr);
        // Posted after the callbacks, so the waiting scan goes on only once they have returned.
        wifi_scan_sem.Post();
        printf("hostapd WIFI_EVENT_SCAN_RESULTS\n");
    }
}

// Scan results, connect and disconnect have their own steps; the table holds the events that are
// only passed on. An unknown message is ignored.
void wpa_rules(const char* line) {
    static const struct {
        const char* pattern;
        unsigned event;
    } kOthers[] = {
        {"CTRL-EVENT-BSS-ADDED ", WIFI_EVENT_BSS_ADDED},
        {"CTRL-EVENT-BSS-REMOVED ", WIFI_EVENT_BSS_REMOVED},
        {"CTRL-EVENT-STATE-CHANGE ", WIFI_EVENT_STATE_CHANGE},
        {"CTRL-EVENT-SSID-REENABLED ", WIFI_EVENT_REENABLED},
        {"CTRL-EVENT-SSID-TEMP-DISABLED ", WIFI_EVENT_TEMP_DISABLED},
    };
    if (strstr(line, "CTRL-EVENT-SCAN-RESULTS ")) {
        wifi_event_dispatch(WIFI_EVENT_SCAN_RESULTS, nullptr);
        wifi_scan_sem.Post();
        printf("WIFI_EVENT_SCAN_RESULTS\n");
    } else if (strstr(line, "CTRL-EVENT-CONNECTED ")) {
        multicast_route_once();
        udhcpc_up();
        wifi_event_dispatch(WIFI_EVENT_CONNECTED, nullptr);
        printf("WIFI_EVENT_CONNECTED\n");
    } else if (strstr(line, "CTRL-EVENT-DISCONNECTED ")) {
        wifi_event_dispatch(WIFI_EVENT_DISCONNECTED, nullptr);
        printf("WIFI_EVENT_DISCONNECTED\n");
    } else {
        for (const auto& rule : kOthers) {
            if (strstr(line, rule.pattern)) {
                wifi_event_dispatch(rule.event, nullptr);
                break;
            }
        }
    }
}

void hostapd_deamon(DaemonThread* self) {
    wpa_ctrl* event = nullptr;
    if (!connect_daemon(self, kHostapdPath, &hostapd_ctrl_conn, &hostapd_event_conn)) return;
    // Read without the lock: this thread wrote the pointer itself, and the stop clears it only
    // after joining the thread.
    event = hostapd_event_conn;
    printf("connect hostapd ctrl ok\n");
    if (!event) {
        printf("warning host event channel can't attach\n");
        // The thread ends here, but the command connection stays open, so commands still work
        // while no events come.
        return;
    }
    // Until it attaches, a control connection gets only replies to its own requests, not the
    // daemon's event messages.
    wpa_ctrl_attach(event);
    printf("connect hostapd event ok\n");
    std::unique_ptr<char[]> line(new char[kHostapdLine]);
    while (self->run) {
        const int len = read_event(self, event, line.get(), kHostapdLine);
        // No message came or the stop was asked for; the loop condition decides which.
        if (len < 0) continue;
        if (len > 0) printf("get hostapd_ctrl len = %d\n%s\n", len, line.get());
        hostapd_rules(line.get());
    }
}

void wpa_deamon(DaemonThread* self) {
    if (!connect_daemon(self, kWpaPath, &wpa_ctrl_conn, &wpa_event_conn)) return;
    wpa_ctrl* event = wpa_event_conn;
    printf("connect wpa ctrl ok\n");
    if (!event) return;
    if (wpa_ctrl_attach(event) != 0) printf("wpa_ctrl_attach fail\n");
    printf("connect wpa event ok\n");
    char line[kWpaLine];
    while (self->run) {
        const int len = read_event(self, event, line, sizeof line);
        if (len < 0) continue;
        if (len > 0) printf("%s get wpa_ctrl len = %d\n%s\n", "wifi_wpa_deamon_thread", len, line);
        wpa_rules(line);
    }
}

// Called after both event threads have ended, since they use their event connection without the
// lock. Clearing the pointers makes later commands return -1 as not connected.
void close_connections() {
    std::lock_guard<std::mutex> lock(g_ConnMutex);
    for (wpa_ctrl** c : {&hostapd_ctrl_conn, &hostapd_event_conn, &wpa_ctrl_conn, &wpa_event_conn}) {
        wpa_ctrl_close(*c);
        *c = nullptr;
    }
}

// ---- Scan results.

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six colon-separated pairs of hex digits; a pair that is not one gives 0.
void parse_bssid(const std::string& text, uint8_t* mac) {
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        size_t end = text.find(':', at);
        std::string pair = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const int hi = pair.size() == 2 ? hex_digit(pair[0]) : -1;
        const int lo = pair.size() == 2 ? hex_digit(pair[1]) : -1;
        mac[i] = hi >= 0 && lo >= 0 ? static_cast<uint8_t>(hi * 16 + lo) : 0;
        if (end == std::string::npos) {
            // The text ended early, so the remaining bytes are cleared rather than left from an
            // earlier use of the entry.
            for (int j = i + 1; j < 6; ++j) mac[j] = 0;
            return;
        }
        at = end + 1;
    }
}

// Clamps to the int range; text without a leading number gives 0, and "-55" gives -55.
int parse_int(const std::string& text) {
    const long long v = strtoll(text.c_str(), nullptr, 10);
    if (v > 0x7fffffff) return 0x7fffffff;
    if (v < -0x7fffffff - 1) return -0x7fffffff - 1;
    return static_cast<int>(v);
}

// BSSID, frequency, signal level, flags and SSID, separated by tabs; false when the line
// does not split into them (the entry then keeps what it held).
bool parse_scan_line(const std::string& line, wifi_result* r) {
    std::string field[5];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t tab = line.find('\t', at);
        if (tab == std::string::npos) return false;
        field[i] = line.substr(at, tab - at);
        at = tab + 1;
    }
    // The rest of the line is the name, so a tab inside an SSID is kept.
    field[4] = line.substr(at);
    parse_bssid(field[0], r->mac_addr);
    r->frequency = parse_int(field[1]);
    r->signal = parse_int(field[2]);
    // Cleared first, so a name shorter than 32 bytes is followed by zeros and not by the tail of
    // an older name.
    memset(r->ssid, 0, sizeof r->ssid);
    memcpy(r->ssid, field[4].data(), field[4].size() < 32 ? field[4].size() : 32);
    printf("get one result\n");
    printf("mac addr :0x%02x:0x%02x:0x%02x:0x%02x:0x%02x:0x%02x\n", r->mac_addr[0], r->mac_addr[1], r->mac_addr[2],
           r->mac_addr[3], r->mac_addr[4], r->mac_addr[5]);
    printf("frequency = %d\n", r->frequency);
    printf("signal = %d\n", r->signal);
    printf("ssid = %s\n", r->ssid);
    return true;
}

// Every line after the header takes the next entry, at most kWifiScanMax.
int parse_scan_results(const char* text, wifi_result* list) {
    std::string all(text);
    size_t at = 0;
    bool header = true;
    int count = 0;
    while (at < all.size() && count < kWifiScanMax) {
        size_t nl = all.find('\n', at);
        std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? all.size() : nl + 1;
        if (line.empty()) continue;
        if (header) {
            printf("the frist line :%s\n", line.c_str());
            header = false;
            continue;
        }
        parse_scan_line(line, &list[count]);
        ++count;
    }
    return count;
}
}  // namespace

// ---- Commands.

int _wpa_ctrl_command(struct wpa_ctrl* ctrl, const char* cmd, char* reply) {
    if (!ctrl) {
        printf("Not connected to hostapd - command dropped.\n");
        return -1;
    }
    std::unique_ptr<char[]> own;
    if (!reply) {
        own.reset(new (std::nothrow) char[kReplyLimit + 1]);
        if (!own) return -1;
        reply = own.get();
    }
    size_t len = kReplyLimit;
    const int rc = wpa_ctrl_request(ctrl, cmd, strlen(cmd), reply, &len, hostapd_cli_msg_cb);
    if (rc == -2) {
        printf("'%s' command timed out.\n", cmd);
        return -2;
    }
    if (rc < 0) {
        printf("'%s' command failed.\n", cmd);
        return -1;
    }
    reply[len] = '\0';
    print_reply(reply);
    return 0;
}

// Unlike _wpa_ctrl_command, a reply beginning with "FAIL" counts as an error, which is what ends
// the walk in wifi_getconnectedcount.
int wpa_ctrl_command_sta(struct wpa_ctrl* ctrl, const char* cmd, char* address) {
    if (!ctrl) {
        printf("Not connected to hostapd - command dropped.\n");
        return -1;
    }
    char reply[kReplyLimit + 1];
    size_t len = kReplyLimit;
    const int rc = wpa_ctrl_request(ctrl, cmd, strlen(cmd), reply, &len, hostapd_cli_msg_cb);
    if (rc == -2) {
        printf("'%s' command timed out.\n", cmd);
        return -2;
    }
    if (rc < 0) {
        printf("'%s' command failed.\n", cmd);
        return -1;
    }
    reply[len] = '\0';
    if (strncmp(reply, "FAIL", 4) == 0) return -1;
    print_reply(reply);
    // Only the first line, the station's address, is wanted; the details after it are cut off.
    if (char* nl = strchr(reply, '\n')) *nl = '\0';
    // At most 31 characters and a terminator, so address must have 32 bytes.
    if (address) snprintf(address, 32, "%.31s", reply);
    return 0;
}

void hostapd_cli_msg_cb(char* msg, size_t) {
    if (msg) printf("%s\n", msg);
}

// ---- Power and mode.

int wifi_poweron(int mode, int block) {
    int state = wifi_power_status.load();
    // Power-on starts only from IDEL or CLOSED. The exchange settles a race: if two callers both
    // read IDEL, one moves it to OPENING and the other is told that the operation is busy.
    if ((state != WIFI_POWER_STATUS_IDEL && state != WIFI_POWER_STATUS_CLOSED) ||
        !wifi_power_status.compare_exchange_strong(state, WIFI_POWER_STATUS_OPENING)) {
        printf("wifi operation is busy!\n");
        return -1;
    }
    legacy().WlanServiceSetPower("on");
    if (block) {
        // After a failed wait no event thread has been started, so there is nothing to stop.
        if (poweron_outcome() != 0) return -1;
    } else {
        // The result then tells only that the request was taken; the outcome arrives as an OPENED
        // or OPEN_FAIL event.
        start_check(poweron_outcome, "poweron_check");
    }
    if (wifi_deamon_thread_start(mode) != 0) {
        legacy().WlanServiceSetPower("off");
        return -1;
    }
    return 0;
}

// Accepted only from OPENED, so a power-off during OPENING or CLOSING gets -1. When blocking, a
// device that stays present also gives -1 and leaves the event threads running.
int wifi_poweroff(int block) {
    int state = WIFI_POWER_STATUS_OPENED;
    if (!wifi_power_status.compare_exchange_strong(state, WIFI_POWER_STATUS_CLOSING)) {
        printf("wifi has not be opened\n");
        return -1;
    }
    legacy().WlanServiceSetPower("off");
    if (block) {
        if (poweroff_outcome() != 0) return -1;
        wifi_deamon_thread_stop();
        return 0;
    }
    start_check(poweroff_outcome, "poweroff_check");
    // The threads are stopped without waiting for the check, whose outcome is reported by event.
    wifi_deamon_thread_stop();
    return 0;
}

int wifi_switchmode(int mode) {
    if (mode == current_mode.load()) {
        printf("wifi is already in %d mode \n", mode);
        return -1;
    }
    // A mode in use is left by a full blocking power cycle, which also replaces the event threads
    // by those of the new mode. From IDLE the cycle is skipped and the power stays as it is.
    if (current_mode.load() != WIFI_MODE_IDLE) {
        wifi_poweroff(1);
        wifi_poweron(mode, 1);
    }
    // Room for a 32-character name and a 64-character password; the last byte of each is forced to
    // zero after the store has filled them.
    char ssid[33] = {}, pass[65] = {};
    switch (mode) {
    case WIFI_MODE_STA:
        printf("start station\n");
        parameter_getwifistainfo(ssid, pass);
        ssid[32] = pass[64] = '\0';
        legacy().WlanServiceSetMode("station", ssid, pass);
        break;
    case WIFI_MODE_AP:
        printf("start access point\n");
        parameter_getwifiinfo(ssid, pass);
        ssid[32] = pass[64] = '\0';
        legacy().WlanServiceSetMode("ap", ssid, pass);
        board_system("ifconfig wlan0 192.168.100.1 netmask 255.255.255.0");
        break;
    case WIFI_MODE_STA_AP:
        return -1;
    default:
        printf("wifi mode unsupport\n");
        return -1;
    }
    // Reached only by the station and access point cases, so a mode refused above leaves both the
    // current and the stored mode unchanged.
    current_mode = mode;
    parameter_sav_wifi_mode(static_cast<char>(mode));
    return 0;
}

// ---- Station credentials.

int wifi_setconnectdevice(const char* ssid, const char* password) { return parameter_sav_staewifiinfo(ssid, password); }
int wifi_setstaconnectdevice(const char* ssid, const char* password) { return parameter_sav_staewifiinfo(ssid, password); }

// Returns 0 once the credentials are stored; the result of the mode switch is not passed on.
int wifi_connectdevice(const char* ssid, const char* password) {
    if (parameter_sav_staewifiinfo(ssid, password) != 0) return -1;
    wifi_switchmode(WIFI_MODE_STA);
    return 0;
}

// The stored mode picks the daemon. A station drops its own link and needs no address; an access
// point puts out the one station named by the six bytes. Other modes give -1.
int wifi_disconnectdevice(const uint8_t* address) {
    switch (stored_mode()) {
    case WIFI_MODE_STA:
        return command_on(wpa_ctrl_conn, "DISCONNECT", nullptr);
    case WIFI_MODE_AP: {
        if (!address) return -1;
        char cmd[64];
        // 13 characters of command and 17 of address make 30, well inside the 64 bytes.
        snprintf(cmd, sizeof cmd, "DISASSOCIATE %02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2],
                 address[3], address[4], address[5]);
        return command_on(hostapd_ctrl_conn, cmd, nullptr);
    }
    default:
        return -1;
    }
}

// ---- Stations and scans.

int wifi_getconnectedcount(void*) {
    all_sta_cnt = 0;
    char address[32] = {};
    int rc = command_sta_on(hostapd_ctrl_conn, "STA-FIRST", address);
    // A daemon that answered STA-NEXT for ever would hold the caller: the count stops.
    while (rc == 0 && all_sta_cnt.load() < kStationMax) {
        ++all_sta_cnt;
        char cmd[64];
        // The command is built before the call because the call overwrites address with the next
        // station.
        snprintf(cmd, sizeof cmd, "STA-NEXT %s", address);
        rc = command_sta_on(hostapd_ctrl_conn, cmd, address);
    }
    return all_sta_cnt.load();
}

// Asks for a scan, waits up to 10 s for its event, then fetches and parses the table. The event
// comes from the thread of the same daemon, so that thread must be running. The list needs
// kWifiScanMax entries; count may be null.
int wifi_scanaroundssid(wifi_result* list, int* count) {
    if (!list) return -1;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kScanBuffer]);
    if (!buf) return -1;
    // A reference and not a copy, so that command_on reads the current pointer under its lock both
    // times.
    wpa_ctrl* const& conn = stored_mode() == WIFI_MODE_STA ? wpa_ctrl_conn : hostapd_ctrl_conn;
    if (command_on(conn, "SCAN", buf.get()) != 0) return -1;
    if (!wifi_scan_sem.Wait(kScanWaitMs)) {
        printf("scan results did not come\n");
        return -1;
    }
    if (command_on(conn, "SCAN_RESULTS", buf.get()) != 0) return -1;
    const int n = parse_scan_results(buf.get(), list);
    if (count) *count = n;
    return 0;
}

// Runs a whole scan, so it can block for seconds; 0 means that the address was among the results.
int wifi_querydeviceinfo(const uint8_t* address) {
    if (!address) return -1;
    // The entries start zeroed because a line that does not parse still counts and leaves its
    // entry as it was.
    std::unique_ptr<wifi_result[]> list(new (std::nothrow) wifi_result[kWifiScanMax]());
    if (!list) return -1;
    int count = 0;
    if (wifi_scanaroundssid(list.get(), &count) != 0) return -1;
    for (int i = 0; i < count; ++i)
        if (memcmp(list[i].mac_addr, address, 6) == 0) return 0;
    return -1;
}

// ---- Names, mode and details.

int wifi_getssid(char* ssid) {
    char pass[65];
    parameter_getwifiinfo(ssid, pass);
    return 0;
}

int wifi_getpassword(char* password) {
    char ssid[33];
    parameter_getwifiinfo(ssid, password);
    return 0;
}

int wifi_setssid(const char*) { return 0; }
int wifi_setpassword(const char*) { return 0; }

int wifi_getmode(int* mode) {
    const int m = stored_mode();
    if (mode) *mode = m;
    return m;
}

int wifi_getconfiginfo(wifi_detail_info* info) {
    if (info) *info = wifi_detailinfo;
    return 0;
}

// ---- Callbacks.

int wifi_regevent(tp_wifi_event_notify cb) {
    std::lock_guard<std::mutex> lock(g_SlotMutex);
    for (auto& slot : wifi_event_cb) {
        if (!slot) {
            slot = cb;
            return 0;
        }
    }
    return -1;
}

int wifi_unregevent(tp_wifi_event_notify cb) {
    std::lock_guard<std::mutex> lock(g_SlotMutex);
    for (auto& slot : wifi_event_cb) {
        if (slot && slot == cb) {
            slot = nullptr;
            return 0;
        }
    }
    return -1;
}

// Runs the callbacks one after another on the calling thread, so a slow one delays the next event.
// A callback unregistered after the copy was taken is still called this once.
void wifi_event_dispatch(unsigned event, void* msg) {
    tp_wifi_event_notify slots[kSlots];
    {
        std::lock_guard<std::mutex> lock(g_SlotMutex);
        memcpy(slots, wifi_event_cb, sizeof slots);
    }
    // Called outside the lock, so that a callback may register or unregister.
    for (tp_wifi_event_notify cb : slots)
        if (cb) cb(event, msg);
}

// ---- Event threads.

int wifi_deamon_thread_start(int mode) {
    if (wifi_api_init_flag.load()) return 0;
    all_sta_cnt2 = 0;
    // Drops posts left from an earlier run, which would let the first scan go on before its own
    // results.
    wifi_scan_sem.Reset();
    const bool hostapd = mode == WIFI_MODE_AP || mode == WIFI_MODE_STA_AP;
    const bool wpa = mode == WIFI_MODE_STA || mode == WIFI_MODE_STA_AP;
    if (hostapd && !wifi_hostapddeamon_pid.Start(hostapd_deamon, "wifi_hostapd_deamon_thread")) return -1;
    if (wpa && !wifi_wpadeamon_pid.Start(wpa_deamon, "wifi_wpa_deamon_thread")) {
        // Start is all or nothing: the hostapd thread may already be running and is ended before
        // the failure is returned.
        wifi_hostapddeamon_pid.Stop();
        return -1;
    }
    wifi_api_init_flag = 1;
    return 0;
}

void wifi_deamon_thread_stop() {
    if (wifi_api_init_flag.load() != 1) return;
    // The order matters: both threads are joined before their connections are closed, and the flag
    // falls last, so a start that comes meanwhile does nothing.
    wifi_hostapddeamon_pid.Stop();
    wifi_wpadeamon_pid.Stop();
    close_connections();
    all_sta_cnt2 = 0;
    wifi_api_init_flag = 0;
    wifi_scan_sem.Reset();
}

// Starts the DHCP client unless one is listed. The check looks for the full path "/sbin/udhcpc",
// because the grep for "udhcpc" can find its own command line in the process list.
int udhcpc_up() {
    board_system("ps | grep \"udhcpc\" > /tmp/tmp_udhcpc.tmp");
    char text[128] = {};
    board_read_file("/tmp/tmp_udhcpc.tmp", text, sizeof text);
    board_system("rm /tmp/tmp_udhcpc.tmp");
    if (strstr(text, "/sbin/udhcpc")) return 0;
    // With -b the client goes to the background when it has no lease yet, so the event thread that
    // called can go on.
    board_system("/sbin/udhcpc -i wlan0 -b");
    return 0;
}

// ---- State.

int wifi_power_status_get() { return wifi_power_status.load(); }
int wifi_current_mode_get() { return current_mode.load(); }
int wifi_station_events_get() { return all_sta_cnt2.load(); }

void wifi_api_reset() {
    // Raised so that the stop below does its full work even when no start had completed.
    wifi_api_init_flag = 1;
    wifi_deamon_thread_stop();
    wifi_power_status = WIFI_POWER_STATUS_IDEL;
    current_mode = WIFI_MODE_IDLE;
    all_sta_cnt = 0;
    // The next connect adds the multicast route again.
    is_up = 0;
    // The slots are emptied after the event threads have ended, so those threads no longer
    // dispatch to them.
    std::lock_guard<std::mutex> lock(g_SlotMutex);
    for (auto& slot : wifi_event_cb) slot = nullptr;
}
