#pragma once
// The older Wi-Fi service's interface level: powering the Wi-Fi interface on and off while
// watching its network device (/sys/class/net/wlan0), switching between access point and
// station, and, over the daemons' control sockets (/tmp/hostapd/wlan0 and
// /var/run/wpa_supplicant/wlan0), an event thread per daemon that turns event lines into
// event codes for up to six registered callbacks, scans, counts and disconnects stations.
// Nothing in the recorder calls this level; it is complete all the same.
//
// Any thread may call in. The event threads and the power checks run the callbacks on
// their own threads. Daemon text is only printed, parsed into bounded records or sent back
// to the daemon: it never reaches a shell command. Waits run on the program's clock.

#include <cstddef>
#include <cstdint>

enum {
    WIFI_POWER_STATUS_IDEL = 0,
    WIFI_POWER_STATUS_OPENING = 1,
    WIFI_POWER_STATUS_OPENED = 2,
    WIFI_POWER_STATUS_CLOSING = 3,
    WIFI_POWER_STATUS_CLOSED = 4,
};

enum { WIFI_MODE_AP = 0, WIFI_MODE_STA = 1, WIFI_MODE_STA_AP = 2, WIFI_MODE_IDLE = 255 };

enum {
    WIFI_EVENT_AP_STA_CONNECTED = 0,
    WIFI_EVENT_AP_STA_DISCONNECTED = 1,
    WIFI_EVENT_SCAN_RESULTS = 2,
    WIFI_EVENT_CONNECTED = 3,
    WIFI_EVENT_DISCONNECTED = 4,
    WIFI_EVENT_BSS_ADDED = 5,
    WIFI_EVENT_BSS_REMOVED = 6,
    WIFI_EVENT_STATE_CHANGE = 7,
    WIFI_EVENT_REENABLED = 8,
    WIFI_EVENT_TEMP_DISABLED = 9,
    WIFI_EVENT_OPENED = 10,
    WIFI_EVENT_OPEN_FAIL = 11,
    WIFI_EVENT_CLOSED = 12,
    WIFI_EVENT_CLOSE_FAIL = 13,
};

// An event code and a message (always null here).
using tp_wifi_event_notify = void (*)(unsigned event, void* msg);

struct wifi_detail_info {
    char country_code[5];
    uint8_t country_code_enable;
    uint8_t hw_mode;
    uint8_t channel;
    uint8_t ieee80211n;
    int beacon_int;
    uint8_t beacon_int_enable;
};
static_assert(sizeof(wifi_detail_info) == 20, "wifi_detail_info keeps its layout");

// One scanned network; the scan fills mac_addr, ssid, frequency and signal.
struct wifi_result {
    uint8_t mac_addr[6];
    char ssid[33];
    int channel;
    int frequency;   // MHz
    int signal;      // dBm
    int flag;
};
static_assert(sizeof(wifi_result) == 56, "wifi_result keeps its layout");

// The most networks a scan stores: a caller's list holds this many.
constexpr int kWifiScanMax = 200;

int wifi_poweron(int mode, int block);
int wifi_poweroff(int block);
int wifi_switchmode(int mode);
// Stores the station's name and passphrase (the parameter store refuses what would not be
// valid: -1) and, for connectdevice, switches to station mode.
int wifi_connectdevice(const char* ssid, const char* password);
int wifi_setconnectdevice(const char* ssid, const char* password);
int wifi_setstaconnectdevice(const char* ssid, const char* password);
// Station mode: "DISCONNECT"; access point: "DISASSOCIATE" the station of the 6-byte
// address. The command's result; -1 in another stored mode.
int wifi_disconnectdevice(const uint8_t* address);
// The stations associated with the access point ("STA-FIRST", then "STA-NEXT" with each
// address, at most 256): 0 without a connection to hostapd.
int wifi_getconnectedcount(void* ignored);
// 0 when a scanned network has that BSSID, else -1.
int wifi_querydeviceinfo(const uint8_t* address);
// Scans (waiting at most 10 s for the results event) into list, which holds kWifiScanMax
// entries: 0 with *count set, -1 for a null list, a failed command or no results event.
int wifi_scanaroundssid(wifi_result* list, int* count);
int wifi_getssid(char* ssid);           // 33 bytes
int wifi_getpassword(char* password);   // 65 bytes
int wifi_setssid(const char* ssid);
int wifi_setpassword(const char* password);
int wifi_getmode(int* mode);
int wifi_getconfiginfo(wifi_detail_info* info);
int wifi_regevent(tp_wifi_event_notify cb);
int wifi_unregevent(tp_wifi_event_notify cb);
void wifi_event_dispatch(unsigned event, void* msg);
int wifi_deamon_thread_start(int mode);
void wifi_deamon_thread_stop();
int udhcpc_up();
void hostapd_cli_msg_cb(char* msg, size_t len);

// Sends one command on a connection to the daemon and prints the reply, terminated in reply
// (4096 bytes, or a buffer of its own when null): 0; -1 without a connection ("Not
// connected to hostapd - command dropped.") or when the request failed, -2 on time-out.
struct wpa_ctrl;
int _wpa_ctrl_command(struct wpa_ctrl* ctrl, const char* cmd, char* reply);
// The same, except that a "FAIL" reply gives -1 and a good reply's first line goes into the
// 32-byte address buffer (at most 31 characters).
int wpa_ctrl_command_sta(struct wpa_ctrl* ctrl, const char* cmd, char* address);

// State for tests and the management level.
int wifi_power_status_get();
int wifi_current_mode_get();
int wifi_station_events_get();   // the running count of connect less disconnect events
// Makes a fresh process's state again (no threads, idle, no callbacks). Tests only.
void wifi_api_reset();
