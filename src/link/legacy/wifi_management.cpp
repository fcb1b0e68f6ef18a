/*
 * Brings the Wi-Fi service up in a fixed order (power, mode with its name and passphrase, live
 * camera, transport, web server) and takes it down again. Two atomic flags record whether Wi-Fi
 * and the USB network service run. Each start and stop swaps its own flag, so a repeated call
 * returns early, and calls the shared transport hooks only while the other service's flag is
 * clear. SSID and PASSWD carry the credentials from the parameter store to the Wlan service.
 */
#include "link/legacy/wifi_management.h"

#include "board/files.h"
#include "framework/parameter/parameter.h"
#include "link/legacy/legacy_calls.h"
#include "link/legacy/tcp_func.h"
#include "link/legacy/wifi_api.h"
#include "recorder/api/api_facade.h"

#include <atomic>
#include <cstdio>
#include <cstring>

char SSID[33];
char PASSWD[65];

namespace {
constexpr int kIspCamera = 3;
constexpr int kCifCamera = 4;
// The web server's program and configuration belong to the device's image, not to the recorder.
constexpr const char* kLighttpdStart = "/usr/local/sbin/lighttpd -f /usr/local/etc/lighttpd.conf";
constexpr const char* kLighttpdStop = "kill -15 $(pidof lighttpd)";

std::atomic<int> g_wifi_is_running{0};
std::atomic<int> g_rndis_is_running{0};

// Fills the shared buffers under the lock, so another holder of the mutex never sees half a name.
// The last byte of each is forced to zero, which bounds the name to 32 characters and the
// passphrase to 64 whatever the store wrote.
void read_station_credentials() {
    std::lock_guard<std::mutex> lock(wifi_credentials_mutex());
    parameter_getwifistainfo(SSID, PASSWD);
    SSID[sizeof SSID - 1] = PASSWD[sizeof PASSWD - 1] = '\0';
}

void read_ap_credentials() {
    std::lock_guard<std::mutex> lock(wifi_credentials_mutex());
    parameter_getwifiinfo(SSID, PASSWD);
    SSID[sizeof SSID - 1] = PASSWD[sizeof PASSWD - 1] = '\0';
}

// Must follow one of the two credential reads, since it passes on whatever SSID and PASSWD hold.
// The lock stays held through the service call, so the texts cannot change under it.
void set_wlan_mode(const char* mode) {
    std::lock_guard<std::mutex> lock(wifi_credentials_mutex());
    legacy().WlanServiceSetMode(mode, SSID, PASSWD);
}

// The first ISP camera, else the first CIF camera; none keeps the one chosen before.
void choose_live_camera() {
    int id = legacy().video_record_get_deviceid_by_type(nullptr, kIspCamera, 0);
    if (id < 0) id = legacy().video_record_get_deviceid_by_type(nullptr, kCifCamera, 0);
    if (id >= 0) tcp_func_set_live_deviceid(id);
}

// The command goes to runapp as a writable local copy, cut at 127 characters; a longer command
// needs a larger buffer.
int run(const char* cmd) {
    char line[128];
    snprintf(line, sizeof line, "%s", cmd);
    return runapp(line);
}
}  // namespace

std::mutex& wifi_credentials_mutex() {
    static std::mutex m;
    return m;
}

void wifi_service_start() {
    // exchange sets the flag and returns its old value in one step, so of two overlapping starts
    // only one goes on.
    if (g_wifi_is_running.exchange(1)) {
        printf("Wifi is now runnning, don't start again!\n");
        return;
    }
    printf("This is wifi_management_start\n");
    legacy().WlanServiceSetPower("on");
    // Any stored mode other than WIFI_MODE_AP starts as a station, WIFI_MODE_IDLE included. Only
    // this branch starts the event thread.
    if (static_cast<unsigned char>(parameter_get_wifi_mode()) != WIFI_MODE_AP) {
        printf("start station\n");
        wifi_deamon_thread_start(WIFI_MODE_STA);
        read_station_credentials();
        set_wlan_mode("station");
    } else {
        printf("start access point\n");
        read_ap_credentials();
        set_wlan_mode("ap");
    }
    choose_live_camera();
    if (!g_rndis_is_running.load()) socket_thread_create();
    run(kLighttpdStart);
}

void wifi_service_stop() {
    unreg_msg_manager_cb();
    if (!g_wifi_is_running.exchange(0)) {
        printf("Wifi is not runnning, cannot stop it!\n");
        return;
    }
    // While the USB service still runs the transport stays up, and rndis_management_stop closes it
    // later.
    if (!g_rndis_is_running.load()) socket_thread_close();
    printf("stop lighttpd...!\n");
    run(kLighttpdStop);
    wifi_unregevent(wifi_event_notify);
    wifi_deamon_thread_stop();
    legacy().WlanServiceSetPower("off");
}

void rndis_management_start() {
    reg_msg_manager_cb();
    if (g_rndis_is_running.exchange(1)) {
        printf("rndis is now runnning, don't start again!\n");
        return;
    }
    if (!g_wifi_is_running.load()) socket_thread_create();
}

void rndis_management_stop() {
    if (!g_rndis_is_running.exchange(0)) {
        printf("rndis is not runnning, cannot stop it!\n");
        return;
    }
    if (!g_wifi_is_running.load()) socket_thread_close();
}

void socket_thread_create() {}
void socket_thread_close() {}
void reg_msg_manager_cb() {}
void unreg_msg_manager_cb() {}
void wifi_event_notify(unsigned, void*) {}

int get_g_wifi_is_running() { return g_wifi_is_running.load(); }
int get_link_client_num() { return 0; }
int get_tcp_server_socket(int) { return 0; }

int linux_get_mac(char* mac) {
    // The interface's address as the kernel lists it, from the sandbox's /sys: the host's
    // own interfaces are never asked.
    char text[64] = {};
    unsigned b[6];
    if (!mac || board_read_file("/sys/class/net/wlan0/address", text, sizeof text) <= 0 ||
        sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
        printf("mac ioctl error\n");
        return -1;
    }
    // Twelve digits plus snprintf's terminator need 13 bytes; only the digits are copied, so a
    // 12-byte mac is enough.
    char out[13];
    snprintf(out, sizeof out, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    memcpy(mac, out, 12);
    return 0;
}

void wifi_management_reset() {
    g_wifi_is_running = 0;
    g_rndis_is_running = 0;
}
