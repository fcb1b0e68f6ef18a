/*
 * Brings the access point up and down by stopping both daemons by name and, for a start, writing
 * hostapd's configuration before running the two start commands.
 */
#include "framework/wifi/WifiAction.h"

#include "framework/wifi/HostapdConfig.h"
#include "framework/wifi/Process.h"

#include <cstdio>

namespace {
constexpr const char* kHostapdConf = "/tmp/hostapd.conf";
constexpr const char* kDnsmasqCmd = "/usr/local/sbin/dnsmasq -O 6 -C /etc/dnsmasq.conf";
constexpr const char* kHostapdCmd = "/usr/local/sbin/hostapd -B /tmp/hostapd.conf";

// The daemons detach themselves, so a status other than 0 means the start itself failed.
int start_daemon(const char* cmd) {
    int status = Execute(cmd);
    if (status != 0) printf("wifi: \"%s\" failed (status %d)\n", cmd, status);
    return status;
}
}  // namespace

int Wifi_Action_AP_On(std::string ssid, std::string passphrase) {
    KillByName("hostapd");
    KillByName("dnsmasq");
    // The daemons are stopped by now, so a refusal here leaves the access point off.
    if (hostapd_write_config(kHostapdConf, ssid, passphrase) != 0) return -1;
    int dnsmasq = start_daemon(kDnsmasqCmd);
    int hostapd = start_daemon(kHostapdCmd);
    // hostapd is started even after dnsmasq failed; when both fail, with 256 and 512 for example,
    // dnsmasq's 256 is answered.
    return dnsmasq != 0 ? dnsmasq : hostapd;
}

int Wifi_Action_AP_Off() {
    KillByName("hostapd");
    KillByName("dnsmasq");
    return 0;
}

int WlanServiceSetPower(const char*) { return 0; }

int WlanServiceSetMode(const char*, const char*, const char*) { return 0; }
