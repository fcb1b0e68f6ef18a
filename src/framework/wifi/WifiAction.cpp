#include "framework/wifi/WifiAction.h"

#include "framework/wifi/HostapdConfig.h"
#include "framework/wifi/Process.h"

namespace {
constexpr const char* kHostapdConf = "/tmp/hostapd.conf";
constexpr const char* kDnsmasqCmd = "/usr/local/sbin/dnsmasq -O 6 -C /etc/dnsmasq.conf";
constexpr const char* kHostapdCmd = "/usr/local/sbin/hostapd -B /tmp/hostapd.conf";
}  // namespace

void Wifi_Action_AP_On(std::string ssid, std::string passphrase) {
    KillByName("hostapd");
    KillByName("dnsmasq");
    if (hostapd_write_config(kHostapdConf, ssid, passphrase) != 0) return;
    Execute(kDnsmasqCmd);
    Execute(kHostapdCmd);
}

void Wifi_Action_AP_Off() {
    KillByName("hostapd");
    KillByName("dnsmasq");
}

int WlanServiceSetPower(const char*) { return 0; }

int WlanServiceSetMode(const char*, const char*, const char*) { return 0; }
