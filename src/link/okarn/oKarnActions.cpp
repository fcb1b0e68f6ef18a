// The Wi-Fi actions of the phone link's server: the driver switch, the access point and the
// station through their daemons, and the commands of the link's core that reach them. Every
// command line and file here is fixed; the network name and passphrase are checked before
// they go into a configuration file.

#include "link/okarn/oKarnServer.h"

#include "board/files.h"
#include "board/shell.h"
#include "framework/wifi/HostapdConfig.h"
#include "framework/wifi/Process.h"
#include "framework/wifi/WifiAction.h"
#include "link/okarn/lib/LibPrint.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr const char* kDriverOn = "echo 1 > /sys/class/rkwifi/driver";
constexpr const char* kDriverOff = "echo 0 > /sys/class/rkwifi/driver";
constexpr const char* kStationConf = "/tmp/wpa_supplicant.config";
constexpr const char* kStationCmd = "wpa_supplicant -Dnl80211 -c /tmp/wpa_supplicant.config -iwlan0 -B";
constexpr const char* kDhcpCmd = "udhcpc -i wlan0 -b";
constexpr size_t kSsidBuffer = 33;
constexpr size_t kPassBuffer = 65;
constexpr int kEventSize = 12;

// The text of a command's argument: up to its terminator, never past the size the caller
// gave (when it gave one) nor past the buffer the value comes from.
std::string bounded_text(const void* arg, int size, size_t buffer) {
    if (!arg) return std::string();
    size_t limit = size > 0 && static_cast<size_t>(size) < buffer ? static_cast<size_t>(size) : buffer;
    const char* p = static_cast<const char*>(arg);
    return std::string(p, strnlen(p, limit));
}

int start_logged(const char* cmd) {
    int status = Execute(cmd);
    if (status != 0) Print("<oKarnServer> \"%s\" failed (status %d)\n", cmd, status);
    return status;
}

bool station_value_ok(const std::string& v) { return v.find('"') == std::string::npos; }
}  // namespace

int oKarnServer::Execute(const char* cmd) { return ::Execute(cmd); }

int oKarnServer::Command(int nCmd, void* pArg, int nSize) {
    switch (nCmd) {
        case OKNCMD_WIFI_SET_SSID: {
            std::lock_guard<std::mutex> lock(m_WifiMutex);
            m_WIFI_SSID = bounded_text(pArg, nSize, kSsidBuffer);
            return 0;
        }
        case OKNCMD_WIFI_SET_SSPW: {
            std::lock_guard<std::mutex> lock(m_WifiMutex);
            m_WIFI_SSPW = bounded_text(pArg, nSize, kPassBuffer);
            return 0;
        }
        case OKNCMD_WIFI_SET_WLAN_ON: return Action_WLan_On();
        case OKNCMD_WIFI_SET_WLAN_OFF: return Action_WLan_Off();
        case OKNCMD_WIFI_SET_AP_ON: return Action_AP_On();
        case OKNCMD_WIFI_SET_AP_OFF: return Action_AP_Off();
        case OKNCMD_WIFI_SET_STA_ON: return Action_Station_On();
        case OKNCMD_WIFI_SET_STA_OFF: return Action_Station_Off();
        case OKNCMD_WIFI_GET_MODE:
            if (pArg && nSize > 3) *static_cast<int*>(pArg) = m_WIFI_Mode.load();
            return 0;
        case OKNCMD_BROADCAST_EVENT: {
            if (!pArg || nSize < kEventSize) return 0;
            int32_t ev[3];
            memcpy(ev, pArg, sizeof ev);
            BroadCast_Event(ev[0], ev[1], ev[2]);
            return 0;
        }
        default: return 0;
    }
}

int oKarnServer::Action_WLan_On() { return Execute(kDriverOn); }

int oKarnServer::Action_WLan_Off() {
    if (m_WIFI_Mode.load() == WIFI_AP) Action_AP_Off();
    else if (m_WIFI_Mode.load() == WIFI_STA) Action_Station_Off();
    return Execute(kDriverOff);
}

