// The older command layer's Wi-Fi name and password commands. The phone already holds the
// access point's passphrase to have joined it, so the query answers it; a change is stored
// only when the parameter store accepts it, written to the settings file, and applied by a
// reboot.

#include "framework/parameter/parameter.h"
#include "link/legacy/legacy_calls.h"
#include "link/legacy/tcp_func.h"
#include "link/legacy/tcp_send.h"
#include "link/legacy/wifi_api.h"
#include "link/legacy/wifi_management.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr size_t kNameMax = 32;
constexpr size_t kPasswordMax = 64;
constexpr const char* kPasswordMarker = "PASSWD:";

struct Credentials {
    std::string name;
    std::string password;
};

// The name runs from after the first name marker to the last password marker, the password
// from there to the end. False (with the Part's message) when a marker is missing, they are
// out of order, or a value is too long.
bool split_credentials(const char* text, const char* name_marker, Credentials* out) {
    const char* name = strstr(text, name_marker);
    if (!name) {
        printf("without SSID:\n");
        return false;
    }
    const char* pass = nullptr;
    for (const char* p = strstr(text, kPasswordMarker); p; p = strstr(p + 1, kPasswordMarker)) pass = p;
    if (!pass) {
        printf("without PASSWD:\n");
        return false;
    }
    name += strlen(name_marker);
    if (pass < name) {
        printf("PASSWD: before the name\n");
        return false;
    }
    out->name.assign(name, static_cast<size_t>(pass - name));
    out->password = pass + strlen(kPasswordMarker);
    if (out->name.size() > kNameMax) {
        printf("name too long: %zu characters\n", out->name.size());
        return false;
    }
    if (out->password.size() > kPasswordMax) {
        printf("password error: %zu characters\n", out->password.size());
        return false;
    }
    return true;
}

void read_current_ap() {
    std::lock_guard<std::mutex> lock(wifi_credentials_mutex());
    parameter_getwifiinfo(SSID, PASSWD);
    SSID[sizeof SSID - 1] = PASSWD[sizeof PASSWD - 1] = '\0';
}

std::string current_ap_name() {
    std::lock_guard<std::mutex> lock(wifi_credentials_mutex());
    return SSID;
}

// The settings file holds what a reboot applies.
void save_and_reboot() {
    legacy().saveSysConfigFile();
    printf("reboot....\n");
    fflush(stdout);
    legacy().api_power_reboot();
}
}  // namespace

int tcp_func_get_ssid_pw(int fd, const char*) {
    char ssid[33] = {}, pass[65] = {};
    parameter_getwifiinfo(ssid, pass);
    ssid[32] = pass[64] = '\0';
    const bool station = static_cast<unsigned char>(parameter_get_wifi_mode()) != WIFI_MODE_AP;
    std::string reply = std::string("CMD_WIFI_INFO") + "WIFINAME:" + ssid + "WIFIPASSWORD:" + pass + "MODE:" +
                        (station ? "STA" : "AP") + "END";
    tcp_reply_text(fd, reply.c_str());
    return 0;
}

int tcp_func_set_ssid_pw(int, const char* cmdstr) {
    Credentials c;
    if (!split_credentials(cmdstr, "WIFINAME:", &c)) return -1;
    printf("set wifi: WIFINAME:%s\n", c.name.c_str());
    read_current_ap();
    const std::string current = current_ap_name();
    if (c.name != current) {
        printf("%s != %s\n", c.name.c_str(), current.c_str());
        return -1;
    }
    if (parameter_savewifipass(c.password.c_str()) != 0) return -1;
    parameter_sav_wifi_mode(WIFI_MODE_AP);
    save_and_reboot();
    return 0;
}

int tcp_func_appear_ssid(int, const char* cmdstr) {
    Credentials c;
    if (!split_credentials(cmdstr, "SSID:", &c)) return -1;
    printf("appear ssid: SSID:%s\n", c.name.c_str());
    if (parameter_sav_staewifiinfo(c.name.c_str(), c.password.c_str()) != 0) return -1;
    parameter_sav_wifi_mode(WIFI_MODE_STA);
    save_and_reboot();
    return 0;
}
