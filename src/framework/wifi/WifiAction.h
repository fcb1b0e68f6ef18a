#pragma once
// Starting and stopping the Wi-Fi access point: hostapd and dnsmasq with a freshly written
// configuration. On the host the daemons are only recorded by the shell runner, never run.
// Both actions block their caller while the daemons are stopped (KillByName).

#include <string>

// Stops the daemons, writes /tmp/hostapd.conf, then starts dnsmasq and hostapd. A refused
// name or passphrase, or a configuration that cannot be written, starts nothing and answers
// -1; otherwise the answer is the first daemon start's non-zero wait status (each failed
// start logged), or 0.
int Wifi_Action_AP_On(std::string ssid, std::string passphrase);

// 0.
int Wifi_Action_AP_Off();

// The board's Wlan service entries, which this system leaves empty. 0.
int WlanServiceSetPower(const char* power);
int WlanServiceSetMode(const char* mode, const char* ssid, const char* password);