int oKarnServer::Action_AP_On() {
    std::string ssid, pass;
    {
        std::lock_guard<std::mutex> lock(m_WifiMutex);
        ssid = m_WIFI_SSID;
        pass = m_WIFI_SSPW;
    }
    int rc = Wifi_Action_AP_On(ssid, pass);
    if (rc != -1) m_WIFI_Mode.store(WIFI_AP);
    return rc;
}

int oKarnServer::Action_AP_Off() {
    int rc = Wifi_Action_AP_Off();
    m_WIFI_Mode.store(WIFI_NONE);
    return rc;
}

int oKarnServer::Action_Station_On() {
    std::string ssid, pass;
    {
        std::lock_guard<std::mutex> lock(m_WifiMutex);
        ssid = m_WIFI_SSID;
        pass = m_WIFI_SSPW;
    }
    // Both go between double quotes: a quote or a line end would let them add lines.
    if (!wifi_ssid_ok(ssid) || !wifi_passphrase_ok(pass) || !station_value_ok(ssid) || !station_value_ok(pass)) {
        Print("<oKarnServer> station name or passphrase refused\n");
        return -1;
    }
    std::string text = "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nnetwork={\nproto=RSN\n"
                       "key_mgmt=WPA-PSK\npairwise=CCMP TKIP\ngroup=CCMP TKIP\n";
    text += "ssid=\"" + ssid + "\"\n";
    text += "psk=\"" + pass + "\"\n";
    text += "}\n";
    if (wifi_write_private_file(kStationConf, text) != 0) return -1;
    int rc = start_logged(kStationCmd);
    int dhcp = start_logged(kDhcpCmd);
    m_WIFI_Mode.store(WIFI_STA);
    return rc != 0 ? rc : dhcp;
}

int oKarnServer::Action_Station_Off() {
    KillByName("wpa_supplicant");
    KillByName("udhcpc");
    m_WIFI_Mode.store(WIFI_NONE);
    return 0;
}

// ---- Web pages

namespace {
struct HtmlMode {
    const char* list_cmd;
    const char* list;
    const char* page;
    const char* folder;
};

const HtmlMode* html_mode(int mode) {
    static const HtmlMode kModes[2] = {
        {"ls -1 /mnt/sdcard/Drive > /mnt/sdcard/Configs/DriveList.txt", "/mnt/sdcard/Configs/DriveList.txt",
         "/mnt/sdcard/Drive.htm", "/Drive/"},
        {"ls -1 /mnt/sdcard/Event > /mnt/sdcard/Configs/EventList.txt", "/mnt/sdcard/Configs/EventList.txt",
         "/mnt/sdcard/Event.htm", "/Event/"},
    };
    return mode == 1 || mode == 2 ? &kModes[mode - 1] : nullptr;
}

// A card file name inside an attribute: percent-encoded as a path segment, so that neither
// markup nor another path can come out of it.
std::string url_segment(const std::string& name) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
}  // namespace

int makeHtml(int mode) {
    const HtmlMode* m = html_mode(mode);
    if (!m) return 0;
    board_system(m->list_cmd);
    FILE* list = board_fopen(m->list, "r");
    if (!list) return 0;
    FILE* page = board_fopen(m->page, "w");
    if (!page) {
        fclose(list);
        return 0;
    }
    fputs("<html>\r\n<body>\r\n", page);
    char line[256];
    bool cut = false;   // the rest of a line too long for the buffer
    while (fgets(line, sizeof line, list)) {
        std::string name = line;
        const bool whole = !name.empty() && name.back() == '\n';
        const bool was_cut = cut;
        cut = !whole;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (was_cut || !whole || name.empty() || name.size() > 79) continue;
        fprintf(page,
                "<video width=\"640\" height=\"480\" controls autoplay><source src=\"%s%s\" type=\"video/mp4\">"
                "</video><br>\r\n",
                m->folder, url_segment(name).c_str());
    }
    fputs("</body>\r\n</html>\r\n", page);
    fclose(page);
    fclose(list);
    return 1;
}

void laterCall_WebServer_Start() {
    board_system("/usr/local/sbin/lighttpd start -f /usr/local/etc/lighttpd.conf");
    makeHtml(1);
}
